#pragma once
// Generational handles. Objects and components are owned by the engine; game code holds `Ref<T>`,
// which is cheap to copy and reads as empty once its target has been destroyed (its scene unloaded),
// instead of dangling.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "platform/assert.h"

namespace sky {

/// Base of everything a `Ref` can point at. The engine gives each live target a slot in the handle
/// table; destroying the target bumps the slot's generation, so old handles stop resolving.
class Handled {
public:
  uint32_t HandleIndex() const { return handleIndex_; }
  uint32_t HandleGeneration() const { return handleGen_; }

protected:
  Handled();
  ~Handled();
  Handled(const Handled&) = delete;
  Handled& operator=(const Handled&) = delete;

private:
  uint32_t handleIndex_ = 0;
  uint32_t handleGen_ = 0;
};

namespace detail {
struct HandleSlot {
  Handled* target = nullptr;
  uint32_t generation = 1;
};
/// The table of live targets. Index 0 is never used, so a zero handle is empty.
struct HandleTable {
  std::vector<HandleSlot> slots{HandleSlot{}};
  std::vector<uint32_t> freeList;
};
HandleTable& Handles();
}  // namespace detail

template <class T>
class Ref {
public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(const T* target) {
    if (target) {
      index_ = target->HandleIndex();
      gen_ = target->HandleGeneration();
    }
  }
  template <class U>
  Ref(const Ref<U>& other) : index_(other.RawIndex()), gen_(other.RawGeneration()) {
    static_assert(std::is_base_of_v<T, U>, "Ref<T> converts only from Ref of a subclass");
  }

  /// The target, or null when empty or destroyed.
  T* Get() const {
    if (index_ == 0) return nullptr;
    const auto& slots = detail::Handles().slots;
    if (index_ >= slots.size()) return nullptr;
    const auto& s = slots[index_];
    return s.generation == gen_ ? static_cast<T*>(s.target) : nullptr;
  }
  /// The target, which must be alive: test the handle (`if (ref)`) first, or use Get().
  T* operator->() const { return Alive(); }
  T& operator*() const { return *Alive(); }
  explicit operator bool() const { return Get() != nullptr; }
  /// True when the handle was never set (as opposed to set and since destroyed).
  bool IsUnset() const { return index_ == 0; }
  friend bool operator==(const Ref& a, const Ref& b) { return a.index_ == b.index_ && a.gen_ == b.gen_; }

  uint32_t RawIndex() const { return index_; }
  uint32_t RawGeneration() const { return gen_; }

private:
  T* Alive() const {
    T* target = Get();
    if (!SKY_ASSERT(target, index_ == 0 ? "Ref: used a handle that was never set; test it (if (ref)) or use "
                                          "Get(), which is null, before calling through it"
                                        : "Ref: used a handle whose target was destroyed (Destroy, or its "
                                          "scene unloaded); test it (if (ref)) or use Get() before calling "
                                          "through it"))
      detail::AssertNoSafeReturn();
    return target;
  }

  uint32_t index_ = 0;
  uint32_t gen_ = 0;
};

}  // namespace sky
