#pragma once
// Scripted input: one action a line, at a time in unscaled seconds since start (frames x step).
//
//   0.5 tap Piano            a tap at the screen position of that object's collider (name or path)
//   1.0 click PauseButton    a press and release on a UI button
//   2.0 focus lost | focus gained
//   3.0 type Night drive     text typed into the open text field (the rest of the line, as it is)
//   3.5 key Enter            a key, as the keyboard gives it (engine/keyboard.h): Escape, Enter,
//                            Space, Tab, BackTab, Up, Down, Left, Right, Backspace or a digit 0 .. 9
//   9.0 quit
//
// Blank lines and lines starting with '#' are ignored.

#include <string>
#include <vector>

namespace sky::engine {

struct ScriptAction {
  enum class Kind { Tap, Click, FocusLost, FocusGained, Type, Key, Quit } kind = Kind::Tap;
  double time = 0;
  std::string target;
  int line = 0;
};

class InputScript {
public:
  /// Reads a script; false with "file:line: message" in `error` on the first bad line.
  bool Load(const std::string& path, std::string& error);
  bool Parse(const std::string& text, const std::string& name, std::string& error);
  /// Runs the actions whose time has come (realTime >= time), in file order. Call before each frame.
  /// With `inputs` false (while a replay feeds the game its own input) taps, clicks, focus changes
  /// and typing are skipped and logged; keys go to `keys` when given (Escape as '\x1b', Enter '\n',
  /// Backspace '\b'), and quit still quits.
  void Feed(double realTime, bool inputs = true, std::string* keys = nullptr);
  bool Finished() const { return next_ >= actions_.size(); }
  const std::vector<ScriptAction>& Actions() const { return actions_; }

private:
  std::vector<ScriptAction> actions_;
  size_t next_ = 0;
};

/// Queues a tap on the named object (name or path) at its collider's centre, as seen through a camera
/// that shows its layer; the picking path then decides what the press reaches. False, with the
/// dropped-tap warning, when it has no active collider or no camera shows it; a press that is queued
/// but reaches no collider gives the same warning when it is handled.
bool TapObject(const std::string& nameOrPath);
/// Queues a press and release on the centre of the named UI button.
bool ClickButton(const std::string& nameOrPath);

}  // namespace sky::engine
