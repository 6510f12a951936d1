/*
 * Advances the game one frame at a time through a fixed series of steps: input, waking and
 * starting, updates, routines, delayed calls, audio, animation, rendering, destruction and scene
 * loads. Requests made by game code during a frame are queued, and the two last steps carry them
 * out, so objects are freed and scenes swapped after the hooks of the frame have run. Flags in
 * each component (awoken, enableNotified, started, destroyed) decide which hooks it may still
 * receive. The dirty flags tell the next frame to wake components or rebuild its update list. Init
 * must come before the first Step, and the shared scratch list belongs to whichever step is
 * running.
 */
#include "engine/runtime.h"

#include <algorithm>
#include <array>
#include <future>

#include "engine/engine_log.h"
#include "engine/scene_loader.h"
#include "platform/app.h"
#include "platform/assert.h"
#include "platform/log.h"
#include "platform/physics.h"
#include "platform/random.h"
#include "platform/render.h"
#include "platform/ui.h"

namespace sky::engine {

// One requested scene load, from StartLoad until ProcessLoads completes it. It is held by
// unique_ptr because the parse task keeps a raw pointer to it, which must stay valid while the
// list of loads grows or shrinks.
struct Runtime::PendingLoad {
  std::string name;
  LoadMode mode = LoadMode::Single;
  SceneLoadPtr op;
  std::future<std::pair<bool, std::string>> parse;  // (ok, error)
  // Filled in by the parse task, possibly on another thread, so it may be read only after
  // parse.get() has returned.
  nlohmann::json doc;
  // The frame of the request. In fixed-step mode it keeps a load from completing in the frame that
  // asked for it.
  uint64_t startFrame = 0;
};

Runtime& Runtime::Get() {
  static Runtime runtime;
  return runtime;
}

// Begins with Shutdown, so it can be called again to start over: scenes of an earlier run are
// destroyed with their hooks, and then the clocks, input state and random seed are reset.
void Runtime::Init(const RuntimeConfig& config) {
  Shutdown();
  config_ = config;
  deltaTime = unscaledDeltaTime = 0;
  gameClock = sceneClock = realTime = 0;
  gameSteps_ = sceneSteps_ = realSteps_ = 0;
  gameExtra_ = sceneExtra_ = realExtra_ = 0;
  timeScale = 1;
  frame = 0;
  hasFocus = true;
  mousePosition = {};
  mouseHeld = mouseDown = mouseUp = false;
  touches.clear();
  typedText.clear();
  // The typed text and its queue trade buffers in each ProcessInput, so both need the capacity
  // reserved.
  typedText.reserve(256);
  textQueue_.clear();
  textQueue_.reserve(256);
  textEntry = false;
  scrollDelta = scrollQueue_ = 0;
  structureDirty_ = wakeDirty_ = true;
  Random::Seed(config.seed);
  OpenLogFile(config.logPath, config.quietLog, config.appendLog, config.verboseLog);
  scratch_.reserve(4096);
  updateList_.reserve(4096);
  routines_.reserve(256);
  delayedCalls_.reserve(256);
}

// Unloads the scenes last to first through the normal destroy path, so components still get
// OnDisabled and OnDestroyed and their routines are destroyed. The lists are cleared only after
// that, since those hooks may still add to them.
void Runtime::Shutdown() {
  // A running parse writes into its PendingLoad. The document is declared after the future and is
  // therefore destroyed before it, so clearing the list without this wait would free the document
  // while the task is still filling it.
  for (auto& l : loads_)
    if (l->parse.valid()) l->parse.wait();
  loads_.clear();
  while (!loadedScenes.empty()) {
    StartUnload(loadedScenes.back());
    ProcessDestroys();
  }
  scenes_.clear();
  routines_.clear();
  delayedCalls_.clear();
  updateList_.clear();
  pointerQueue_.clear();
  focusQueue_.clear();
  textQueue_.clear();
  activeScene = nullptr;
  CloseLogFile();
}

// A negative step means the configured fixed step; zero or more is taken as measured seconds. The
// frame number goes up at the very end, so everything called from here sees the same number.
void Runtime::Step(double unscaledStep) {
  const double step = unscaledStep >= 0 ? unscaledStep : config_.fixedStep;
  inFrame = true;
  unscaledDeltaTime = static_cast<float>(step);
  deltaTime = static_cast<float>(step * timeScale);
  // Clocks are counted in (scaled) steps and multiplied out, so 1/60 added up does not drift.
  if (unscaledStep < 0) {
    // With a fixed step of 1/60 and a time scale of 0.5, 60 frames give 30 game steps and a game
    // clock of 0.5 s, while real time reaches 1 s. The extra terms carry the time from measured
    // steps, so the two kinds of step can be mixed.
    gameSteps_ += timeScale;
    sceneSteps_ += timeScale;
    realSteps_ += 1;
    gameClock = gameSteps_ * step + gameExtra_;
    sceneClock = sceneSteps_ * step + sceneExtra_;
    realTime = realSteps_ * step + realExtra_;
  } else {
    gameExtra_ += step * timeScale;
    sceneExtra_ += step * timeScale;
    realExtra_ += step;
    gameClock += step * timeScale;
    sceneClock += step * timeScale;
    realTime += step;
  }

  // The order matters: input comes before waking and updates, so they see this frame's presses,
  // and waking comes before updates, because OnFrame goes only to components that have started.
  ProcessInput();      // 1
  WakeAndStart();      // 2
  RunUpdates();        // 3
  RunRoutines(false);  // 4
  RunDelayedCalls();
  if (audioStep) audioStep();          // 5
  WakeAndStart();                      // objects shown by callbacks wake before they animate or draw
  if (animationStep) animationStep();  // 6
  if (renderStep) renderStep();        // 7
  // Routines waiting for the end of the frame resume after rendering but before destruction, so
  // objects queued for destruction in this frame still exist for them.
  RunRoutines(true);
  if (endOfFrame) endOfFrame();
  ProcessDestroys();  // 8
  // Loads come after the destroys and after this frame's waking, so the components of a new scene
  // first wake in the next Step.
  ProcessLoads();
  inFrame = false;
  ++frame;
}

// Gives up after maxFrames, so the caller has to check whether loads are still pending.
void Runtime::StepUntilLoaded(int maxFrames) {
  for (int i = 0; i < maxFrames && LoadsPending(); ++i) Step();
}

// ---- input -------------------------------------------------------------------------------------

void Runtime::ProcessInput() {
  mouseDown = mouseUp = false;
  typedText.clear();
  typedText.swap(textQueue_);  // both keep their capacity: no allocation while typing stays short
  scrollDelta = scrollQueue_;
  scrollQueue_ = 0;
  // Touches that ended in the last frame have been visible for that frame and go now; the rest
  // become stationary. Both must happen before the queue is read, or the phases set by this
  // frame's events would be lost.
  touches.erase(std::remove_if(touches.begin(), touches.end(),
                               [](const Input::Touch& t) {
                                 return t.phase == Input::TouchPhase::Ended || t.phase == Input::TouchPhase::Canceled;
                               }),
                touches.end());
  for (auto& t : touches)
    if (t.phase == Input::TouchPhase::Began || t.phase == Input::TouchPhase::Moved)
      t.phase = Input::TouchPhase::Stationary;

  while (!focusQueue_.empty()) {
    const bool focus = focusQueue_.front();
    focusQueue_.pop_front();
    // Repeated reports of the same state are dropped, so OnFocusChanged is called on real changes
    // only.
    if (focus == hasFocus) continue;
    hasFocus = focus;
    scratch_.clear();
    ForEachComponent(
        [&](Component* c) {
          if (c->Engine().awoken && c->IsActiveAndEnabled()) scratch_.push_back(c);
        },
        false);
    // The receivers were collected first, so a hook may add or destroy components without
    // disturbing the walk; those marked destroyed by an earlier hook are skipped.
    for (Component* c : scratch_)
      if (!c->Engine().destroyed) c->OnFocusChanged(focus);
  }
  // Hover only changes when the pointer moved or was pressed; a steady frame does no UI walk.
  const bool pointerMoved = !pointerQueue_.empty();
  while (!pointerQueue_.empty()) {
    const PointerEvent e = pointerQueue_.front();
    pointerQueue_.pop_front();
    DispatchPointer(e);
  }
  if (pointerMoved) UpdateHover();
}

namespace {
bool IsControl(const Component& c) { return c.Type().IsA(Button::StaticType()) || c.Type().IsA(Slider::StaticType()); }

// The UI element under the pointer. Controls come before plain images and labels; among equals the
// later (drawn on top) wins. With `controlsOnly`, images and labels are passed over: they see the
// pointer come and go but never take a press.
UiElement* PickUi(Runtime& rt, Vec2 p, bool controlsOnly) {
  UiElement* best = nullptr;
  rt.ForEachComponent(
      [&](Component* c) {
        // A control whose scene has not woken yet (loaded at the end of the last frame) takes no
        // press: what it calls has not woken either. Taps on colliders wait for the start likewise.
        if (!c->Type().IsA(UiElement::StaticType()) || !c->IsActiveAndEnabled() || !c->Engine().started) return;
        auto* ui = static_cast<UiElement*>(c);
        if (!ui->raycastTarget || !ui->ContainsScreenPoint(p)) return;
        const bool control = IsControl(*c);
        if (controlsOnly && !control) return;
        const bool bestControl = best && IsControl(*best);
        // A button with sorting order 0 beats an image with order 10, because being a control
        // counts first. Between two controls of order 5 the one visited later wins, through the
        // >=.
        if (!best || (control && !bestControl) || (control == bestControl && ui->sortingOrder >= best->sortingOrder))
          best = ui;
      },
      false);
  return best;
}

// The position along the slider's width becomes a share from 0 to 1. With a left edge of 100, a
// width of 200 and a range of 0 to 10, a pointer at 150 gives 0.25 and the value 2.5; past either
// end the value stays at the limit. A slider without width is left alone, which avoids dividing by
// zero.
void SliderFromPointer(Slider* s, Vec2 p) {
  const Vec4 r = s->ScreenRect();
  if (r.z <= 0) return;
  const float t = Clamp01((p.x - r.x) / r.z);
  s->SetValue(s->minValue + (s->maxValue - s->minValue) * t);
}

// The range test comes first because shifting by a negative count or by 32 or more is undefined in
// C++.
bool Draws(const Camera& cam, int layer) { return layer >= 0 && layer < 32 && (cam.cullingMask & (1 << layer)) != 0; }

// Screen pixels to the pixels of what `cam` draws into (the same unless it draws into a texture).
Vec2 ScreenToCameraPixels(const Camera& cam, Vec2 screen) {
  return {screen.x * static_cast<float>(cam.PixelWidth()) / static_cast<float>(App::ScreenWidth()),
          screen.y * static_cast<float>(cam.PixelHeight()) / static_cast<float>(App::ScreenHeight())};
}

// The enabled cameras of the loaded scenes, the main camera first. A scene has a handful; more than
// the array holds are not looked through.
struct Cameras {
  std::array<const Camera*, 16> list{};
  size_t count = 0;
  explicit Cameras(const Runtime& rt) {
    const Camera* main = Camera::Main();
    if (main) list[count++] = main;
    rt.ForEachComponent(
        [&](Component* c) {
          // The main camera is already first in the list, so it is skipped here and not entered
          // twice.
          if (count == list.size() || c == main || !c->Type().IsA(Camera::StaticType()) || !c->IsActiveAndEnabled())
            return;
          list[count++] = static_cast<const Camera*>(c);
        },
        false);
  }
};
}  // namespace

UiElement* Runtime::ControlAt(Vec2 screen) { return PickUi(*this, screen, /*controlsOnly=*/true); }

void WarnDroppedTap(std::string_view name, std::string_view why) {
  std::string text = "tap ";
  text += name;
  text += ": ";
  text += why;
  LogWarning(text);
}

// The reverse scaling of ScreenToCameraPixels: for a camera drawing 480 pixels wide on a screen
// 960 wide, a point at camera x 120 lies at screen x 240.
Vec2 Runtime::ScreenPointThrough(const Camera& camera, Vec3 world) {
  const Vec2 p = camera.WorldToScreen(world);
  return {p.x * static_cast<float>(App::ScreenWidth()) / static_cast<float>(camera.PixelWidth()),
          p.y * static_cast<float>(App::ScreenHeight()) / static_cast<float>(camera.PixelHeight())};
}

// The main camera wins if it draws the layer, because it is first in the list. Null when none of
// the listed cameras draws it.
Camera* Runtime::CameraShowing(int layer) const {
  const Cameras cams(*this);
  for (size_t i = 0; i < cams.count; ++i)
    if (Draws(*cams.list[i], layer)) return const_cast<Camera*>(cams.list[i]);
  return nullptr;
}

// Finds the object a press lands on. A collider counts when at least one camera that draws its
// layer has the press inside it, so a press can reach objects seen through different cameras. Null
// when nothing is hit.
Object* Runtime::PickCollider(Vec2 screen) const {
  const Cameras cams(*this);
  std::array<Vec3, 16> world{};  // the press in each camera's world
  for (size_t i = 0; i < cams.count; ++i)
    world[i] = cams.list[i]->ScreenToWorld(ScreenToCameraPixels(*cams.list[i], screen));
  Collider2D* best = nullptr;
  float bestZ = 0;
  ForEachComponent(
      [&](Component* c) {
        if (!c->Type().IsA(Collider2D::StaticType()) || !c->IsActiveAndEnabled()) return;
        auto* col = static_cast<Collider2D*>(c);
        const int layer = col->GetObject().Layer();
        bool under = false;
        for (size_t i = 0; i < cams.count && !under; ++i)
          under = Draws(*cams.list[i], layer) && col->ContainsWorldPoint({world[i].x, world[i].y});
        if (!under) return;
        const float z = col->GetObject().Position().z;
        // The smallest z wins, and on equal z the collider visited later: of colliders at z 2, -1
        // and -1, the second one at -1 is taken.
        if (!best || z <= bestZ) {
          best = col;
          bestZ = z;
        }
      },
      false);
  return best ? best->ObjectPtr() : nullptr;
}

// Handles one queued event. Several can arrive in a frame: a press and its release together leave
// mouseDown and mouseUp both true and mouseHeld false, so code that looks at mouseHeld alone does
// not see that press.
void Runtime::DispatchPointer(const PointerEvent& e) {
  mousePosition = e.position;
  if (e.touch) {
    // A move, release or cancel for an id that is not in the list changes no touch, but it still
    // acts as a pointer event below.
    auto it = std::find_if(touches.begin(), touches.end(), [&](auto& t) { return t.id == e.touchId; });
    if (e.kind == PointerEvent::Kind::Press) {
      touches.push_back({e.touchId, e.position, Input::TouchPhase::Began});
    } else if (it != touches.end()) {
      it->position = e.position;
      it->phase = e.kind == PointerEvent::Kind::Release  ? Input::TouchPhase::Ended
                  : e.kind == PointerEvent::Kind::Cancel ? Input::TouchPhase::Canceled
                                                         : Input::TouchPhase::Moved;
    }
  }
  switch (e.kind) {
    case PointerEvent::Kind::Press: {
      mouseHeld = true;
      mouseDown = true;
      // Buttons and sliders take the presses on them; every other press is a tap on the world, also
      // through full-screen images such as a darkened pause screen. What a tap does while the game is
      // paused or starting is for the tapped components to decide.
      if (UiElement* ui = PickUi(*this, e.position, /*controlsOnly=*/true)) {
        pressedUi_ = ui;
        if (ui->Type().IsA(Slider::StaticType())) SliderFromPointer(static_cast<Slider*>(ui), e.position);
        if (!e.aim.empty()) WarnDroppedTap(e.aim, "the press went to the UI control " + ui->GetObject().Path());
        return;
      }
      Object* hit = PickCollider(e.position);
      if (!hit) {
        if (!e.aim.empty()) WarnDroppedTap(e.aim, "no collider that a camera shows is under the press");
        return;
      }
      // Recorded before the components are looked at, so it names the object hit even when none of
      // them is ready to take the tap.
      lastTapTarget = hit;
      scratch_.clear();
      // The receivers are copied because a tap may add or remove components on the object or
      // destroy it. Components that have not started are left out, as their OnStart has yet to
      // run.
      for (auto& c : hit->Components())
        if (c->Engine().started && c->IsActiveAndEnabled()) scratch_.push_back(c.get());
      if (scratch_.empty() && !e.aim.empty())
        WarnDroppedTap(e.aim, "the components of " + hit->Path() + " have not started");
      for (Component* c : scratch_)
        if (!c->Engine().destroyed) c->OnTap();
      return;
    }
    case PointerEvent::Kind::Move:
      // A slider keeps following the pointer after it has left the slider's rectangle, until the
      // release or cancel.
      if (auto* ui = pressedUi_.Get(); ui && ui->Type().IsA(Slider::StaticType()))
        SliderFromPointer(static_cast<Slider*>(ui), e.position);
      return;
    case PointerEvent::Kind::Cancel:
      // No release: the control pressed is let go without a click, and no release is reported.
      mouseHeld = false;
      pressedUi_ = nullptr;
      return;
    case PointerEvent::Kind::Release: {
      mouseHeld = false;
      mouseUp = true;
      // Read and cleared before the click, so the button's callback already finds no control
      // pressed.
      Component* pressed = pressedUi_.Get();
      pressedUi_ = nullptr;
      if (pressed && pressed->Type().IsA(Button::StaticType())) {
        auto* b = static_cast<Button*>(pressed);
        // Released where another control lies above it (an open panel over the button), it is no click.
        if (b->IsActiveAndEnabled() && b->interactable && b->ContainsScreenPoint(e.position) &&
            PickUi(*this, e.position, /*controlsOnly=*/true) == b)
          b->Click();
      }
      return;
    }
  }
}

// Exit goes to the old element's object before enter goes to the new one, and the new element is
// stored before either is called. Elements that are not controls count here too. It runs only in
// frames with pointer events, so an element that appears under a resting pointer is noticed at the
// next event.
void Runtime::UpdateHover() {
  UiElement* now = PickUi(*this, mousePosition, /*controlsOnly=*/false);
  Component* before = hoveredUi_.Get();
  if (now == before) return;
  hoveredUi_ = now;
  auto notify = [this](Object* o, bool enter) {
    scratch_.clear();
    for (auto& c : o->Components())
      if (c->Engine().started && c->IsActiveAndEnabled()) scratch_.push_back(c.get());
    for (Component* c : scratch_) enter ? c->OnPointerEnter() : c->OnPointerExit();
  };
  if (before) notify(before->ObjectPtr(), false);
  if (now) notify(now->ObjectPtr(), true);
}

// ---- lifecycle ---------------------------------------------------------------------------------

bool Runtime::TreeChangeAllowed(const char* what) const {
  return SKY_ASSERT(treeWalks_ == 0,
                    std::string(what) +
                        " while the engine walks the live lists of objects and components (in a hook it calls "
                        "from the walk: enabled, disabled, destroyed): the lists would change under it. Note "
                        "what to change and do it once the hook has returned, in the next per-frame step or "
                        "a delayed call");
}

// Within a pass, OnWake goes to the whole batch before OnEnabled, and OnStart follows once the
// passes are over, so a component can rely in OnStart on the others of its batch having woken. The
// limits of 16 keep hooks that go on activating things from hanging the frame.
void Runtime::WakeAndStart() {
  for (int round = 0; round < 16 && wakeDirty_; ++round) {
    // Cleared before the hooks run, so that a change made by a hook sets it again and brings
    // another round.
    wakeDirty_ = false;
    // Wake everything newly active, repeating while waking activates more.
    for (int pass = 0; pass < 16; ++pass) {
      scratch_.clear();
      ForEachComponent(
          [&](Component* c) {
            if (!c->Engine().awoken && !c->Engine().destroyed) scratch_.push_back(c);
          },
          false);
      if (scratch_.empty()) break;
      const size_t n = scratch_.size();
      for (size_t i = 0; i < n; ++i) {
        Component* c = scratch_[i];
        // Waking asks only for an active object, not for an enabled component: a disabled
        // component on an active object gets OnWake, while OnEnabled and OnStart are held back by
        // the stricter test below.
        if (c->Engine().awoken || c->Engine().destroyed || !c->GetObject().ActiveInHierarchy()) continue;
        // The flag is set before the hook, so if the hook leads back here the component is not
        // woken twice.
        c->Engine().awoken = true;
        c->OnWake();
      }
      for (size_t i = 0; i < n; ++i) {
        Component* c = scratch_[i];
        if (c->Engine().awoken && !c->Engine().enableNotified && c->IsActiveAndEnabled()) {
          c->Engine().enableNotified = true;
          c->OnEnabled();
        }
      }
    }
    scratch_.clear();
    ForEachComponent(
        [&](Component* c) {
          if (c->Engine().awoken && !c->Engine().started && c->IsActiveAndEnabled()) scratch_.push_back(c);
        },
        false);
    const size_t n = scratch_.size();
    for (size_t i = 0; i < n; ++i) {
      Component* c = scratch_[i];
      if (c->Engine().started || !c->IsActiveAndEnabled()) continue;
      c->Engine().started = true;
      c->OnStart();
    }
  }
}

void Runtime::RebuildUpdateList() {
  updateList_.clear();
  ForEachComponent([&](Component* c) { updateList_.push_back(c); }, true);
  structureDirty_ = false;
}

// The list is rebuilt only at the start, so a component added by an OnFrame gets its first one in
// the next frame at the earliest. The flags are tested at each call, since an earlier OnFrame may
// have disabled or destroyed a later component.
void Runtime::RunUpdates() {
  if (structureDirty_) RebuildUpdateList();
  const size_t n = updateList_.size();
  for (size_t i = 0; i < n; ++i) {
    Component* c = updateList_[i];
    const auto& st = c->Engine();
    if (st.started && !st.destroyed && c->IsActiveAndEnabled()) c->OnFrame();
  }
}

// Release hands over the coroutine handle, so from here the runtime has to destroy it: when the
// routine finishes, when its owner is gone, or in DropOwned.
void Runtime::AddRoutine(Component* owner, Routine routine) {
  if (routine.Done()) return;
  routines_.push_back({Ref<Component>(owner), routine.Release()});
}

void Runtime::RunRoutines(bool endOfFramePass) {
  // Routines added while others resume lie beyond this count and wait for a later pass. Finished
  // ones are only marked with a null handle, so the indices hold until the erase at the end.
  const size_t n = routines_.size();
  bool anyDone = false;
  for (size_t i = 0; i < n; ++i) {
    auto& r = routines_[i];
    if (!r.handle) continue;
    Component* owner = r.owner.Get();
    if (!owner || owner->Engine().destroyed) {
      r.handle.destroy();
      r.handle = nullptr;
      anyDone = true;
      continue;
    }
    auto& p = r.handle.promise();
    bool resume = false;
    // A timed wait needs a later frame as well as the time: with waitFrame 10 it resumes in frame
    // 11 at the earliest, even if the wait was zero seconds. An end-of-frame wait may resume in
    // its own frame. Timed waits use the game clock, so they stand still at time scale 0.
    if (endOfFramePass)
      resume = p.wait == Routine::promise_type::Wait::EndOfFrame && p.waitFrame <= frame;
    else
      resume = p.wait == Routine::promise_type::Wait::Seconds && p.waitFrame < frame && gameClock >= p.resumeAt;
    if (!resume) continue;
    // Reset before resuming, because the routine sets its next wait while it runs; a reset
    // afterwards would wipe that out.
    p.wait = Routine::promise_type::Wait::None;
    auto h = r.handle;  // resuming may add routines and move the vector
    h.resume();
    if (h.done()) {
      h.destroy();
      routines_[i].handle = nullptr;
      anyDone = true;
    }
  }
  if (anyDone)
    routines_.erase(std::remove_if(routines_.begin(), routines_.end(), [](auto& r) { return !r.handle; }),
                    routines_.end());
}

// Due in game time, and never in the frame it was added: with a delay of 0 in frame 10, the call
// runs in frame 11.
void Runtime::AddDelayedCall(Component* owner, const OpDesc* op, double delay) {
  delayedCalls_.push_back({Ref<Component>(owner), op, gameClock + delay, frame});
}

void Runtime::RunDelayedCalls() {
  const size_t n = delayedCalls_.size();
  bool anyDone = false;
  for (size_t i = 0; i < n; ++i) {
    if (!delayedCalls_[i].op) continue;
    // A copy, because the call may add delayed calls and move the vector's storage.
    const DelayedCall e = delayedCalls_[i];
    Component* owner = e.owner.Get();
    if (!owner || owner->Engine().destroyed) {
      delayedCalls_[i].op = nullptr;
      anyDone = true;
      continue;
    }
    if (e.frame >= frame || gameClock < e.due) continue;
    // Marked as spent before it is called; the entry itself is erased after the loop.
    delayedCalls_[i].op = nullptr;
    anyDone = true;
    e.op->call(owner, OpArg{});
  }
  if (anyDone)
    delayedCalls_.erase(std::remove_if(delayedCalls_.begin(), delayedCalls_.end(), [](auto& e) { return !e.op; }),
                        delayedCalls_.end());
}

// Must run before the owner is freed: it destroys the suspended routines, and with them their
// local variables, while the component still exists.
void Runtime::DropOwned(Component* owner) {
  for (auto& r : routines_)
    if (r.handle && r.owner.Get() == owner) {
      r.handle.destroy();
      r.handle = nullptr;
    }
  routines_.erase(std::remove_if(routines_.begin(), routines_.end(), [](auto& r) { return !r.handle; }),
                  routines_.end());
  delayedCalls_.erase(
      std::remove_if(delayedCalls_.begin(), delayedCalls_.end(), [&](auto& e) { return e.owner.Get() == owner; }),
      delayedCalls_.end());
}

// ---- destruction -------------------------------------------------------------------------------

namespace {
// Marks the whole subtree, so loops still holding pointers to these components can skip them, and
// so the scene's object list can drop the subtree in one erase.
void MarkTree(Object* o) {
  o->EngineMarkDestroyed();
  for (auto& c : o->Components()) c->Engine().destroyed = true;
  for (Object* ch : o->Children()) MarkTree(ch);
}
}  // namespace

// Only notes the request. The object stays alive and keeps getting hooks until ProcessDestroys,
// which looks it up again through the reference, as it may have gone with its parent by then.
void Runtime::QueueDestroy(Object* object) {
  if (!object || object->IsDestroyed()) return;
  destroyObjects_.push_back(Ref<Object>(object));
}

void Runtime::QueueDestroy(Component* component) {
  if (!component || component->Engine().destroyed) return;
  destroyComponents_.push_back(Ref<Component>(component));
}

void Runtime::DestroyObjectNow(Object* object) {
  // Notify the whole subtree first, then free it.
  std::vector<Object*> order;
  struct Collect {
    static void Go(Object* o, std::vector<Object*>& out) {
      out.push_back(o);
      for (Object* ch : o->Children()) Go(ch, out);
    }
  };
  // Parents come before their children in this list, and so do their hooks. OnDisabled reaches the
  // whole subtree before the first OnDestroyed, so no component is disabled after another of the
  // subtree was told of its destruction.
  Collect::Go(object, order);
  {
    const TreeWalk walk(*this);  // the hooks run from the live component lists
    for (Object* o : order)
      for (auto& c : o->Components()) {
        auto& st = c->Engine();
        if (st.enableNotified) {
          st.enableNotified = false;
          c->OnDisabled();
        }
      }
    for (Object* o : order)
      for (auto& c : o->Components()) {
        if (c->Engine().awoken) c->OnDestroyed();
        DropOwned(c.get());
      }
  }
  MarkTree(object);
  Scene* scene = object->GetScene();
  // The object is taken out of its parent's children or the scene's roots before the scene's
  // object list lets go of it, so neither keeps a pointer to a freed object.
  if (Object* parent = object->Parent())
    parent->EngineRemoveChild(object);
  else if (scene) {
    auto& roots = scene->EngineRoots();
    roots.erase(std::remove(roots.begin(), roots.end(), object), roots.end());
  }
  if (scene) {
    auto& objs = scene->EngineObjects();
    objs.erase(std::remove_if(objs.begin(), objs.end(), [](auto& o) { return o->IsDestroyed(); }), objs.end());
    ++scene->structureVersion;
  }
  structureDirty_ = true;
}

// Handles components, then objects, then scenes. Each list is moved out before its loop, so a hook
// can queue more without changing the list being walked; a component queued by a component's hook
// waits for the next call, while an object queued there is still handled in this one.
void Runtime::ProcessDestroys() {
  if (!destroyComponents_.empty()) {
    auto list = std::move(destroyComponents_);
    destroyComponents_.clear();
    for (auto& ref : list) {
      Component* c = ref.Get();
      if (!c) continue;
      auto& st = c->Engine();
      if (st.enableNotified) {
        st.enableNotified = false;
        c->OnDisabled();
      }
      if (st.awoken) c->OnDestroyed();
      DropOwned(c);
      Object& o = c->GetObject();
      auto& comps = o.EngineComponents();
      comps.erase(std::remove_if(comps.begin(), comps.end(), [c](auto& p) { return p.get() == c; }), comps.end());
      structureDirty_ = true;
    }
  }
  if (!destroyObjects_.empty()) {
    auto list = std::move(destroyObjects_);
    destroyObjects_.clear();
    for (auto& ref : list)
      if (Object* o = ref.Get(); o && !o->IsDestroyed()) DestroyObjectNow(o);
  }
  if (!unloads_.empty()) {
    auto list = std::move(unloads_);
    unloads_.clear();
    for (Scene* s : list) {
      auto it = std::find(loadedScenes.begin(), loadedScenes.end(), s);
      if (it == loadedScenes.end()) continue;
      while (!s->Roots().empty()) DestroyObjectNow(s->Roots().back());
      loadedScenes.erase(it);
      s->EngineSetLoaded(false);
      // When the active scene goes, the longest loaded of the remaining scenes takes over, or
      // none.
      if (activeScene == s) activeScene = loadedScenes.empty() ? nullptr : loadedScenes.front();
      scenes_.erase(std::remove_if(scenes_.begin(), scenes_.end(), [s](auto& p) { return p.get() == s; }),
                    scenes_.end());
      structureDirty_ = true;
    }
  }
}

// ---- scene loads -------------------------------------------------------------------------------

SceneLoadPtr Runtime::StartLoad(std::string name, LoadMode mode) {
  auto op = std::make_shared<SceneLoad>();
  auto pending = std::make_unique<PendingLoad>();
  pending->name = name;
  pending->mode = mode;
  pending->op = op;
  pending->startFrame = frame;
  PendingLoad* raw = pending.get();
  const std::string root = config_.contentRoot;
#ifdef __EMSCRIPTEN__
  // The browser has no threads: the parse is done when the load completes, in a later frame.
  constexpr auto kParseLaunch = std::launch::deferred;
#else
  constexpr auto kParseLaunch = std::launch::async;
#endif
  // The root and name are captured by value, so the task reads neither the configuration nor the
  // caller's string.
  pending->parse = std::async(kParseLaunch, [raw, root, name] {
    std::string error;
    const bool ok = SceneLoader::Parse(root, name, raw->doc, error);
    return std::make_pair(ok, error);
  });
  loads_.push_back(std::move(pending));
  return op;
}

// Takes effect in the next ProcessDestroys. Null and scenes already queued are ignored.
void Runtime::StartUnload(Scene* scene) {
  if (!scene) return;
  if (std::find(unloads_.begin(), unloads_.end(), scene) == unloads_.end()) unloads_.push_back(scene);
}

// Completes the waiting loads on the spot, blocking on each parse. Acting as if outside a frame
// bypasses the replay schedule and the loadCompleted callback, and fixed-step mode bypasses the
// check for a finished parse; both settings are put back afterwards.
void Runtime::FinishLoadsNow() {
  const bool wasInFrame = inFrame;
  inFrame = false;
  const bool fixed = config_.fixedStepMode;
  config_.fixedStepMode = true;
  for (auto& l : loads_) l->startFrame = frame + 1;  // never "started this frame"
  ProcessLoads();
  config_.fixedStepMode = fixed;
  inFrame = wasInFrame;
}

// The index moves on only past loads that have to wait; a completed one is erased, which brings
// the next load to the same index.
void Runtime::ProcessLoads() {
  for (size_t i = 0; i < loads_.size();) {
    PendingLoad& l = *loads_[i];
    const uint64_t due = inFrame && loadDueFrame ? loadDueFrame(l.name) : kNoLoadSchedule;
    if (due != kNoLoadSchedule) {
      // A replay: on the frame the session completed it, whatever the parse's speed here.
      if (frame < due) {
        ++i;
        continue;
      }
    } else {
      // In fixed-step runs a load always completes in the frame after it started, so runs repeat;
      // with a wall clock it completes whenever the background parse is done.
      // (A deferred parse, the browser's, runs on the spot: it counts as ready.)
      if (!config_.fixedStepMode && l.parse.wait_for(std::chrono::seconds(0)) == std::future_status::timeout) {
        ++i;
        continue;
      }
      // A load requested during the updates of frame 10 is passed over at the end of that frame
      // and completes at the end of frame 11.
      if (config_.fixedStepMode && l.startFrame == frame && inFrame) {
        ++i;
        continue;
      }
    }
    // Copied because the load is erased before loadCompleted is told its name.
    const std::string name = l.name;
    auto [ok, error] = l.parse.get();
    std::unique_ptr<Scene> scene;
    // Built before anything is unloaded, so a scene that fails to parse or build leaves the loaded
    // scenes and the scene clock as they were.
    if (ok) scene = SceneLoader::Build(l.doc, l.name, config_.contentRoot, error);
    if (!scene) {
      LogError(error);
      l.op->failed = true;
      l.op->isDone = true;
    } else {
      if (l.mode == LoadMode::Single) {
        for (Scene* s : std::vector<Scene*>(loadedScenes)) {
          StartUnload(s);
        }
        ProcessDestroys();
        // The step count and the extra time go back together with the clock, or the next fixed
        // step would compute the old time again.
        sceneClock = 0;
        sceneSteps_ = 0;
        sceneExtra_ = 0;
      }
      Scene* s = scene.get();
      s->EngineSetLoaded(true);
      scenes_.push_back(std::move(scene));
      loadedScenes.push_back(s);
      // After a single load the old scenes are gone and this one becomes active; a scene loaded
      // beside others leaves the active scene as it is.
      if (!activeScene) activeScene = s;
      l.op->scene = s;
      l.op->isDone = true;
      structureDirty_ = true;
      wakeDirty_ = true;
    }
    const bool failed = l.op->failed;
    loads_.erase(loads_.begin() + static_cast<std::ptrdiff_t>(i));
    if (inFrame && loadCompleted) loadCompleted(name, failed);
  }
}

}  // namespace sky::engine
