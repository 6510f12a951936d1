/*
 * Turns textual note sequences into timed notes and finds notes by beat. `AppendSequence` cuts the
 * text into tokens of one step each, has `ParseKey` resolve note names, and appends to a pattern
 * that may already hold other sequences. It does not keep the pattern in beat order, so
 * `SortPattern` must run after the last append and before `FirstNoteAtOrAfter`, which searches by
 * halving.
 */
#include "audio/note_pattern.h"

#include <algorithm>
#include <cctype>

#include "platform/log.h"

namespace sky::audio {

// Accepts a plain number from 0 to 127 or a letter with an optional accidental and an octave;
// anything else gives -1. C4 is (4 + 1) * 12 + 0 = 60, and Bb2 is 3 * 12 + 10 = 46.
int ParseKey(std::string_view text) {
  if (text.empty()) return -1;
  if (std::isdigit(static_cast<unsigned char>(text[0]))) {
    int v = 0;
    for (char c : text) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
      v = v * 10 + (c - '0');
      // Checked at each digit, so a long number cannot overflow.
      if (v > 127) return -1;
    }
    return v;
  }
  static constexpr int kSemitone[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (letter < 'A' || letter > 'G') return -1;
  int key = kSemitone[letter - 'A'];
  size_t i = 1;
  if (i < text.size() && (text[i] == '#' || text[i] == 'b')) {
    // May leave the 0..11 range, which carries into the next octave: Cb4 becomes 59, the same key
    // as B3.
    key += text[i] == '#' ? 1 : -1;
    ++i;
  }
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  if (i >= text.size()) return -1;
  int octave = 0;
  for (; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
    octave = octave * 10 + (text[i] - '0');
    if (octave > 9) return -1;
  }
  if (negative) octave = -octave;
  const int midi = (octave + 1) * 12 + key;
  // The range runs from C-1 (0) to G9 (127); G#9 would be 128 and is refused.
  return (midi < 0 || midi > 127) ? -1 : midi;
}

namespace {

// Bar lines separate like spaces and take no step. Tokens are never empty, and they point into
// `seq`, which must outlive them.
std::vector<std::string_view> SplitTokens(std::string_view seq) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < seq.size()) {
    while (i < seq.size() && (std::isspace(static_cast<unsigned char>(seq[i])) || seq[i] == '|')) ++i;
    size_t j = i;
    while (j < seq.size() && !std::isspace(static_cast<unsigned char>(seq[j])) && seq[j] != '|') ++j;
    if (j > i) out.push_back(seq.substr(i, j - i));
    i = j;
  }
  return out;
}

// Velocity 0 would act as a note-off in MIDI, so the quietest note is 1.
int ClampVelocity(int v) { return std::clamp(v, 1, 127); }

}  // namespace

// Returns the length in beats: 8 tokens of half a beat, repeated twice, give 8. On failure it
// returns -1 with `error` set, and notes appended before the fault stay in the pattern.
double AppendSequence(std::string_view seq, const SequenceStyle& style, NotePattern& pattern,
                      std::string& error) {
  const std::vector<std::string_view> tokens = SplitTokens(seq);
  // Written this way round so that NaN is refused too.
  if (!(style.stepBeats > 0)) {
    error = "step must be above 0";
    return -1;
  }
  const size_t repeats = static_cast<size_t>(std::max(1, style.repeat));
  // Dividing the limit avoids the overflow that multiplying tokens by repeats could cause.
  if (tokens.size() > kMaxSequenceSteps / repeats) {
    error = "the sequence spans " + std::to_string(tokens.size()) + " steps x " + std::to_string(repeats) +
            " repeats; at most " + std::to_string(kMaxSequenceSteps) + " steps are allowed";
    return -1;
  }
  // Notes of the previous non-rest token, so that ties can lengthen them.
  const double gateCut = (1.0 - std::clamp(style.gate, 0.05, 1.0)) * style.stepBeats;
  for (int r = 0; r < std::max(1, style.repeat); ++r) {
    // Starts afresh in each repeat, so a tie at the start of the sequence is an error and never
    // lengthens the previous repeat's last note.
    size_t lastFirst = pattern.notes.size(), lastCount = 0;
    double beat = style.startBeat + r * static_cast<double>(tokens.size()) * style.stepBeats;
    for (std::string_view tok : tokens) {
      if (tok == ".") {
        lastCount = 0;
      } else if (tok == "_" || tok == "-") {
        if (lastCount == 0) {
          error = "tie \"" + std::string(tok) + "\" follows no note";
          return -1;
        }
        for (size_t k = lastFirst; k < lastFirst + lastCount; ++k) pattern.notes[k].beats += style.stepBeats;
      } else {
        // A token is one or more keys joined by '+', with an optional accent ('!') or ghost ('?').
        std::string_view body = tok;
        int velocity = style.velocity;
        if (body.back() == '!') {
          velocity += 20;
          body.remove_suffix(1);
        } else if (body.back() == '?') {
          velocity /= 2;
          body.remove_suffix(1);
        }
        lastFirst = pattern.notes.size();
        lastCount = 0;
        size_t start = 0;
        // The `<=` lets a trailing '+' yield an empty part, which `ParseKey` refuses.
        while (start <= body.size()) {
          size_t plus = body.find('+', start);
          if (plus == std::string_view::npos) plus = body.size();
          std::string_view part = body.substr(start, plus - start);
          int key = -1, v = velocity;
          if (part == "x" || part == "X" || part == "o") {
            if (style.hitKey < 0) {
              error = "hit \"" + std::string(part) + "\" in a track without \"key\"";
              return -1;
            }
            key = style.hitKey;
            if (part == "X") v += 20;
            if (part == "o") v /= 2;
          } else {
            key = ParseKey(part);
            if (key < 0) {
              error = Quoted(tok) + " is not a note (C4, F#3, Bb2, 36), a hit (x X o), a rest (.) or a tie (_)";
              return -1;
            }
          }
          // Counts the whole pattern, including sequences appended earlier.
          if (pattern.notes.size() >= kMaxPatternNotes) {
            error = "more than " + std::to_string(kMaxPatternNotes) + " notes in one sound";
            return -1;
          }
          Note n;
          n.beat = beat;
          // With step 0.25 and gate 0.5 the note lasts 0.125 beats. A tie adds a full step, 0.375
          // in all, so the gap at the end stays the same.
          n.beats = style.stepBeats - gateCut;
          n.key = static_cast<uint8_t>(key);
          n.velocity = static_cast<uint8_t>(ClampVelocity(v));
          pattern.notes.push_back(n);
          ++lastCount;
          start = plus + 1;
        }
      }
      beat += style.stepBeats;
    }
  }
  return static_cast<double>(tokens.size()) * style.stepBeats * std::max(1, style.repeat);
}

// Stable, so notes on the same beat keep the order in which they were appended.
void SortPattern(NotePattern& pattern) {
  std::stable_sort(pattern.notes.begin(), pattern.notes.end(),
                   [](const Note& a, const Note& b) { return a.beat < b.beat; });
}

// Gives the number of notes when none is left, which `MusicPlayer::Normalize` takes as the end of
// a repetition.
size_t FirstNoteAtOrAfter(const NotePattern& pattern, double beat) {
  auto it = std::lower_bound(pattern.notes.begin(), pattern.notes.end(), beat,
                             [](const Note& n, double b) { return n.beat < b; });
  return static_cast<size_t>(it - pattern.notes.begin());
}

}  // namespace sky::audio
