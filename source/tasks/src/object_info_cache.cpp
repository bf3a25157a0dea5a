// One observers' record per thread, kept from the start of an object's scan to its end.
#include "source/tasks/object_info_cache.h"

#include <utility>

#include "component/oqa/sync/thread_slot.h"

namespace zeph::task {

ObjectInfoCache::Slot* ObjectInfoCache::Acquire() noexcept {
  Slot& slot = slots_[oqa::sync::ThreadSlot(kSlots)];
  if (slot.busy.exchange(true, std::memory_order_acquire)) return nullptr;
  return &slot;
}

void ObjectInfoCache::Release(Slot* slot) noexcept {
  slot->busy.store(false, std::memory_order_release);
}

void ObjectInfoCache::Keep(avs::IAvsObject* object, malware_scan::ObjectInfo&& info) noexcept {
  if (!object) return;
  Slot* slot = Acquire();
  if (!slot) return;
  oqa::objptr_t<avs::IAvsObject> held;
  held.copy_from(object);
  // The object kept before goes after the slot is given back: its last reference may be this one.
  slot->object.swap(held);
  slot->info = std::move(info);
  Release(slot);
}

bool ObjectInfoCache::Take(avs::IAvsObject* object, malware_scan::ObjectInfo* info) noexcept {
  if (!object || !info) return false;
  Slot* slot = Acquire();
  if (!slot) return false;
  oqa::objptr_t<avs::IAvsObject> held;
  const bool found = slot->object.get() == object;
  if (found) {
    *info = std::move(slot->info);
    slot->object.swap(held);
  }
  Release(slot);
  return found;
}

void ObjectInfoCache::Clear() noexcept {
  for (Slot& slot : slots_) {
    slot.object = nullptr;
    slot.info = malware_scan::ObjectInfo();
  }
}

}  // namespace zeph::task
