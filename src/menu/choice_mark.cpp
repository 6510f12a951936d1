/*
 * Derives the face colour from the label's underline flag on each frame, so whoever changes the
 * underline need not notify this component.
 */
#include "menu/choice_mark.h"

#include "platform/object.h"
#include "platform/ui.h"

SKY_DEFINE_COMPONENT(ChoiceMark, sky::Component) {
  t.Field("chosenColor", &ChoiceMark::chosenColor).Field("otherColor", &ChoiceMark::otherColor);
}

void ChoiceMark::OnFrame() {
  sky::Object* child = GetObject().Child(0);
  sky::Text* label = child ? child->FindComponent<sky::Text>() : nullptr;
  sky::Image* face = GetObject().FindComponent<sky::Image>();
  // If either part is missing, the face keeps its current colour.
  if (!label || !face) return;
  const bool chosen = label->fontStyle.Has(sky::Text::Underline);
  face->color = chosen ? chosenColor : otherColor;
}
