/*
 * Connects the game's frame loop with the mixes stored on disk: keeping, listing, renaming,
 * deleting, watching and exporting them. Slow file work is posted as a job to a worker thread (in
 * the browser, to a queue run between frames), and each job hands back a result that BeforeFrame
 * runs on the frame's thread, where the list, thumbnails and keep state are changed. A live run
 * writes the answers the game got into its replay as facts, and a replay run reads them back
 * instead of touching the store. BeginRun comes first, then BeforeFrame and AfterFrame around each
 * frame, then EndRun.
 */
#include "app/mix_library.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "app/stop_signals.h"
#include "engine/gfx/gl_texture.h"
#include "engine/render/scene_renderer.h"
#include "engine/runtime.h"
#include "platform/app.h"
#include "platform/log.h"
#include "platform/render.h"

namespace skyloop {
namespace fs = std::filesystem;

namespace {

constexpr const char* kMenuScene = "Menu";
constexpr int kThumbnailWidth = 108;      // a fifth of the phone's 540 pixels
constexpr float kVividStep = 0.02f;       // a new thumbnail needs a frame this much more vivid
constexpr double kCaptureInterval = 0.5;  // seconds between two captures, at most
constexpr size_t kThumbnailCache = 32;

#ifndef __EMSCRIPTEN__
// Counts from an arbitrary start and is not moved by changes of the system's clock, so only
// differences between two calls mean anything.
double WallSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}
#endif

}  // namespace

AppMixLibrary::AppMixLibrary(std::string folder, std::string contentDir)
    : store_(std::move(folder), contentDir),
      contentDir_(std::move(contentDir)),
      exporter_([this](std::function<void()> job) { Post(std::move(job)); }) {
#ifndef __EMSCRIPTEN__
  // Started in the body, when the members the loop uses have been constructed.
  worker_ = std::thread([this] { WorkerLoop(); });
#endif
}

AppMixLibrary::~AppMixLibrary() {
  // Comes before stopping_ is set: cancelling posts the removal of the export's temporary folder,
  // and the worker must still be there to do it.
  exporter_.Cancel();
  {
    // Under the lock, so the worker cannot check the flag, miss the change and then sleep through
    // the wake-up.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
#ifdef __EMSCRIPTEN__
  RunQueuedJobs();
#else
  worker_.join();  // the worker empties its queue first: a mix being kept is written to the end
#endif
}

// ---- the worker ---------------------------------------------------------------------------------

void AppMixLibrary::Post(Job job) {
  {
    // busy_ counts jobs that wait and the one that runs. It goes down only after a job has
    // returned, and by then the job has delivered its result.
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
    ++busy_;
  }
  wake_.notify_one();
}

// Called from inside a job. The result does not run here but in a later BeforeFrame, so it may
// touch what belongs to the frame's thread.
void AppMixLibrary::Deliver(Job result) {
  std::lock_guard<std::mutex> lock(mutex_);
  results_.push_back(std::move(result));
}

void AppMixLibrary::WorkerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and nothing left to do
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // The job runs without the lock: it calls Deliver, which takes the same mutex, and Post must
    // not wait for file work.
    lock.unlock();
    job();
    lock.lock();
    if (--busy_ == 0) idle_.notify_all();
  }
}

#ifdef __EMSCRIPTEN__
// The browser has no threads: the jobs run at the start of the next frame, on the page's own thread.
void AppMixLibrary::RunQueuedJobs() {
  // A job is taken off the queue before it runs, and one that it posts itself runs in this same
  // pass.
  while (!jobs_.empty()) {
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    job();
    --busy_;
  }
}
#endif

// ---- runs ---------------------------------------------------------------------------------------

void AppMixLibrary::BeginRun(const Run& run) {
  // A run without a replay is live. The facts of a replay are sorted into one queue per kind, so a
  // question about one kind does not use up the answers of another.
  run_ = run;
  live_ = run.replay == nullptr;
  facts_.clear();
  if (run.replay)
    for (const ReplayFact& f : run.replay->facts) facts_[f.kind].push_back(f);
  compositions_.clear();
  // A run that starts in a composition has its mix start at frame 0; one that starts in the menu
  // gets its start from AfterFrame.
  inMix_ = run.firstScene != kMenuScene;
  if (inMix_) compositions_.push_back(run.firstScene);
  mixStartFrame_ = 0;
  mixStartTime_ = 0;
  realTime_ = 0;
  keepState_ = sky::KeepState::None;
  keepMessage_.clear();
  keepResultPending_ = false;
  // -1 means no picture yet: the first value noted is wanted however low it is. The early
  // lastCapture_ lets that capture start at once.
  best_ = wanted_ = -1;
  lastCapture_ = -1e9;
  capturing_ = false;  // (a read of the last run's frame that is still on its way is not this mix's)
  thumb_ = MixThumbnail{};
  // A new renderer comes with each run: textures of the last one are not ours to draw any more.
  thumbnails_.clear();
  listVersion_++;
  if (live_ && !leftoversRemoved_ && !store_.Folder().empty()) {
    // What keeps killed halfway left behind, once per program.
    leftoversRemoved_ = true;
    Post([this] {
      // The folder is searched on the worker; the log line is written on the frame's thread.
      std::vector<std::string> removed = store_.RemoveLeftovers();
      if (removed.empty()) return;
      Deliver([this, removed = std::move(removed)] {
        std::string names;
        for (const auto& n : removed) names += (names.empty() ? "" : ", ") + n;
        sky::LogInfo("mixes: removed what interrupted keeps left in " + store_.Folder() + ": " + names);
      });
    });
  }
}

void AppMixLibrary::EndRun() {
  // Must come before run_ is reset, since a waiting keep takes its snapshot from the writer in it.
  TakeKeep();
  run_ = Run{};
  live_ = false;
  thumbnails_.clear();
}

// Does nothing in a replay run, so callers need not check. The fact is stamped with frame_, which
// has to be current.
void AppMixLibrary::Record(const std::string& kind, const std::string& value) {
  if (live_ && run_.writer) run_.writer->Fact(frame_, kind, value);
}

// Takes the oldest unused fact of a kind, whatever its frame; a caller that cares about the frame
// checks it first. With none left, *value stays as it was.
bool AppMixLibrary::NextFact(const std::string& kind, std::string* value) {
  auto it = facts_.find(kind);
  if (it == facts_.end() || it->second.empty()) return false;
  *value = it->second.front().value;
  it->second.pop_front();
  return true;
}

// Runs the results of finished jobs, polls the export, then passes on the end of a keep. That
// order lets a keep whose result arrives now be reported in this same frame.
void AppMixLibrary::BeforeFrame(uint64_t frame) {
  frame_ = frame;
#ifdef __EMSCRIPTEN__
  RunQueuedJobs();
#endif
  if (run_.waitForWork) {
    // A fixed-step run repeats: what was asked in one frame is done by the next, whatever the
    // machine's speed.
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return busy_ == 0; });
    resultsScratch_.swap(results_);
  } else {
    // Does not wait for the worker: if it holds the lock at this moment, the results are taken in
    // a later frame.
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (lock.owns_lock() && !results_.empty()) resultsScratch_.swap(results_);
  }
  // Run after the lock is released, because a result may post a new job, as Refresh does, and Post
  // locks the same mutex.
  for (Job& r : resultsScratch_) r();
  resultsScratch_.clear();
  exporter_.Poll();

  // The end of a keep reaches the game at the start of a frame: a live run says which in its
  // replay, a replay run hears it on the same frame.
  std::string value;
  if (live_ && keepResultPending_) {
    keepResultPending_ = false;
    Record("keepState", keepResult_);
    value = keepResult_;
  } else if (!live_) {
    auto it = facts_.find("keepState");
    // The fact stays in the queue until its frame has come, so the replay hears it no earlier than
    // the session did.
    if (it != facts_.end() && !it->second.empty() && it->second.front().frame <= frame) NextFact("keepState", &value);
  }
  if (!value.empty()) {
    // "failed:disk full" gives Failed and the message "disk full". Only the first colon splits, so
    // a mix name with colons in it stays whole.
    const bool kept = value.rfind("kept:", 0) == 0;
    keepState_ = kept ? sky::KeepState::Kept : sky::KeepState::Failed;
    keepMessage_ = value.substr(value.find(':') + 1);
  }
}

void AppMixLibrary::TakeKeep() {
  if (!keepAtFrameEnd_) return;
  // Moved out and cleared before the call, so one request is carried out once, whether this
  // frame's end, EndRun or another Keep comes first.
  const std::function<void()> keep = std::move(keepAtFrameEnd_);
  keepAtFrameEnd_ = nullptr;
  keep();
}

void AppMixLibrary::AfterFrame(const sky::engine::Runtime& rt) {
  TakeKeep();
  realTime_ = rt.realTime;
  // The compositions in the order they were entered: the newest loaded scene that is not the menu.
  const sky::Scene* newest = nullptr;
  // No break: a later scene in the list replaces an earlier one, so the last that is not the menu
  // wins.
  for (const sky::Scene* s : rt.loadedScenes)
    if (s->Name() != kMenuScene) newest = s;
  if (newest) {
    if (!inMix_) {
      // The first composition, in its first frame: the mix starts with this frame.
      inMix_ = true;
      mixStartFrame_ = rt.frame;
      // realTime already includes this frame, so its length is taken off: at 10.02 s with a frame
      // of 0.02 s the mix starts at 10.00 s.
      mixStartTime_ = rt.realTime - rt.unscaledDeltaTime;
    }
    // Only a change is noted: staying in A adds nothing, while going A, B, A gives three entries.
    if (compositions_.empty() || compositions_.back() != newest->Name()) compositions_.push_back(newest->Name());
  }
}

// Only notes that a better picture is wanted; Capture makes it. With best_ at 0.40, a frame of
// 0.41 is passed over and one of 0.43 is taken, provided half a second has gone by since the last
// capture. The first picture of a mix does not wait.
void AppMixLibrary::NoteVividness(float value) {
  if (!live_ || !run_.drawing || !inMix_) return;
  if (best_ < 0 || value > best_ + kVividStep) {
    if (realTime_ - lastCapture_ >= kCaptureInterval || best_ < 0) wanted_ = std::max(wanted_, value);
  }
}

// Starts reading the frame back and records its vividness as the new mark to beat. The read may
// finish later, so it is collected here only if it is ready already.
void AppMixLibrary::Capture(sky::engine::SceneRenderer& renderer) {
  renderer.StartFrameRead();
  capturing_ = true;
  best_ = wanted_;
  lastCapture_ = realTime_;
  CollectCapture(renderer);
}

// Just asks about the read; the pixels stay with the renderer until CollectCapture takes them.
bool AppMixLibrary::CaptureReady(const sky::engine::SceneRenderer& renderer) const {
  return capturing_ && renderer.PollFrameRead() == sky::gfx::GlRenderTexture::ReadState::Done;
}

void AppMixLibrary::CollectCapture(sky::engine::SceneRenderer& renderer) {
  if (!capturing_) return;
  int w = 0, h = 0;
  const auto state = renderer.TakeFrameRead(framePixels_, w, h);
  // Still on its way: capturing_ stays set, so a later call tries again. A read that failed ends
  // the capture and leaves the previous picture in place.
  if (state == sky::gfx::GlRenderTexture::ReadState::Pending) return;
  capturing_ = false;
  if (state != sky::gfx::GlRenderTexture::ReadState::Done) return;
  // Shrinks by a whole factor, averaging f by f blocks. A frame of 540 by 960 gives f = 5 and a
  // picture of 108 by 192, each pixel the mean of 25. At 1000 wide, f is 9 and the picture 111
  // wide, and the last pixel column is left out. A frame narrower than 108 keeps its size.
  const int f = std::max(1, w / kThumbnailWidth);
  const int tw = std::max(1, w / f), th = std::max(1, h / f);
  thumb_.width = tw;
  thumb_.height = th;
  thumb_.rgba.resize(static_cast<size_t>(tw) * th * 4);  // once: the frame size does not change
  const size_t stride = static_cast<size_t>(w) * 4;
  const unsigned n = static_cast<unsigned>(f * f);
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x) {
      unsigned sum[3] = {0, 0, 0};
      for (int dy = 0; dy < f; ++dy) {
        const uint8_t* p =
            framePixels_.data() + static_cast<size_t>(y * f + dy) * stride + static_cast<size_t>(x * f) * 4;
        for (int dx = 0; dx < f; ++dx, p += 4) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
        }
      }
      uint8_t* o = thumb_.rgba.data() + (static_cast<size_t>(y) * tw + x) * 4;
      for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(sum[c] / n);
      // The frame's own alpha is dropped; the picture is opaque.
      o[3] = 255;
    }
}

// ---- keeping --------------------------------------------------------------------------------------

sky::KeepAnswer AppMixLibrary::Keep(bool replaceOldest) {
  // Answers at once and does the work later, in three steps: the description of the mix is
  // gathered here, the replay is copied at the end of the frame by TakeKeep, and the files are
  // written by a job. The answer Kept therefore means accepted; LastKeep tells how it ended.
  auto& rt = sky::engine::Runtime::Get();
  if (!live_) {
    // A replay: the answer the session got.
    std::string value;
    const sky::KeepAnswer a = !NextFact("keep", &value) ? sky::KeepAnswer::Unavailable
                              : value == "kept"         ? sky::KeepAnswer::Kept
                              : value == "full"         ? sky::KeepAnswer::Full
                                                        : sky::KeepAnswer::Unavailable;
    // The end of the keep follows from the "keepState" fact that BeforeFrame reads.
    if (a == sky::KeepAnswer::Kept) keepState_ = sky::KeepState::Writing;
    return a;
  }
  if (!run_.writer || !run_.writer->IsOpen() || store_.Folder().empty()) return sky::KeepAnswer::Unavailable;
  TakeKeep();  // a keep asked before in this frame copies the replay as it is now
  // Keeps still on their way count too. With the folder one below the limit and one keep queued,
  // the next is told Full instead of going over it.
  const int count = store_.Count() + keepsQueued_;
  if (count >= MixStore::kLimit && !replaceOldest) {
    Record("keep", "full");
    // The mix the question is about: the oldest now. Found off the frame; a keep that follows
    // removes that one and no other.
    askedOldest_.clear();
    Post([this] {
      const std::vector<std::string> ids = store_.IdsOldestFirst();
      Deliver([this, oldest = ids.empty() ? std::string() : ids.front()] { askedOldest_ = oldest; });
    });
    return sky::KeepAnswer::Full;
  }
  // The answer goes into the replay before the snapshot, so that the mix holds it too.
  frame_ = rt.frame;
  Record("keep", "kept");
  const std::time_t now = std::time(nullptr);
  MixMeta meta;
  meta.keptUnix = static_cast<int64_t>(now);
  meta.name = MixStore::LocalText(meta.keptUnix);
  // A keep made before any composition was entered has no mix time, hence 0.
  meta.seconds = inMix_ ? std::max(0.0, rt.realTime - mixStartTime_) : 0;
  meta.startFrame = mixStartFrame_;
  // Frames count from 0, and the one running now belongs to the mix: at frame 99 there are 100.
  meta.frames = rt.frame + 1;
  meta.compositions = compositions_;
  // A copy, because a new capture may overwrite thumb_ while the worker writes this one.
  auto thumb = std::make_shared<MixThumbnail>(thumb_);
  keepState_ = sky::KeepState::Writing;
  // Lowered again in exactly one place for each keep: where the snapshot fails, or in the result
  // of the write.
  ++keepsQueued_;
  // One confirmed keep at the limit makes room for one mix: the one the question was about, or
  // the oldest when the question's answer has not come back. Never more, whatever the folder holds.
  std::string asked = replaceOldest ? askedOldest_ : std::string();
  askedOldest_.clear();
  keepAtFrameEnd_ = [this, meta, thumb, now, replaceOldest, asked] {
    auto snapshot = std::make_shared<ReplayWriter::SnapshotSource>();
    // Done on the frame's thread, so the replay does not grow while it is copied. Without a writer
    // `why` stays empty and gets its text below.
    if (std::string why; !run_.writer || !run_.writer->TakeSnapshot(*snapshot, why)) {
      if (why.empty()) why = "the session's replay has ended";
      sky::LogWarning("cannot keep the mix: " + why);
      --keepsQueued_;
      keepResult_ = "failed:" + why;
      keepResultPending_ = true;
      return;
    }
    Post([this, snapshot, meta, thumb, now, replaceOldest, asked] {
      std::string error, removed;
      if (replaceOldest) {
        std::error_code ec;
        std::string victim = asked;
        // Three cases: the mix asked about is still there and is removed; it is gone and the
        // folder is still full, so the present oldest goes; it is gone and there is room, so
        // nothing is removed.
        if ((victim.empty() || !fs::exists(store_.ReplayPath(victim), ec)) && store_.Count() >= MixStore::kLimit) {
          // Gone meanwhile, and still no room: the oldest now.
          const std::vector<std::string> ids = store_.IdsOldestFirst();
          victim = ids.empty() ? std::string() : ids.front();
        } else if (victim.empty() || !fs::exists(store_.ReplayPath(victim), ec)) {
          victim.clear();  // room was made meanwhile
        }
        std::string why;
        // `removed` names a mix only when its removal worked. The new mix is written either way.
        if (!victim.empty() && store_.Remove(victim, why)) removed = victim;
      }
      const std::string id = store_.NewId(now);
      // A width of 0 means nothing was captured in this run, and the mix is stored without a
      // picture.
      const bool ok = store_.Write(id, *snapshot, meta, thumb->width > 0 ? thumb.get() : nullptr, error);
      Deliver([this, ok, id, error, removed, name = meta.name] {
        --keepsQueued_;
        if (!removed.empty()) sky::LogInfo("mixes: the oldest made room: " + removed + " deleted");
        thumbnails_.erase(removed);
        if (ok) {
          ++keepsWritten_;
          sky::LogInfo("mix kept: " + store_.ReplayPath(id) + " (\"" + name + "\")");
          keepResult_ = "kept:" + name;
        } else {
          sky::LogWarning("cannot keep the mix: " + error);
          keepResult_ = "failed:" + error;
        }
        keepResultPending_ = true;
        // If the list was never asked for, List will read the folder when it is.
        if (scanned_) Refresh();
      });
    });
  };
  return sky::KeepAnswer::Kept;
}

sky::KeepState AppMixLibrary::LastKeep(std::string* message) {
  if (message) *message = keepMessage_;
  return keepState_;
}

bool AppMixLibrary::TakeReturnedFromWatch() {
  if (!live_) {
    std::string value;
    return NextFact("returned", &value) && value == "yes";
  }
  // The flag is cleared by reading it, so the return is reported once. "no" is recorded as well: a
  // replay uses up one fact for each call, and a skipped one would shift the answers that follow.
  const bool r = returnedFromWatch_;
  returnedFromWatch_ = false;
  Record("returned", r ? "yes" : "no");
  return r;
}

// ---- the list -----------------------------------------------------------------------------------

const std::vector<sky::MixInfo>& AppMixLibrary::List() {
  // The first call only posts the scan and returns the list as it stands; the entries arrive in a
  // later frame, together with a new listVersion_. A replay run starts no scan.
  if (live_ && !scanned_ && !scanQueued_) Refresh();
  return list_;
}

void AppMixLibrary::Refresh() {
  if (!live_ || store_.Folder().empty()) return;
  // A scan already under way may have passed the place that changed, so another is noted for when
  // it is done. However many ask meanwhile, one more scan serves them.
  if (scanQueued_) {
    rescan_ = true;
    return;
  }
  scanQueued_ = true;
  Post([this] {
    std::vector<MixRecord> records = store_.Scan();
    Deliver([this, records = std::move(records)]() mutable { PublishScan(std::move(records)); });
  });
}

void AppMixLibrary::PublishScan(std::vector<MixRecord> records) {
  // Cleared before the Refresh at the end, which would otherwise only note another scan and never
  // post it.
  scanQueued_ = false;
  scanned_ = true;
  list_.clear();
  list_.reserve(records.size());
  sizes_.clear();
  for (MixRecord& r : records) {
    if (!r.notesProblem.empty()) {
      auto said = notesReported_.find(r.id);
      // The same damage is logged once per mix, not at each scan; a different problem is logged
      // again.
      if (said == notesReported_.end() || said->second != r.notesProblem) {
        sky::LogWarning("mixes: " + store_.MetaPath(r.id) + " is damaged (" + r.notesProblem +
                        "): the list shows what the mix's replay holds; renaming the mix writes them anew");
        notesReported_[r.id] = r.notesProblem;
      }
    }
    sky::MixInfo m;
    m.id = r.id;
    m.name = r.meta.name;
    m.kept = r.keptText;
    m.seconds = r.meta.seconds;
    m.compositions = r.meta.compositions;
    m.playable = r.playable;
    m.problem = r.problem;
    m.hasThumbnail = r.hasThumbnail;
    // Kept for Watch, which compares it with the window.
    sizes_[r.id] = {r.width, r.height};
    list_.push_back(std::move(m));
  }
  ++listVersion_;
  if (rescan_) {
    rescan_ = false;
    Refresh();
  }
}

// The pointer leads into list_ and holds only until the list is next changed.
sky::MixInfo* AppMixLibrary::Find(std::string_view id) {
  for (auto& m : list_)
    if (m.id == id) return &m;
  return nullptr;
}

// Null means no picture for now. The first request posts the reading of the file and returns null;
// when the sprite is ready listVersion_ goes up, and the next call finds it in the cache.
std::shared_ptr<sky::Sprite> AppMixLibrary::Thumbnail(std::string_view id) {
  if (!live_ || !run_.drawing) return nullptr;
  const sky::MixInfo* m = Find(id);
  if (!m || !m->hasThumbnail || !m->playable) return nullptr;
  auto it = thumbnails_.find(id);
  if (it != thumbnails_.end()) {
    it->second.used = ++uses_;
    return it->second.sprite;
  }
  if (thumbnails_.size() >= kThumbnailCache) {
    auto oldest = thumbnails_.end();
    // The cache is full: the entry used longest ago goes. Entries still loading are spared, so
    // with all of them loading the cache grows past its limit for a while.
    for (auto i = thumbnails_.begin(); i != thumbnails_.end(); ++i)
      if (!i->second.loading && (oldest == thumbnails_.end() || i->second.used < oldest->second.used)) oldest = i;
    if (oldest != thumbnails_.end()) thumbnails_.erase(oldest);
  }
  CachedThumbnail& c = thumbnails_[std::string(id)];
  // The entry exists before its picture does, so that further calls meanwhile do not post the same
  // read again.
  c.loading = true;
  c.used = ++uses_;
  Post([this, key = std::string(id)] {
    auto t = std::make_shared<MixThumbnail>();
    const bool ok = store_.ReadThumbnail(key, *t);
    Deliver([this, key, t, ok] {
      auto c = thumbnails_.find(key);
      // The entry may have been dropped while the file was read, by a delete or a new run; its
      // picture is then thrown away.
      if (c == thumbnails_.end() || !run_.drawing) return;
      c->second.loading = false;
      if (!ok || t->width < 1) return;  // stays empty: the row shows its frame without a picture
      // GL rows go bottom first.
      std::vector<uint8_t> flipped(t->rgba.size());
      const size_t stride = static_cast<size_t>(t->width) * 4;
      // With 3 rows, row 0 goes to 2, row 1 stays and row 2 goes to 0.
      for (int y = 0; y < t->height; ++y)
        std::copy_n(t->rgba.data() + static_cast<size_t>(y) * stride, stride,
                    flipped.data() + static_cast<size_t>(t->height - 1 - y) * stride);
      auto sprite = std::make_shared<sky::Sprite>();
      sprite->name = "mix " + key;
      sprite->pixelSize = {static_cast<float>(t->width), static_cast<float>(t->height)};
      sprite->texture = std::make_shared<sky::gfx::GlTexture>(t->width, t->height, sky::gfx::TextureFormat::Rgba8,
                                                              flipped.data(), sprite->name);
      c->second.sprite = std::move(sprite);
      ++listVersion_;
    });
  });
  return nullptr;
}

bool AppMixLibrary::Rename(std::string_view id, std::string_view name) {
  if (!live_) return false;
  sky::MixInfo* m = Find(id);
  const std::string clean = MixStore::CleanName(std::string(name));
  if (!m || clean.empty()) return false;
  // The new name shows at once and the file follows. If writing it fails, the list is read from
  // the disk again, which brings back the stored name.
  m->name = clean;
  ++listVersion_;
  Post([this, key = std::string(id), clean] {
    std::string error;
    const bool ok = store_.Rename(key, clean, error);
    Deliver([this, ok, error] {
      if (!ok) {
        sky::LogWarning("cannot rename the mix: " + error);
        Refresh();
      }
    });
  });
  return true;
}

bool AppMixLibrary::Delete(std::string_view id) {
  if (!live_) return false;
  auto it = std::find_if(list_.begin(), list_.end(), [&](const sky::MixInfo& m) { return m.id == id; });
  if (it == list_.end()) return false;
  // Leaves the list before the files are gone, as with a new name; a failed removal brings the
  // entry back through Refresh.
  list_.erase(it);
  ++listVersion_;
  thumbnails_.erase(std::string(id));
  Post([this, key = std::string(id)] {
    std::string error;
    const bool ok = store_.Remove(key, error);
    Deliver([this, ok, error, key] {
      if (ok)
        sky::LogInfo("mix deleted: " + key);
      else {
        sky::LogWarning("cannot delete the mix: " + error);
        Refresh();
      }
    });
  });
  return true;
}

// Starts nothing itself: it leaves a request that TakeWatchRequest picks up. Path, name and length
// are copied, so the request does not depend on the list staying as it is. `why` may be null.
bool AppMixLibrary::Watch(std::string_view id, std::string* why) {
  const sky::MixInfo* m = live_ ? Find(id) : nullptr;
  if (!m || !m->playable) {
    if (why) *why = !live_ ? "a replay watches nothing" : !m ? "no such mix" : m->problem;
    return false;
  }
  if (auto size = sizes_.find(m->id); size != sizes_.end() && (size->second.first != sky::App::ScreenWidth() ||
                                                               size->second.second != sky::App::ScreenHeight())) {
    // The replay's taps are in the pixels of its screen: it plays in a window of that size only.
    if (why)
      *why = "recorded at " + std::to_string(size->second.first) + "x" + std::to_string(size->second.second) +
             "; this window is " + std::to_string(sky::App::ScreenWidth()) + "x" +
             std::to_string(sky::App::ScreenHeight());
    return false;
  }
  watchPath_ = store_.ReplayPath(m->id);
  watchName_ = m->name;
  watchSeconds_ = m->seconds;
  watchRequested_ = true;
  sky::LogInfo("watching the mix " + watchPath_);
  return true;
}

// Gives out each request once. The three pointers are written without a check and must not be
// null; without a request they are left untouched.
bool AppMixLibrary::TakeWatchRequest(std::string* replayPath, std::string* name, double* seconds) {
  if (!watchRequested_) return false;
  watchRequested_ = false;
  *replayPath = watchPath_;
  *name = watchName_;
  *seconds = watchSeconds_;
  return true;
}

// ---- videos -------------------------------------------------------------------------------------

bool AppMixLibrary::CanExport(std::string* why) {
  if (!live_) {
    if (why) *why = "a replay makes no videos";
    return false;
  }
#ifdef __EMSCRIPTEN__
  // The page runs no other program and has no videos folder.
  if (why) *why = "videos are made by the desktop program, not in the browser";
  return false;
#else
  const double now = WallSeconds();
  // Looked up again after more than two seconds, so frequent calls do not search the disk each
  // time.
  if (now - ffmpegCheckedAt_ > 2) {  // installed or removed while the menu is open
    ffmpegCheckedAt_ = now;
    ffmpegPath_ = FindOnPath("ffmpeg");
    videosFolder_ = VideosFolder();
  }
  if (ffmpegPath_.empty()) {
    if (why) *why = "ffmpeg is not installed";
    return false;
  }
  if (videosFolder_.empty()) {
    if (why) *why = "there is no videos folder";
    return false;
  }
  return true;
#endif
}

bool AppMixLibrary::StartExport(std::string_view id) {
  const sky::MixInfo* m = live_ ? Find(id) : nullptr;
  // CanExport also fills videosFolder_, which the next line uses, so it has to come before Start.
  if (!m || !m->playable || exporter_.Running() || !CanExport(nullptr)) return false;
  const bool ok = exporter_.Start(m->id, m->name, store_.ReplayPath(m->id), contentDir_, videosFolder_);
  if (ok)
    sky::LogInfo("video of the mix " + m->id + " being written");
  else
    sky::LogWarning("cannot write a video of the mix: " + exporter_.State().message);
  return ok;
}

// Settles a running export before the program goes on to end. With neither `wait` nor a stop
// signal it is cancelled. With `wait` it runs to its end or until a further signal comes. After a
// signal the child gets ten seconds to finish its file.
void AppMixLibrary::FinishExport(bool wait) {
  if (!exporter_.Running()) return;
  const int signalsBefore = StopSignalCount();
  if (!wait && signalsBefore == 0) {
    CancelExport();  // the player closed the window
    return;
  }
  if (wait) {
    sky::LogInfo("waiting for the video being written");
    // Compared with the count at the start, so a signal that came before the wait does not end it.
    while (exporter_.Running() && StopSignalCount() == signalsBefore) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // The progress and the end of the child are noticed only by polling, and no frame does that
      // during this loop.
      exporter_.Poll();
    }
  }
  // A stop signal: the video being written is stopped in order, and what it holds is kept.
  if (exporter_.Running()) exporter_.Stop(10);
  const sky::MixExport& e = exporter_.State();
  if (e.phase == sky::MixExport::Phase::Done)
    sky::LogInfo("video written: " + e.message);
  else
    sky::LogWarning("no video: " + e.message);
}

void AppMixLibrary::CancelExport() {
  if (!exporter_.Running()) return;
  exporter_.Cancel();
  sky::LogInfo("video cancelled");
}

}  // namespace skyloop
