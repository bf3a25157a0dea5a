// The process's one tracer: lends line buffers, gates them by level and stamps committed lines.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/tracer/channel.h"
#include "component/oqa/tracer/itracer.h"

namespace oqa::tracer {

// The configuration side of the tracer.
class ITracerConfigurator : public IObject {
 public:
  static constexpr iid_t kIid = 0xfa0ce748;
  // Writes the lines queued so far into channel (in commit order) and installs it; null keeps
  // the queue and leaves lines to be queued. Answers the first failure of the queue's flush.
  virtual result_t SetChannel(IChannel* channel) = 0;
  // The caller receives a reference (null when there is no channel).
  virtual result_t GetChannel(IChannel** channel) = 0;
  // Any value is accepted; levels compare as unsigned, so a negative level lets every line pass.
  virtual result_t SetLevel(std::int32_t level) = 0;
  virtual result_t GetLevel(std::int32_t* level) = 0;

 protected:
  ~ITracerConfigurator() = default;
};

// Lines committed before a channel is set wait in a queue of at most kMaxPendingRecords; later
// ones are dropped, and once the queue is full no line is made until a channel is set. Message
// buffers come from the locator's allocator and carry the line's level in a 32-bit header just in
// front of the text area.
class TracerImpl : public ObjectRootEx<ServiceStrategyAdapter<AllocatorProvider>>,
                   public Implements<ITracer, ITracerConfigurator, ITracerGate> {
 public:
  static constexpr clsid_t kClassId = 0xbbdc6019;
  // Every component holds it: its references are stocked per thread inside the scanning
  // threads' scopes (ReferenceStockScope).
  static constexpr bool kStockedReferences = true;
  static constexpr std::size_t kMaxPendingRecords = 100;
  static constexpr std::int32_t kInitialLevel = 1000;

  // Takes the allocator (GetInterfaceException "Can't get interface" without one).
  explicit TracerImpl(IServiceLocator* locator);
  ~TracerImpl();
  TracerImpl(const TracerImpl&) = delete;
  TracerImpl& operator=(const TracerImpl&) = delete;

  // Creates the writer-preferring lock; must succeed before any other use.
  result_t InitLock() noexcept;

  // ITracer
  result_t GetMessageBuffer(std::uint32_t level, char** buffer, std::uint64_t size) override;
  result_t CommitMessage(char* buffer, std::uint64_t length) override;

  // ITracerGate
  bool KeepsLevel(std::uint32_t level) override;

  // ITracerConfigurator
  result_t SetChannel(IChannel* channel) override;
  result_t GetChannel(IChannel** channel) override;
  result_t SetLevel(std::int32_t level) override;
  result_t GetLevel(std::int32_t* level) override;

 private:
  struct PendingRecord {
    char* buffer;  // the text area; the allocation starts 4 bytes earlier
    ChannelRecord record;
  };

  void FreeMessage(char* buffer) noexcept;
  // Stamps a record for the committed area (time, thread, process, level from the header).
  static ChannelRecord MakeRecord(char* buffer, std::uint64_t length);

  std::vector<PendingRecord> pendingRecords_;
  std::atomic<std::int32_t> level_{kInitialLevel};
  IChannel* channel_ = nullptr;
  // Set while there is no channel and the queue is full: every line would be dropped, so none is
  // lent room and made. Cleared when a channel comes.
  std::atomic<bool> dropping_{false};
  pthread_rwlock_t lock_;
  bool lock_created_ = false;
};

}  // namespace oqa::tracer
