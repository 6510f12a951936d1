// Replays and the runtime: the session's input recorded into a writer as it is queued, and a loaded
// replay's input fed back into the runtime frame by frame, with its scene loads on their frames.

#include "app/replay.h"

namespace skyloop {

// The callbacks hold both arguments by reference, so `rt` and `writer` must live as long as these
// can be called. Everything is stamped with the runtime's frame at the moment of the call.
void AttachReplayWriter(sky::engine::Runtime& rt, ReplayWriter& writer, bool loads) {
  using Kind = sky::engine::PointerEvent::Kind;
  if (loads) rt.loadCompleted = [&rt, &writer](const std::string& scene, bool) { writer.Load(rt.frame, scene); };
  rt.inputObserver.pointer = [&rt, &writer](const sky::engine::PointerEvent& p) {
    ReplayEvent e;
    e.kind = p.kind == Kind::Press    ? ReplayEvent::Kind::Press
             : p.kind == Kind::Move   ? ReplayEvent::Kind::Move
             : p.kind == Kind::Cancel ? ReplayEvent::Kind::Cancel
                                      : ReplayEvent::Kind::Release;
    e.frame = rt.frame;
    e.x = p.position.x;
    e.y = p.position.y;
    e.touch = p.touch;
    e.id = p.touchId;
    if (p.kind == Kind::Press)
      if (sky::Object* hit = rt.PickCollider(p.position)) e.object = hit->Path();
    writer.Event(e);
  };
  rt.inputObserver.focus = [&rt, &writer](bool focus) {
    ReplayEvent e;
    e.kind = ReplayEvent::Kind::Focus;
    e.frame = rt.frame;
    e.focus = focus;
    writer.Event(e);
  };
}

// Queues what is due by the runtime's current frame. `next_` only moves forward, so no event is
// queued twice, and one whose frame was passed over is late but not lost: with events at 3, 3 and
// 5, a call at frame 4 queues two and a call at 5 the third.
void ReplayPlayer::Feed(sky::engine::Runtime& rt) {
  using Kind = sky::engine::PointerEvent::Kind;
  while (next_ < replay_.events.size() && replay_.events[next_].frame <= rt.frame) {
    const ReplayEvent& e = replay_.events[next_++];
    if (e.kind == ReplayEvent::Kind::Focus) {
      rt.QueueFocus(e.focus);
      continue;
    }
    sky::engine::PointerEvent p;
    p.kind = e.kind == ReplayEvent::Kind::Press    ? Kind::Press
             : e.kind == ReplayEvent::Kind::Move   ? Kind::Move
             : e.kind == ReplayEvent::Kind::Cancel ? Kind::Cancel
                                                   : Kind::Release;
    p.position = {e.x, e.y};
    p.touch = e.touch;
    p.touchId = e.id;
    rt.QueuePointer(p);
  }
}

// -1 means that no step was recorded for this frame, either because the session had a fixed step
// or because the replay has run out.
double ReplayPlayer::StepOf(uint64_t frame) const {
  if (replay_.header.fixedStep || frame >= replay_.steps.size()) return -1;
  return replay_.steps[frame];
}

void ReplayPlayer::AttachLoadSchedule(sky::engine::Runtime& rt) {
  if (replay_.loads.empty()) return;  // version 1, or a fixed-step session: the run's own rule
  loadDone_.assign(replay_.loads.size(), false);
  // Finds the first load of this scene that is not done yet, or returns loads.size() if there is
  // none. With A at 10, B at 40 and A at 90, A is due at 10 until it completes, then at 90, and
  // after that it has no schedule.
  auto pending = [this](const std::string& scene) -> size_t {
    for (size_t i = 0; i < replay_.loads.size(); ++i)
      if (!loadDone_[i] && replay_.loads[i].scene == scene) return i;
    return replay_.loads.size();
  };
  // The lambdas copy `pending`, which is local, but keep `this`, so the player has to outlive
  // their use by the runtime.
  rt.loadDueFrame = [this, pending](const std::string& scene) {
    const size_t i = pending(scene);
    return i < replay_.loads.size() ? replay_.loads[i].frame : sky::engine::Runtime::kNoLoadSchedule;
  };
  rt.loadCompleted = [this, pending](const std::string& scene, bool) {
    if (const size_t i = pending(scene); i < loadDone_.size()) loadDone_[i] = true;
  };
}

}  // namespace skyloop
