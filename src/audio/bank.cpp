/*
 * Looks up bank parts by id with linear scans, returning a pointer or an index, and null or -1
 * when nothing matches.
 */
#include "audio/bank.h"

namespace sky::audio {
namespace {
// With duplicate ids the first element wins. The pointer goes into the vector itself, so it
// dangles once the vector reallocates or is destroyed.
template <class T>
const T* FindById(const std::vector<T>& v, uint32_t id) {
  for (const T& x : v)
    if (x.id == id) return &x;
  return nullptr;
}
}  // namespace

int SwitchGroupDef::IndexOf(uint32_t valueId) const {
  for (size_t i = 0; i < valueIds.size(); ++i)
    if (valueIds[i] == valueId) return static_cast<int>(i);
  return -1;
}

int LayerDef::VariationFor(uint32_t valueId) const {
  for (size_t i = 0; i < variations.size(); ++i)
    if (variations[i].valueId == valueId) return static_cast<int>(i);
  return -1;
}

const SoundDef* Bank::FindSound(uint32_t id) const { return FindById(sounds, id); }
const MusicDef* Bank::FindMusic(uint32_t id) const { return FindById(musics, id); }
const ParameterDef* Bank::FindParameter(uint32_t id) const { return FindById(parameters, id); }
const SwitchGroupDef* Bank::FindSwitchGroup(uint32_t id) const { return FindById(switchGroups, id); }

}  // namespace sky::audio
