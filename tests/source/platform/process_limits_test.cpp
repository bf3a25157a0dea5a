// Tests of the core-file limit and the superuser test; the process's limit is always restored.
#include "source/platform/process_limits.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform_test_support.h"

namespace platform_lib {
namespace {

using zeph::test::HasLine;
namespace rc = oqa::rc;

// Puts the process's core-file limit back as it was before the test.
class CoreLimitTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::getrlimit(RLIMIT_CORE, &saved_), 0); }
  void TearDown() override { EXPECT_EQ(::setrlimit(RLIMIT_CORE, &saved_), 0); }

  // Runs body in a child process (for limits the parent could not raise again); the child's
  // exit code is the number of failed checks.
  static int InChild(int (*body)()) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
  }

  struct rlimit saved_ {};
  oqa::test::TestEnvironment env_;
};

TEST_F(CoreLimitTest, SetsTheSoftLimitAndLogsBothSteps) {
  ASSERT_EQ(SetCoreFileSizeLimit(&env_.locator, 0), rc::kOk);
  struct rlimit now {};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &now), 0);
  EXPECT_EQ(now.rlim_cur, 0u);
  EXPECT_EQ(now.rlim_max, saved_.rlim_max);
  const auto lines = env_.tracer.Lines();
  EXPECT_TRUE(HasLine(lines,
                      "zph: linux misc: RLIMIT_CORE soft limit was set into <0> (<0> was "
                      "requested)"));
  EXPECT_TRUE(HasLine(lines, "zph: linux misc: RLIMIT_CORE soft <0>, hard <" +
                                 std::to_string(static_cast<std::uint64_t>(saved_.rlim_max)) +
                                 ">"));
}

TEST_F(CoreLimitTest, RequestAboveTheHardLimitSetsTheHardLimit) {
  const int failures = InChild([]() -> int {
    struct rlimit lowered = {512, 1024};
    if (::setrlimit(RLIMIT_CORE, &lowered) != 0) return 50;
    oqa::test::TestEnvironment env;
    int failed = 0;
    failed += SetCoreFileSizeLimit(&env.locator, 4096) != rc::kOk;
    struct rlimit now {};
    failed += ::getrlimit(RLIMIT_CORE, &now) != 0 || now.rlim_cur != 1024 || now.rlim_max != 1024;
    failed += !HasLine(env.tracer.Lines(), "soft limit was set into <1024> (<4096> was requested)");
    return failed;
  });
  EXPECT_EQ(failures, 0);
}

TEST_F(CoreLimitTest, ReadsTheLimitAndRefusesMissingLocators) {
  struct rlimit read {};
  ASSERT_EQ(GetCoreFileSizeLimit(&env_.locator, &read), rc::kOk);
  EXPECT_EQ(read.rlim_cur, saved_.rlim_cur);
  EXPECT_EQ(read.rlim_max, saved_.rlim_max);
  struct rlimit untouched = {7, 7};
  EXPECT_EQ(GetCoreFileSizeLimit(nullptr, &untouched), rc::kInvalidArgument);
  EXPECT_EQ(untouched.rlim_cur, 7u);
  EXPECT_EQ(SetCoreFileSizeLimit(nullptr, 0), rc::kInvalidArgument);
  // Without a tracer the functions work the same and write nothing.
  env_.locator.tracer = nullptr;
  EXPECT_EQ(GetCoreFileSizeLimit(&env_.locator, &read), rc::kOk);
}

TEST(PrivilegeTest, AnswersFromTheRealUserId) {
  oqa::test::TestEnvironment env;
  std::int32_t uid = 0;
  EXPECT_EQ(GetUid(nullptr, &uid), rc::kInvalidArgument);
  EXPECT_EQ(uid, -2);
  ASSERT_EQ(GetUid(&env.locator, &uid), rc::kOk);
  EXPECT_EQ(uid, static_cast<std::int32_t>(::getuid()));

  bool root = true;
  EXPECT_EQ(IsRoot(nullptr, &root), rc::kInvalidArgument);
  EXPECT_FALSE(root);
  ASSERT_EQ(IsRoot(&env.locator, &root), rc::kOk);
  EXPECT_EQ(root, ::getuid() == 0);
}

}  // namespace
}  // namespace platform_lib
