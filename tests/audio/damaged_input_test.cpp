// Damaged and hostile inputs of the audio engine: sample files whose headers lie, files that are not
// files, banks past the limits. A damaged sample costs its own sound and nothing else; a bank past a
// limit is refused with a located message; nothing crashes, blocks or allocates what a file claims.

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "audio/bank.h"
#include "audio/bank_loader.h"
#include "audio/sample_data.h"
#include "audio_fixture.h"
#include "support/error_log.h"

namespace audiotest {
namespace {

using sky::AudioResult;

/// A PCM WAV file whose fmt chunk says what the arguments say and whose data holds `dataBytes`
/// bytes of a square wave (the data chunk's own size field says `dataSizeField`).
std::string Wav(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t dataBytes, uint32_t dataSizeField) {
  std::string w;
  // Writes the lowest byte first, as WAV requires, whatever the byte order of the machine: 48000
  // (0xBB80) becomes 80 BB 00 00.
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w.push_back(static_cast<char>(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) w.push_back(static_cast<char>(v >> (8 * i))); };
  // Bytes per frame, counting at least one byte per sample: 2 channels of 16 bits give 4.
  const uint16_t align = static_cast<uint16_t>(channels * std::max<uint16_t>(1, bits / 8));
  w += "RIFF";
  // The RIFF size covers everything after its own 8 bytes: 4 for "WAVE", 24 for the fmt chunk, 8
  // for the data chunk's header, then the data. It uses the real number of bytes, so a false
  // `dataSizeField` stays the one untrue size in the file.
  u32(36 + dataBytes);
  w += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * align);
  u16(align);
  u16(bits);
  w += "data";
  u32(dataSizeField);
  // The level changes every 64 bytes: bytes 0 to 63 are 0xc0, bytes 64 to 127 are 0x40. Both bytes
  // of a 16-bit sample are normally equal, giving -16192 and 16448, so the data is clearly audible
  // and not silence.
  for (uint32_t i = 0; i < dataBytes; ++i) w.push_back(static_cast<char>((i / 64) % 2 ? 0x40 : 0xc0));
  return w;
}
// The honest form: the data chunk states the size it really has.
std::string Wav(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t dataBytes) {
  return Wav(rate, channels, bits, dataBytes, dataBytes);
}

/// A 32-bit float mono WAV holding `values`.
std::string FloatWav(const std::vector<float>& values) {
  std::string w;
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w.push_back(static_cast<char>(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) w.push_back(static_cast<char>(v >> (8 * i))); };
  const uint32_t bytes = static_cast<uint32_t>(values.size() * 4);
  w += "RIFF";
  u32(36 + bytes);
  w += "WAVEfmt ";
  // Format 3 is IEEE float, where the PCM files above use 1. One channel of 4 bytes makes a frame
  // of 4 bytes and 48000 * 4 bytes per second.
  u32(16), u16(3), u16(1), u32(48000), u32(48000 * 4), u16(4), u16(32);
  w += "data";
  u32(bytes);
  // The floats are copied as they lie in memory, which matches the file format on a little-endian
  // machine.
  w.append(reinterpret_cast<const char*>(values.data()), bytes);
  return w;
}
// 4800 equal values with a single odd one, so `at` must be below 4800. FloatWav writes mono, so
// the index is also the frame number: 1000 here is the "frame 1000" that the warning must name.
std::vector<float> Quiet(float odd, size_t at) {
  std::vector<float> v(4800, 0.1f);
  v[at] = odd;
  return v;
}

struct DamagedSample {
  const char* what;
  std::string bytes;     // written as sounds/bad.wav; empty: see `make`
  const char* make;      // "fifo", "folder", "missing" or "" (a file of `bytes`)
  const char* message;   // in the warning, after the file and the pointer
};
// Leaves out the bytes themselves, since the longest row holds almost a megabyte of them.
void PrintTo(const DamagedSample& d, std::ostream* os) { *os << d.what << ": expects \"" << d.message << "\""; }

// Several rows sit just past an edge. 8000 * 121 bytes at 8 bits and 8000 Hz last 121 s against a
// limit of 120. Cutting a file to 20 bytes leaves "RIFF", the size, "WAVE", "fmt " and the chunk's
// length, but none of the format's fields.
std::vector<DamagedSample> DamagedSamples() {
  return {
      {"header says 1 Hz (a 64 GB conversion)", Wav(1, 1, 16, 96000), "", "its header says 1 Hz"},
      {"header says 300 channels", Wav(48000, 300, 16, 9600), "", "its header says 300 channels"},
      {"only the first bytes of a header", Wav(48000, 1, 16, 0).substr(0, 20), "", "cannot read sample file"},
      {"no audio at all", "just some words, not a sound", "", "it is not a sound file the game reads (WAV, FLAC"},
      {"an empty file", "", "", "cannot read sample file"},
      {"a NaN among its float samples", FloatWav(Quiet(std::nanf(""), 1000)), "", "NaN or infinite) at frame 1000"},
      {"an infinity among its float samples", FloatWav(Quiet(INFINITY, 7)), "", "NaN or infinite) at frame 7"},
      {"longer than a sample may last", Wav(8000, 1, 8, 8000 * 121), "", "longer than the 120 s"},
      {"one frame at 96 kHz (less than one at the engine's rate)", Wav(96000, 1, 8, 1), "", "too short to play at"},
      {"a missing file", "", "missing", "sample file not found"},
      {"a folder", "", "folder", "is a folder, not a file"},
      {"a FIFO (would block the load for ever)", "", "fifo", "is a FIFO, not a regular file"},
  };
}

class DamagedSampleTest : public AudioTest, public ::testing::WithParamInterface<DamagedSample> {};

// Loads a bank with two sounds on the damaged file and one on a good file. The load must succeed
// with a warning for each damaged sound, the damaged sounds must end at once in silence, and the
// good one must still be heard.
TEST_P(DamagedSampleTest, CostsItsOwnSoundAndTheRestOfTheBankPlays) {
  const DamagedSample& d = GetParam();
  SCOPED_TRACE(d.what);
  const std::string sounds = content.Root() + "/sounds";
  std::filesystem::create_directories(sounds);
  const std::string bad = sounds + "/bad.wav";
  // "missing" matches none of the three branches, so nothing is created. An empty `make` writes
  // `bytes` even if there are none, which gives the empty file. Streaming a std::string also
  // writes the zero bytes inside it, where a `const char*` would stop at the first.
  if (std::string(d.make) == "fifo") ASSERT_EQ(mkfifo(bad.c_str(), 0600), 0);
  else if (std::string(d.make) == "folder") std::filesystem::create_directories(bad);
  else if (std::string(d.make).empty()) std::ofstream(bad, std::ios::binary) << d.bytes;
  std::vector<float> tone(4800);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = std::sin(static_cast<float>(i) * 0.05f) * 0.5f;
  WriteWav(sounds + "/good.wav", tone);
  content.WriteFile("banks/Voices.json", R"({"sounds": {
      "Bad": {"type": "sample", "file": "bad.wav"},
      "BadLoop": {"type": "sample", "file": "bad.wav", "loop": true},
      "Good": {"type": "sample", "file": "good.wav"}},
    "events": {"Play_Bad": [{"action": "play", "target": "Bad"}, {"action": "play", "target": "BadLoop"}],
               "Play_Good": [{"action": "play", "target": "Good"}]}})");
  OpenAudio(content.Root());
  uint32_t id = 0;
  std::string error;
  std::vector<std::string> warnings;
  ASSERT_EQ(audio.LoadBank("Voices", &id, &error, &warnings), AudioResult::Success) << error;
  // Two warnings for one damaged file: they are counted by sound, because each sound that uses the
  // file goes silent.
  ASSERT_EQ(warnings.size(), 2u);
  for (const char* sound : {"Bad", "BadLoop"}) {
    // The warnings come in the order Bad, BadLoop. The comparison goes through std::string so that
    // it compares text and not two pointers.
    const std::string& w = warnings[sound == std::string("Bad") ? 0 : 1];
    EXPECT_NE(w.find("Voices.json: /sounds/" + std::string(sound) + "/file: "), std::string::npos) << w;
    EXPECT_NE(w.find(d.message), std::string::npos) << w;
    EXPECT_NE(w.find("the sound \"" + std::string(sound) + "\" is silent"), std::string::npos) << w;
  }
  EXPECT_EQ(Logged(sky::LogLevel::Warning).size(), 2u) << "the game logs what the check reports";
  EXPECT_TRUE(Logged(sky::LogLevel::Error).empty());

  Capture();
  EXPECT_NE(Post("Play_Bad", kObjA, sky::kCallbackEndOfEvent), 0u);
  Frames(6);
  // The event started two sounds, and its end is reported once, after both are done. BadLoop
  // matters here: a silent sound that really looped would keep the event from ending.
  EXPECT_EQ(Of(sky::kCallbackEndOfEvent).size(), 1u) << "the silent sounds end at once";
  EXPECT_LT(Rms(out, 0, out.size() / 2), 1e-6) << "and play nothing";
  // `out` holds two values per frame, hence the halving. The position is taken before the good
  // sound is posted, so the silence recorded so far does not lower the level measured below.
  const uint64_t from = out.size() / 2;
  EXPECT_NE(Post("Play_Good"), 0u);
  Frames(6);
  EXPECT_GT(Rms(out, from, out.size() / 2), 0.05) << "the rest of the bank plays";
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedSampleTest, ::testing::ValuesIn(DamagedSamples()));

TEST(SampleHeaders, FramesThatTheFileCannotHoldAreRefusedBeforeAnythingIsAllocated) {
  // The data chunk says 2 GB; the file holds 200 bytes. Unless the reader clips it to the file, the
  // header check refuses it; either way no buffer of the claimed size is made.
  const std::string path = ::testing::TempDir() + "/liar.wav";
  // The size field claims 2147483632 bytes, which at 4 bytes per frame would be 536870908 frames.
  std::ofstream(path, std::ios::binary) << Wav(48000, 2, 16, 200, 0x7ffffff0u);
  sky::audio::SampleData data;
  std::string error;
  const AudioResult r = sky::audio::LoadSampleFile(path, 48000, data, error);
  // The 200 bytes really present make 50 frames of 4 bytes, and the file's rate equals the
  // requested one, so conversion adds none. If the file is refused instead, the message has to
  // name it.
  if (r == AudioResult::Success) EXPECT_LE(data.frameCount, 50);
  else EXPECT_NE(error.find(path), std::string::npos) << error;
}

TEST(SampleHeaders, AFileThatCannotBeReadLeavesNoDescriptorOpen) {
  const std::string path = ::testing::TempDir() + "/words.wav";
  std::ofstream(path, std::ios::binary) << "just some words, not a sound";
  // Counts the entries of /proc/self/fd, which Linux provides. Listing the folder opens a
  // descriptor itself, but that happens in both counts and cancels out.
  auto open = [] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  const size_t before = open();
  // Repeated so that a descriptor left open by each failed call would show as a difference of 20.
  for (int i = 0; i < 20; ++i) {
    sky::audio::SampleData data;
    std::string error;
    EXPECT_EQ(sky::audio::LoadSampleFile(path, 48000, data, error), AudioResult::InvalidFile);
  }
  EXPECT_EQ(open(), before);
}

struct BankPastALimit {
  const char* what;
  std::string json;
  // Empty for the rows whose text fails while it is being parsed: there is no finished value to
  // point at, and the test then checks the file name in front and the message.
  const char* pointer;
  const char* message;
};
void PrintTo(const BankPastALimit& b, std::ostream* os) {
  *os << b.what << ": expects \"" << b.message << "\"";
  if (*b.pointer) *os << " at " << b.pointer;
}

std::vector<BankPastALimit> BanksPastLimits() {
  std::string manyNotes = R"({"sounds": {"S": {"type": "notes", "notes": [)";
  // The loop runs to kMaxPatternNotes inclusive, which makes one note more than allowed. The comma
  // is left out before the first note.
  for (size_t i = 0; i <= sky::audio::kMaxPatternNotes; ++i) manyNotes += std::string(i ? "," : "") + "[0, 60, 1]";
  manyNotes += "]}}}";
  std::string rests;
  // 1100 rests in a track repeated 1024 times come to 1,126,400 steps: a short text that unfolds
  // into a very long pattern, so its length in the file says little about the cost.
  for (int i = 0; i < 1100; ++i) rests += ". ";
  // 4294967297 is 2^32 + 1. Cut to 32 bits it would become 1, a valid velocity, so the range has
  // to be checked on the full number. The nested objects fail earlier than the depth limit: a
  // second "{" stands where a key belongs, so the message gives a line and column.
  return {
      {"arrays nested 100,000 deep", std::string(100000, '['), "", "nest deeper than 128 levels"},
      {"objects nested 200 deep", R"({"sounds": )" + std::string(200, '{'), "", "line 1, column"},
      {"more notes than a sound may hold", manyNotes, "/sounds/S/notes", "more than 65536 notes"},
      {"a sequence repeated past the step limit",
       R"({"sounds": {"S": {"type": "notes", "tracks": [{"repeat": 1024, "seq": ")" + rests + R"("}]}}})",
       "/sounds/S/tracks/0/seq", "steps are allowed"},
      {"a velocity that wraps around to 1", R"({"sounds": {"S": {"type": "notes", "notes": [[0, 60, 1, 4294967297]]}}})",
       "/sounds/S/notes/0/3", "velocity from 1 to 127"},
      {"a note at beat 1e308", R"({"sounds": {"S": {"type": "notes", "notes": [[1e308, 60, 1]]}}})",
       "/sounds/S/notes/0/0", "start beat from 0 to 100000"},
      {"a note lasting 1e308 beats", R"({"sounds": {"S": {"type": "notes", "notes": [[0, 60, 1e308]]}}})",
       "/sounds/S/notes/0/2", "length in beats"},
  };
}

class BankPastALimitTest : public AudioTest, public ::testing::WithParamInterface<BankPastALimit> {};

TEST_P(BankPastALimitTest, IsRefusedWithALocatedMessage) {
  skytest::ExpectErrorLog("bank \"Big\" not loaded");
  const BankPastALimit& b = GetParam();
  SCOPED_TRACE(b.what);
  OpenAudio(content.Root());
  content.WriteFile("banks/Big.json", b.json);
  uint32_t id = 1;
  std::string error;
  EXPECT_EQ(audio.LoadBank("Big", &id, &error, nullptr), AudioResult::InvalidFile);
  EXPECT_EQ(id, 0u);
  // The failure text is cut to 400 characters in case the message quotes a long part of these
  // large inputs.
  EXPECT_NE(error.find("Big.json: " + std::string(b.pointer)), std::string::npos) << error.substr(0, 400);
  EXPECT_NE(error.find(b.message), std::string::npos) << error.substr(0, 400);
  ASSERT_EQ(Logged(sky::LogLevel::Error).size(), 1u);
  // The caller's `error` must appear whole within the logged line, so a tool that prints the one
  // and a player's log agree.
  EXPECT_NE(Logged(sky::LogLevel::Error)[0].find(error), std::string::npos) << "the game logs what the check reports";
}

INSTANTIATE_TEST_SUITE_P(Files, BankPastALimitTest, ::testing::ValuesIn(BanksPastLimits()));

class DamagedBankTest : public AudioTest {};

TEST_F(DamagedBankTest, ABankFileThatIsAFifoOrAFolderIsRefusedWithoutWaiting) {
  skytest::ExpectErrorLog("is a FIFO, not a regular file");
  skytest::ExpectErrorLog("is a folder, not a file");
  OpenAudio(content.Root());
  // This also creates the banks folder if it is not there yet, which mkfifo below needs, as it
  // makes no parent folders.
  std::filesystem::create_directories(content.Root() + "/banks/Folder.json");
  // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody does
  // here. A loader that opened the file before looking at its type would hang this test.
  ASSERT_EQ(mkfifo((content.Root() + "/banks/Fifo.json").c_str(), 0600), 0);
  // std::pair deduces `const char*` from the literals, so both entries have the same type although
  // the texts differ in length.
  for (const auto& [name, why] : {std::pair{"Folder", "is a folder, not a file"},
                                  std::pair{"Fifo", "is a FIFO, not a regular file"}}) {
    uint32_t id = 1;
    std::string error;
    EXPECT_EQ(audio.LoadBank(name, &id, &error, nullptr), AudioResult::InvalidFile) << name;
    EXPECT_NE(error.find(std::string(name) + ".json " + why), std::string::npos) << error;
  }
}

// Scene data names events, switches and parameters; when no loaded bank knows one, the message
// names it as the scene did, not by its number.
TEST_F(DamagedBankTest, IdsThatNoBankKnowsAreNamedInMessages) {
  skytest::ExpectErrorLog("is not in any loaded bank");
  OpenAudio(content.Root());
  content.WriteFile("banks/Small.json", R"({"switchGroups": {"Group": ["A"]}, "events": {"E": [{"action": "stopAll"}]}})");
  LoadOk("Small");
  // The calls below pass plain numbers, so the names expected in the messages must have been
  // remembered when Named made the ids.
  const sky::SoundEventRef event = sky::SoundEventRef::Named("Play_Nowhere");
  const sky::SwitchRef sw = sky::SwitchRef::Named("Group", "Value_Nowhere");
  const sky::ParameterRef parameter = sky::ParameterRef::Named("Volume_Nowhere");
  EXPECT_EQ(audio.PostEvent(event.id, kObjA, "lamp"), 0u);
  // The group exists in the bank and its value does not; that is enough for IdNotFound, and the
  // message shows both as "Group = Value_Nowhere".
  EXPECT_EQ(audio.SetSwitch(sw.groupId, sw.valueId, kObjA, "lamp"), AudioResult::IdNotFound);
  EXPECT_EQ(audio.SetGlobalParameter(parameter.id, 1), AudioResult::IdNotFound);
  for (const char* name : {"\"Play_Nowhere\"", "Group = Value_Nowhere", "\"Volume_Nowhere\""})
    EXPECT_EQ(LoggedContaining(name), 1) << name;
  EXPECT_EQ(LoggedContaining("0x"), 0);
  // An id that no data ever named still reads as a number.
  EXPECT_EQ(sky::AudioNameOf(0x12345678u), "0x12345678");
}

}  // namespace
}  // namespace audiotest
