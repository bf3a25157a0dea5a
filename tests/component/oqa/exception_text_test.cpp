// The texts, properties and carried codes of the framework's exceptions.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <regex>
#include <string>

#include "component/oqa/format/format_settings.h"
#include "component/oqa/meta/any_value.h"
#include "component/oqa/rtl/error_handling/exception.h"
#include "component/oqa/rtl/error_handling/exception_data.h"

namespace oqa {
namespace {

// Pins down, to the byte, the text that the exception classes build and the result code that
// GetResultFromException reads back from their properties. Many tests pass literal file, line and
// message values together with a skip count of 100000, which empties the call stack so that what()
// can be compared whole. Properties live in a block that copies of an exception share, so a change
// through one copy shows in another. The last tests drive ExceptionText, the growing buffer, and
// its number and text writers directly.
std::string Utf8(const detail::ExceptionMessage& text) {
  std::string out;
  for (char16_t c : text) out.push_back(static_cast<char>(c));  // the tests use ASCII only
  return out;
}

// Splits what() into the part before "Call stack:\n" and the frame lines after it.
struct WhatParts {
  // The marker line itself stays at the end of this part, so a comparison of head also proves that
  // the marker is there.
  std::string head;
  std::string frames;
};
WhatParts Split(const char* what) {
  const std::string text(what);
  const std::string marker = "Call stack:\n";
  const auto at = text.find(marker);
  // Without a marker the whole text lands in head, and the placeholder in frames fits no frame
  // pattern, so the checks on both parts fail visibly.
  if (at == std::string::npos) return {text, "<no call stack marker>"};
  return {text.substr(0, at + marker.size()), text.substr(at + marker.size())};
}

TEST(ExceptionText, GetInterfaceExceptionListsPropertiesInOrder) {
  GetInterfaceException e("objclient", 103, "Can't get interface", 0x9cca5603, 0,
                          static_cast<result_t>(0x80000001));
  const WhatParts parts = Split(e.what());
  // The interface id prints as unsigned decimal, 0x9cca5603 giving 2630505987, while the result
  // prints as signed, 0x80000001 giving -2147483647.
  EXPECT_EQ(parts.head,
            "objclient(103): Can't get interface. Properties:\n"
            "oqa.iid=2630505987\n"
            "oqa.serviceKey=0\n"
            "oqa.result=-2147483647\n"
            "Call stack:\n");
  // Index right-aligned in two columns, "# ", lower-case hexadecimal without prefix.
  EXPECT_TRUE(
      std::regex_match(parts.frames, std::regex("(( [0-9]|[0-9]{2,})# [1-9a-f][0-9a-f]*\n)+")))
      << parts.frames;
  // A reverse search limited to position 0 is a starts-with test: the numbering has to begin at
  // frame 0.
  EXPECT_EQ(parts.frames.rfind(" 0# ", 0), 0u);
  EXPECT_EQ(GetResultFromException(e), static_cast<result_t>(0x80000001));
}

TEST(ExceptionText, WhatWithoutPropertiesOrFrames) {
  // Skipping more frames than there are leaves the call stack empty.
  const exception e("a.cpp", 12, "went wrong", 100000);
  // With no properties the "Properties:" part is left out, but the call stack marker is written
  // even when no frame follows.
  EXPECT_STREQ(e.what(), "a.cpp(12): went wrong. Call stack:\n");
  // Built once and kept in the block that copies share.
  const exception copy(e);
  // Compares the two pointers, not the characters: both objects must hand out the same stored
  // text.
  EXPECT_EQ(copy.what(), e.what());
}

TEST(ExceptionText, WhatOfSpecialClasses) {
  EXPECT_STREQ(Exception("f", 1, u"no block").what(), "Unknown exception");
  EXPECT_STREQ(LockError().what(), "LockError");
  const CheckResultFailedException check("f", 1, "Expression failed", rc::kLocked);
  // The text is just the class name, so the code has to be obtained through
  // GetResultFromException.
  EXPECT_STREQ(check.what(), "CheckResultFailedException");
  EXPECT_EQ(GetResultFromException(check), rc::kLocked);
  // The UTF-16 form keeps its message out of the block and captures no call stack.
  const ResultCodeException r("r.cpp", 8, rc::kLocked, u"msg");
  // The missing message leaves "r.cpp(8): ." with nothing between the colon and the full stop. The
  // code 0x8000004f appears as the signed number -2147483569.
  EXPECT_STREQ(r.what(), "r.cpp(8): . Properties:\noqa.result=-2147483569\nCall stack:\n");
}

TEST(ExceptionText, ResultCodeDescriptions) {
  static const struct {
    const char16_t* message;
    result_t code;
    const char* description;
  } cases[] = {
      {u"", rc::kLocked, "0x8000004f (Locked)"},
      {u"FinalConstruct returns error", rc::kOutOfMemory,
       "FinalConstruct returns error: 0x80000041 (Out of memory)"},
      {u"", 0, "0x00000000 (No error)"},
      {u"x", static_cast<result_t>(0x80120001), "x: 0x80120001 (Unknown result code)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const ResultCodeException e("dir/src.cpp", 77, c.code, c.message);
    EXPECT_EQ(Utf8(e.GetDescription()), c.description);
    // The full description ends in a space after the closing parenthesis, which belongs to the
    // expected text.
    EXPECT_EQ(Utf8(e.GetFullDescription()), std::string(c.description) + ". At dir/src.cpp(77) ");
  }
  // An exception without a result code describes itself by its message alone, with no hexadecimal
  // part.
  EXPECT_EQ(Utf8(Exception("e.cpp", 5, u"plain").GetDescription()), "plain");
}

TEST(ExceptionText, PropertiesReplaceInPlaceAndAreSharedByCopies) {
  exception e("p.cpp", 1, "m", 100000);
  e.SetPropertyInt32("oqa.result", rc::kNotFound);
  e.SetPropertyUInt32("os.result", 2);
  exception copy(e);
  copy.SetPropertyInt32("oqa.result", rc::kLocked);  // seen by the original too
  ASSERT_NE(e.data(), nullptr);
  // Three further calls after construction used two distinct names, so replacing a value must not
  // add a row.
  EXPECT_EQ(e.data()->properties.count, 2u);
  EXPECT_EQ(GetResultFromException(e), rc::kLocked);
  // The replaced row keeps its first position, which also fixes its place in what().
  EXPECT_STREQ(e.data()->properties.items[0].name, "oqa.result");

  // Rows beyond the first four still keep their order.
  exception many("p.cpp", 1, "m", 100000);
  many.SetPropertyInt32("a", -1);
  // The largest 32-bit value shows that the unsigned kind is kept; read as signed it would print
  // -1.
  many.SetPropertyUInt32("b", 4294967295u);
  many.SetPropertyInt64("c", INT64_MIN);
  many.SetPropertyUInt64("d", UINT64_MAX);
  many.SetPropertyText("e", "text");
  // Type id 9 has no text form in the writer, so the row shows the id in place of the stored value
  // 1.
  many.SetProperty("f", meta::AnyValue::FromUInt32(1), 9);
  EXPECT_STREQ(many.what(),
               "p.cpp(1): m. Properties:\na=-1\nb=4294967295\nc=-9223372036854775808\n"
               "d=18446744073709551615\ne=text\nf=<typeid=9>\nCall stack:\n");
}

TEST(ExceptionText, PropertyNamesAreLimitedTo31Bytes) {
  exception e("p.cpp", 1, "m", 100000);
  const std::string longest(31, 'n');
  EXPECT_NO_THROW(e.SetPropertyInt32(longest.c_str(), 1));
  EXPECT_NE(e.FindProperty(longest.c_str()), nullptr);
  // One byte over the limit is refused with an exception; the name is not cut short, which could
  // make two long names collide.
  EXPECT_THROW(e.SetPropertyInt32(std::string(32, 'n').c_str(), 1), std::bad_alloc);
}

TEST(ExceptionText, ResultFromOtherProperties) {
  static const struct {
    const char* name;
    // The lambdas below capture nothing, so they convert to this plain function pointer.
    void (*set)(exception&);
    result_t code;
  } cases[] = {
      {"errno", [](exception& e) { e.SetPropertyUInt32("os.result", ENOENT); },
       ResultFromErrno(ENOENT)},
      {"module success", [](exception& e) { e.SetPropertyText("os.module_result", ""); }, 0},
      {"module failure", [](exception& e) { e.SetPropertyText("os.module_result", "dlopen"); },
       static_cast<result_t>(0x80010100)},
      {"wrong kinds passed over",
       [](exception& e) {
         // Each name counts only with its own kind: signed for oqa.result, unsigned for os.result,
         // text for os.module_result. Here all three are mismatched, so the answer is the same
         // fallback, 0x80000151, as with no properties.
         e.SetPropertyUInt32("oqa.result", 1);
         e.SetPropertyInt32("os.result", 2);
         e.SetPropertyUInt32("os.module_result", 3);
       },
       static_cast<result_t>(0x80000151)},
      {"oqa.result first",
       [](exception& e) {
         // The losing property is set first, so the result shows that precedence goes by name and
         // not by order of insertion.
         e.SetPropertyUInt32("os.result", ENOENT);
         e.SetPropertyInt32("oqa.result", rc::kLocked);
       },
       rc::kLocked},
      {"none", [](exception&) {}, static_cast<result_t>(0x80000151)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exception e("p.cpp", 1, "m", 100000);
    c.set(e);
    EXPECT_EQ(GetResultFromException(e), c.code);
  }
  EXPECT_EQ(GetResultFromException(Exception("f", 1, u"")), static_cast<result_t>(0x80000151));
}

TEST(ExceptionText, CompactTextGrowth) {
  detail::ExceptionText text;
  EXPECT_TRUE(text.IsInline());
  text.Append(std::string(23, 'a'));
  EXPECT_TRUE(text.IsInline());
  EXPECT_EQ(text.size(), 23u);
  EXPECT_EQ(text.c_str()[23], '\0');
  text.Append('b');  // n = 1 below the capacity: doubles
  EXPECT_FALSE(text.IsInline());
  EXPECT_EQ(text.capacity(), 46u);
  // The text holds 24 characters and needs 124; doubling 46 to 92 would not be enough, hence 46 +
  // 100 = 146.
  text.Append(std::string(100, 'c'));  // n at least the capacity: capacity + n
  EXPECT_EQ(text.capacity(), 146u);
  EXPECT_EQ(text.size(), 124u);
  // 124 + 24 = 148 exceeds 146, so the buffer must grow while the source still points into the old
  // one.
  text.Append(text.c_str(), 24);  // a source inside the text survives the move
  EXPECT_EQ(text.view().substr(124), std::string(23, 'a') + "b");
}

detail::ExceptionProperty Row(const char* name, meta::AnyValue value, std::uint32_t type_id) {
  detail::ExceptionProperty row;
  std::strncpy(row.name, name, sizeof(row.name) - 1);
  row.value = std::move(value);
  // Set after the value is moved in, so that the id given by the caller is the one that selects
  // the output form.
  row.value.setTypeId(type_id);
  return row;
}

TEST(ExceptionText, Writers) {
  static const struct {
    const char* expected;
    // Each writer returns the number of characters it added; the text starts empty, so that equals
    // the length of the expected string.
    std::size_t (*write)(detail::ExceptionText&);
  } cases[] = {
      {"oqa.result=-2147483583",
       [](detail::ExceptionText& t) {
         return t.AppendProperty({}, Row("oqa.result", meta::AnyValue::FromInt32(-2147483583), 20));
       }},
      {"p=<typeid=9>",
       [](detail::ExceptionText& t) {
         return t.AppendProperty({}, Row("p", meta::AnyValue::FromUInt32(0), 9));
       }},
      {"r=ffffffff",
       [](detail::ExceptionText& t) {
         format::FormatSpec h;
         h.radix = 16;
         // In radix 16 a signed value is written as its 32-bit pattern without a sign, so -1
         // becomes ffffffff.
         return t.AppendProperty(h, Row("r", meta::AnyValue::FromInt32(-1), 20));
       }},
      {"-00042",
       [](detail::ExceptionText& t) {
         format::FormatSpec s;
         // The width includes the sign, and the zeros go between sign and digits: "-42" has three
         // characters, so three zeros make "-00042".
         s.width = 6;
         s.fill = '0';
         s.adjust = 0;
         return t.AppendInt(s, -42);
       }},
      {"abc",
       [](detail::ExceptionText& t) {
         format::FormatSpec s;
         // For strings the precision is an upper limit on the characters taken, here three of six.
         s.precision = 3;
         return t.AppendCString(s, "abcdef");
       }},
      {"abcd", [](detail::ExceptionText& t) { return t.AppendTextN({}, "abcdef", 4); }},
      {"-9", [](detail::ExceptionText& t) { return t.AppendUnsigned64({}, 9, "-"); }},
      {"  0xff",
       [](detail::ExceptionText& t) {
         format::FormatSpec s;
         s.radix = 16;
         s.showbase = true;
         // The base prefix counts towards the width: "0xff" takes four of six columns and two
         // spaces go in front.
         s.width = 6;
         return t.AppendUnsigned(s, 255);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    detail::ExceptionText text;
    EXPECT_EQ(c.write(text), std::strlen(c.expected));
    EXPECT_EQ(text.view(), c.expected);
  }
}

}  // namespace
}  // namespace oqa
