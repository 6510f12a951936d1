#pragma once
// Reads a bank file into a `Bank`, checking everything it reads.

#include <string>
#include <string_view>
#include <vector>

#include "audio/bank.h"
#include "platform/audio.h"

namespace sky::audio {

/// Reads `<contentRoot>/banks/<name>.json` and the sample files it names (from
/// `<contentRoot>/sounds/`), converting samples to `sampleRate`. Returns Success, FileNotFound (the
/// bank or a sample file is missing) or InvalidFile; on failure `error` names the file, the JSON
/// pointer and what was expected, and `out` is left in an unspecified state. Synthesizer channels are
/// not assigned here. Main thread (or any thread that is not the mixer's); allocates.
AudioResult LoadBankFile(const std::string& contentRoot, std::string_view name, int sampleRate, Bank& out,
                         std::string& error);

/// Same, from JSON text already in memory; `path` is only used in messages and for nothing else.
AudioResult ParseBank(const std::string& text, const std::string& path, const std::string& contentRoot,
                      std::string_view name, int sampleRate, Bank& out, std::string& error);

/// Loads every bank in `<contentRoot>/banks/` as the game would and collects what is wrong:
/// `errors` (a bank that would not load) and `warnings` (what `Bank::warnings` holds). This is what
/// `skyloop check` runs for the banks. Main thread; allocates.
void CheckBankFiles(const std::string& contentRoot, int sampleRate, std::vector<std::string>& errors,
                    std::vector<std::string>& warnings);

}  // namespace sky::audio
