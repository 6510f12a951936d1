// The soundfont the browser build preloads: the General MIDI soundfont cut down to the presets the
// shipped banks select. The cut file must be a consistent SoundFont 2 file that the synthesizer plays
// exactly as it plays the whole one, and damaged files must be refused with a reason.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/audio_system.h"
#include "audio/bank_loader.h"
#include "audio/synth.h"
#include "soundfont_cut.h"

namespace {

using sky::tools::PresetId;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The channel setups of every notes sound of the shipped banks, read by the game's bank loader.
std::vector<sky::tools::ChannelSetup> ShippedSetups() {
  std::vector<sky::tools::ChannelSetup> setups;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(SKYLOOP_CONTENT_DIR) + "/banks")) {
    sky::audio::Bank bank;
    std::string error;
    EXPECT_EQ(sky::audio::LoadBankFile(SKYLOOP_CONTENT_DIR, entry.path().stem().string(), 48000, bank, error),
              sky::AudioResult::Success)
        << error;
    for (const auto& s : bank.sounds)
      if (s.kind == sky::audio::SoundKind::Notes) {
        setups.push_back({s.percussion, s.bankNumber, s.program, {}});
        for (const auto& n : s.pattern.notes) setups.back().notes.push_back({n.key, n.velocity});
      }
  }
  return setups;
}

class SoundfontCut : public ::testing::Test {
 protected:
  void SetUp() override {
    full_ = ReadAll(sky::audio::kDefaultSoundfont);
    ASSERT_GT(full_.size(), 1000000u) << sky::audio::kDefaultSoundfont << " (timgm6mb-soundfont) is needed";
    std::string error;
    ASSERT_TRUE(sky::tools::ListSoundfontPresets(full_, available_, error)) << error;
    dir_ = std::filesystem::temp_directory_path() / ("skyloop-sf2-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::vector<uint8_t> full_;
  std::vector<PresetId> available_;
  std::filesystem::path dir_;
};

std::set<PresetId> Ids(const sky::tools::PresetNotes& presets) {
  std::set<PresetId> ids;
  for (const auto& [id, notes] : presets) ids.insert(id);
  return ids;
}

TEST_F(SoundfontCut, KeepsExactlyThePresetsAskedForInAConsistentFile) {
  const sky::tools::PresetNotes whole{{{0, 4}, {}}, {{0, 33}, {}}, {{128, 0}, {}}};
  const sky::tools::PresetNotes some{{{0, 4}, {{60, 100}}}, {{0, 33}, {{40, 90}}}, {{128, 0}, {{36, 100}, {42, 80}}}};
  for (const auto& keep : {whole, some}) {
    std::vector<uint8_t> cut, again;
    std::string error;
    ASSERT_TRUE(sky::tools::CutSoundfont(full_, keep, cut, error)) << error;
    std::vector<PresetId> kept;
    ASSERT_TRUE(sky::tools::ListSoundfontPresets(cut, kept, error)) << error;
    EXPECT_EQ(std::set<PresetId>(kept.begin(), kept.end()), Ids(keep));
    EXPECT_EQ(kept.size(), keep.size());
    EXPECT_LT(cut.size(), full_.size() / 4);
    // Every index of the cut hydra resolves (the cutter checks the file it reads as it checks this one),
    // and cutting the cut file again changes nothing.
    ASSERT_TRUE(sky::tools::CutSoundfont(cut, keep, again, error)) << error;
    EXPECT_EQ(again, cut);
  }
  // A few notes need fewer samples than the whole presets: a kit's two drums are a small part of it.
  std::vector<uint8_t> a, b;
  std::string error;
  ASSERT_TRUE(sky::tools::CutSoundfont(full_, whole, a, error)) << error;
  ASSERT_TRUE(sky::tools::CutSoundfont(full_, some, b, error)) << error;
  EXPECT_LT(b.size(), a.size() / 2);
  // Cutting to every preset keeps all of them.
  sky::tools::PresetNotes all;
  for (const PresetId& id : available_) all[id];
  std::vector<PresetId> kept;
  ASSERT_TRUE(sky::tools::CutSoundfont(full_, all, a, error)) << error;
  ASSERT_TRUE(sky::tools::ListSoundfontPresets(a, kept, error)) << error;
  EXPECT_EQ(kept, available_);
}

TEST_F(SoundfontCut, SelectsWhatTheSynthesizerSelectsForTheBanks) {
  const std::vector<sky::tools::ChannelSetup> setups{
      {false, 0, 4, {{60, 100}}},   // there
      {false, 5, 33, {{40, 90}}},   // no such bank: program 33 of bank 0
      {false, 0, 33, {{41, 90}}},   // the same preset, other notes
      {true, 128, 0, {{36, 100}}},  // the standard kit
      {true, 0, 99, {{38, 70}}},    // percussion always picks from bank 128: kit 99 is not there, the first kit is
  };
  const sky::tools::PresetNotes selected = sky::tools::PresetsSelected(setups, available_);
  const sky::tools::PresetNotes expected{{{0, 0}, {}},  // what every channel starts with, no note played on it
                                         {{0, 4}, {{60, 100}}},
                                         {{0, 33}, {{40, 90}, {41, 90}}},
                                         {{128, 0}, {{36, 100}, {38, 70}}}};
  EXPECT_EQ(selected, expected);
  // The shipped banks select a few dozen of the soundfont's presets, each of them there.
  const sky::tools::PresetNotes shipped = sky::tools::PresetsSelected(ShippedSetups(), available_);
  EXPECT_GT(shipped.size(), 4u);
  EXPECT_LT(shipped.size(), available_.size() / 2);
}

TEST_F(SoundfontCut, RefusesDamagedFiles) {
  const char* pdta = "pdta";
  const auto hydra = std::search(full_.begin(), full_.end(), pdta, pdta + 4);
  auto at = [&](const char* id) {  // a chunk of the hydra
    return static_cast<size_t>(std::search(hydra, full_.end(), id, id + 4) - full_.begin());
  };
  auto size = [&](const char* id) {
    const size_t p = at(id) + 4;
    return static_cast<size_t>(full_[p] | (full_[p + 1] << 8) | (full_[p + 2] << 16));
  };
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* says;
  };
  const std::vector<Case> cases{
      {"not RIFF", [](auto& f) { f[0] = 'X'; }, "not a SoundFont 2 file"},
      {"cut short", [](auto& f) { f.resize(f.size() / 2); }, "runs past the end of the file"},
      {"no preset headers", [&](auto& f) { std::memcpy(&f[at("phdr")], "phdX", 4); }, "no 'phdr' chunk"},
      {"a chunk longer than its list", [&](auto& f) { f[at("pbag") + 7] = 0x7f; }, "runs past its parent"},
      {"zones that go backwards",
       [&](auto& f) {
         const size_t first = at("phdr") + 8;
         f[first + 38 + 24] = 0xff;  // the second preset's first zone
         f[first + 38 + 25] = 0xff;
       },
       "its zones go backwards"},
      {"a zone naming a missing instrument",
       [&](auto& f) {
         const size_t gens = at("pgen") + 8;
         for (size_t g = gens; g + 4 <= gens + size("pgen"); g += 4)
           if (f[g] == 41 && f[g + 1] == 0) {
             f[g + 2] = 0xff;
             f[g + 3] = 0x7f;
           }
       },
       "which is not there"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> damaged = full_, out;
    c.damage(damaged);
    std::string error;
    EXPECT_FALSE(sky::tools::CutSoundfont(damaged, {{{0, 0}, {}}}, out, error)) << c.what;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
  }
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_FALSE(sky::tools::CutSoundfont(full_, {{{3, 77}, {}}}, out, error));
  EXPECT_EQ(error, "no preset of bank 3, program 77");
}

// Plays `notes` of each preset (a chord of eight at a time, for a quarter of a second, released for
// another) through the synthesizer the game uses, with the whole soundfont and with `cutPath`: every
// block of every channel must be the same, to the bit, and most of them must sound.
void ExpectSameSound(const std::string& cutPath, const std::vector<std::pair<PresetId, std::vector<std::pair<int, int>>>>& play) {
  constexpr int kChannels = 16;
  sky::audio::Synth whole, part;
  std::string error;
  ASSERT_TRUE(whole.Open(sky::audio::kDefaultSoundfont, 48000, kChannels, true, 0.5f, error)) << error;
  ASSERT_TRUE(part.Open(cutPath, 48000, kChannels, true, 0.5f, error)) << error;
  size_t blocks = 0, differing = 0, sounding = 0;
  for (size_t first = 0; first < play.size(); first += kChannels) {
    const size_t count = std::min<size_t>(kChannels, play.size() - first);
    size_t longest = 0;
    for (size_t c = 0; c < count; ++c) {
      const PresetId p = play[first + c].first;
      longest = std::max(longest, play[first + c].second.size());
      for (sky::audio::Synth* s : {&whole, &part}) {
        s->SetupChannel(static_cast<int>(c), p.bank == 128, p.bank, p.program);
        s->SetChannelMix(static_cast<int>(c), 0.8f, 0.0f, 0.4f);
      }
    }
    for (size_t chord = 0; chord < longest; chord += 8)
      for (int phase = 0; phase < 2; ++phase) {
        for (size_t c = 0; c < count; ++c) {
          const auto& notes = play[first + c].second;
          for (size_t n = chord; n < std::min(chord + 8, notes.size()); ++n)
            for (sky::audio::Synth* s : {&whole, &part}) {
              if (phase == 0) s->NoteOn(static_cast<int>(c), notes[n].first, notes[n].second);
              else s->NoteOff(static_cast<int>(c), notes[n].first);
            }
        }
        for (int b = 0; b < 48000 / 4 / sky::audio::kBlockFrames; ++b) {
          whole.RenderBlock();
          part.RenderBlock();
          ++blocks;
          bool same = std::memcmp(whole.MixLeft(), part.MixLeft(), sizeof(float) * 2 * sky::audio::kBlockFrames) == 0;
          float peak = 0;
          for (size_t c = 0; c < count; ++c) {
            const int ch = static_cast<int>(c);
            same = same &&
                   std::memcmp(whole.ChannelLeft(ch), part.ChannelLeft(ch), sizeof(float) * sky::audio::kBlockFrames) == 0 &&
                   std::memcmp(whole.ChannelRight(ch), part.ChannelRight(ch), sizeof(float) * sky::audio::kBlockFrames) == 0;
            for (int i = 0; i < sky::audio::kBlockFrames; ++i) peak = std::max(peak, std::abs(whole.ChannelLeft(ch)[i]));
          }
          differing += same ? 0 : 1;
          sounding += peak > 1e-3f ? 1 : 0;
        }
      }
    for (size_t c = 0; c < count; ++c)
      for (sky::audio::Synth* s : {&whole, &part}) s->CutAll(static_cast<int>(c));
  }
  EXPECT_EQ(differing, 0u) << "of " << blocks << " blocks of " << play.size() << " presets";
  EXPECT_GT(sounding, blocks * 3 / 4) << "the notes must sound for the comparison to mean anything";
}

// The presets the shipped banks select, kept whole: every key at soft, middle and full velocity.
TEST_F(SoundfontCut, PlaysEveryNoteOfWholePresetsAsTheWholeSoundfontDoes) {
  sky::tools::PresetNotes keep;
  for (const auto& [id, notes] : sky::tools::PresetsSelected(ShippedSetups(), available_)) keep[id];
  std::vector<uint8_t> cut;
  std::string error;
  ASSERT_TRUE(sky::tools::CutSoundfont(full_, keep, cut, error)) << error;
  const std::string path = (dir_ / "whole.sf2").string();
  WriteAll(path, cut);
  std::vector<std::pair<PresetId, std::vector<std::pair<int, int>>>> play;
  for (const auto& [id, notes] : keep) {
    play.push_back({id, {}});
    for (int key = 0; key < 128; ++key) play.back().second.push_back({key, std::array{30, 90, 127}[(key / 8) % 3]});
  }
  ExpectSameSound(path, play);
}

// The soundfont the browser build preloads: the notes of the shipped banks, each sound's own notes on
// its preset.
TEST_F(SoundfontCut, PlaysTheShippedBanksAsTheWholeSoundfontDoes) {
  const auto setups = ShippedSetups();
  std::vector<uint8_t> cut;
  std::string error;
  ASSERT_TRUE(sky::tools::CutSoundfont(full_, sky::tools::PresetsSelected(setups, available_), cut, error)) << error;
  EXPECT_LT(cut.size(), full_.size() / 3);
  const std::string path = (dir_ / "banks.sf2").string();
  WriteAll(path, cut);
  const std::set<PresetId> have(available_.begin(), available_.end());
  std::vector<std::pair<PresetId, std::vector<std::pair<int, int>>>> play;
  for (const auto& c : setups) {
    // (As the synthesizer selects; the shipped banks name presets the soundfont has.)
    const PresetId id{c.percussion ? 128 : c.bank, c.program};
    ASSERT_TRUE(have.count(id)) << id.bank << ":" << id.program;
    const std::set<std::pair<int, int>> distinct(c.notes.begin(), c.notes.end());
    if (!distinct.empty()) play.push_back({id, {distinct.begin(), distinct.end()}});
  }
  ExpectSameSound(path, play);
}

}  // namespace
