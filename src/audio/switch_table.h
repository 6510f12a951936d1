#pragma once
// The switch values set on objects, as the mixer sees them: a fixed table, so setting and reading
// allocate nothing. Mixer thread only.

#include <cstdint>

#include "platform/audio.h"

namespace sky::audio {

class SwitchTable {
 public:
  static constexpr int kCapacity = 512;

  /// Sets `group` to `value` on `object`. False when the table is full (the value is not kept).
  bool Set(AudioObjectId object, uint32_t group, uint32_t value);
  /// The value of `group` on `object`, or 0 when none was set.
  uint32_t Get(AudioObjectId object, uint32_t group) const;
  void Clear() { count_ = 0; }
  /// Forgets every value of `group` (its bank was unloaded): objects of scenes long gone would
  /// otherwise fill the table over a long run.
  void RemoveGroup(uint32_t group);
  int Count() const { return count_; }

 private:
  struct Entry {
    AudioObjectId object;
    uint32_t group;
    uint32_t value;
  };
  Entry entries_[kCapacity] = {};
  int count_ = 0;
};

}  // namespace sky::audio
