// The animator reactions: Animated's tap-counting wrap and its switch and slow-motion handlers,
// AnimatedMove's per-state placement and neighbour rule, MusicalCancelAnimation's threshold detector.

#include <string>
#include <vector>

#include "platform/animation.h"
#include "visuals/animated.h"
#include "visuals/animated_move.h"
#include "visuals/musical_cancel_animation.h"
#include "visuals_fixture.h"

namespace {

using vistest::AnimatorJson;

class AnimatedTest : public vistest::VisualsTest {
protected:
  sky::Animator& Controller(const std::string& path = "Instr") { return Get<sky::Animator>(path); }
  /// Indices of the layers at weight 1, layer 0 included only when it is the only one (layer 0 is
  /// stored at 1 by the scene, so only its drop to 0 and return count).
  std::vector<int> FullLayers(const std::string& path = "Instr") {
    std::vector<int> out;
    const sky::Animator& a = Controller(path);
    for (int i = 0; i < a.LayerCount(); ++i)
      if (a.GetLayerWeight(i) == 1.f) out.push_back(i);
    return out;
  }
  void StageAnimated(int layers, const std::string& type = "Animated", const std::string& fields = "") {
    Stage(R"([{"name": "Instr", "components": [{"type": "MainInstrument"}, )" + AnimatorJson(layers) +
          R"(, {"type": ")" + type + "\"" + (fields.empty() ? "" : ", " + fields) + "}]}]");
  }
};

TEST_F(AnimatedTest, StartTakesTheControllerOfItsOwnObjectWhenNoneIsGiven) {
  StageAnimated(4);
  EXPECT_EQ(Get<Animated>("Instr").animator.Get(), &Controller());
}

TEST_F(AnimatedTest, TapsCountLayersAndWrapOnlyWhenTheIndexReachesBothTheLayerCountAndTheState) {
  struct Case {
    int layers;
    std::vector<int> layerAfterEachTap;
  };
  // Three variations: the taps take the instrument to 1, 2, 3, 0, 1, 2, 3, 0.
  const Case cases[] = {
      {4, {1, 2, 3, 0, 1, 2, 3, 0}},  // one layer per state: the layer follows the state
      {6, {1, 2, 3, 4, 5, 0, 1, 2}},  // more layers: the count runs on past the tap that switches off
      {1, {0, 1, 2, 0, 0, 1, 2, 0}},  // fewer layers: no wrap while the index is below the state
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("layers " + std::to_string(c.layers));
    StageAnimated(c.layers);
    Animated& a = Get<Animated>("Instr");
    for (size_t t = 0; t < c.layerAfterEachTap.size(); ++t) {
      Tap(3);
      const int layer = c.layerAfterEachTap[t];
      EXPECT_EQ(a.currentLayer, layer) << "after tap " << t + 1;
      // Full weight sits on the current layer only; a layer the controller lacks is not written.
      EXPECT_EQ(FullLayers(), layer < c.layers ? std::vector<int>{layer} : std::vector<int>{}) << "after tap " << t + 1;
    }
  }
}

TEST_F(AnimatedTest, OtherLayersKeepTheirWeights) {
  StageAnimated(4);
  Controller().SetLayerWeight(3, 0.25f);
  Tap(3);  // 0 -> 1
  EXPECT_EQ(Controller().GetLayerWeight(0), 0.f);
  EXPECT_EQ(Controller().GetLayerWeight(1), 1.f);
  EXPECT_EQ(Controller().GetLayerWeight(2), 0.f);
  EXPECT_EQ(Controller().GetLayerWeight(3), 0.25f);
}

TEST_F(AnimatedTest, ASwitchMovesFullWeightToTheLayerOfTheNewStateAtOnce) {
  StageAnimated(4);
  Animated& a = Get<Animated>("Instr");
  Switch(1);
  EXPECT_EQ(a.currentLayer, 1);
  Switch(3);
  EXPECT_EQ(a.currentLayer, 3);
  EXPECT_EQ(Controller().GetLayerWeight(1), 0.f);
  EXPECT_EQ(Controller().GetLayerWeight(3), 1.f);
  EXPECT_EQ(FullLayers(), std::vector<int>{3});
  // The next tap counts on from the switched layer.
  Tap(3);  // state 3 -> 0: index 4 reaches both the layer count and the state
  EXPECT_EQ(a.currentLayer, 0);
}

TEST_F(AnimatedTest, SlowMotionSetsThePlaybackSpeedToTheFactorAndNormalSpeedNeverWritesIt) {
  StageAnimated(4);
  sky::Animator& c = Controller();
  c.speed = 0.25f;
  Step(3);
  EXPECT_EQ(c.speed, 0.25f) << "the slow-motion list runs only while the factor differs from 1";
  gm().transitionOnSlowMo = 0.5f;
  Step();
  EXPECT_EQ(c.speed, 0.5f);
  gm().transitionOnSlowMo = 1.f;
  Step();
  EXPECT_EQ(c.speed, 0.5f) << "nothing restores the speed";
  // The slow-motion list also runs while the game is paused.
  gm().Pause();
  gm().transitionOnSlowMo = 0.125f;
  Step();
  EXPECT_EQ(c.speed, 0.125f);
}

// ---- AnimatedMove ------------------------------------------------------------------------------

class AnimatedMoveTest : public AnimatedTest {
protected:
  /// An instrument whose AnimatedMove places the instrument's object, rotates "Instr/Rot" and keeps
  /// one of `objects` objects "Instr/C<i>" active.
  void StageMove(int layers, int objects) {
    std::string children = R"([{"name": "Rot"})", coll = "[";
    for (int i = 0; i < objects; ++i) {
      children += R"(, {"name": "C)" + std::to_string(i) + R"(", "components": [{"type": "EnableCounter"}]})";
      coll += std::string(i ? ", " : "") + "\"Instr/C" + std::to_string(i) + "\"";
    }
    children += "]";
    coll += "]";
    std::string places = "[";
    for (int i = 0; i < layers; ++i) {
      const std::string f = std::to_string(i);
      places += std::string(i ? ", " : "") + R"({"position": [)" + f + R"(, 1, 0], "rotation": [0, 0, )" +
                std::to_string(i * 30) + R"(], "scale": [1, )" + std::to_string(i + 1) + R"(, 1]})";
    }
    places += "]";
    Stage(R"([{"name": "Instr", "components": [{"type": "MainInstrument"}, )" + AnimatorJson(layers) +
          R"(, {"type": "AnimatedMove", "transfToRotate": "Instr/Rot", "posRotScaForEachState": )" + places +
          R"(, "collForEachState": )" + coll + R"(}], "children": )" + children + "}]");
  }
  std::string Active(int objects) {
    std::string s;
    for (int i = 0; i < objects; ++i) s += Obj("Instr/C" + std::to_string(i)).ActiveSelf() ? '1' : '0';
    return s;
  }
};

TEST_F(AnimatedMoveTest, EachTapPlacesTheObjectsForTheNewLayer) {
  StageMove(4, 4);
  sky::Object& self = Obj("Instr");
  sky::Object& rot = Obj("Instr/Rot");
  for (int tap = 1; tap <= 4; ++tap) {
    Tap(3);
    const int i = tap % 4;
    SCOPED_TRACE("layer " + std::to_string(i));
    EXPECT_EQ(Get<AnimatedMove>("Instr").currentLayer, i);
    EXPECT_EQ(self.LocalPosition(), (sky::Vec3{static_cast<float>(i), 1, 0}));
    EXPECT_EQ(rot.LocalEulerAngles(), (sky::Vec3{0, 0, static_cast<float>(i * 30)}));
    EXPECT_EQ(self.LocalScale(), (sky::Vec3{1, static_cast<float>(i + 1), 1}));
    EXPECT_EQ(rot.LocalScale(), (sky::Vec3{1, 1, 1})) << "the rotated transform only rotates";
  }
}

TEST_F(AnimatedMoveTest, TheNeighbourBelowIsDeactivatedAndTheNewIndexActivated) {
  struct Step {
    bool isSwitch;
    int state;           // switch: the new state
    const char* active;  // C0..C3 after the step; all four start active
  };
  const std::vector<Step> taps = {{false, 0, "0111"},   // i = 1: C0 off, C1 on
                                  {false, 0, "0011"},   // i = 2: C1 off, C2 on
                                  {false, 0, "0001"},   // i = 3: C2 off, C3 on
                                  {false, 0, "1000"}};  // the off tap, i = 0: the last (C3) off, C0 on
  const std::vector<Step> switches = {{true, 1, "0111"},  // from 0 to 1: C0 off, C1 on
                                      {true, 3, "0101"},  // 1 to 3: C2 off, C3 on; C1 stays
                                      {true, 0, "1100"}};  // 3 to 0: the last one off, C0 on
  for (const auto* steps : {&taps, &switches}) {
    StageMove(4, 4);
    for (const Step& s : *steps) {
      if (s.isSwitch)
        Switch(s.state);
      else
        Tap(3);
      EXPECT_EQ(Active(4), s.active) << (s.isSwitch ? "switch to " + std::to_string(s.state) : std::string("tap"));
    }
  }
}

TEST_F(AnimatedMoveTest, ASingleObjectIsDeactivatedAndReactivatedOnEveryTap) {
  // An instrument without variations and a one-layer controller: every tap selects layer 0.
  StageMove(1, 1);
  auto& counter = Get<vistest::EnableCounter>("Instr/C0");
  for (int tap = 1; tap <= 3; ++tap) {
    Tap(0);
    EXPECT_EQ(Get<AnimatedMove>("Instr").currentLayer, 0);
    EXPECT_TRUE(Obj("Instr/C0").ActiveSelf());
    EXPECT_EQ(counter.disables, tap);
  }
}

TEST_F(AnimatedMoveTest, ADispatchedClickOnTheBaseRunsTheOverride) {
  StageMove(4, 4);
  Animated& base = Get<AnimatedMove>("Instr");
  base.ChangeOnClick();  // through the base, as the listener lists call it
  EXPECT_EQ(base.currentLayer, 1);
  EXPECT_EQ(Obj("Instr").LocalPosition(), (sky::Vec3{1, 1, 0}));
}

// ---- MusicalCancelAnimation ------------------------------------------------------------------

class MusicalCancelTest : public AnimatedTest {
protected:
  /// Layer 1 of the controller toggles between "A" and "B" on each "Loop" trigger, so every firing
  /// of the detector shows as one toggle.
  void StageDetector(const std::string& thresholds) {
    const std::string toggling =
        R"({"type": "Animator", "parameters": [{"name": "Loop", "kind": "Trigger"}], "layers": [)"
        R"({"name": "Base", "states": [{"name": "S", "clip": {"name": "c"}}], "defaultState": "S"},)"
        R"({"name": "Toggle", "weight": 0, "states": [{"name": "A", "clip": {"name": "a"}}, {"name": "B", "clip": {"name": "b"}}],)"
        R"( "transitions": [{"from": "A", "to": "B", "parameter": "Loop"}, {"from": "B", "to": "A", "parameter": "Loop"}],)"
        R"( "defaultState": "A"}]})";
    Stage(R"([{"name": "Instr", "components": [{"type": "MainInstrument"}, )" + toggling +
          R"(, {"type": "MusicalCancelAnimation", "seuilPerState": )" + thresholds + "}]}]");
  }
  const std::string& Toggle() { return Controller().CurrentState(1); }
};

TEST_F(MusicalCancelTest, FiresOncePerUpwardCrossingAndReArmsOnTheNextDownwardOne) {
  StageDetector("[-20, -40]");
  auto& m = Get<MusicalCancelAnimation>("Instr");
  EXPECT_TRUE(m.canDoIt);
  struct Frame {
    float value;
    bool armedAfter;
    const char* state;  // the toggle layer's state: it changes on each "Loop"
  };
  const Frame frames[] = {
      {-30, true, "A"},   // below the threshold: nothing
      {-10, false, "B"},  // rises above: fires and disarms
      {-5, false, "B"},   // still above: nothing
      {-20, false, "B"},  // equal: neither above nor below
      {-25, true, "B"},   // below: re-armed, no trigger
      {-15, false, "A"},  // above again: fires
  };
  for (const Frame& f : frames) {
    SetRtpc(f.value);
    Step();
    EXPECT_EQ(m.canDoIt, f.armedAfter) << "at " << f.value;
    EXPECT_EQ(Toggle(), f.state) << "at " << f.value;
  }
}

TEST_F(MusicalCancelTest, TheThresholdIsTheCurrentLayers) {
  StageDetector("[-20, -40]");
  auto& m = Get<MusicalCancelAnimation>("Instr");
  SetRtpc(-30);
  Step();
  EXPECT_TRUE(m.canDoIt) << "-30 is below layer 0's threshold";
  Switch(1);
  Step();
  EXPECT_FALSE(m.canDoIt) << "-30 is above layer 1's threshold";
  EXPECT_EQ(Toggle(), "B");
}

TEST_F(MusicalCancelTest, APauseFreezesTheDetector) {
  StageDetector("[-20]");
  auto& m = Get<MusicalCancelAnimation>("Instr");
  gm().Pause();
  SetRtpc(0);
  Step(3);
  EXPECT_TRUE(m.canDoIt);
  EXPECT_EQ(Toggle(), "A");
  gm().Pause();
  Step();
  EXPECT_FALSE(m.canDoIt);
  EXPECT_EQ(Toggle(), "B");
}

TEST_F(MusicalCancelTest, AMissingThresholdLeavesTheDetectorAlone) {
  StageDetector("[-20]");
  auto& m = Get<MusicalCancelAnimation>("Instr");
  Switch(2);  // layer 2 has no threshold
  SetRtpc(0);
  Step(2);
  EXPECT_TRUE(m.canDoIt);
  EXPECT_EQ(Toggle(), "A");
}

}  // namespace
