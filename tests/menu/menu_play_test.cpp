// Play: the launch sound, every sound stopped, and the first composition loaded in place of the menu.

#include "menu/menu_fixture.h"
#include "platform/scene.h"
#include "support/error_log.h"

namespace menutest {
namespace {
using nlohmann::json;

// Returns the index of the first entry with this op whose `key` holds `value`; an empty `key`
// matches on the op alone. With no match it returns trace.size(), which is greater than every real
// index, so a caller must rule that result out before an order comparison means anything.
size_t IndexOf(const std::vector<json>& trace, const std::string& op, const std::string& key,
               const std::string& value) {
  for (size_t i = 0; i < trace.size(); ++i)
    if (trace[i].value("op", "") == op && (key.empty() || trace[i].value(key, "") == value)) return i;
  return trace.size();
}

TEST_F(MenuTest, PlayReplacesTheMenuByTheFirstComposition) {
  WriteFirstCompoFixture();
  LoadMenu();
  // Taken before the press so that the same reference can be tested once the scene has been
  // replaced.
  const sky::Ref<sky::Object> menuObject = Obj("Menu");
  Click("PlayButton");
  rt().StepUntilLoaded();
  Step();
  ASSERT_EQ(sky::Scenes::Loaded().size(), 1u);
  EXPECT_EQ(sky::Scenes::Loaded()[0]->Name(), "FirstCompo");
  EXPECT_FALSE(menuObject) << "the menu's objects are gone";
  EXPECT_EQ(sky::Scenes::FindInLoadedScenes<MenuController>(true), nullptr);

  const std::vector<json> trace = Trace();
  const size_t launch = IndexOf(trace, "post", "event", "Stop_Menu_Music");
  const size_t stop = IndexOf(trace, "stop", "", "");
  const size_t compoBank = IndexOf(trace, "bank", "bank", "CompoFixture");
  ASSERT_LT(launch, trace.size()) << "the launch sound was posted";
  EXPECT_LT(launch, stop) << "posted before every sound is stopped";
  ASSERT_LT(compoBank, trace.size());
  EXPECT_EQ(trace[compoBank].value("result", ""), "Success");
  // Since compoBank was found, this also proves that a stop was recorded: a missing one would have
  // the index trace.size() and fail here, though it would pass the comparison with launch.
  EXPECT_LT(stop, compoBank);
  // The menu's bank went with the menu; the volume chosen there stays in force.
  bool menuBankUnloaded = false;
  for (const json& j : Trace("bank"))
    menuBankUnloaded = menuBankUnloaded || (j.value("bank", "") == "Menu" && j.value("action", "") == "unload");
  EXPECT_TRUE(menuBankUnloaded);
  // Nothing was stored before this run, so the slider started at 6 bars, and 10 times 6 gives 60.
  EXPECT_FLOAT_EQ(Param("Master_Volume"), 60.0f);
}

TEST_F(MenuTest, ASecondPressWhileTheCompositionLoadsStartsNoSecondLoad) {
  WriteFirstCompoFixture();
  LoadMenu();
  // The handler is called directly, with no frame between the calls, so the second press comes
  // before the load can finish.
  menu().OnPushPlay();
  menu().OnPushPlay();
  rt().StepUntilLoaded();
  Step();
  int loads = 0;
  // The action is checked too, so that an unload of the same bank would not count as a load.
  for (const json& j : Trace("bank")) loads += j.value("bank", "") == "CompoFixture" && j.value("action", "") == "load";
  EXPECT_EQ(loads, 1);
  int launches = 0;
  for (const json& j : Trace("post")) launches += j.value("event", "") == "Stop_Menu_Music";
  EXPECT_EQ(launches, 1);
}

TEST_F(MenuTest, PlayWithoutAFirstCompositionFailsCleanlyAndCanBeTriedAgain) {
  skytest::ExpectErrorLog("FirstCompo.json: cannot open the scene file");
  LoadMenu();
  Click("PlayButton");
  rt().StepUntilLoaded();
  Step();
  const size_t errors = Logged(sky::LogLevel::Error).size();
  EXPECT_GE(errors, 1u);
  ASSERT_EQ(sky::Scenes::Loaded().size(), 1u);
  EXPECT_EQ(sky::Scenes::Loaded()[0]->Name(), "Menu");
  Click("OptionButton");
  EXPECT_TRUE(Shown("PanelOption")) << "the menu still answers";
  Click("PanelOption/CloseButton");  // (the open panel holds the presses on it, PLAY's upper half among them)
  // Once the composition is there, the same button starts it.
  WriteFirstCompoFixture();
  // A failed load must lift the block on repeated presses, or this press would be ignored like the
  // second one in the test above.
  Click("PlayButton");
  rt().StepUntilLoaded();
  Step();
  ASSERT_EQ(sky::Scenes::Loaded().size(), 1u);
  EXPECT_EQ(sky::Scenes::Loaded()[0]->Name(), "FirstCompo");
}

}  // namespace
}  // namespace menutest
