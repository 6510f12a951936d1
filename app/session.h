#pragma once
// What main() runs: a session of the toy (in a window or headless, live or from a replay) from the
// command line's options, the content check, and the printed object tree of a scene. A session is
// planned (session_plan.h), then run (session_run.h: the loop, the outputs).
#include <cstdint>
#include <string>
#include <vector>

namespace skyloop {

struct SessionOptions {
  bool headless = false;
  bool noDraw = false;  // headless runs of the game logic only: no GL, no frames
  std::string scene;
  double seconds = 0;  // 0: until quit
  std::string inputScript;
  std::string logFile;
  bool verbose = false;  // info lines on the terminal too
  std::string audioTrace;
  std::string recordDir;
  int frameEvery = 1;
  std::string screenshot;
  std::string frameHashes;  // one line per drawn frame: its number and a 64-bit hash of its pixels
  std::string dumpFile;
  int dumpEvery = 60;
  std::vector<std::string> dumpOnly;
  bool autoplay = false;
  uint64_t seed = 1;
  std::string size = "540x1170";
  std::string contentDir;  // the content folder, found by FindContent (app/content_path.h)
  double step = 1.0 / 60.0;
  std::string saveReplay;  // write the session's replay here (window runs keep the last one anyway)
  std::string replayFile;  // play this replay back instead of live input
  std::string video;       // mux the recorded frames and audio into this MP4 with ffmpeg
  double memoryEvery = 0;  // log the resident memory every this many seconds of run time (0: never)
  int audioJitter = 0;     // headless: frames by which the audio clock may run ahead (a sound card's, simulated)
  bool monkey = false;     // random play from --seed, with the game's invariants checked every frame
  bool noControls = false;  // the player's controls (pause, autoplay, keep) left out of the picture
  bool skipMenu = false;   // with --replay: run the part before the first composition unseen and unheard
  bool progressLines = false;  // print "progress DONE TOTAL" lines on stdout (for a parent process)
};

int RunSession(const SessionOptions& options);
int RunCheck(const std::string& contentDir);
/// Prints a scene's object tree; with `materials`, then every material that the scene declares or its
/// components hold, with its shader and properties as the file sets them.
int RunObjects(const std::string& contentDir, const std::string& scene, bool materials = false);

}  // namespace skyloop
