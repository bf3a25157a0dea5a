// Low-priority scanning: a service locator layered over a stage locator whose yield passes on
// only a stop or a go-on, and a scope that runs the calling thread at the lowest CPU and I/O
// priority for its lifetime.
//
// Typical use, in a scan that honours the low-priority setting:
//
//   oqa::objptr_t<oqa::IServiceLocator> layered;
//   if (oqa::Succeeded(zeph::avs::CreateAbsServiceLocator(stage, layered.put()))) {
//     zeph::avs::LowPriorityScope low(layered.get(), true);
//     ... scan through `layered` ...
//   }
#pragma once

#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "modules/api/avengine/callbacks.h"

namespace zeph::avs {

// Forwards each yield to the handler of the locator it was built on and answers its stop (a
// negative answer) or 0 for anything else.
class AbsYield : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                 public oqa::Implements<avengine::IYieldHandler> {
 public:
  explicit AbsYield(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {}

  // Takes the yield handler of the locator; 0x80000067 when it holds one already.
  oqa::result_t Init();
  // 0x8000006b before Init.
  oqa::result_t Yield() override;

 private:
  oqa::objptr_t<avengine::IYieldHandler> wrapped_;
};

// Answers the yield handler with its AbsYield, whatever the key, and asks the parent for
// everything else.
class AbsServiceLocator : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                          public oqa::Implements<oqa::IServiceLocator> {
 public:
  explicit AbsServiceLocator(oqa::IServiceLocator* parent);

  // Builds the yield over the parent.
  oqa::result_t Init();
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override;

 private:
  oqa::objptr_t<oqa::IServiceLocator> parent_;
  oqa::objptr_t<avengine::IYieldHandler> yield_;
};

// A new layered locator over parent with its yield set up, one reference in *out. 0x80000046 for
// a null parent or out pointer; on any failure *out is left as it was.
oqa::result_t CreateAbsServiceLocator(oqa::IServiceLocator* parent,
                                      oqa::IServiceLocator** out) noexcept;

// The calling thread's priorities before EnterLowPriority lowered them.
struct ThreadPriorities {
  bool cpuLowered = false;
  int nice = 0;
  bool ioLowered = false;
  int ioPriority = 0;  // the ioprio value: class and level
};

// Lowers the calling thread to nice 19 and the idle I/O class and records in *saved what it
// changed. 0, or the first failure as a code (what could be lowered stays lowered).
oqa::result_t EnterLowPriority(ThreadPriorities* saved) noexcept;
// Puts back what EnterLowPriority changed. 0, or the first failure: a thread without the
// privilege to raise its CPU priority cannot come back from nice 19.
oqa::result_t LeaveLowPriority(const ThreadPriorities& saved) noexcept;

// Lowers the calling thread's priorities for the scope's lifetime when low is true and a locator
// is given; the locator (kept without a reference) only receives the log lines.
class LowPriorityScope {
 public:
  LowPriorityScope(oqa::IServiceLocator* locator, bool low) noexcept;
  ~LowPriorityScope();
  LowPriorityScope(const LowPriorityScope&) = delete;
  LowPriorityScope& operator=(const LowPriorityScope&) = delete;

 private:
  oqa::IServiceLocator* locator_;
  bool low_;
  ThreadPriorities saved_;
};

}  // namespace zeph::avs
