// The formatter: aligned writes, integer and text writers of the string families.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "component/oqa/format/format.h"
#include "component/oqa/format/writers.h"
#include "test_support.h"

namespace oqa::format {
namespace {

using types::string_t;
using types::u16string_t;

// Makes a wide result comparable with a plain literal. A unit of 0x80 or more turns into '?', so
// an unexpected non-ASCII character shows up as a mismatch with the expected ASCII text.
std::string Narrow(const u16string_t& s) {
  std::string out;
  for (char16_t unit : s) out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  return out;
}

// The rows below fix the meaning of adjust: -1 puts the padding behind the text, 1 in front of
// everything, and 0 between prefix and body. fill is wider than a character, so a test can ask for
// a fill that the target cannot hold.
FormatSpec Spec(std::uint32_t width, std::int32_t fill, std::int32_t adjust) {
  FormatSpec spec;
  spec.width = width;
  spec.fill = fill;
  spec.adjust = adjust;
  return spec;
}

// Leaves width and fill at their defaults, so the rows using it show digits and base prefix
// without padding.
FormatSpec Radix(std::uint32_t radix, bool showbase) {
  FormatSpec spec;
  spec.radix = radix;
  spec.showbase = showbase;
  return spec;
}

using FormatUtf8LocaleTest = test::Utf8LocaleTest;

// The one digit writer behind every number the framework writes.
TEST(FormatDigitsTest, WritesTheDigitsInFrontOfTheEnd) {
  static const struct {
    std::uint64_t value;
    std::uint32_t radix;
    const char* digits;
  } cases[] = {
      {0, 10, "0"},
      {1234567890, 10, "1234567890"},
      {0xabcdef, 16, "abcdef"},
      {~std::uint64_t{0}, 16, "ffffffffffffffff"},
      {~std::uint64_t{0}, 2, "1111111111111111111111111111111111111111111111111111111111111111"},
      {8, 8, "10"},
      {35, 36, "z"},
      {35, 99, "z"},  // above 36 counts as 36
      {42, 0, "42"},  // 0 and 1 count as 10
      {42, 1, "42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digits);
    // Radix 2 needs the most room: a 64-bit value with all bits set takes 64 digits. The extra
    // byte holds the terminator.
    char area[detail::kMaxDigits + 1];
    area[detail::kMaxDigits] = '\0';
    // The writer fills the area backwards from end and returns the first digit. It is given no
    // start and adds no terminator of its own here, so the zero already placed at end is what
    // closes the string for EXPECT_STREQ.
    char* const end = area + detail::kMaxDigits;
    EXPECT_STREQ(detail::WriteDigitsBefore(end, c.value, c.radix), c.digits);
  }
}

// The sign counts as a prefix, which is why adjust 0 gives -00042 while adjust 1 gives 000-42. In
// radix 16 a negative value is written as its 32-bit pattern without a sign, so -1 becomes
// ffffffff.
TEST(FormatIntegerTest, SignedAlignmentAndRadixRows) {
  static const struct {
    std::int32_t value;
    FormatSpec spec;
    const char* expected;
  } cases[] = {
      {-42, FormatSpec{}, "-42"},
      {-42, Spec(6, '0', 0), "-00042"},
      {-42, Spec(6, '0', 1), "000-42"},
      {-42, Spec(6, ' ', -1), "-42   "},
      {42, Spec(6, '0', 0), "000042"},  // no prefix: internal is right alignment
      {-1, Radix(16, false), "ffffffff"},
      {-1, Radix(16, true), "0xffffffff"},
      {static_cast<std::int32_t>(0x80000000u), FormatSpec{}, "-2147483648"},
      {12345, Spec(3, '0', 1), "12345"},  // neither pads nor cuts
      {7, Spec(4, '0', 1), "0007"},
      {35, Radix(36, false), "z"},
      {36, Radix(40, true), "10"},  // above 36 counts as 36, no prefix
      {5, Radix(2, true), "101"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // The bracket already in the target proves that the writer appends. The returned count must
    // cover just the added characters, so it is compared with the expected text alone.
    u16string_t wide(u"[");
    const std::size_t count = AppendInt(wide, c.spec, c.value);
    EXPECT_EQ(Narrow(wide), std::string("[") + c.expected);
    EXPECT_EQ(count, std::strlen(c.expected));
    string_t narrow;
    AppendInteger(narrow, c.spec, c.value);
    EXPECT_STREQ(narrow.c_str(), c.expected);
  }
}

// The values stay at or below 255, so the casts to 32, 16 and 8 bits lose nothing and one expected
// text serves every writer. The octal prefix is a plain 0 put in front even of the digit 0, hence
// 00.
TEST(FormatIntegerTest, UnsignedRowsInEveryWidth) {
  static const struct {
    std::uint64_t value;
    FormatSpec spec;
    const char* expected;
  } cases[] = {
      {255, Radix(16, true), "0xff"}, {255, Radix(8, true), "0377"}, {0, Radix(16, true), "0x0"},
      {0, Radix(8, true), "00"},      {255, Radix(16, false), "ff"}, {255, Radix(10, true), "255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const auto value32 = static_cast<std::uint32_t>(c.value);
    u16string_t w32, w16, w8, w64;
    AppendUnsigned(w32, c.spec, value32);
    AppendUnsignedShort(w16, c.spec, static_cast<std::uint16_t>(c.value));
    AppendUnsignedChar(w8, c.spec, static_cast<std::uint8_t>(c.value));
    FormatUnsigned64_16(w64, c.spec, c.value);
    for (const u16string_t* w : {&w32, &w16, &w8, &w64}) EXPECT_EQ(Narrow(*w), c.expected);
    string_t n32, n64, unsigned8;
    FormatUnsigned32(n32, c.spec, value32);
    FormatUnsigned64(n64, c.spec, c.value);
    AppendUnsigned(unsigned8, c.spec, value32);
    EXPECT_STREQ(n32.c_str(), c.expected);
    EXPECT_STREQ(n64.c_str(), c.expected);
    EXPECT_STREQ(unsigned8.c_str(), c.expected);
  }
  string_t big;
  FormatSpec binary = Radix(2, false);
  FormatUnsigned64(big, binary, ~std::uint64_t{0});
  // One character per bit: the longest output a 64-bit value can have, and no prefix because
  // showbase is false.
  EXPECT_EQ(big.size(), 64u);
  string_t with_prefix;
  // The caller may supply the prefix itself. Here it is the minus sign in front of 2^63, which
  // gives 20 characters, so the width of 5 adds no padding.
  detail::WriteIntegerNarrow(with_prefix, Spec(5, '0', 0),
                             detail::MakeUnsigned(0x8000000000000000ull, FormatSpec{}, "-"));
  EXPECT_STREQ(with_prefix.c_str(), "-9223372036854775808");
  string_t signed64;
  detail::WriteIntegerNarrow(signed64, FormatSpec{}, detail::MakeSigned64(-5, FormatSpec{}));
  EXPECT_STREQ(signed64.c_str(), "-5");
}

// A negative precision takes the whole text and 0 takes nothing. The cut comes before the padding:
// "abcdef" with precision 2 and width 4 is first "ab", then "ab**".
TEST(FormatTextTest, PrecisionAndAlignment) {
  static const struct {
    const char* text;
    std::int32_t precision;
    FormatSpec spec;
    const char* expected;
  } cases[] = {
      {"abcdef", 3, FormatSpec{}, "abc"},
      {"ab", 10, FormatSpec{}, "ab"},
      {"abc", 0, FormatSpec{}, ""},
      {"abc", -1, Spec(5, '.', 1), "..abc"},
      {"abc", -1, Spec(5, '.', 0), "..abc"},
      {"abc", -1, Spec(5, '.', -1), "abc.."},
      {"abcdef", 2, Spec(4, '*', -1), "ab**"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    FormatSpec spec = c.spec;
    spec.precision = c.precision;
    const std::size_t expected_count = std::strlen(c.expected);
    string_t narrow;
    EXPECT_EQ(FormatCString(narrow, spec, c.text), expected_count);
    EXPECT_STREQ(narrow.c_str(), c.expected);
    u16string_t wide_from_narrow;
    EXPECT_EQ(AppendText(wide_from_narrow, spec, c.text), expected_count);
    EXPECT_EQ(Narrow(wide_from_narrow), c.expected);

    // Widening character by character is enough because the rows are plain ASCII. The same row
    // then runs through all four pairings of narrow and wide source and target.
    const std::u16string wide_text(c.text, c.text + std::strlen(c.text));
    u16string_t wide;
    EXPECT_EQ(FormatCString16(wide, spec, wide_text.c_str()), expected_count);
    EXPECT_EQ(Narrow(wide), c.expected);
    string_t narrow_from_wide;
    EXPECT_EQ(AppendWide(narrow_from_wide, spec, wide_text.c_str()), expected_count);
    EXPECT_STREQ(narrow_from_wide.c_str(), c.expected);
  }
}

TEST(FormatTextTest, AlignedWritesAndABodyInsideTheTarget) {
  // The body "234" lies in the very buffer that has to grow from 7 to 19 characters, so the writer
  // must still find it after the move. The 12 added characters are the prefix "<", 8 fills and the
  // 3 of the body.
  u16string_t target(u"0123456");  // full inline buffer: the padding moves it to the heap
  const std::size_t count =
      AppendPaddedRange(target, Spec(12, '_', 0), target.data() + 2, target.data() + 5, u"<", 1);
  EXPECT_EQ(Narrow(target), "0123456<________234");
  EXPECT_EQ(count, 12u);

  u16string_t wide;
  // The fill 0x10000 does not fit in one 16-bit unit. The padding is then dropped and the text
  // still written, so the count is 2 despite the width of 4.
  EXPECT_EQ(AppendPadded(wide, Spec(4, 0x10000, 1), u"ab", 2, nullptr, 0), 2u);  // no padding
  EXPECT_EQ(Narrow(wide), "ab");

  string_t narrow;
  // With left alignment the prefix still comes first: 2 characters of prefix, 2 of body, then 2
  // fills.
  EXPECT_EQ(WriteAligned(narrow, Spec(6, '#', -1), "xy", 2, "0x", 2), 6u);
  EXPECT_STREQ(narrow.c_str(), "0xxy##");
}

// A target that offers only `Append`, as the exception text does.
struct AppendOnlyTarget {
  // The one operation the generic writers may rely on. A writer that needed size, reserve or a
  // terminator from its target would not compile with this type.
  void Append(const char* bytes, std::size_t n) { text.append(bytes, n); }
  std::string text;
};

TEST(FormatTextTest, GenericWritersServeOtherEightBitTargets) {
  AppendOnlyTarget target;
  EXPECT_EQ(
      detail::WriteIntegerNarrow(target, Spec(6, '0', 0), detail::MakeSigned32(-42, FormatSpec{})),
      6u);
  // 40 fills and the 3 characters of "abc" make the width of 43, so the padding is much longer
  // than the text it precedes.
  const std::string padding(40, '.');
  EXPECT_EQ(detail::WriteTextNarrow(target, Spec(43, '.', 1), "abc", 3), 43u);
  EXPECT_EQ(detail::WriteWideIntoNarrow(target, Spec(3, '_', -1), u"z"), 3u);
  EXPECT_EQ(target.text, "-00042" + padding + "abcz__");
}

TEST(FormatTextTest, NewTexts) {
  EXPECT_EQ(Narrow(TextWithNumber(u"n = ", 0)), "n = 0");
  // The cast turns -1 into 2^64 - 1, the largest value, which must appear as an unsigned number
  // with all 20 digits.
  const u16string_t minus_one = TextWithNumber(u"t ", static_cast<std::uint64_t>(-1));
  EXPECT_EQ(Narrow(minus_one), "t 18446744073709551615");
  EXPECT_EQ(minus_one.get_allocator(), nullptr);

  std::tm time{};
  time.tm_year = 124;
  // std::tm counts months from 0, so 0 is written as 01. It has no field for fractions of a
  // second, so the text ends in .000.
  time.tm_mon = 0;
  time.tm_mday = 5;
  time.tm_hour = 3;
  time.tm_min = 4;
  time.tm_sec = 9;
  EXPECT_EQ(Narrow(TextWithBrokenDownTime(u"at ", time)), "at 0124-01-05 03:04:09.000");
}

// An unconvertible character is no error to the caller: the text ends in front of it and the count
// tells how much was written. The locale matters, since it decides which bytes convert.
TEST_F(FormatUtf8LocaleTest, ConversionsStopAtTheFirstUnconvertibleCharacter) {
  u16string_t wide;
  // The literal is split because a hex escape takes every hex digit that follows, and the b would
  // otherwise become part of it.
  EXPECT_EQ(AppendText(wide, FormatSpec{},
                       "a\xC3\xA9"
                       "b"),
            1u);
  EXPECT_EQ(Narrow(wide), "a");
  u16string_t padded;
  // The padding is worked out before the conversion: width 6 less 4 source bytes gives 2 fills.
  // Only the a converts, so the count is 1 + 2 = 3 and the result is shorter than the width.
  EXPECT_EQ(AppendText(padded, Spec(6, '.', -1),
                       "a\xC3\xA9"
                       "b"),
            3u);  // padding counts 4 bytes
  EXPECT_EQ(Narrow(padded), "a..");

  string_t narrow;
  // The other direction stops in the same way: U+00E9 takes two bytes in UTF-8, and neither it nor
  // the y behind it is written.
  EXPECT_EQ(AppendWide(narrow, FormatSpec{}, u"x\u00e9y"), 1u);
  EXPECT_STREQ(narrow.c_str(), "x");

  string_t no_padding;
  // 0xE9 is no single-byte character in a UTF-8 locale, so it cannot serve as a narrow fill. As
  // with the wide target, the padding is left out and the text kept.
  EXPECT_EQ(FormatCString(no_padding, Spec(5, 0xE9, 1), "ab"), 2u);
  EXPECT_STREQ(no_padding.c_str(), "ab");
}

}  // namespace
}  // namespace oqa::format
