// The dump writer's interface and the signal record that the crash path hands around.
#pragma once

#include <signal.h>

#include <cstdint>

#include "component/oqa/rtl/iobject.h"

namespace app_core::crash_handler {

// What the signal callback received, passed by pointer to every handler and the dump writer.
struct SignalContext {
  std::int32_t signal;
  siginfo_t* info;
  void* context;  // a ucontext_t
};

}  // namespace app_core::crash_handler

namespace app_core::posix::dump_writer {

class IDumpWriter : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x650503fa;
  // Writes one dump of the running process; may run inside a signal handler.
  virtual oqa::result_t WriteDump(const crash_handler::SignalContext* record) = 0;

 protected:
  ~IDumpWriter() = default;
};

// The service id under which the dump writer is registered.
inline constexpr oqa::service_id_t kDumpWriterServiceId = 0x8f37172d;

}  // namespace app_core::posix::dump_writer
