// The yielding spin lock and its guard.
#include "component/oqa/abi_v2/spin_lock.h"

#include <sched.h>

#include "component/oqa/rtl/error_handling/exception.h"

namespace oqa::abi_v2::sync {

void SpinLock::Lock(LockWord* word) noexcept {
  // The lock word is only ever 0 or 1: an old value other than 1 means it was free.
  for (std::uint32_t i = 0; i < g_spinCount; ++i) {
    if (word->exchange(1, std::memory_order_acquire) != 1) return;
  }
  for (;;) {
    ::sched_yield();
    if (word->exchange(1, std::memory_order_acquire) != 1) return;
  }
}

void SpinLock::Unlock(LockWord* word) noexcept { word->exchange(0, std::memory_order_release); }

SpinLockGuard::~SpinLockGuard() {
  if (held_) SpinLock::Unlock(word_);
}

void SpinLockGuard::Lock() {
  if (held_) throw LockError();
  SpinLock::Lock(word_);
  held_ = true;
}

void SpinLockGuard::Unlock() {
  if (!held_) throw LockError();
  SpinLock::Unlock(word_);
  held_ = false;
}

}  // namespace oqa::abi_v2::sync
