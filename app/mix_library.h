#pragma once
// The executable's mix library (platform/mixes.h): keeps the session so far as a mix from a
// snapshot of its replay and the most vivid frame seen, lists the mixes folder, renames, deletes,
// asks the session to watch one, and exports videos through a child process. File work runs on one
// worker thread; the main thread only queues jobs and picks their results up before each frame.
//
// A live run records every answer it gives the game into the session's replay ("facts"); a replay
// run gives the recorded answers back, so the game plays back as it was played, and keeps,
// renames, deletes and exports nothing.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/mix_export.h"
#include "app/mix_store.h"
#include "app/replay.h"
#include "platform/mixes.h"

namespace sky::engine {
class Runtime;
class SceneRenderer;
}  // namespace sky::engine

namespace skyloop {

class AppMixLibrary final : public sky::MixLibrary {
public:
  /// `folder`: the mixes folder (empty: keep nothing); `contentDir`: what replays must match.
  AppMixLibrary(std::string folder, std::string contentDir);
  /// Finishes the keeps still being written; cancels a running export.
  ~AppMixLibrary() override;

  // ---- the session's side ----
  struct Run {
    ReplayWriter* writer = nullptr;  // a live run's replay (null: this run keeps nothing)
    const Replay* replay = nullptr;  // a replay run's recording (its answers)
    std::string firstScene;          // the run's first scene ("Menu": mixes start after it)
    bool drawing = true;             // thumbnails need frames and textures
    bool waitForWork = false;        // fixed-step runs: background work is done before the next frame
  };
  void BeginRun(const Run& run);
  void EndRun();
  /// Before each frame: picks up finished background work; publishes a keep's end (at this frame,
  /// recorded or replayed).
  void BeforeFrame(uint64_t frame);
  /// At the end of each frame: the compositions seen.
  void AfterFrame(const sky::engine::Runtime& rt);
  /// Whether this frame is the most vivid so far: then `Capture` keeps a small copy of it, called
  /// when the cameras have drawn it and before the UI covers it.
  bool WantsCapture() const { return wanted_ > best_ && live_ && run_.drawing && !capturing_; }
  void Capture(sky::engine::SceneRenderer& renderer);
  /// The pixels of the last capture, where the platform reads them without waiting for the GPU (the
  /// browser): called once a frame before its drawing, it makes them the thumbnail once they are in.
  void CollectCapture(sky::engine::SceneRenderer& renderer);
  /// Whether the last capture's pixels are in, for CollectCapture to take.
  bool CaptureReady(const sky::engine::SceneRenderer& renderer) const;
  /// The mix the player asked to watch (taken once): its replay's path, its name and its length.
  bool TakeWatchRequest(std::string* replayPath, std::string* name, double* seconds);
  /// The end of the session: a video being written is waited for (`wait`: a headless run, which
  /// finishes its work) or cancelled (a window closed by the player).
  void FinishExport(bool wait);
  /// The next menu is the one a watch came back to.
  void SetReturnedFromWatch() { returnedFromWatch_ = true; }

  // ---- sky::MixLibrary ----
  void NoteVividness(float value) override;
  sky::KeepAnswer Keep(bool replaceOldest) override;
  sky::KeepState LastKeep(std::string* message) override;
  int Limit() const override { return MixStore::kLimit; }
  const std::vector<sky::MixInfo>& List() override;
  uint64_t ListVersion() const override { return listVersion_; }
  bool Reading() const override { return scanQueued_; }
  void Refresh() override;
  std::shared_ptr<sky::Sprite> Thumbnail(std::string_view id) override;
  bool Rename(std::string_view id, std::string_view name) override;
  bool Delete(std::string_view id) override;
  bool Watch(std::string_view id, std::string* why) override;
  bool TakeReturnedFromWatch() override;
  bool CanExport(std::string* why) override;
  bool StartExport(std::string_view id) override;
  void CancelExport() override;
  const sky::MixExport& Export() const override { return exporter_.State(); }

  /// Test and benchmark figures: keeps written by the worker so far, and the last capture's cost.
  int KeepsWritten() const { return keepsWritten_; }

private:
  using Job = std::function<void()>;
  void Post(Job job);        // to the worker
  void Deliver(Job result);  // from the worker, run on the main thread
#ifdef __EMSCRIPTEN__
  void RunQueuedJobs();
#endif
  void WorkerLoop();
  void Record(const std::string& kind, const std::string& value);
  bool NextFact(const std::string& kind, std::string* value);
  void PublishScan(std::vector<MixRecord> records);
  sky::MixInfo* Find(std::string_view id);

  MixStore store_;
  std::string contentDir_;
  MixVideoExport exporter_;

  // The worker.
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<Job> jobs_;
  std::vector<Job> results_, resultsScratch_;
  bool stopping_ = false;
  int busy_ = 0;  // jobs queued or running
  std::thread worker_;

  // This run.
  Run run_;
  bool live_ = false;
  uint64_t frame_ = 0;
  std::map<std::string, std::deque<ReplayFact>> facts_;  // a replay's answers, by kind
  std::vector<std::string> compositions_;
  bool inMix_ = false;
  uint64_t mixStartFrame_ = 0;
  double mixStartTime_ = 0;
  double realTime_ = 0;
  sky::KeepState keepState_ = sky::KeepState::None;
  std::string keepMessage_;
  std::string keepResult_;  // a finished keep, published by the next BeforeFrame
  bool keepResultPending_ = false;
  int keepsQueued_ = 0;
  // A keep answered during the frame: its copy of the replay is taken at the frame's end, so that
  // the mix holds all of the frame it was kept on (its sound's clock readings included).
  std::function<void()> keepAtFrameEnd_;
  void TakeKeep();
  std::string askedOldest_;  // the mix a "library full" question was about
  bool leftoversRemoved_ = false;
  std::map<std::string, std::string> notesReported_;  // damaged notes said once each, with what was said

  // The most vivid frame of the session so far.
  float best_ = -1;
  float wanted_ = -1;
  double lastCapture_ = -1e9;
  std::vector<uint8_t> framePixels_;
  bool capturing_ = false;  // a capture's pixels are on their way
  MixThumbnail thumb_;

  // The list.
  bool scanned_ = false, scanQueued_ = false, rescan_ = false;
  std::vector<sky::MixInfo> list_;
  std::map<std::string, std::pair<int, int>, std::less<>> sizes_;  // the screen each mix was recorded on
  uint64_t listVersion_ = 1;
  struct CachedThumbnail {
    std::shared_ptr<sky::Sprite> sprite;
    uint64_t used = 0;
    bool loading = false;
  };
  std::map<std::string, CachedThumbnail, std::less<>> thumbnails_;
  uint64_t uses_ = 0;

  std::string watchPath_, watchName_;
  double watchSeconds_ = 0;
  bool watchRequested_ = false;
  bool returnedFromWatch_ = false;
  int keepsWritten_ = 0;
#ifndef __EMSCRIPTEN__
  double ffmpegCheckedAt_ = -1e9;  // (the page runs no other program)
#endif
  std::string ffmpegPath_, videosFolder_;
};

}  // namespace skyloop
