// The replay writer's journal, in process: what a crash leaves is recovered into a replay that plays,
// a snapshot is a complete replay of the session so far, finishing copies rotate without damage, and a
// failed write leaves the replays that were there.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/cli_support.h"
#include "app/replay.h"
#include "engine/engine_log.h"

namespace {
using namespace skytest;
using skyloop::LoadReplay;
using skyloop::RecoverReplays;
using skyloop::Replay;
using skyloop::ReplayEvent;
using skyloop::ReplayHeader;
using skyloop::ReplayWriter;

// The clock a writer's checkpoints are timed by, moved on by the test instead of by waiting.
class FakeClock {
public:
  ReplayWriter::Clock Reader() {
    return [this] { return now_; };
  }
  void Advance(std::chrono::milliseconds by) { now_ += by; }

private:
  std::chrono::steady_clock::time_point now_{};
};

class ReplayJournal : public ::testing::Test {
protected:
  void SetUp() override { fs::create_directories(content.path / "scenes"); }

  ReplayHeader Header(bool fixed) const {
    ReplayHeader h;
    h.scene = "Sandbox";
    h.seed = 3;
    h.fixedStep = fixed;
    h.content = skyloop::ContentHash(content.path.string());
    return h;
  }
  // `frames` frames with a tap every 10 (at 30 the end of a touch the system took) and a focus
  // change at 25.
  static void Record(ReplayWriter& w, uint64_t from, uint64_t frames) {
    for (uint64_t f = from; f < from + frames; ++f) {
      if (f % 10 == 0) {
        ReplayEvent e;
        e.frame = f;
        e.x = 10.5f + static_cast<float>(f);
        e.y = 20;
        e.object = "City/Tower";
        if (f == 30) e.kind = ReplayEvent::Kind::Cancel;
        w.Event(e);
      }
      if (f == 25) {
        ReplayEvent e;
        e.kind = ReplayEvent::Kind::Focus;
        e.frame = f;
        e.focus = false;
        w.Event(e);
      }
      w.Step(f, 0.015 + 0.0001 * static_cast<double>(f % 7));
    }
  }
  // Loads `path`; the test fails when it does not load.
  Replay Load(const std::string& path) const {
    Replay r;
    std::string err;
    EXPECT_TRUE(LoadReplay(path, content.path.string(), r, err)) << err;
    return r;
  }
  // The journals (.part files) in `dir`.
  static std::vector<std::string> Journals(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".part") out.push_back(e.path().string());
    return out;
  }
  // Runs `body` in a child process that then ends at once, as a killed session does (no destructors,
  // no Close): what it wrote stays as the kernel has it. The child's exit status.
  static int InChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TempDir content, out;
};

TEST_F(ReplayJournal, AKilledSessionsJournalIsRecoveredIntoAReplayOfWhatReachedTheDisk) {
  // A session killed after 120 frames, its last checkpoint after frame 80 (more than half a second
  // later than the one before, so a checkpoint is due there).
  ASSERT_EQ(InChild([&] {
              FakeClock clock;
              ReplayWriter w(clock.Reader());
              std::string err;
              if (!w.Open(out / "last.replay", Header(false), err)) return 1;
              Record(w, 0, 80);
              clock.Advance(std::chrono::milliseconds(600));
              Record(w, 80, 1);  // frame 80: the checkpoint
              Record(w, 81, 39);
              return 0;
            }),
            0);
  ASSERT_EQ(Journals(out.path.string()).size(), 1u);
  ASSERT_FALSE(fs::exists(out / "last.replay")) << "an unfinished session is not put in place";

  const auto recovered = RecoverReplays(out.path.string());
  ASSERT_EQ(recovered.size(), 1u);
  const auto& r = recovered[0];
  EXPECT_FALSE(r.warning) << r.message;
  // At least every frame up to the checkpoint; more if the buffer happened to reach the disk.
  EXPECT_GE(r.frames, 81u) << r.message;
  EXPECT_LE(r.frames, 120u) << r.message;
  EXPECT_NE(r.message.find("recovered the replay of an interrupted session as " + r.path), std::string::npos) << r.message;
  EXPECT_EQ(fs::path(r.path).filename().string().rfind("recovered-", 0), 0u);
  EXPECT_TRUE(Journals(out.path.string()).empty());
  const Replay rep = Load(r.path);
  EXPECT_EQ(rep.frames, r.frames);
  EXPECT_EQ(rep.steps.size(), rep.frames);
  // Every tap of a recovered frame (one every 10 frames) and the focus change at 25.
  EXPECT_EQ(rep.events.size(), (rep.frames + 9) / 10 + 1);
  EXPECT_EQ(rep.events.back().object, "City/Tower");
  const auto cancel = std::find_if(rep.events.begin(), rep.events.end(), [](const ReplayEvent& e) { return e.frame == 30; });
  ASSERT_NE(cancel, rep.events.end());
  EXPECT_EQ(cancel->kind, ReplayEvent::Kind::Cancel) << "a cancelled touch reads back as one, not as a release";
  EXPECT_DOUBLE_EQ(rep.steps[80], 0.015 + 0.0001 * 3);
  // Nothing more to do at the next start.
  EXPECT_TRUE(RecoverReplays(out.path.string()).empty());
}

TEST_F(ReplayJournal, DamagedJournalsGiveWhatCanBeReadAndNeverAReplayThatDoesNotPlay) {
  // A finished-looking journal to damage: written fully, then left unfinished (no Close).
  auto journal = [&](bool fixed, uint64_t frames) {
    EXPECT_EQ(InChild([&] {
                FakeClock clock;
                ReplayWriter w(clock.Reader());
                std::string err;
                if (!w.Open(out / "s.replay", Header(fixed), err)) return 1;
                Record(w, 0, frames);
                clock.Advance(std::chrono::milliseconds(600));
                Record(w, frames, 1);  // a checkpoint: every frame so far is on disk
                return 0;
              }),
              0);
    const auto j = Journals(out.path.string());
    EXPECT_EQ(j.size(), 1u);
    return j.empty() ? std::string() : j[0];
  };
  struct Case {
    const char* name;
    bool fixed;
    std::function<void(std::string& text)> damage;
    uint64_t frames;      // recovered (0: nothing)
    const char* message;  // in the log line
  };
  const std::vector<Case> cases = {
      {"as the kill left it", false, [](std::string&) {}, 51, "51 frames"},
      {"the last line cut in the middle", false, [](std::string& t) { t.resize(t.size() - 9); }, 50, "frames"},
      {"garbage in the middle",
       false, [](std::string& t) { t.insert(t.find('\n', t.size() / 2) + 1, "\x01\x02 not json\n"); }, 0, "damaged from line"},
      {"a fixed-step session (progress lines)", true, [](std::string&) {}, 51, "51 frames"},
      {"the header alone", false, [](std::string& t) { t.resize(t.find('\n') + 1); }, 0, "held no complete frame"},
      {"an empty file (power cut before the first write)", false, [](std::string& t) { t.clear(); }, 0, "held no complete frame"},
      {"zeros after the power cut", false, [](std::string& t) { t += std::string(300, '\0'); }, 51, "51 frames"},
      {"not a replay at all", false, [](std::string& t) { t = "hello\n"; }, 0, "cannot be recovered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(out.path)) fs::remove(e.path());
    const std::string j = journal(c.fixed, 50);
    std::string text = ReadFile(j);
    c.damage(text);
    std::ofstream(j, std::ios::binary | std::ios::trunc) << text;
    const auto recovered = RecoverReplays(out.path.string());
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_NE(recovered[0].message.find(c.message), std::string::npos) << recovered[0].message;
    EXPECT_TRUE(Journals(out.path.string()).empty()) << "tried once only";
    if (std::string(c.name) == "garbage in the middle") {
      // Whatever came before the damage, if a frame of it is complete.
      if (!recovered[0].path.empty()) {
        EXPECT_GT(Load(recovered[0].path).frames, 0u);
      }
      continue;
    }
    if (c.frames == 0) {
      EXPECT_TRUE(recovered[0].path.empty()) << recovered[0].message;
      continue;
    }
    ASSERT_FALSE(recovered[0].path.empty()) << recovered[0].message;
    const Replay rep = Load(recovered[0].path);
    EXPECT_EQ(rep.frames, c.frames);
    EXPECT_EQ(rep.header.fixedStep, c.fixed);
    for (const auto& e : rep.events) EXPECT_LT(e.frame, rep.frames);
  }
}

TEST_F(ReplayJournal, ARunningSessionsJournalIsLeftAlone) {
  ReplayWriter w;
  std::string err;
  ASSERT_TRUE(w.Open(out / "last.replay", Header(false), err)) << err;
  Record(w, 0, 30);
  EXPECT_TRUE(RecoverReplays(out.path.string()).empty());
  EXPECT_EQ(Journals(out.path.string()).size(), 1u);
  ASSERT_TRUE(w.Close({}, err)) << err;
  EXPECT_EQ(Load(out / "last.replay").frames, 30u);
  EXPECT_TRUE(Journals(out.path.string()).empty());
}

TEST_F(ReplayJournal, ASnapshotIsACompleteReplayOfTheSessionSoFarAndTheRecordingGoesOn) {
  for (const bool fixed : {false, true}) {
    SCOPED_TRACE(fixed ? "fixed step" : "steps of the wall clock");
    ReplayWriter w;
    std::string err;
    ASSERT_TRUE(w.Open(out / "session.replay", Header(fixed), err)) << err;
    Record(w, 0, 37);
    fs::remove_all(out.path / "kept");
    ASSERT_TRUE(w.Snapshot(out / "kept/first.replay", err)) << err;  // its folder is made
    // Written through a symlink, as any output.
    fs::remove(out.path / "link.replay");
    fs::create_symlink(out.path / "kept/second.replay", out.path / "link.replay");
    Record(w, 37, 700);  // more than a line of steps
    ASSERT_TRUE(w.Snapshot(out / "link.replay", err)) << err;
    EXPECT_TRUE(fs::is_symlink(out.path / "link.replay"));
    Record(w, 737, 5);
    ASSERT_TRUE(w.Close({}, err)) << err;

    const Replay first = Load(out / "kept/first.replay"), second = Load(out / "kept/second.replay"),
                 all = Load(out / "session.replay");
    EXPECT_EQ(first.frames, 37u);
    EXPECT_EQ(second.frames, 737u);
    EXPECT_EQ(all.frames, 742u);
    // The snapshots are the beginnings of the session.
    ASSERT_LE(second.events.size(), all.events.size());
    for (size_t i = 0; i < second.events.size(); ++i) EXPECT_EQ(second.events[i].frame, all.events[i].frame);
    if (!fixed) {
      for (size_t i = 0; i < second.steps.size(); ++i) ASSERT_EQ(second.steps[i], all.steps[i]) << i;
    }
    for (const auto& e : fs::directory_iterator(out.path / "kept"))
      EXPECT_EQ(e.path().extension(), ".replay") << "a temporary file was left";
  }
}

TEST_F(ReplayJournal, FinishingCopiesRotateOneAfterTheOtherAndNoReplayIsDamaged) {
  const std::string last = out / "last.replay", previous = out / "previous.replay";
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::vector<pid_t> children;
    for (int copy = 0; copy < 3; ++copy) {
      const pid_t pid = fork();
      if (pid == 0) {
        ReplayWriter w;
        std::string err;
        if (!w.Open(last, Header(false), err)) _exit(1);
        Record(w, 0, static_cast<uint64_t>(40 + 3 * round + copy));  // frame counts tell the copies apart
        _exit(w.Close(previous, err) ? 0 : 2);
      }
      children.push_back(pid);
    }
    for (pid_t pid : children) {
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The last two to finish: two different copies of this round, neither lost to the other.
    const Replay a = Load(last), b = Load(previous);
    const uint64_t first = 40 + 3 * static_cast<uint64_t>(round);
    EXPECT_GE(a.frames, first);
    EXPECT_GE(b.frames, first);
    EXPECT_NE(a.frames, b.frames);
    EXPECT_TRUE(Journals(out.path.string()).empty());
  }
}

TEST_F(ReplayJournal, AWriteThatFailsLeavesTheReplaysThereAndKeepsWhatWasWrittenForRecovery) {
  const std::string last = out / "last.replay", previous = out / "previous.replay";
  std::string err;
  for (const std::string& path : {previous, last}) {
    ReplayWriter w;
    ASSERT_TRUE(w.Open(path, Header(false), err)) << err;
    Record(w, 0, 20);
    ASSERT_TRUE(w.Close({}, err)) << err;
  }
  const std::string lastBefore = ReadFile(last), previousBefore = ReadFile(previous);
  // A session whose disk fills up: files of this process cannot grow beyond 8 KiB.
  EXPECT_EQ(InChild([&] {
              signal(SIGXFSZ, SIG_IGN);
              const rlimit limit{8192, 8192};
              setrlimit(RLIMIT_FSIZE, &limit);
              // Said in the log as it happens, not only at the end.
              bool said = false;
              sky::engine::SetLogObserver([&](sky::LogLevel level, const std::string& text) {
                said = said || (level == sky::LogLevel::Error && text.find("cannot write the replay") != std::string::npos &&
                                text.find("its replay will not be kept") != std::string::npos);
              });
              ReplayWriter w;
              std::string e;
              if (!w.Open(last, Header(false), e)) return 1;
              Record(w, 0, 5000);
              if (!said) return 3;
              const bool closed = w.Close(previous, e);
              return !closed && e.find("cannot write the replay") != std::string::npos ? 0 : 2;
            }),
            0);
  EXPECT_TRUE(ReadFile(last) == lastBefore);
  EXPECT_TRUE(ReadFile(previous) == previousBefore);
  // What did reach the disk is a journal, recovered at the next start.
  ASSERT_EQ(Journals(out.path.string()).size(), 1u);
  const auto recovered = RecoverReplays(out.path.string());
  ASSERT_EQ(recovered.size(), 1u);
  ASSERT_FALSE(recovered[0].path.empty()) << recovered[0].message;
  EXPECT_GT(Load(recovered[0].path).frames, 0u);
}

}  // namespace
