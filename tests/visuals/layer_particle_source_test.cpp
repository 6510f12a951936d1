// The reactions that reach beyond one renderer: Glitch's render layers and trauma push, ParticleMaker's
// two index rules (taps; switches and the weather button) and its slow motion, and
// ChangeValueScreenShader's colour and swelling size of a material source.

#include <string>
#include <vector>

#include "platform/particles.h"
#include "platform/scene.h"
#include "platform/time.h"
#include "screen/apply_glitch.h"
#include "screen/source_of_mat.h"
#include "visuals/change_value_screen_shader.h"
#include "visuals/glitch.h"
#include "visuals/particle_maker.h"
#include "visuals_fixture.h"

namespace {

// ---- Glitch ------------------------------------------------------------------------------------

class GlitchTest : public vistest::VisualsTest {
protected:
  // Extra fields are spliced into the Glitch component as raw JSON members, without a leading
  // comma. The handler is set by hand because this small scene has no camera setup to supply it.
  // Child A starts on layer 3 so that a change to it would show.
  void StageGlitch(const std::string& fields = "") {
    Stage(R"([{"name": "Glitcher", "components": [{"type": "ApplyGlitch"}]},
              {"name": "Instr", "components": [{"type": "MainInstrument"}, {"type": "Glitch")" +
          (fields.empty() ? "" : ", " + fields) + R"(}],
               "children": [{"name": "A", "layer": 3}, {"name": "B"}]}])");
    gm().glitchHandler = &Get<ApplyGlitch>("Glitcher");
  }
  Glitch& G() { return Get<Glitch>("Instr"); }
  float Trauma() { return Get<ApplyGlitch>("Glitcher")._trauma; }
  int Layer(const std::string& path = "Instr") { return Obj(path).Layer(); }
};

TEST_F(GlitchTest, ATapPutsTheObjectInTheGlitchLayerUntilTheDurationHasRunOut) {
  StageGlitch();
  ASSERT_EQ(G().objectToChange.size(), 1u) << "its own object, added at start";
  EXPECT_EQ(G().objectToChange[0].Get(), &Obj("Instr"));
  Tap(3);
  EXPECT_TRUE(G().glitchOn);
  EXPECT_EQ(Layer(), 9);
  EXPECT_EQ(Trauma(), 0.5f);
  // Exactly the full duration, because no frame has run since the tap.
  EXPECT_EQ(G().Timer(), 0.3f);
  // 0.3 s are 18 frames of 1/60 s: still on after 17, over after 19 whichever way the rounding goes.
  Step(17);
  EXPECT_TRUE(G().glitchOn);
  EXPECT_EQ(Layer(), 9);
  Step(2);
  EXPECT_FALSE(G().glitchOn);
  EXPECT_EQ(Layer(), 0);
  EXPECT_EQ(G().Timer(), 0.f);
  EXPECT_EQ(Layer("Instr/A"), 3) << "only the listed objects change";
}

TEST_F(GlitchTest, ACountdownLandingExactlyOnZeroEndsInThatFrame) {
  StageGlitch();
  // One frame time is left after the first step and exactly zero after the second. The end
  // condition must therefore include zero, or the glitch would last one frame longer.
  G().duration = 2 * sky::Time::DeltaTime();  // dt + dt - dt - dt is exactly 0
  Tap(3);
  Step();
  EXPECT_TRUE(G().glitchOn);
  Step();
  EXPECT_FALSE(G().glitchOn);
  EXPECT_EQ(Layer(), 0);
}

TEST_F(GlitchTest, ATapDuringAGlitchRestartsTheTimeAndPushesAgain) {
  StageGlitch();
  Tap(3);
  Step(12);  // 0.2 s
  Tap(3);
  // The pushes add up, 0.5 + 0.5, whereas the timer is set back to 0.3 and not extended. With
  // about 0.1 s left, adding would have given 0.4.
  EXPECT_EQ(Trauma(), 1.f);
  EXPECT_EQ(G().Timer(), 0.3f);
  Step(17);
  EXPECT_EQ(Layer(), 9) << "0.48 s after the first tap, 0.28 s after the second";
  Step(2);
  EXPECT_EQ(Layer(), 0);
}

TEST_F(GlitchTest, AnAutoplaySwitchGlitchesAsATapDoes) {
  StageGlitch();
  Switch(2);
  EXPECT_TRUE(G().glitchOn);
  EXPECT_EQ(Layer(), 9);
  EXPECT_EQ(Trauma(), 0.5f);
}

// The end of a glitch writes layerWhenDefault and does not restore what was there before: A goes
// from 3 to 5 and ends on 2.
TEST_F(GlitchTest, TheListedObjectsTakeTheConfiguredLayers) {
  StageGlitch(R"("objectToChange": ["Instr/A", "Instr/B"], "layerWhenClick": 5, "layerWhenDefault": 2, "intensity": 0.25)");
  Tap(3);
  EXPECT_EQ(Layer("Instr/A"), 5);
  EXPECT_EQ(Layer("Instr/B"), 5);
  EXPECT_EQ(Layer(), 0) << "the own object is not added when the list is given";
  EXPECT_EQ(Trauma(), 0.25f);
  Step(20);
  EXPECT_EQ(Layer("Instr/A"), 2);
  EXPECT_EQ(Layer("Instr/B"), 2);
}

TEST_F(GlitchTest, APauseHoldsTheObjectsInTheGlitchLayer) {
  StageGlitch();
  Tap(3);
  gm().Pause();
  // A full second, more than three times the duration, so a timer that ran on during the pause
  // would have ended the glitch.
  Step(60);
  EXPECT_EQ(Layer(), 9);
  EXPECT_EQ(G().Timer(), 0.3f);
  // Pause is a toggle, so this second call resumes the game, and the whole 0.3 s are still to run.
  gm().Pause();
  Step(19);
  EXPECT_EQ(Layer(), 0);
}

// The tap moves the object even though the timer starts at 0. The next frame must end the glitch
// because glitchOn is set; a check that first asks for time left would leave the object on layer
// 9.
TEST_F(GlitchTest, AZeroDurationEndsAtTheNextFrameInsteadOfHoldingTheLayer) {
  StageGlitch(R"("duration": 0)");
  Tap(3);
  EXPECT_EQ(Layer(), 9);
  Step();
  EXPECT_FALSE(G().glitchOn);
  EXPECT_EQ(Layer(), 0);
}

TEST_F(GlitchTest, WithoutAGlitchLayerTheObjectsStillSwitch) {
  StageGlitch();
  // Without a handler there is nothing to take the trauma push, but the layer change must not
  // depend on it.
  gm().glitchHandler = nullptr;
  Tap(3);
  EXPECT_EQ(Layer(), 9);
}

// ---- ParticleMaker -----------------------------------------------------------------------------

class ParticleMakerTest : public vistest::VisualsTest {
protected:
  /// Three systems P0..P2 below an instrument, and a weather maker "Weather" below no instrument.
  void StageParticles() {
    // 60 particles a second are about one per frame, so a few steps show whether a system emits.
    // With a lifetime of 5 s, particles from a 30-frame run are all still alive when they are
    // counted.
    const std::string system = R"({"type": "ParticleSystem", "rateOverTime": 60, "startLifetime": 5})";
    Stage(R"([{"name": "Instr", "components": [{"type": "MainInstrument"},
                 {"type": "ParticleMaker", "particleForEachState": ["Instr/P0", "Instr/P1", "Instr/P2"]}],
               "children": [{"name": "P0", "components": [)" + system + R"(]},
                            {"name": "P1", "components": [)" + system + R"(]},
                            {"name": "P2", "components": [)" + system + R"(]}]},
              {"name": "Weather", "components": [
                 {"type": "ParticleMaker", "particleForEachState": ["Weather/R", "Weather/S", "Weather/X"]}],
               "children": [{"name": "R", "components": [)" + system + R"(]},
                            {"name": "S", "components": [)" + system + R"(]},
                            {"name": "X", "components": [)" + system + R"(]}]}])");
  }
  ParticleMaker& Maker(const std::string& path = "Instr") { return Get<ParticleMaker>(path); }
  /// '1' for each system that is emitting.
  std::string Playing(const std::string& parent, const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += Get<sky::ParticleSystem>(parent + "/" + n).IsPlaying() ? '1' : '0';
    return s;
  }
  std::string Instr() { return Playing("Instr", {"P0", "P1", "P2"}); }
  std::string Weather() { return Playing("Weather", {"R", "S", "X"}); }
};

TEST_F(ParticleMakerTest, TapsStopTheLastTappedSystemAndPlayTheNewStates) {
  StageParticles();
  EXPECT_EQ(Maker().PreviousState(), -1);
  struct After {
    const char* playing;
    int previous;
  };
  // One row per tap: states 1, 2, 3, off, and 1 again. The second column is the state minus one,
  // which is also the index of the system that the next tap has to stop.
  const After taps[] = {{"100", 0}, {"010", 1}, {"001", 2}, {"000", -1}, {"100", 0}};
  for (const After& a : taps) {
    Tap(3);
    EXPECT_EQ(Instr(), a.playing);
    EXPECT_EQ(Maker().PreviousState(), a.previous);
    EXPECT_FALSE(Maker().CurrentParticule().IsValid()) << "the tap path leaves the current system alone";
  }
}

TEST_F(ParticleMakerTest, ASwitchStopsTheSystemBelowTheNewStateAndMakesItsOwnCurrent) {
  StageParticles();
  Tap(3);  // P0 plays, previousState 0
  // The switch rule looks only at the new state n: it stops index n - 2 and plays index n - 1. For
  // 3 that means P1 and P2. P0, started by the tap, is in neither place and goes on.
  Switch(3);
  EXPECT_EQ(Instr(), "101") << "P1 stopped, P2 plays, P0 keeps playing";
  EXPECT_EQ(Maker().PreviousState(), 0) << "the switch path leaves previousState alone";
  ASSERT_TRUE(Maker().CurrentParticule().IsValid());
  Switch(0);  // stops entry count - 2 = P1, not the last one
  EXPECT_EQ(Instr(), "101");
  EXPECT_FALSE(Maker().CurrentParticule().IsValid());
  Switch(2);
  EXPECT_EQ(Instr(), "011") << "state 2 stops P0 and plays P1";
  // State 0 again stops index 3 - 2 = 1. That is P1, which is playing this time, so only P2
  // remains.
  Switch(0);
  EXPECT_EQ(Instr(), "001");
}

// The weather values run 1, 2, 0. Value 0 stops index 3 - 2 = 1, which is the system that value 2
// started, so with three entries the cycle ends in silence and index 2 is not reached.
TEST_F(ParticleMakerTest, TheWeatherCycleNeverStartsTheThirdSystem) {
  StageParticles();
  ParticleMaker& w = Maker("Weather");
  w.ChangeOnClick(1);
  EXPECT_EQ(Weather(), "100");
  EXPECT_TRUE(w.CurrentParticule().IsValid());
  w.ChangeOnClick(2);
  EXPECT_EQ(Weather(), "010");
  w.ChangeOnClick(0);
  EXPECT_EQ(Weather(), "000");
  EXPECT_FALSE(w.CurrentParticule().IsValid());
  Step(10);
  EXPECT_EQ(Get<sky::ParticleSystem>("Weather/X").ParticleCount(), 0);
}

TEST_F(ParticleMakerTest, InSlowMotionTheCurrentSystemSimulatesAtTheFactor) {
  StageParticles();
  // Slow motion acts on the current system only, and a tap does not set one. The direct call does,
  // which is why this test does not use Tap.
  Maker().ChangeOnClick(1);  // as the weather button drives a registered maker
  auto& p0 = Get<sky::ParticleSystem>("Instr/P0");
  Step(30);
  const int emitted = p0.ParticleCount();
  EXPECT_GT(emitted, 0) << "the system plays";
  for (float s : {0.5f, 0.25f}) {
    gm().transitionOnSlowMo = s;
    Step();
    EXPECT_EQ(p0.simulationSpeed, s);
  }
  gm().transitionOnSlowMo = 0;
  // One frame puts speed 0 into effect before the count is taken; the 30 frames after it must then
  // leave the count as it is.
  Step();
  const int frozen = p0.ParticleCount();
  Step(30);
  EXPECT_EQ(p0.ParticleCount(), frozen) << "at speed 0 nothing is emitted";
  // Back at normal speed the component no longer writes to the system, so the last value written,
  // 0, stays.
  gm().transitionOnSlowMo = 1;
  Step(3);
  EXPECT_EQ(p0.simulationSpeed, 0.f) << "nothing restores the speed";
}

TEST_F(ParticleMakerTest, WithoutACurrentSystemSlowMotionChangesNothing) {
  StageParticles();
  // After a tap P0 plays but there is no current system, so the factor has nothing to act on and
  // the speed keeps its default of 1.
  Tap(3);
  gm().transitionOnSlowMo = 0.5f;
  Step();
  EXPECT_EQ(Get<sky::ParticleSystem>("Instr/P0").simulationSpeed, 1.f);
}

TEST_F(ParticleMakerTest, AStoppedSystemEmitsNoMore) {
  StageParticles();
  Tap(3);
  Step(30);
  auto& p0 = Get<sky::ParticleSystem>("Instr/P0");
  ASSERT_GT(p0.ParticleCount(), 0);
  Tap(3);
  // 360 frames against a lifetime of 300: the last particle emitted before the stop has died by
  // then, while P1 has kept emitting.
  Step(60 * 6);  // longer than the particles' lifetime
  EXPECT_EQ(p0.ParticleCount(), 0);
  EXPECT_GT(Get<sky::ParticleSystem>("Instr/P1").ParticleCount(), 0);
}

TEST_F(ParticleMakerTest, StatesWithoutASystemAreSkipped) {
  Stage(R"([{"name": "Instr", "components": [{"type": "MainInstrument"},
               {"type": "ParticleMaker", "particleForEachState": ["Instr/P0"]}],
             "children": [{"name": "P0", "components": [{"type": "ParticleSystem"}]}]}])");
  // With a single entry, count - 2 is -1, so the index has to be checked at the lower end as well
  // as the upper one.
  Maker().ChangeOnClick(0);  // entry count - 2 does not exist
  Switch(3);  // no P1 to stop, no P2 to play
  Tap(3);     // off
  EXPECT_FALSE(Get<sky::ParticleSystem>("Instr/P0").IsPlaying());
  Tap(3);  // state 1
  EXPECT_TRUE(Get<sky::ParticleSystem>("Instr/P0").IsPlaying());
  Tap(3);  // state 2: P0 stops, there is no P1
  Tap(3);  // state 3: there is no P1 to stop
  EXPECT_FALSE(Get<sky::ParticleSystem>("Instr/P0").IsPlaying());
  // The previous state follows the taps even where the list has no system, so it reads 2 after
  // state 3 although only index 0 exists.
  EXPECT_EQ(Maker().PreviousState(), 2);
}

// ---- ChangeValueScreenShader -------------------------------------------------------------------

class ScreenShaderTest : public vistest::VisualsTest {
protected:
  // Both lists have four entries and are indexed by the state itself, with entry 0 for off.
  // ParticleMaker's list differs: it has no entry for off and uses the state minus one.
  void StageSource() {
    Stage(R"([{"name": "Source", "position": [1, 2, 0], "components": [{"type": "SourceOfMat", "mat": "Glow"}]},
              {"name": "Instr", "components": [{"type": "MainInstrument"}, {"type": "ChangeValueScreenShader",
                 "matSource": "Source", "changeToColor": [[0, 0, 0, 1], [1, 0, 0, 1], [0, 1, 0, 1], [0, 0, 1, 1]],
                 "changeToRange": [1, 2, 3, 4]}]}])",
          R"({"materials": [{"name": "Glow", "shader": "material_source"}]})");
  }
  sky::Material& Glow() { return *scene->assets.FindMaterial("Glow"); }
  // The fallbacks here and in Colour() are negative, so a property that was never written cannot
  // pass for an expected value.
  float Size() { return Glow().GetFloat("_SourceSiz", -1); }
  sky::Color Colour() { return Glow().GetColor("_SourceCol", {-1, -1, -1, -1}); }
};

TEST_F(ScreenShaderTest, ATapSetsTheStatesColourAndBaseSize) {
  StageSource();
  Tap(3);
  // Read without a step in between: the tap itself writes the colour and the base size, and does
  // not wait for the next frame.
  EXPECT_EQ(Colour(), (sky::Color{1, 0, 0, 1}));
  EXPECT_EQ(Size(), 2.f);
  Tap(3);
  Tap(3);
  Tap(3);  // off
  EXPECT_EQ(Colour(), (sky::Color{0, 0, 0, 1}));
  EXPECT_EQ(Size(), 1.f);
}

TEST_F(ScreenShaderTest, EveryFrameTheSizeSwellsWithTheLevelAndTheFactor) {
  struct Case {
    int state;
    float rtpc, slowMo, size;
  };
  // The expected size is base * (1 + 0.5 * level * slowMo), with level = (rtpc + 48) / 48 and the
  // base taken from changeToRange at the state. For the first row: level 36 / 48 = 0.75, so 2 *
  // 1.375 = 2.75.
  const Case cases[] = {
      {1, -12, 1, 2.75f},   // base 2, level 0.75: x 1.375
      {1, 0, 1, 3.f},       // level 1: 1.5 times the base
      {1, -48, 1, 2.f},     // level 0: the base
      {1, 0, 0, 2.f},       // standstill: the base
      {3, 0, 0.5f, 5.f},    // base 4 x 1.25
      {0, 0, 1, 1.5f},      // also while the instrument is off
      {2, 12, 1, 4.875f},   // level 1.25, not clamped: 3 x 1.625
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("state " + std::to_string(c.state) + ", rtpc " + std::to_string(c.rtpc));
    // A fresh scene for each case, so no size is left over from the one before. The state is set
    // directly and not by a tap, which leaves the per-frame update as the only writer of the size.
    StageSource();
    Data().on = c.state != 0;
    Data().currentState = c.state;
    SetRtpc(c.rtpc);
    gm().transitionOnSlowMo = c.slowMo;
    Step();
    EXPECT_FLOAT_EQ(Size(), c.size);
  }
}

TEST_F(ScreenShaderTest, ASwitchLeavesTheColourOfTheLastTapAndTheSizeFollowsTheNewState) {
  StageSource();
  Tap(3);
  Switch(3);
  EXPECT_EQ(Colour(), (sky::Color{1, 0, 0, 1}));
  EXPECT_EQ(Size(), 2.f) << "not before the next frame";
  // The lowest level adds no swelling, so the size after the step is the plain base of state 3.
  SetRtpc(-48);
  Step();
  EXPECT_EQ(Size(), 4.f);
  EXPECT_EQ(Colour(), (sky::Color{1, 0, 0, 1}));
}

TEST_F(ScreenShaderTest, APauseHoldsTheSize) {
  StageSource();
  Tap(3);
  gm().Pause();
  // At level 1 a running game would show 2 * 1.5 = 3, so a size of 2 proves that the update was
  // held.
  SetRtpc(0);
  Step(2);
  EXPECT_EQ(Size(), 2.f);
}

TEST_F(ScreenShaderTest, DestroyingItLeavesTheSourceAsInTheOffState) {
  StageSource();
  Tap(3);
  Tap(3);
  SetRtpc(0);
  Step();
  // Before this the source is green and swollen to 3 * 1.5 = 4.5. The material belongs to the
  // scene's assets and outlives the instrument, so the component has to write the off values
  // itself when it goes.
  Obj("Instr").Destroy();
  Step();
  EXPECT_EQ(Colour(), (sky::Color{0, 0, 0, 1}));
  EXPECT_EQ(Size(), 1.f);
}

TEST_F(ScreenShaderTest, AStateWithoutEntriesWritesNothing) {
  StageSource();
  Tap(3);
  // Only the entries for states 0 and 1 remain. State 3 is then past the end of both lists, and
  // the component must skip the write instead of reading there.
  Get<ChangeValueScreenShader>("Instr").changeToRange.resize(2);
  Get<ChangeValueScreenShader>("Instr").changeToColor.resize(2);
  Switch(3);
  Tap(3);  // 3 -> off writes state 0's entries
  EXPECT_EQ(Size(), 1.f);
  Switch(3);
  // The per-frame update needs the same bounds check as the tap: the size stays at 1, the value
  // written when the instrument went off.
  Step();
  EXPECT_EQ(Size(), 1.f);
}

}  // namespace
