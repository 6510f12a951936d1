#pragma once
// What the music and sound players report to the mixer while they render. Mixer thread only.

#include <cstdint>

#include "platform/audio.h"

namespace sky::audio {

class PlaybackListener {
 public:
  virtual ~PlaybackListener() = default;
  /// An instance started by post slot `post` has ended (or was stopped); heard at `sample`.
  virtual void OnInstanceEnded(int post, uint64_t sample) = 0;
  /// A beat of a music started by `post` is heard at `sample`; `isBar` on the first beat of a bar.
  virtual void OnMusicBeat(int post, uint64_t sample, int beat, int bar, bool isBar) = 0;
  /// The first frame of an instance started by `post` is heard at `sample`.
  virtual void OnFirstSample(int post, uint64_t sample) = 0;
  /// The switch value set on `object` for `group`, 0 when none.
  virtual uint32_t SwitchValue(AudioObjectId object, uint32_t group) const = 0;
};

}  // namespace sky::audio
