#pragma once
// Note patterns: the notes a synthesizer sound plays, in beats, and the compact step notation that
// banks write them in (see docs/bank-format.md, "Note patterns").

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sky::audio {

/// Most notes in one pattern, and most steps one sequence spans (tokens times repeats): a bank file
/// sizes the pattern, so it is bounded.
inline constexpr size_t kMaxPatternNotes = 65536;
inline constexpr size_t kMaxSequenceSteps = size_t{1} << 20;

/// One note. Times are in beats from the start of its pattern; `key` is a MIDI key (60 = C4).
struct Note {
  double beat = 0;
  double beats = 0;
  uint8_t key = 60;
  uint8_t velocity = 100;
};

/// The notes of one sound, sorted by start. A pattern repeats every `lengthBeats` when it loops.
struct NotePattern {
  std::vector<Note> notes;
  double lengthBeats = 0;
};

/// How one step sequence is read: the key for hit symbols, the step length, the default velocity.
struct SequenceStyle {
  double startBeat = 0;
  double stepBeats = 0.25;
  int hitKey = -1;        // key played by "x", "X" and "o"; -1: hit symbols are an error
  int velocity = 100;
  double gate = 0.9;      // sounding share of the last step of a note
  int repeat = 1;
};

/// Parses a key: a MIDI number ("36") or a note name ("C4", "F#3", "Bb2", "C-1"). -1 when invalid.
int ParseKey(std::string_view text);

/// Appends the notes of a step sequence ("A2 . A2 _ | C3+E3 x X o ? !") to `pattern`. Returns the
/// number of beats the sequence spans (all repeats), or a negative value with `error` set to what is
/// wrong (naming the offending token, or the limit passed: kMaxSequenceSteps, kMaxPatternNotes).
double AppendSequence(std::string_view seq, const SequenceStyle& style, NotePattern& pattern,
                      std::string& error);

/// Sorts the notes by start (stable, so chords keep their written order).
void SortPattern(NotePattern& pattern);

/// Index of the first note whose start is at or after `beat` (binary search; the pattern is sorted).
size_t FirstNoteAtOrAfter(const NotePattern& pattern, double beat);

}  // namespace sky::audio
