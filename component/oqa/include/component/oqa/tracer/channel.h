// The record that the tracer hands to its channels, and the channel interfaces.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"

namespace oqa::tracer {

// Bytes from begin to end; not NUL-terminated. Empty when both are equal (or null).
struct ByteSpan {
  const char* begin = nullptr;
  const char* end = nullptr;
  std::uint64_t size() const noexcept { return static_cast<std::uint64_t>(end - begin); }
  bool empty() const noexcept { return begin == end; }
};

// One committed line as the channels see it. Channels must not keep the spans after Write.
struct ChannelRecord {
  ByteSpan message;            // the committed text
  ByteSpan prefix;             // empty as committed; the formatting channel fills it
  ByteSpan text;               // what a writing channel puts after the prefix
  ByteSpan component;          // empty in this system
  std::uint64_t threadId = 0;  // pthread_self of the committing thread
  std::uint64_t recordId = 0;  // always 0 in this system
  std::int64_t time = 0;       // 100-ns ticks since 1601-01-01 00:00 UTC
  std::uint32_t level = 0;
  std::uint32_t processId = 0;
};

// Receives records; several threads may be in Write at once, so a channel serialises itself.
class IChannel : public IObject {
 public:
  static constexpr iid_t kIid = 0x029286c5;
  virtual result_t Write(const ChannelRecord& record) = 0;

 protected:
  ~IChannel() = default;
};

// A channel that can wait until what was written has reached its medium.
class IChannelFlusher : public IObject {
 public:
  static constexpr iid_t kIid = 0x3a7fdea9;
  virtual result_t Flush() = 0;

 protected:
  ~IChannelFlusher() = default;
};

}  // namespace oqa::tracer
