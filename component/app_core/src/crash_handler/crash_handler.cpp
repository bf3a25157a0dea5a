// The crash handler's signal path: exception handlers first, then dump, abort or pass on.
#include "component/app_core/crash_handler/crash_handler.h"

#include <atomic>
#include <cstdlib>
#include <iterator>

#include "component/oqa/rtl/error_handling/handle_exception.h"

namespace app_core::posix::crash_handler {
namespace {

using app_core::crash_handler::SignalContext;

// The published crash handler; the signal callback reads it, nothing else.
std::atomic<CrashHandler*> g_current{nullptr};

bool IsBaseSignal(std::int32_t signal) noexcept {
  for (int s : SignalRegistrator::kBaseSignals) {
    if (s == signal) return true;
  }
  return false;
}

// Serialises adding, removing and teardown, so that the installed signals and the handler table
// change as a pair. The signal path does not take this mutex: a thread interrupted while holding
// it would wait for itself.
class MutexLock {
 public:
  explicit MutexLock(pthread_mutex_t* m) noexcept : m_(m) { pthread_mutex_lock(m_); }
  ~MutexLock() { pthread_mutex_unlock(m_); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  pthread_mutex_t* m_;
};

}  // namespace

oqa::result_t CrashHandler::Create(oqa::ITracer* tracer, dump_writer::IDumpWriter* default_handler,
                                   bool has_default_handler, const std::uint32_t& flags,
                                   Impl** out) noexcept {
  // Both references stay in their holders until the object has taken them, so a failure
  // anywhere releases them here.
  oqa::abi_v2::detail::OptionalObjPtr<oqa::ITracer> owned_tracer(tracer);
  // With has_default_handler false the pointer is ignored and the object is built without a
  // default dump writer; WriteDumpAndAbort and OnTrap then skip the dump.
  oqa::abi_v2::detail::OptionalObjPtr<dump_writer::IDumpWriter> handler(
      has_default_handler ? default_handler : nullptr);
  return oqa::abi_v2::CreateObject<CrashHandler>(out, owned_tracer, handler, flags);
}

CrashHandler::CrashHandler(
    oqa::abi_v2::detail::OptionalObjPtr<oqa::ITracer>& tracer,
    oqa::abi_v2::detail::OptionalObjPtr<dump_writer::IDumpWriter>& default_handler,
    std::uint32_t flags)
    : ExceptionFilter(tracer.detach()),
      registrator_(oqa::abi_v2::detail::CopyObjPtr(GetTracer()), &CrashHandler::SignalCallback),
      flags_(flags),
      default_handler_(default_handler.detach()) {
  // Publishing comes last. registrator_ has already installed the signals by now, and a signal
  // that arrives before this store finds null and takes the fallback in SignalCallback instead of
  // reaching a half-built object.
  g_current.store(this, std::memory_order_release);
}

CrashHandler::~CrashHandler() {
  CrashHandler* self = this;
  // Clears the pointer only if it still names this object, so a crash handler published later
  // stays in place. Doing it before the signals are put back sends late arrivals to the fallback
  // path.
  g_current.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  {
    MutexLock lock(&mutex_);
    registrator_.UnregisterAll();
  }
  oqa::abi_v2::detail::Release(default_handler_);
}

oqa::result_t CrashHandler::AddExceptionHandler(
    const std::int32_t* first, const std::int32_t* last, std::uint32_t flags,
    app_core::crash_handler::IExceptionHandler* handler) {
  try {
    MutexLock lock(&mutex_);
    // Signals are installed before the row is added, so a failed registration leaves the handler
    // table unchanged. Signals that already have a record are skipped by the registrator.
    const oqa::result_t r = registrator_.Register(first, last);
    if (oqa::Failed(r)) return r;
    return ExceptionFilter::AddExceptionHandler(first, last, flags, handler);
  } catch (...) {
    return oqa::HandleException(GetTracer(), "CrashHandler::AddExceptionHandler()");
  }
}

// The filter reports which signals the erased row listed, and those that no other row needs are
// handed back to their earlier actions.
oqa::result_t CrashHandler::RemoveExceptionHandler(
    app_core::crash_handler::IExceptionHandler* handler) {
  try {
    MutexLock lock(&mutex_);
    app_core::crash_handler::SignalList removed;
    const oqa::result_t r = ExceptionFilter::RemoveExceptionHandler(handler, &removed);
    if (oqa::Failed(r)) return r;
    app_core::crash_handler::SignalList release;
    for (std::int32_t s : removed) {
      // IsHandled runs after the row is gone, so it sees the remaining rows only. If the row
      // listed 10 and 12, neither a base signal, and another row still lists 12, only 10 is
      // released.
      if (!IsBaseSignal(s) && !IsHandled(s)) release.push_back(s);
    }
    if (release.empty()) return oqa::rc::kOk;
    return registrator_.Unregister(release.begin(), release.end());
  } catch (...) {
    return oqa::HandleException(GetTracer(), "CrashHandler::RemoveExceptionHandler()");
  }
}

void CrashHandler::SignalCallback(int signal, siginfo_t* info, void* context) {
  const SignalContext record{signal, info, context};
  CrashHandler* handler = g_current.load(std::memory_order_acquire);
  if (handler) {
    handler->OnSignal(record);
    return;
  }
  // No crash handler is published (being built or taken down): a trap is dropped; anything
  // else gets the default action once this callback returns (a fault recurs, a raised signal
  // stays pending until then).
  if (signal == SIGTRAP) return;
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void CrashHandler::OnSignal(const SignalContext& record) {
  dump_writer::IDumpWriter* writer = nullptr;
  // Zero means a handler claimed the signal; with a writer that asks for a dump and an abort,
  // without one the thread goes on. Every other result, a handler's error code included, ends in
  // DefaultAction.
  const oqa::result_t r = HandleException(&record, &writer);
  if (r == 0 && writer) {
    writer->WriteDump(&record);
    std::abort();
  }
  if (r == 0) return;  // claimed and swallowed: the thread resumes
  DefaultAction(record);
  oqa::abi_v2::detail::Release(writer);
}

void CrashHandler::DefaultAction(const SignalContext& record) {
  switch (record.signal) {
    case SIGILL:
    case SIGBUS:
    case SIGFPE:
    case SIGSEGV:
      // No break is needed here, as WriteDumpAndAbort ends in std::abort and does not return.
      // These faults do not reach the previously installed action.
      WriteDumpAndAbort(record);
    case SIGTRAP:
      OnTrap(record);
      return;
    default:
      // A false result means that there is no saved action to run or that it was the default one,
      // so the process is dumped and aborted. An ignored signal counts as handled.
      if (registrator_.CallPreviousAction(record.signal, record.info, record.context)) return;
      WriteDumpAndAbort(record);
  }
}

void CrashHandler::WriteDumpAndAbort(const SignalContext& record) {
  if (default_handler_) default_handler_->WriteDump(&record);
  std::abort();
}

// Without kDumpOnTrap the trap is dropped. With that flag alone a dump is written and the process
// aborts; with kContinueAfterTrap as well, the thread resumes after the dump.
void CrashHandler::OnTrap(const SignalContext& record) {
  if (!(flags_ & kDumpOnTrap)) return;
  if (default_handler_) default_handler_->WriteDump(&record);
  if (!(flags_ & kContinueAfterTrap)) std::abort();
}

}  // namespace app_core::posix::crash_handler
