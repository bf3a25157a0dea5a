// Scoped holders of the tracer's reader-writer locks and mutexes; a failed lock call throws.
#pragma once

#include <pthread.h>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/rtl/objptr.h"
#include "component/oqa/sync/rwlock.h"
#include "component/oqa/tracer/itracer.h"

namespace oqa::tracer::detail {

// The tracer and its channels have nowhere to log their own failures: they only turn the
// current exception into its result code.
inline result_t CurrentExceptionCode() noexcept {
  return HandleException(static_cast<ITracer*>(nullptr), nullptr);
}

inline constexpr char kMutexLockFile[] = "component/oqa/src/tracer/locks";

class SharedLock {
 public:
  explicit SharedLock(pthread_rwlock_t* lock) : lock_(lock) {
    sync::RwLockTraits::LockShared(lock);
  }
  ~SharedLock() { sync::RwLockTraits::Unlock(lock_); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  pthread_rwlock_t* lock_;
};

class ExclusiveLock {
 public:
  explicit ExclusiveLock(pthread_rwlock_t* lock) : lock_(lock) {
    sync::RwLockTraits::LockExclusive(lock);
  }
  ~ExclusiveLock() { sync::RwLockTraits::Unlock(lock_); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  pthread_rwlock_t* lock_;
};

// Hands out the pointer held in `slot` with one added reference, read under the shared lock.
template <class I>
result_t GetUnderSharedLock(pthread_rwlock_t* lock, I* const& slot, I** out) noexcept {
  if (out == nullptr) return rc::kInvalidArgument;
  *out = nullptr;
  try {
    SharedLock shared(lock);
    oqa::detail::AddRef(slot);
    *out = slot;
    return rc::kOk;
  } catch (...) {
    return CurrentExceptionCode();
  }
}

// Holds a mutex for its scope; unlock() and lock() let a holder step out for a wait.
class MutexLock {
 public:
  explicit MutexLock(pthread_mutex_t* mutex) : mutex_(mutex) { lock(); }
  ~MutexLock() {
    if (held_) pthread_mutex_unlock(mutex_);
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Only an answer of 0 counts as acquired.
  void lock() {
    sync::detail::CheckLockResult(pthread_mutex_lock(mutex_), kMutexLockFile);
    held_ = true;
  }
  void unlock() noexcept {
    held_ = false;
    pthread_mutex_unlock(mutex_);
  }

 private:
  pthread_mutex_t* mutex_;
  bool held_ = false;
};

}  // namespace oqa::tracer::detail
