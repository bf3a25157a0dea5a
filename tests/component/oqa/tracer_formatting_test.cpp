// Tests of the formatting channel: level names, the prefix pattern and the hand-over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "component/oqa/system/datetime.h"
#include "component/oqa/tracer/formatting_channel.h"
#include "component/oqa/tracer/trace_stream.h"
#include "test_support.h"
#include "tracer_test_support.h"

namespace oqa::tracer {
namespace {

using Formatter = Object<FormattingChannel, LocatorObjectFactory>;

// A record made at the given local time.
ChannelRecord RecordAt(int year, int month, int day, int hour, int minute, int second,
                       int milliseconds) {
  std::tm local{};
  // The tm fields count years from 1900 and months from 0, so December 2026 is stored as 126 and
  // 11.
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // Leaves it to mktime to find out whether daylight saving time applies; a fixed value could move
  // the hour on some dates.
  local.tm_isdst = -1;
  const time_t t = mktime(&local);
  ChannelRecord record;
  // Record times count in steps of 100 nanoseconds: a second is 10000000 of them and a millisecond
  // 10000, so 42 ms add 420000. The offset moves the start from the Unix epoch to that of the
  // record times.
  record.time = static_cast<std::int64_t>(t) * 10000000 + std::int64_t{milliseconds} * 10000 +
                datetime::kFileTimeOffset;
  // Fixed ids instead of the real ones let the tests compare whole prefixes.
  record.threadId = 0xabc;
  record.level = kTraceInfo;
  record.processId = 1234;
  return record;
}

std::string Prefix(const char* pattern, const ChannelRecord& record) {
  // Left uninitialised on purpose of the check below: the closing zero at area[n] has to come from
  // FormatPrefix, whose answer does not count it.
  char area[FormattingChannel::kPrefixArea];
  const types::string_t p(pattern);
  const std::uint64_t n = FormattingChannel::FormatPrefix(p, record, area);
  EXPECT_EQ(area[n], '\0');
  return std::string(area, n);
}

TEST(TraceLevelNameTest, ByHundreds) {
  // Levels are named by their hundreds, so 750 is still INF and 1050 still ANY, and from 1100 on
  // the name is UNK. A negative level arrives as a huge unsigned number, -300 as 4294966996, and
  // must give UNK rather than ERR.
  static const struct {
    std::uint32_t level;
    const char* name;
  } cases[] = {
      {0, "NON"},    {99, "NON"},   {100, "ALW"},  {200, "CRT"},
      {300, "ERR"},  {400, "DNG"},  {500, "WRN"},  {600, "IMP"},
      {700, "INF"},  {750, "INF"},  {800, "DBG"},  {900, "PRN"},
      {1000, "ANY"}, {1050, "ANY"}, {1100, "UNK"}, {static_cast<std::uint32_t>(-300), "UNK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_STREQ(GetLevelName(c.level), c.name);
  }
}

TEST(FormatPrefixTest, PatternFieldsAndEscapes) {
  const ChannelRecord record = RecordAt(2026, 12, 14, 9, 5, 3, 42);
  // One-digit day, month and milliseconds show the padding with zeros: month 1 becomes "01" and 7
  // ms become "007".
  ChannelRecord january = RecordAt(2027, 1, 2, 23, 59, 58, 7);
  january.level = 0;
  january.recordId = 0;
  // Doubled backslashes in these patterns reach the formatter as a backslash and a letter, so it
  // is FormatPrefix that turns them into control characters. Unknown fields and escapes, and a
  // lone '%' or backslash at the end, are copied as they stand.
  static const struct {
    const char* pattern;
    const ChannelRecord* record;
    std::string expected;
  } cases[] = {
      {"%X\t%I\t%p\t", &record, "09:05:03.042\t0xabc\tINF\t"},
      {"%d.%m.%Y %H:%M:%S.%i", &record, "14.12.2026 09:05:03.042"},
      {"%m %i %p", &january, "01 007 NON"},
      {"%P %D [%C]", &record, "1234 0 []"},
      {"100%%", &record, "100%"},
      {"ends in %", &record, "ends in %"},
      {"ends in \\", &record, "ends in \\"},
      {"%q", &record, "%q"},
      {"\\q", &record, "\\q"},
      {"a\\nb\\tc", &record, "a\nb\tc"},
      {"\\\"\\'\\?\\\\", &record, "\"'?\\"},
      {"\\a\\b\\f\\r\\v", &record, "\a\b\f\r\v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(Prefix(c.pattern, *c.record), c.expected);
  }
}

TEST(FormatPrefixTest, YearIsFourDigits) {
  // A year below 1000 is needed to see the leading zero; tm_year becomes -901 here.
  const ChannelRecord record = RecordAt(999, 6, 1, 12, 0, 0, 0);
  EXPECT_EQ(Prefix("%Y", record), "0999");
}

TEST(FormatPrefixTest, HostName) {
  char host[65] = {};
  // The call may fill 64 of the 65 bytes. The last one stays zero, so the name is terminated even
  // if it was cut.
  ASSERT_EQ(gethostname(host, 64), 0);
  EXPECT_EQ(Prefix("[%N]", RecordAt(2026, 1, 1, 0, 0, 0, 0)), std::string("[") + host + "]");
  types::u16string_t name;
  ASSERT_EQ(GetHostName(&name), 0);
  EXPECT_EQ(name.size(), std::strlen(host));
}

TEST(FormatPrefixTest, AreaLimitsTheLength) {
  const ChannelRecord record = RecordAt(2026, 1, 1, 0, 0, 0, 0);
  // Plain pattern text stops at 1022 characters, however long the pattern is.
  EXPECT_EQ(Prefix(std::string(2000, 'x').c_str(), record), std::string(1022, 'x'));
  // A field that does not fit is cut, never failing the line.
  const std::string near(1020, 'y');
  // 1020 characters are taken, and of "0xabc" just "0xa" still fits. A field can thus reach 1023
  // characters, one more than plain text.
  EXPECT_EQ(Prefix((near + "%I").c_str(), record), near + "0x" + "a");
  // Once the area is full, the next field adds nothing.
  EXPECT_EQ(Prefix((near + "%I%p").c_str(), record), near + "0xa");
}

class FormattingChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateObjectNoQuery<FormattingChannel>(&env_.locator, &channel_), 0);
    ASSERT_EQ(channel_->InitLock(), 0);
  }
  void TearDown() override {
    // The channel must be gone before the count is read, as it lives in the test's allocator.
    channel_->Release();
    EXPECT_EQ(env_.allocator.live.load(), 0);
  }
  oqa::test::TestEnvironment env_;
  Formatter* channel_ = nullptr;
  // A plain member, not created through the locator. It outlives the channel's use of it, because
  // TearDown releases the channel before the members are destroyed.
  test::RecordingChannel next_;
};

TEST_F(FormattingChannelTest, PassesRecordsOnWithTheirPrefix) {
  ChannelRecord record = RecordAt(2026, 12, 14, 9, 5, 3, 42);
  const char text[] = "zph: bl: hello";
  record.message = record.text = ByteSpan{text, text + std::strlen(text)};

  EXPECT_EQ(channel_->Write(record), rc::kFalse);  // no next channel yet
  ASSERT_EQ(channel_->SetNextChannel(&next_), 0);
  ASSERT_EQ(channel_->Write(record), 0);
  // The formatter must hand back whatever the next channel answers, so a failure further down
  // reaches the caller.
  next_.answer = rc::kAccessDenied;
  EXPECT_EQ(channel_->Write(record), rc::kAccessDenied);

  const auto seen = next_.Records();
  // Two records, not three: the Write before linking reached nobody, while the one answered with
  // an error was still delivered.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].prefix, "09:05:03.042\t0xabc\tINF\t");
  EXPECT_EQ(seen[0].text, text);
  EXPECT_EQ(seen[0].message, text);
  EXPECT_EQ(seen[0].time, record.time);
  EXPECT_EQ(seen[0].threadId, 0xabcu);
  EXPECT_EQ(seen[0].processId, 1234u);

  IChannel* current = nullptr;
  ASSERT_EQ(channel_->GetNextChannel(&current), 0);
  EXPECT_EQ(current, static_cast<IChannel*>(&next_));
  // GetNextChannel hands out a reference of its own, which the caller has to give back.
  current->Release();
  // Null is allowed and unlinks the next channel, which brings back the kFalse answer of the
  // start.
  ASSERT_EQ(channel_->SetNextChannel(nullptr), 0);
  EXPECT_EQ(channel_->Write(record), rc::kFalse);
}

TEST_F(FormattingChannelTest, FormatCanBeReplacedButNotLost) {
  types::string_t pattern;
  ASSERT_EQ(channel_->GetFormat(&pattern), 0);
  // The pattern a new channel has before SetFormat is called.
  EXPECT_EQ(std::string(pattern.data(), pattern.size()), "%X\t%I\t%p\t");

  const std::string longer = "[%p] a pattern long enough to need its own storage ";
  ASSERT_EQ(channel_->SetFormat(longer.c_str()), 0);
  // The new pattern needs storage that cannot be had now. SetFormat must fail without first giving
  // up the old pattern, which the GetFormat below still finds.
  env_.allocator.fail_allocations = true;
  EXPECT_EQ(channel_->SetFormat("another pattern that needs storage too"), rc::kOutOfMemory);
  env_.allocator.fail_allocations = false;
  EXPECT_EQ(channel_->SetFormat(nullptr), rc::kInvalidArgument);
  ASSERT_EQ(channel_->GetFormat(&pattern), 0);
  EXPECT_EQ(std::string(pattern.data(), pattern.size()), longer);

  ASSERT_EQ(channel_->SetNextChannel(&next_), 0);
  ChannelRecord record = RecordAt(2026, 1, 1, 0, 0, 0, 0);
  // RecordAt sets the INF level; another one shows that the prefix follows the record.
  record.level = kTraceError;
  ASSERT_EQ(channel_->Write(record), 0);
  EXPECT_EQ(next_.Records().at(0).prefix, "[ERR] a pattern long enough to need its own storage ");
}

}  // namespace
}  // namespace oqa::tracer
