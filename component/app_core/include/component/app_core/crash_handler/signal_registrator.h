// Installs one process-wide callback for a set of signals and keeps the actions it replaced.
#pragma once

#include <signal.h>

#include <cstdint>

#include "component/oqa/abi_v2/cow_vector.h"
#include "component/oqa/abi_v2/spin_lock.h"
#include "component/oqa/rtl/result.h"
#include "component/oqa/tracer/itracer.h"

namespace app_core::posix::crash_handler {

// One installed signal and the action that was in force before the callback replaced it.
struct SignalRecord {
  std::int32_t signal;
  struct sigaction previous;
};

// The crash handler's member that owns its signal installations. Readers (the signal callback)
// see the records through copy-on-write snapshots, so they never wait for a writer's work.
class SignalRegistrator {
 public:
  using Callback = void (*)(int, siginfo_t*, void*);

  // The base signals, in installation order.
  static constexpr int kBaseSignals[] = {SIGTRAP, SIGSEGV, SIGFPE, SIGBUS, SIGILL};

  // Adopts the tracer reference and installs the base signals; throws
  // oqa::CheckResultFailedException when that fails. Also gives the calling thread an
  // alternate signal stack unless it has one, so that a stack overflow still reaches the
  // callback.
  SignalRegistrator(oqa::ITracer* tracer, Callback callback);
  SignalRegistrator(const SignalRegistrator&) = delete;
  SignalRegistrator& operator=(const SignalRegistrator&) = delete;
  // Puts every saved action back.
  ~SignalRegistrator();

  // Installs the callback for each listed signal without a record yet; 0, 0xa6460001 when
  // sigaction refuses one (every action of this call is put back), 0x80000041 without memory.
  oqa::result_t Register(const int* first, const int* last) noexcept;
  // Puts back the saved action of each listed signal and drops its record; unknown ones are
  // skipped.
  oqa::result_t Unregister(const int* first, const int* last) noexcept;
  oqa::result_t UnregisterAll() noexcept;

  // Hands the signal to the action that was there before; false when that was the default
  // action or there is no record. Safe inside the callback.
  bool CallPreviousAction(int signal, siginfo_t* info, void* context) const noexcept;

  // True when the signal has a record.
  bool IsRegistered(int signal) const noexcept;
  // The number of records.
  std::uint64_t RecordCount() const noexcept;

 private:
  oqa::result_t RegisterLocked(const int* first, const int* last);
  oqa::result_t UnregisterLocked(const int* first, const int* last);
  void SetUpAltStack() noexcept;
  void RestoreAltStack() noexcept;

  oqa::ITracer* tracer_ = nullptr;
  Callback callback_;
  mutable oqa::abi_v2::sync::LockWord lock_{0};
  oqa::abi_v2::detail::CowVectorPtr<SignalRecord> records_{&lock_};
  void* alt_stack_ = nullptr;
  stack_t previous_alt_stack_{};
};

}  // namespace app_core::posix::crash_handler
