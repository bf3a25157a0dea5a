// Thread pools: a fixed set of threads that run submitted runnables from a bounded queue.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/threading/irunnable.h"

namespace oqa {

struct ThreadPoolParameters {
  std::uint32_t reserved0 = 0;    // passed as 0
  std::uint32_t threadCount = 1;  // at least 1
  std::uint32_t queueLength = 1;  // runnables waiting to start; 0xffffffff: no limit
  std::uint32_t reserved3 = 0;    // accepted and kept for later use
  bool reserved4 = true;          // accepted and kept for later use
};
static_assert(sizeof(ThreadPoolParameters) == 20);

class IThreadPool : public IObject {
 public:
  static constexpr iid_t kIid = 0x5a3e0020;
  // Queues runnable (one reference taken only when it is accepted); 0x8000006c when the queue
  // is full, 0x80000051 while the pool is closing; reserved is ignored.
  virtual result_t Submit(IRunnable* runnable, IObject* reserved) = 0;
  // Returns when every accepted runnable has run or was cancelled; 0x8000006a on a pool thread.
  virtual result_t Wait() = 0;
  // Drops the runnables that have not started; running ones go on.
  virtual result_t CancelQueued() = 0;

 protected:
  ~IThreadPool() = default;
};

class IThreadPoolFactory : public IObject {
 public:
  static constexpr iid_t kIid = 0xfe5341d4;
  // reserved is ignored. A pool runs each runnable once on one of its threads and releases it
  // right after; its last release drops what is queued and joins its threads.
  virtual result_t CreateThreadPool(const ThreadPoolParameters* parameters, IObject* reserved,
                                    IThreadPool** out) = 0;

 protected:
  ~IThreadPoolFactory() = default;
};

}  // namespace oqa
