// The menu's settings: the keep-playing choice "AlwaysPlaying" (the menu's toggle and the option
// panel's yes and no buttons) and the volume sliders (the bars, the stored count and the master volume
// at 10 times it, restored by both the menu's start and the slider's own).

#include <optional>

#include "engine/settings_store.h"
#include "menu/menu_fixture.h"
#include "menu/option_controller.h"
#include "menu/slider_controller.h"
#include "platform/settings.h"

namespace menutest {
namespace {
using nlohmann::json;

int CountOf(const std::vector<std::string>& posts, const std::string& event) {
  int n = 0;
  for (const auto& p : posts) n += p == event;
  return n;
}

TEST_F(MenuTest, KeepPlayingTogglesTheStoredChoiceAndUnderlinesIt) {
  LoadMenu();
  sky::Text* yes = Label("PanelOption/YesButton/Label");
  sky::Text* no = Label("PanelOption/NoButton/Label");
  EXPECT_FALSE(sky::Settings::HasKey("AlwaysPlaying"));
  EXPECT_EQ(Style(no), kUnderline) << "absent reads as 0: no";
  EXPECT_EQ(Style(yes), 0u);

  Click("OptionButton");
  yes->fontStyle.bits = kBold;  // setting underline replaces the whole style
  Click("PanelOption/KeepPlayingButton");
  EXPECT_EQ(sky::Settings::GetInt("AlwaysPlaying", -1), 1);
  EXPECT_EQ(Style(yes), kUnderline);
  EXPECT_EQ(Style(no), 0u);

  no->fontStyle.bits = kBold;  // clearing underline leaves the other flags
  Click("PanelOption/KeepPlayingButton");
  EXPECT_EQ(sky::Settings::GetInt("AlwaysPlaying", -1), 0);
  EXPECT_EQ(Style(yes), 0u);
  EXPECT_EQ(Style(no), kUnderline);
  no->fontStyle.bits = kBold | kUnderline;
  menu().OnKeepPlaying();
  EXPECT_EQ(Style(no), kBold);
}

TEST_F(MenuTest, TheKeepPlayingChoiceIsReadBackByTheNextRun) {
  LoadMenu();
  menu().OnKeepPlaying();
  ASSERT_EQ(sky::Settings::GetInt("AlwaysPlaying"), 1);
  // A new run: the runtime starts over and the store is read from its file again.
  rt().Shutdown();
  sky::engine::RuntimeConfig cfg;
  cfg.contentRoot = content.Root();
  cfg.quietLog = true;
  rt().Init(cfg);
  sky::engine::ResetSettingsStore(content.Root() + "/settings.json");
  LoadMenu();
  EXPECT_EQ(Style(Label("PanelOption/YesButton/Label")), kUnderline);
  EXPECT_EQ(Style(Label("PanelOption/NoButton/Label")), 0u);
}

TEST_F(MenuTest, YesAndNoStoreOnlyAChangeAndClickOnlyThen) {
  LoadMenu();
  Click("OptionButton");
  sky::Text* yes = Label("PanelOption/YesButton/Label");
  sky::Text* no = Label("PanelOption/NoButton/Label");
  struct Press {
    const char* button;
    int stored;  // "AlwaysPlaying" after the press; -1: still absent
    bool clicks;
    uint32_t yesStyle, noStyle;
  };
  const Press presses[] = {
      {"PanelOption/NoButton", -1, false, 0, kUnderline},  // absent reads 0: already no
      {"PanelOption/YesButton", 1, true, kUnderline, 0},
      {"PanelOption/YesButton", 1, false, kUnderline, 0},  // already yes
      {"PanelOption/NoButton", 0, true, 0, kUnderline},
      {"PanelOption/NoButton", 0, false, 0, kUnderline},
  };
  for (const Press& p : presses) {
    const int before = CountOf(Posts(), "Play_Click");
    Click(p.button);
    SCOPED_TRACE(p.button);
    EXPECT_EQ(sky::Settings::GetInt("AlwaysPlaying", -1), p.stored);
    EXPECT_EQ(CountOf(Posts(), "Play_Click") - before, p.clicks ? 1 : 0);
    EXPECT_EQ(Style(yes), p.yesStyle);
    EXPECT_EQ(Style(no), p.noStyle);
  }
  // A value other than 0 or 1 is left alone by "no" (it only undoes a 1), and "yes" does nothing.
  sky::Settings::SetInt("AlwaysPlaying", 2);
  Click("PanelOption/NoButton");
  Click("PanelOption/YesButton");
  EXPECT_EQ(sky::Settings::GetInt("AlwaysPlaying"), 2);
  EXPECT_TRUE(Shown("PanelOption"));
}

// ---- volume ------------------------------------------------------------------------------------

struct RestoreCase {
  const char* name;
  bool sliderFirst;           // the slider's object comes before the menu's in the scene
  std::optional<int> stored;  // "VolumeMaster" before the run
  int bars;                   // stored and lit after both starts
};
void PrintTo(const RestoreCase& c, std::ostream* os) {
  *os << c.name << ": stored " << ::testing::PrintToString(c.stored)
      << (c.sliderFirst ? ", slider first" : ", menu first");
}

class MenuVolumeRestoreTest : public MenuTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(MenuVolumeRestoreTest, BothStartsLeaveTenTimesTheStoredBars) {
  const RestoreCase& c = GetParam();
  if (c.stored) sky::Settings::SetInt("VolumeMaster", *c.stored);
  json scene = MenuSceneJson();
  if (c.sliderFirst) {
    json& objects = scene["objects"];
    json slider;
    for (size_t i = 0; i < objects.size(); ++i)
      if (objects[i]["name"] == "VolumeMaster") {
        slider = objects[i];
        objects.erase(i);
        break;
      }
    ASSERT_FALSE(slider.is_null());
    objects.insert(objects.begin(), slider);
  }
  WriteScene("MenuVariant", scene);
  LoadMenu("MenuVariant");
  EXPECT_EQ(sky::Settings::GetInt("VolumeMaster", -1), c.bars);
  EXPECT_FLOAT_EQ(Param("Master_Volume"), 10.0f * static_cast<float>(c.bars));
  EXPECT_EQ(LitBars(), c.bars);
  EXPECT_EQ(VolumeSlider().value, static_cast<float>(c.bars));
}

INSTANTIATE_TEST_SUITE_P(Cases, MenuVolumeRestoreTest,
                         ::testing::Values(RestoreCase{"FirstRunMenuFirst", false, std::nullopt, 6},
                                           RestoreCase{"FirstRunSliderFirst", true, std::nullopt, 6},
                                           RestoreCase{"StoredThree", false, 3, 3},
                                           RestoreCase{"StoredZero", true, 0, 0},
                                           RestoreCase{"StoredTen", false, 10, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MenuTest, TheMenusStartRestoresTheVolumeBeforeAnySliderHasStarted) {
  for (std::optional<int> stored : {std::optional<int>{}, std::optional<int>{4}}) {
    SCOPED_TRACE(stored ? "stored 4" : "first run");
    if (stored) sky::Settings::SetInt("VolumeMaster", *stored);
    json scene = MenuSceneJson();
    for (json& o : scene["objects"])
      if (o["name"] == "VolumeMaster") o["active"] = false;  // its slider starts when it is shown
    WriteScene("MenuSliderLater", scene);
    LoadMenu("MenuSliderLater");
    // The bank's default is 100: the menu has set the stored count (0 when absent) times 10.
    EXPECT_FLOAT_EQ(Param("Master_Volume"), stored ? 40.0f : 0.0f);
    EXPECT_EQ(sky::Settings::HasKey("VolumeMaster"), stored.has_value());
    Obj("VolumeMaster")->SetActive(true);
    Step();
    EXPECT_FLOAT_EQ(Param("Master_Volume"), stored ? 40.0f : 60.0f);
    EXPECT_EQ(sky::Settings::GetInt("VolumeMaster", -1), stored ? 4 : 6);
  }
}

TEST_F(MenuTest, MovingTheSliderStoresTheBarsAndSetsTheMasterVolume) {
  LoadMenu();
  struct Move {
    float to;
    int bars;
  };
  const Move moves[] = {{7, 7}, {3, 3}, {0, 0}, {10, 10}, {6, 6}};
  for (const Move& m : moves) {
    VolumeSlider().SetValue(m.to);  // raises the control's value-changed event
    SCOPED_TRACE(m.to);
    EXPECT_EQ(sky::Settings::GetInt("VolumeMaster", -1), m.bars);
    EXPECT_EQ(LitBars(), m.bars);
    EXPECT_FLOAT_EQ(Param("Master_Volume"), 10.0f * static_cast<float>(m.bars));
  }
}

TEST_F(MenuTest, TheSliderFollowsTheMouse) {
  LoadMenu();
  Click("OptionButton");
  const sky::Vec4 r = Rect("PanelOption/VolumeSlider");
  const sky::Vec2 at{r.x + 0.3f * r.z, r.y + r.w / 2};
  using Kind = sky::engine::PointerEvent::Kind;
  rt().QueuePointer({Kind::Move, at});
  rt().QueuePointer({Kind::Press, at});
  Step();
  EXPECT_EQ(LitBars(), 3);
  rt().QueuePointer({Kind::Move, {r.x + 0.82f * r.z, at.y}});
  rt().QueuePointer({Kind::Release, {r.x + 0.82f * r.z, at.y}});
  Step();
  EXPECT_EQ(LitBars(), 8);
  EXPECT_EQ(sky::Settings::GetInt("VolumeMaster"), 8);
  EXPECT_FLOAT_EQ(Param("Master_Volume"), 80.0f);
  EXPECT_TRUE(Shown("PanelOption")) << "dragging inside the panel does not close it";
}

TEST_F(MenuTest, AnUnchangedSliderValueDoesNothingOnceInitiated) {
  LoadMenu();
  auto* slider = Obj("VolumeMaster")->FindComponent<SliderController>();
  ASSERT_TRUE(slider->isInitiate);
  ASSERT_EQ(audio.SetGlobalParameter(sky::AudioNameId("Master_Volume"), 25), sky::AudioResult::Success);
  Obj("PanelOption/Bars/Bar0")->FindComponent<sky::Image>()->sprite = nullptr;
  slider->onClickSlider();  // the value is still the stored 6
  EXPECT_FLOAT_EQ(Param("Master_Volume"), 25.0f);
  EXPECT_EQ(Obj("PanelOption/Bars/Bar0")->FindComponent<sky::Image>()->sprite, nullptr);
  // A stored value that differs from the control's makes the same call do the full update.
  sky::Settings::SetInt("VolumeMaster", 2);
  slider->onClickSlider();
  EXPECT_EQ(sky::Settings::GetInt("VolumeMaster"), 6);
  EXPECT_FLOAT_EQ(Param("Master_Volume"), 60.0f);
  EXPECT_EQ(LitBars(), 6);
}

TEST_F(MenuTest, TheFirstRunsVolumeReachesTheAudioEngineAsSixtyAfterZero) {
  LoadMenu();
  std::vector<float> values;
  for (const json& j : Trace("param"))
    if (j.value("parameter", "") == "Master_Volume") values.push_back(j.value("value", -1.0f));
  EXPECT_EQ(values, (std::vector<float>{0.0f, 60.0f}));
}

}  // namespace
}  // namespace menutest
