/*
 * Turns the JSON text of a sound bank into a filled Bank, or into one error message that names the
 * place in the file. LoadBankFile checks the bank name and reads the text; ParseBank bounds its
 * nesting, parses it and hands the tree to a Loader, which walks the sections in an order that
 * lets each find the names it refers to already read. The helpers read and check single values and
 * throw BankError at the first complaint, which ParseBank turns into a result and a message.
 * Out-of-key notes and unreadable samples do not stop the load; they are collected in the bank as
 * texts.
 */
#include "audio/bank_loader.h"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/input_file.h"
#include "platform/log.h"

namespace sky::audio {
namespace {

using Json = nlohmann::json;

/// Latest beat a note may start or end on, as for a track's "start" and a sound's "lengthBeats".
constexpr double kMaxBeat = 100000;
constexpr size_t kMaxChoices = 64;  // sounds one playOneOf action picks from

/// Thrown inside the loader only, caught by ParseBank; carries the JSON pointer and the complaint.
struct BankError {
  // JSON pointer of the value complained about; empty for the root, which ParseBank prints as "/".
  std::string pointer;
  std::string what;
  AudioResult result = AudioResult::InvalidFile;
};

// Escapes one key for use in a JSON pointer, where "/" separates levels and "~" starts an escape.
// Going through the key once, character by character, keeps the "~" of a fresh "~1" from being
// escaped again: "a/b~c" becomes "a~1b~0c".
std::string Escape(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

// Extends a pointer by one level, so "/sounds" and the key "hit/low" give "/sounds/hit~1low". The
// overload for array elements needs no escaping, as an index is digits only.
std::string Child(const std::string& ptr, std::string_view key) { return ptr + "/" + Escape(key); }
std::string Child(const std::string& ptr, size_t index) { return ptr + "/" + std::to_string(index); }

// Being noreturn lets functions such as ReadSync end in a call to Fail without a return value, and
// lets the code after a failed check rely on the condition that was checked.
[[noreturn]] void Fail(const std::string& ptr, std::string what) { throw BankError{ptr, std::move(what)}; }

// Words a JSON type so that it reads on after "found" in a message. The default covers the
// library's remaining types, such as binary values.
const char* TypeName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "a value";
  }
}

// Rejects unknown fields as well as non-objects, so that a misspelt optional field is reported
// instead of silently leaving its default in force. A new field must therefore be added to the
// caller's list as well as being read.
void ExpectObject(const Json& j, const std::string& ptr, std::initializer_list<std::string_view> allowed) {
  if (!j.is_object()) Fail(ptr, std::string("expected an object, found ") + TypeName(j));
  for (auto it = j.begin(); it != j.end(); ++it) {
    bool ok = false;
    for (std::string_view a : allowed) ok = ok || it.key() == a;
    if (!ok) {
      std::string list;
      for (std::string_view a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
      // The pointer names the unknown field itself, not the object around it.
      Fail(Child(ptr, it.key()), "unknown field \"" + it.key() + "\" (expected one of: " + list + ")");
    }
  }
}

// Returns `def` as it is when the field is absent, without the range check; a value present in the
// file must lie within `lo` and `hi`, both included. A field set to null counts as present and
// fails as a wrong type.
double Number(const Json& obj, const std::string& ptr, const char* key, double def, double lo, double hi) {
  auto it = obj.find(key);
  if (it == obj.end()) return def;
  const std::string p = Child(ptr, key);
  if (!it->is_number()) Fail(p, std::string("expected a number, found ") + TypeName(*it));
  const double v = it->get<double>();
  // NaN compares false with both bounds, so the comparisons alone would let it through.
  if (!std::isfinite(v) || v < lo || v > hi) {
    std::ostringstream s;
    s << "expected a number from " << lo << " to " << hi << ", found " << v;
    Fail(p, s.str());
  }
  return v;
}

// Like Number, but a value written as 4.0 is refused, because the parser stores it as a
// floating-point number.
int Integer(const Json& obj, const std::string& ptr, const char* key, int def, int lo, int hi) {
  auto it = obj.find(key);
  if (it == obj.end()) return def;
  const std::string p = Child(ptr, key);
  if (!it->is_number_integer() && !it->is_number_unsigned())
    Fail(p, std::string("expected an integer, found ") + TypeName(*it));
  // Read in 64 bits before the range check: cut down to a 32-bit int first, 4294967297 would turn
  // into 1 and pass.
  const int64_t v = it->get<int64_t>();
  if (v < lo || v > hi)
    Fail(p, "expected an integer from " + std::to_string(lo) + " to " + std::to_string(hi) + ", found " +
                std::to_string(v));
  return static_cast<int>(v);
}

bool Boolean(const Json& obj, const std::string& ptr, const char* key, bool def) {
  auto it = obj.find(key);
  if (it == obj.end()) return def;
  if (!it->is_boolean()) Fail(Child(ptr, key), std::string("expected true or false, found ") + TypeName(*it));
  return it->get<bool>();
}

// With `required` set, an absent field fails; otherwise `def` is returned. A required string may
// still be empty, so callers that need some text have to check that themselves.
std::string String(const Json& obj, const std::string& ptr, const char* key, bool required,
                   std::string def = {}) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) Fail(Child(ptr, key), std::string("missing required field \"") + key + "\"");
    return def;
  }
  if (!it->is_string()) Fail(Child(ptr, key), std::string("expected a string, found ") + TypeName(*it));
  return it->get<std::string>();
}

// Reads a key given as a number or as a note name. Both ways leave -1 for something unusable, so
// one check at the end reports a number outside 0..127, an unreadable name and a wrong type such
// as 60.5 alike. The result is within a byte's range, which the cast in ReadNotesSound counts on.
int KeyOf(const Json& j, const std::string& ptr) {
  int key = -1;
  if (j.is_number_integer() || j.is_number_unsigned()) {
    const int64_t v = j.get<int64_t>();
    key = (v >= 0 && v <= 127) ? static_cast<int>(v) : -1;
  } else if (j.is_string()) {
    key = ParseKey(j.get<std::string>());
  }
  if (key < 0) Fail(ptr, "expected a MIDI key (0..127) or a note name such as \"C4\", \"F#3\", \"Bb2\"");
  return key;
}

struct ScaleName {
  const char* name;
  int steps[8];  // semitones above the tonic, -1 ends the list
};
// The -1 is needed in every row: a shorter scale is filled up with zeros behind it, and the loop
// in ReadKey stops at the -1. A scale of seven steps uses all eight places.
constexpr ScaleName kScales[] = {
    {"major", {0, 2, 4, 5, 7, 9, 11, -1}},          {"minor", {0, 2, 3, 5, 7, 8, 10, -1}},
    {"dorian", {0, 2, 3, 5, 7, 9, 10, -1}},         {"phrygian", {0, 1, 3, 5, 7, 8, 10, -1}},
    {"lydian", {0, 2, 4, 6, 7, 9, 11, -1}},         {"mixolydian", {0, 2, 4, 5, 7, 9, 10, -1}},
    {"harmonic minor", {0, 2, 3, 5, 7, 8, 11, -1}}, {"melodic minor", {0, 2, 3, 5, 7, 9, 11, -1}},
    {"major pentatonic", {0, 2, 4, 7, 9, -1}},      {"minor pentatonic", {0, 3, 5, 7, 10, -1}},
    {"blues", {0, 3, 5, 6, 7, 10, -1}},
};

/// Pitch class of a note name without octave ("Eb", "F#", "C"), or of a key with one; -1 if neither.
int PitchClassOf(const std::string& name) {
  const int withOctave = ParseKey(name);
  if (withOctave >= 0 && !std::isdigit(static_cast<unsigned char>(name[0]))) return withOctave % 12;
  // A name without an octave gets one added so that ParseKey can read it; which octave does not
  // matter, since the remainder by 12 drops it. "Eb" is read as "Eb4", key 63, and 63 % 12 gives
  // 3.
  const int k = ParseKey(name + "4");
  return k < 0 ? -1 : k % 12;
}

// Spells a key for messages with one fixed name per pitch class, so a note written "D#4" is
// reported as "Eb4". Key 60 gives 60 / 12 - 1 = 4, hence "C4"; keys below 12 come out in octave
// -1. The key must not be negative, as it indexes the table.
std::string KeyName(int key) {
  static const char* kNames[12] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
  return std::string(kNames[key % 12]) + std::to_string(key / 12 - 1);
}

// A stream prints 1.5 as "1.5", where std::to_string would give "1.500000".
std::string BeatText(double beat) {
  std::ostringstream s;
  s << beat;
  return s.str();
}

// Fills one Bank from one parsed document. The Read methods append to the bank, so a Loader serves
// for a single call of Read on a freshly reset bank. The bank is held by reference and must
// outlive the Loader.
class Loader {
 public:
  Loader(Bank& bank, std::string path, std::string contentRoot, int sampleRate)
      : bank_(bank), path_(std::move(path)), contentRoot_(std::move(contentRoot)), sampleRate_(sampleRate) {}

  // The order of the sections here is fixed by what they look up, not by their order in the file.
  // Notes are checked against the key, layers refer to sounds and switch groups, meters to music,
  // and events to sounds, music and parameters. Moving a section ahead of one it needs would make
  // valid names fail as unknown. Each section may be absent.
  void Read(const Json& root) {
    ExpectObject(root, "", {"format", "key", "switchGroups", "parameters", "sounds", "music", "events"});
    // The range 1 to 1 makes Integer refuse any other format; a bank without the field is read as
    // format 1.
    if (root.contains("format") && Integer(root, "", "format", 1, 1, 1) != 1) Fail("/format", "expected 1");
    if (auto it = root.find("key"); it != root.end()) ReadKey(*it, "/key");
    if (auto it = root.find("switchGroups"); it != root.end()) ReadSwitchGroups(*it, "/switchGroups");
    if (auto it = root.find("sounds"); it != root.end()) ReadSounds(*it, "/sounds");
    if (auto it = root.find("music"); it != root.end()) ReadMusic(*it, "/music");
    if (auto it = root.find("parameters"); it != root.end()) ReadParameters(*it, "/parameters");
    if (auto it = root.find("events"); it != root.end()) ReadEvents(*it, "/events");
    Finish();
  }

 private:
  // Builds the 12-bit mask of pitch classes that CheckKey tests notes against, bit 0 standing for
  // C. The scale or the list of notes adds its bits, and the name made here appears in the
  // warnings.
  void ReadKey(const Json& j, const std::string& p) {
    ExpectObject(j, p, {"tonic", "scale", "notes"});
    const std::string tonic = String(j, p, "tonic", true);
    const int root = PitchClassOf(tonic);
    if (root < 0 || tonic.empty() || !std::isalpha(static_cast<unsigned char>(tonic[0])))
      Fail(Child(p, "tonic"), "expected a note name such as \"C\", \"F#\" or \"Eb\", found \"" + tonic + "\"");
    KeyDef& key = bank_.key;
    key.declared = true;
    // Equal answers mean that both fields are there or neither is; exactly one is needed.
    if (j.contains("notes") == j.contains("scale"))
      Fail(p, "a key has either \"scale\" (a scale name) or \"notes\" (the pitch classes it holds)");
    if (j.contains("scale")) {
      const std::string scale = String(j, p, "scale", true);
      const ScaleName* found = nullptr;
      // Runs through the whole table without leaving early; the names in it differ, so at most one
      // row matches. The comparison is exact, upper and lower case included.
      for (const ScaleName& s : kScales) found = scale == s.name ? &s : found;
      if (!found) {
        std::string list;
        for (const ScaleName& s : kScales) list += (list.empty() ? "" : ", ") + std::string(s.name);
        Fail(Child(p, "scale"), "unknown scale \"" + scale + "\" (expected one of: " + list + ")");
      }
      for (int step : found->steps) {
        if (step < 0) break;
        // Steps past the octave wrap round. For Eb major the root is 3, and the steps 0, 2, 4, 5,
        // 7, 9, 11 set bits 3, 5, 7, 8, 10, 0 and 2.
        key.pitchMask |= static_cast<uint16_t>(1u << ((root + step) % 12));
      }
      key.name = tonic + " " + scale;
    } else {
      const Json& notes = j["notes"];
      const std::string np = Child(p, "notes");
      if (!notes.is_array() || notes.empty()) Fail(np, "expected a non-empty array of note names");
      // The tonic belongs to the key even if the list leaves it out.
      key.pitchMask |= static_cast<uint16_t>(1u << root);
      for (size_t i = 0; i < notes.size(); ++i) {
        const int pc = notes[i].is_string() ? PitchClassOf(notes[i].get<std::string>()) : -1;
        if (pc < 0) Fail(Child(np, i), "expected a note name such as \"C\", \"F#\" or \"Eb\"");
        key.pitchMask |= static_cast<uint16_t>(1u << pc);
      }
      // Counts the bits set, not the entries listed, so repeated notes count once: tonic "D" with
      // the notes "A" and "A" gives "D (2 notes)".
      key.name = tonic + " (" + std::to_string(std::bitset<12>(key.pitchMask).count()) + " notes)";
    }
  }

  /// Warns about the notes `s.pattern.notes[from..]` that leave the bank's key, unless they are the
  /// sound's accidentals. `where` is the JSON pointer of what wrote them.
  void CheckKey(const SoundDef& s, size_t from, const std::string& where, double beatOffset = 0) {
    // Relies on the sound's percussion flag being set already. Without a declared key there is
    // nothing to compare with, and percussion is left out of the check.
    if (!bank_.key.declared || s.percussion) return;
    for (size_t i = from; i < s.pattern.notes.size(); ++i) {
      const Note& n = s.pattern.notes[i];
      if (bank_.key.Contains(n.key) || IsAccidental(n.key)) continue;
      // Only recorded in the bank; the note stays in the pattern and the load goes on.
      bank_.outOfKey.push_back(path_ + ": " + where + ": " + KeyName(n.key) + " at beat " +
                               BeatText(n.beat - beatOffset) + " is outside the key of " + bank_.key.name +
                               " (list it in \"accidentals\" if it is meant)");
    }
  }
  // Entries below 128 match that one key, entries from 128 on match a pitch class in all octaves.
  // "F#" is stored as 128 + 6 = 134 and matches 54 and 66, since both leave 6 when divided by 12;
  // "F#3" is stored as 54 and matches nothing else.
  bool IsAccidental(int key) const {
    for (int a : accidentals_)
      if (a == key || (a >= 128 && a - 128 == key % 12)) return true;
    return false;
  }
  void ReadAccidentals(const Json& j, const std::string& p) {
    // Cleared before the early return, so that a sound without the field does not inherit the list
    // of the sound read before it.
    accidentals_.clear();
    auto it = j.find("accidentals");
    if (it == j.end()) return;
    const std::string ap = Child(p, "accidentals");
    if (!it->is_array()) Fail(ap, std::string("expected an array of note names, found ") + TypeName(*it));
    for (size_t i = 0; i < it->size(); ++i) {
      const Json& a = (*it)[i];
      const std::string name = a.is_string() ? a.get<std::string>() : std::string();
      const int withOctave = name.empty() || std::isdigit(static_cast<unsigned char>(name[0])) ? -1 : ParseKey(name);
      const int pc = name.empty() ? -1 : PitchClassOf(name);
      // The reading with an octave is tried first, because PitchClassOf accepts such names too and
      // would widen "F#3" to every octave.
      if (withOctave >= 0) accidentals_.push_back(withOctave);
      else if (pc >= 0) accidentals_.push_back(128 + pc);  // every octave
      else Fail(Child(ap, i), "expected a note name: \"F#\" (every octave) or \"F#3\" (that key)");
    }
  }

  // Reads each group's values in the order of the array. That order matters later: ReadLayer lines
  // its variations up with it and takes the first value as the default, which is why an empty
  // array is refused.
  void ReadSwitchGroups(const Json& j, const std::string& ptr) {
    if (!j.is_object()) Fail(ptr, std::string("expected an object of switch groups, found ") + TypeName(j));
    for (auto it = j.begin(); it != j.end(); ++it) {
      const std::string p = Child(ptr, it.key());
      if (!it->is_array() || it->empty()) Fail(p, "expected a non-empty array of value names");
      SwitchGroupDef g;
      g.name = it.key();
      g.id = AudioNameId(g.name);
      CheckName(g.name, p);
      for (size_t i = 0; i < it->size(); ++i) {
        const Json& v = (*it)[i];
        if (!v.is_string() || v.get<std::string>().empty()) Fail(Child(p, i), "expected a value name");
        const uint32_t vid = AudioNameId(v.get<std::string>());
        // Values are compared by their AudioNameId, the form in which they are looked up
        // afterwards.
        if (g.IndexOf(vid) >= 0) Fail(Child(p, i), "value \"" + v.get<std::string>() + "\" is listed twice");
        g.values.push_back(v.get<std::string>());
        // Kept in step with `values`: entry i of both lists belongs to the same value, as
        // ReadLayer assumes.
        g.valueIds.push_back(vid);
      }
      bank_.switchGroups.push_back(std::move(g));
    }
  }

  // Reads all sounds before any other section takes a pointer to one. A sound goes into the bank
  // only after its fields and its group's policy have passed.
  void ReadSounds(const Json& j, const std::string& ptr) {
    if (!j.is_object()) Fail(ptr, std::string("expected an object of sounds, found ") + TypeName(j));
    // One allocation for all sounds; from ReadMusic on, layers and actions hold pointers to these
    // elements, so nothing may be added to the list after this method.
    bank_.sounds.reserve(j.size());
    for (auto it = j.begin(); it != j.end(); ++it) {
      const std::string p = Child(ptr, it.key());
      CheckName(it.key(), p);
      SoundDef s;
      s.name = it.key();
      s.id = AudioNameId(s.name);
      // Position in the bank's list, taken before the sound is appended. The library's default
      // object type sorts its keys, so the positions follow the sorted names and not the order in
      // the file.
      s.index = static_cast<int>(bank_.sounds.size());
      if (!it->is_object()) Fail(p, std::string("expected an object, found ") + TypeName(*it));
      const std::string type = String(*it, p, "type", true);
      if (type == "notes") ReadNotesSound(*it, p, s);
      else if (type == "sample") ReadSampleSound(*it, p, s);
      else Fail(Child(p, "type"), "expected \"notes\" or \"sample\", found \"" + type + "\"");
      // A group has one policy: whether its playing sound gives way depends on no order of posts.
      for (const SoundDef& o : bank_.sounds)
        if (s.exclusiveGroup != 0 && o.exclusiveGroup == s.exclusiveGroup && o.exclusivePolicy != s.exclusivePolicy)
          Fail(Child(p, "exclusivePolicy"), "the sounds of one exclusive group need the same policy (\"" + o.name +
                                                "\" has another)");
      bank_.sounds.push_back(std::move(s));
    }
  }

  // Reads the fields that both kinds of sound share. It does not check for unknown fields; each
  // caller does that first with its own list, which has to include the ones read here.
  void ReadCommon(const Json& j, const std::string& p, SoundDef& s) {
    s.loop = Boolean(j, p, "loop", false);
    s.volume = static_cast<float>(Number(j, p, "volume", 1, 0, 1));
    s.pan = static_cast<float>(Number(j, p, "pan", 0, -1, 1));
    s.maxInstances = Integer(j, p, "maxInstances", 0, 0, 64);
    const std::string group = String(j, p, "exclusiveGroup", false);
    // An absent group is fine, but one written as an empty string is treated as a mistake.
    if (j.contains("exclusiveGroup") && group.empty()) Fail(Child(p, "exclusiveGroup"), "names must not be empty");
    s.exclusiveGroup = AudioNameId(group);
    const std::string policy = String(j, p, "exclusivePolicy", false);
    if (j.contains("exclusivePolicy")) {
      if (group.empty()) Fail(Child(p, "exclusivePolicy"), "only a sound with an \"exclusiveGroup\" has a policy");
      // "replace" is accepted without setting anything, so the sound keeps the policy it was
      // created with.
      if (policy == "keep") s.exclusivePolicy = ExclusivePolicy::Keep;
      else if (policy != "replace")
        Fail(Child(p, "exclusivePolicy"), "expected \"replace\" or \"keep\", found \"" + policy + "\"");
    }
    if (auto it = j.find("duckMusic"); it != j.end()) {
      const std::string dp = Child(p, "duckMusic");
      ExpectObject(*it, dp, {"db", "attack", "release"});
      // Asked for explicitly, because the fallback of 0 dB passed to Number below would be ducking
      // that lowers nothing.
      if (!it->contains("db")) Fail(Child(dp, "db"), "missing required field \"db\" (how far the music is lowered)");
      s.duckDb = static_cast<float>(Number(*it, dp, "db", 0, -48, 0));
      s.duckAttack = static_cast<float>(Number(*it, dp, "attack", 0.05, 0.001, 10));
      s.duckRelease = static_cast<float>(Number(*it, dp, "release", 0.5, 0.001, 10));
    }
  }

  // Builds one pattern out of "tracks" (text sequences) and "notes" (explicit entries); a sound
  // may have both, and their notes end up in the same list. While reading, `spanned` follows the
  // latest end of what was added, from which the default length is taken.
  void ReadNotesSound(const Json& j, const std::string& p, SoundDef& s) {
    ExpectObject(j, p, {"type", "program", "bank", "percussion", "tempo", "tail", "lengthBeats", "tracks",
                        "notes", "loop", "volume", "pan", "reverb", "maxInstances", "exclusiveGroup", "exclusivePolicy",
                        "duckMusic", "accidentals"});
    s.kind = SoundKind::Notes;
    ReadCommon(j, p, s);
    // Must come before the tracks and notes, as CheckKey consults the list for each note added.
    ReadAccidentals(j, p);
    s.percussion = Boolean(j, p, "percussion", false);
    s.program = Integer(j, p, "program", 0, 0, 127);
    // The percussion flag has to be read first: it decides whether the default bank is 128 or 0. A
    // bank written in the file wins over both.
    s.bankNumber = Integer(j, p, "bank", s.percussion ? 128 : 0, 0, 128);
    s.tempo = Number(j, p, "tempo", 120, 10, 400);
    s.tailSeconds = Number(j, p, "tail", 1, 0, 30);
    s.reverb = static_cast<float>(Number(j, p, "reverb", 0.25, 0, 1));
    double spanned = 0;
    if (auto it = j.find("tracks"); it != j.end()) {
      const std::string tp = Child(p, "tracks");
      if (!it->is_array()) Fail(tp, std::string("expected an array of tracks, found ") + TypeName(*it));
      for (size_t i = 0; i < it->size(); ++i) {
        const Json& t = (*it)[i];
        const std::string ip = Child(tp, i);
        ExpectObject(t, ip, {"seq", "key", "step", "velocity", "gate", "start", "repeat"});
        SequenceStyle style;
        style.stepBeats = Number(t, ip, "step", 0.25, 1.0 / 64, 64);
        style.velocity = Integer(t, ip, "velocity", 100, 1, 127);
        style.gate = Number(t, ip, "gate", 0.9, 0.05, 1);
        style.startBeat = Number(t, ip, "start", 0, 0, kMaxBeat);
        style.repeat = Integer(t, ip, "repeat", 1, 1, 1024);
        // Set only if the track has a "key"; otherwise the style keeps its initial hitKey.
        if (auto k = t.find("key"); k != t.end()) style.hitKey = KeyOf(*k, Child(ip, "key"));
        const std::string seq = String(t, ip, "seq", true);
        std::string err;
        // Remembers where this track's notes begin, so that CheckKey looks at them alone and names
        // this track in its warnings.
        const size_t before = s.pattern.notes.size();
        const double span = AppendSequence(seq, style, s.pattern, err);
        // A negative span is how AppendSequence reports a failure, with the reason in `err`.
        if (span < 0) Fail(Child(ip, "seq"), err);
        CheckKey(s, before, Child(ip, "seq"));
        // The span counts from the track's own start: a start of 4 and a span of 3.5 end at beat
        // 7.5.
        spanned = std::max(spanned, style.startBeat + span);
      }
    }
    if (auto it = j.find("notes"); it != j.end()) {
      const std::string np = Child(p, "notes");
      if (!it->is_array()) Fail(np, std::string("expected an array of notes, found ") + TypeName(*it));
      // Counts the notes from the tracks as well, and runs before the loop so that an oversized
      // list is refused before any of it is copied.
      if (s.pattern.notes.size() + it->size() > kMaxPatternNotes)
        Fail(np, "more than " + std::to_string(kMaxPatternNotes) + " notes in one sound");
      for (size_t i = 0; i < it->size(); ++i) {
        const Json& n = (*it)[i];
        const std::string ip = Child(np, i);
        // The velocity is the optional fourth element; without it the note keeps its initial
        // velocity.
        if (!n.is_array() || n.size() < 3 || n.size() > 4)
          Fail(ip, "expected [beat, key, beats] or [beat, key, beats, velocity]");
        if (!n[0].is_number() || !(n[0].get<double>() >= 0 && n[0].get<double>() <= kMaxBeat))
          Fail(Child(ip, 0), "expected a start beat from 0 to 100000");
        if (!n[2].is_number() || !(n[2].get<double>() > 0 && n[2].get<double>() <= kMaxBeat))
          Fail(Child(ip, 2), "expected a length in beats above 0 and at most 100000");
        Note note;
        note.beat = n[0].get<double>();
        note.key = static_cast<uint8_t>(KeyOf(n[1], Child(ip, 1)));
        note.beats = n[2].get<double>();
        if (n.size() == 4) {
          // The library's integer test is true for unsigned integers too, so ordinary positive
          // numbers pass here.
          if (!n[3].is_number_integer() || n[3].get<int64_t>() < 1 || n[3].get<int64_t>() > 127)
            Fail(Child(ip, 3), "expected a velocity from 1 to 127");
          note.velocity = static_cast<uint8_t>(n[3].get<int>());
        }
        s.pattern.notes.push_back(note);
        CheckKey(s, s.pattern.notes.size() - 1, ip);
        spanned = std::max(spanned, note.beat + note.beats);
      }
    }
    // Sorting waits until everything is added, because CheckKey finds new notes by their place at
    // the end of the list.
    SortPattern(s.pattern);
    // Without "lengthBeats" the length is the latest end rounded up to a whole beat: 7.5 gives 8.
    // Taking off 1e-9 first keeps a sum such as 8.0000000001, off by rounding only, at 8 instead
    // of 9. A length in the file is used as given, even if it is shorter than the notes.
    s.pattern.lengthBeats = Number(j, p, "lengthBeats", std::ceil(spanned - 1e-9), 0, 100000);
    // With no notes and no length, `spanned` is 0 and the rounding also gives 0, which ends here.
    // A positive "lengthBeats" alone is accepted and makes an empty pattern.
    if (s.pattern.lengthBeats <= 0) Fail(p, "a notes sound needs \"tracks\" or \"notes\" (or a \"lengthBeats\" above 0)");
  }

  // Loads the audio data right away, at the loader's sample rate. Mistakes in the JSON fields
  // still fail the whole bank, unlike a file that cannot be loaded.
  void ReadSampleSound(const Json& j, const std::string& p, SoundDef& s) {
    ExpectObject(j, p, {"type", "file", "loop", "volume", "pan", "maxInstances", "exclusiveGroup", "exclusivePolicy",
                        "duckMusic"});
    s.kind = SoundKind::Sample;
    ReadCommon(j, p, s);
    s.file = String(j, p, "file", true);
    const std::filesystem::path rel(s.file);
    // Joining an absolute path to the content root would drop the root altogether, and ".." could
    // climb out of the folder. The test looks for two dots anywhere, so a file name such as "a..b"
    // is refused too.
    if (rel.is_absolute() || s.file.find("..") != std::string::npos)
      Fail(Child(p, "file"), "expected a path inside content/sounds/, found \"" + s.file + "\"");
    const std::string full = (std::filesystem::path(contentRoot_) / "sounds" / rel).string();
    // A sample that cannot be read (missing, damaged, a header past the limits) costs its own sound
    // only: the sound stays, silent, so that events naming it and the rest of the bank still work.
    std::string err;
    if (LoadSampleFile(full, sampleRate_, s.sample, err) != AudioResult::Success) {
      // Drops whatever a failed load may have left behind, so the sound is plainly empty.
      s.sample = SampleData{};
      bank_.warnings.push_back(path_ + ": " + Child(p, "file") + ": " + err + "; the sound \"" + s.name +
                               "\" is silent");
    }
  }

  // Needs the sounds and switch groups complete, because its layers point at them. Like ReadSounds
  // it reserves the whole list, as actions and meter slots later keep pointers to its elements.
  void ReadMusic(const Json& j, const std::string& ptr) {
    if (!j.is_object()) Fail(ptr, std::string("expected an object of music, found ") + TypeName(j));
    bank_.musics.reserve(j.size());
    for (auto it = j.begin(); it != j.end(); ++it) {
      const std::string p = Child(ptr, it.key());
      CheckName(it.key(), p);
      // An action's "target" may name a sound or a music, so a shared name would be ambiguous. The
      // check works because the sounds are all read by now.
      if (bank_.FindSound(AudioNameId(it.key())))
        Fail(p, "\"" + it.key() + "\" is already the name of a sound; music and sounds share names");
      ExpectObject(*it, p, {"tempo", "beatsPerBar", "lengthBars", "loop", "tail", "layers", "maxInstances"});
      MusicDef m;
      m.name = it.key();
      m.id = AudioNameId(m.name);
      m.index = static_cast<int>(bank_.musics.size());
      m.tempo = Number(*it, p, "tempo", 120, 10, 400);
      m.beatsPerBar = Integer(*it, p, "beatsPerBar", 4, 1, 32);
      m.lengthBars = Integer(*it, p, "lengthBars", 1, 1, 100000);
      m.loop = Boolean(*it, p, "loop", true);
      m.tailSeconds = Number(*it, p, "tail", 2, 0, 30);
      // One instance at a time: each layer owns one synthesizer channel, which two instances could not share.
      Integer(*it, p, "maxInstances", 1, 1, 1);
      auto layers = it->find("layers");
      if (layers == it->end() || !layers->is_array() || layers->empty())
        Fail(Child(p, "layers"), "expected a non-empty array of layers");
      // Passes the unfinished music along, so that ReadLayer can compare the new layer's name with
      // those already added.
      for (size_t i = 0; i < layers->size(); ++i) m.layers.push_back(ReadLayer((*layers)[i], Child(Child(p, "layers"), i), m));
      // One float per layer, all starting at zero. It is sized here, after the last layer has been
      // added, and would not follow a later change.
      m.layerPeak = std::make_unique<float[]>(m.layers.size());
      bank_.musics.push_back(std::move(m));
    }
  }

  // A null in the file is a legal choice and gives a null pointer, which code going through the
  // variations has to expect. A name the bank does not hold fails instead.
  const SoundDef* LayerSound(const Json& v, const std::string& p) {
    if (v.is_null()) return nullptr;
    if (!v.is_string()) Fail(p, std::string("expected the name of a sound or null, found ") + TypeName(v));
    const SoundDef* s = bank_.FindSound(AudioNameId(v.get<std::string>()));
    if (!s) Fail(p, "no sound named \"" + v.get<std::string>() + "\" in this bank");
    return s;
  }

  // Reads one layer in either of two shapes: a single sound, stored as one variation without a
  // switch value, or a switch group with one variation for each of its values. `music` holds only
  // the layers read before this one.
  LayerDef ReadLayer(const Json& j, const std::string& p, const MusicDef& music) {
    ExpectObject(j, p, {"name", "switchGroup", "variations", "sound", "default", "startLevel"});
    LayerDef l;
    l.name = String(j, p, "name", true);
    l.id = AudioNameId(l.name);
    for (const LayerDef& other : music.layers)
      if (other.id == l.id) Fail(Child(p, "name"), "layer \"" + l.name + "\" appears twice in this music");
    l.startLevel = static_cast<float>(Number(j, p, "startLevel", 0, 0, 1));
    const bool hasGroup = j.contains("switchGroup");
    // Refuses both fields together as well as neither, so in the branch without a group j["sound"]
    // is known to exist. That matters because reading an absent key from a const object is
    // undefined in the library.
    if (hasGroup == j.contains("sound"))
      Fail(p, "a layer has either \"sound\" (one variation) or \"switchGroup\" with \"variations\"");
    if (!hasGroup) {
      l.variations.push_back({"", 0, LayerSound(j["sound"], Child(p, "sound"))});
      if (j.contains("variations") || j.contains("default"))
        Fail(p, "\"variations\" and \"default\" need a \"switchGroup\"");
    } else {
      l.switchGroup = String(j, p, "switchGroup", true);
      l.switchGroupId = AudioNameId(l.switchGroup);
      const SwitchGroupDef* g = bank_.FindSwitchGroup(l.switchGroupId);
      if (!g) Fail(Child(p, "switchGroup"), "no switch group named \"" + l.switchGroup + "\" in this bank");
      auto vars = j.find("variations");
      const std::string vp = Child(p, "variations");
      if (vars == j.end() || !vars->is_object()) Fail(vp, "expected an object: switch value -> sound name or null");
      // Names that are not in the group are reported first; the loop after it reports values
      // without a variation. Together they make the variations match the group exactly, so every
      // value is answered, if need be with null.
      for (auto v = vars->begin(); v != vars->end(); ++v)
        if (g->IndexOf(AudioNameId(v.key())) < 0)
          Fail(Child(vp, v.key()), "\"" + v.key() + "\" is not a value of switch group \"" + g->name + "\"");
      // Variations follow the switch group's order, so that variation k is the group's value k.
      for (size_t i = 0; i < g->values.size(); ++i) {
        auto v = vars->find(g->values[i]);
        if (v == vars->end())
          Fail(vp, "missing variation for value \"" + g->values[i] + "\" of switch group \"" + g->name + "\"");
        l.variations.push_back({g->values[i], g->valueIds[i], LayerSound(*v, Child(vp, g->values[i]))});
      }
      // Falls back to the group's first value, which exists since ReadSwitchGroups refuses empty
      // groups.
      const std::string def = String(j, p, "default", false, g->values[0]);
      l.defaultVariation = l.VariationFor(AudioNameId(def));
      if (l.defaultVariation < 0)
        Fail(Child(p, "default"), "\"" + def + "\" is not a value of switch group \"" + g->name + "\"");
    }
    // -1 until the first notes sound decides the type, then 0 for melodic or 1 for percussion.
    // Null variations and samples have no say. For null, melodic, percussion it goes -1, 0, and
    // then fails on the third.
    int percussion = -1;
    for (size_t i = 0; i < l.variations.size(); ++i) {
      const SoundDef* s = l.variations[i].sound;
      if (!s || s->kind != SoundKind::Notes) continue;
      if (percussion >= 0 && percussion != static_cast<int>(s->percussion))
        Fail(p, "layer \"" + l.name + "\" mixes percussion and melodic variations; they need one channel type");
      percussion = s->percussion ? 1 : 0;
    }
    // False also when no variation is a notes sound.
    l.percussion = percussion == 1;
    return l;
  }

  // Reads two families of parameters with separate fields: meters, which follow a music layer and
  // have a fixed range, and those that are set, which have a range and a default. Fields of the
  // other family are refused, although ExpectObject's combined list lets them through.
  void ReadParameters(const Json& j, const std::string& ptr) {
    if (!j.is_object()) Fail(ptr, std::string("expected an object of parameters, found ") + TypeName(j));
    for (auto it = j.begin(); it != j.end(); ++it) {
      const std::string p = Child(ptr, it.key());
      CheckName(it.key(), p);
      ExpectObject(*it, p, {"role", "min", "max", "default", "scope", "curve", "music", "layer", "attack",
                            "release", "offsetDb"});
      ParameterDef d;
      d.name = it.key();
      d.id = AudioNameId(d.name);
      const std::string role = String(*it, p, "role", false, "value");
      if (role == "value") d.role = ParameterRole::Value;
      else if (role == "playbackSpeed") d.role = ParameterRole::PlaybackSpeed;
      else if (role == "masterVolume") d.role = ParameterRole::MasterVolume;
      else if (role == "meter") d.role = ParameterRole::Meter;
      else Fail(Child(p, "role"), "expected \"value\", \"playbackSpeed\", \"masterVolume\" or \"meter\", found \"" + role + "\"");
      const std::string scope = String(*it, p, "scope", false, "global");
      if (scope != "global" && scope != "object") Fail(Child(p, "scope"), "expected \"global\" or \"object\"");
      d.perObject = scope == "object";
      if (d.perObject && d.role != ParameterRole::Value)
        Fail(Child(p, "scope"), "only \"value\" parameters can be kept per object");
      // Music has to be read before this, since a meter is tied to an existing layer.
      if (d.role == ParameterRole::Meter) {
        for (const char* k : {"min", "max", "default", "curve"})
          if (it->contains(k)) Fail(Child(p, k), "a meter always reads -48 (silent) .. 0 (full)");
        d.minValue = kMeterFloorDb;
        d.maxValue = 0;
        d.defaultValue = kMeterFloorDb;
        const std::string music = String(*it, p, "music", true);
        const MusicDef* m = bank_.FindMusic(AudioNameId(music));
        if (!m) Fail(Child(p, "music"), "no music named \"" + music + "\" in this bank");
        const std::string layer = String(*it, p, "layer", true);
        for (size_t i = 0; i < m->layers.size(); ++i)
          if (m->layers[i].id == AudioNameId(layer)) d.layer = static_cast<int>(i);
        if (d.layer < 0) Fail(Child(p, "layer"), "music \"" + music + "\" has no layer named \"" + layer + "\"");
        d.musicId = m->id;
        d.attackSeconds = static_cast<float>(Number(*it, p, "attack", 0.005, 0.0001, 10));
        d.releaseSeconds = static_cast<float>(Number(*it, p, "release", 0.6, 0.001, 60));
        d.offsetDb = static_cast<float>(Number(*it, p, "offsetDb", 0, -48, 48));
      } else {
        for (const char* k : {"music", "layer", "attack", "release", "offsetDb"})
          if (it->contains(k)) Fail(Child(p, k), "only a meter has \"" + std::string(k) + "\"");
        // Starting range by role: 0 to 1 for values and speeds, 0 to 100 for the master volume.
        // "min" and "max" replace their ends separately, so a "min" of 5 without a "max" fails
        // against the maximum of 1.
        double lo = 0, hi = 1, def = 0;
        if (d.role == ParameterRole::PlaybackSpeed) def = 1;
        if (d.role == ParameterRole::MasterVolume) hi = 100, def = 100;
        lo = Number(*it, p, "min", lo, -1e6, 1e6);
        hi = Number(*it, p, "max", hi, -1e6, 1e6);
        // Must stay ahead of std::clamp below, which is undefined when the lower bound exceeds the
        // upper.
        if (!(hi > lo)) Fail(p, "\"max\" must be above \"min\"");
        if (d.role == ParameterRole::PlaybackSpeed && (lo < 0 || hi > 4))
          Fail(p, "a playback speed ranges within 0 (standstill) .. 4");
        // The role's own default is pulled into the range the file chose: a playback speed from 2
        // to 4 without a "default" starts at 2, not at 1. A default in the file is not pulled in;
        // outside the range it fails.
        def = Number(*it, p, "default", std::clamp(def, lo, hi), lo, hi);
        d.minValue = static_cast<float>(lo);
        d.maxValue = static_cast<float>(hi);
        d.defaultValue = static_cast<float>(def);
        d.curve = static_cast<float>(Number(*it, p, "curve", 2, 0.1, 10));
        if (it->contains("curve") && d.role != ParameterRole::MasterVolume)
          Fail(Child(p, "curve"), "only a master volume has a \"curve\"");
      }
      // This list grows without a reserve, so pointers to its elements may be taken only after the
      // loop, as ReadAction and Finish do.
      bank_.parameters.push_back(std::move(d));
    }
  }

  // Comes last of the sections because actions keep pointers to sounds, music and parameters. An
  // event with an empty array is accepted and has no actions.
  void ReadEvents(const Json& j, const std::string& ptr) {
    if (!j.is_object()) Fail(ptr, std::string("expected an object of events, found ") + TypeName(j));
    for (auto it = j.begin(); it != j.end(); ++it) {
      const std::string p = Child(ptr, it.key());
      CheckName(it.key(), p);
      if (!it->is_array()) Fail(p, std::string("expected an array of actions, found ") + TypeName(*it));
      EventDef e;
      e.name = it.key();
      e.id = AudioNameId(e.name);
      // The actions keep the order of the array.
      for (size_t i = 0; i < it->size(); ++i) e.actions.push_back(ReadAction((*it)[i], Child(p, i)));
      bank_.events.push_back(std::move(e));
    }
  }

  // An absent "sync" means "now".
  static SyncPoint ReadSync(const Json& j, const std::string& p) {
    const std::string sync = String(j, p, "sync", false, "now");
    if (sync == "now") return SyncPoint::Now;
    if (sync == "beat") return SyncPoint::Beat;
    if (sync == "bar") return SyncPoint::Bar;
    Fail(Child(p, "sync"), "expected \"now\", \"beat\" or \"bar\", found \"" + sync + "\"");
  }

  const MusicDef* MusicNamed(const Json& j, const std::string& p, const char* key) {
    const std::string name = String(j, p, key, true);
    const MusicDef* m = bank_.FindMusic(AudioNameId(name));
    if (!m) Fail(Child(p, key), "no music named \"" + name + "\" in this bank");
    return m;
  }

  // Reads "action" first, since each kind has its own list of allowed fields and ExpectObject
  // needs the right one. Names are turned into pointers or layer indices here, so a misspelt name
  // fails at load time.
  ActionDef ReadAction(const Json& j, const std::string& p) {
    if (!j.is_object()) Fail(p, std::string("expected an action object, found ") + TypeName(j));
    const std::string kind = String(j, p, "action", true);
    ActionDef a;
    if (kind == "play" || kind == "stop") {
      a.type = kind == "play" ? ActionType::Play : ActionType::Stop;
      if (a.type == ActionType::Play) ExpectObject(j, p, {"action", "target", "sync"});
      else ExpectObject(j, p, {"action", "target", "seconds", "scope"});
      const std::string target = String(j, p, "target", true);
      // Looks in both lists; as ReadMusic refuses a music named like a sound, one of the two stays
      // null, and which one tells what the target is.
      a.sound = bank_.FindSound(AudioNameId(target));
      a.music = bank_.FindMusic(AudioNameId(target));
      if (!a.sound && !a.music) Fail(Child(p, "target"), "no sound or music named \"" + target + "\" in this bank");
      if (a.type == ActionType::Stop) {
        a.seconds = Number(j, p, "seconds", 0.01, 0, 60);
        const std::string scope = String(j, p, "scope", false, "object");
        if (scope != "object" && scope != "all") Fail(Child(p, "scope"), "expected \"object\" or \"all\"");
        a.allObjects = scope == "all";
      }
      if (a.sound && a.type == ActionType::Play) {
        // The bank hands out const pointers, but its sounds are not const themselves, so marking
        // one through the cast is allowed.
        SoundDef* s = const_cast<SoundDef*>(a.sound);  // the bank is still being built
        s->playedByEvent = true;
      }
      if (a.type == ActionType::Play && j.contains("sync")) {
        // For a music the field is refused outright, even with the value "now".
        if (!a.sound) Fail(Child(p, "sync"), "only a sound can wait for the beat or the bar; a music starts at once");
        a.sync = ReadSync(j, p);
      }
    } else if (kind == "playOneOf") {
      ExpectObject(j, p, {"action", "targets", "order", "sync"});
      a.type = ActionType::PlayOneOf;
      const std::string tp = Child(p, "targets");
      if (!j.contains("targets")) Fail(tp, "missing required field \"targets\" (a list of sound names)");
      const Json& targets = j["targets"];
      if (!targets.is_array()) Fail(tp, std::string("expected an array of sound names, found ") + TypeName(targets));
      // Checked before any name is looked up, so later code can count on at least one choice and
      // at most kMaxChoices.
      if (targets.empty() || targets.size() > kMaxChoices)
        Fail(tp, "expected 1 to " + std::to_string(kMaxChoices) + " sound names, found " +
                     std::to_string(targets.size()));
      for (size_t i = 0; i < targets.size(); ++i) {
        const std::string ip = Child(tp, i);
        if (!targets[i].is_string()) Fail(ip, std::string("expected a sound name, found ") + TypeName(targets[i]));
        const std::string name = targets[i].get<std::string>();
        const SoundDef* s = bank_.FindSound(AudioNameId(name));
        if (!s) {
          // Looked up only to give a clearer message; the action fails either way.
          if (bank_.FindMusic(AudioNameId(name))) Fail(ip, "\"" + name + "\" is a music; only sounds can be picked");
          Fail(ip, "no sound named \"" + name + "\" in this bank");
        }
        // Comparing pointers is enough, as each sound exists once in the bank.
        for (const SoundDef* other : a.choices)
          if (other == s) Fail(ip, "\"" + name + "\" is listed twice");
        const_cast<SoundDef*>(s)->playedByEvent = true;  // the bank is still being built
        a.choices.push_back(s);
      }
      const std::string order = String(j, p, "order", false, "random");
      if (order == "random") a.order = ChoiceOrder::Random;
      else if (order == "sequence") a.order = ChoiceOrder::Sequence;
      else Fail(Child(p, "order"), "expected \"random\" or \"sequence\", found \"" + order + "\"");
      a.sync = ReadSync(j, p);
    } else if (kind == "fadeLayer") {
      ExpectObject(j, p, {"action", "music", "layer", "to", "seconds", "sync"});
      a.type = ActionType::FadeLayer;
      a.music = MusicNamed(j, p, "music");
      const std::string layer = String(j, p, "layer", true);
      for (size_t i = 0; i < a.music->layers.size(); ++i)
        if (a.music->layers[i].id == AudioNameId(layer)) a.layer = static_cast<int>(i);
      if (a.layer < 0) Fail(Child(p, "layer"), "music \"" + a.music->name + "\" has no layer named \"" + layer + "\"");
      // Required here because Number would otherwise quietly fall back to 1.
      if (!j.contains("to")) Fail(Child(p, "to"), "missing required field \"to\" (0 silent .. 1 full)");
      a.level = static_cast<float>(Number(j, p, "to", 1, 0, 1));
      a.seconds = Number(j, p, "seconds", 0.05, 0, 600);
      a.sync = ReadSync(j, p);
    } else if (kind == "setParameter") {
      ExpectObject(j, p, {"action", "parameter", "value"});
      a.type = ActionType::SetParameter;
      const std::string name = String(j, p, "parameter", true);
      // Points into the bank's parameter list, which is complete by the time events are read.
      a.parameter = bank_.FindParameter(AudioNameId(name));
      if (!a.parameter) Fail(Child(p, "parameter"), "no parameter named \"" + name + "\" in this bank");
      if (a.parameter->role == ParameterRole::Meter) Fail(Child(p, "parameter"), "a meter cannot be set");
      if (!j.contains("value")) Fail(Child(p, "value"), "missing required field \"value\"");
      // Checked against the range of the parameter named, so a value outside it fails at load time
      // instead of being clamped.
      a.value = static_cast<float>(Number(j, p, "value", 0, a.parameter->minValue, a.parameter->maxValue));
    } else if (kind == "pauseAll" || kind == "resumeAll" || kind == "stopAll") {
      ExpectObject(j, p, {"action"});
      a.type = kind == "pauseAll" ? ActionType::PauseAll
               : kind == "resumeAll" ? ActionType::ResumeAll
                                     : ActionType::StopAll;
    } else {
      Fail(Child(p, "action"), "expected \"play\", \"playOneOf\", \"stop\", \"fadeLayer\", \"setParameter\", \"pauseAll\", "
                               "\"resumeAll\" or \"stopAll\", found \"" + kind + "\"");
    }
    return a;
  }

  // Turns away the empty key, which JSON allows in an object.
  void CheckName(const std::string& name, const std::string& p) {
    if (name.empty()) Fail(p, "names must not be empty");
  }

  // Connects the meters once every parameter is in place. Each meter gets the next free slot
  // number, then its slot is pointed at the parameter and its music; doing this while the
  // parameter list still grew could leave the slots with dangling pointers.
  void Finish() {
    int meters = 0;
    for (ParameterDef& d : bank_.parameters)
      if (d.role == ParameterRole::Meter) d.meterSlot = meters++;
    bank_.meterCount = meters;
    // At least one slot is allocated even if the bank has no meters; meterCount still says 0 then.
    bank_.meters = std::make_unique<MeterSlot[]>(static_cast<size_t>(std::max(1, meters)));
    for (const ParameterDef& d : bank_.parameters) {
      // Parameters that are not meters were given no number above and are skipped.
      if (d.meterSlot < 0) continue;
      MeterSlot& slot = bank_.meters[static_cast<size_t>(d.meterSlot)];
      slot.parameter = &d;
      slot.music = bank_.FindMusic(d.musicId);
    }
  }

  Bank& bank_;
  // Only put in front of the texts collected in the bank; errors get theirs from ParseBank.
  std::string path_;
  std::string contentRoot_;
  int sampleRate_;
  std::vector<int> accidentals_;  // of the sound being read: keys, or 128 + a pitch class for every octave
};

}  // namespace

// `out` is reset at the start and filled in place, so after a failure it may hold part of the bank
// and should be used only on Success. Success does not mean a bank without remarks: warnings and
// out-of-key notes are left in `out` for the caller to look at.
AudioResult ParseBank(const std::string& text, const std::string& path, const std::string& contentRoot,
                      std::string_view name, int sampleRate, Bank& out, std::string& error) {
  out = Bank{};
  out.name = std::string(name);
  out.id = AudioNameId(name);
  out.path = path;
  Json root;
  // nlohmann's reader recurses per level of nesting: bound the depth before it reads anything.
  std::string why;
  if (!CheckJsonNesting(text, kMaxJsonDepth, why)) {
    error = path + ": " + why;
    return AudioResult::InvalidFile;
  }
  try {
    root = Json::parse(text);
  } catch (const Json::exception& e) {  // parse errors, and numbers too large for a double
    error = path + ": not valid JSON: " + e.what();
    return AudioResult::InvalidFile;
  }
  try {
    // BankError is not derived from std::exception and needs its own handler. The one after it
    // takes the library's errors from reading values; other exceptions, such as a failed
    // allocation, go on to the caller.
    Loader(out, path, contentRoot, sampleRate).Read(root);
  } catch (const BankError& e) {
    // Gives messages such as "banks/main.json: /sounds/hit/volume: expected a number from 0 to 1,
    // found 2".
    error = path + ": " + (e.pointer.empty() ? "/" : e.pointer) + ": " + e.what;
    return e.result;
  } catch (const Json::exception& e) {
    error = path + ": " + e.what();
    return AudioResult::InvalidFile;
  }
  return AudioResult::Success;
}

// Finds the bank as banks/<name>.json below the content root. The path is put together first, but
// nothing is opened until the name has passed.
AudioResult LoadBankFile(const std::string& contentRoot, std::string_view name, int sampleRate, Bank& out,
                         std::string& error) {
  const std::string path = (std::filesystem::path(contentRoot) / "banks" / (std::string(name) + ".json")).string();
  // The name must be a plain file name: a slash or ".." could lead out of the banks folder.
  if (name.empty() || name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos) {
    error = Quoted(name) + " is not a bank name (a file name in banks/ without .json)";
    return AudioResult::InvalidId;
  }
  std::string text, why;
  if (!ReadInputFile(path, kMaxBankFileBytes, text, why)) {
    // Tells a missing file from an unreadable one by the text ReadInputFile returns, so the
    // wording there and here has to stay the same; otherwise a missing bank would be reported as
    // InvalidFile.
    if (why == "no such file") {
      error = "bank file not found: " + path;
      return AudioResult::FileNotFound;
    }
    error = "bank file " + path + " " + why;
    return AudioResult::InvalidFile;
  }
  return ParseBank(text, path, contentRoot, name, sampleRate, out, error);
}

}  // namespace sky::audio
