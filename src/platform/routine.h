#pragma once
// Stepped routines: C++20 coroutines owned by a component.
//
//   sky::Routine GoUp(int index) {
//     while (...) { ...; co_await sky::WaitSeconds{0.01}; }
//   }
//   StartRoutine(GoUp(2));
//
// A routine starts at once and runs to its first wait. `WaitSeconds` counts game time (it stands still
// while the time scale is 0) and always lasts at least until the next frame; `EndOfFrame` resumes after
// this frame has been rendered.

#include <coroutine>
#include <cstdint>
#include <exception>

namespace sky {

class Routine {
public:
  struct promise_type {
    enum class Wait : uint8_t { None, Seconds, EndOfFrame };
    Wait wait = Wait::None;
    double resumeAt = 0;       // game clock at which a Seconds wait is over
    uint64_t waitFrame = 0;    // frame in which the wait began

    Routine get_return_object() { return Routine{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Routine() = default;
  explicit Routine(Handle h) : handle_(h) {}
  Routine(Routine&& o) noexcept : handle_(o.handle_) { o.handle_ = nullptr; }
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      if (handle_) handle_.destroy();
      handle_ = o.handle_;
      o.handle_ = nullptr;
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine() {
    if (handle_) handle_.destroy();
  }

  bool Done() const { return !handle_ || handle_.done(); }
  Handle Release() {
    Handle h = handle_;
    handle_ = nullptr;
    return h;
  }
  Handle Get() const { return handle_; }

private:
  Handle handle_;
};

namespace detail {
double RoutineClock();
uint64_t RoutineFrame();
}  // namespace detail

/// Waits `seconds` of game time (at least until the next frame).
struct WaitSeconds {
  double seconds = 0;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const noexcept {
    auto& p = h.promise();
    p.wait = Routine::promise_type::Wait::Seconds;
    p.resumeAt = detail::RoutineClock() + seconds;
    p.waitFrame = detail::RoutineFrame();
  }
  void await_resume() const noexcept {}
};

/// Waits until this frame has been rendered.
struct EndOfFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const noexcept {
    auto& p = h.promise();
    p.wait = Routine::promise_type::Wait::EndOfFrame;
    p.waitFrame = detail::RoutineFrame();
  }
  void await_resume() const noexcept {}
};

}  // namespace sky
