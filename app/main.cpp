// skyloop: the executable. A window with the menu by default; `--headless` runs offscreen on a fixed
// step as fast as it can. `skyloop check [DIR]` validates the content; `skyloop objects SCENE` lists a
// scene's objects (and, with --materials, its materials' properties).

#include <SDL.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/content_path.h"
#include "app/replay.h"
#include "app/session.h"
#include "app/shader_compiler.h"
#include "app/stop_signals.h"
#include "engine/state_dump.h"
#include "platform/reflect.h"

namespace {

// Every option value is checked here, with one line that says what was expected and what was given.

std::string Bound(double v) {
  // 32 bytes hold either form: the whole-number branch prints at most 15 digits and a sign, and %g
  // keeps to six significant digits.
  char buf[32];
  // %g would print a whole bound such as 1000000 as 1e+06, so whole values go through %.0f. From
  // 1e15 on the exponent form is used after all.
  if (v == std::floor(v) && std::fabs(v) < 1e15) std::snprintf(buf, sizeof buf, "%.0f", v);
  else std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// A finite number of seconds in [lo, hi] (above 0 when lo is 0 and !zero; exactly 0 also when `zero`).
CLI::Validator Seconds(double lo, double hi, bool zero, const char* zeroMeans = "") {
  // The validator outlives this call, so the bounds are captured by value. Only the pointer
  // zeroMeans is copied, not its text: pass a string literal or something that lives as long as
  // the validator.
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        // Seconds(0.1, hi, true, "for never") reads "from 0.1 to <hi>, or 0 for never"; a lo of 0
        // reads "above 0 and at most <hi>". CLI11 takes a non-empty return as the error and an
        // empty one as acceptance.
        const std::string expected = "expected a number of seconds " +
                                     (lo > 0 ? "from " + Bound(lo) + " to " + Bound(hi)
                                             : "above 0 and at most " + Bound(hi)) +
                                     (zero ? std::string(", or 0 ") + zeroMeans : std::string()) + ", got \"" + text + "\"";
        errno = 0;
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        // strtod stops at the first character it cannot use, so "5s" leaves end short of the
        // text's end. Empty text would pass that comparison and needs its own test. "inf", "nan"
        // and an overflowing "1e999" are consumed whole, and isfinite refuses them.
        if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v)) return expected;
        // Has to come before the range test, which would refuse 0 for either kind of lower bound.
        if (zero && v == 0) return {};
        // A positive lo is itself allowed, while a lo of 0 is not: with lo 0.1, 0.1 passes; with
        // lo 0, 0 fails and 0.001 passes. hi is allowed in both cases.
        if (lo > 0 ? !(v >= lo && v <= hi) : !(v > 0 && v <= hi)) return expected;
        return {};
      },
      "SECONDS");
}

// Stricter than the C parsers, which skip leading spaces and take a sign; strtoull would even turn
// "-1" into a huge value. The empty test is needed because all_of is true for an empty range.
bool Digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Both bounds are allowed values.
CLI::Validator WholeNumber(unsigned long long lo, unsigned long long hi) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
        // refuse a good number. The range test cannot replace this: with hi at UINT64_MAX, as for
        // --seed, 18446744073709551616 comes back clamped to hi and would pass.
        errno = 0;
        const unsigned long long v = Digits(text) ? std::strtoull(text.c_str(), nullptr, 10) : 0;
        if (!Digits(text) || errno == ERANGE || v < lo || v > hi)
          return "expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", got \"" + text +
                 "\"";
        return {};
      },
      "N");
}

const CLI::Validator kSize(
    [](std::string& text) -> std::string {
      const std::string expected = "expected WxH in pixels, each from 16 to 8192 (e.g. 540x1170), got \"" + text + "\"";
      // Splits at the first x: "540x1170" gives 540 and 1170, while "540x1170x2" leaves "1170x2"
      // as the height, which Digits refuses.
      const size_t x = text.find('x');
      if (x == std::string::npos) return expected;
      const std::string w = text.substr(0, x), h = text.substr(x + 1);
      // stoi throws on text without digits and on values beyond int. Digits alone and at most five
      // of them (99999) rule out both, so this must stay ahead of the conversion.
      if (!Digits(w) || !Digits(h) || w.size() > 5 || h.size() > 5) return expected;
      const int wi = std::stoi(w), hi = std::stoi(h);
      if (wi < 16 || hi < 16 || wi > 8192 || hi > 8192) return expected;
      return {};
    },
    "WxH");

// Levenshtein distance, ignoring case, in a single row: after pass i, row[j] is the number of
// edits from the first i characters of a to the first j of b. Two swapped letters count as two
// edits, so "mehs" is 2 from "mesh".
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  // From an empty prefix of a, reaching j characters of b takes j insertions.
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // diag carries the previous pass's value for column j - 1, which the row itself no longer
    // holds once that column is rewritten.
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Saved before the write below, as it becomes the diagonal of the next column.
      const size_t up = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) == std::tolower(static_cast<unsigned char>(b[j - 1]));
      // The three choices are dropping a's character, inserting b's, and keeping or replacing it,
      // where keeping is free.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (same ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// What the dump can select: a record kind, or a component type (its subclasses match too).
const CLI::Validator kDumpSelection(
    [](std::string& name) -> std::string {
      if (sky::engine::DumpRecordNamed(name) != 0) return {};
      const sky::TypeInfo* t = sky::TypeRegistry::Find(name);
      // A registered type that is not a component is refused like an unknown name.
      if (t && t->isComponent) return {};
      std::string best;
      // With the strict comparison below, only names at most two edits away are suggested. On a
      // tie the earlier candidate stays, so record kinds win over component types.
      size_t bestDistance = 3;
      std::vector<std::string> candidates = {"component", "scene", "object", "material", "particles", "animator", "mesh"};
      for (const sky::TypeInfo* c : sky::TypeRegistry::All())
        if (c->isComponent) candidates.push_back(c->name);
      for (const std::string& c : candidates) {
        const size_t d = EditDistance(name, c);
        if (d < bestDistance) {
          bestDistance = d;
          best = c;
        }
      }
      return "\"" + name + "\" is neither a component type nor a record kind (component, scene, object, material, " +
             "particles, animator, mesh)" + (best.empty() ? "" : "; did you mean " + best + "?");
    },
    "TYPE");

}  // namespace

// Parses the command line, then tries the ways to run in an order that matters: the compiler
// process and a check of a named folder need no content search, so they come first. A plain check,
// the object list and a session all use the folder the search finds. Status 2 means the command
// line was refused or no content was found; otherwise the status is that of the function run.
int main(int argc, char** argv) {
  // The stop signals are skyloop's own (SDL would turn SIGINT and SIGTERM into a QUIT event that only
  // a window run reads).
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");

  CLI::App app{"skyloop: a night city that plays music when you touch it"};
  app.require_subcommand(0, 1);
  // The options below are bound to these fields by reference and write to them during parse, so a
  // field whose option is not given keeps its default.
  skyloop::SessionOptions o;
  using skyloop::kMaxRunSeconds;

  app.add_flag("--headless", o.headless, "Render offscreen on a fixed step, as fast as possible");
  app.add_flag("--no-draw", o.noDraw,
               "With --headless: run the game logic and the sound without drawing (fast soaks; no frames)");
  app.add_option("--scene", o.scene, "Start in this scene (default: the menu)");
  app.add_option("--seconds", o.seconds, "Quit after N seconds since start (unscaled: frames x step; at most 1000000)")
      ->check(Seconds(0, kMaxRunSeconds, false));
  // The file is tested while parsing, so a wrong path ends with status 2 before any session
  // starts.
  app.add_option("--input", o.inputScript, "Play scripted input from FILE")->check(CLI::ExistingFile);
  app.add_option("--log", o.logFile,
                 "Write log lines to FILE as JSON lines (a window run without it: skyloop.log in the data folder)");
  app.add_flag("--verbose", o.verbose, "Show every log line on the terminal, not only warnings and errors");
  app.add_option("--audio-trace", o.audioTrace, "Write every post, switch, parameter and callback to FILE");
  app.add_option("--record", o.recordDir, "Write DIR/audio.wav and PNG frames to DIR/frames/");
  app.add_option("--frame-every", o.frameEvery, "With --record, write every K-th frame (default 1)")
      ->check(WholeNumber(1, 1000000));
  app.add_option("--screenshot", o.screenshot, "Write the last frame to FILE (PNG)");
  app.add_option("--frame-hashes", o.frameHashes,
                 "Write the frame number and a hash of the pixels of every drawn frame to FILE (determinism checks)");
  app.add_option("--dump", o.dumpFile,
                 "Write the live state to FILE as JSON lines: every component's fields, and records of the "
                 "scenes, objects, materials, particle systems and animators (docs/dump-format.md)");
  app.add_option("--dump-every", o.dumpEvery, "Dump every K frames (default 60; 1: every frame)")
      ->check(WholeNumber(1, 1000000));
  // The list is split at commas first and each name is checked by itself, so for "object,mehs" the
  // error speaks of "mehs" alone.
  app.add_option("--dump-only", o.dumpOnly,
                 "Dump only these (comma separated): component types, and the record kinds component, scene, "
                 "object, material, particles, animator and mesh (mesh vertices are dumped only when asked)")
      ->delimiter(',')
      ->check(kDumpSelection);
  app.add_flag("--autoplay", o.autoplay, "Switch autoplay on as soon as the composition starts");
  app.add_option("--seed", o.seed, "Seed of the random generator (default 1)")
      ->check(WholeNumber(0, UINT64_MAX));
  app.add_option("--size", o.size, "Screen size WxH in pixels (default 540x1170)")->check(kSize);
  // The description is an ordinary argument, so the search places are looked at on every start,
  // not just for --help.
  app.add_option("--content", o.contentDir, skyloop::ContentSearchDescription())->type_name("DIR");
  app.add_option("--step", o.step, "Fixed step in seconds for headless runs (default 1/60; 0.001 to 1)")
      ->check(Seconds(skyloop::kMinStep, skyloop::kMaxStep, false));

  app.add_option("--save-replay", o.saveReplay,
                 "Write a replay of this session to FILE (window runs also keep the last one in the data folder)");
  app.add_option("--replay", o.replayFile, "Play back a replay file (exactly, on its recorded steps)")
      ->check(CLI::ExistingFile);
  // 0 passes, but values between 0 and 0.1, such as 0.05, are refused.
  app.add_option("--memory-every", o.memoryEvery,
                 "Log the resident memory (\"memory: ...\" lines) every S seconds of run time")
      ->check(Seconds(0.1, kMaxRunSeconds, true, "for never"));
  app.add_flag("--monkey", o.monkey,
               "Play at random (seeded by --seed): taps, clicks, focus changes; check the game's invariants "
               "every frame and stop with status 3 at the first broken one");
  app.add_option("--video", o.video, "Also write the recorded frames and audio as an MP4 (needs ffmpeg)");
  app.add_flag("--no-controls", o.noControls,
               "Leave the player's buttons (pause, autoplay, keep) out of the picture, as a mix's video does");
  app.add_flag("--skip-menu", o.skipMenu,
               "With --replay: run the part before the first composition without showing, sounding or "
               "recording it (a mix starts with its composition)");
  app.add_option("--audio-jitter", o.audioJitter,
                 "Headless: let the audio engine run ahead of the frames by up to FRAMES frames at random and deliver "
                 "its callbacks by that clock, as a sound card does in a window (the replay records it; for tests of "
                 "window sessions)")
      ->check(WholeNumber(0, 60));
  app.add_flag("--progress-lines", o.progressLines,
               "Print \"progress DONE TOTAL\" lines (frames) on stdout, and \"encoding SECONDS\" before the "
               "video is muxed, for a program that runs skyloop");

  auto* check = app.add_subcommand("check", "Validate the content (scenes, banks, preconditions)");
  // Kept apart from --content: when both are given, DIR is the folder checked.
  std::string checkDir;
  check->add_option("DIR", checkDir, "Content folder to check (default: the content skyloop plays, see --content)");
  // The check's own shader compiler process (app/shader_compiler.h), not for people: left out of --help.
  bool compileShaders = false;
  check->add_flag("--compile-shaders", compileShaders)->group("");

  auto* objects = app.add_subcommand("objects", "Print a scene's object tree");
  std::string objectsScene;
  bool objectsMaterials = false;
  // Required only when the objects subcommand is used.
  objects->add_option("SCENE", objectsScene, "Scene name")->required();
  objects->add_flag("--materials", objectsMaterials,
                    "Also print every material of the scene with its shader and properties, as the file sets them");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end with status 0; a bad command line with 2, as every refused option does.
    return app.exit(e) == 0 ? 0 : 2;
  }

  // Must precede the next line, which would otherwise answer the compiler process with a full
  // check of the same folder.
  if (*check && compileShaders) return checkDir.empty() ? 2 : skyloop::RunShaderCompiler(checkDir);
  // A named folder skips FindContent; RunCheck itself reports one that does not exist, with status
  // 1.
  if (*check && !checkDir.empty()) return skyloop::RunCheck(checkDir);
  const skyloop::ContentLocation content = skyloop::FindContent(o.contentDir);
  if (content.dir.empty()) {
    std::fprintf(stderr, "skyloop: %s\n", content.problem.c_str());
    return 2;
  }
  // From here on the option holds the folder that was found, even when --content was not given.
  o.contentDir = content.dir;
  if (*check) return skyloop::RunCheck(o.contentDir);
  if (*objects) return skyloop::RunObjects(o.contentDir, objectsScene, objectsMaterials);
  // A session ends in order on a stop signal; `check` and `objects` keep the default (they just end).
  skyloop::InstallStopSignals();
  return skyloop::RunSession(o);
}
