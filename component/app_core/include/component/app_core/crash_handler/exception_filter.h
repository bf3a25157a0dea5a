// Exception handlers for signals, asked newest first, and the filter that keeps their table.
#pragma once

#include <cstdint>

#include "component/app_core/dump_writer/idump_writer.h"
#include "component/oqa/abi_v2/object_impl.h"
#include "component/oqa/abi_v2/spin_lock.h"
#include "component/oqa/abi_v2/vector.h"
#include "component/oqa/rtl/objbase.h"

namespace app_core::crash_handler {

// A component that wants a say about some signals.
class IExceptionHandler : public oqa::IObject {
 public:
  // 0 claims the signal (*writer, when set, writes the dump before the process aborts; none
  // swallows the signal), 1 declines it, anything else is an error. *writer carries a reference.
  virtual oqa::result_t HandleException(const SignalContext* record,
                                        posix::dump_writer::IDumpWriter** writer) = 0;

 protected:
  ~IExceptionHandler() = default;
};

class IExceptionFilter : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xdebae6a4;
  // Adds a handler for the signals [first, last); the flags are kept, not read.
  virtual oqa::result_t AddExceptionHandler(const std::int32_t* first, const std::int32_t* last,
                                            std::uint32_t flags, IExceptionHandler* handler) = 0;
  // Removes the oldest row of that handler; 0x8000004c when it was never added.
  virtual oqa::result_t RemoveExceptionHandler(IExceptionHandler* handler) = 0;

 protected:
  ~IExceptionFilter() = default;
};

// The service id under which the crash handler is registered.
inline constexpr oqa::service_id_t kCrashHandlerServiceId = 0xd5965e49;

using SignalList = oqa::abi_v2::types::vector_t<std::int32_t>;

namespace detail {
struct HandlerTable;
}

class ExceptionFilter : public oqa::object::Ifaces<IExceptionFilter>, public oqa::TracerProvider {
 public:
  // Adopts the tracer reference (may be null).
  explicit ExceptionFilter(oqa::ITracer* tracer);
  ExceptionFilter(const ExceptionFilter&) = delete;
  ExceptionFilter& operator=(const ExceptionFilter&) = delete;
  ~ExceptionFilter();

  oqa::result_t AddExceptionHandler(const std::int32_t* first, const std::int32_t* last,
                                    std::uint32_t flags, IExceptionHandler* handler) override;
  oqa::result_t RemoveExceptionHandler(IExceptionHandler* handler) override;

  // Removes the handler's oldest row and appends its signals to *removed when given.
  oqa::result_t RemoveExceptionHandler(IExceptionHandler* handler, SignalList* removed) noexcept;
  // Asks the handlers of record->signal, newest first: 0 when one claimed it (its writer, if
  // any, in *writer), 1 when none did, or the first error. Safe inside a signal handler.
  oqa::result_t HandleException(const SignalContext* record,
                                posix::dump_writer::IDumpWriter** writer) noexcept;
  // True when a row lists the signal.
  bool IsHandled(std::int32_t signal) const noexcept;

 private:
  mutable oqa::abi_v2::sync::LockWord lock_{0};
  detail::HandlerTable* table_;
};

}  // namespace app_core::crash_handler
