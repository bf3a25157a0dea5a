// Time values and their conversions from POSIX time, file time and local broken-down time.
#include <atomic>
#include <climits>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "component/oqa/system/datetime.h"

namespace {

namespace dt = oqa::datetime;

// Checks conversions between signed 100-nanosecond ticks counted from 1970-01-01 UTC and three
// other forms: POSIX seconds with microseconds, file time, and broken-down local time. Refusals
// arrive as TimeSystemError, and ExpectRefusal compares their code, text and reported source
// position together. Expected local times come from localtime_r in the same process, so no
// particular time zone is assumed.
constexpr oqa::result_t kInvalidArgument = static_cast<oqa::result_t>(0x80000046);
constexpr const char* kSourceFile =
    "component/oqa/include/component/oqa/system/datetime/posix/datetime";

// Accepts any text type with data() and size(), and keeps embedded NULs because it copies by
// length.
template <class Text>
std::u16string Plain(const Text& text) {
  return std::u16string(text.data(), text.size());
}

// The refusal every conversion reports: its code, message and fixed source position.
void ExpectRefusal(const dt::TimeSystemError& e, const std::u16string& message, int line) {
  EXPECT_EQ(oqa::GetResultFromException(e), kInvalidArgument);
  EXPECT_EQ(Plain(e.message()), message);
  EXPECT_STREQ(e.file(), kSourceFile);
  EXPECT_EQ(e.line(), line);
}

TEST(DatetimeConstants, FileTimeForm) {
  // The 11644473600 seconds from 1601 to 1970, times 10'000'000 ticks, make 116444736000000000.
  EXPECT_EQ(dt::kFileTimeOffset, 0x19DB1DED53E8000);
  // One tick below kMinTime, so its file time is -1, as the last check confirms.
  EXPECT_EQ(dt::kNoTime, static_cast<std::int64_t>(0xfe624e212ac17fffull));
  EXPECT_EQ(dt::ToFileTime(0), 116444736000000000);
  EXPECT_EQ(dt::ToFileTime(dt::kMinTime), 0);
  EXPECT_EQ(dt::ToFileTime(dt::kNoTime), -1);
}

TEST(DatetimeFromPosix, AcceptedValues) {
  static const struct {
    // Seconds count 10'000'000 ticks and microseconds 10, then both are added: -1 s and 999999 us
    // give -10'000'000 + 9'999'990 = -10. The largest accepted parts are the 64-bit maximum
    // divided by those factors, rounded down.
    std::int64_t seconds, microseconds, expected;
  } cases[] = {
      {0, 0, 0},
      {1, 1, 10'000'010},
      {0, -1, -10},
      {-11644473600, 0, -116444736000000000},
      {1700000000, 999999, 17000000009999990},
      {922337203685, 0, 9223372036850000000},
      {0, 922337203685477580, 9223372036854775800},
      {-1, 999999, -10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s " << c.microseconds << " us");
    // A start value that no case expects, so a missing store would be noticed.
    std::int64_t time = 42;
    EXPECT_NO_THROW(dt::FromPosix(c.seconds, c.microseconds, time));
    EXPECT_EQ(time, c.expected);
  }
}

TEST(DatetimeFromPosix, RefusedValues) {
  static const struct {
    std::int64_t seconds, microseconds;
    // Negative numbers appear as their unsigned 64-bit form: -922337203686 is shown as 2^64 -
    // 922337203686 = 18446743151372347930.
    const char16_t* message;
    // Tells which check refused: 151 the seconds, 154 the microseconds, 157 the sum.
    int line;
    bool stored;  // the sum reaches the out value before the refusal
  } cases[] = {
      {922337203686, 0, u"Invalid timestamp: epoch 922337203686", 151, false},
      {-922337203686, 0, u"Invalid timestamp: epoch 18446743151372347930", 151, false},
      {INT64_MIN, 0, u"Invalid timestamp: epoch 9223372036854775808", 151, false},
      {0, 922337203685477581, u"Invalid timestamp: usec 922337203685477581", 154, false},
      {0, -922337203685477581, u"Invalid timestamp: usec 17524406870024074035", 154, false},
      {-11644473601, 0, u"Invalid utc timestamp for posix platform 18330299337699551616", 157,
       true},
      {-11644473600, -1, u"Invalid utc timestamp for posix platform 18330299337709551606", 157,
       true},
      // Both parts in range, but their sum is beyond 64 bits.
      {922337203685, 922337203685477580,
       u"Invalid utc timestamp for posix platform 18446744073704775800", 157, true},
  };
  // In the last case the wrapped sum read as signed would be -4775816, an ordinary time just
  // before 1970, so the overflow cannot be found by looking at the sum alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s " << c.microseconds << " us");
    std::int64_t time = 42;
    try {
      dt::FromPosix(c.seconds, c.microseconds, time);
      ADD_FAILURE() << "accepted";
    } catch (const dt::TimeSystemError& e) {
      ExpectRefusal(e, c.message, c.line);
    }
    // A part refused for its own range stops the conversion before anything is stored.
    if (!c.stored) {
      EXPECT_EQ(time, 42);
    }
  }
}

// The refused sum is stored before the refusal.
TEST(DatetimeFromPosix, StoresSumBeforeRefusing) {
  std::int64_t time = 0;
  EXPECT_THROW(dt::FromPosix(-11644473601, 0, time), dt::TimeSystemError);
  // One second, or 10'000'000 ticks, below the lowest accepted time.
  EXPECT_EQ(time, -116444736010000000);
}

TEST(DatetimeFromFileTime, Conversions) {
  static const struct {
    // The file time less the 1601 offset. -1 is accepted as the "no time" value although it lies
    // below the minimum; -2 is the first one refused.
    std::int64_t file_time, expected;
    bool refused;
  } cases[] = {
      {116444736000000000, 0, false},   {0, -116444736000000000, false},
      {-1, -116444736000000001, false}, {INT64_MAX, INT64_MAX - 116444736000000000, false},
      {-2, -116444736000000002, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_time);
    std::int64_t time = 42;
    if (c.refused) {
      EXPECT_THROW(dt::FromFileTime(time, c.file_time), dt::TimeSystemError);
    } else {
      EXPECT_NO_THROW(dt::FromFileTime(time, c.file_time));
    }
    // Checked for the refused case too, because the difference is stored before the exception is
    // thrown.
    EXPECT_EQ(time, c.expected);
  }
}

TEST(DatetimeFromFileTime, RefusalNamesTheFileTime) {
  static const struct {
    std::int64_t file_time;
    const char16_t* message;
  } cases[] = {
      {-2, u"Invalid utc timestamp for posix platform 18446744073709551614"},
      // The lowest file time must be refused although its difference wraps around.
      {INT64_MIN, u"Invalid utc timestamp for posix platform 9223372036854775808"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_time);
    std::int64_t time = 0;
    try {
      dt::FromFileTime(time, c.file_time);
      ADD_FAILURE() << "accepted";
    } catch (const dt::TimeSystemError& e) {
      // The text shows the file time as the caller gave it, in unsigned form: -2 is 2^64 - 2.
      ExpectRefusal(e, c.message, 145);
    }
  }
}

// Uses localtime_r, which fills the caller's record instead of a shared one, since the thread test
// calls this from several threads at once.
std::tm LocalOf(std::time_t seconds) {
  std::tm expected{};
  EXPECT_NE(localtime_r(&seconds, &expected), nullptr);
  return expected;
}

// Compares field by field, because a bytewise comparison would also see padding and
// platform-specific members.
void ExpectSameTm(const std::tm& actual, const std::tm& expected) {
  EXPECT_EQ(actual.tm_year, expected.tm_year);
  EXPECT_EQ(actual.tm_mon, expected.tm_mon);
  EXPECT_EQ(actual.tm_mday, expected.tm_mday);
  EXPECT_EQ(actual.tm_hour, expected.tm_hour);
  EXPECT_EQ(actual.tm_min, expected.tm_min);
  EXPECT_EQ(actual.tm_sec, expected.tm_sec);
  EXPECT_EQ(actual.tm_isdst, expected.tm_isdst);
}

// Whole seconds, truncated toward zero, in the process's time zone.
TEST(DatetimeToLocalTime, BreaksDownWholeSeconds) {
  static const struct {
    // -15'000'000 ticks are -1.5 s and must give second -1, where rounding down would give -2. A
    // single negative tick gives second 0.
    std::int64_t time;
    std::time_t seconds;
  } cases[] = {
      {0, 0},
      {15'000'000, 1},
      {-15'000'000, -1},
      {-1, 0},
      {9'999'999, 0},
      {17'000'000'009'999'990, 1'700'000'000},
      {dt::kMinTime, -11'644'473'600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    std::tm local{};
    dt::ToLocalTime(c.time, local);
    ExpectSameTm(local, LocalOf(c.seconds));
  }
}

// The cached breakdown answers as ToLocalTime for every second, in whatever order the seconds
// come, and the milliseconds of each value.
TEST(DatetimeToLocalTimeCached, AnswersAsToLocalTimeWhateverTheOrder) {
  static const struct {
    std::int64_t time;
    std::time_t seconds;
    // What is left after the whole seconds, with the sign of the time: 19'990'000 ticks are 1 s
    // and 9'990'000 / 10'000 = 999 ms.
    std::int64_t milliseconds;
  } cases[] = {
      {15'000'000, 1, 500},
      {19'990'000, 1, 999},  // the same second again
      {20'000'000, 2, 0},
      {12'000'000, 1, 200},  // back to an earlier second
      {17'000'000'009'999'990, 1'700'000'000, 999},
      {17'000'000'010'000'000, 1'700'000'001, 0},
      {-15'000'000, -1, -500},
      {-5'000'000, 0, -500},  // truncated toward zero, like ToLocalTime
      {0, 0, 0},
      {dt::kMinTime, -11'644'473'600, 0},
  };
  // All cases run on one thread, so each call meets the second cached by the case before it; the
  // order of the table matters.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    const dt::LocalTime local = dt::ToLocalTimeCached(c.time);
    ExpectSameTm(local.local, LocalOf(c.seconds));
    EXPECT_EQ(local.milliseconds, c.milliseconds);
  }
}

// Each thread keeps its own last second: threads breaking down other seconds at the same time
// never see each other's.
TEST(DatetimeToLocalTimeCached, ThreadsDoNotShareTheirSecond) {
  static const std::time_t seconds[] = {0, 86'400, 1'700'000'000, 1'000'000'000};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (const std::time_t own : seconds) {
    threads.emplace_back([own, &mismatches] {
      // Worked out once before the loop, without going through the cache under test.
      const std::tm expected = LocalOf(own);
      for (int i = 0; i < 2000; ++i) {
        // Adds at most 1999 ticks, far less than a second, so the breakdown must stay the same
        // throughout.
        const std::tm got = dt::ToLocalTimeCached(own * 10'000'000 + i).local;
        if (got.tm_mday != expected.tm_mday || got.tm_year != expected.tm_year ||
            got.tm_hour != expected.tm_hour || got.tm_sec != expected.tm_sec) {
          ++mismatches;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(DatetimeFromLocalTime, RoundTripsWholeSeconds) {
  static const std::time_t cases[] = {0, 1, 86400, 1'700'000'000, -86400 * 365};
  for (const std::time_t seconds : cases) {
    SCOPED_TRACE(seconds);
    // A modifiable copy, because FromLocalTime takes the record by reference and may rewrite it.
    std::tm local = LocalOf(seconds);
    EXPECT_EQ(dt::FromLocalTime(local), static_cast<std::int64_t>(seconds) * 10'000'000);
  }
}

// Out-of-range fields are normalised into the caller's record.
TEST(DatetimeFromLocalTime, NormalisesTheRecord) {
  std::tm local = LocalOf(1'700'000'000);
  // Pushes the seconds past 59, so the carry has to reach the minutes and perhaps the hours.
  local.tm_sec += 60;
  // A negative value leaves it to the conversion to find out whether daylight saving time applies.
  local.tm_isdst = -1;
  EXPECT_EQ(dt::FromLocalTime(local), 1'700'000'060ll * 10'000'000);
  ExpectSameTm(local, LocalOf(1'700'000'060));
}

// Pads to two digits, 5 giving "05"; only meant for values from 0 to 99.
std::u16string Two(int value) {
  std::u16string text;
  text += static_cast<char16_t>(u'0' + value / 10);
  text += static_cast<char16_t>(u'0' + value % 10);
  return text;
}

// The second before 1970-01-01 00:00:00 UTC exists, but mktime answers -1 for it.
TEST(DatetimeFromLocalTime, RefusesTheSecondBeforeTheEpoch) {
  std::tm local = LocalOf(-1);
  // Copied before the call, because the conversion may change the record it is given.
  const std::tm shown = local;
  try {
    dt::FromLocalTime(local);
    ADD_FAILURE() << "accepted";
  } catch (const dt::TimeSystemError& e) {
    // The year is the raw tm_year padded with "00", not the calendar year, while the month is
    // raised by one. In UTC the time reads 0069-12-31 23:59:59.000.
    const std::u16string expected = u"Cannot convert time to calendar representation 00" +
                                    Two(shown.tm_year) + u"-" + Two(shown.tm_mon + 1) + u"-" +
                                    Two(shown.tm_mday) + u" " + Two(shown.tm_hour) + u":" +
                                    Two(shown.tm_min) + u":" + Two(shown.tm_sec) + u".000";
    ExpectRefusal(e, expected, 75);
  }
}

// A year whose tick count would leave 64 bits is refused, not wrapped into some other date.
TEST(DatetimeFromLocalTime, RefusesYearsBeyondTheTickRange) {
  std::tm local{};
  // Signed 64-bit ticks reach only about 29'000 years either way from 1970.
  local.tm_year = 2'000'000'000;
  local.tm_mday = 1;
  local.tm_isdst = -1;
  EXPECT_THROW(dt::FromLocalTime(local), dt::TimeSystemError);
}

TEST(DatetimeNow, FollowsTheRealTimeClock) {
  struct timespec before;
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &before), 0);
  const std::int64_t first = dt::Now();
  const std::int64_t second = dt::Now();
  struct timespec after;
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &after), 0);
  // Ten million ticks per second plus one per 100 ns, with the remainder dropped. The comparisons
  // below allow equality because neighbouring readings can fall into the same tick.
  const std::int64_t low = before.tv_sec * 10'000'000ll + before.tv_nsec / 100;
  const std::int64_t high = after.tv_sec * 10'000'000ll + after.tv_nsec / 100;
  // Only a clock set back between the reads could break this ordering.
  EXPECT_LE(low, first);
  EXPECT_LE(first, second);
  EXPECT_LE(second, high);
}

}  // namespace
