// Tests of the shell-style expansion: words, blanks, refused constructs and masked proxy values.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform_test_support.h"
#include "source/platform/environment.h"

namespace platform_lib {
namespace {

using oqa::types::u16string_t;
using zeph::test::HasLine;
using zeph::test::Utf8;
using zeph::test::Wide;
namespace rc = oqa::rc;

// Sets a variable of this process for one test and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedVariable() {
    if (had_) {
      ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

class NativeEnvironmentTest : public oqa::test::Utf8LocaleTest {
 protected:
  void SetUp() override {
    Utf8LocaleTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(CreateNativeEnvironment(&env_.locator, environment_.put()), rc::kOk);
  }

  oqa::test::TestEnvironment env_;
  oqa::objptr_t<oqa::IEnvironment> environment_;
};

TEST_F(NativeEnvironmentTest, ExpandsLikeAShellWithoutRunningCommands) {
  ScopedVariable home("HOME", "/home/tester");
  ScopedVariable spaced("QUIBL_TEST_WORDS", "one   two");
  static const struct {
    const char* text;
    oqa::result_t result;
    const char* expanded;
  } cases[] = {
      {"$HOME/x", rc::kOk, "/home/tester/x"},
      {"${HOME}/x", rc::kOk, "/home/tester/x"},
      {"~/x", rc::kOk, "/home/tester/x"},
      {"a    b", rc::kOk, "a b"},
      {"$QUIBL_TEST_WORDS", rc::kOk, "one two"},  // field splitting
      {"'$HOME'", rc::kOk, "$HOME"},
      {"$QUIBL_TEST_UNSET_VARIABLE", rc::kOk, ""},
      // Refused, not half-done: the output stays empty and the caller sees the failure.
      {"$(exit 0)", rc::kInvalidArgument, ""},
      {"`id`", rc::kInvalidArgument, ""},
      {"a|b", rc::kInvalidArgument, ""},
      {"'unterminated", rc::kInvalidArgument, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    u16string_t out(u"stale");
    EXPECT_EQ(environment_->ExpandEnvironmentVars(Wide(c.text).c_str(), &out), c.result);
    EXPECT_EQ(Utf8(out), c.expanded);
  }
  EXPECT_TRUE(HasLine(env_.tracer.Lines(), "zph: linux env: Var <$HOME/x> -> </home/tester/x>"));
  EXPECT_TRUE(HasLine(env_.tracer.Lines(), "zph: linux env: Can't expand <`id`>"));
}

TEST_F(NativeEnvironmentTest, ProxyCredentialsNeverReachTheLog) {
  ScopedVariable proxy("QUIBL_TEST_PROXY", "http://user:secret@proxy.example:3128");
  u16string_t out;
  ASSERT_EQ(environment_->ExpandEnvironmentVars(u"$QUIBL_TEST_PROXY", &out), rc::kOk);
  EXPECT_EQ(Utf8(out), "http://user:secret@proxy.example:3128");
  const auto lines = env_.tracer.Lines();
  EXPECT_TRUE(
      HasLine(lines, "zph: linux env: Var <$QUIBL_TEST_PROXY> -> <****@proxy.example:3128>"));
  for (const auto& line : lines) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST_F(NativeEnvironmentTest, EmptyTextAndBadArguments) {
  u16string_t out(u"kept");
  EXPECT_EQ(environment_->ExpandEnvironmentVars(u"", &out), rc::kOk);
  EXPECT_EQ(Utf8(out), "kept");
  // A lone surrogate has no form in the locale.
  const char16_t broken[] = {u'a', 0xd800, 0};
  EXPECT_EQ(environment_->ExpandEnvironmentVars(broken, &out), rc::kInvalidArgument);
  EXPECT_TRUE(HasLine(env_.tracer.Lines(), "zph: linux env: Can't convert to UTF-8 string <"));

  oqa::objptr_t<oqa::IEnvironment> none;
  EXPECT_EQ(CreateNativeEnvironment(nullptr, none.put()), rc::kInvalidArgument);
  EXPECT_EQ(CreateNativeEnvironment(&env_.locator, nullptr), rc::kInvalidArgument);
}

}  // namespace
}  // namespace platform_lib
