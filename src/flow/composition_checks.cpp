// Preconditions of a composition scene that the game code relies on and does not test at run time:
// each instrument of the table has its controller, each combination names instruments of the table,
// and the compositor has a preset for every weight slot in use. The loader and `skyloop check`
// refuse a scene that breaks one, naming the file and the JSON pointer.

#include <algorithm>
#include <string>
#include <vector>

#include "flow/game_manager.h"
#include "platform/object.h"
#include "platform/scene.h"
#include "platform/scene_check.h"
#include "screen/apply_glitch.h"
#include "screen/apply_mat_to_screen.h"
#include "sound/main_instrument.h"
#include "sound/sound_manager.h"

namespace {

void CheckCombination(const CombinaisonGagnante& combi, size_t instruments, const std::string& where,
                      std::vector<std::string>& messages) {
  for (size_t j = 0; j < combi.instruAndStateNeeded.size(); ++j) {
    const int i = static_cast<int>(combi.instruAndStateNeeded[j].instru);
    if (i < 0 || static_cast<size_t>(i) >= instruments)
      messages.push_back(where + "/instruAndStateNeeded/" + std::to_string(j) + "/instru: instrument index " +
                         std::to_string(i) + " is outside listInstru (" + std::to_string(instruments) +
                         " instruments)");
  }
}

void CheckSoundManager(const Sound_Manager& sm, const std::string& file, std::vector<std::string>& messages) {
  const std::string at = file + ": " + sky::ComponentPointer(sm);
  if (sm.listInstru.empty()) messages.push_back(at + "/listInstru: a composition needs at least one instrument");
  for (size_t i = 0; i < sm.listInstru.size(); ++i) {
    const std::string p = at + "/listInstru/" + std::to_string(i);
    const auto& data = sm.listInstru[i];
    const sky::Object* o = data ? data->sceneObjectOfTheInstrument.Get() : nullptr;
    if (!o) {
      messages.push_back(p + "/sceneObjectOfTheInstrument: an instrument needs its scene object");
      continue;
    }
    if (!o->FindInSubtree<MainInstrument>(false))
      messages.push_back(p + "/sceneObjectOfTheInstrument: no active MainInstrument on \"" + o->Path() +
                         "\" or below it");
  }
  for (size_t k = 0; k < sm.voiceCombi.size(); ++k)
    CheckCombination(sm.voiceCombi[k], sm.listInstru.size(), at + "/voiceCombi/" + std::to_string(k), messages);
  CheckCombination(sm.combiForTransition, sm.listInstru.size(), at + "/combiForTransition", messages);
}

void CheckGameManager(const sky::Scene& scene, const GameManager& gm, const std::string& file,
                      std::vector<std::string>& messages) {
  const std::string at = file + ": " + sky::ComponentPointer(gm);
  const ApplyMatToScreen* sh = gm.shaderHandler.Get();
  if (!sh) {
    messages.push_back(at + "/shaderHandler: a composition needs its screen compositor");
    return;
  }
  if (!gm.glitchHandler) messages.push_back(at + "/glitchHandler: a composition needs its glitch layer");
  // Slots in use: 0 and 1, 2 + each voice, shaderIndex, and a last one of its own for the transition.
  size_t voices = 0;
  sky::ForEachComponentIn<Sound_Manager>(
      scene, [&](const Sound_Manager& sm) { voices = std::max(voices, sm.voiceCombi.size()); });
  const size_t highest = std::max<size_t>({1, voices + 1, static_cast<size_t>(std::max(0, gm.shaderIndex))});
  const size_t needed = highest + 2;
  if (sh->targetEffect.size() < needed)
    messages.push_back(
        file + ": " + sky::ComponentPointer(*sh) + "/targetEffect: " + std::to_string(sh->targetEffect.size()) +
        " presets, but the slots in use need " + std::to_string(needed) + " (0, 1, one per voice from 2, shaderIndex " +
        std::to_string(gm.shaderIndex) + ", and the last for the transition)");
}

void CheckComposition(const sky::Scene& scene, const std::string& file, std::vector<std::string>& messages) {
  sky::ForEachComponentIn<Sound_Manager>(scene,
                                         [&](const Sound_Manager& sm) { CheckSoundManager(sm, file, messages); });
  sky::ForEachComponentIn<GameManager>(scene,
                                       [&](const GameManager& gm) { CheckGameManager(scene, gm, file, messages); });
}

// The next composition that a transition loads.
void NamedScenes(const sky::Scene& scene, const std::string& file, std::vector<sky::SceneReference>& named) {
  sky::ForEachComponentIn<GameManager>(scene, [&](const GameManager& gm) {
    named.push_back({SceneNameText(gm.nextScene), file + ": " + sky::ComponentPointer(gm) + "/nextScene"});
  });
}

[[maybe_unused]] const bool kRegistered = [] {
  sky::AddSceneCheck(&CheckComposition);
  sky::AddSceneReferences(&NamedScenes);
  return true;
}();

}  // namespace
