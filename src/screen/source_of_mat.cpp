/*
 * Follows an object and sends its position to one material when it has moved; the Change methods
 * write at once, independently of the frame step.
 */
#include "screen/source_of_mat.h"

SKY_DEFINE_COMPONENT(SourceOfMat, sky::Component) {
  t.Field("mat", &SourceOfMat::mat)
      .Private("tr", &SourceOfMat::tr)
      .Private("lastPos", &SourceOfMat::lastPos)
      .Op("ChangeRange", &SourceOfMat::ChangeRange)
      .Op("ChangeIntensity", &SourceOfMat::ChangeIntensity);
}

void SourceOfMat::OnFrame() {
  if (!tr) tr = ObjectPtr();
  // Leaves before lastPos is updated, so movement made without a material is still sent once one
  // is assigned.
  if (!mat) return;
  const sky::Vec3 position = tr->Position();
  if ((position - lastPos).SqrMagnitude() >= kSameTolerance) {
    lastPos = position;
    mat->SetVector("_SourcePos", {position.x, position.y, position.z, 0});
  }
}

void SourceOfMat::ChangeColor(sky::Color newCol) {
  if (mat) mat->SetColor("_SourceCol", newCol);
}

void SourceOfMat::ChangeRange(float newSize) {
  if (mat) mat->SetFloat("_SourceSiz", newSize);
}

void SourceOfMat::ChangeIntensity(float newIntensity) {
  if (mat) mat->SetFloat("_SoucePow", newIntensity);
}
