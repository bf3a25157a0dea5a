// One observers' record per thread, kept from the start of an object's scan to its end.
#include "source/tasks/object_info_cache.h"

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

void ObjectInfoCache::Keep(avs::IAvsObject* object,
                           std::unique_ptr<malware_scan::ObjectInfo> info) noexcept {
  if (!object || !info) return;
  Slot* slot = Acquire();
  if (!slot) return;
  oqa::objptr_t<avs::IAvsObject> held;
  held.copy_from(object);
  // The object and record kept before go after the slot is given back: this may be the last
  // reference to the object.
  slot->object.swap(held);
  slot->info.swap(info);
  Release(slot);
}

std::unique_ptr<malware_scan::ObjectInfo> ObjectInfoCache::Take(avs::IAvsObject* object) noexcept {
  std::unique_ptr<malware_scan::ObjectInfo> info;
  if (!object) return info;
  Slot* slot = Acquire();
  if (!slot) return info;
  oqa::objptr_t<avs::IAvsObject> held;
  if (slot->object.get() == object) {
    info.swap(slot->info);
    slot->object.swap(held);
  }
  Release(slot);
  return info;
}

void ObjectInfoCache::Clear() noexcept {
  for (Slot& slot : slots_) {
    slot.object = nullptr;
    slot.info.reset();
  }
}

}  // namespace zeph::task
