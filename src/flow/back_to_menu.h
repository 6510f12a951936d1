#pragma once
// BackToMenu: the pause screen's way out of a composition. Its button stops the music and loads the
// menu in place of the composition; the session's replay (and a mix kept from it) goes on through
// the menu, so a mix just kept can be watched from the menu's list at once.

#include "platform/component.h"
#include "platform/reflect.h"
#include "platform/scene.h"

class BackToMenu : public sky::Component {
  SKY_COMPONENT(BackToMenu)
public:
  /// The menu scene's name.
  static constexpr const char* kMenuScene = "Menu";

  /// Time runs again (a paused game stands at time scale 0), every sound stops, and the menu
  /// replaces the loaded scenes. A second press while the menu loads does nothing.
  void OnPushMenu();

private:
  sky::SceneLoadPtr load_;
};
