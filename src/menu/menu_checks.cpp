// Preconditions of the menu's components that the code relies on and does not report at run time
// (it skips what is missing): a volume slider has its slider control and one image per bar, and the
// control's range does not go past the bars; a highlighted button's first child is its label; the
// yes and no buttons carry labels; the options panel has a rectangle for the outside test. The loader
// and `skyloop check` refuse a scene that breaks one, naming the file and the JSON pointer.

#include <cstdio>
#include <string>
#include <vector>

#include "menu/button_highlighted.h"
#include "menu/menu_controller.h"
#include "menu/option_controller.h"
#include "menu/slider_controller.h"
#include "platform/object.h"
#include "platform/scene.h"
#include "platform/scene_check.h"
#include "platform/ui.h"

namespace {

void CheckSlider(const SliderController& s, const std::string& at, std::vector<std::string>& messages) {
  const sky::Object* holder = s.SliderMaster.Get();
  const sky::Slider* control = holder ? holder->FindComponent<sky::Slider>() : nullptr;
  if (!control) {
    messages.push_back(at + "/SliderMaster: a volume slider needs an object that carries a Slider");
  } else if (control->maxValue > static_cast<float>(s.BarList.size())) {
    char max[32];
    std::snprintf(max, sizeof max, "%g", static_cast<double>(control->maxValue));
    messages.push_back(at + "/SliderMaster: the slider goes up to " + max + " but there are " +
                       std::to_string(s.BarList.size()) + " bars in BarList");
  }
  for (size_t i = 0; i < s.BarList.size(); ++i) {
    const sky::Object* bar = s.BarList[i].Get();
    if (!bar || !bar->FindComponent<sky::Image>())
      messages.push_back(at + "/BarList/" + std::to_string(i) + ": each bar needs an object that carries an Image");
  }
}

void CheckMenu(const sky::Scene& scene, const std::string& file, std::vector<std::string>& messages) {
  sky::ForEachComponentIn<SliderController>(
      scene, [&](const SliderController& s) { CheckSlider(s, file + ": " + sky::ComponentPointer(s), messages); });
  sky::ForEachComponentIn<ButtonHighlighted>(scene, [&](const ButtonHighlighted& b) {
    const sky::Object* label = b.GetObject().Child(0);
    if (!label || !label->FindComponent<sky::Text>())
      messages.push_back(file + ": " + sky::ComponentPointer(b) + ": the first child of \"" + b.GetObject().Path() +
                         "\" must carry the button's Text label");
  });
  sky::ForEachComponentIn<OptionController>(scene, [&](const OptionController& o) {
    const std::string at = file + ": " + sky::ComponentPointer(o);
    const std::pair<const char*, const sky::Ref<sky::Object>*> buttons[] = {{"YesLockButton", &o.YesLockButton},
                                                                            {"NoLockButton", &o.NoLockButton}};
    for (const auto& [name, ref] : buttons) {
      const sky::Object* button = ref->Get();
      if (!button || !button->FindInSubtree<sky::Text>(true))
        messages.push_back(at + "/" + name + ": needs a button that carries a Text label (on it or below it)");
    }
  });
  sky::ForEachComponentIn<MenuController>(scene, [&](const MenuController& m) {
    const sky::Object* panel = m.panelOption.Get();
    if (!panel || !panel->FindComponent<sky::UiElement>())
      messages.push_back(file + ": " + sky::ComponentPointer(m) +
                         "/panelOption: the options panel needs a UI rectangle (an Image, for example); a tap "
                         "outside it closes the panels");
    if (const sky::Object* mixes = m.panelMixes.Get(); mixes && !mixes->FindComponent<sky::UiElement>())
      messages.push_back(file + ": " + sky::ComponentPointer(m) +
                         "/panelMixes: the mixes panel needs a UI rectangle (an Image, for example); a tap outside "
                         "it closes it");
  });
}

// The composition that the play button starts.
void NamedScenes(const sky::Scene& scene, const std::string& file, std::vector<sky::SceneReference>& named) {
  sky::ForEachComponentIn<MenuController>(scene, [&](const MenuController& m) {
    named.push_back({MenuController::kFirstComposition, file + ": " + sky::ComponentPointer(m)});
  });
}

[[maybe_unused]] const bool kRegistered = [] {
  sky::AddSceneCheck(&CheckMenu);
  sky::AddSceneReferences(&NamedScenes);
  return true;
}();

}  // namespace
