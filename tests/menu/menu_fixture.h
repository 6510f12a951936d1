#pragma once
// The menu as it ships (content/scenes/Menu.json with its bank, sprites and click sample), copied into
// a temporary content folder and run by the real runtime and the real audio engine, headless on the
// fixed step (common/offline_audio.h); the tests read back the audio engine's trace. Pointer input
// goes through the runtime's input queue, as a window's or a script's would.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/offline_audio.h"
#include "menu/menu_controller.h"
#include "platform/math.h"
#include "platform/ui.h"

namespace menutest {

/// Number of volume bars of the shipped menu.
inline constexpr int kBars = 10;

class MenuTest : public skytest::OfflineAudioTest {
protected:
  void SetUp() override;
  void TearDown() override;

  /// The shipped menu scene file, parsed; tests write variants of it with `WriteScene`.
  static nlohmann::json MenuSceneJson();
  void WriteScene(const std::string& name, const nlohmann::json& scene) { content.WriteScene(name, scene.dump(1)); }
  /// A stand-in for the first composition: a camera and a bank of its own ("CompoFixture", which also
  /// defines the master volume, as a composition's bank does).
  void WriteFirstCompoFixture();

  /// Loads `name` (the shipped menu by default) and runs one frame, so that every component has woken,
  /// started and run its first per-frame step.
  void LoadMenu(const std::string& name = "Menu");

  MenuController& menu();
  sky::Object* Obj(const std::string& path) const;
  sky::Text* Label(const std::string& path) const;
  sky::Slider& VolumeSlider() const;
  bool Shown(const std::string& path) const { return Obj(path) && Obj(path)->ActiveInHierarchy(); }
  /// Centre of a UI element's rectangle, in screen pixels.
  sky::Vec2 Centre(const std::string& path) const;
  sky::Vec4 Rect(const std::string& path) const;

  /// A mouse press and release at `p` (a finger when `touch`), acted on in the next frame, which runs.
  void ReleaseAt(sky::Vec2 p, bool touch = false);
  /// Clicks a button as the mouse would: moves onto its centre, presses and releases; runs a frame.
  void Click(const std::string& path);
  /// Moves the pointer to `p` without pressing; runs a frame.
  void MoveTo(sky::Vec2 p);

  /// The current global value of an audio parameter.
  float Param(const std::string& name);
  /// Trace lines so far whose "op" is `op` (all with an empty `op`).
  std::vector<nlohmann::json> Trace(const std::string& op = {}) const;
  /// Events posted so far, by name, in order.
  std::vector<std::string> Posts() const;
  /// How many bars of the menu's volume row show the lit sprite; -1 when a bar shows neither sprite.
  int LitBars() const;
  /// Whether a label's style is exactly `bits` (Bold 1, Italic 2, Underline 4).
  static uint32_t Style(const sky::Text* t) { return t ? t->fontStyle.bits : 0xFFFFFFFFu; }

  static constexpr uint32_t kBold = 1u << sky::Text::Bold;
  static constexpr uint32_t kUnderline = 1u << sky::Text::Underline;
};

}  // namespace menutest
