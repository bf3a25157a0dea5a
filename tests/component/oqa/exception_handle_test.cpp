// The exception-to-result ladder and the log line it writes.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "component/oqa/rtl/error_handling/exception.h"
#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/rtl/objptr.h"
#include "test_support.h"

namespace oqa {
namespace {

// Throws exceptions of many kinds and checks both the result code HandleException derives and the
// line it writes to a recording tracer. Handle is the usual route: it runs a throwing callable and
// calls HandleException inside the catch block, where the exception is still current. Later tests
// supply the tracer in other ways: through the catch macro, an interface holder or a service
// locator.
constexpr char kPrefix[] = "zph: t: Exception caught at line 7 => ";

// Fails the test if the callable returns normally; the 0 that follows is only there to give the
// function a result.
result_t Handle(const std::function<void()>& thrower, ITracer* tracer, const char* prefix) {
  try {
    thrower();
  } catch (...) {
    return HandleException(tracer, prefix);
  }
  ADD_FAILURE() << "nothing was thrown";
  return 0;
}

// Has no std::exception base, so it carries no text and gets the same code as a thrown int.
struct NotAStandardException {};

TEST(ExceptionHandle, MapsEveryKindToItsCodeAndText) {
  static const struct {
    const char* name;
    std::function<void()> thrower;
    // An exception carrying a success code (0 or 1) must not come back as success, so 0x80000152
    // is returned instead, while the text still shows the carried code.
    result_t code;
    const char* text;  // what follows the prefix; null: checked elsewhere
  } cases[] = {
      {"result code", [] { throw ResultCodeException("f.cpp", 3, rc::kNotFound, u"gone"); },
       rc::kNotFound, "gone: 0x8000004c (Not found). At f.cpp(3) "},
      {"successful code", [] { throw ResultCodeException("f.cpp", 4, 0, u""); },
       static_cast<result_t>(0x80000152), "0x00000000 (No error). At f.cpp(4) "},
      {"positive code", [] { throw SystemException("f.cpp", 5, rc::kFalse, u""); },
       static_cast<result_t>(0x80000152), "0x00000001 (False). At f.cpp(5) "},
      {"time error",
       [] { throw datetime::TimeSystemError("t.cpp", 9, rc::kInvalidArgument, u"x"); },
       rc::kInvalidArgument, "x: 0x80000046 (Invalid argument). At t.cpp(9) "},
      {"framework exception", [] { throw Exception("f.cpp", 6, u"plain"); },
       static_cast<result_t>(0x80000151), "plain. At f.cpp(6) "},
      {"bad_alloc", [] { throw std::bad_alloc(); }, static_cast<result_t>(0x80000041),
       "std::bad_alloc"},
      {"bad_cast", [] { throw std::bad_cast(); }, static_cast<result_t>(0x80000047),
       "std::bad_cast"},
      {"length_error", [] { throw std::length_error("vector::append"); },
       static_cast<result_t>(0x8000005c), "vector::append"},
      {"out_of_range", [] { throw std::out_of_range("at"); }, static_cast<result_t>(0x8000005e),
       "at"},
      {"invalid_argument", [] { throw std::invalid_argument("arg"); },
       static_cast<result_t>(0x80000046), "arg"},
      {"runtime_error", [] { throw std::runtime_error("boom"); }, static_cast<result_t>(0x80000151),
       "boom"},
      {"lock error", [] { throw LockError(); }, static_cast<result_t>(0x80000151), "LockError"},
      {"int", [] { throw 42; }, static_cast<result_t>(0x80000072), "unknown exception"},
      {"struct", [] { throw NotAStandardException(); }, static_cast<result_t>(0x80000072),
       "unknown exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RecordingTracer tracer;
    EXPECT_EQ(Handle(c.thrower, &tracer, kPrefix), c.code);
    ASSERT_EQ(tracer.lines.size(), 1u);
    // The handler writes at level 300, which is what a tracer's level limit is compared with.
    EXPECT_EQ(tracer.levels[0], 300u);
    EXPECT_EQ(tracer.lines[0], std::string(kPrefix) + c.text);
    // Without a tracer the code is the same and nothing is written anywhere.
    EXPECT_EQ(Handle(c.thrower, nullptr, kPrefix), c.code);
  }
}

TEST(ExceptionHandle, ExceptionsWithPropertiesOnly) {
  static const struct {
    const char* name;
    // These cases check the code and the prefix only; the rest of the line is not compared.
    std::function<void()> thrower;
    result_t code;
  } cases[] = {
      {"get interface",
       [] { throw GetInterfaceException("o.h", 103, "Can't get interface", 1, 0, rc::kNotFound); },
       rc::kNotFound},
      {"no code property",
       [] {
         // Starts with a usable code, which the next statement replaces by a value of another
         // type. With no code left to read, the result is 0x80000151, the same as for a plain
         // runtime_error.
         GetInterfaceException e("o.h", 1, "m", 1, 0, rc::kNotFound);
         e.SetPropertyUInt32("oqa.result", 5);  // a code of the wrong kind is passed over
         throw e;
       },
       static_cast<result_t>(0x80000151)},
      {"successful carried code", [] { throw GetInterfaceException("o.h", 1, "m", 1, 0, 0); },
       static_cast<result_t>(0x80000152)},
      {"check result", [] { OQA_CHECK_RESULT(rc::kOutOfRange); }, rc::kOutOfRange},
      {"8-bit result code", [] { OQA_THROW_RESULT_TEXT(rc::kLocked, "Expression failed"); },
       rc::kLocked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RecordingTracer tracer;
    EXPECT_EQ(Handle(c.thrower, &tracer, kPrefix), c.code);
    ASSERT_EQ(tracer.lines.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a "starts with"
    // test.
    EXPECT_EQ(tracer.lines[0].rfind(kPrefix, 0), 0u);
  }
}

TEST(ExceptionHandle, NoCurrentException) {
  test::RecordingTracer tracer;
  // Called outside any catch block, so there is no exception to examine and a code of its own is
  // returned. The cast chooses between the tracer and locator overloads.
  EXPECT_EQ(HandleException(static_cast<ITracer*>(nullptr), nullptr), rc::kNoCurrentException);
  EXPECT_EQ(HandleException(&tracer, "p: "), rc::kNoCurrentException);
}

TEST(ExceptionHandle, NestedExceptionsAddTextToOneRecordButNotTheirCode) {
  const auto thrower = [] {
    try {
      throw std::bad_alloc();
    } catch (...) {
      // Wraps the bad_alloc being handled inside the new exception. The outer one decides the
      // code, and the inner one only adds its text at the end of the same line.
      std::throw_with_nested(ResultCodeException("n.cpp", 2, rc::kInvalidArgument, u""));
    }
  };
  test::RecordingTracer tracer;
  EXPECT_EQ(Handle(thrower, &tracer, kPrefix), rc::kInvalidArgument);
  ASSERT_EQ(tracer.lines.size(), 1u);
  EXPECT_EQ(tracer.lines[0],
            std::string(kPrefix) + "0x80000046 (Invalid argument). At n.cpp(2) std::bad_alloc");
  EXPECT_EQ(Handle(thrower, nullptr, kPrefix), rc::kInvalidArgument);
}

TEST(ExceptionHandle, LevelRefusedWritesNothing) {
  test::RecordingTracer tracer;
  // Below the handler's level of 300, so the line is refused while the returned code stays the
  // same.
  tracer.level = 200;
  EXPECT_EQ(Handle([] { throw std::runtime_error("x"); }, &tracer, kPrefix),
            static_cast<result_t>(0x80000151));
  EXPECT_TRUE(tracer.lines.empty());
}

TEST(ExceptionHandle, CatchHelperPrefixesTagAndLine) {
  test::RecordingTracer tracer;
  // Will hold the line of the macro call, worked out from __LINE__ two lines further down.
  // Inserting a line between the macro and that assignment breaks the expected text.
  int line = 0;
  const auto method = [&]() -> result_t {
    try {
      throw std::out_of_range("idx");
    }
    OQA_CATCH_ALL_RETURN(&tracer, "zph: avs: ")  // line recorded below
  };
  line = __LINE__ - 2;
  EXPECT_EQ(method(), rc::kOutOfRange);
  ASSERT_EQ(tracer.lines.size(), 1u);
  EXPECT_EQ(tracer.lines[0],
            "zph: avs: Exception caught at line " + std::to_string(line) + " => idx");

  // A component's tracer held in the interface holder goes in as it is.
  objptr_t<ITracer> held(&tracer);
  try {
    throw std::bad_cast();
  } catch (...) {
    // Goes to the same tracer as before, so it becomes the second recorded line.
    EXPECT_EQ(HandleException(held, "h: "), rc::kBadCast);
  }
  ASSERT_EQ(tracer.lines.size(), 2u);
  EXPECT_EQ(tracer.lines[1], "h: std::bad_cast");
}

TEST(ExceptionHandle, LocatorFormUsesItsTracerOrNone) {
  test::TestEnvironment env;
  // Neither a tracer nor a prefix is needed to get the code.
  EXPECT_EQ(Handle([] { throw std::bad_cast(); }, nullptr, nullptr), rc::kBadCast);
  try {
    throw std::invalid_argument("a");
  } catch (...) {
    // This overload takes a locator and writes to the tracer that the locator provides.
    EXPECT_EQ(HandleException(&env.locator, "Exception during object construction: "),
              rc::kInvalidArgument);
  }
  ASSERT_EQ(env.tracer.lines.size(), 1u);
  EXPECT_EQ(env.tracer.lines[0], "Exception during object construction: a");

  // Offers no tracer, so nothing can be logged, yet the code must still come back.
  test::TestLocator bare;
  try {
    throw std::invalid_argument("a");
  } catch (...) {
    EXPECT_EQ(HandleException(&bare, "p"), rc::kInvalidArgument);
    // The exception stays current until the catch block ends, so it can be handled a second time,
    // here with no locator at all.
    EXPECT_EQ(HandleException(static_cast<IServiceLocator*>(nullptr), "p"), rc::kInvalidArgument);
  }
}

}  // namespace
}  // namespace oqa
