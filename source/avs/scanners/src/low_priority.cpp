// The layered locator with its yield, and the thread's CPU and I/O priorities under the
// low-priority scope.
#include "source/avs/scanners/low_priority.h"

#include <linux/ioprio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ios>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/tracer/trace_stream.h"
#include "scanner_support.h"

namespace zeph::avs {
namespace {

#define ABS_TAG "zph: abs: "

constexpr int kLowestNice = 19;
// An I/O priority holds the class above bit 13 and the level in the 13 bits below it, which gives
// the mask 0x1fff.
constexpr int kIoClassShift = 13;
constexpr int kIoLevelMask = (1 << kIoClassShift) - 1;

// Best effort, class 2, at level 4 becomes (2 << 13) | 4 = 0x4004. Level bits beyond the mask are
// dropped, so they can't spill into the class.
constexpr int IoPriorityValue(int io_class, int level) noexcept {
  return (io_class << kIoClassShift) | (level & kIoLevelMask);
}
// The reverse for the class: 0x4004 >> 13 gives 2. The mask 0x7 keeps three bits of class.
constexpr int IoPriorityClass(int value) noexcept { return (value >> kIoClassShift) & 0x7; }

// Goes through syscall because glibc has no wrapper for it. A failure is -1 with errno set, and
// since valid priorities aren't negative, the sign alone tells them apart.
int GetThreadIoPriority(pid_t tid) noexcept {
  return static_cast<int>(::syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, tid));
}

int SetThreadIoPriority(pid_t tid, int value) noexcept {
  return static_cast<int>(::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, tid, value));
}

}  // namespace

// ---- the layered locator and its yield -------------------------------------------------------

oqa::result_t AbsYield::Init() {
  // A second call is refused, so the wrapped handler stays the same once it is set.
  if (wrapped_)
    return LogFailureCode(GetTracer(), ABS_TAG "Can't init yield with error 0x",
                          oqa::rc::kAlreadyDone);
  oqa::objptr_t<avengine::IYieldHandler> handler;
  const oqa::result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, handler);
  if (oqa::Failed(r)) {
    LogFailureCode(GetTracer(), ABS_TAG "Can't get IYieldHandler with error 0x", r);
    return LogFailureCode(GetTracer(), ABS_TAG "Can't init yield with error 0x", r);
  }
  wrapped_ = std::move(handler);
  return oqa::rc::kOk;
}

oqa::result_t AbsYield::Yield() try {
  // Without a successful Init there is no handler to ask, and the answer is a failure rather than
  // leave to go on.
  if (!wrapped_) return oqa::rc::kNotInitialized;
  const oqa::result_t r = wrapped_->Yield();
  // Only a stop is passed on: the layered scan has no use for the wrapped handler's hints.
  return r > 0 ? oqa::rc::kOk : r;
}
OQA_CATCH_ALL_RETURN(GetTracer(), ABS_TAG)

AbsServiceLocator::AbsServiceLocator(oqa::IServiceLocator* parent)
    : ObjectRootEx(parent), parent_(parent) {}

// Must succeed before the locator is handed out: until yield_ is set, GetService refuses the yield
// handler.
oqa::result_t AbsServiceLocator::Init() {
  oqa::Object<AbsYield, oqa::LocatorObjectFactory>* created = nullptr;
  // The yield is created on the parent, not on this locator. Looking up its wrapped handler here
  // would come back to this object's own GetService, which has no yield yet.
  oqa::result_t r = oqa::CreateObjectNoQuery<AbsYield>(parent_.get(), &created);
  oqa::objptr_t<avengine::IYieldHandler> yield;
  if (oqa::Succeeded(r)) {
    // From here on the yield pointer keeps the object alive, so created may be used only while
    // that pointer holds it. This is why a failed query returns before the Init call below.
    r = oqa::detail::QueryAndDropCreationRef(created, avengine::IYieldHandler::kIid,
                                             yield.put_void());
  }
  if (oqa::Failed(r))
    return LogFailureCode(GetTracer(), ABS_TAG "Can't create abs yield with error 0x", r);
  r = static_cast<AbsYield*>(created)->Init();
  if (oqa::Failed(r))
    return LogFailureCode(GetTracer(), ABS_TAG "Can't init abs yield with error 0x", r);
  yield_ = std::move(yield);
  return oqa::rc::kOk;
}

oqa::result_t AbsServiceLocator::GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) try {
  if (!out) return oqa::rc::kInvalidArgument;
  // The one interface that is layered: the key is ignored and the parent isn't asked, even when
  // the own yield is missing. A silent fall back to the parent's handler would let its hints
  // through again.
  if (iid == avengine::IYieldHandler::kIid) {
    *out = nullptr;
    if (!yield_) return oqa::rc::kNotInitialized;
    // The caller receives a reference of its own and has to release it.
    yield_->AddRef();
    *out = yield_.get();
    return oqa::rc::kOk;
  }
  const oqa::result_t r = parent_->GetService(iid, key, out);
  // Clears the pointer for an unsupported interface, so the caller finds null whatever the parent
  // left there.
  if (r == oqa::rc::kInterfaceNotSupported) *out = nullptr;
  return r;
}
OQA_CATCH_ALL_RETURN(GetTracer(), ABS_TAG)

oqa::result_t CreateAbsServiceLocator(oqa::IServiceLocator* parent,
                                      oqa::IServiceLocator** out) noexcept {
  if (!parent || !out) return oqa::rc::kInvalidArgument;
  const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(parent);
  oqa::Object<AbsServiceLocator, oqa::LocatorObjectFactory>* created = nullptr;
  oqa::result_t r = oqa::CreateObjectNoQuery<AbsServiceLocator>(parent, &created);
  if (oqa::Failed(r)) {
    return LogFailureCode(tracer.get(), ABS_TAG "Can't create abs servicelocator with error 0x", r);
  }
  oqa::objptr_t<oqa::IServiceLocator> locator;
  r = oqa::detail::QueryAndDropCreationRef(created, oqa::IServiceLocator::kIid, locator.put_void());
  // Init runs only after the query succeeded, as locator then holds the object. If Init fails,
  // locator releases it on return and the caller's pointer isn't written.
  if (oqa::Succeeded(r)) r = static_cast<AbsServiceLocator*>(created)->Init();
  if (oqa::Failed(r)) {
    return LogFailureCode(tracer.get(), ABS_TAG "Can't init abs servicelocator with error 0x", r);
  }
  *out = locator.detach();
  return oqa::rc::kOk;
}

// ---- thread priorities -----------------------------------------------------------------------

oqa::result_t EnterLowPriority(ThreadPriorities* saved) noexcept {
  // Lowers CPU and I/O priority independently: one failing doesn't stop the other. The first error
  // is answered, while saved records just the halves that were changed, so LeaveLowPriority must
  // be called even after a failure.
  if (!saved) return oqa::rc::kInvalidArgument;
  *saved = ThreadPriorities();
  // Linux keeps nice values per thread, so the thread's id limits the change to the caller.
  const pid_t tid = ::gettid();
  oqa::result_t first = oqa::rc::kOk;
  // Cleared beforehand, since getpriority leaves errno alone on success and an old value would
  // look like a failure.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  // -1 is also a valid nice value: only errno tells a failed read.
  const bool nice_read = nice != -1 || errno == 0;
  if (nice_read && ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kLowestNice) == 0) {
    saved->cpuLowered = true;
    saved->nice = nice;
  } else {
    first = LastErrnoFailure();
  }
  const int io = GetThreadIoPriority(tid);
  if (io < 0) {
    // Reported only if the CPU half went well; an earlier error takes precedence.
    if (oqa::Succeeded(first)) first = LastErrnoFailure();
  } else if (SetThreadIoPriority(tid, IoPriorityValue(IOPRIO_CLASS_IDLE, 0)) == 0) {
    saved->ioLowered = true;
    saved->ioPriority = io;
  } else if (oqa::Succeeded(first)) {
    first = LastErrnoFailure();
  }
  return first;
}

oqa::result_t LeaveLowPriority(const ThreadPriorities& saved) noexcept {
  // The id is that of the calling thread, so this has to run on the thread that entered, or
  // another thread gets the saved values.
  const pid_t tid = ::gettid();
  oqa::result_t first = oqa::rc::kOk;
  if (saved.ioLowered) {
    // The "no class" answer may carry a level that setting it back would be refused for.
    const int value = IoPriorityClass(saved.ioPriority) == IOPRIO_CLASS_NONE
                          ? IoPriorityValue(IOPRIO_CLASS_NONE, 0)
                          : saved.ioPriority;
    // The class must be put back even if the nice value then can't be: lowering nice from 19 may
    // be refused to a thread without the privilege.
    if (SetThreadIoPriority(tid, value) != 0) first = LastErrnoFailure();
  }
  if (saved.cpuLowered && ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), saved.nice) != 0 &&
      oqa::Succeeded(first)) {
    first = LastErrnoFailure();
  }
  return first;
}

namespace {

// The line of a change of the thread's priorities: the change, or a warning that it failed.
void LogPriorityChange(oqa::IServiceLocator* locator, oqa::result_t r, const char* done,
                       const char* failed) {
  const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
  if (oqa::Succeeded(r)) {
    OQA_TRACE(tracer, kTraceInfo) << done;
  } else {
    OQA_TRACE(tracer, kTraceWarning) << failed << std::hex << static_cast<unsigned>(r);
  }
}

}  // namespace

// Low priority lasts as long as this object, which has to be destroyed on the thread that created
// it. With low false or no locator, both constructor and destructor do nothing.
LowPriorityScope::LowPriorityScope(oqa::IServiceLocator* locator, bool low) noexcept
    : locator_(locator), low_(low) {
  if (!locator_ || !low_) return;
  // A failure is traced as a warning and the work goes on at whatever priority the thread has.
  LogPriorityChange(locator_, EnterLowPriority(&saved_),
                    ABS_TAG "Cpu/io priorities was changed to low",
                    ABS_TAG "Can't change cpu/io priorities to low with error 0x");
}

LowPriorityScope::~LowPriorityScope() {
  if (!locator_ || !low_) return;
  LogPriorityChange(locator_, LeaveLowPriority(saved_),
                    ABS_TAG "Cpu/io priorities was changed to normal",
                    ABS_TAG "Can't change cpu/io priorities back to normal with error 0x");
}

}  // namespace zeph::avs
