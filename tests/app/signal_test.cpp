// Stop signals sent to the real executable: every kind of run ends soon, in order, with its outputs
// complete and status 0, as it does on QUIT.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/cli_support.h"
#include "common/required_tools.h"

namespace {
using namespace skytest;

constexpr const char* kWindowEnv = "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy";

// The frame of the last "memory:" line logged at a run time of at least `seconds`, or -1.
long long FrameAtRunTime(const std::string& log, double seconds) {
  long long frame = -1;
  for (const auto& j : ReadCompleteLines(log)) {
    const std::string text = j.value("text", "");
    const auto at = text.rfind(", at ");
    if (text.rfind("memory:", 0) == 0 && at != std::string::npos && std::atof(text.c_str() + at + 5) >= seconds)
      return j["frame"].get<long long>();
  }
  return frame;
}

bool Logged(const std::string& log, const std::string& what) {
  for (const auto& j : ReadCompleteLines(log))
    if (j.value("text", "").find(what) != std::string::npos) return true;
  return false;
}

// A replay of `frames` frames of the Sandbox on the fixed step, made from a short session.
std::string LongReplay(const TempDir& d, uint64_t frames) {
  const Result r = Skyloop("--headless --no-draw --scene Sandbox --seconds 0.2 --save-replay " + d / "short.replay");
  EXPECT_EQ(r.code, 0) << r.out;
  return WithEnd(ReadFile(d / "short.replay"), "\"frames\":" + std::to_string(frames));
}

struct KindOfRun {
  const char* name;
  int signal;
  std::string args;  // the run, without --log (added)
  const char* env;
};

TEST(Signals, EveryKindOfRunEndsInOrderWithItsOutputsKept) {
  TempDir d;
  std::ofstream(d / "long.replay") << LongReplay(d, 6'000'000);  // 100000 s
  const bool ffmpeg = skytest::HasCommand("ffmpeg");
  if (!ffmpeg && skytest::ToolsRequired())
    ADD_FAILURE() << "ffmpeg is not installed, so the video run is not tried (SKYLOOP_REQUIRE_TOOLS is set; "
                     "scripts/install-deps.sh installs it)";
  else if (!ffmpeg)
    std::printf("ffmpeg is not installed: the video run is left out (set SKYLOOP_REQUIRE_TOOLS=1 to fail instead)\n");
  std::vector<KindOfRun> runs = {
      {"window", SIGHUP, "--scene Sandbox --seconds 100000", kWindowEnv},
      {"headless", SIGTERM,
       "--headless --scene FirstCompo --seconds 100000 --record " + d / "rec" + " --frame-every 30 --save-replay " +
           d / "headless.replay" + " --dump " + d / "dump.jsonl" + " --dump-every 30",
       ""},
      {"no-draw", SIGINT,
       "--headless --no-draw --scene FirstCompo --seconds 100000 --audio-trace " + d / "trace.jsonl" + " --save-replay " +
           d / "nodraw.replay",
       ""},
      {"replay", SIGTERM, "--headless --no-draw --replay " + d / "long.replay", ""},
      {"replay in a window", SIGINT, "--replay " + d / "long.replay", kWindowEnv},
  };
  if (ffmpeg)
    runs.push_back({"video", SIGTERM, "--headless --scene Sandbox --seconds 100000 --video " + d / "v.mp4", ""});
  for (size_t i = 0; i < runs.size(); ++i) {
    const KindOfRun& run = runs[i];
    SCOPED_TRACE(run.name);
    const std::string log = d / ("log" + std::to_string(i) + ".jsonl");
    const std::string data = d / ("data" + std::to_string(i));
    Background bg(run.args + " --memory-every 0.5 --log " + log,
                  std::string(run.env) + " XDG_DATA_HOME=" + data, d / ("out" + std::to_string(i) + ".txt"));
    // Under way: a second of run time has passed.
    ASSERT_TRUE(WaitFor([&] { return FrameAtRunTime(log, 1.0) >= 0 || !bg.Running(); }, 120))
        << ReadFile(d / ("out" + std::to_string(i) + ".txt"));
    ASSERT_TRUE(bg.Running()) << ReadFile(d / ("out" + std::to_string(i) + ".txt"));
    bg.Signal(run.signal);
    const int code = bg.Wait(60);
    const std::string out = ReadFile(d / ("out" + std::to_string(i) + ".txt"));
    ASSERT_EQ(code, 0) << out;
    const char* sigName = run.signal == SIGTERM ? "SIGTERM" : run.signal == SIGINT ? "SIGINT" : "SIGHUP";
    EXPECT_TRUE(Logged(log, std::string("stopping on ") + sigName + " at frame ")) << out;
    // The log is complete: its last line is the orderly stop.
    const auto lines = ReadLines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().value("text", "").find("skyloop stopped after"), std::string::npos) << lines.back().dump();
  }

  // What each run wrote is whole. The window session's replay is kept where window sessions keep it.
  for (const std::string& replay : {d / "data0/skyloop/last.replay", d / "headless.replay", d / "nodraw.replay"}) {
    const Result r = Skyloop("--headless --no-draw --replay " + replay);
    EXPECT_EQ(r.code, 0) << replay << ": " << r.out;
  }
  EXPECT_TRUE(WavIsComplete(d / "rec/audio.wav")) << "the recording's header holds its length";
  EXPECT_TRUE(fs::exists(d / "rec/frames/000001.png"));
  const auto dump = ReadLines(d / "dump.jsonl");  // every line whole
  ASSERT_FALSE(dump.empty());
  EXPECT_FALSE(ReadLines(d / "trace.jsonl").empty());
  if (ffmpeg) {
    const std::string probe = "ffprobe -v error -show_entries format=duration -of csv=p=0 " + d / "v.mp4" + " > " +
                              d / "probe.txt";
    ASSERT_EQ(std::system(probe.c_str()), 0) << "the video of the frames run so far is playable";
    EXPECT_GT(std::atof(ReadFile(d / "probe.txt").c_str()), 0.5);
  }
}

TEST(Signals, ASignalWhileFfmpegWritesStopsItAndKeepsTheRecording) {
  // An ffmpeg that never ends by itself (a slow mux of a long session): it takes no input and waits.
  // The stop comes either before the first frame (this ffmpeg sends it to the session as it starts),
  // or once the first frame is recorded.
  struct Case {
    const char* name;
    bool fromFfmpeg;
  };
  for (const Case c : {Case{"before the first frame", true}, Case{"after the first frame", false}}) {
    SCOPED_TRACE(c.name);
    TempDir d;
    fs::create_directories(d.path / "bin");
    std::ofstream(d / "bin/ffmpeg") << "#!/bin/sh\n"
                                    << (c.fromFfmpeg ? "kill -TERM $PPID\n" : "") << "touch " << d / "ffmpeg-started"
                                    << "\nexec sleep 1000\n";
    fs::permissions(d / "bin/ffmpeg", fs::perms::owner_all);
    Background bg("--headless --scene Sandbox --seconds 0.5 --record " + d / "rec" + " --video " + d / "v.mp4",
                  "PATH=" + d / "bin" + ":/usr/bin:/bin", d / "out.txt");
    if (!c.fromFfmpeg) {
      ASSERT_TRUE(WaitFor([&] { return fs::exists(d / "rec/frames/000001.png") || !bg.Running(); }, 120))
          << ReadFile(d / "out.txt");
      bg.Signal(SIGTERM);
    }
    const int code = bg.Wait(60);
    const std::string out = ReadFile(d / "out.txt");
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(fs::exists(d / "ffmpeg-started")) << out;
    EXPECT_NE(out.find("stopped on SIGTERM while ffmpeg was writing"), std::string::npos) << out;
    EXPECT_TRUE(WavIsComplete(d / "rec/audio.wav"));
    if (!c.fromFfmpeg) {
      EXPECT_TRUE(fs::exists(d / "rec/frames/000001.png"));
    }
  }
}

}  // namespace
