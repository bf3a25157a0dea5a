// The tracer that takes no lines, for code that must hand a tracer on but has none to give.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/implements.h"
#include "component/oqa/rtl/object_root.h"
#include "component/oqa/tracer/itracer.h"

namespace oqa::tracer {

// Both operations answer 0x80000042, so a record begun on it is never opened and nothing is
// formatted.
class NullTracer : public ObjectRootEx<NoServiceStrategy>, public Implements<ITracer> {
 public:
  result_t GetMessageBuffer(std::uint32_t level, char** buffer, std::uint64_t size) override;
  result_t CommitMessage(char* buffer, std::uint64_t length) override;
};

// The process's one null tracer: a static object whose reference operations do nothing.
ITracer* GetNullTracer() noexcept;

}  // namespace oqa::tracer
