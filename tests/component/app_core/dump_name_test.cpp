// Tests of dump names and the masks that find them again.
#include <ctime>

#include "component/app_core/dump_writer/clean_dumps_folder.h"
#include "component/app_core/dump_writer/dump_writer.h"
#include "crash_test_support.h"

namespace app_core::dump_writer {
namespace {

// 100-ns ticks of a UTC moment.
std::int64_t Ticks(int year, int month, int day, int hour, int minute) {
  // Zero initialisation leaves the seconds at 0, so each moment falls on a whole minute. timegm
  // reads the fields as UTC, so the result doesn't depend on the zone of the machine running the
  // tests.
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so December 2026 is stored as 126 and 11.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  return static_cast<std::int64_t>(::timegm(&t)) * 10'000'000;
}

// Turns a negative answer from FormatDumpNameInto into readable text. Casting -1 to std::size_t
// would instead ask for a huge string.
std::string Format(std::string_view pattern, const DumpNameRecord& record, std::int64_t offset,
                   std::string_view version = "24.0.3.0") {
  char out[256];
  const auto n = FormatDumpNameInto(pattern, record, offset, version, out, sizeof out);
  // The string is built from the returned length, so nothing here relies on a terminator in out.
  return n < 0 ? "<no room>" : std::string(out, static_cast<std::size_t>(n));
}

TEST(DumpNameTest, PlaceholdersExpandAsDocumented) {
  // 00:45 lies less than an hour after midnight, so an offset of -3600 seconds must change the day
  // as well: 12.15_00.45 becomes 12.14_23.45.
  const std::int64_t dec15 = Ticks(2026, 12, 15, 0, 45);
  static const struct {
    const char* pattern;
    std::uint32_t counter;
    std::int64_t pid;
    std::int64_t offset;
    const char* expected;
  } cases[] = {
      {"QUIBL.24.0.3.0_%d_%p.%n.dmp.enc1", 0, 1234, 0,
       "QUIBL.24.0.3.0_12.15_00.45_1234.0.dmp.enc1"},
      {"plain.dmp", 3, 1, 0, "plain.dmp"},
      {"end%", 0, 1, 0, "end"},
      {"%x%%", 0, 1, 0, "x%"},
      {"[%t]", 0, 1, 0, "[]"},
      {"v%v", 0, 1, 0, "v24.0.3.0"},
      {"%n", 4294967295u, 1, 0, "4294967295"},
      {"%p", 0, -17, 0, "-17"},
      // Local time ahead of UTC and behind it, across midnight.
      {"%d", 0, 1, 2 * 3600, "12.15_02.45"},
      {"%d", 0, 1, -3600, "12.14_23.45"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    // Pattern and offset go in separately from the record; the record's tick value stays UTC and
    // the offset is applied during formatting.
    EXPECT_EQ(Format(c.pattern, {4, c.counter, c.pid, dec15}, c.offset), c.expected);
  }
  // One hour back from 00:30 on 1 January crosses into the previous year, so month, day and hour
  // all change.
  EXPECT_EQ(Format("%d", {4, 0, 1, Ticks(2027, 1, 1, 0, 30)}, -3600), "12.31_23.30");
  EXPECT_EQ(Format("%d", {4, 0, 1, Ticks(2028, 2, 29, 23, 59)}, 0), "02.29_23.59");
}

TEST(DumpNameTest, ANameThatDoesNotFitIsRefused) {
  char out[8];
  // Nine characters can't fit into eight bytes, and the answer is -1 rather than a shortened name.
  // Seven characters fit and their count comes back.
  EXPECT_EQ(FormatDumpNameInto("123456789", {4, 0, 1, 0}, 0, "", out, sizeof out), -1);
  EXPECT_EQ(FormatDumpNameInto("1234567", {4, 0, 1, 0}, 0, "", out, sizeof out), 7);
}

TEST(DumpNameTest, ProductVersionComesFromTheVersionBlock) {
  EXPECT_EQ(ReadProductVersion(), "24.0.3.0");
  // No version is passed here, so %v must be filled from the same product version that
  // ReadProductVersion answers.
  const auto name = FormatDumpName("%v_%n", {4, 2, 1, 0});
  EXPECT_EQ(std::string(name.data(), name.size()), "24.0.3.0_2");
}

TEST(DumpMaskTest, MasksFollowThePattern) {
  const std::string_view pattern = "QUIBL.24.0.3.0_%d_%p.%n.dmp.enc1";
  const auto dump = MakeDumpMask(pattern);
  const auto trace = MakeTraceMask(pattern);
  // %d has a fixed width and becomes eleven characters of ? and punctuation, while %p and %n vary
  // in length and become *.
  EXPECT_EQ(std::string(dump.data(), dump.size()), "QUIBL.24.0.3.0_??.??_??.??_*.*.dmp.enc1");
  EXPECT_EQ(std::string(trace.data(), trace.size()), "QUIBL.24.0.3.0_??.??_??.??_*.*.dmp.enc1.log");
  const auto other = MakeDumpMask("a%tb%v%%c%");
  EXPECT_EQ(std::string(other.data(), other.size()), "a????b*%c");
}

TEST(DumpMaskTest, MatchingIsWholeNameAndCaseSensitive) {
  const std::string_view mask = "QUIBL.24.0.3.0_??.??_??.??_*.*.dmp.enc1";
  // The * may match nothing (an empty process id) or text with dots in it (1.2.3), but each ?
  // takes exactly one character, so the one-digit day in 12.1_ fails.
  static const struct {
    const char* name;
    bool matches;
  } cases[] = {
      {"QUIBL.24.0.3.0_12.15_00.45_1234.0.dmp.enc1", true},
      {"QUIBL.24.0.3.0_12.15_00.45_.0.dmp.enc1", true},
      {"QUIBL.24.0.3.0_12.15_00.45_1.2.3.dmp.enc1", true},
      {"QUIBL.24.0.3.0_12.15_00.45_1234.0.dmp.enc1.log", false},
      {"quibl.24.0.3.0_12.15_00.45_1234.0.dmp.enc1", false},
      {"QUIBL.23.0.0.0_12.15_00.45_1234.0.dmp.enc1", false},
      {"QUIBL.24.0.3.0_12.1_00.45_1234.0.dmp.enc1", false},
      {"x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MatchMask(mask, c.name), c.matches);
  }
  EXPECT_TRUE(MatchMask("*", ""));
  EXPECT_FALSE(MatchMask("?", ""));
  // The first * takes X and the second must run past a further b to take YbZ before the final c.
  EXPECT_TRUE(MatchMask("a*b*c", "aXbYbZc"));
}

}  // namespace
}  // namespace app_core::dump_writer
