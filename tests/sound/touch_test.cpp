// Touch sound objects: the stand-alone toggle and its colour, and the weather button.

#include "sound_fixture.h"

#include "platform/particles.h"
#include "platform/render.h"
#include "sound/effet.h"
#include "sound/touch_on_off.h"

namespace sndtest {
namespace {
using nlohmann::json;

class TouchTest : public SoundTest {
protected:
  TouchOnOff& touch() { return *Find("Touch")->FindComponent<TouchOnOff>(); }
  sky::ParticleSystem& Particles(const std::string& name) {
    return *Find("WeatherButton/" + name)->FindComponent<sky::ParticleSystem>();
  }
  sky::Color SkyColour(int i) { return Find("Sky" + std::to_string(i))->FindComponent<sky::SpriteRenderer>()->color; }
  void SetTouchLevel(float level) {
    ASSERT_EQ(audio.SetParameter(sky::AudioNameId("TouchLevel"), level, AudioObjectOf(*Find("Touch")), "Touch"),
              sky::AudioResult::Success);
  }
};

void ExpectColour(const sky::Color& actual, const sky::Color& expected) {
  EXPECT_FLOAT_EQ(actual.r, expected.r);
  EXPECT_FLOAT_EQ(actual.g, expected.g);
  EXPECT_FLOAT_EQ(actual.b, expected.b);
  EXPECT_FLOAT_EQ(actual.a, expected.a);
}

TEST_F(TouchTest, TheWeatherButtonCyclesRainSnowAndNothing) {
  SoundSetup setup;
  setup.regularBeat = false;
  LoadCompo(setup);
  RunUntilReady();
  struct Step {
    std::vector<std::string> posts;
    int state;
    bool rain, snow;
    sky::Color colour;
  };
  // The state runs 0, 1, 2, 0. An effect that is playing is stopped before the next starts, so the
  // first tap posts no stop and the third posts nothing else. The fourth tap repeats the first to
  // show that the cycle closes.
  const std::vector<Step> steps = {
      {{"Play_Rain"}, 1, true, false, {0, 0, 1, 1}},
      {{"Stop_Effect", "Play_Snow"}, 2, false, true, {1, 0, 0, 1}},
      {{"Stop_Effect"}, 0, false, false, {1, 1, 1, 1}},
      {{"Play_Rain"}, 1, true, false, {0, 0, 1, 1}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("tap " + std::to_string(i + 1));
    const size_t mark = Mark();
    Tap("WeatherButton");
    EXPECT_EQ(Posts(mark), steps[i].posts);
    // The posts must be made on the sound manager's object, not on the button that was tapped.
    for (const json& j : Ops("post", mark)) EXPECT_EQ(j["object"], "SoundManager");
    EXPECT_EQ(sm().stateEffect, steps[i].state);
    EXPECT_EQ(Particles("Rain").IsPlaying(), steps[i].rain);
    EXPECT_EQ(Particles("Snow").IsPlaying(), steps[i].snow);
    ExpectColour(SkyColour(1), steps[i].colour);
    ExpectColour(SkyColour(2), steps[i].colour);
  }
}

TEST_F(TouchTest, TheWeatherButtonWaitsForTheSceneAndIgnoresTapsWhilePaused) {
  SoundSetup setup;
  setup.regularBeat = false;
  LoadCompo(setup);
  const size_t mark = Mark();
  Tap("WeatherButton");
  while (gm().timerAtBeginning < 0) Run();
  // Five frames after the countdown the timer is past zero but start-up is not over, so this tap
  // must be ignored just like the one during the countdown.
  Run(5);
  Tap("WeatherButton");
  EXPECT_EQ(sm().stateEffect, 0);
  RunUntilReady();
  gm().Pause();
  Run();
  Tap("WeatherButton");
  EXPECT_EQ(sm().stateEffect, 0);
  // The mark dates from the load, so start-up and pause events are in this list too. Only the
  // weather events are ruled out.
  for (const std::string& p : Posts(mark)) EXPECT_TRUE(p != "Play_Rain" && p != "Stop_Effect") << p;
  EXPECT_FALSE(Particles("Rain").IsPlaying());
  gm().Pause();
  Run();
  // Once a transition is launched, it still works.
  sm().LaunchTransition();
  Run();
  // Marking after the launch has run for a frame keeps the transition's own posts out of the
  // comparison below.
  const size_t launched = Mark();
  Tap("WeatherButton");
  EXPECT_EQ(sm().stateEffect, 1);
  EXPECT_EQ(Posts(launched), std::vector<std::string>{"Play_Rain"});
}

TEST_F(TouchTest, TheToggleWalksItsVariationsWithoutAnyGate) {
  SoundSetup setup;
  setup.regularBeat = false;
  LoadCompo(setup);
  ASSERT_LT(gm().timerAtBeginning, 0.0f) << "still counting down";
  struct Step {
    bool on;
    int currentPos;
    std::vector<std::string> posts, switches, logs;
  };
  // With two variations a full round takes three taps: on with the first, on with the second, then
  // off. The tap that mutes already selects "ta" again, so the fourth tap starts from position 1
  // instead of moving on to 2.
  const std::vector<Step> steps = {
      {true, 1, {"Touch_On"}, {"T/ta"}, {"Unmute"}},
      {true, 2, {}, {"T/tb"}, {}},
      {false, 1, {"Touch_Off"}, {"T/ta"}, {"Mute"}},
      {true, 1, {"Touch_On"}, {"T/ta"}, {"Unmute"}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("tap " + std::to_string(i + 1));
    // The first two taps fall in the countdown and the last two in the pause, so both situations
    // are covered by one walk. The pause comes before the mark, which keeps its events out of the
    // tap's results.
    if (i == 2) {  // the rest while paused
      RunUntilReady();
      gm().Pause();
      Run();
    }
    const size_t mark = Mark();
    const size_t logged = log.size();
    Tap("Touch");
    EXPECT_EQ(touch().on, steps[i].on);
    EXPECT_EQ(touch().currentPos, steps[i].currentPos);
    std::vector<std::string> posts;
    // Start-up and periodic events can land in the same frame as a tap, so only the toggle's own
    // events are compared.
    for (const std::string& p : Posts(mark))
      if (p.rfind("Touch", 0) == 0) posts.push_back(p);
    EXPECT_EQ(posts, steps[i].posts);
    EXPECT_EQ(Switches(mark), steps[i].switches);
    for (const json& j : Ops("switch", mark)) EXPECT_EQ(j["object"], "SoundManager");
    std::vector<std::string> lines;
    for (size_t k = logged; k < log.size(); ++k)
      if (log[k].second == "Mute" || log[k].second == "Unmute") lines.push_back(log[k].second);
    EXPECT_EQ(lines, steps[i].logs);
  }
  EXPECT_EQ(CountLogged("Error : did not have any state "), 0);
}

TEST_F(TouchTest, AToggleWithoutVariationsStillTogglesAndSaysSo) {
  SoundSetup setup;
  setup.touchSwitches = 0;
  LoadCompo(setup);
  const size_t mark = Mark();
  Tap("Touch");
  EXPECT_TRUE(touch().on);
  Tap("Touch");
  EXPECT_FALSE(touch().on);
  Tap("Touch");
  EXPECT_TRUE(touch().on);
  // The missing variations are reported on each tap, whether it turns the toggle on or off: three
  // taps, three messages.
  EXPECT_EQ(CountLogged("Error : did not have any state "), 3);
  EXPECT_TRUE(Switches(mark).empty());
  std::vector<std::string> posts;
  for (const std::string& p : Posts(mark))
    if (p.rfind("Touch", 0) == 0) posts.push_back(p);
  EXPECT_EQ(posts, (std::vector<std::string>{"Touch_On", "Touch_Off", "Touch_On"}));
}

struct ColourCase {
  bool mesh;
  float level;
  sky::Color expected;
};
void PrintTo(const ColourCase& c, std::ostream* os) { *os << (c.mesh ? "mesh" : "sprite") << " at level " << c.level; }

class TouchColourTest : public TouchTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(TouchColourTest, TheColourFollowsTheLevelEveryFrameEvenWhilePaused) {
  const ColourCase& c = GetParam();
  SoundSetup setup;
  setup.touchOnMesh = c.mesh;
  LoadCompo(setup);
  RunUntilReady();
  gm().Pause();
  SetTouchLevel(c.level);
  Run();
  EXPECT_FLOAT_EQ(touch().ColorIntensity, c.level);
  sky::Object* o = Find("Touch");
  const sky::Color shown = c.mesh ? o->FindComponent<sky::MeshRenderer>()->GetMaterial().GetColor("_Color")
                                  : o->FindComponent<sky::SpriteRenderer>()->color;
  ExpectColour(shown, c.expected);
}

// Sprite start colour (0.2, 0.1, 0.3, 1), mesh material start colour (0.5, 0.25, 0, 1); green is added
// in proportion to (level + 48) / 48, alpha included, with no clamping.
INSTANTIATE_TEST_SUITE_P(Levels, TouchColourTest,
                         ::testing::Values(ColourCase{false, -48, {0.2f, 0.1f, 0.3f, 1}},
                                           ColourCase{false, 0, {0.2f, 1.1f, 0.3f, 2}},
                                           ColourCase{false, -24, {0.2f, 0.6f, 0.3f, 1.5f}},
                                           ColourCase{true, -48, {0.5f, 0.25f, 0, 1}},
                                           ColourCase{true, 0, {0.5f, 1.25f, 0, 2}}));

}  // namespace
}  // namespace sndtest
