// What the player hears and what losing the focus does to the sound.

#include "sound_fixture.h"

#include <numeric>

#include "common/required_tools.h"
#include "platform/settings.h"

namespace sndtest {
namespace {

// Adds a loudness measure over the per-frame RMS values that the fixture's audio step collects.
class SoundOutputTest : public SoundTest {
protected:
  /// Mean RMS of the last `frames` frames.
  double RecentRms(size_t frames) const {
    // Fewer frames than asked for are averaged as they are. At least one must have run, or the
    // division is 0 / 0.
    const size_t n = std::min(frames, frameRms.size());
    return std::accumulate(frameRms.end() - static_cast<long>(n), frameRms.end(), 0.0) / static_cast<double>(n);
  }
};

// Compares loudness with none, one and four layers on, then with all off again.
TEST_F(SoundOutputTest, TheOutputGetsLouderAsInstrumentsGoOn) {
  SKYTEST_NEEDS_TOOL(audio.InstrumentsReady(),
                     "no soundfont (timgm6mb-soundfont): the instruments play built-in tones on this machine");
  SoundSetup setup;
  // The beat, the appearance and the first click all play the tick sound, which would add to the
  // measured level.
  setup.regularBeat = false;
  setup.glitchAppearEvent = false;
  setup.firstClickEvent = false;
  LoadCompo(setup);
  RunUntilReady();
  Run(60);
  const double none = RecentRms(60);
  Tap("Instruments/Instr0");
  // Only the last 60 of these 120 frames are measured, so the fade-in has the first half to
  // finish.
  Run(120);
  const double one = RecentRms(60);
  Tap("Instruments/Instr1");
  Tap("Instruments/Instr3");
  Tap("Instruments/Instr4");
  Run(120);
  const double four = RecentRms(60);
  EXPECT_LT(none, 1e-4) << "every layer starts silent";
  EXPECT_GT(one, none + 1e-3);
  EXPECT_GT(four, one * 1.2);
  // Everything off again: back to (near) silence once the layers have faded.
  for (int i : {0, 0, 0, 1, 3, 3, 4, 4, 4}) Tap("Instruments/Instr" + std::to_string(i));
  // From its first state an instrument needs one tap for each of its switches to reach off: three
  // for Instr0, one for Instr1, two for Instr3 and three for Instr4.
  ASSERT_EQ(sm().NumberInstruOn(), 0);
  Run(240);
  EXPECT_LT(RecentRms(60), one * 0.1);
}

struct FocusCase {
  bool keepPlayingSetting;  // "AlwaysPlaying" stored as 1
  bool pauses;
};
void PrintTo(const FocusCase& c, std::ostream* os) { *os << "AlwaysPlaying " << (c.keepPlayingSetting ? 1 : 0); }

class SoundFocusTest : public SoundOutputTest, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(SoundFocusTest, LosingTheFocusPausesTheSoundUnlessTheMusicKeepsPlaying) {
  // Stored before the scene loads, so the game finds it from its first frame on.
  if (GetParam().keepPlayingSetting) sky::Settings::SetInt("AlwaysPlaying", 1);
  LoadCompo({});
  RunUntilReady();
  const size_t mark = Mark();
  // The focus change is only queued here; the following frame handles it.
  rt().QueueFocus(false);
  Run();
  const std::vector<std::string> posts = Posts(mark);
  // The pause is checked in three places: the posted event, the game manager's flag and the log.
  const bool paused = std::find(posts.begin(), posts.end(), "Pause_All") != posts.end();
  EXPECT_EQ(paused, GetParam().pauses);
  EXPECT_EQ(gm().pause, GetParam().pauses);
  int pauseLines = 0;
  // rfind from position 0 tests for a prefix, and each match adds 1.
  for (const auto& [level, text] : log) pauseLines += text.rfind("Pause ", 0) == 0;
  EXPECT_EQ(pauseLines, GetParam().pauses ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Settings, SoundFocusTest, ::testing::Values(FocusCase{false, true}, FocusCase{true, false}));

}  // namespace
}  // namespace sndtest
