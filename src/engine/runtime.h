#pragma once
// The game runtime: scenes, the frame loop, time, routines, delayed calls and input dispatch.
// One exists per process; `Runtime::Get()` reaches it. Everything here runs on the main thread.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/component.h"
#include "platform/input.h"
#include "platform/object.h"
#include "platform/routine.h"
#include "platform/scene.h"

namespace sky {
class Camera;
class UiElement;
}

namespace sky {
class MixLibrary;
}

namespace sky::engine {

/// Forgets an earlier App::Quit() (for a process that runs several sessions, such as a test program).
void ClearQuitRequest();


struct RuntimeConfig {
  std::string contentRoot = "content";
  double fixedStep = 1.0 / 60.0;  // unscaled seconds per frame in fixed-step mode
  bool fixedStepMode = true;      // false: frame steps follow the wall clock (window runs)
  uint64_t seed = 1;
  int width = 540;
  int height = 1170;
  std::string logPath;     // JSON lines; empty: none
  bool appendLog = false;  // add to the log file instead of starting it afresh (later runs of a session)
  bool quietLog = false;   // true: no copy of log lines on stderr
  bool verboseLog = false; // true: the copy on stderr has the info lines too (else warnings and errors only)
  /// The player's mixes, as game code reaches them through sky::Mixes(); null: a library that keeps
  /// nothing (tools, tests of game logic). Owned by whoever runs the runtime, and outlives the run.
  MixLibrary* mixes = nullptr;
};

/// A pointer event, from the window or from scripted input, in screen pixels (origin bottom-left).
struct PointerEvent {
  /// Cancel: the system took a touch from the game (a phone's own gesture): it ends without being
  /// a release, so nothing that acts on the release of a press (a button's click) happens.
  enum class Kind : uint8_t { Press, Move, Release, Cancel } kind = Kind::Press;
  Vec2 position;
  bool touch = false;
  int touchId = 0;
  /// A press aimed at a named object (scripted taps): the name as given. A press that then reaches no
  /// collider is reported with `WarnDroppedTap`. Empty for window and random input, where a press on
  /// nothing is an ordinary miss.
  std::string aim;
};

/// The one warning for a tap on a named object that reaches no collider, wherever it is dropped:
/// "tap <name>: <why>".
void WarnDroppedTap(std::string_view name, std::string_view why);

class SceneLoader;

class Runtime {
public:
  static Runtime& Get();

  /// Resets everything: no scenes, clocks at 0, the random generator seeded, the log opened.
  void Init(const RuntimeConfig& config);
  /// Unloads every scene and closes the log.
  void Shutdown();
  const RuntimeConfig& Config() const { return config_; }

  /// Runs one frame: input, waking and starting, per-frame steps, routines and delayed calls, audio
  /// callbacks, animation, rendering, destruction and scene loads. `unscaledStep` < 0 uses the fixed step.
  void Step(double unscaledStep = -1);
  /// Steps until every pending scene load has completed or `maxFrames` have run.
  void StepUntilLoaded(int maxFrames = 600);

  // ---- hooks of the other engine parts (set once at start-up) ----
  /// Frame step 5: deliver the audio engine's callbacks.
  std::function<void()> audioStep;
  /// Frame step 6: advance animation controllers and particle systems.
  std::function<void()> animationStep;
  /// Frame step 7: draw every camera and present.
  std::function<void()> renderStep;
  /// After rendering and end-of-frame routines: dumps, recording, progress.
  std::function<void()> endOfFrame;

  /// Scene loads started during frames complete on a frame of their own: in fixed-step runs the
  /// frame after they started, in wall-clock runs whenever the background parse is done. A replay of
  /// a wall-clock session completes each on the frame the session did:
  /// `loadCompleted` sees every such completion (scene name, and whether it failed) at the end of
  /// the frame it completes in; `loadDueFrame`, when set, gives the frame at whose end a pending
  /// load of the named scene must complete (kNoLoadSchedule: the run's own rule), waiting for the
  /// parse if need be. Set once at start-up.
  static constexpr uint64_t kNoLoadSchedule = UINT64_MAX;
  std::function<void(const std::string& scene, bool failed)> loadCompleted;
  std::function<uint64_t(const std::string& scene)> loadDueFrame;

  // ---- time ----
  float deltaTime = 0;
  float unscaledDeltaTime = 0;
  double gameClock = 0;
  double sceneClock = 0;
  double realTime = 0;
  float timeScale = 1;
  uint64_t frame = 0;
  bool inFrame = false;

  // ---- input ----
  /// Input reaches the game through these queues, from the window or from scripted input; it is
  /// acted on at step 1 of the next frame.
  void QueuePointer(const PointerEvent& e) {
    if (inputObserver.pointer) inputObserver.pointer(e);
    pointerQueue_.push_back(e);
  }
  void QueueFocus(bool hasFocus) {
    if (inputObserver.focus) inputObserver.focus(hasFocus);
    focusQueue_.push_back(hasFocus);
  }
  /// Sees every input as it is queued (session recording). Set once at start-up.
  struct InputObserver {
    std::function<void(const PointerEvent&)> pointer;
    std::function<void(bool)> focus;
  } inputObserver;
  /// Typed text (UTF-8) from the window or a script, acted on at step 1 of the next frame, in
  /// order; '\b' stands for Backspace, '\n' for Enter and '\x1b' for Escape.
  void QueueText(std::string_view utf8) { textQueue_.append(utf8); }
  /// This frame's typed text (see QueueText).
  std::string typedText;
  /// Mouse wheel steps (up positive), acted on at step 1 of the next frame; `scrollDelta` is this
  /// frame's sum.
  void QueueScroll(float steps) { scrollQueue_ += steps; }
  float scrollDelta = 0;
  /// Game code has a text field open (the window then gives Escape to it instead of quitting).
  bool textEntry = false;
  bool hasFocus = true;
  Vec2 mousePosition{};
  bool mouseHeld = false, mouseDown = false, mouseUp = false;
  std::vector<Input::Touch> touches;
  /// The object that the last press hit (for tests and the trace), or empty.
  Ref<Object> lastTapTarget;
  /// The control the keyboard's focus is on (drawn with a ring; Enter and Space press it), or empty.
  Ref<Component> keyFocus;
  /// The control (button or slider) that a press at a screen point reaches, or null.
  UiElement* ControlAt(Vec2 screen);
  /// The UI control under the pointer and the one being pressed (for drawing their states).
  Component* HoveredUi() const { return hoveredUi_.Get(); }
  Component* PressedUi() const { return pressedUi_.Get(); }
  /// The collider object under a screen point, or null; the nearest (smallest world z) wins. A
  /// collider can be tapped wherever a camera shows it: through every enabled camera whose culling
  /// mask draws its layer (so objects handed to the glitch layer stay tappable through the glitch
  /// camera). A camera that draws into a texture counts as showing that texture over the whole screen.
  Object* PickCollider(Vec2 screen) const;
  /// The camera through which objects on `layer` are seen, for aiming at them: the main camera when
  /// it draws the layer, else the first enabled camera that does; null when none does.
  Camera* CameraShowing(int layer) const;
  /// The screen point (pixels, origin bottom-left) at which `camera` shows the world point `world`.
  static Vec2 ScreenPointThrough(const Camera& camera, Vec3 world);

  // ---- scenes ----
  std::vector<std::unique_ptr<Scene>>& ScenesOwned() { return scenes_; }
  std::vector<Scene*> loadedScenes;  // committed scenes in load order
  Scene* activeScene = nullptr;
  SceneLoadPtr StartLoad(std::string name, LoadMode mode);
  void StartUnload(Scene* scene);
  bool LoadsPending() const { return !loads_.empty(); }
  /// Completes every pending load now, waiting for the background parse (start-up and tests).
  void FinishLoadsNow();

  // ---- lifecycle bookkeeping ----
  void MarkStructureDirty() { structureDirty_ = true; }
  void MarkWakeDirty() { wakeDirty_ = true; }
  void QueueDestroy(Object* object);
  void QueueDestroy(Component* component);
  void AddRoutine(Component* owner, Routine routine);
  void AddDelayedCall(Component* owner, const OpDesc* op, double delay);
  /// Destroys a component's routines and pending delayed calls (when it is destroyed).
  void DropOwned(Component* owner);
  /// Calls `fn` for every component of every loaded scene, in load and scene order. `fn` must not
  /// change the tree (add objects or components, move objects): collect, then act after the walk.
  template <class F>
  void ForEachComponent(F&& fn, bool includeInactive) const;

  /// Marks a walk over the live lists of objects and components (not a copy of them), for its scope.
  /// Adding objects or components, or moving objects, while one runs is a programmer error.
  class TreeWalk {
  public:
    explicit TreeWalk(const Runtime& rt) : rt_(rt) { ++rt_.treeWalks_; }
    ~TreeWalk() { --rt_.treeWalks_; }
    TreeWalk(const TreeWalk&) = delete;
    TreeWalk& operator=(const TreeWalk&) = delete;

  private:
    const Runtime& rt_;
  };
  /// True unless a TreeWalk runs; then the change `what` ("AddComponent") is asserted against, and is
  /// false in release builds, where the caller leaves the tree as it is.
  bool TreeChangeAllowed(const char* what) const;

  /// Statistics for benchmarks and tests.
  size_t RoutineCount() const { return routines_.size(); }

private:
  struct RoutineEntry {
    Ref<Component> owner;
    Routine::Handle handle;
  };
  struct DelayedCall {
    Ref<Component> owner;
    const OpDesc* op;
    double due;
    uint64_t frame;
  };
  struct PendingLoad;

  void ProcessInput();
  void DispatchPointer(const PointerEvent& e);
  void WakeAndStart();
  void RunUpdates();
  void RunRoutines(bool endOfFrame);
  void RunDelayedCalls();
  void ProcessDestroys();
  void ProcessLoads();
  void RebuildUpdateList();
  void DestroyObjectNow(Object* object);
  void UpdateHover();

  RuntimeConfig config_;
  double gameSteps_ = 0, sceneSteps_ = 0, realSteps_ = 0;  // scaled fixed steps counted
  double gameExtra_ = 0, sceneExtra_ = 0, realExtra_ = 0;  // time from variable steps
  std::vector<std::unique_ptr<Scene>> scenes_;
  std::vector<Component*> updateList_;
  bool structureDirty_ = true;
  bool wakeDirty_ = true;
  std::vector<RoutineEntry> routines_;
  std::vector<DelayedCall> delayedCalls_;
  std::vector<Ref<Object>> destroyObjects_;
  std::vector<Ref<Component>> destroyComponents_;
  std::vector<std::unique_ptr<PendingLoad>> loads_;
  std::vector<Scene*> unloads_;
  std::deque<PointerEvent> pointerQueue_;
  std::deque<bool> focusQueue_;
  std::string textQueue_;
  float scrollQueue_ = 0;
  std::vector<Component*> scratch_;
  Ref<Component> pressedUi_;
  Ref<Component> hoveredUi_;
  mutable int treeWalks_ = 0;
};

template <class F>
void Runtime::ForEachComponent(F&& fn, bool includeInactive) const {
  struct Walk {
    static void Go(Object* o, F& f, bool inactive) {
      if (!inactive && !o->ActiveInHierarchy()) return;
      for (auto& c : o->Components()) f(c.get());
      for (Object* ch : o->Children()) Go(ch, f, inactive);
    }
  };
  const TreeWalk walk(*this);
  for (Scene* s : loadedScenes)
    for (Object* root : s->Roots()) Walk::Go(root, fn, includeInactive);
}

}  // namespace sky::engine
