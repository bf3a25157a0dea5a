// The observers' record of an object whose scan has begun, kept for the end of the same scan, so
// that the task makes an object's record once for both notifications.
//
// An object's scan begins and, unless it goes on asynchronously, ends on the same thread, so the
// cache keeps one record per thread. Nothing waits: a slot that another thread holds at that
// moment is passed over, and a record that is not found is only made again. A slot holds a
// reference to its object, so that no other object can take its address while the record is
// kept. A record goes in and out whole, by pointer: moving its texts would take and drop a
// reference to their allocator, which every scanning thread shares.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "component/oqa/rtl/objptr.h"
#include "source/avs/avs_object.h"
#include "source/tasks/scan_records.h"

namespace zeph::task {

class ObjectInfoCache {
 public:
  ObjectInfoCache() = default;
  ObjectInfoCache(const ObjectInfoCache&) = delete;
  ObjectInfoCache& operator=(const ObjectInfoCache&) = delete;

  // Keeps the record of object, whose scan began on this thread, in place of the thread's
  // previous one. A null object or record keeps nothing.
  void Keep(avs::IAvsObject* object, std::unique_ptr<malware_scan::ObjectInfo> info) noexcept;
  // Hands over the record this thread keeps for object, once; null when it keeps none.
  std::unique_ptr<malware_scan::ObjectInfo> Take(avs::IAvsObject* object) noexcept;
  // Lets every kept object go; no other call may run meanwhile.
  void Clear() noexcept;

 private:
  struct Slot {
    std::atomic<bool> busy{false};
    oqa::objptr_t<avs::IAvsObject> object;
    std::unique_ptr<malware_scan::ObjectInfo> info;
    char padding[64];  // keeps neighbours off each other's cache lines
  };
  static constexpr std::size_t kSlots = 16;

  // The calling thread's slot when no other thread holds it, else null; Release gives it back.
  Slot* Acquire() noexcept;
  static void Release(Slot* slot) noexcept;

  Slot slots_[kSlots];
};

}  // namespace zeph::task
