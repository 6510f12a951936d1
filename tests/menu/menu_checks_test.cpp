// The menu's scene checks: a broken menu scene is refused with the file, the JSON pointer and what is
// wrong, instead of a menu whose volume bars or labels silently do nothing.

#include <functional>

#include "menu/menu_fixture.h"
#include "support/error_log.h"

namespace menutest {
namespace {
using nlohmann::json;

// The object at `path` ("PanelOption/Bars") in a scene file.
json& At(json& scene, const std::string& path) {
  // Walks the path one name at a time. For "PanelOption/Bars" the slash is at 11, so the first
  // name is the 11 characters before it and the next search starts at 12. The result refers into
  // the scene itself, so edits through it change what is written to disk.
  json* list = &scene["objects"];
  json* found = nullptr;
  size_t from = 0;
  while (true) {
    const size_t slash = path.find('/', from);
    const std::string name = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    found = nullptr;
    // The loop does not stop at a match: among siblings of the same name the last one wins.
    for (json& o : *list)
      if (o["name"] == name) found = &o;
    if (!found) throw std::runtime_error("no object " + path);
    if (slash == std::string::npos) return *found;
    // Indexing a missing "children" key adds a null, which iterates as empty, so a path that goes
    // too deep ends in the throw above.
    list = &(*found)["children"];
    from = slash + 1;
  }
}

// Returns the first component of the type, by reference for editing, and throws if there is none,
// so a mistyped case cannot pass unnoticed.
json& ComponentOf(json& object, const std::string& type) {
  for (json& c : object["components"])
    if (c["type"] == type) return c;
  throw std::runtime_error("no component " + type);
}

// One way to damage a valid menu scene, and the text its refusal must contain.
struct BreakCase {
  const char* name;
  std::function<void(json&)> breakIt;
  const char* message;  // part of the error line
};

TEST_F(MenuTest, ABrokenMenuSceneIsRefusedWithWhereAndWhat) {
  skytest::ExpectErrorLog("scenes/BrokenMenu.json: /objects/");
  const BreakCase cases[] = {
      {"slider without a control",
       [](json& s) {
         ComponentOf(At(s, "VolumeMaster"), "SliderController")["SliderMaster"] = "PanelOption/VolumeTitle";
       },
       "/SliderMaster: a volume slider needs an object that carries a Slider"},
      {"slider past the bars",
       [](json& s) { ComponentOf(At(s, "VolumeMaster"), "SliderController")["BarList"].erase(9); },
       "/SliderMaster: the slider goes up to 10 but there are 9 bars in BarList"},
      {"bar without an image",
       [](json& s) { ComponentOf(At(s, "VolumeMaster"), "SliderController")["BarList"][3] = "PanelOption/Title"; },
       "/BarList/3: each bar needs an object that carries an Image"},
      {"highlight without a label",
       [](json& s) {
         // The component is added to an object whose first child does not meet its need for a Text
         // label.
         At(s, "Title")["components"].push_back({{"type", "ButtonHighlighted"}});
       },
       "the first child of \"Title\" must carry the button's Text label"},
      {"yes button without a label",
       [](json& s) { ComponentOf(At(s, "PanelOption"), "OptionController")["YesLockButton"] = "PanelOption/Bars"; },
       "/YesLockButton: needs a button that carries a Text label"},
      {"options panel without a rectangle",
       [](json& s) { ComponentOf(At(s, "Menu"), "MenuController")["panelOption"] = "Backdrop"; },
       "/panelOption: the options panel needs a UI rectangle"},
  };
  for (const BreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh scene, so exactly one fault is present at a time.
    json scene = MenuSceneJson();
    c.breakIt(scene);
    WriteScene("BrokenMenu", scene);
    // Clearing the log keeps an earlier case's error from satisfying this one.
    log.clear();
    auto op = sky::Scenes::Load("BrokenMenu", sky::LoadMode::Single);
    // Completes the load here, so that the failure flag and the log are settled before they are
    // read.
    rt().FinishLoadsNow();
    EXPECT_TRUE(op->failed);
    // The file with its pointer and the explanation must stand in the same error line; finding
    // them in two separate lines does not count.
    bool named = false;
    for (const std::string& line : Logged(sky::LogLevel::Error))
      named = named || (line.find("BrokenMenu.json: /objects/") != std::string::npos &&
                        line.find(c.message) != std::string::npos);
    EXPECT_TRUE(named) << (log.empty() ? std::string("no log line") : log.back().second);
  }
  // The shipped menu passes.
  log.clear();
  // This is the control: checks that refused everything would pass the cases above but fail here.
  LoadMenu();
  EXPECT_TRUE(Logged(sky::LogLevel::Error).empty());
}

}  // namespace
}  // namespace menutest
