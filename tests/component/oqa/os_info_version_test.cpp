// The operating system described as vendor, name, version and architecture texts.
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "component/oqa/system/os_info.h"
#include "test_support.h"

namespace {

using oqa::system::OsInfoProvider;
using oqa::types::u16string_t;
using Script = oqa::test::ScriptedUname;
using oqa::test::ScriptedUnameCalls;

// Checks the texts that describe an operating system, built from a provider's family, version and
// architecture. Each scripted case goes from a uname script through OsInfoProvider into
// Texts::Describe, which passes its six strings to DescribeOs as outputs, and Narrow makes them
// comparable with plain literals. The strings start with marker values, because the two kinds of
// failure differ: an unknown family clears them, while a provider that failed leaves them as they
// were. A last test asks GetOsVersionInfo about the real machine.
std::string Narrow(const u16string_t& text) {
  std::string out;
  // Keeps only the low byte of each unit, which is enough for the ASCII texts expected here.
  for (char16_t unit : text) out += static_cast<char>(unit);
  return out;
}

// The six texts, pre-filled so that untouched and cleared strings can be told apart.
struct Texts {
  u16string_t vendor{u"v"}, name{u"n"}, version{u"ver"}, fourth{u"4"}, architecture{u"a"},
      sixth{u"6"};
  oqa::result_t Describe(const OsInfoProvider& provider) {
    return oqa::system::detail::DescribeOs(provider, vendor, name, version, fourth, architecture,
                                           sixth);
  }
};

TEST(OsVersionInfo, DescribesEachFamily) {
  static const struct {
    Script script;
    oqa::result_t result;
    const char* vendor;
    const char* name;
    const char* version;
    const char* architecture;
  } cases[] = {
      {{"Linux", "5.15.0-91-generic", "x86_64", 0}, 0, "", "Linux", "5.15.0", "x64"},
      {{"Linux", "6.1.0-18-amd64", "aarch64", 0}, 0, "", "Linux", "6.1.0", "arm64"},
      {{"Linux", "4.4.302", "i686", 0}, 0, "", "Linux", "4.4.302", "x86"},
      {{"Linux", "3.10.0", "IA64", 0}, 0, "", "Linux", "3.10.0", "ia64"},
      {{"Linux", "6.6.6", "riscv64", 0}, 0, "", "Linux", "6.6.6", "unknown"},
      {{"FreeBSD", "14.0.1-RELEASE", "amd64", 0}, 0, "", "FreeBSD", "14.0.1", "x64"},
      {{"Darwin", "23.4.0", "arm64", 0}, 0, "Apple", "Mac OS X", "23.4.0", "arm64"},
      {{"OpenBSD", "7.4.1", "amd64", 0}, 0, "", "OpenBSD", "7.4.1", "x64"},
      {{"wqs", "1.2.3", "x64", 0}, 0, "Velmarund", "WQS", "1.2.3", "x64"},
      // A family without a description: "Unexpected", all six texts cleared.
      {{"NetBSD", "10.0.0", "amd64", 0}, static_cast<oqa::result_t>(0x80000040), "", "", "", ""},
  };
  // The version is put together from the three parsed numbers, so "5.15.0-91-generic" becomes
  // "5.15.0". The architecture is a fixed name for the recognized kind: "aarch64" and "arm64" both
  // give "arm64", and "riscv64" gives "unknown".
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.script.sysname << " " << c.script.release << " " << c.script.machine);
    // Made anew for each row, so a string that was not written would still show its marker.
    Texts texts;
    EXPECT_EQ(texts.Describe(OsInfoProvider(ScriptedUnameCalls(c.script))), c.result);
    EXPECT_EQ(Narrow(texts.vendor), c.vendor);
    EXPECT_EQ(Narrow(texts.name), c.name);
    EXPECT_EQ(Narrow(texts.version), c.version);
    EXPECT_EQ(Narrow(texts.architecture), c.architecture);
    // The fourth and sixth texts end up empty in the successful rows too, so their markers must be
    // gone in each case.
    EXPECT_TRUE(texts.fourth.empty());
    EXPECT_TRUE(texts.sixth.empty());
  }
}

// A provider that could not read the system answers its own code and touches no string.
TEST(OsVersionInfo, ProviderFailureLeavesTextsAlone) {
  // The first script makes uname itself fail; the second answers, but its release holds no
  // numbers.
  static const Script scripts[] = {
      {"Linux", "6.1.0", "x86_64", -1},
      {"Linux", "unusable", "x86_64", 0},
  };
  for (const auto& script : scripts) {
    SCOPED_TRACE(script.release);
    Texts texts;
    EXPECT_EQ(texts.Describe(OsInfoProvider(ScriptedUnameCalls(script))),
              static_cast<oqa::result_t>(0x8000004b));
    // The markers must survive, which shows that the provider's result is checked before any
    // string is cleared.
    EXPECT_EQ(Narrow(texts.vendor), "v");
    EXPECT_EQ(Narrow(texts.name), "n");
    EXPECT_EQ(Narrow(texts.version), "ver");
    EXPECT_EQ(Narrow(texts.fourth), "4");
    EXPECT_EQ(Narrow(texts.architecture), "a");
    EXPECT_EQ(Narrow(texts.sixth), "6");
  }
}

// This machine: "Linux", the running kernel's version as uname(2) gives it, and "x64".
TEST(OsVersionInfo, DescribesThisMachine) {
  struct utsname names;
  ASSERT_EQ(uname(&names), 0);
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(names.release, "%u.%u.%u", &major, &minor, &patch), 3) << names.release;
  // Rebuilt from the parsed numbers and not cut out of the release text, so a suffix after the
  // third number does not matter.
  const std::string expected_version =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);

  Texts texts;
  ASSERT_EQ(oqa::system::GetOsVersionInfo(texts.vendor, texts.name, texts.version, texts.fourth,
                                          texts.architecture, texts.sixth),
            0);
  EXPECT_EQ(Narrow(texts.vendor), "");
  EXPECT_EQ(Narrow(texts.name), "Linux");
  EXPECT_EQ(Narrow(texts.version), expected_version);
  EXPECT_TRUE(texts.fourth.empty());
  EXPECT_TRUE(texts.sixth.empty());
  if (std::strcmp(names.machine, "x86_64") == 0) {
    EXPECT_EQ(Narrow(texts.architecture), "x64");
  } else {
    // Comes after the other checks, so on a different machine only the architecture goes
    // unchecked.
    GTEST_SKIP() << "architecture check needs an x86_64 machine, this is " << names.machine;
  }
}

}  // namespace
