// A service that one holder asks its locator for again and again (once per scanned object, say),
// looked up at its first success and kept until the holder goes.
//
// Lock-free: threads that race on the first look-up each ask, the first answer is kept and the
// others are handed back. A failure is not kept, so the next call asks again.
#pragma once

#include <atomic>

#include "component/oqa/rtl/objptr.h"
#include "component/oqa/rtl/result.h"
#include "component/oqa/services/service_locator.h"

namespace oqa {

template <class I>
class ServiceOnce {
 public:
  ServiceOnce() = default;
  ~ServiceOnce() {
    if (I* held = held_.load(std::memory_order_acquire)) held->Release();
  }
  ServiceOnce(const ServiceOnce&) = delete;
  ServiceOnce& operator=(const ServiceOnce&) = delete;

  // As GetServiceAs(locator, key, ...), but *out is borrowed: it stays valid while this holder
  // lives. Every call must name the same locator and key.
  result_t Get(IServiceLocator* locator, service_id_t key, I** out) noexcept {
    *out = held_.load(std::memory_order_acquire);
    if (*out) return rc::kOk;
    objptr_t<I> fresh;
    const result_t r = GetServiceAs(locator, key, fresh);
    if (Failed(r) || !fresh) return r;
    I* expected = nullptr;
    if (held_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      *out = fresh.detach();
    } else {
      *out = expected;  // another thread's answer was kept first; ours goes back
    }
    return r;
  }

 private:
  std::atomic<I*> held_{nullptr};
};

}  // namespace oqa
