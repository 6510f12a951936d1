/*
 * Drives the offline audio engine from the runtime's audio step, so that sound advances in
 * lockstep with game frames. SetUp installs that step after the base fixture has started the
 * runtime, RunFrames turns it over, and the beat helpers judge progress by parsing the trace file
 * again from its start.
 */
#include "common/offline_audio.h"

#include <fstream>

#include "platform/audio.h"
#include "platform/time.h"

namespace skytest {

void OfflineAudioTest::SetUp() {
  EngineTest::SetUp();
  sky::audio::AudioConfig cfg;
  cfg.contentRoot = content.Root();
  cfg.device = false;
  ASSERT_EQ(audio.Open(cfg), sky::AudioResult::Success);
  if (options_.trace) {
    tracePath = content.Root() + "/trace.jsonl";
    ASSERT_TRUE(audio.OpenTrace(tracePath));
  }
  sky::SetAudio(&audio);
  rt().audioStep = [this] {
    if (options_.stamp == OfflineAudioOptions::Stamp::AtRender) StampFrame();
    audio.RenderOffline(scratch.data(), 800);
    if (onRendered) onRendered(scratch);
    audio.DeliverCallbacks();
  };
}

void OfflineAudioTest::TearDown() {
  // The base goes first: it shuts the runtime down and clears audioStep while the engine is still
  // open. Only then is the engine detached and closed.
  EngineTest::TearDown();
  sky::SetAudio(nullptr);
  if (options_.trace) audio.CloseTrace();
  audio.Close();
}

void OfflineAudioTest::StampFrame() { audio.SetFrameInfo(sky::Time::Frame(), sky::Time::GameClock()); }

void OfflineAudioTest::RunFrames(int frames) {
  for (int i = 0; i < frames; ++i) {
    if (options_.stamp == OfflineAudioOptions::Stamp::BeforeStep) StampFrame();
    rt().Step();
  }
}

std::vector<nlohmann::json> OfflineAudioTest::Trace() const {
  std::vector<nlohmann::json> out;
  if (tracePath.empty()) return out;
  std::ifstream in(tracePath);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

int OfflineAudioTest::CountBeats() const {
  int beats = 0;
  for (const nlohmann::json& j : Trace()) beats += j["op"] == "callback" && j["kind"] == "beat";
  return beats;
}

void OfflineAudioTest::RunBeats(int n, int framesPerBeat) {
  const int before = CountBeats();
  const int budget = framesPerBeat * n;
  // Stops as soon as the beats are in; n = 2 with 100 frames per beat gives up after 200 frames.
  // With the trace off CountBeats stays 0, so the whole budget runs.
  for (int i = 0; i < budget && CountBeats() < before + n; ++i) RunFrames();
  const int came = CountBeats() - before;
  if (came < n) ADD_FAILURE() << "expected " << n << " beats within " << budget << " frames, " << came << " came";
}

}  // namespace skytest
