#pragma once
// Reads a bank file into a `Bank`, checking everything it reads.

#include <string>
#include <string_view>
#include <vector>

#include "audio/bank.h"
#include "platform/audio.h"

namespace sky::audio {

/// Largest bank file read, in bytes (the shipped banks are under 16 kB).
inline constexpr size_t kMaxBankFileBytes = 4u << 20;

/// Reads `<contentRoot>/banks/<name>.json` and the sample files it names (from
/// `<contentRoot>/sounds/`), converting samples to `sampleRate`. Returns Success, FileNotFound (no
/// bank file) or InvalidFile; on failure `error` names the file, the JSON pointer and what was
/// expected, and `out` is left in an unspecified state. A sample file that is missing or cannot be
/// read does not fail the bank: its sound is silent and `out.warnings` says why. Every check of a
/// bank's content happens here, so the game and `skyloop check` see the same. Synthesizer channels
/// are not assigned here. Main thread (or any thread that is not the mixer's); allocates.
AudioResult LoadBankFile(const std::string& contentRoot, std::string_view name, int sampleRate, Bank& out,
                         std::string& error);

/// Same, from JSON text already in memory; `path` is only used in messages and for nothing else.
AudioResult ParseBank(const std::string& text, const std::string& path, const std::string& contentRoot,
                      std::string_view name, int sampleRate, Bank& out, std::string& error);

}  // namespace sky::audio
