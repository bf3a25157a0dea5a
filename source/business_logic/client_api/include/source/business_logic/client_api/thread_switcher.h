// The process's first thread, lent once to a client: the interface module runs its event loop
// there while the business logic keeps the worker thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "component/oqa/rtl/iobject.h"

namespace zeph {

// Whether the function posted to the first thread is still running. The function sets busy
// itself, under the mutex, as its first step; the first thread clears it and wakes every waiter
// once the function has returned, so a client can wait for its loop to end before it tears down
// what the loop uses.
struct thread_status {
  std::mutex mutex;
  std::condition_variable condition;
  bool busy = false;
};

// Registered by the business logic under the service id kIid.
class IThreadSwitcher : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xcf4cf72d;
  // Posts fn to the first thread and hands out the shared status; always true. The first thread
  // runs at most one function in the life of the process: of two posts before it wakes only the
  // second runs, and a post after it has woken is kept but never run.
  virtual bool RunOnMainThread(const std::function<void()>& fn,
                               std::shared_ptr<thread_status>& status) = 0;

 protected:
  ~IThreadSwitcher() = default;
};

}  // namespace zeph
