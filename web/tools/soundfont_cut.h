#pragma once
// Cutting a SoundFont 2 file down to some of its presets: the presets kept, the instruments their zones
// use, the samples those instruments' zones use (and the samples these are linked to), and only those
// samples' data. Every index of the preset and instrument hydra is renumbered, so the file is as
// consistent as the original; each kept sample's points are copied with the 46 points that follow
// its end (the format's guard points), so a synthesizer reads the same values around every sample.
// The browser build preloads the soundfont the banks need instead of the whole General MIDI set.

#include <compare>
#include <cstdint>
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

/// Writes into `out` a SoundFont 2 file with only the presets in `keep`, as described above. The INFO
/// chunk is kept as it is. False with `error` set when the file cannot be read or a preset of `keep`
/// is not in it.
bool CutSoundfont(const std::vector<uint8_t>& sf2, const std::set<PresetId>& keep, std::vector<uint8_t>& out,
                  std::string& error);

/// The presets the synthesizer selects for channels set up with these (percussion, bank, program)
/// triples, as Synth::SetupChannel selects them: the bank (128 for percussion) and program asked for,
/// else the same program of bank 0 (the first kit of bank 128 for percussion). Always holds what
/// every channel starts with (bank 0 program 0, and the first kit). A preset that is not in
/// `available` at all is left out.
struct ChannelSetup {
  bool percussion = false;
  int bank = 0;
  int program = 0;
};
std::set<PresetId> PresetsSelected(const std::vector<ChannelSetup>& setups, const std::vector<PresetId>& available);

}  // namespace sky::tools
