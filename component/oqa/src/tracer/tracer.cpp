// The tracer: level gate, message buffers, the early-record queue and the hand-over to channels.
#include "component/oqa/tracer/tracer.h"

#include <unistd.h>

#include <cstring>

#include "component/oqa/rtl/error_handling/exception.h"
#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/system/datetime.h"
#include "locks.h"

namespace oqa::tracer {
namespace {

using sync::ExclusiveLock;
using sync::SharedLock;

// Lends buffers for trace lines and passes finished lines to a channel. GetMessageBuffer checks
// the level and stores it in a small header before the text; CommitMessage takes the buffer back
// and builds a record from it. Until a channel is set, records wait in a bounded queue with their
// buffers, and SetChannel writes them out in order. InitLock has to succeed before methods that
// take lock_ are used, while KeepsLevel reads only atomics.
constexpr std::uint64_t kHeaderSize = sizeof(std::uint32_t);

// Ticks since 1601 from the real-time clock; throws TimeSystemError when the clock fails.
std::int64_t CurrentRecordTime() { return datetime::ToFileTime(datetime::Now()); }

// getpid is a system call; every record needs the id, which changes only in a forked child.
std::atomic<std::uint32_t> g_processId{0};

std::uint32_t ProcessId() noexcept {
  // The static initialiser runs once, even with several threads arriving together, so the fork
  // handler is registered a single time.
  static const bool registered = [] {
    g_processId.store(static_cast<std::uint32_t>(getpid()));
    pthread_atfork(nullptr, nullptr,
                   [] { g_processId.store(static_cast<std::uint32_t>(getpid())); });
    return true;
  }();
  (void)registered;
  return g_processId.load(std::memory_order_relaxed);
}

}  // namespace

TracerImpl::TracerImpl(IServiceLocator* locator) : ObjectRootEx(locator) {
  pendingRecords_.reserve(kMaxPendingRecords);  // appending to the queue then never allocates
}

TracerImpl::~TracerImpl() {
  // Records still queued here have reached no channel; their buffers are just freed.
  for (auto& pending : pendingRecords_) FreeMessage(pending.buffer);
  if (lock_created_) pthread_rwlock_destroy(&lock_);
  oqa::detail::ReleaseObject(channel_);
}

result_t TracerImpl::InitLock() noexcept {
  const result_t r = sync::RwLockTraits::InitWriterPreferring(&lock_);
  if (Failed(r)) return r;
  lock_created_ = true;
  return rc::kOk;
}

void TracerImpl::FreeMessage(char* buffer) noexcept {
  // The allocator knows the block by its start, which lies kHeaderSize bytes before the text.
  if (buffer != nullptr) GetAllocator()->Free(buffer - kHeaderSize);
}

result_t TracerImpl::GetMessageBuffer(std::uint32_t level, char** buffer, std::uint64_t size) {
  if (buffer == nullptr) return rc::kInvalidArgument;
  // Keeps the added header from wrapping: a size of 2^64 - 2 plus 4 would ask for only 2 bytes.
  const bool tooLarge = size > ~std::uint64_t{0} - kHeaderSize;
  if (*buffer != nullptr) {
    // Growing keeps the header, and with it the level the line was opened at.
    void* grown =
        tooLarge ? nullptr : GetAllocator()->Realloc(*buffer - kHeaderSize, size + kHeaderSize);
    if (grown == nullptr) {
      // A failed growth costs the caller the whole line: the old block is freed and the pointer
      // cleared.
      FreeMessage(*buffer);
      *buffer = nullptr;
      return rc::kOutOfMemory;
    }
    *buffer = static_cast<char*>(grown) + kHeaderSize;
    return rc::kOk;
  }
  if (!KeepsLevel(level)) return rc::kNotMatched;
  void* block = tooLarge ? nullptr : GetAllocator()->Alloc(size + kHeaderSize);
  if (block == nullptr) return rc::kOutOfMemory;
  std::memcpy(block, &level, sizeof(level));
  *buffer = static_cast<char*>(block) + kHeaderSize;
  return rc::kOk;
}

bool TracerImpl::KeepsLevel(std::uint32_t level) {
  // The cast turns a negative level into a very large one: -1 becomes 0xFFFFFFFF and lets every
  // level pass, whereas 3 keeps 0 to 3.
  return level <= static_cast<std::uint32_t>(level_.load(std::memory_order_relaxed)) &&
         !dropping_.load(std::memory_order_acquire);
}

// The record points into the buffer without copying the text, so the buffer has to outlive it. The
// time is that of the commit, and a failing clock throws.
ChannelRecord TracerImpl::MakeRecord(char* buffer, std::uint64_t length) {
  ChannelRecord record;
  record.message = ByteSpan{buffer, buffer + length};
  record.text = record.message;
  record.threadId = static_cast<std::uint64_t>(pthread_self());
  record.recordId = 0;
  std::memcpy(&record.level, buffer - kHeaderSize, sizeof(record.level));
  record.processId = ProcessId();
  record.time = CurrentRecordTime();
  return record;
}

result_t TracerImpl::CommitMessage(char* buffer, std::uint64_t length) {
  if (buffer == nullptr) return rc::kInvalidArgument;
  bool owned = true;  // false once the buffer is freed or queued
  try {
    // A length of all ones means that the text ends in a zero and is measured here.
    if (length == ~std::uint64_t{0}) length = std::strlen(buffer);
    objptr_t<IChannel> channel;
    bool full = false;
    {
      SharedLock shared(&lock_);
      // The added reference lets Write run without the lock, even if SetChannel replaces the
      // channel meanwhile.
      channel.copy_from(channel_);
      // Without a channel and with no room left, the record is dropped without taking the lock
      // alone: every thread that traces would queue on it.
      full = !channel && pendingRecords_.size() >= kMaxPendingRecords;
    }
    if (full) {
      owned = false;
      FreeMessage(buffer);
      return rc::kFalse;  // dropped
    }
    if (!channel) {
      ExclusiveLock exclusive(&lock_);
      // Another thread may have set a channel or filled the queue between the two locks, so both
      // are checked again.
      if (channel_ != nullptr) {
        channel.copy_from(channel_);
      } else {
        if (pendingRecords_.size() >= kMaxPendingRecords) {
          owned = false;
          FreeMessage(buffer);
          return rc::kFalse;  // dropped
        }
        const ChannelRecord record = MakeRecord(buffer, length);
        pendingRecords_.push_back(PendingRecord{buffer, record});
        owned = false;
        if (pendingRecords_.size() >= kMaxPendingRecords) {
          // From now on KeepsLevel refuses new lines before a buffer is allocated for them.
          dropping_.store(true, std::memory_order_release);
        }
        return rc::kOk;
      }
    }
    const ChannelRecord record = MakeRecord(buffer, length);
    const result_t answer = channel->Write(record);
    owned = false;
    // Freed as soon as Write returns, so a channel that keeps the text has to copy it.
    FreeMessage(buffer);
    return answer;
  } catch (...) {
    if (owned) FreeMessage(buffer);
    return CurrentExceptionResult();
  }
}

result_t TracerImpl::SetChannel(IChannel* channel) {
  // Declared ahead of the lock and therefore destroyed after it.
  objptr_t<IChannel> replaced;
  try {
    result_t answer = rc::kOk;
    ExclusiveLock exclusive(&lock_);
    if (channel != nullptr && !pendingRecords_.empty()) {
      // Writing under the exclusive lock keeps early records ahead of new ones, because
      // CommitMessage cannot fetch the channel until this is done. The first failed result ends
      // the writing; the rest are dropped, yet the channel is still installed.
      for (const auto& pending : pendingRecords_) {
        const result_t r = channel->Write(pending.record);
        if (Failed(r)) {
          answer = r;
          break;
        }
      }
      for (auto& pending : pendingRecords_) FreeMessage(pending.buffer);
      pendingRecords_.clear();
    }
    oqa::detail::AddRef(channel);
    replaced.attach(channel_);  // released outside the lock
    channel_ = channel;
    // Removing the channel leaves the queue as it is, so lines are refused again only if it is
    // still full.
    dropping_.store(channel == nullptr && pendingRecords_.size() >= kMaxPendingRecords,
                    std::memory_order_release);
    return answer;
  } catch (...) {
    return CurrentExceptionResult();
  }
}

result_t TracerImpl::GetChannel(IChannel** channel) {
  return oqa::tracer::detail::GetUnderSharedLock(&lock_, channel_, channel);
}

result_t TracerImpl::SetLevel(std::int32_t level) {
  try {
    ExclusiveLock exclusive(&lock_);
    // Lines already lent a buffer are still committed, since CommitMessage does not look at the
    // level.
    level_.store(level, std::memory_order_relaxed);
    return rc::kOk;
  } catch (...) {
    return CurrentExceptionResult();
  }
}

result_t TracerImpl::GetLevel(std::int32_t* level) {
  if (level == nullptr) return rc::kInvalidArgument;
  try {
    SharedLock shared(&lock_);
    *level = level_.load(std::memory_order_relaxed);
    return rc::kOk;
  } catch (...) {
    return CurrentExceptionResult();
  }
}

}  // namespace oqa::tracer
