#pragma once
// Cutting a SoundFont 2 file down to some of its presets: the presets kept, the zones of them that the
// notes to be played can reach (a zone's key and velocity ranges), the instruments those zones use and
// their zones that the notes reach, the samples of these (and the samples they are linked to), and
// only those samples' data. Every index of the preset and instrument hydra is renumbered, so the file
// is as consistent as the original; each kept sample's points are copied with the 46 points that
// follow its end (the format's guard points), so a synthesizer reads the same values around every
// sample. The browser build preloads the soundfont the banks need instead of the whole General MIDI set.

#include <compare>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sky::tools {

struct PresetId {
  int bank = 0;
  int program = 0;
  auto operator<=>(const PresetId&) const = default;
};

/// The presets of a SoundFont 2 file, in the file's order. False with `error` set when the file is not
/// a SoundFont 2 file or its hydra is not consistent.
bool ListSoundfontPresets(const std::vector<uint8_t>& sf2, std::vector<PresetId>& presets, std::string& error);

/// The notes (key, velocity) to be played on each preset kept; an empty set keeps the whole preset.
using PresetNotes = std::map<PresetId, std::set<std::pair<int, int>>>;

/// Writes into `out` a SoundFont 2 file with only the presets in `keep`, cut as described above. The
/// INFO chunk is kept as it is. False with `error` set when the file cannot be read or a preset of
/// `keep` is not in it.
bool CutSoundfont(const std::vector<uint8_t>& sf2, const PresetNotes& keep, std::vector<uint8_t>& out,
                  std::string& error);

/// A channel set up for a sound, as Synth::SetupChannel sets it up, and the notes the sound plays.
struct ChannelSetup {
  bool percussion = false;
  int bank = 0;
  int program = 0;
  std::vector<std::pair<int, int>> notes;  // key, velocity
};

/// The presets the synthesizer selects for these channels, as Synth::SetupChannel selects them: the
/// bank (128 for percussion) and program asked for, else the same program of bank 0 (the first kit of
/// bank 128 for percussion), each with the notes played on it. Always holds what every channel starts
/// with (bank 0 program 0, and the first kit), whole when no sound plays on it. A preset that is not
/// in `available` at all is left out.
PresetNotes PresetsSelected(const std::vector<ChannelSetup>& setups, const std::vector<PresetId>& available);

}  // namespace sky::tools
