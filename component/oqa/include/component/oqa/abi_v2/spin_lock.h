// A one-word spin lock that yields the processor, and a guard that refuses misuse.
//
// The lock is taken from signal handlers too, so it never sleeps and needs no set-up: a 32-bit
// word inside the owning object, 0 when free and 1 when held. It is not recursive and knows no
// owner; the guard is what catches a double lock or an unlock that was never locked.
#pragma once

#include <atomic>
#include <cstdint>

namespace oqa::abi_v2::sync {

using LockWord = std::atomic<std::uint32_t>;

// Exchange attempts before Lock starts yielding between attempts.
inline std::uint32_t g_spinCount = 1;

struct SpinLock {
  static void Lock(LockWord* word) noexcept;
  static void Unlock(LockWord* word) noexcept;
};

class SpinLockGuard {
 public:
  // Does not lock yet.
  explicit SpinLockGuard(LockWord* word) noexcept : word_(word) {}
  SpinLockGuard(const SpinLockGuard&) = delete;
  SpinLockGuard& operator=(const SpinLockGuard&) = delete;
  // Unlocks only when this guard holds the lock.
  ~SpinLockGuard();

  // Throws oqa::LockError when this guard holds the lock already.
  void Lock();
  // Throws oqa::LockError when this guard does not hold the lock.
  void Unlock();
  bool owns_lock() const noexcept { return held_; }

 private:
  LockWord* word_;
  bool held_ = false;
};

}  // namespace oqa::abi_v2::sync
