// Test doubles of the tracer tests: a channel that keeps copies of the records it receives.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/tracer/channel.h"

namespace oqa::tracer::test {

// A record as a channel saw it, with owned copies of the spans.
struct SeenRecord {
  std::string prefix;
  std::string text;
  std::string message;
  std::uint64_t threadId = 0;
  std::int64_t time = 0;
  std::uint32_t level = 0;
  std::uint32_t processId = 0;
};

inline std::string ToString(ByteSpan span) {
  return span.empty() ? std::string() : std::string(span.begin, span.size());
}

// Keeps every record; answers `answer`, or `failure` from the `failAt`-th write on (1-based).
class RecordingChannelImpl : public ObjectRootEx<NoServiceStrategy>, public Implements<IChannel> {
 public:
  result_t Write(const ChannelRecord& record) override {
    if (onWrite) onWrite(record);
    std::lock_guard<std::mutex> lock(mutex);
    records.push_back(SeenRecord{ToString(record.prefix), ToString(record.text),
                                 ToString(record.message), record.threadId, record.time,
                                 record.level, record.processId});
    if (failAt != 0 && records.size() >= failAt) return failure;
    return answer;
  }
  std::vector<SeenRecord> Records() {
    std::lock_guard<std::mutex> lock(mutex);
    return records;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const auto& r : Records()) texts.push_back(r.text);
    return texts;
  }

  std::mutex mutex;
  std::vector<SeenRecord> records;
  result_t answer = 0;
  std::size_t failAt = 0;
  result_t failure = rc::kUnexpected;
  std::function<void(const ChannelRecord&)> onWrite;
};
using RecordingChannel = AutoObject<RecordingChannelImpl>;

}  // namespace oqa::tracer::test
