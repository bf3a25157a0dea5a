// The unit of work that threads, thread pools and the runner execute.
#pragma once

#include "component/oqa/rtl/iobject.h"

namespace oqa {

class IRunnable : public IObject {
 public:
  static constexpr iid_t kIid = 0xe8305a5d;
  // Runs the work on the calling thread; the result is only reported, never retried.
  virtual result_t Run() = 0;

 protected:
  ~IRunnable() = default;
};

// Runs runnables on threads of its own, one thread per started runnable.
class IRunner : public IObject {
 public:
  static constexpr iid_t kIid = 0x0bad44eb;
  virtual result_t ReservedSlot3() = 0;  // 0x80000043
  virtual result_t ReservedSlot4() = 0;  // 0x80000043
  virtual result_t ReservedSlot5() = 0;  // 0x80000043
  // Starts Run of runnable on a new thread and keeps a reference until Wait; reserved is
  // ignored. 0x80000067 while the same runnable is still held from an earlier start.
  virtual result_t Start(IRunnable* runnable, IObject* reserved) = 0;
  virtual result_t ReservedSlot7() = 0;  // 0x80000043
  // Returns after Run of runnable has returned and drops the runner's reference; 1 ("False")
  // for a runnable the runner does not hold.
  virtual result_t Wait(IRunnable* runnable) = 0;

 protected:
  ~IRunner() = default;
};

}  // namespace oqa
