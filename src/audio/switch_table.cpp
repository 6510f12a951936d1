/*
 * Linear searches over the first count_ entries: Set overwrites a match before it appends, so a
 * pair occurs once at most and Get can stop at the first hit.
 */
#include "audio/switch_table.h"

namespace sky::audio {

bool SwitchTable::Set(AudioObjectId object, uint32_t group, uint32_t value) {
  for (int i = 0; i < count_; ++i) {
    if (entries_[i].object == object && entries_[i].group == group) {
      entries_[i].value = value;
      return true;
    }
  }
  if (count_ >= kCapacity) return false;
  entries_[count_++] = {object, group, value};
  return true;
}

uint32_t SwitchTable::Get(AudioObjectId object, uint32_t group) const {
  for (int i = 0; i < count_; ++i)
    if (entries_[i].object == object && entries_[i].group == group) return entries_[i].value;
  return 0;
}

void SwitchTable::RemoveGroup(uint32_t group) {
  int kept = 0;
  // Compacts in place: kept never passes i, so no unread entry is overwritten.
  for (int i = 0; i < count_; ++i)
    if (entries_[i].group != group) entries_[kept++] = entries_[i];
  count_ = kept;
}

}  // namespace sky::audio
