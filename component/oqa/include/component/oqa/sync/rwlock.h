// Taking POSIX reader-writer locks the framework's way: a lock call that fails throws.
#pragma once

#include <pthread.h>

#include "component/oqa/rtl/result.h"

namespace oqa::sync {
namespace detail {

// Source texts that a failed lock call names in its exception; only the short name "lock_traits"
// matters to a reader of the trace.
inline constexpr char kLockTraitsFile[] =
    "component/oqa/include/component/oqa/system/sync/../sync/lock_traits";
inline constexpr char kLockTraitsTestFile[] =
    "component/oqa/include/component/oqa/util/test/../../system/sync/../sync/lock_traits";
inline constexpr int kLockTraitsLine = 59;

// Only 0 means the lock is held. Any other answer, EBUSY, EDEADLK and ETIMEDOUT included, throws
// ResultCodeException "Expression failed" carrying ResultFromErrno(error), naming file.
void CheckLockResult(int error, const char* file);

}  // namespace detail

struct RwLockTraits {
  // Creates a lock of the writer-preferring, non-recursive kind, so that a steady stream of
  // readers cannot hold off a writer. 0, or the failing call's error as a result code.
  static result_t InitWriterPreferring(pthread_rwlock_t* lock) noexcept;
  // pthread_rwlock_wrlock; throws as detail::CheckLockResult.
  static void LockExclusive(pthread_rwlock_t* lock);
  // pthread_rwlock_rdlock; throws as detail::CheckLockResult, naming file.
  static void LockShared(pthread_rwlock_t* lock, const char* file = detail::kLockTraitsFile);
  static void Unlock(pthread_rwlock_t* lock) noexcept;
};

}  // namespace oqa::sync
