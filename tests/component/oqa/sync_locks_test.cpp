// Tests of the scoped lock holders and the recursive-mutex maker.
#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "component/oqa/rtl/error_handling/exception.h"
#include "component/oqa/sync/locks.h"

namespace oqa {
namespace {

TEST(SyncLocksTest, InitRecursiveMutexMakesARecursiveMutex) {
  pthread_mutex_t mutex;
  sync::InitRecursiveMutex(&mutex);
  {
    sync::MutexLock outer(&mutex);
    // A mutex of the default kind would refuse the owner a second hold.
    ASSERT_EQ(pthread_mutex_trylock(&mutex), 0);
    pthread_mutex_unlock(&mutex);
    sync::MutexLock inner(&mutex);
  }
  // Both holders gave the mutex back: another thread can take it.
  pthread_t other;
  ASSERT_EQ(pthread_create(
                &other, nullptr,
                [](void* mutex) -> void* {
                  auto* m = static_cast<pthread_mutex_t*>(mutex);
                  const int r = pthread_mutex_trylock(m);
                  if (r == 0) pthread_mutex_unlock(m);
                  return reinterpret_cast<void*>(static_cast<std::intptr_t>(r));
                },
                &mutex),
            0);
  void* result = nullptr;
  pthread_join(other, &result);
  EXPECT_EQ(reinterpret_cast<std::intptr_t>(result), 0);
  pthread_mutex_destroy(&mutex);
}

TEST(SyncLocksTest, MutexLockStepsOutAndBackAndRefusesAFailedLock) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_t mutex;
  ASSERT_EQ(pthread_mutex_init(&mutex, &attributes), 0);
  pthread_mutexattr_destroy(&attributes);
  {
    sync::MutexLock lock(&mutex);
    // The error-checking kind answers EDEADLK to its owner: that is no hold, so it throws.
    try {
      sync::MutexLock again(&mutex);
      ADD_FAILURE() << "a second hold was granted";
    } catch (const ResultCodeException& e) {
      EXPECT_EQ(GetResultFromException(e), static_cast<result_t>(0x80060000u | EDEADLK));
      EXPECT_STREQ(e.file(), sync::detail::kLockTraitsFile);
    }
    lock.unlock();
    lock.unlock();                                // nothing held: nothing released
    EXPECT_EQ(pthread_mutex_trylock(&mutex), 0);  // free while the holder stepped out
    pthread_mutex_unlock(&mutex);
    lock.lock();
  }
  // The holder's end released it once: the error-checking kind refuses one more unlock. The
  // thread sanitizer reports that probe as a fault of its own, so there it is only taken again.
#if defined(__SANITIZE_THREAD__)
  EXPECT_EQ(pthread_mutex_trylock(&mutex), 0);
  pthread_mutex_unlock(&mutex);
#else
  EXPECT_EQ(pthread_mutex_unlock(&mutex), EPERM);
#endif
  pthread_mutex_destroy(&mutex);
}

// tryrdlock from another thread: 0 (and released again) when nobody writes, EBUSY otherwise.
int TryReadFromAnotherThread(pthread_rwlock_t* lock) {
  int answer = -1;
  std::thread other([&] {
    answer = pthread_rwlock_tryrdlock(lock);
    if (answer == 0) pthread_rwlock_unlock(lock);
  });
  other.join();
  return answer;
}

TEST(SyncLocksTest, ReaderWriterHoldersReleaseOnlyWhatTheyTook) {
  pthread_rwlock_t lock;
  ASSERT_EQ(sync::RwLockTraits::InitWriterPreferring(&lock), rc::kOk);
  {
    sync::SharedLock first(&lock);
    sync::SharedLock second(&lock);  // readers share
    EXPECT_EQ(TryReadFromAnotherThread(&lock), 0);
  }
  {
    sync::ExclusiveLock exclusive(&lock);
    // The writer asking again is refused; the refused holder must not release the writer's hold.
    EXPECT_THROW(sync::SharedLock again(&lock), ResultCodeException);
    EXPECT_THROW(sync::ExclusiveLock again(&lock), ResultCodeException);
    EXPECT_EQ(TryReadFromAnotherThread(&lock), EBUSY);
  }
  EXPECT_EQ(TryReadFromAnotherThread(&lock), 0);
  pthread_rwlock_destroy(&lock);
}

}  // namespace
}  // namespace oqa
