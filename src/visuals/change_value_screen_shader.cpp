/*
 * Drives the colour and range of a material light source from the state of an instrument. A tap
 * writes both values, the update handler then rewrites the range from the current level, and
 * destruction puts back entry 0 of each list.
 */
#include "visuals/change_value_screen_shader.h"

#include "screen/source_of_mat.h"
#include "visuals/reaction_support.h"

SKY_DEFINE_COMPONENT(ChangeValueScreenShader, Change) {
  t.Field("matSource", &ChangeValueScreenShader::matSource)
      .Field("changeToColor", &ChangeValueScreenShader::changeToColor)
      .Field("changeToRange", &ChangeValueScreenShader::changeToRange);
}

void ChangeValueScreenShader::AddEventOnListener(MainInstrument& mI) {
  visuals::Listen(mI.onClickEvent, this, [](ChangeValueScreenShader& c) { c.ChangeOnClick(); });
  visuals::Listen(mI.onUpdatEvent, this, [](ChangeValueScreenShader& c) { c.ChangeOnUpdate(); });
  mainInstrument = &mI;
}

void ChangeValueScreenShader::ChangeOnClick() {
  const InstruData* data = visuals::DataOf(mainInstrument);
  SourceOfMat* source = matSource.Get();
  if (!data || !source) return;
  // Colour and range are looked up separately, so a list that is too short for the state leaves
  // just its own value unchanged.
  if (const sky::Color* c = visuals::EntryAt(changeToColor, data->currentState)) source->ChangeColor(*c);
  if (const float* r = visuals::EntryAt(changeToRange, data->currentState)) source->ChangeRange(*r);
}

void ChangeValueScreenShader::ChangeOnUpdate() {
  const InstruData* data = visuals::DataOf(mainInstrument);
  SourceOfMat* source = matSource.Get();
  if (!data || !source) return;
  const float* r = visuals::EntryAt(changeToRange, data->currentState);
  if (!r) return;
  // Scales the stored base rather than the source's current range, so the swelling doesn't
  // compound. With base 2, level 0.5 and slow-motion factor 1 the range is 2 x 1.25 = 2.5.
  source->ChangeRange(*r * (visuals::LevelOf(*data) * visuals::SlowMoFactor() * 0.5f + 1.f));
}

void ChangeValueScreenShader::OnDestroyed() {
  // The source may be destroyed with the same scene first; then there is nothing to restore.
  SourceOfMat* source = matSource.Get();
  if (!source) return;
  if (const sky::Color* c = visuals::EntryAt(changeToColor, 0)) source->ChangeColor(*c);
  if (const float* r = visuals::EntryAt(changeToRange, 0)) source->ChangeRange(*r);
}
