// Programmer errors the engine and the audio engine assert against: a handle used without a live
// target, a change to the object tree from a hook that runs while the engine walks it, an object moved
// below itself, a mixer command queue asked to hold more than it was sized for. An aborting build (every
// build but Release and MinSizeRel) ends the process with the message; a logging build writes it as an
// error line and the caller leaves the tree as it was.

#include <functional>
#include <string>

#include "audio/mixer.h"
#include "common/engine_fixture.h"
#include "platform/assert.h"
#include "platform/component.h"
#include "platform/object.h"
#include "platform/reflect.h"
#include "platform/scene.h"
#include "support/error_log.h"

namespace {

constexpr bool kAborts = SKYLOOP_ASSERTS_ABORT;

/// A component that changes the tree from one of its hooks: `change` ("AddComponent", "CreateObject",
/// "SetParent") from `when` ("disabled", "destroyed"), once.
class TreeChanger : public sky::Component {
  SKY_COMPONENT(TreeChanger)
public:
  std::string change;
  std::string when;
  bool changed = false;  // the change took effect
  void OnDisabled() override { Act("disabled"); }
  void OnDestroyed() override { Act("destroyed"); }

private:
  void Act(const char* hook) {
    if (change.empty() || when != hook) return;
    const bool add = change == "AddComponent", create = change == "CreateObject", move = change == "SetParent";
    change.clear();
    sky::Object& o = GetObject();
    if (add) changed = o.AddComponent<TreeChanger>() != nullptr;
    if (create) changed = o.GetScene()->CreateObject("Late") != nullptr;
    if (move) {
      o.SetParent(nullptr);
      changed = o.Parent() == nullptr;
    }
  }
};

SKY_DEFINE_COMPONENT(TreeChanger, sky::Component) {
  t.Field("change", &TreeChanger::change).Field("when", &TreeChanger::when);
}

class Assertions : public skytest::EngineTest {
protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the runtime may run threads of its own
    EngineTest::SetUp();
  }

  /// `statement` makes a programmer error that `text` names: it dies with it (aborting build), or
  /// writes it as an error line, returns, and `safely` checks what the caller left (logging build).
  static void ExpectProgrammerError(const std::function<void()>& statement, const std::string& text,
                                    const std::function<void()>& safely) {
    if (kAborts) {
      EXPECT_DEATH(statement(), text);
      return;
    }
    skytest::ExpectErrorLog(text);
    statement();
    safely();
  }
};

TEST_F(Assertions, AHandleWithoutALiveTargetEndsTheProgramInsteadOfCallingThroughNull) {
  content.WriteScene("S", R"({"objects": [{"name": "A"}]})");
  sky::Scene* s = Load("S");
  sky::Ref<sky::Object> unset;
  sky::Ref<sky::Object> destroyed(s->Find("A"));
  destroyed->Destroy();
  Step();
  ASSERT_FALSE(destroyed);
  // A reference has nothing to give back: a logging build ends the program too, after the error line.
  const char* last = "nothing safe to carry on with";
  EXPECT_DEATH((void)unset->Name(), kAborts ? "a handle that was never set" : last);
  EXPECT_DEATH((void)(*unset).Name(), kAborts ? "a handle that was never set" : last);
  EXPECT_DEATH((void)destroyed->Name(), kAborts ? "a handle whose target was destroyed" : last);
  EXPECT_TRUE(sky::Ref<sky::Object>(s->CreateObject("Live"))->Name() == "Live") << "a live target is reached";
}

TEST_F(Assertions, AnObjectCannotBeMovedBelowItsOwnSubtree) {
  content.WriteScene("S", R"({"objects": [{"name": "A", "children": [{"name": "B"}]}]})");
  sky::Scene* s = Load("S");
  sky::Object* a = s->Find("A");
  sky::Object* b = s->Find("A/B");
  for (sky::Object* below : {a, b})
    ExpectProgrammerError([&] { a->SetParent(below); }, "cannot be moved below itself",
                          [&] {
                            EXPECT_EQ(a->Parent(), nullptr);
                            EXPECT_EQ(b->Parent(), a);
                          });
}

struct TreeChangeCase {
  const char* change;
  const char* when;
};
void PrintTo(const TreeChangeCase& c, std::ostream* os) { *os << c.change << " when " << c.when; }

class TreeChangeDuringWalk : public Assertions, public ::testing::WithParamInterface<TreeChangeCase> {};

// Disabling walks the live component and child lists of the subtree; destroying walks them to call the
// disabled and destroyed hooks. A hook that changed them would have the walk read freed memory.
TEST_P(TreeChangeDuringWalk, IsAProgrammerErrorAndLeavesTheTreeAsItWas) {
  const TreeChangeCase& c = GetParam();
  content.WriteScene("S", std::string(R"({"objects": [{"name": "A", "children": [{"name": "B", "components": [
    {"type": "TreeChanger", "change": ")") +
                              c.change + R"(", "when": ")" + c.when + R"("}]}]}]})");
  sky::Scene* s = Load("S");
  Step();
  sky::Object* a = s->Find("A");
  auto* changer = s->Find("A/B")->FindComponent<TreeChanger>();
  ASSERT_NE(changer, nullptr);
  const size_t objects = s->EngineObjects().size();
  const std::string when = c.when;
  ExpectProgrammerError(
      [&] {
        if (when == "disabled") a->SetActive(false);
        if (when == "destroyed") {
          a->Destroy();
          Step();
        }
      },
      std::string(c.change) + " while the engine walks",
      [&] {
        if (when == "disabled") {
          EXPECT_FALSE(changer->changed);
          EXPECT_EQ(s->EngineObjects().size(), objects);
          EXPECT_EQ(s->Find("A/B")->Components().size(), 1u);
        } else {
          EXPECT_EQ(s->EngineObjects().size(), 0u) << "the subtree is destroyed, and nothing was added to it";
        }
      });
  if (kAborts) changer->change.clear();  // only the child process made the change; the shutdown must not
}

INSTANTIATE_TEST_SUITE_P(Hooks, TreeChangeDuringWalk,
                         ::testing::Values(TreeChangeCase{"AddComponent", "disabled"},
                                           TreeChangeCase{"CreateObject", "disabled"},
                                           TreeChangeCase{"SetParent", "disabled"},
                                           TreeChangeCase{"AddComponent", "destroyed"},
                                           TreeChangeCase{"CreateObject", "destroyed"}),
                         [](const auto& info) { return std::string(info.param.change) + "_when_" + info.param.when; });

TEST_F(Assertions, TheMixerCommandQueueHoldsWhatItWasSizedFor) {
  sky::audio::Mixer mixer;
  sky::audio::MixerConfig config;
  config.commandCapacity = 8;
  std::string warning;
  mixer.Init(config, warning);  // no soundfont: silent instruments, the queues are what is tested
  sky::audio::Command stop;
  stop.type = sky::audio::CommandType::StopAll;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(mixer.Push(stop)) << "within its capacity";
  ExpectProgrammerError(
      [&] {
        for (int i = 0; i < 1000; ++i) mixer.Push(stop);
      },
      "command queue is full", [&] { EXPECT_TRUE(mixer.Push(stop)) << "a release build grows the queue"; });
}

}  // namespace
