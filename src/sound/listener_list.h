#pragma once
// An ordered list of parameterless callbacks. The instrument controller owns five of them; the
// reaction components append their handlers once, at start, and the controller invokes them.

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

class ListenerList {
public:
  using Listener = std::function<void()>;

  /// Appends a listener; it is called after every listener added before it. Add at start: storing a
  /// capturing callable may allocate, invoking never does.
  /// A listener added while the list is being invoked is held back and appended when the walk ends,
  /// so the walk neither sees it nor has its storage moved under the listener that is running.
  void AddListener(Listener listener) {
    if (depth_ > 0)
      pending_.push_back(std::move(listener));
    else
      listeners_.push_back(std::move(listener));
  }

  /// Calls every listener in the order added.
  void Invoke() {
    ++depth_;
    const size_t n = listeners_.size();
    for (size_t i = 0; i < n; ++i) listeners_[i]();
    if (--depth_ == 0 && !pending_.empty()) {
      for (auto& l : pending_) listeners_.push_back(std::move(l));
      pending_.clear();
    }
  }

  /// Listeners added so far, held-back ones included.
  size_t Count() const { return listeners_.size() + pending_.size(); }

private:
  std::vector<Listener> listeners_;
  std::vector<Listener> pending_;
  int depth_ = 0;
};
