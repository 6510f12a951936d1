// skyloop-soundfont-cut CONTENT SOUNDFONT OUT: writes to OUT the soundfont SOUNDFONT cut down to the
// presets the banks of CONTENT/banks select (read by the game's own bank loader), with only the zones,
// instruments and samples the banks' notes reach (see soundfont_cut.h). The browser build preloads the result.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/bank_loader.h"
#include "soundfont_cut.h"

namespace fs = std::filesystem;

// Turns the banks' note sounds into a list of channel setups, matches that list against the
// presets the soundfont offers, and cuts the soundfont to the match. Both soundfonts are held in
// memory, so OUT is not opened or truncated until the cut has succeeded. The first failure ends
// the run: exit code 2 for a wrong argument count, 1 for anything else.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: skyloop-soundfont-cut CONTENT SOUNDFONT OUT\n");
    return 2;
  }
  const std::string content = argv[1];
  std::vector<sky::tools::ChannelSetup> setups;
  std::error_code ec;
  std::vector<std::string> names;
  // With an error_code, a missing folder or failed step sets ec instead of throwing, and the check
  // below reports it.
  for (auto it = fs::directory_iterator(fs::path(content) / "banks", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    if (it->path().extension() == ".json") names.push_back(it->path().stem().string());
  if (ec || names.empty()) {
    std::fprintf(stderr, "skyloop-soundfont-cut: no banks in %s/banks\n", content.c_str());
    return 1;
  }
  for (const std::string& name : names) {
    sky::audio::Bank bank;
    std::string error;
    if (sky::audio::LoadBankFile(content, name, 48000, bank, error) != sky::AudioResult::Success) {
      std::fprintf(stderr, "skyloop-soundfont-cut: bank %s: %s\n", name.c_str(), error.c_str());
      return 1;
    }
    for (const auto& s : bank.sounds)
      if (s.kind == sky::audio::SoundKind::Notes) {
        // One setup per Notes sound, even when several share a preset; its note list starts empty
        // and is filled through back().
        setups.push_back({s.percussion, s.bankNumber, s.program, {}});
        for (const auto& n : s.pattern.notes) setups.back().notes.push_back({n.key, n.velocity});
      }
  }
  std::ifstream in(argv[2], std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::vector<uint8_t> sf2((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<sky::tools::PresetId> available;
  std::vector<uint8_t> cut;
  std::string error;
  // Order matters: listing fills available before PresetsSelected reads it. A failed open leaves
  // in false, and error is then still empty, hence the separate message.
  if (!in || !sky::tools::ListSoundfontPresets(sf2, available, error) ||
      !sky::tools::CutSoundfont(sf2, sky::tools::PresetsSelected(setups, available), cut, error)) {
    std::fprintf(stderr, "skyloop-soundfont-cut: %s: %s\n", argv[2], in ? error.c_str() : "cannot be read");
    return 1;
  }
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(cut.data()), static_cast<std::streamsize>(cut.size()));
  out.close();
  // Checked after close, so a failed open, write or final flush is caught here.
  if (!out) {
    std::fprintf(stderr, "skyloop-soundfont-cut: cannot write %s\n", argv[3]);
    return 1;
  }
  std::vector<sky::tools::PresetId> kept;
  // Counts the presets from the cut bytes themselves, not from the selection.
  sky::tools::ListSoundfontPresets(cut, kept, error);
  std::printf("%zu of %zu presets, %zu of %zu bytes in %s\n", kept.size(), available.size(), cut.size(), sf2.size(),
              argv[3]);
  return 0;
}
