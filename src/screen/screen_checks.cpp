// Scene data that the screen components cannot work with: a compositor whose divisor of the glitch
// image is below 1 (the code then draws the glitch image at full size), a wave with no mesh (it then
// moves nothing). The loader and `skyloop check` refuse such a scene, naming the field.

#include <string>
#include <vector>

#include "platform/object.h"
#include "platform/render.h"
#include "platform/scene.h"
#include "platform/scene_check.h"
#include "screen/apply_mat_to_screen.h"
#include "screen/wave.h"

namespace {

void CheckCompositor(const ApplyMatToScreen& sh, const std::string& file, std::vector<std::string>& messages) {
  const std::string at = file + ": " + sky::ComponentPointer(sh);
  if (sh.resolutionDivision < 1)
    messages.push_back(at + "/resolutionDivision: the divisor of the glitch image must be at least 1, not " +
                       std::to_string(sh.resolutionDivision));
}

void CheckScreen(const sky::Scene& scene, const std::string& file, std::vector<std::string>& messages) {
  sky::ForEachComponentIn<ApplyMatToScreen>(scene,
                                            [&](const ApplyMatToScreen& sh) { CheckCompositor(sh, file, messages); });
  sky::ForEachComponentIn<Wave>(scene, [&](const Wave& w) {
    if (!w.GetObject().FindComponent<sky::MeshRenderer>())
      messages.push_back(file + ": " + sky::ComponentPointer(w) + ": a Wave needs a MeshRenderer on \"" +
                         w.GetObject().Path() + "\"");
  });
}

[[maybe_unused]] const bool kRegistered = [] {
  sky::AddSceneCheck(&CheckScreen);
  return true;
}();

}  // namespace
