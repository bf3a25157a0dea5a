// Points in time as one signed 64-bit tick count, and their conversions to and from the system.
#pragma once

#include <cstdint>
#include <ctime>

#include "component/oqa/rtl/error_handling/exception.h"

namespace oqa::datetime {

// 100-ns ticks since 1970-01-01 00:00:00 UTC; valid from 1601-01-01 00:00:00 UTC on.
using datetime_t = std::int64_t;

inline constexpr datetime_t kTicksPerSecond = 10'000'000;
// Ticks from 1601-01-01 to 1970-01-01: a file time is a time value plus this.
inline constexpr datetime_t kFileTimeOffset = 116'444'736'000'000'000;
// 1601-01-01 00:00:00 UTC, the earliest valid time value.
inline constexpr datetime_t kMinTime = -kFileTimeOffset;
// One tick before kMinTime: the time that was never set (file time -1).
inline constexpr datetime_t kNoTime = kMinTime - 1;

// The real-time clock (it follows clock changes). Throws TimeSystemError with the errno code.
datetime_t Now();

// seconds x 10^7 + microseconds x 10. The result is stored before the 1601 check, so `time`
// holds it even when TimeSystemError 0x80000046 is thrown for it.
void FromPosix(std::int64_t seconds, std::int64_t microseconds, datetime_t& time);

// file time - kFileTimeOffset, stored first; a file time below -1 throws TimeSystemError
// 0x80000046. File time -1 gives kNoTime.
void FromFileTime(datetime_t& time, std::int64_t file_time);

// The file-time form of a time value (ticks since 1601).
constexpr std::int64_t ToFileTime(datetime_t time) noexcept { return time + kFileTimeOffset; }

// The local broken-down time of the value's whole seconds (truncated toward zero). Throws
// TimeSystemError 0x80000046 when the C library cannot represent it.
void ToLocalTime(datetime_t time, std::tm& local);

// A time value's local breakdown together with its milliseconds within the second.
struct LocalTime {
  std::tm local;
  // (ticks / 10,000) - (whole seconds x 1000): 0 to 999, negative before 1970.
  std::int64_t milliseconds;
};

// ToLocalTime plus the milliseconds, for the trace lines, which break down the current time once
// each. localtime_r takes the C library's time-zone lock on every call, so that all tracing
// threads would queue there for every line; yet the breakdown changes only from one second to
// the next (time-zone offsets change at whole seconds). So each thread keeps the last second it
// broke down and calls localtime_r only for another one: once per distinct second and thread.
// A time zone changed while the process runs (TZ set and tzset called) shows in a thread's lines
// from the next second it breaks down. Throws as ToLocalTime does.
LocalTime ToLocalTimeCached(datetime_t time);

// mktime of `local`, which the C library normalises in place, as a whole-second time value.
// Throws TimeSystemError 0x80000046 when mktime answers -1 (also for 1969-12-31 23:59:59 UTC).
datetime_t FromLocalTime(std::tm& local);

}  // namespace oqa::datetime
