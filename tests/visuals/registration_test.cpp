// How the reactions put themselves on their instrument's five lists: which lists each joins (once
// each), that the animator handlers are reached through virtual dispatch, that reactions found below
// the instrument register in the order found, inactive ones included, and that a reaction is inert
// until its instrument registers it.

#include <string>
#include <vector>

#include "visuals/animated.h"
#include "visuals/glitch.h"
#include "visuals_fixture.h"

namespace {

/// An Animated whose start, click and switch overrides note their calls, in a shared journal.
class ProbeAnimated : public Animated {
  SKY_COMPONENT(ProbeAnimated)
public:
  std::string label;
  void ChangeOnStart() override {
    // The note is written before the base handler runs, and the label tells several probes apart
    // in the one journal. The base call has to stay: the dispatch test also checks the layer it
    // leaves in currentLayer.
    Journal().push_back(label + ".start");
    Animated::ChangeOnStart();
  }
  void ChangeOnClick() override {
    Journal().push_back(label + ".click");
    Animated::ChangeOnClick();
  }
  void ChangeOnSwitch() override {
    Journal().push_back(label + ".switch");
    Animated::ChangeOnSwitch();
  }
  bool Registered() const { return static_cast<bool>(mainInstrument); }
  // One journal for every probe in the process, built at the first call. It outlives scenes and
  // fixtures, so entries of one test would reach the next without the clear in SetUp.
  static std::vector<std::string>& Journal() {
    static std::vector<std::string> j;
    return j;
  }
};
SKY_DEFINE_COMPONENT(ProbeAnimated, Animated) { t.Field("label", &ProbeAnimated::label); }

class Registration : public vistest::VisualsTest {
protected:
  void SetUp() override {
    VisualsTest::SetUp();
    // Has to come before a test stages its scene, because the start entries are already in the
    // journal when Stage returns.
    ProbeAnimated::Journal().clear();
  }
};

// The number of handlers in each of an instrument's five lists. The defaulted comparison goes
// field by field, and the stream operator below lets a failed EXPECT_EQ print named counts.
struct Lists {
  size_t start, click, sw, update, slowMo;
  friend bool operator==(const Lists&, const Lists&) = default;
};
std::ostream& operator<<(std::ostream& o, const Lists& l) {
  return o << "start " << l.start << ", click " << l.click << ", switch " << l.sw << ", update " << l.update
           << ", slow motion " << l.slowMo;
}

TEST_F(Registration, EachReactionJoinsExactlyItsLists) {
  struct Case {
    const char* type;
    Lists lists;
  };
  // The braces hold start, click, switch, update and slow motion, in that order. SpriteChange's
  // {0, 1, 1, 0, 0} thus reads: click and switch once each, nothing else.
  const Case cases[] = {
      {"Animated", {1, 1, 1, 0, 1}},
      {"AnimatedMove", {1, 1, 1, 0, 1}},
      {"MusicalCancelAnimation", {1, 1, 1, 1, 1}},
      {"SkyAndLight", {1, 1, 1, 1, 1}},
      {"SkySpriteLight", {1, 1, 1, 1, 1}},
      {"ColorChange", {1, 0, 0, 1, 0}},
      {"SpriteChange", {0, 1, 1, 0, 0}},
      {"SpriteChangeToTex", {0, 1, 1, 1, 0}},
      {"ImmeubleAndAssembly", {1, 0, 0, 1, 0}},
      {"Glitch", {1, 1, 1, 1, 0}},
      {"ParticleMaker", {1, 1, 1, 0, 1}},
      {"ChangeValueScreenShader", {0, 1, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The instrument carries one reaction per pass, so a reaction that joined a list twice would
    // show as a 2 there.
    Stage(R"([{"name": "Instr", "components": [{"type": "MainInstrument"}, {"type": ")" + std::string(c.type) +
          R"("}]}])");
    const MainInstrument& mi = Instrument();
    const Lists got{mi.onStartEvent.Count(), mi.onClickEvent.Count(), mi.onSwitchEvent.Count(),
                    mi.onUpdatEvent.Count(), mi.onSloMoEvent.Count()};
    EXPECT_EQ(got, c.lists);
  }
}

TEST_F(Registration, TheAnimatedHandlersAreReachedThroughVirtualDispatch) {
  Stage(R"([{"name": "Instr", "components": [{"type": "MainInstrument"}, {"type": "ProbeAnimated", "label": "p"}]}])");
  EXPECT_EQ(ProbeAnimated::Journal(), std::vector<std::string>{"p.start"});
  // The argument is not a number of taps: Tap(3) adds a single click entry.
  Tap(3);
  Switch(2);
  EXPECT_EQ(ProbeAnimated::Journal(), (std::vector<std::string>{"p.start", "p.click", "p.switch"}));
  EXPECT_EQ(Get<ProbeAnimated>("Instr").currentLayer, 2);
}

TEST_F(Registration, ReactionsBelowTheInstrumentRegisterInTheOrderFoundInactiveOnesIncluded) {
  // The expected order takes the instrument's own components a and b, then its children depth
  // first, so Deep below the inactive Hidden comes before Next. Elsewhere is a root object of its
  // own and stays out.
  Stage(R"([{"name": "Instr", "components": [{"type": "MainInstrument"}, {"type": "ProbeAnimated", "label": "a"},
                                             {"type": "ProbeAnimated", "label": "b"}],
             "children": [{"name": "Hidden", "active": false, "children": [
                            {"name": "Deep", "components": [{"type": "ProbeAnimated", "label": "d"}]}]},
                          {"name": "Next", "components": [{"type": "ProbeAnimated", "label": "n"}]}]},
            {"name": "Elsewhere", "components": [{"type": "ProbeAnimated", "label": "x"}]}])");
  EXPECT_EQ(ProbeAnimated::Journal(), (std::vector<std::string>{"a.start", "b.start", "d.start", "n.start"}));
  EXPECT_FALSE(Get<ProbeAnimated>("Elsewhere").Registered()) << "not below the instrument";
  EXPECT_TRUE(Get<ProbeAnimated>("Instr/Hidden/Deep").Registered());
  ProbeAnimated::Journal().clear();
  Tap(3);
  EXPECT_EQ(ProbeAnimated::Journal(), (std::vector<std::string>{"a.click", "b.click", "d.click", "n.click"}))
      << "handlers run whether or not their object is active";
}

TEST_F(Registration, AReactionThatNoInstrumentRegisteredIsInert) {
  Stage(R"([{"name": "Loose", "components": [{"type": "Glitch"}]}])");
  Glitch& g = Get<Glitch>("Loose");
  // Below an instrument a Glitch joins the start and update lists, so three frames would give both
  // handlers the chance to run, had it been registered.
  Step(3);
  EXPECT_TRUE(g.objectToChange.empty()) << "its start handler never ran";
  EXPECT_FALSE(g.glitchOn);
}

TEST_F(Registration, ADestroyedReactionIsSkippedByItsInstrumentsLists) {
  Stage(R"([{"name": "Instr", "components": [{"type": "MainInstrument"}],
             "children": [{"name": "Gone", "components": [{"type": "ProbeAnimated", "label": "g"}]},
                          {"name": "Kept", "components": [{"type": "ProbeAnimated", "label": "k"}]}]}])");
  Obj("Instr/Gone").Destroy();
  Step();
  // Cleared after the destruction, so that the start entries of g and k are gone and the tap's
  // calls are compared alone. g registered ahead of k, so a walk that stopped at the destroyed
  // entry would miss k.click.
  ProbeAnimated::Journal().clear();
  Tap(3);
  Step();
  EXPECT_EQ(ProbeAnimated::Journal(), std::vector<std::string>{"k.click"});
}

}  // namespace
