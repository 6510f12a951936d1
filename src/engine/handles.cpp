/*
 * Gives each Handled object a slot in one shared table, and keeps the list of registered types.
 * The constructor takes a freed slot or adds one; the destructor empties it and raises its
 * generation, so an index and generation noted earlier no longer match.
 */
#include <algorithm>
#include <cassert>

#include "platform/reflect.h"
#include "platform/ref.h"

namespace sky {

namespace detail {
HandleTable& Handles() {
  // Built on first use, so static objects in other files can already rely on it.
  static HandleTable table;
  return table;
}
}  // namespace detail

Handled::Handled() {
  auto& t = detail::Handles();
  if (!t.freeList.empty()) {
    handleIndex_ = t.freeList.back();
    t.freeList.pop_back();
  } else {
    handleIndex_ = static_cast<uint32_t>(t.slots.size());
    t.slots.push_back({});
  }
  auto& slot = t.slots[handleIndex_];
  slot.target = this;
  handleGen_ = slot.generation;
}

Handled::~Handled() {
  auto& t = detail::Handles();
  auto& slot = t.slots[handleIndex_];
  slot.target = nullptr;
  // If slot 3 was held at generation 5, its next holder gets slot 3 at generation 6.
  ++slot.generation;
  t.freeList.push_back(handleIndex_);
}

namespace {
struct RegistryData {
  std::vector<const TypeInfo*> all;
};
RegistryData& Registry() {
  static RegistryData r;
  return r;
}
}  // namespace

void TypeRegistry::Register(const TypeInfo& type) {
  auto& r = Registry();
  // Compares addresses, not names; of two types with equal names, Find returns the one registered
  // first.
  if (std::find(r.all.begin(), r.all.end(), &type) == r.all.end()) r.all.push_back(&type);
}

const TypeInfo* TypeRegistry::Find(std::string_view name) {
  for (const TypeInfo* t : Registry().all)
    if (t->name == name) return t;
  return nullptr;
}

const std::vector<const TypeInfo*>& TypeRegistry::All() { return Registry().all; }

}  // namespace sky
