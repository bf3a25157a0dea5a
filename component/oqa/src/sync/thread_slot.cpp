// The calling thread's slot: a number drawn once per thread.
#include "component/oqa/sync/thread_slot.h"

#include <atomic>

namespace oqa::sync {

std::size_t ThreadSlot(std::size_t slots) noexcept {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t slot = next.fetch_add(1, std::memory_order_relaxed);
  return slot % slots;
}

}  // namespace oqa::sync
