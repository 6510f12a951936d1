#pragma once
// The lines of a replay file as the format spells them (docs/replay-format.md), and the running
// checksum of its end line: what writing, snapshots and recovery put into a file.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/replay.h"

namespace skyloop::replay_format {

inline constexpr const char* kFormat = "skyloop-replay";
/// The frame steps a steps line holds at most.
inline constexpr size_t kStepsPerLine = 600;

/// FNV-1a over `n` bytes, from `h`: the checksum of a replay's lines (and the content hash).
inline uint64_t Fnv(uint64_t h, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

/// 16 lower-case hex digits.
inline std::string Hex(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string HeaderLine(const ReplayHeader& h);
std::string LoadLine(uint64_t frame, const std::string& scene);
std::string FactLine(uint64_t frame, const std::string& kind, const std::string& value);
std::string EventLine(const ReplayEvent& e);
std::string StepsLine(uint64_t from, const double* steps, size_t n);
/// The audio clock of frames `from` on, as increments from the clock of the frame before (0 before
/// frame 0).
std::string AudioLine(uint64_t from, const uint64_t* increments, size_t n);
/// Which output blocks of the sound took the audio engine's commands (version 4), learnt during frame
/// `from` and after: pairs of increments, of the block's first sample and of the commands taken since
/// the start, from the pair before (0 before the first).
std::string TakenLine(uint64_t from, const uint64_t* increments, size_t n);
/// A progress line of a fixed-step session: `frames` frames had run when it was written.
std::string MarkLine(uint64_t frames);
std::string EndLine(uint64_t frames, uint64_t check);

}  // namespace skyloop::replay_format
