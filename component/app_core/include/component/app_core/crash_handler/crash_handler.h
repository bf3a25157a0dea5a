// The process-wide crash handler: turns crash signals into dumps and decides how the process goes
// on.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "component/app_core/crash_handler/exception_filter.h"
#include "component/app_core/crash_handler/signal_registrator.h"
#include "component/app_core/dump_writer/idump_writer.h"
#include "component/oqa/abi_v2/objptr.h"

namespace app_core::posix::crash_handler {

// Flag bits of Create.
inline constexpr std::uint32_t kDumpOnTrap = 0x1;             // SIGTRAP writes a dump
inline constexpr std::uint32_t kContinueAfterTrap = 0x10000;  // ... and the process goes on

class CrashHandler : public app_core::crash_handler::ExceptionFilter {
 public:
  using Impl = oqa::detail::ObjectImpl<CrashHandler>;

  // The new handler with one reference in *out, or a failure code (nothing stays installed).
  // The tracer reference moves in; the default handler moves in when present.
  static oqa::result_t Create(oqa::ITracer* tracer, dump_writer::IDumpWriter* default_handler,
                              bool has_default_handler, const std::uint32_t& flags,
                              Impl** out) noexcept;

  // Takes the tracer and, once the signals are in, the default handler out of their holders.
  CrashHandler(oqa::abi_v2::detail::OptionalObjPtr<oqa::ITracer>& tracer,
               oqa::abi_v2::detail::OptionalObjPtr<dump_writer::IDumpWriter>& default_handler,
               std::uint32_t flags);
  ~CrashHandler();

  // Registers the signals, then adds the row.
  oqa::result_t AddExceptionHandler(const std::int32_t* first, const std::int32_t* last,
                                    std::uint32_t flags,
                                    app_core::crash_handler::IExceptionHandler* handler) override;
  // Removes the row, then puts back every signal that neither another row nor the base set needs.
  oqa::result_t RemoveExceptionHandler(
      app_core::crash_handler::IExceptionHandler* handler) override;

  // Installed for every registered signal.
  static void SignalCallback(int signal, siginfo_t* info, void* context);

  const SignalRegistrator& registrator() const noexcept { return registrator_; }

 private:
  void OnSignal(const app_core::crash_handler::SignalContext& record);
  void DefaultAction(const app_core::crash_handler::SignalContext& record);
  [[noreturn]] void WriteDumpAndAbort(const app_core::crash_handler::SignalContext& record);
  void OnTrap(const app_core::crash_handler::SignalContext& record);

  SignalRegistrator registrator_;
  std::uint32_t flags_;
  dump_writer::IDumpWriter* default_handler_;
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

}  // namespace app_core::posix::crash_handler
