// Signal installation with saved previous actions, rollback on failure and copy-on-write records.
#include "component/app_core/crash_handler/signal_registrator.h"

#include <sys/mman.h>

#include <cerrno>
#include <new>

#include "component/oqa/abi_v2/objptr.h"
#include "component/oqa/abi_v2/vector.h"
#include "component/oqa/rtl/error_handling/exception.h"
#include "component/oqa/rtl/error_handling/handle_exception.h"

namespace app_core::posix::crash_handler {
namespace {

// Stands for every sigaction failure during registration; errno itself is not passed on.
constexpr oqa::result_t kSigactionFailed = static_cast<oqa::result_t>(0xa6460001u);
// This path and the line below are the source position carried by the exception that the
// constructor throws.
constexpr char kSourcePath[] =
    "component/app_core/source/dump_writer/crash_handler/source/platform/posix/"
    "signal_registrator";
constexpr int kSourceLine = 178;

// Large enough for the callback, the crash handler and the dump writer's set-up; the dump
// itself runs on a stack of its own.
constexpr std::size_t kAltStackSize = 64 * 1024;

using RecordVector = oqa::abi_v2::types::vector_t<SignalRecord>;

void PutBack(const SignalRecord& record) noexcept {
  ::sigaction(record.signal, &record.previous, nullptr);  // a failure here is ignored
}

// Blocks a set of signals in the calling thread for one scope.
class BlockedSignals {
 public:
  // Affects the calling thread only. A blocked signal that arrives stays pending and is delivered
  // once the destructor restores the old mask, when the actions and the records agree again.
  BlockedSignals(const int* first, const int* last) noexcept {
    sigemptyset(&set_);
    for (const int* s = first; s != last; ++s) sigaddset(&set_, *s);
    ::pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~BlockedSignals() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  const sigset_t& set() const noexcept { return set_; }

 private:
  sigset_t set_;
  sigset_t old_;
};

// Puts back every action installed by one Register call unless the call was committed.
struct Rollback {
  // Holds what was installed so far, with the saved actions. If the third of three signals fails,
  // the first two get their old actions back and records_ has not been touched.
  RecordVector installed;
  bool committed = false;
  ~Rollback() {
    if (committed) return;
    for (const SignalRecord& r : installed) PutBack(r);
  }
};

// The result points into the records passed in, so it is valid only while the caller keeps that
// snapshot.
const SignalRecord* FindRecord(const oqa::abi_v2::detail::CowVectorPtr<SignalRecord>& records,
                               int signal) noexcept {
  for (const SignalRecord& r : records) {
    if (r.signal == signal) return &r;
  }
  return nullptr;
}

bool Listed(const int* first, const int* last, int signal) noexcept {
  for (const int* s = first; s != last; ++s) {
    if (*s == signal) return true;
  }
  return false;
}

}  // namespace

SignalRegistrator::SignalRegistrator(oqa::ITracer* tracer, Callback callback)
    : tracer_(tracer), callback_(callback) {
  const oqa::result_t r = Register(std::begin(kBaseSignals), std::end(kBaseSignals));
  if (oqa::Failed(r)) {
    // A constructor that throws does not get its destructor run, so the tracer reference has to be
    // given back here.
    oqa::abi_v2::detail::Release(tracer_);
    throw oqa::CheckResultFailedException(kSourcePath, kSourceLine, "Expression failed", r);
  }
  SetUpAltStack();
}

// The signals go back first, so that the callback is no longer installed when its stack and
// records are taken away. The tracer goes last because UnregisterAll may report an error through
// it.
SignalRegistrator::~SignalRegistrator() {
  UnregisterAll();
  RestoreAltStack();
  records_.reset();
  if (tracer_) tracer_->Release();
}

// An alternate stack belongs to one thread, so this serves the constructing thread only. A failure
// is not reported: alt_stack_ stays null and RestoreAltStack then has nothing to do.
void SignalRegistrator::SetUpAltStack() noexcept {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0) return;
  if (!(current.ss_flags & SS_DISABLE)) return;  // the thread has one already: keep it
  void* stack = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return;
  stack_t mine{};
  mine.ss_sp = stack;
  mine.ss_size = kAltStackSize;
  if (::sigaltstack(&mine, &previous_alt_stack_) != 0) {
    ::munmap(stack, kAltStackSize);
    return;
  }
  alt_stack_ = stack;
}

void SignalRegistrator::RestoreAltStack() noexcept {
  if (!alt_stack_) return;
  stack_t current{};
  // Only the thread that set it up can take it down; on another thread the mapping stays, as
  // that thread may still run on it.
  if (::sigaltstack(nullptr, &current) != 0 || current.ss_sp != alt_stack_ ||
      (current.ss_flags & SS_ONSTACK)) {
    return;
  }
  // The mapping is freed only after the system has accepted the earlier setting; until then the
  // thread could still be switched onto it by a signal.
  if (::sigaltstack(&previous_alt_stack_, nullptr) == 0) ::munmap(alt_stack_, kAltStackSize);
  alt_stack_ = nullptr;
}

oqa::result_t SignalRegistrator::Register(const int* first, const int* last) noexcept {
  try {
    return RegisterLocked(first, last);
  } catch (...) {
    return oqa::HandleException(tracer_, "SignalRegistrator::Register()");
  }
}

// Installs the callback for each signal without a record, then publishes all the new records in
// one step. The rollback object is declared after the signal block and so is destroyed first,
// which means that old actions are put back while the signals are still blocked.
oqa::result_t SignalRegistrator::RegisterLocked(const int* first, const int* last) {
  BlockedSignals blocked(first, last);

  struct sigaction action {};
  action.sa_sigaction = callback_;
  action.sa_mask = blocked.set();  // every listed signal is blocked while the callback runs

  Rollback rollback;
  // Space for the longest possible list is taken up front. A push_back that had to allocate could
  // throw just after sigaction succeeded, and that signal would be missing from the rollback.
  rollback.installed.reserve(static_cast<std::uint64_t>(last - first));
  for (const int* s = first; s != last; ++s) {
    {
      auto snapshot = records_.Snapshot();
      // Installing again would save this class's own callback as the previous action, and
      // CallPreviousAction would then call back into it.
      if (FindRecord(snapshot, *s)) continue;  // the first saved action stays
    }
    // SA_SIGINFO selects the three-argument callback, and SA_RESTART lets many interrupted system
    // calls resume. SIGSEGV alone uses the alternate stack, because after a stack overflow the
    // normal one has no room for the callback.
    action.sa_flags = SA_SIGINFO | SA_RESTART | (*s == SIGSEGV ? SA_ONSTACK : 0);
    SignalRecord record{};
    record.signal = *s;
    if (::sigaction(*s, &action, &record.previous) != 0) return kSigactionFailed;
    rollback.installed.push_back(record);
  }
  try {
    records_.Modify([&](RecordVector& records) {
      records.append(rollback.installed.begin(), rollback.installed.end());
    });
  } catch (const std::bad_alloc&) {
    return oqa::rc::kOutOfMemory;
  }
  // Set only once the records are stored. From here on they are what Unregister uses to find the
  // saved actions, so the rollback must leave the signals alone.
  rollback.committed = true;
  return oqa::rc::kOk;
}

oqa::result_t SignalRegistrator::Unregister(const int* first, const int* last) noexcept {
  try {
    return UnregisterLocked(first, last);
  } catch (...) {
    return oqa::HandleException(tracer_, "SignalRegistrator::Unregister()");
  }
}

// Signals without a record are passed over, and the call still returns kOk. The actions are put
// back while their records exist, since the records are the only copy of what was installed
// before.
oqa::result_t SignalRegistrator::UnregisterLocked(const int* first, const int* last) {
  BlockedSignals blocked(first, last);
  {
    auto snapshot = records_.Snapshot();
    for (const int* s = first; s != last; ++s) {
      if (const SignalRecord* r = FindRecord(snapshot, *s)) PutBack(*r);
    }
  }
  records_.Modify([&](RecordVector& records) {
    RecordVector kept;
    kept.reserve(records.size());
    for (const SignalRecord& r : records) {
      if (!Listed(first, last, r.signal)) kept.push_back(r);
    }
    records.assign(kept.begin(), kept.end());
  });
  return oqa::rc::kOk;
}

oqa::result_t SignalRegistrator::UnregisterAll() noexcept {
  try {
    RecordVector taken;
    records_.Modify([&](RecordVector& records) {
      // Copied out before the clear, because the saved actions would otherwise be lost. A second
      // call finds no records and changes nothing, so the destructor can run this after
      // CrashHandler has already done so.
      taken.assign(records.begin(), records.end());
      records.clear();
    });
    for (const SignalRecord& r : taken) PutBack(r);
    return oqa::rc::kOk;
  } catch (...) {
    return oqa::HandleException(tracer_, "SignalRegistrator::Unregister()");
  }
}

// Returns true when the earlier action has dealt with the signal, and false when the caller must
// act itself. The snapshot keeps the record alive while the earlier handler runs.
bool SignalRegistrator::CallPreviousAction(int signal, siginfo_t* info,
                                           void* context) const noexcept {
  auto snapshot = records_.Snapshot();
  const SignalRecord* r = FindRecord(snapshot, signal);
  if (!r) return false;
  // This flag tells which of the two handler forms was saved, as both may share storage in struct
  // sigaction.
  if (r->previous.sa_flags & SA_SIGINFO) {
    if (!r->previous.sa_sigaction) return false;
    r->previous.sa_sigaction(signal, info, context);
    return true;
  }
  if (r->previous.sa_handler == SIG_DFL) return false;
  // Ignoring is a decision of the program, so it counts as handled and the caller does not dump.
  if (r->previous.sa_handler == SIG_IGN) return true;
  r->previous.sa_handler(signal);
  return true;
}

bool SignalRegistrator::IsRegistered(int signal) const noexcept {
  auto snapshot = records_.Snapshot();
  return FindRecord(snapshot, signal) != nullptr;
}

std::uint64_t SignalRegistrator::RecordCount() const noexcept { return records_.Snapshot().size(); }

}  // namespace app_core::posix::crash_handler
