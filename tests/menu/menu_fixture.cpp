/*
 * Builds the menu's content folder for each test, then drives the menu and reads it back. Scene
 * lookups go through Obj, which takes an object path, and the label, rectangle and bar readers
 * build on it. The pointer helpers queue events and then call Step once, so a test can check the
 * result as soon as they return. Trace filters the base fixture's audio trace, and Posts narrows
 * that to event names.
 */
#include "menu/menu_fixture.h"

#include <filesystem>
#include <fstream>

#include "engine/local_clock.h"
#include "platform/render.h"
#include "platform/scene.h"

namespace menutest {
namespace fs = std::filesystem;
using nlohmann::json;

// Reads the source content folder, not the test's copy, so a variant starts from the shipped scene
// even after a test has written its own. A missing or malformed file makes the parse throw.
nlohmann::json MenuTest::MenuSceneJson() {
  std::ifstream in(std::string(SKYLOOP_CONTENT_DIR) + "/scenes/Menu.json");
  return json::parse(in);
}

// The base set-up must run first: scenes and sprites are not created here, and copying into a
// missing parent folder throws.
void MenuTest::SetUp() {
  OfflineAudioTest::SetUp();
  const fs::path from(SKYLOOP_CONTENT_DIR), to(content.Root());
  fs::copy_file(from / "scenes/Menu.json", to / "scenes/Menu.json");
  fs::create_directories(to / "banks");
  fs::copy_file(from / "banks/Menu.json", to / "banks/Menu.json");
  fs::copy(from / "sprites/menu", to / "sprites/menu", fs::copy_options::recursive);
  fs::create_directories(to / "sounds");
  fs::copy(from / "sounds/menu", to / "sounds/menu", fs::copy_options::recursive);
}

// The pinned clock outlives the fixture object, so it is cleared here or the next test would start
// with this one's time.
void MenuTest::TearDown() {
  OfflineAudioTest::TearDown();
  sky::engine::SetLocalClock(std::nullopt);
}

void MenuTest::WriteFirstCompoFixture() {
  content.WriteFile("banks/CompoFixture.json", R"({
    "format": 1,
    "sounds": {"Tick": {"type": "notes", "percussion": true, "notes": [[0, 75, 0.1, 90]]}},
    "parameters": {"Master_Volume": {"role": "masterVolume", "min": 0, "max": 100, "default": 100}},
    "events": {"Play_Tick": [{"action": "play", "target": "Tick"}]}
  })");
  // The bank named here must match the file name written above.
  content.WriteScene("FirstCompo", R"({
    "objects": [
      {"name": "Main Camera", "position": [0, 0, -10], "components": [{"type": "Camera", "isMain": true}]},
      {"name": "Compo", "components": [{"type": "MenuBank", "bank": "CompoFixture"}]}
    ]
  })");
}

// A failed ASSERT leaves only this function, without running the frame; the calling test carries
// on.
void MenuTest::LoadMenu(const std::string& name) {
  ASSERT_NE(Load(name), nullptr);
  Step();
}

MenuController& MenuTest::menu() {
  auto* m = sky::Scenes::FindInLoadedScenes<MenuController>(true);
  EXPECT_NE(m, nullptr) << "no MenuController in the loaded scenes";
  return *m;
}

sky::Object* MenuTest::Obj(const std::string& path) const {
  for (sky::Scene* s : sky::Scenes::Loaded())
    if (sky::Object* o = s->Find(path)) return o;
  return nullptr;
}

sky::Text* MenuTest::Label(const std::string& path) const {
  sky::Object* o = Obj(path);
  return o ? o->FindComponent<sky::Text>() : nullptr;
}

sky::Slider& MenuTest::VolumeSlider() const {
  sky::Object* o = Obj("PanelOption/VolumeSlider");
  EXPECT_NE(o, nullptr);
  return *o->FindComponent<sky::Slider>();
}

sky::Vec4 MenuTest::Rect(const std::string& path) const {
  sky::Object* o = Obj(path);
  EXPECT_NE(o, nullptr) << path;
  const auto* ui = o ? o->FindComponent<sky::UiElement>() : nullptr;
  EXPECT_NE(ui, nullptr) << path;
  return ui ? ui->ScreenRect() : sky::Vec4{};
}

// Rect holds a corner in x and y and the size in z and w: {100, 40, 200, 60} has its centre at
// {200, 70}.
sky::Vec2 MenuTest::Centre(const std::string& path) const {
  const sky::Vec4 r = Rect(path);
  return {r.x + r.z / 2, r.y + r.w / 2};
}

void MenuTest::ReleaseAt(sky::Vec2 p, bool touch) {
  using Kind = sky::engine::PointerEvent::Kind;
  rt().QueuePointer({Kind::Press, p, touch, 1});
  rt().QueuePointer({Kind::Release, p, touch, 1});
  Step();
}

void MenuTest::Click(const std::string& path) {
  using Kind = sky::engine::PointerEvent::Kind;
  const sky::Vec2 p = Centre(path);
  rt().QueuePointer({Kind::Move, p});
  rt().QueuePointer({Kind::Press, p});
  rt().QueuePointer({Kind::Release, p});
  Step();
}

void MenuTest::MoveTo(sky::Vec2 p) {
  rt().QueuePointer({sky::engine::PointerEvent::Kind::Move, p});
  Step();
}

float MenuTest::Param(const std::string& name) {
  float v = -1;
  EXPECT_EQ(audio.GetParameter(sky::AudioNameId(name), 0, &v), sky::AudioResult::Success) << name;
  return v;
}

// The base class qualifier matters: a plain Trace() would call this method again without end.
std::vector<json> MenuTest::Trace(const std::string& op) const {
  std::vector<json> out;
  for (json& j : OfflineAudioTest::Trace())
    if (op.empty() || j.value("op", "") == op) out.push_back(std::move(j));
  return out;
}

std::vector<std::string> MenuTest::Posts() const {
  std::vector<std::string> out;
  for (const json& j : Trace("post")) out.push_back(j.value("event", ""));
  return out;
}

// Also gives -1 for a missing bar or a lit bar after an unlit one: on, on, then eight off is 2,
// but on, off, on is -1. Zero means a valid row with all bars off.
int MenuTest::LitBars() const {
  int lit = 0;
  bool offSeen = false;
  for (int i = 0; i < kBars; ++i) {
    sky::Object* bar = Obj("PanelOption/Bars/Bar" + std::to_string(i));
    const auto* image = bar ? bar->FindComponent<sky::Image>() : nullptr;
    if (!image || !image->sprite) return -1;
    if (image->sprite->name == "barOn") {
      if (offSeen) return -1;  // lit bars come first
      ++lit;
    } else if (image->sprite->name == "barOff") {
      offSeen = true;
    } else {
      return -1;
    }
  }
  return lit;
}

}  // namespace menutest
