/*
 * Each pointer event looks the label up again and edits its style bits, so the component holds no
 * state.
 */
#include "menu/button_highlighted.h"

#include "menu/menu_audio.h"
#include "platform/object.h"
#include "platform/ui.h"

SKY_DEFINE_COMPONENT(ButtonHighlighted, sky::Component) {}

namespace {
sky::Text* FirstChildLabel(const sky::Object& button) {
  sky::Object* child = button.Child(0);
  // Null is fine here: both underline helpers skip it.
  return child ? child->FindComponent<sky::Text>() : nullptr;
}
}  // namespace

void ButtonHighlighted::OnPointerEnter() { menu::SetUnderline(FirstChildLabel(GetObject())); }

void ButtonHighlighted::OnPointerExit() { menu::ClearUnderline(FirstChildLabel(GetObject())); }
