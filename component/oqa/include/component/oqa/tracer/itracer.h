// The trace sink every component holds: it lends a buffer for one line and takes it back.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"

namespace oqa {

class ITracer : public IObject {
 public:
  static constexpr iid_t kIid = 0x6ef3329b;
  // With *buffer null: lends a new text area of size bytes for a line at level, or answers
  // 0x8000004a when the level is not enabled. With a lent buffer: grows it to size bytes,
  // keeping its contents and level; on failure frees it, nulls *buffer, answers 0x80000041.
  virtual result_t GetMessageBuffer(std::uint32_t level, char** buffer, std::uint64_t size) = 0;
  // Takes the area over and writes the line; length ~0 means NUL-terminated.
  virtual result_t CommitMessage(char* buffer, std::uint64_t length) = 0;

 protected:
  ~ITracer() = default;
};

// Asked of a tracer before work that only a line would need: whether a line at level would be
// lent room now. A tracer without it takes every line it lends room for.
class ITracerGate : public IObject {
 public:
  static constexpr iid_t kIid = 0x51c7a2e4;
  virtual bool KeepsLevel(std::uint32_t level) = 0;

 protected:
  ~ITracerGate() = default;
};

}  // namespace oqa
