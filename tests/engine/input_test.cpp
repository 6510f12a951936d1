// Input: taps through the picking path, UI buttons and sliders, focus changes, scripted input.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

#include "common/engine_fixture.h"
#include "support/error_log.h"
#include "engine/script_input.h"
#include "platform/app.h"
#include "platform/input.h"
#include "platform/random.h"
#include "platform/render.h"
#include "platform/ui.h"
#include "probe.h"

namespace {

using skytest::Events;
using skytest::Probe;

class InputTest : public skytest::EngineTest {
protected:
  // The base class goes first, since it sets up the content and runtime used below. The event list
  // is shared by all probes and outlives a test, so it is emptied before the scene can add to it.
  void SetUp() override {
    EngineTest::SetUp();
    Events().clear();
    // Front's circle lies wholly inside Back's square, both centred on the origin, so a press
    // there must choose between them. Glitched stands at (3, 3), beyond Back's edge at 2, and is
    // alone on layer 9. Both controls call operations on Front's probe, which records the calls.
    content.WriteScene("S", R"({"objects": [
      {"name": "Cam", "position": [0, 0, -10], "components": [{"type": "Camera", "isMain": true, "orthographicSize": 5}]},
      {"name": "Back", "position": [0, 0, 1], "components": [{"type": "BoxCollider2D", "size": [4, 4]}, {"type": "Probe", "label": "back"}]},
      {"name": "Front", "position": [0, 0, 0], "components": [{"type": "CircleCollider2D", "radius": 0.5}, {"type": "Probe", "label": "front"}]},
      {"name": "Glitched", "layer": 9, "position": [3, 3, -1], "components": [{"type": "BoxCollider2D"}, {"type": "Probe", "label": "g"}]},
      {"name": "Ui", "components": [
        {"type": "Button", "anchor": [0.5, 0.1], "size": [200, 80], "onClick": [{"target": "Front", "component": "Probe", "op": "Mark"}]},
        {"type": "Probe", "label": "ui"}]},
      {"name": "Volume", "components": [
        {"type": "Slider", "anchor": [0.5, 0.3], "size": [400, 40], "maxValue": 10, "wholeNumbers": true,
         "onValueChanged": [{"target": "Front", "component": "Probe", "op": "SetCount"}]}]}
    ]})");
    scene = Load("S");
    // One frame, so that the scene has woken before a test sends it input.
    Step();
  }
  // Belongs to the engine; the tests only look through it.
  sky::Scene* scene = nullptr;
};

TEST_F(InputTest, ATapReachesTheNearestColliderUnderThePointer) {
  auto* cam = sky::Camera::Main();
  ASSERT_NE(cam, nullptr);
  // Over both: the front one (smaller z) takes it.
  ASSERT_TRUE(sky::engine::TapObject("Front"));
  Step();
  EXPECT_EQ(scene->Find("Front")->FindComponent<Probe>()->taps, 1);
  EXPECT_EQ(scene->Find("Back")->FindComponent<Probe>()->taps, 0);
  // Tapping "Back" by name presses at its centre, where Front lies: the real picking path decides.
  sky::engine::TapObject("Back");
  Step();
  EXPECT_EQ(scene->Find("Front")->FindComponent<Probe>()->taps, 2);
  // Off Front but on Back.
  rt().QueuePointer({sky::engine::PointerEvent::Kind::Press, cam->WorldToScreen({1.5f, -1.5f, 0}), true, 0});
  Step();
  EXPECT_EQ(scene->Find("Back")->FindComponent<Probe>()->taps, 1);
  EXPECT_EQ(sky::Input::TouchCount(), 1);
  EXPECT_EQ(sky::Input::GetTouch(0).phase, sky::Input::TouchPhase::Began);
  Step();
  EXPECT_EQ(sky::Input::GetTouch(0).phase, sky::Input::TouchPhase::Stationary);
  // Hidden objects take no taps.
  scene->Find("Front")->SetActive(false);
  EXPECT_FALSE(sky::engine::TapObject("Front"));
}

TEST_F(InputTest, TheMainCameraOnlyPicksLayersItDraws) {
  sky::Camera::Main()->cullingMask = ~(1 << 9);
  sky::engine::TapObject("Glitched");
  Step();
  EXPECT_EQ(scene->Find("Glitched")->FindComponent<Probe>()->taps, 0);
  sky::Camera::Main()->cullingMask = ~0;
  sky::engine::TapObject("Glitched");
  Step();
  EXPECT_EQ(scene->Find("Glitched")->FindComponent<Probe>()->taps, 1);
}

TEST_F(InputTest, UiTakesThePointerBeforeColliders) {
  ASSERT_TRUE(sky::engine::ClickButton("Ui"));
  Step();
  EXPECT_NE(std::find(Events().begin(), Events().end(), "front.Mark"), Events().end());
  EXPECT_EQ(scene->Find("Back")->FindComponent<Probe>()->taps, 0) << "the button covered the collider";
  // The slider takes the value under the pointer, whole numbers, and calls with the value.
  auto* slider = scene->Find("Volume")->FindComponent<sky::Slider>();
  const sky::Vec4 r = slider->ScreenRect();
  rt().QueuePointer({sky::engine::PointerEvent::Kind::Press, {r.x + r.z * 0.72f, r.y + r.w / 2}, false, 0});
  rt().QueuePointer({sky::engine::PointerEvent::Kind::Release, {r.x + r.z * 0.72f, r.y + r.w / 2}, false, 0});
  Step();
  EXPECT_EQ(slider->value, 7.0f);
  EXPECT_EQ(scene->Find("Front")->FindComponent<Probe>()->count, 7);
}

// A touch the system takes from the game ends it without being a release: the button under it does
// not click, the touch is reported cancelled (not ended) for a frame, and no release is seen; the
// same touch lifted clicks.
TEST_F(InputTest, ACancelledTouchIsNoRelease) {
  using Kind = sky::engine::PointerEvent::Kind;
  auto* button = scene->Find("Ui")->FindComponent<sky::Button>();
  const sky::Vec4 r = button->ScreenRect();
  const sky::Vec2 p{r.x + r.z / 2, r.y + r.w / 2};
  struct Case {
    Kind end;
    sky::Input::TouchPhase phase;
    int clicks;
    bool released;
  };
  for (const Case& c : {Case{Kind::Cancel, sky::Input::TouchPhase::Canceled, 0, false},
                        Case{Kind::Release, sky::Input::TouchPhase::Ended, 1, true}}) {
    Events().clear();
    rt().QueuePointer({Kind::Press, p, true, 3});
    Step();
    ASSERT_EQ(sky::Input::TouchCount(), 1);
    rt().QueuePointer({c.end, p, true, 3});
    Step();
    EXPECT_EQ(std::count(Events().begin(), Events().end(), "front.Mark"), c.clicks);
    ASSERT_EQ(sky::Input::TouchCount(), 1);
    EXPECT_EQ(sky::Input::GetTouch(0).phase, c.phase);
    EXPECT_EQ(sky::Input::MouseButtonUp(), c.released);
    Step();
    EXPECT_EQ(sky::Input::TouchCount(), 0) << "the touch is gone a frame later";
    EXPECT_FALSE(sky::Input::MouseButton());
  }
}

// A collider can be tapped wherever a camera shows it, and only buttons and sliders take a press away
// from the world. The scene is laid out as a composition is: the main camera leaves out layer 9, which
// a second camera draws into a half-size texture; a full-screen darkening image lies over everything.
class TapRoutingTest : public skytest::EngineTest {
protected:
  void SetUp() override {
    EngineTest::SetUp();
    Events().clear();
    content.WriteScene("Taps", R"({
      "assets": {"renderTextures": [{"name": "GlitchRT", "width": 270, "height": 585}]},
      "objects": [
      {"name": "Cam", "position": [0, 0, -10], "components": [{"type": "Camera", "isMain": true, "cullingMask": -513}],
       "children": [{"name": "GlitchCam", "components": [
         {"type": "Camera", "cullingMask": 512, "depth": -1, "clearToTransparent": true, "targetTexture": "GlitchRT"}]}]},
      {"name": "Lamp", "layer": 9, "position": [1.5, 2, 0],
       "components": [{"type": "BoxCollider2D", "size": [0.6, 0.6]}, {"type": "Probe", "label": "lamp"}]},
      {"name": "Plain", "position": [-1.5, 2, 0],
       "components": [{"type": "BoxCollider2D", "size": [0.6, 0.6]}, {"type": "Probe", "label": "plain"}]},
      {"name": "Covered", "position": [0, -4, 0],
       "components": [{"type": "BoxCollider2D", "size": [0.6, 0.6]}, {"type": "Probe", "label": "covered"}]},
      {"name": "UI", "children": [
        {"name": "Darken", "components": [{"type": "Image", "size": [3000, 1400], "sortingOrder": 5}]},
        {"name": "Btn", "components": [{"type": "Button", "anchor": [0.5, 0.1], "size": [200, 80],
                                       "onClick": [{"target": "Plain", "component": "Probe", "op": "Mark"}]}]}]}
    ]})");
    scene = Load("Taps");
    Step();
  }
  int Taps(const std::string& name) { return scene->Find(name)->FindComponent<Probe>()->taps; }
  void Press(const std::string& name) {
    const sky::Vec2 p = sky::Camera::Main()->WorldToScreen(scene->Find(name)->Position());
    rt().QueuePointer({sky::engine::PointerEvent::Kind::Press, p, true, 1});
    rt().QueuePointer({sky::engine::PointerEvent::Kind::Release, p, true, 1});
  }
  sky::Scene* scene = nullptr;
};

TEST_F(TapRoutingTest, ACollidersTapReachesItWhereverACameraShowsIt) {
  // Through the glitch camera's texture, by name and by a plain press at the same place.
  ASSERT_TRUE(sky::engine::TapObject("Lamp"));
  Step();
  EXPECT_EQ(Taps("Lamp"), 1);
  Press("Lamp");
  Step();
  EXPECT_EQ(Taps("Lamp"), 2);
  // The darkening image covers the whole screen and takes nothing.
  ASSERT_TRUE(sky::engine::TapObject("Plain"));
  Step();
  EXPECT_EQ(Taps("Plain"), 1);
  EXPECT_TRUE(Logged(sky::LogLevel::Warning).empty()) << Logged(sky::LogLevel::Warning).front();
  // With no camera drawing its layer, the lamp is out of reach.
  scene->Find("Cam/GlitchCam")->FindComponent<sky::Camera>()->SetEnabled(false);
  Press("Lamp");
  Step();
  EXPECT_EQ(Taps("Lamp"), 2);
}

TEST_F(TapRoutingTest, ADroppedTapSaysSoWhereverItIsDropped) {
  struct Case {
    const char* name;
    bool cameraOffBeforeTheFrame;  // the glitch camera goes off between the script's tap and its frame
    bool queued;
    const char* warning;
  };
  const Case cases[] = {
      {"Covered", false, true, "tap Covered: the press went to the UI control UI/Btn"},
      {"Lamp", true, true, "tap Lamp: no collider that a camera shows is under the press"},
      {"Lamp", false, false, "tap Lamp: no camera shows its layer 9"},
      {"Nobody", false, false, "tap Nobody: no active object with a collider has that name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    log.clear();
    EXPECT_EQ(sky::engine::TapObject(c.name), c.queued);
    if (c.cameraOffBeforeTheFrame) scene->Find("Cam/GlitchCam")->FindComponent<sky::Camera>()->SetEnabled(false);
    Step();
    EXPECT_EQ(Logged(sky::LogLevel::Warning), std::vector<std::string>{c.warning});
  }
  EXPECT_EQ(Taps("Covered"), 0);
  EXPECT_EQ(Taps("Lamp"), 0);
  EXPECT_EQ(std::count(Events().begin(), Events().end(), "plain.Mark"), 1) << "the button took the press";
  // Window input that hits nothing is an ordinary miss, not a dropped tap.
  log.clear();
  rt().QueuePointer({sky::engine::PointerEvent::Kind::Press, {5, 600}, true, 1});
  Step();
  EXPECT_TRUE(Logged(sky::LogLevel::Warning).empty());
}

// Focus is queued like other input and compared with the current state when the frame takes it, so
// repeats are dropped and a probe hears one call per real change.
TEST_F(InputTest, FocusChangesReachActiveComponents) {
  rt().QueueFocus(false);
  rt().QueueFocus(false);  // no change, no second call
  Step();
  EXPECT_FALSE(sky::App::HasFocus());
  EXPECT_EQ(std::count(Events().begin(), Events().end(), "front.FocusLost"), 1);
  rt().QueueFocus(true);
  Step();
  EXPECT_EQ(std::count(Events().begin(), Events().end(), "front.FocusGained"), 1);
}

TEST_F(InputTest, ScriptedInputRunsAtItsUnscaledTimes) {
  sky::engine::InputScript script;
  std::string err;
  ASSERT_TRUE(script.Parse("# taps\n0.1 tap Front\n\n0.2 focus lost\n0.25 focus gained\n0.3 quit\n", "t.txt", err))
      << err;
  int frames = 0;
  while (!sky::App::QuitRequested() && frames < 100) {
    script.Feed(rt().realTime);
    Step();
    ++frames;
  }
  EXPECT_EQ(scene->Find("Front")->FindComponent<Probe>()->taps, 1);
  EXPECT_EQ(std::count(Events().begin(), Events().end(), "front.FocusLost"), 1);
  EXPECT_TRUE(sky::App::QuitRequested());
  EXPECT_EQ(frames, 18) << "quit at 0.3 s: frames run until the clock had reached it";
}

TEST_F(InputTest, AButtonOfASceneThatHasNotWokenTakesNoPress) {
  // A scene loaded at the end of a frame wakes at the next one, after that frame's input: a press in
  // between would call operations of components that have not woken.
  content.WriteScene("Late", R"({"objects": [
    {"name": "Target", "components": [{"type": "Probe", "label": "late"}]},
    {"name": "LateUi", "components": [
      {"type": "Button", "anchor": [0.5, 0.9], "size": [200, 80], "onClick": [{"target": "Target", "component": "Probe", "op": "Mark"}]}]}
  ]})");
  sky::Scenes::Load("Late", sky::LoadMode::Additive);
  Step(2);  // started, then completed at the end of the second frame
  ASSERT_TRUE(sky::engine::ClickButton("LateUi"));
  Step();
  EXPECT_EQ(std::count(Events().begin(), Events().end(), "late.Mark"), 0);
  EXPECT_EQ(std::find(Events().begin(), Events().end(), "late.OnWake") <
                std::find(Events().begin(), Events().end(), "late.Mark"),
            true);
  ASSERT_TRUE(sky::engine::ClickButton("LateUi"));
  Step();
  EXPECT_EQ(std::count(Events().begin(), Events().end(), "late.Mark"), 1) << "once started it is a button like any";
}

// Clicks that click other buttons, in a chain that comes back to where it began: tapping one is an
// error in the log and the game goes on, the calls before the cycle made as often as the bound allows.
TEST_F(InputTest, ButtonsThatClickEachOtherAreStoppedNotFollowedForEver) {
  skytest::ExpectErrorLog("calls made by calls go 16 deep");
  content.WriteScene("Loop", R"({"objects": [
    {"name": "Target", "components": [{"type": "Probe", "label": "loop"}]},
    {"name": "Self", "components": [
      {"type": "Button", "anchor": [0.5, 0.9], "size": [200, 80], "onClick": [
        {"target": "Target", "component": "Probe", "op": "Mark"}, {"target": "Self", "component": "Button", "op": "Click"}]}]},
    {"name": "Ping", "components": [
      {"type": "Button", "anchor": [0.5, 0.5], "size": [200, 80], "onClick": [{"target": "Pong", "component": "Button", "op": "Click"}]}]},
    {"name": "Pong", "components": [
      {"type": "Button", "anchor": [0.5, 0.1], "size": [200, 80], "onClick": [{"target": "Ping", "component": "Button", "op": "Click"}]}]}
  ]})");
  Load("Loop");
  Step();
  for (const char* button : {"Self", "Ping"}) {
    SCOPED_TRACE(button);
    log.clear();
    ASSERT_TRUE(sky::engine::ClickButton(button));
    Step();
    const auto errors = Logged(sky::LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("calls made by calls go 16 deep"), std::string::npos) << errors[0];
  }
  EXPECT_EQ(std::count(Events().begin(), Events().end(), "loop.Mark"), sky::kMaxUiCallDepth);
}

TEST_F(InputTest, TypedTextReachesGameCodeOnlyWhileAFieldIsOpen) {
  sky::engine::InputScript script;
  std::string err;
  // Three actions are due at time 0 and one at 0.1, so the first Feed sends the former and the
  // second only the latter.
  ASSERT_TRUE(script.Parse("0 type  two words \n0 key Backspace\n0 key Enter\n0.1 type more\n", "t.txt", err)) << err;
  script.Feed(rt().realTime);
  Step();
  EXPECT_EQ(sky::Input::TypedText(), "") << "no field open";
  sky::Input::SetTextEntry(true);
  // Any time past 0.1 would do. Actions already sent are not sent again, so just "more" arrives.
  script.Feed(1);
  Step();
  EXPECT_EQ(sky::Input::TypedText(), "more") << "what was typed with no field open is not kept for later";
  // Backspace and Enter travel as the characters \b and \n inside the text, which keeps their
  // order. Spaces at either end are kept too.
  rt().QueueText(" two words \b\n");
  Step();
  EXPECT_EQ(sky::Input::TypedText(), " two words \b\n") << "in order, the keys among the characters";
  // No text was queued for this frame, so the previous frame's must be gone.
  Step();
  EXPECT_EQ(sky::Input::TypedText(), "") << "one frame's worth";
}

TEST(InputScriptParse, BadLinesAreRefusedWithTheirLineNumber) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"x tap A", "t.txt:1: expected a time"},
      {"1 tap A\n0.5 tap B", "t.txt:2: times must not go backwards"},
      {"1 jump A", "t.txt:1: unknown action \"jump\""},
      {"1 tap", "t.txt:1: tap needs an object name"},
      {"1 focus away", "t.txt:1: focus takes"},
      {"1 quit now", "t.txt:1: quit takes nothing"},
      {"-1 quit", "t.txt:1: expected a time"},
      {"1 type", "t.txt:1: type needs the text"},
      {"1 key Spacebar", "t.txt:1: key takes Escape, Enter, Space, Tab, BackTab, Up, Down, Left, Right, Backspace or a digit"},
  };
  for (auto& c : cases) {
    sky::engine::InputScript s;
    std::string err;
    EXPECT_FALSE(s.Parse(c.text, "t.txt", err)) << c.text;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

TEST(RandomDraws, RangesAndSeeding) {
  // A fixed seed gives the loop the same draws on every run.
  sky::Random::Seed(7);
  bool sawMin = false, sawMaxMinus1 = false;
  for (int i = 0; i < 2000; ++i) {
    // Whole numbers leave out the upper end: -2 to 3 gives five values, -2 to 2. Over 2000 draws
    // both ends should turn up, which the two flags record. The float version may return its upper
    // end.
    const int v = sky::Random::Range(-2, 3);
    ASSERT_GE(v, -2);
    ASSERT_LT(v, 3);
    sawMin |= v == -2;
    sawMaxMinus1 |= v == 2;
    const float f = sky::Random::Range(0.5f, 1.5f);
    ASSERT_GE(f, 0.5f);
    ASSERT_LE(f, 1.5f);
  }
  EXPECT_TRUE(sawMin && sawMaxMinus1);
  // An empty or reversed range gives back its first argument: 4 for (4, 4) and 5 for (5, 2).
  EXPECT_EQ(sky::Random::Range(4, 4), 4);
  EXPECT_EQ(sky::Random::Range(5, 2), 5);
  sky::Random::Seed(99);
  const int a = sky::Random::Range(0, 1000000);
  // Seeding again restarts the sequence, so the same first draw comes back.
  sky::Random::Seed(99);
  EXPECT_EQ(sky::Random::Range(0, 1000000), a);
}

TEST(InputScriptFile, AFifoOrAFolderIsRefusedWithoutWaiting) {
  const std::string dir = ::testing::TempDir() + "/odd_scripts";
  std::filesystem::create_directories(dir + "/folder.txt");
  ::unlink((dir + "/fifo.txt").c_str());
  ASSERT_EQ(mkfifo((dir + "/fifo.txt").c_str(), 0600), 0);
  for (const auto& [file, why] :
       {std::pair{"/fifo.txt", "is a FIFO, not a regular file"}, std::pair{"/folder.txt", "is a folder, not a file"}}) {
    sky::engine::InputScript script;
    std::string error;
    EXPECT_FALSE(script.Load(dir + file, error));
    EXPECT_EQ(error, dir + file + ": cannot open the input script: " + why);
  }
}

}  // namespace
