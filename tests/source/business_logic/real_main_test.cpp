// Tests of the entry function: the banner, the exit code of every outcome of Init and Run, the
// order of the shut-down, and the reboot that ends it.
#include "source/business_logic/real_main.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "bl_test_support.h"
#include "component/oqa/io/iio.h"
#include "quibl/constants.h"
#include "source/business_logic/thread_switcher.h"

namespace zeph {
namespace {

namespace rc = oqa::rc;

// Says on the standard output when the root locator lets it go, so that the order of the
// shut-down shows in one text.
class NoisyFileFactory : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                         public oqa::Implements<oqa::IFileFactory> {
 public:
  explicit NoisyFileFactory(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {}
  ~NoisyFileFactory() {
    // The line marks the moment of destruction. It is flushed at once so that it keeps its place
    // among output that does not go through the same stdio buffer.
    std::puts("root locator released");
    std::fflush(stdout);
  }
  oqa::result_t CreateFile(const char16_t*, std::uint32_t, std::uint32_t, std::uint32_t,
                           std::uint32_t, oqa::IIO** out) override {
    *out = nullptr;
    return rc::kNotImplemented;
  }
};

// Handed to RunProgram as the source of the root locator's file factory. It answers for that one
// class id, so the factory's life ends with the locator and its destructor line dates the release.
oqa::result_t NoisyFileFactoryGetter(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                     oqa::IObjectFactory** out) {
  return oqa::GetObjectFactoryFor<NoisyFileFactory>(ZephRootServiceLocator::kFileFactoryClassId,
                                                    locator, clsid, out);
}

// Clears the output and refuses, which makes the building of the root locator fail.
oqa::result_t FailingGetter(oqa::IServiceLocator*, oqa::clsid_t, oqa::IObjectFactory** out) {
  *out = nullptr;
  return rc::kNotImplemented;
}

// What the scripted business logic answers, and what was asked of it.
struct Script {
  // The first three fields are filled by position in Script{init, run, reboot}, so their order
  // must not change.
  oqa::result_t init = rc::kOk;
  oqa::result_t run = rc::kOk;
  bool reboot = false;
  std::vector<std::string> calls;
  int built = 0;
};
// Global because RunProgram builds the business logic itself and the test never holds the object.
// Each test that uses it assigns a fresh Script first, which also clears the calls and the count.
Script g_script;

class ScriptedLogic : public bl::ProductBusinessLogic {
 public:
  // The count shows whether an object was built at all, which the list of calls alone could not
  // tell.
  explicit ScriptedLogic(oqa::IServiceLocator* locator) : ProductBusinessLogic(locator) {
    ++g_script.built;
  }
  ~ScriptedLogic() {
    std::puts("business logic destroyed");
    std::fflush(stdout);
  }
  oqa::result_t Init(int, char**, const void* reserved) override {
    // A pointer that is not null changes the recorded text, so the comparison of the calls fails
    // if the entry function ever passes one.
    g_script.calls.push_back(reserved == nullptr ? "Init" : "Init with a reserved pointer");
    return g_script.init;
  }
  oqa::result_t Run() override {
    g_script.calls.push_back("Run");
    return g_script.run;
  }
  oqa::result_t Deinit() override {
    g_script.calls.push_back("Deinit");
    std::puts("Deinit");
    std::fflush(stdout);
    return rc::kOk;
  }
  // Not written to the calls, so the tests see this question only through the exit code and the
  // reboot lines.
  bool IsRebootNeeded() override { return g_script.reboot; }
};

int ScriptedEntry(int argc, char** argv) {
  return RunProgram<ScriptedLogic>(argc, argv, &NoisyFileFactoryGetter);
}

int FailingRootEntry(int argc, char** argv) {
  return RunProgram<ScriptedLogic>(argc, argv, &FailingGetter);
}

// Runs the entry through a switcher of the test's own, as main runs the real one.
std::string RunCapturing(thread_switcher::Entry entry, int* exit_code) {
  // A writable array, as main would get it, with the null pointer that closes argv.
  char arg0[] = "quibl";
  char* argv[] = {arg0, nullptr};
  oqa::AutoObject<thread_switcher> switcher;
  ::testing::internal::CaptureStdout();
  *exit_code = switcher.RunEntry(entry, 1, argv);
  return ::testing::internal::GetCapturedStdout();
}

// The version is fixed, while the build date and time are matched by shape only; a day of one
// digit may be padded with a space.
const char kBanner[] =
    R"(^compver: 24\.0\.3\.0 x86-64 \([A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\)$)";
const char kRebootLines[] =
    "Flushing all filesystems...\nDone\nRebooting...\n"
    "Can't make reboot with error 0x80000045 (native 0x1)\n";

// A final line break adds no empty line: "a\nb\n" gives two lines and so does "a\nb". Empty lines
// in the middle are kept, and an empty text gives none.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Only a test build may take the reboot path: there it is refused instead of asked for.
#define SKIP_UNLESS_TEST_BUILD()                                                       \
  if constexpr (!quibl::constants::kTestBuild) {                                       \
    GTEST_SKIP() << "the reboot is compiled in: configure with -DQUIBL_TEST_BUILD=ON"; \
  }

// The reboot flag counts only once Run was entered: a failed Init with the flag set ends in -1, a
// failed Run with it set ends in 1. Init can also ask for the reboot itself through kNeedReboot,
// which gives 1 without Run.
TEST(RealMainTest, MapsTheOutcomeOfInitAndRunToTheExitCode) {
  // Cases with exit code 1 go on to RebootSystem, which outside a test build would ask for a real
  // reboot.
  SKIP_UNLESS_TEST_BUILD();
  static const struct {
    const char* name;
    oqa::result_t init;
    oqa::result_t run;
    bool reboot;
    int exit_code;
    bool run_called;
  } cases[] = {
      {"ready, no reboot", rc::kOk, rc::kOk, false, 0, true},
      {"ready, a cure needs a reboot", rc::kOk, rc::kOk, true, 1, true},
      {"help shown", rc::kFalse, rc::kOk, false, 0, false},
      {"reboot requested already", rc::kNeedReboot, rc::kOk, false, 1, false},
      {"licence declined", rc::kCancelled, rc::kOk, false, -1, false},
      {"a step failed", rc::kNotImplemented, rc::kOk, true, -1, false},
      {"the main loop failed", rc::kOk, rc::kNotImplemented, false, -1, true},
      {"the main loop failed, a reboot is due", rc::kOk, rc::kNotImplemented, true, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_script = Script{c.init, c.run, c.reboot};
    int exit_code = 0;
    const std::vector<std::string> lines = SplitLines(RunCapturing(&ScriptedEntry, &exit_code));
    EXPECT_EQ(exit_code, c.exit_code);
    // Deinit is expected in both lists, since it has to follow Init whatever Init returned.
    const std::vector<std::string> calls = c.run_called
                                               ? std::vector<std::string>{"Init", "Run", "Deinit"}
                                               : std::vector<std::string>{"Init", "Deinit"};
    EXPECT_EQ(g_script.calls, calls);

    // The banner first; the business logic goes before the root locator, and the reboot comes
    // after both.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(kBanner))) << lines[0];
    // The banner holds the build time, so the line just matched is taken over as it is and the
    // comparison covers the order of the rest.
    std::vector<std::string> expected = {lines[0], "Deinit", "business logic destroyed",
                                         "root locator released"};
    // Exit code 1 and the reboot go together, and for the other codes the release of the root
    // locator has to be the last line.
    if (c.exit_code == 1) {
      for (const std::string& line : SplitLines(kRebootLines)) expected.push_back(line);
    }
    EXPECT_EQ(lines, expected);
  }
}

TEST(RealMainTest, ARootLocatorThatCannotBeBuiltEndsTheRunAfterTheBanner) {
  g_script = Script{};
  int exit_code = 0;
  const std::vector<std::string> lines = SplitLines(RunCapturing(&FailingRootEntry, &exit_code));
  EXPECT_EQ(exit_code, -1);
  // One line means that nothing was shut down either: no Deinit, no release message and no reboot
  // text.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(kBanner))) << lines[0];
  EXPECT_EQ(g_script.built, 0);
  EXPECT_TRUE(g_script.calls.empty());
}

TEST(RealMainTest, TheTestBuildRefusesTheRebootAfterFlushing) {
  SKIP_UNLESS_TEST_BUILD();
  ::testing::internal::CaptureStdout();
  // Called directly, without the entry function. The whole text is compared, so the flush has to
  // be reported as done before the refusal.
  RebootSystem();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), kRebootLines);
}

}  // namespace
}  // namespace zeph
