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

// Holds a reader-writer lock shared for its scope; the file is what a failure names.
class SharedLock {
 public:
  explicit SharedLock(pthread_rwlock_t* lock, const char* file = detail::kLockTraitsFile)
      : lock_(lock) {
    RwLockTraits::LockShared(lock, file);
  }
  ~SharedLock() { RwLockTraits::Unlock(lock_); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  pthread_rwlock_t* lock_;
};

// Holds a reader-writer lock exclusively for its scope.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(pthread_rwlock_t* lock) : lock_(lock) {
    RwLockTraits::LockExclusive(lock);
  }
  ~ExclusiveLock() { RwLockTraits::Unlock(lock_); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  pthread_rwlock_t* lock_;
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
