// Reader-writer lock traits: every answer but 0 is a failure, raised as a result-code exception.
#include "component/oqa/sync/rwlock.h"

#include "component/oqa/rtl/error_handling/exception.h"

namespace oqa::sync {
namespace detail {

void CheckLockResult(int error, const char* file) {
  // EBUSY, EDEADLK and ETIMEDOUT mean the lock is not held; going on would run unguarded.
  if (error == 0) return;
  const result_t code = ResultFromErrno(error);
  if (Failed(code)) throw ResultCodeException(file, kLockTraitsLine, code, "Expression failed");
}

}  // namespace detail

result_t RwLockTraits::InitWriterPreferring(pthread_rwlock_t* lock) noexcept {
  pthread_rwlockattr_t attributes;
  int error = ::pthread_rwlockattr_init(&attributes);
  if (error != 0) return ResultFromErrno(error);
  error =
      ::pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  if (error == 0) error = ::pthread_rwlock_init(lock, &attributes);
  ::pthread_rwlockattr_destroy(&attributes);
  return ResultFromErrno(error);
}

void RwLockTraits::LockExclusive(pthread_rwlock_t* lock) {
  detail::CheckLockResult(::pthread_rwlock_wrlock(lock), detail::kLockTraitsTestFile);
}

void RwLockTraits::LockShared(pthread_rwlock_t* lock, const char* file) {
  detail::CheckLockResult(::pthread_rwlock_rdlock(lock), file);
}

void RwLockTraits::Unlock(pthread_rwlock_t* lock) noexcept { ::pthread_rwlock_unlock(lock); }

}  // namespace oqa::sync
