// Tests of the start-up system report, the UI language and the security-product query.
#include "source/platform/system_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform_test_support.h"

namespace platform_lib {
namespace {

using zeph::test::HasLine;
namespace rc = oqa::rc;

// Every test builds its own TestEnvironment, passes its locator to a function of the platform
// library and judges the result, the output argument or the lines its tracer collected. The report
// is compared with what the system calls answer at run time, so host name, user IDs and processor
// count may differ from machine to machine. The other three tests also pass a null locator and
// expect a refusal.
TEST(SystemInfoTest, ReportDescribesThisMachine) {
  oqa::test::TestEnvironment env;
  ASSERT_EQ(LogSystemInfo(&env.locator), rc::kOk);
  // gethostname need not terminate a name it cuts short; the zeroed array and the size of one less
  // keep the last byte zero.
  char host[65] = {};
  ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
  const std::string ids =
      "UID: " + std::to_string(::getuid()) + ", EUID: " + std::to_string(::geteuid());
  static const char* const kExpected[] = {
    "zph: sysinfo: Current local date / time: ",
    "zph: sysinfo: SystemInfo:",
    "zph: sysinfo: OS Version: Linux ",
    "zph: sysinfo: OS build: ",
#if defined(__x86_64__)
    "zph: sysinfo: OS bitness: x64",
#endif
    "zph: sysinfo: Page size: "
  };
  const auto lines = env.tracer.Lines();
  for (const char* expected : kExpected) {
    SCOPED_TRACE(expected);
    EXPECT_TRUE(HasLine(lines, expected));
  }
  EXPECT_TRUE(HasLine(lines, std::string("zph: sysinfo: ComputerName: ") + host));
  EXPECT_TRUE(HasLine(lines, "zph: sysinfo: " + ids));
  EXPECT_TRUE(HasLine(lines, "zph: sysinfo: Number of processors: " +
                                 std::to_string(::sysconf(_SC_NPROCESSORS_ONLN))));
  EXPECT_TRUE(HasLine(lines, "zph: sysinfo: Page size: " + std::to_string(::getpagesize())));
  // The stamp carries four digits of milliseconds: 2024/05/01 09:07:03.0042.
  const std::string& stamp = lines.front();
  const std::string prefix = "zph: sysinfo: Current local date / time: ";
  ASSERT_EQ(stamp.rfind(prefix, 0), 0u);
  // Ten characters of date, a space, eight of time, the point and four digits make 24. The point
  // is thus at index 19, and the digit at 20 is zero because milliseconds stay below 1000.
  EXPECT_EQ(stamp.size(), prefix.size() + 24) << stamp;
  EXPECT_EQ(stamp[prefix.size() + 19], '.');
  EXPECT_EQ(stamp[prefix.size() + 20], '0');
  // The line after "SystemInfo:" has no text after the tag.
  EXPECT_EQ(lines[2], "zph: sysinfo: ");
}

TEST(SystemInfoTest, NothingIsWrittenWithoutTracerButTheReportRuns) {
  oqa::test::TestEnvironment env;
  // Here the tracer is present but its level shuts the report's lines out; further down the
  // locator has no tracer. Neither may change the result.
  env.tracer.level = 500;
  EXPECT_EQ(LogSystemInfo(&env.locator), rc::kOk);
  EXPECT_TRUE(env.tracer.Lines().empty());
  env.locator.tracer = nullptr;
  EXPECT_EQ(LogSystemInfo(&env.locator), rc::kOk);
  EXPECT_EQ(LogSystemInfo(nullptr), rc::kInvalidArgument);
}

TEST(SystemInfoTest, LanguageIsEnglish) {
  oqa::test::TestEnvironment env;
  std::uint32_t language = 0;
  EXPECT_EQ(GetSystemUiLanguage(nullptr, &language), rc::kInvalidArgument);
  ASSERT_EQ(GetSystemUiLanguage(&env.locator, &language), rc::kOk);
  EXPECT_EQ(language, kEnglish);
  EXPECT_EQ(GetPlatformUiLanguage(), kEnglish);
  EXPECT_TRUE(HasLine(env.tracer.Lines(), "zph: lang: System default language is English"));
}

TEST(SystemInfoTest, NoSecurityProductsAreReported) {
  oqa::test::TestEnvironment env;
  AvFwInfo info;
  // Stale values go in first, so that a field the query forgets to reset shows up.
  info.av_installed = info.fw_enabled = true;
  info.av_name = u"stale";
  EXPECT_FALSE(GetAvFwInfo(nullptr, info));
  // The refused call must leave the caller's structure as it was.
  EXPECT_TRUE(info.av_installed);
  ASSERT_TRUE(GetAvFwInfo(&env.locator, info));
  EXPECT_FALSE(info.av_installed || info.av_enabled || info.av_up_to_date || info.fw_installed ||
               info.fw_enabled);
  EXPECT_TRUE(info.av_name.empty() && info.av_version.empty() && info.fw_name.empty() &&
              info.fw_version.empty());
}

}  // namespace
}  // namespace platform_lib
