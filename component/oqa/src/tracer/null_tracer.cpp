// The tracer that takes no lines.
#include "component/oqa/tracer/null_tracer.h"

#include "component/oqa/rtl/object.h"

namespace oqa::tracer {

// Lends no buffer and takes none back, so TraceRecord::Begin returns null and no line is built;
// GetNullTracer hands out one shared instance.
result_t NullTracer::GetMessageBuffer(std::uint32_t, char**, std::uint64_t) {
  return rc::kNotSupported;
}

result_t NullTracer::CommitMessage(char*, std::uint64_t) { return rc::kNotSupported; }

ITracer* GetNullTracer() noexcept {
  static AutoObject<NullTracer> tracer;
  return &tracer;
}

}  // namespace oqa::tracer
