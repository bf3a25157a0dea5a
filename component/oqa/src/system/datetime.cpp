// Points in time as one signed 64-bit tick count, and their conversions to and from the system.
#include "component/oqa/system/datetime.h"

#include <cerrno>

#include "component/oqa/format/format.h"

namespace oqa::datetime {
namespace {

// Failures name this fixed source position rather than the build's own file and line, so that
// logs and reports compare equal across builds.
constexpr const char* kSourceFile =
    "component/oqa/include/component/oqa/system/datetime/posix/datetime";
constexpr int kLineCalendar = 75;
constexpr int kLineBrokenDown = 88;
constexpr int kLineSystemTime = 128;
constexpr int kLineFileTime = 145;
constexpr int kLineEpoch = 151;
constexpr int kLineMicroseconds = 154;
constexpr int kLinePosix = 157;

constexpr const char16_t* kInvalidUtc = u"Invalid utc timestamp for posix platform ";

// Bounds that keep the products with 10^7 and 10 inside 63 bits.
constexpr std::int64_t kMaxSeconds = 922'337'203'685;
constexpr std::int64_t kMaxMicroseconds = 922'337'203'685'477'580;

// Messages write numbers as unsigned 64-bit values: a negative one reads as its two's complement.
[[noreturn]] void ThrowWithNumber(int line, const char16_t* text, std::int64_t value) {
  throw TimeSystemError(kSourceFile, line, rc::kInvalidArgument,
                        format::TextWithNumber(text, static_cast<std::uint64_t>(value)).c_str());
}

}  // namespace

datetime_t Now() {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    throw TimeSystemError(kSourceFile, kLineSystemTime, ResultFromErrno(errno),
                          u"Cannot get system time");
  }
  return static_cast<datetime_t>(now.tv_sec) * kTicksPerSecond + now.tv_nsec / 100;
}

void FromPosix(std::int64_t seconds, std::int64_t microseconds, datetime_t& time) {
  if (seconds < -kMaxSeconds || seconds > kMaxSeconds) {
    ThrowWithNumber(kLineEpoch, u"Invalid timestamp: epoch ", seconds);
  }
  if (microseconds < -kMaxMicroseconds || microseconds > kMaxMicroseconds) {
    ThrowWithNumber(kLineMicroseconds, u"Invalid timestamp: usec ", microseconds);
  }
  // Each product fits, but their sum can leave 64 bits when both are near their bounds. Such a
  // sum is no time at all; it is refused like one before 1601 instead of wrapping into a
  // plausible date.
  datetime_t sum = 0;
  const bool overflow = __builtin_add_overflow(seconds * kTicksPerSecond, microseconds * 10, &sum);
  time = sum;
  if (overflow || sum < kMinTime) ThrowWithNumber(kLinePosix, kInvalidUtc, sum);
}

void FromFileTime(datetime_t& time, std::int64_t file_time) {
  // Unsigned arithmetic: the difference wraps instead of overflowing for the lowest file times,
  // which are refused by the check on the file time itself.
  time = static_cast<datetime_t>(static_cast<std::uint64_t>(file_time) -
                                 static_cast<std::uint64_t>(kFileTimeOffset));
  if (file_time < -1) ThrowWithNumber(kLineFileTime, kInvalidUtc, file_time);
}

void ToLocalTime(datetime_t time, std::tm& local) {
  const std::time_t seconds = static_cast<std::time_t>(time / kTicksPerSecond);
  if (localtime_r(&seconds, &local) == nullptr) {
    ThrowWithNumber(kLineBrokenDown, u"Cannot represent time in broken down format ", time);
  }
}

LocalTime ToLocalTimeCached(datetime_t time) {
  struct Cache {
    std::time_t second;
    std::tm local;
    bool valid;
  };
  thread_local Cache cache{};
  const std::time_t second = static_cast<std::time_t>(time / kTicksPerSecond);
  if (!cache.valid || cache.second != second) {
    cache.valid = false;  // a breakdown that throws leaves nothing to reuse
    ToLocalTime(time, cache.local);
    cache.second = second;
    cache.valid = true;
  }
  return LocalTime{cache.local, time / 10000 - static_cast<std::int64_t>(second) * 1000};
}

datetime_t FromLocalTime(std::tm& local) {
  const std::time_t seconds = mktime(&local);
  // A year far beyond any date gives seconds whose tick count leaves 64 bits; it is refused
  // as mktime's own failure is.
  if (seconds == static_cast<std::time_t>(-1) || seconds < -kMaxSeconds || seconds > kMaxSeconds) {
    throw TimeSystemError(
        kSourceFile, kLineCalendar, rc::kInvalidArgument,
        format::TextWithBrokenDownTime(u"Cannot convert time to calendar representation ", local)
            .c_str());
  }
  return static_cast<datetime_t>(seconds) * kTicksPerSecond;
}

}  // namespace oqa::datetime
