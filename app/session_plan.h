#pragma once
// Session planning: what a run is asked to do, from the command line's options, checked before
// anything is opened (a replay brings its own scene, seed, size and steps), and the options of the
// runs that follow a watched mix.

#include <string>
#include <vector>

#include "app/replay.h"
#include "app/session.h"
#include "engine/runtime.h"
#include "engine/script_input.h"

namespace skyloop::session {

// The scene a window session starts in, and after which a mix starts.
inline constexpr const char* kMenuScene = "Menu";

struct Plan {
  SessionOptions o;
  bool replaying = false;
  bool watch = false;       // a mix played in the session's window, from its menu
  std::string watchName;    // the mix's name, for the bar
  double watchSeconds = 0;  // its length from the first composition on
  Replay replay;
  std::string videoTemp;  // a temporary recording folder made for --video, removed with the plan
  sky::engine::RuntimeConfig cfg;
  sky::engine::InputScript script;
  std::vector<int> held;  // FIFOs given as outputs, held open for their readers until the end
  ~Plan();
  Plan() = default;
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;
};

// Fills `plan` from the options (a replay brings its own scene, seed, size and steps). Returns 0, or
// the exit status after printing why the options cannot run.
int PlanSession(const SessionOptions& given, Plan& plan);

// A run of the menu after a watch: the session's window and clock go on; the outputs of the first
// run (replay file, recording, dump, trace) are not written again.
SessionOptions MenuAgain(const SessionOptions& first);

// A mix played in the session's window from its first composition on.
SessionOptions WatchOf(const SessionOptions& first, const std::string& replay);

// Where a window session's replay is kept when no --save-replay is given (and in `previous`, where
// the one before it goes); "" without a home or data folder.
std::string DefaultReplayPath(std::string* previous);

}  // namespace skyloop::session
