#pragma once
// What a window shows when an output stops being written while the session runs (a full disk under
// the replay, the log, a recording): the message, as the log says it, in a box over the lower part
// of the picture for a while. Like the watch overlay it is drawn into the window's frame only:
// headless runs, recordings and a mix's thumbnail never show it.

#include <chrono>
#include <string>

#include "engine/render/scene_renderer.h"

namespace skyloop {

class OutputNotice {
public:
  /// How long a message stays.
  static constexpr double kSeconds = 20;

  /// Shows `text` from now on (in place of any message shown).
  void Show(std::string text);
  /// Whether the picture must be drawn again (a message came or went).
  bool Changed();
  void Draw(sky::engine::SceneRenderer& renderer);

private:
  bool Visible() const;
  std::string text_, wrapped_;
  float wrappedFor_ = -1;  // the width wrapped_ was laid out for
  std::chrono::steady_clock::time_point shownAt_;
  bool shown_ = false, drawnVisible_ = false;
};

}  // namespace skyloop
