// Tests of the path-variable table: lookup, rescanning of inserted values, refusals and cycles.
#include <gtest/gtest.h>

#include "platform_test_support.h"
#include "source/platform/environment.h"

namespace zeph {
namespace {

using oqa::types::u16string_t;
using test::HasLine;
using test::Utf8;
using test::Wide;
namespace rc = oqa::rc;

// Checks the path-variable table through its public interface, over a test locator that supplies
// the allocator and the tracer. Tests store variables with Set, pass text through Expand and
// compare both the returned text and the trace lines. Stored values may themselves hold
// references, so many cases depend on how inserted text is scanned again and where that recursion
// stops. The last two tests build their own environment instead of using the fixture, because they
// count live allocations after creation fails or the object goes away.
class EnvironmentControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EnvironmentController::Create(&env_.locator, controller_.put()), rc::kOk);
  }

  // The assertion only leaves this helper, so a refused variable marks the test as failed but its
  // remaining lines still run.
  void Set(const char* name, const char* value) {
    ASSERT_EQ(controller_->SetVariable(Wide(name).c_str(), Wide(value).c_str()), rc::kOk) << name;
  }

  // Starts the output as "untouched" and returns it whatever the result was, so a caller that
  // expects a failure can also see that nothing was written.
  std::string Expand(const std::string& text, oqa::result_t expected = rc::kOk) {
    u16string_t out(u"untouched");
    EXPECT_EQ(controller_->ExpandEnvironmentVars(Wide(text).c_str(), &out), expected) << text;
    return Utf8(out);
  }

  // Declared before the controller so that it is destroyed after it: the last release still finds
  // its allocator and tracer alive.
  oqa::test::TestEnvironment env_;
  oqa::objptr_t<IEnvironmentController> controller_;
};

TEST_F(EnvironmentControllerTest, ExpandsReferencesAsTheyAreWritten) {
  Set("Data", "/var/opt/x");
  Set("Bases", "%Data%/Bases");
  Set("Empty", "");
  // A token runs from one '%' to the next, whatever lies between, and names match without regard
  // to case. An empty value is a known variable, so "%Empty%x" shrinks to "x", while an unknown
  // name keeps its percent signs.
  static const struct {
    const char* text;
    const char* expanded;
  } cases[] = {
      {"%Data%/Temp", "/var/opt/x/Temp"},
      {"%data%/Temp", "/var/opt/x/Temp"},
      {"%DATA%/Temp", "/var/opt/x/Temp"},
      {"%dAtA%", "/var/opt/x"},
      {"%Bases%", "/var/opt/x/Bases"},     // inserted values are scanned again
      {"%Missing%/x", "%Missing%/x"},      // unknown names stay as written
      {"%%", "%%"},                        // an empty name is a token too
      {"50% of %Data%", "50% of %Data%"},  // "% of %" is the token; "Data%" has no opener
      {"%Data", "%Data"},                  // no closing '%'
      {"%SystemRoot%\\System32\\Drivers", "%SystemRoot%\\System32\\Drivers"},
      {"%Empty%x", "x"},
      {"a%Data%b%Data%c", "a/var/opt/xb/var/opt/xc"},
      {"no references", "no references"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Expand(c.text), c.expanded);
  }
  const auto lines = env_.tracer.Lines();
  EXPECT_TRUE(HasLine(lines, "zph: env: Var <%Missing%> is not found"));
  EXPECT_TRUE(HasLine(lines, "zph: env: Var <%Data%> -> </var/opt/x>"));
  EXPECT_TRUE(HasLine(lines, "zph: env: Expand <%Bases%> into </var/opt/x/Bases>"));
}

TEST_F(EnvironmentControllerTest, PercentSignBroughtInByAValueOpensTheNextToken) {
  Set("Data", "/d%");
  Set("Bases", "/b");
  // After the first insertion the text reads "/d%/%Bases%". The '%' from the value pairs with the
  // one before Bases, giving the unknown token "%/%", and the remaining "Bases%" has no opener.
  EXPECT_EQ(Expand("%Data%/%Bases%"), "/d%/%Bases%");
}

TEST_F(EnvironmentControllerTest, EmptyTextLeavesTheOutputAlone) {
  u16string_t out(u"kept");
  EXPECT_EQ(controller_->ExpandEnvironmentVars(u"", &out), rc::kOk);
  EXPECT_EQ(controller_->ExpandEnvironmentVars(nullptr, &out), rc::kOk);
  EXPECT_EQ(Utf8(out), "kept");
}

TEST_F(EnvironmentControllerTest, SetVariableRefusesSelfReferencesAndBadArguments) {
  // A value that names its own variable is refused, and the comparison ignores case, so "%dATA%"
  // counts as Data.
  static const struct {
    const char16_t* name;
    const char16_t* value;
    oqa::result_t expected;
  } cases[] = {
      {u"Data", u"/x/%Data%/y", rc::kUnexpected},
      {u"Data", u"%dATA%", rc::kUnexpected},
      {u"", u"/x", rc::kInvalidArgument},
      {nullptr, u"/x", rc::kInvalidArgument},
      {u"Data", nullptr, rc::kInvalidArgument},
      {u"Data", u"/a", rc::kOk},
      {u"Data", u"/b", rc::kOk},  // added again; the first value stays the one used
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? Utf8(u16string_t(c.name)) : "(null)");
    EXPECT_EQ(controller_->SetVariable(c.name, c.value), c.expected);
  }
  // The refused rows left nothing behind, and of the two accepted values the earlier one answers.
  EXPECT_EQ(Expand("%Data%"), "/a");
  const auto lines = env_.tracer.Lines();
  EXPECT_TRUE(HasLine(lines,
                      "zph: env: Can't setup var <Data> to </x/%Data%/y> with error "
                      "0x80000040"));
  EXPECT_TRUE(HasLine(lines, "zph: env: Var <Data> was setuped in </a>"));
}

TEST_F(EnvironmentControllerTest, CircularReferencesEndWithAnErrorAndKeepTheOutput) {
  // A leads to B, B to C and C back to A, so expansion can end only by the nesting limit or an
  // error.
  Set("A", "x%B%");
  Set("B", "%C%y");
  Set("C", "%A%");
  Set("Long1", "%Long2%");
  u16string_t out(u"before");
  EXPECT_EQ(controller_->ExpandEnvironmentVars(u"<%A%>", &out), rc::kUnexpected);
  EXPECT_EQ(Utf8(out), "before");
  EXPECT_TRUE(HasLine(env_.tracer.Lines(), "zph: env: Can't expand <<%A%>>: var <"));

  // A chain as deep as the limit still expands; one level more does not.
  for (std::uint32_t i = 1; i < EnvironmentController::kMaxNesting; ++i) {
    // With a limit of 4 this would make Chain1 to Chain3 point at their successors and Chain4 hold
    // "end", so the chain has exactly as many variables as the limit.
    Set(("Chain" + std::to_string(i)).c_str(), ("%Chain" + std::to_string(i + 1) + "%").c_str());
  }
  Set(("Chain" + std::to_string(EnvironmentController::kMaxNesting)).c_str(), "end");
  EXPECT_EQ(Expand("%Chain1%"), "end");
  Set("Chain0", "%Chain1%");
  EXPECT_EQ(Expand("%Chain0%", rc::kUnexpected), "untouched");

  // References side by side are not nested, however many there are.
  Set("Leaf", "z");
  std::string leaves;
  // A limit that counted replacements instead of depth could fail here.
  for (int i = 0; i < 100; ++i) leaves += "%Leaf%";
  EXPECT_EQ(Expand(leaves), std::string(100, 'z'));
}

TEST_F(EnvironmentControllerTest, AnswersBothEnvironmentInterfaces) {
  oqa::objptr_t<oqa::IEnvironment> environment;
  ASSERT_EQ(oqa::QueryInterfaceAs(controller_.get(), environment), rc::kOk);
  // Both pointers are brought to the same interface type before the addresses are compared,
  // because different base subobjects may have different addresses.
  EXPECT_EQ(static_cast<void*>(static_cast<IEnvironmentController*>(environment.get())),
            static_cast<void*>(controller_.get()));
  oqa::objptr_t<oqa::IServiceLocator> other;
  EXPECT_EQ(oqa::QueryInterfaceAs(controller_.get(), other), rc::kInterfaceNotSupported);
}

TEST(EnvironmentControllerCreateTest, FailsWithoutAllocatorOrTracer) {
  oqa::test::TestEnvironment env;
  env.locator.tracer = nullptr;
  oqa::objptr_t<IEnvironmentController> controller;
  EXPECT_TRUE(oqa::Failed(EnvironmentController::Create(&env.locator, controller.put())));
  EXPECT_FALSE(controller);
  // A failed creation must give back whatever it had allocated.
  EXPECT_EQ(env.allocator.live.load(), 0);
}

TEST(EnvironmentControllerCreateTest, ReleasesItsMemoryWithTheLastReference) {
  oqa::test::TestEnvironment env;
  {
    oqa::objptr_t<IEnvironmentController> controller;
    ASSERT_EQ(EnvironmentController::Create(&env.locator, controller.put()), rc::kOk);
    ASSERT_EQ(controller->SetVariable(u"ProductRoot", u"/opt/quibl/a/long/enough/folder"), 0);
  }
  EXPECT_EQ(env.allocator.live.load(), 0);
  const auto lines = env.tracer.Lines();
  EXPECT_TRUE(HasLine(lines, "zph: env: EnvironmentController 0x"));
  EXPECT_TRUE(HasLine(lines, " was destroyed"));
}

}  // namespace
}  // namespace zeph
