#pragma once
// What a window shows over a mix being watched: a thin progress bar along the top with the mix's
// name and time, and a button back to the menu (Escape does the same). At the end the last frame
// stays, dimmed, with "THE END". It takes the window's pointer while the replay plays its own input,
// and it is drawn into the window's frame only: recordings and headless runs never show it.

#include <string>

#include "app/window_events.h"
#include "engine/render/scene_renderer.h"

namespace skyloop {

class WatchOverlay final : public WindowInputSink {
public:
  void SetMix(std::string name, double seconds) {
    name_ = std::move(name);
    total_ = seconds;
  }
  /// Seconds watched so far, and whether the mix has come to its end.
  void SetPosition(double seconds, bool ended);
  /// The player asked to leave (the button, or Escape); taken once.
  bool TakeBack();
  /// Whether the picture must be drawn again (the button's look changed).
  bool Changed() const { return changed_; }

  void Draw(sky::engine::SceneRenderer& renderer);

  void Pointer(sky::engine::PointerEvent::Kind kind, sky::Vec2 position) override;
  void Escape() override { back_ = true; }

private:
  sky::gfx::Rect ButtonRect(float w, float h) const;
  std::string name_, label_;
  double total_ = 0, position_ = 0;
  bool ended_ = false, back_ = false, hover_ = false, pressed_ = false, changed_ = true;
  int shownSecond_ = -1;
  float frameW_ = 540, frameH_ = 1170;
};

}  // namespace skyloop
