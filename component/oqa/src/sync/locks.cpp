// The mutex holder and the recursive-mutex maker.
#include "component/oqa/sync/locks.h"

namespace oqa::sync {

void InitRecursiveMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attributes;
  int error = ::pthread_mutexattr_init(&attributes);
  if (error == 0) {
    error = ::pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    // A mutex of the default kind would deadlock where the callers rely on recursion.
    if (error == 0) error = ::pthread_mutex_init(mutex, &attributes);
    ::pthread_mutexattr_destroy(&attributes);
  }
  detail::CheckLockResult(error, detail::kLockTraitsFile);
}

void MutexLock::lock() {
  detail::CheckLockResult(::pthread_mutex_lock(mutex_), detail::kLockTraitsFile);
  held_ = true;
}

void MutexLock::unlock() noexcept {
  if (!held_) return;
  held_ = false;
  ::pthread_mutex_unlock(mutex_);
}

}  // namespace oqa::sync
