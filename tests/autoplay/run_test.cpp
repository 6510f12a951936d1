// Whole runs: the sound manager's music callbacks drive the engine frame by frame, as in the game, on
// the real runtime and audio engine at the fixed step.

#include <algorithm>

#include "autoplay_fixture.h"
#include "platform/random.h"
#include "platform/time.h"

namespace aptest {
namespace {

using Changes_ = std::vector<std::pair<int, int>>;

constexpr int kFps = 60;

TEST_F(AutoPlayTest, RunStartsAtTheFirstReadyBarAndFollowsTheWorkedRun) {
  CompoSetup setup;
  setup.autoPlaying = true;
  LoadCompo(setup);
  RunFrames(20 * kFps);

  ASSERT_GE(countedFrames.size(), 40u);
  const uint64_t first = countedFrames.front();
  // Callbacks were processed during the start-up, and nothing happened then.
  EXPECT_GT(std::count_if(processedFrames.begin(), processedFrames.end(), [&](uint64_t f) { return f < first; }), 10);
  EXPECT_EQ(FramesOf("Instr = ", true).front(), first);

  auto bar = [&](int b) { return ChangesIn(countedFrames[static_cast<size_t>(b - 1)]); };
  ASSERT_EQ(bar(1).size(), 1u);
  EXPECT_EQ(bar(1)[0].first, 4);  // the drums
  EXPECT_TRUE(bar(2).empty());
  ASSERT_EQ(bar(3).size(), 1u);
  EXPECT_EQ(bar(3)[0].first, 2);  // the bass
  EXPECT_TRUE(bar(4).empty());
  ASSERT_EQ(bar(5).size(), 2u);   // two melodies
  for (auto [i, v] : bar(5)) EXPECT_TRUE(i == 0 || i == 1 || i == 3);
  for (int b = 1; b <= 40; ++b) {
    const auto changes = bar(b);
    const bool drums = std::any_of(changes.begin(), changes.end(), [](auto c) { return c.first == 4; });
    EXPECT_EQ(drums, b == 1 || (b >= 9 && (b - 9) % 4 == 0)) << "bar " << b;
  }
  // Every change happened at a counted bar.
  for (uint64_t f : FramesOf("Instr = ", true))
    EXPECT_TRUE(std::find(countedFrames.begin(), countedFrames.end(), f) != countedFrames.end()) << f;
  EXPECT_TRUE(Logged(sky::LogLevel::Error).empty());
}

TEST_F(AutoPlayTest, RunCompletesCombinationsVoicesPlayAndTheMusicNeverStops) {
  CompoSetup setup;
  setup.autoPlaying = true;
  setup.voiceCombi = {{{4, 1}, {2, 1}}, {{4, 2}, {0, 1}}, {{2, 3}, {1, 2}}};
  LoadCompo(setup);
  RunFrames(90 * kFps);

  EXPECT_GT(CountLogged("Post the event !"), 0);
  // A completion: a change that met a combination, logged right after the change that brought it
  // one instrument away (within the same bar).
  int completions = 0;
  for (size_t k = 1; k < log.size(); ++k) {
    int i = 0, v = 0, pi = 0, pv = 0;
    if (std::sscanf(log[k].second.c_str(), "Instr = %d with var = %d", &i, &v) != 2) continue;
    if (std::sscanf(log[k - 1].second.c_str(), "Instr = %d with var = %d", &pi, &pv) != 2) continue;
    for (const auto& combi : setup.voiceCombi) {
      const bool hasThis = std::find(combi.begin(), combi.end(), std::make_pair(i, v)) != combi.end();
      const bool hasPrev = std::find(combi.begin(), combi.end(), std::make_pair(pi, pv)) != combi.end();
      completions += hasThis && hasPrev;
    }
  }
  EXPECT_GT(completions, 0);

  // Sound in every second from the first bar on.
  const size_t from = static_cast<size_t>(countedFrames.front());
  for (size_t s = from; s + kFps <= framePeaks.size(); s += kFps) {
    const float loudest = *std::max_element(framePeaks.begin() + static_cast<std::ptrdiff_t>(s),
                                            framePeaks.begin() + static_cast<std::ptrdiff_t>(s + kFps));
    EXPECT_GT(loudest, 0.01f) << "silent second from frame " << s;
  }
  EXPECT_TRUE(Logged(sky::LogLevel::Error).empty());
}

TEST_F(AutoPlayTest, ButtonOffStopsTheBarsAndOnResumesEveryCountdown) {
  CompoSetup setup;
  setup.autoPlaying = true;
  LoadCompo(setup);
  while (countedFrames.size() < 6) RunFrames(1);  // six bars: the bass is next due at bar 7
  gm().AutoPlayButtonClick();
  ASSERT_FALSE(sm().autoPlaying);
  const auto count = ap().numberOfBarBeforeNext;
  const auto plan = ap().nextVarToPush;
  const size_t changes = ChangeCount();
  const size_t bars = countedFrames.size();
  RunFrames(5 * kFps);
  ASSERT_GT(countedFrames.size(), bars + 10);  // the music went on
  EXPECT_EQ(ChangeCount(), changes);
  EXPECT_EQ(ap().numberOfBarBeforeNext, count);
  EXPECT_EQ(ap().nextVarToPush, plan);

  gm().AutoPlayButtonClick();
  ASSERT_TRUE(sm().autoPlaying);
  const size_t resumed = countedFrames.size();
  RunFrames(3 * kFps);
  ASSERT_GT(countedFrames.size(), resumed + 3);
  const auto bar7 = ChangesIn(countedFrames[resumed]);
  EXPECT_TRUE(std::any_of(bar7.begin(), bar7.end(), [](auto c) { return c.first == 2; }));
  // the drums, due at bar 9, come two bars later
  const auto bar9 = ChangesIn(countedFrames[resumed + 2]);
  EXPECT_TRUE(std::any_of(bar9.begin(), bar9.end(), [](auto c) { return c.first == 4; }));
}

TEST_F(AutoPlayTest, RunLaunchesTheTransitionAndAutoplayCarriesOver) {
  CompoSetup first;
  first.autoPlaying = true;
  first.timeToChangeCompo = 30;
  first.nextScene = "SecondCompo";
  CompoSetup second;
  second.compo2 = true;
  second.autoPlayType = "AutoPlayCompo2";
  second.timeToChangeCompo = 30;
  second.nextScene = "FirstCompo";
  WriteCompo(second, "SecondCompo");
  LoadCompo(first, "FirstCompo");
  const Sound_Manager* firstManager = &sm();

  RunFrames(60 * kFps);

  const auto launches = FramesOf("Transition from autoPlay");
  ASSERT_EQ(launches.size(), 1u);
  // At the first processed bar of the ready scene that came more than 30 s after the start.
  uint64_t expected = 0;
  for (uint64_t f : processedFrames)
    if (static_cast<double>(f + 1) / kFps > 30.0) {
      expected = f;
      break;
    }
  EXPECT_EQ(launches[0], expected);

  ASSERT_NE(&sm(), firstManager);  // the second composition's manager took over
  EXPECT_TRUE(sm().autoPlaying);
  EXPECT_NEAR(sm().lastTransitionTime, static_cast<double>(launches[0] + 1) / kFps, 1e-3);
  EXPECT_TRUE(sm().autoPlay->Type().IsA(AutoPlayCompo2::StaticType()));
  EXPECT_TRUE(sm().autoPlay->compo2);
  // The second composition started from zero by itself once it was ready, and changes at random.
  const auto after = FramesOf("Instr = ", true);
  const auto secondStart = std::find_if(after.begin(), after.end(), [&](uint64_t f) { return f > launches[0]; });
  ASSERT_NE(secondStart, after.end());
  EXPECT_EQ(ChangesIn(*secondStart).front().first, 4);
  EXPECT_GT(CountLogged("Call at random bar"), 3);
  // Nothing happened between the launch and the second composition's first bar.
  EXPECT_GT(*secondStart, launches[0] + 5 * kFps);
  EXPECT_TRUE(Logged(sky::LogLevel::Error).empty()) << Logged(sky::LogLevel::Error).front();
}

TEST_F(AutoPlayTest, SameSeedSameRun) {
  CompoSetup setup;
  setup.autoPlaying = true;
  setup.voiceCombi = {{{4, 1}, {2, 1}}};
  auto run = [&] {
    LoadCompo(setup);
    sky::Random::Seed(7);
    RunFrames(30 * kFps);
    std::vector<std::pair<uint64_t, std::string>> lines;
    for (const auto& [f, t] : framedLog)
      if (t.rfind("Instr = ", 0) == 0 || t == "Post the event !") lines.emplace_back(f, t);
    return std::make_pair(lines, audioHash);
  };
  const auto a = run();
  TearDown();
  log.clear();
  framedLog.clear();
  processedFrames.clear();
  countedFrames.clear();
  countedClocks.clear();
  framePeaks.clear();
  audioHash = 1469598103934665603ull;
  SetUp();
  const auto b = run();
  EXPECT_GT(a.first.size(), 30u);
  EXPECT_EQ(a.first, b.first);
  EXPECT_EQ(a.second, b.second);
}

TEST_F(AutoPlayTest, LongRunPassesThroughEveryTransition) {
  CompoSetup first;
  first.autoPlaying = true;
  first.timeToChangeCompo = 60;
  first.voiceCombi = {{{4, 1}, {2, 2}}};
  first.nextScene = "SecondCompo";
  CompoSetup second = first;
  second.autoPlaying = false;  // carried over from the first
  second.compo2 = true;
  second.autoPlayType = "AutoPlayCompo2";
  second.nextScene = "FirstCompo";
  WriteCompo(second, "SecondCompo");
  LoadCompo(first, "FirstCompo");

  std::vector<const Sound_Manager*> managers = {&sm()};
  for (int s = 0; s < 6 * 60; ++s) {
    RunFrames(kFps);
    if (Sound_Manager::instance.Get() != managers.back()) managers.push_back(Sound_Manager::instance.Get());
  }
  const auto launches = FramesOf("Transition from autoPlay");
  ASSERT_GE(launches.size(), 4u);
  EXPECT_EQ(managers.size(), launches.size() + 1);  // every launch reached the next composition
  // Launches are at least the configured time apart; each composition starts again from zero only
  // once it is ready, with the drums.
  const auto changes = FramesOf("Instr = ", true);
  for (size_t k = 0; k < launches.size(); ++k) {
    SCOPED_TRACE(k);
    if (k > 0) {
      // (the last launch time is kept as a float: a bar exactly 60 s later may already be past it)
      EXPECT_GE(launches[k] - launches[k - 1], 60u * kFps);
    }
    const auto next = std::find_if(changes.begin(), changes.end(), [&](uint64_t f) { return f > launches[k]; });
    if (next == changes.end()) continue;  // the last composition is still opening
    EXPECT_GT(*next, launches[k] + 8u * kFps);
    EXPECT_EQ(ChangesIn(*next).front().first, 4);
  }
  EXPECT_TRUE(sm().autoPlaying);
  EXPECT_GT(CountLogged("Post the event !"), 0);
  EXPECT_TRUE(Logged(sky::LogLevel::Error).empty()) << Logged(sky::LogLevel::Error).front();
}

}  // namespace
}  // namespace aptest
