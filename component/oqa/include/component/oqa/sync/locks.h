// Scoped holders of POSIX mutexes and reader-writer locks, and the one maker of recursive mutexes.
//
// Every lock call goes through the framework's lock rule: only 0 means the lock is held, any
// other answer throws as detail::CheckLockResult does.
#pragma once

#include <pthread.h>

#include "component/oqa/sync/rwlock.h"

namespace oqa::sync {

// Creates a recursive mutex. A failing attribute call or initialisation throws as
// detail::CheckLockResult does and leaves nothing to destroy.
void InitRecursiveMutex(pthread_mutex_t* mutex);

namespace detail {

// Releases a reader-writer lock at the end of its holder's scope. The holders below take the
// lock before this base is made, so that a lock call that throws leaves nothing to release.
class RwLockRelease {
 public:
  RwLockRelease(const RwLockRelease&) = delete;
  RwLockRelease& operator=(const RwLockRelease&) = delete;

 protected:
  explicit RwLockRelease(pthread_rwlock_t* held) noexcept : lock_(held) {}
  ~RwLockRelease() { RwLockTraits::Unlock(lock_); }

 private:
  pthread_rwlock_t* lock_;
};

}  // namespace detail

// Holds a reader-writer lock shared for its scope; the file is what a failure names.
class SharedLock : private detail::RwLockRelease {
 public:
  explicit SharedLock(pthread_rwlock_t* lock, const char* file = detail::kLockTraitsFile)
      : RwLockRelease((RwLockTraits::LockShared(lock, file), lock)) {}
};

// Holds a reader-writer lock exclusively for its scope.
class ExclusiveLock : private detail::RwLockRelease {
 public:
  explicit ExclusiveLock(pthread_rwlock_t* lock)
      : RwLockRelease((RwLockTraits::LockExclusive(lock), lock)) {}
};

// Holds a mutex for its scope; unlock() and lock() let a holder step out, e.g. for a wait or to
// release objects outside the mutex.
class MutexLock {
 public:
  explicit MutexLock(pthread_mutex_t* mutex) : mutex_(mutex) { lock(); }
  ~MutexLock() { unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock();
  // Does nothing when the mutex is not held by this holder.
  void unlock() noexcept;

 private:
  pthread_mutex_t* mutex_;
  bool held_ = false;
};

}  // namespace oqa::sync
