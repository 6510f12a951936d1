// Outputs of the real executable written to places that are not plain files: a device is written in
// place (and a failed write is an error), a symlink is followed, a FIFO is written while something
// reads it, and nothing is ever renamed over what the path names.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/cli_support.h"
#include "engine/gfx/png_io.h"

namespace {
using namespace skytest;

// A device that refuses every write with "No space left on device": our own node of /dev/full where
// devices can be made, else a symlink to /dev/full (then the link is what must survive).
std::string FullDevice(const TempDir& d) {
  const std::string path = d / "full";
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) return path;
  fs::create_symlink("/dev/full", path);
  return path;
}

bool IsCharDevice(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

TEST(Outputs, AFailedWriteIsReportedWithANonZeroStatusAndTheDeviceIsLeftAsItWas) {
  TempDir d;
  const std::string full = FullDevice(d);
  const bool link = fs::is_symlink(full);
  fs::create_directories(d.path / "rec/frames");
  fs::create_symlink(full, d.path / "rec/audio.wav");
  fs::create_directories(d.path / "frames/frames");
  fs::create_symlink(full, d.path / "frames/frames/000002.png");
  struct Case {
    std::string args, message;
  };
  const std::vector<Case> cases = {
      {"--save-replay " + full, "cannot write the replay " + full + ": No space left on device"},
      {"--log " + full, "cannot write the log file " + full + ": No space left on device"},
      {"--dump " + full + " --dump-every 1", "cannot write the dump file " + full + ": No space left on device"},
      {"--audio-trace " + full, "cannot write the audio trace " + full},
      {"--screenshot " + full, "PNG " + full + ": cannot write"},
      {"--record " + d / "rec", "cannot write " + d / "rec"},
      {"--record " + d / "frames", "the recording in " + d / "frames" + " has only the first 1 frames"},
  };
  for (const auto& c : cases) {
    // FirstCompo, so that the audio trace has posts to write.
    const Result r = Skyloop("--headless --scene FirstCompo --seconds 0.5 " + c.args);
    EXPECT_EQ(r.code, c.args.rfind("--record " + d / "rec", 0) == 0 ? 2 : 1) << c.args << ": " << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << ": " << r.out;
    // In skyloop's words only: the PNG library's own line ("libpng error: Write Error") says nothing more.
    EXPECT_EQ(r.out.find("libpng"), std::string::npos) << c.args << ": " << r.out;
    if (link) {
      EXPECT_TRUE(fs::is_symlink(full)) << c.args;
    }
    EXPECT_TRUE(IsCharDevice(full)) << c.args << ": the device was replaced";
  }
}

// Pixels of the colour of the box in which a window says that something could not be written.
int NoticePixels(const std::string& png) {
  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
  std::string error;
  if (!sky::gfx::DecodePngFile(png, rgba, &w, &h, &error)) return -1;
  int n = 0;
  for (size_t i = 0; i + 3 < rgba.size(); i += 4)
    n += std::abs(rgba[i] - 255) <= 8 && std::abs(rgba[i + 1] - 107) <= 12 && std::abs(rgba[i + 2] - 77) <= 12;
  return n;
}

// A write that fails while a window session runs is said at that moment, not only at the end: in the
// log (the file named, what to do) and in the window, over the picture.
TEST(Outputs, AWriteThatFailsDuringAWindowSessionIsSaidAtOnceInTheLogAndInTheWindow) {
  TempDir d;
  const std::string full = FullDevice(d);
  const std::string disk = "No space left on device; the disk that holds " + d.path.string() + " is full: free some space there";
  fs::create_directories(d.path / "frames/frames");
  fs::create_symlink(full, d.path / "frames/frames/000002.png");
  struct Case {
    std::string args, message;
  };
  const std::vector<Case> cases = {
      {"", ""},  // nothing fails: nothing said, nothing shown
      {"--dump " + full + " --dump-every 1", "cannot write the dump file " + full + ": " + disk + "; the session goes on without it"},
      {"--audio-trace " + full, "cannot write the audio trace " + full + ": " + disk + "; the session goes on without it"},
      {"--save-replay " + full,
       "cannot write the replay " + full + ": " + disk + "; this session goes on, but its replay will not be kept"},
      {"--record " + d / "frames",
       "cannot write the recording's frame " + d / "frames/frames/000002.png" + ": " +
           "No space left on device; the disk that holds " + d / "frames/frames" +
           " is full: free some space there; the session goes on, but the recording's pictures stop here"},
  };
  const std::string env = "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy XDG_DATA_HOME=" + d / "data";
  for (const auto& c : cases) {
    fs::remove(d.path / "log.jsonl");
    fs::remove(d.path / "shot.png");
    const Result r = Skyloop("--scene FirstCompo --seconds 1.5 --log " + d / "log.jsonl" + " --screenshot " + d / "shot.png" +
                                 " " + c.args,
                             env);
    EXPECT_EQ(r.code, c.message.empty() ? 0 : 1) << c.args << ": " << r.out;
    long long saidAt = -1;
    bool stopped = false;  // the line that the session stopped has been read
    for (const auto& j : ReadLines(d / "log.jsonl")) {
      const std::string text = j.value("text", "");
      stopped = stopped || text.rfind("skyloop stopped after", 0) == 0;
      if (saidAt < 0 && !stopped && j.value("level", "") == "error" && !c.message.empty() && text == c.message)
        saidAt = j.value("frame", 0ll);
    }
    const int shown = NoticePixels(d / "shot.png");
    if (c.message.empty()) {
      EXPECT_EQ(shown, 0) << "a notice with nothing to say";
      continue;
    }
    // At once: on the frame that could not write it (one of the first), while the session runs.
    EXPECT_GE(saidAt, 0) << c.args << ": not in the log as \"" << c.message << "\" before the end\n"
                         << ReadFile(d / "log.jsonl");
    EXPECT_LT(saidAt, 10) << c.args;
    EXPECT_GT(shown, 500) << c.args << ": the window did not show it";
  }
}

TEST(Outputs, WhatIsNotAFileIsRefusedBeforeTheRunOrWrittenInPlace) {
  TempDir d;
  fs::create_directories(d.path / "folder");
  ASSERT_EQ(mkfifo((d / "unread").c_str(), 0644), 0);
  struct Case {
    std::string args, message;
  };
  const std::vector<Case> refused = {
      {"--save-replay " + d / "folder", "--save-replay " + d / "folder" + " is a folder, not a file"},
      {"--log " + d / "folder", "--log " + d / "folder" + " is a folder, not a file"},
      {"--dump " + d / "unread", "--dump " + d / "unread" + " is a FIFO that nothing reads"},
      {"--save-replay " + d / "unread", "--save-replay " + d / "unread" + " is a FIFO that nothing reads"},
      {"--log " + d / "no/such/folder/log.jsonl", "the folder " + d / "no/such/folder" + " does not exist"},
      {"--audio-trace " + d / "no/such/folder/t.jsonl", "does not exist"},
  };
  for (const auto& c : refused) {
    const Result r = Skyloop("--headless --no-draw --scene Sandbox --seconds 0.2 " + c.args);
    EXPECT_EQ(r.code, 2) << c.args << ": " << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << ": " << r.out;
  }
  EXPECT_TRUE(fs::is_directory(d.path / "folder"));
  EXPECT_TRUE(fs::is_fifo(d.path / "unread"));

  // A FIFO with a reader gets the whole replay, and stays a FIFO.
  ASSERT_EQ(mkfifo((d / "read").c_str(), 0644), 0);
  std::string received;
  std::thread reader([&] { received = ReadFile(d / "read"); });
  const Result r = Skyloop("--headless --no-draw --scene Sandbox --seconds 0.2 --save-replay " + d / "read");
  reader.join();
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(fs::is_fifo(d.path / "read"));
  std::ofstream(d / "received.replay") << received;
  const Result play = Skyloop("--headless --no-draw --replay " + d / "received.replay");
  EXPECT_EQ(play.code, 0) << play.out;
}

TEST(Outputs, ASymlinkIsFollowedAndItsTargetWritten) {
  TempDir d;
  fs::create_directories(d.path / "elsewhere");
  // A link to a file, and a link to a file that does not exist yet.
  std::ofstream(d / "elsewhere/old.replay") << "old\n";
  fs::create_symlink(d.path / "elsewhere/old.replay", d.path / "kept.replay");
  fs::create_symlink("elsewhere/new.replay", d.path / "dangling.replay");
  fs::create_symlink(d.path / "elsewhere/log.jsonl", d.path / "log.jsonl");
  for (const std::string link : {"kept.replay", "dangling.replay"}) {
    const Result r = Skyloop("--headless --no-draw --scene Sandbox --seconds 0.2 --save-replay " + d / link + " --log " +
                             d / "log.jsonl");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(fs::is_symlink(d.path / link)) << link << " was replaced by a file";
    EXPECT_EQ(Skyloop("--headless --no-draw --replay " + d / link).code, 0) << link;
  }
  EXPECT_TRUE(fs::is_regular_file(d.path / "elsewhere/new.replay"));
  EXPECT_TRUE(fs::is_symlink(d.path / "log.jsonl"));
  EXPECT_FALSE(ReadLines(d / "elsewhere/log.jsonl").empty());
  for (const auto& e : fs::directory_iterator(d.path / "elsewhere")) {
    const std::string ext = e.path().extension().string();
    EXPECT_TRUE(ext == ".jsonl" || ext == ".replay") << "a temporary file was left: " << e.path();
  }
}

}  // namespace
