#pragma once
// MenuController: the menu scene's own component. It shows the clock and a retro date, starts the
// menu's sound, restores the volume parameters from the settings store, opens and closes the
// options and credits panels (a tap outside an open panel closes it), shows and toggles the
// keep-playing setting "AlwaysPlaying", plays the button click, starts the first composition and
// quits. Its button operations are bound to the menu's buttons in the scene's UI.

#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "platform/audio.h"
#include "platform/component.h"
#include "platform/math.h"
#include "platform/object.h"
#include "platform/reflect.h"
#include "platform/scene.h"
#include "platform/ui.h"

class SliderController;

class MenuController : public sky::Component {
  SKY_COMPONENT(MenuController)
public:
  /// The scene that the play button starts.
  static constexpr const char* kFirstComposition = "FirstCompo";
  sky::Ref<sky::Text> timeText;
  sky::Ref<sky::Text> dateText;
  /// The options panel. Its rectangle is also the hit area of the outside test for both panels.
  sky::Ref<sky::Object> panelOption;
  sky::Ref<sky::Text> yes;
  sky::Ref<sky::Text> no;
  sky::SoundEventRef startEvent;
  sky::SoundEventRef clickEvent;
  sky::SoundEventRef launchGameEvent;
  /// A panel button was pressed in this frame: the outside test is skipped until the end of the next
  /// per-frame step, so the press that opened a panel does not also close it.
  bool isOptionPush = false;
  sky::Ref<sky::Object> panelCredit;
  float heightScreenRatio = 0;  // 1080 / the main camera's pixel height at start
  float widthScreenRatio = 0;   // 1920 / the main camera's pixel width at start
  std::vector<sky::Ref<SliderController>> listSlider;
  /// The "MY MIXES" panel. A tap outside its own rectangle closes it; opening it closes the other
  /// panels, and opening one of them closes it.
  sky::Ref<sky::Object> panelMixes;

  /// Date, start sound, yes/no display, screen ratios, volume parameters.
  void OnStart() override;
  /// Clock; closes the panels on a release or touch end outside the options panel's rectangle.
  void OnFrame() override;

  void OnPushOption();
  void OnPushCredit();
  void OnPushMixes();
  /// Posts the launch sound, stops every sound and loads "FirstCompo" in place of the menu.
  void OnPushPlay();
  void OnPushQuit();
  /// Toggles "AlwaysPlaying" between 0 and 1 and shows it.
  void OnKeepPlaying();
  /// Underlines yes when "AlwaysPlaying" is set, no otherwise.
  void ChangeYesNo();
  void PlayButtonSound();

  /// Whether a screen position (pixels, origin bottom-left) lies outside the options panel's
  /// rectangle, centred on a 1920 x 1080 reference screen.
  bool IsOutside(sky::Vec2 position) const;
  /// Whether a screen position lies outside the rectangle of `panel` as it is on screen (the mixes
  /// panel, which is larger than the others and not centred).
  bool IsOutsideOf(const sky::Object* panel, sky::Vec2 position) const;

  /// The date label's text for a culture's date-and-time text: its first six characters, then "19??".
  static std::string RetroDate(std::string_view cultureDateTime);
  /// Writes the clock's text for `t` ("HH:MM", 24-hour, minutes cut, not rounded) into `out`.
  static void ClockText(const sky::App::DateTime& t, std::string& out);

private:
  sky::SceneLoadPtr launch_;       // the load of the first composition, once Play was pressed
  bool mixesPressInside_ = false;  // the press being held began inside the mixes panel
};
