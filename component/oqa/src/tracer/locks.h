// Reading an object pointer of the tracer or a channel under its reader-writer lock.
#pragma once

#include <pthread.h>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/rtl/objptr.h"
#include "component/oqa/sync/locks.h"

namespace oqa::tracer::detail {

// Hands out the pointer held in `slot` with one added reference, read under the shared lock.
template <class I>
result_t GetUnderSharedLock(pthread_rwlock_t* lock, I* const& slot, I** out) noexcept {
  if (out == nullptr) return rc::kInvalidArgument;
  *out = nullptr;
  try {
    sync::SharedLock shared(lock);
    oqa::detail::AddRef(slot);
    *out = slot;
    return rc::kOk;
  } catch (...) {
    // The tracer and its channels have nowhere to log their own failures.
    return CurrentExceptionResult();
  }
}

}  // namespace oqa::tracer::detail
