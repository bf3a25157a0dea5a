// What the operating-system information provider reads out of uname.
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "component/oqa/rtl/error_handling/exception.h"
#include "component/oqa/system/os_info.h"
#include "test_support.h"

namespace {

using oqa::system::OsInfoProvider;
using oqa::test::ScriptedUname;

// Feeds made-up uname answers to OsInfoProvider and checks the architecture index, family number
// and version that it derives from them. Scripted turns one script into a provider, and each table
// row changes just the field under test, leaving the script's defaults in the others. The last
// tests leave the script aside: they compare the process-wide provider with the real uname and
// look at the exception raised for a destroyed one.
OsInfoProvider Scripted(const ScriptedUname& script) {
  return OsInfoProvider(oqa::test::ScriptedUnameCalls(script));
}

TEST(OsInfoProvider, ArchitectureFromMachine) {
  static const struct {
    const char* machine;
    std::uint32_t index;
  } cases[] = {
      {"x86_64", 1},  {"X86_64", 1}, {"amd64", 1},  {"x64", 1},     {"Intel64", 1},
      {"EM64T", 1},   {"x86-64", 1}, {"i686", 0},   {"i386", 0},    {"I586", 0},
      {"i86", 7},     {"ix86", 7},   {"i6860", 7},  {"IA64", 2},    {"itanium", 2},
      {"aarch64", 4}, {"ARM64", 4},  {"armv7l", 7}, {"riscv64", 7}, {"", 7},
  };
  // Index 7 is the answer for anything unrecognized. Names match as a whole and regardless of
  // case: "I586" gives 0, but "i86", "ix86" and "i6860" do not fit the pattern of i, one digit and
  // 86.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    ScriptedUname script;
    script.machine = c.machine;
    const OsInfoProvider provider = Scripted(script);
    EXPECT_EQ(provider.result(), 0);
    EXPECT_EQ(provider.architecture(), c.index);
  }
}

TEST(OsInfoProvider, FamilyFromSystemName) {
  static const struct {
    const char* sysname;
    std::uint32_t family;
  } cases[] = {
      {"Linux", 1}, {"FreeBSD", 2}, {"Darwin", 3}, {"OpenBSD", 4}, {"WQS", 5},
      {"wqs", 5},   {"Wqs", 5},     {"NetBSD", 6}, {"wqsx", 6},    {"", 6},
  };
  // Family 6 collects the unknown names. "wqs" matches in any mix of case but only as a whole, so
  // "wqsx" falls to 6.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sysname);
    ScriptedUname script;
    script.sysname = c.sysname;
    EXPECT_EQ(Scripted(script).family(), c.family);
  }
}

TEST(OsInfoProvider, VersionFromRelease) {
  static const struct {
    const char* release;
    oqa::result_t result;
    std::uint32_t major, minor, patch;
  } cases[] = {
      {"6.1.0-18-amd64", 0, 6, 1, 0},
      {"5.15.0", 0, 5, 15, 0},
      {"5.15.153.1-microsoft-standard-WSL2", 0, 5, 15, 153},
      {"4.19-7:3 extra", 0, 4, 19, 7},
      {" \t6.8.12", 0, 6, 8, 12},
      {"4294967295.0.1", 0, 4294967295u, 0, 1},
      {"4294967296.0.1", static_cast<oqa::result_t>(0x8000004b), 0, 0, 0},
      {"6.1", static_cast<oqa::result_t>(0x8000004b), 0, 0, 0},
      {"6.x.0", static_cast<oqa::result_t>(0x8000004b), 0, 0, 0},
      {"", static_cast<oqa::result_t>(0x8000004b), 0, 0, 0},
      {"release", static_cast<oqa::result_t>(0x8000004b), 0, 0, 0},
  };
  // Three numbers are required, and text after the third is ignored: "4.19-7:3 extra" gives 4, 19
  // and 7. Each must fit 32 bits, so 4294967295 passes and 4294967296 fails the whole release.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    ScriptedUname script;
    script.release = c.release;
    const OsInfoProvider provider = Scripted(script);
    EXPECT_EQ(provider.result(), c.result);
    // The numbers are compared only on success; the zeros in the failing rows are fillers.
    if (c.result == 0) {
      EXPECT_EQ(provider.major(), c.major);
      EXPECT_EQ(provider.minor(), c.minor);
      EXPECT_EQ(provider.patch(), c.patch);
    }
  }
}

TEST(OsInfoProvider, FailingUnameIsUnspecifiedError) {
  ScriptedUname script;
  // The call itself fails here, and the provider reports the same code as for an unreadable
  // release.
  script.answer = -1;
  EXPECT_EQ(Scripted(script).result(), static_cast<oqa::result_t>(0x8000004b));
}

// The process's provider describes the machine the tests run on, as uname(2) does.
TEST(OsInfoProvider, ProcessProviderMatchesThisMachine) {
  struct utsname names;
  ASSERT_EQ(uname(&names), 0);
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(names.release, "%u.%u.%u", &major, &minor, &patch), 3) << names.release;

  const OsInfoProvider& provider = OsInfoProvider::Get();
  // Both calls must return the same object, since the process shares one provider.
  EXPECT_EQ(&provider, &OsInfoProvider::Get());
  EXPECT_EQ(provider.result(), 0);
  EXPECT_EQ(provider.family(), OsInfoProvider::kLinux);
  EXPECT_EQ(provider.major(), major);
  EXPECT_EQ(provider.minor(), minor);
  EXPECT_EQ(provider.patch(), patch);
  // The architecture is checked only where the expected value is known.
  if (std::strcmp(names.machine, "x86_64") == 0) {
    EXPECT_EQ(provider.architecture(), OsInfoProvider::kX64);
  }
}

// A provider asked for after its exit-time destruction refuses as a system failure.
TEST(OsInfoProvider, DestroyedProviderRefuses) {
  try {
    OsInfoProvider::ThrowDestroyed();
  } catch (const oqa::SystemException& e) {
    // The code equals the one for a failed uname, so a caller handles both alike.
    EXPECT_EQ(oqa::GetResultFromException(e), static_cast<oqa::result_t>(0x8000004b));
    EXPECT_EQ(std::u16string(e.message().data(), e.message().size()),
              u"Destroyed information provider is used");
  }
}

}  // namespace
