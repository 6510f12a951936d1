// skyloop: the executable. A window with the menu by default; `--headless` runs offscreen on a fixed
// step as fast as it can. `skyloop check [DIR]` validates the content; `skyloop objects SCENE` lists a
// scene's objects (and, with --materials, its materials' properties).

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "app/content_path.h"
#include "app/session.h"

int main(int argc, char** argv) {
  CLI::App app{"skyloop: a night city that plays music when you touch it"};
  app.require_subcommand(0, 1);
  skyloop::SessionOptions o;

  app.add_flag("--headless", o.headless, "Render offscreen on a fixed step, as fast as possible");
  app.add_flag("--no-draw", o.noDraw,
               "With --headless: run the game logic and the sound without drawing (fast soaks; no frames)");
  app.add_option("--scene", o.scene, "Start in this scene (default: the menu)");
  app.add_option("--seconds", o.seconds, "Quit after N seconds since start (unscaled: frames x step)")
      ->check(CLI::PositiveNumber);
  app.add_option("--input", o.inputScript, "Play scripted input from FILE")->check(CLI::ExistingFile);
  app.add_option("--log", o.logFile, "Write log lines to FILE as JSON lines");
  app.add_option("--audio-trace", o.audioTrace, "Write every post, switch, parameter and callback to FILE");
  app.add_option("--record", o.recordDir, "Write DIR/audio.wav and PNG frames to DIR/frames/");
  app.add_option("--frame-every", o.frameEvery, "With --record, write every K-th frame (default 1)")
      ->check(CLI::PositiveNumber);
  app.add_option("--screenshot", o.screenshot, "Write the last frame to FILE (PNG)");
  app.add_option("--dump", o.dumpFile,
                 "Write the live state to FILE as JSON lines: every component's fields, and records of the "
                 "scenes, objects, materials, particle systems and animators (docs/dump-format.md)");
  app.add_option("--dump-every", o.dumpEvery, "Dump every K frames (default 60; 1: every frame)")
      ->check(CLI::PositiveNumber);
  app.add_option("--dump-only", o.dumpOnly,
                 "Dump only these (comma separated): component types, and the record kinds component, scene, "
                 "object, material, particles, animator and mesh (mesh vertices are dumped only when asked)")
      ->delimiter(',');
  app.add_flag("--autoplay", o.autoplay, "Switch autoplay on as soon as the composition starts");
  app.add_option("--seed", o.seed, "Seed of the random generator (default 1)");
  app.add_option("--size", o.size, "Screen size WxH in pixels (default 540x1170)");
  app.add_option("--content", o.contentDir, skyloop::ContentSearchDescription())->type_name("DIR");
  app.add_option("--step", o.step, "Fixed step in seconds for headless runs (default 1/60)")
      ->check(CLI::PositiveNumber);

  app.add_option("--save-replay", o.saveReplay,
                 "Write a replay of this session to FILE (window runs also keep the last one in the data folder)");
  app.add_option("--replay", o.replayFile, "Play back a replay file (exactly, on its recorded steps)")
      ->check(CLI::ExistingFile);
  app.add_option("--memory-every", o.memoryEvery,
                 "Log the resident memory (\"memory: ...\" lines) every S seconds of run time")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--monkey", o.monkey,
               "Play at random (seeded by --seed): taps, clicks, focus changes; check the game's invariants "
               "every frame and stop with status 3 at the first broken one");
  app.add_option("--video", o.video, "Also write the recorded frames and audio as an MP4 (needs ffmpeg)");

  auto* check = app.add_subcommand("check", "Validate the content (scenes, banks, preconditions)");
  std::string checkDir;
  check->add_option("DIR", checkDir, "Content folder to check (default: the content skyloop plays, see --content)");

  auto* objects = app.add_subcommand("objects", "Print a scene's object tree");
  std::string objectsScene;
  bool objectsMaterials = false;
  objects->add_option("SCENE", objectsScene, "Scene name")->required();
  objects->add_flag("--materials", objectsMaterials,
                    "Also print every material of the scene with its shader and properties, as the file sets them");

  CLI11_PARSE(app, argc, argv);

  if (*check && !checkDir.empty()) return skyloop::RunCheck(checkDir);
  const skyloop::ContentLocation content = skyloop::FindContent(o.contentDir);
  if (content.dir.empty()) {
    std::fprintf(stderr, "skyloop: %s\n", content.problem.c_str());
    return 2;
  }
  o.contentDir = content.dir;
  if (*check) return skyloop::RunCheck(o.contentDir);
  if (*objects) return skyloop::RunObjects(o.contentDir, objectsScene, objectsMaterials);
  return skyloop::RunSession(o);
}
