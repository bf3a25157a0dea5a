// What the units of the malware-scan task share: the log tag, the separator line, the failure
// line of every step and the holds of the task lock.
#pragma once

#include <pthread.h>

#include <utility>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/sync/rwlock.h"
#include "component/oqa/tracer/trace_stream.h"

#define MSCAN_TAG "zph: mscan: "

// The exception line of the task's tag, with the line of the catch site.
#define MSCAN_EXCEPTION_PREFIX(line) MSCAN_TAG "Exception caught at line " #line " => "
#define MSCAN_HANDLE_EXCEPTION(tracer) \
  ::oqa::HandleException((tracer), MSCAN_EXCEPTION_PREFIX_AT(__LINE__))
#define MSCAN_EXCEPTION_PREFIX_AT(line) MSCAN_EXCEPTION_PREFIX(line)

namespace zeph::task::detail {

// The line that frames the starts and ends of a task and its passes.
inline constexpr char kSeparatorLine[] =
    "============================================================";
static_assert(sizeof(kSeparatorLine) == 61);

// One failed step: the text, then the code in hexadecimal, at error level.
inline void TraceFailure(oqa::ITracer* tracer, const char* text, oqa::result_t code) noexcept {
  OQA_TRACE(tracer, oqa::tracer::kTraceError)
      << MSCAN_TAG << text << "0x" << std::hex << static_cast<unsigned>(code);
}

// A header line between two separator lines, at information level, each line after tag.
template <class Write>
void TraceFramed(oqa::ITracer* tracer, const char* tag, Write&& write) noexcept {
  OQA_TRACE(tracer, oqa::tracer::kTraceInfo) << tag << kSeparatorLine;
  oqa::tracer::TraceRecord record;
  if (oqa::tracer::TraceRecord::Begin(&record, tracer, oqa::tracer::kTraceInfo)) {
    oqa::tracer::TraceStream stream(record);
    stream << tag;
    write(stream);
  }
  OQA_TRACE(tracer, oqa::tracer::kTraceInfo) << tag << kSeparatorLine;
}
template <class Write>
void TraceFramed(oqa::ITracer* tracer, Write&& write) noexcept {
  TraceFramed(tracer, MSCAN_TAG, std::forward<Write>(write));
}

// One failed step of a variant: the variant's tag and text, then the code in hexadecimal.
inline void TraceTaggedFailure(oqa::ITracer* tracer, const char* tag, const char* text,
                               oqa::result_t code) noexcept {
  OQA_TRACE(tracer, oqa::tracer::kTraceError)
      << tag << text << "0x" << std::hex << static_cast<unsigned>(code);
}

class SharedLockHold {
 public:
  explicit SharedLockHold(pthread_rwlock_t* lock) : lock_(lock) {
    oqa::sync::RwLockTraits::LockShared(lock_);
  }
  ~SharedLockHold() { oqa::sync::RwLockTraits::Unlock(lock_); }
  SharedLockHold(const SharedLockHold&) = delete;
  SharedLockHold& operator=(const SharedLockHold&) = delete;

 private:
  pthread_rwlock_t* lock_;
};

class ExclusiveLockHold {
 public:
  explicit ExclusiveLockHold(pthread_rwlock_t* lock) : lock_(lock) {
    oqa::sync::RwLockTraits::LockExclusive(lock_);
  }
  ~ExclusiveLockHold() { oqa::sync::RwLockTraits::Unlock(lock_); }
  ExclusiveLockHold(const ExclusiveLockHold&) = delete;
  ExclusiveLockHold& operator=(const ExclusiveLockHold&) = delete;

 private:
  pthread_rwlock_t* lock_;
};

}  // namespace zeph::task::detail
