// Text conversions: UTF-16 to UTF-8 and the C locale, UTF-8 and the C locale to UTF-16.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>

#include "component/oqa/text/conversion.h"
#include "test_support.h"

namespace oqa::text {
namespace {

using types::string_t;
using types::u16string_t;

// Built from pointer and size rather than as a C string, so a NUL unit inside the text, as in the
// "a\0b" row, takes part in the comparison.
std::u16string Units(const u16string_t& s) { return std::u16string(s.data(), s.size()); }

using TextUtf8LocaleTest = test::Utf8LocaleTest;

// UTF-16 units and their UTF-8 bytes, in both directions where the units are well formed.
static const struct {
  std::u16string units;
  std::string bytes;
  // Also the expected answer of IsWellFormedUtf16, so a row with an unpaired surrogate needs false
  // here. Such units still encode, each as a three-byte sequence: 0xD800 becomes ED A0 80.
  bool round_trips;
} kUtf8Table[] = {
    {u"", "", true},
    {u"A", "A", true},
    {std::u16string{0x41, 0xD83D, 0xDE00}, "\x41\xF0\x9F\x98\x80", true},
    {std::u16string{0xE9}, "\xC3\xA9", true},
    {std::u16string{0x7FF, 0x800}, "\xDF\xBF\xE0\xA0\x80", true},
    {std::u16string{0xFFFF}, "\xEF\xBF\xBF", true},
    {std::u16string{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF", true},
    {std::u16string{0x61, 0, 0x62}, std::string("a\0b", 3), true},
    // ASCII up to its last unit, and texts whose one unit past it comes last.
    {std::u16string{0x20, 0x7F}, "\x20\x7F", true},
    {std::u16string{0x61, 0x62, 0x63, 0x80}, "abc\xC2\x80", true},
    {u"/scan/folder/" + std::u16string{0xE9}, "/scan/folder/\xC3\xA9", true},
    {std::u16string{0xD800}, "\xED\xA0\x80", false},                      // lone high surrogate
    {std::u16string{0xD800, 0xD801}, "\xED\xA0\x80\xED\xA0\x81", false},  // two highs
    {std::u16string{0xDC00, 0x41},
     "\xED\xB0\x80"
     "A",
     false},  // lone low surrogate
};

TEST(TextUtf8Test, Utf16ToUtf8Table) {
  for (const auto& c : kUtf8Table) {
    SCOPED_TRACE(c.bytes);
    // Starts non-empty so that a conversion that appended to its target, or left it alone for the
    // empty row, would fail here.
    string_t out("previous content that is replaced");
    EXPECT_EQ(Utf16ToUtf8(c.units.data(), c.units.data() + c.units.size(), out), rc::kOk);
    EXPECT_EQ(std::string(out.data(), out.size()), c.bytes);
    // The terminator lies one past size(), also in the row whose text has a NUL of its own.
    EXPECT_EQ(out.data()[out.size()], 0);
    // No unit of the table is an escaped byte: a name for the kernel is the same bytes.
    string_t name("previous name");
    EXPECT_EQ(EncodeFileName(types::u16string_view(c.units.data(), c.units.size()), name), rc::kOk);
    EXPECT_EQ(std::string(name.data(), name.size()), c.bytes);
  }
}

TEST(TextUtf8Test, Utf8ToUtf16RoundTrips) {
  for (const auto& c : kUtf8Table) {
    SCOPED_TRACE(c.bytes);
    u16string_t out(u"old");
    // The rows with unpaired surrogates must decode too: this decoder takes encoded surrogates,
    // which DecodeUtf8CharStrict refuses. Their units are not compared, but encoding the result
    // again must give the same bytes.
    ASSERT_TRUE(Utf8ToUtf16(c.bytes.data(), c.bytes.data() + c.bytes.size(), out));
    if (c.round_trips) {
      EXPECT_EQ(Units(out), c.units);
    }
    string_t back;
    ASSERT_EQ(Utf16ToUtf8(out.begin(), out.end(), back), rc::kOk);
    EXPECT_EQ(std::string(back.data(), back.size()), c.bytes);
  }
}

// A bad sequence anywhere fails the whole text, and good characters ahead of it must not reach the
// target: "abc\xC3" has three of them, yet the old content stays.
TEST(TextUtf8Test, Utf8ToUtf16IsAllOrNothing) {
  static const struct {
    std::string bytes;
  } cases[] = {
      {"abc\xC3"},   // cut short at the end
      {"\xE2\x82"},  // three-byte lead with two bytes
      {"ab\x80"
       "cd"},                     // continuation byte as lead
      {"\xF8\x88\x80\x80\x80"},   // 0xF8 lead
      {"\xF7\xBF\xBF\xBF"},       // above U+10FFFF
      {"/scan/folder/name\xFF"},  // ASCII but the last byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    u16string_t out(u"unchanged");
    EXPECT_FALSE(Utf8ToUtf16(c.bytes.data(), c.bytes.data() + c.bytes.size(), out));
    EXPECT_EQ(Units(out), u"unchanged");
  }
  // An empty range, even one of null pointers, is a success and not a refusal, so it clears the
  // old content.
  u16string_t empty(u"x");
  EXPECT_TRUE(Utf8ToUtf16(nullptr, nullptr, empty));
  EXPECT_TRUE(empty.empty());
}

// The answer is the number of bytes the first sequence takes, or 0 when its first byte cannot lead
// or the range ends too early. Continuation bytes are masked, not checked: for C3 28 the lead
// gives 3 << 6 = 0xC0 and the second byte adds 0x28, which makes 0xE8.
TEST(TextUtf8Test, DecodeUtf8Char) {
  static const struct {
    std::string bytes;
    std::uint32_t length;
    std::uint32_t code_point;
  } cases[] = {
      {"\xC3", 0, 0},
      {"\xC3\x28", 2, 0xE8},  // high bits of the continuation are ignored
      {"\xE2\x82\xAC", 3, 0x20AC},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xC0\x80", 2, 0},           // over-long form accepted
      {"\xED\xA0\x80", 3, 0xD800},  // encoded surrogate accepted
      {"\xBF", 0, 0},
      {"\xFF\x80\x80\x80", 0, 0},
      {"\xF0\x9F\x98", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::uint32_t code_point = 0;
    EXPECT_EQ(DecodeUtf8Char(c.bytes.data(), c.bytes.data() + c.bytes.size(), &code_point),
              c.length);
    // With a length of 0 the row's code point is a filler, and what the call left in the variable
    // is not tested.
    if (c.length != 0) {
      EXPECT_EQ(code_point, c.code_point);
    }
  }
}

// Many rows sit right at a limit: E0 9F BF would be 0x7FF, which fits in two bytes, while E0 A0 80
// is 0x800, the first value that needs three.
TEST(TextUtf8Test, StrictDecodingRefusesWhatIsNotWellFormed) {
  static const struct {
    std::string bytes;
    std::uint32_t length;  // of the first sequence, 0 when it is not well-formed
    std::uint32_t code_point;
  } cases[] = {
      {"A", 1, 0x41},
      {"\xC3\xA9", 2, 0xE9},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xC0\x80", 0, 0},          // over-long NUL
      {"\xC1\xBF", 0, 0},          // over-long two-byte form
      {"\xE0\x9F\xBF", 0, 0},      // over-long three-byte form
      {"\xF0\x8F\xBF\xBF", 0, 0},  // over-long four-byte form
      {"\xED\xA0\x80", 0, 0},      // encoded surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xC3\x28", 0, 0},          // no continuation byte
      {"\xE2\x82", 0, 0},          // cut short
      {"\x80", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const char* first = c.bytes.data();
    const char* last = first + c.bytes.size();
    std::uint32_t code_point = 0;
    EXPECT_EQ(DecodeUtf8CharStrict(first, last, &code_point), c.length);
    // Holds because a row is either one whole sequence or a broken one. A valid character followed
    // by bad bytes would give a length above 0 and still not be well-formed.
    EXPECT_EQ(IsWellFormedUtf8(first, last), c.length != 0);
    if (c.length != 0) {
      EXPECT_EQ(code_point, c.code_point);
    }
  }
  EXPECT_TRUE(IsWellFormedUtf8(nullptr, nullptr));
  EXPECT_FALSE(IsWellFormedUtf8(types::string_view("ok\xC3\xA9\xC3")));
}

TEST(TextUtf8Test, WellFormedUtf16PairsEverySurrogate) {
  for (const auto& c : kUtf8Table) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(IsWellFormedUtf16(c.units.data(), c.units.data() + c.units.size()), c.round_trips);
  }
  // Both halves of a pair are present but in the wrong order, so a check that merely counted
  // surrogates would pass this.
  const std::u16string low_then_high{0xDC00, 0xD800};
  EXPECT_FALSE(IsWellFormedUtf16(low_then_high.data(), low_then_high.data() + 2));
  EXPECT_TRUE(IsWellFormedUtf16(nullptr, nullptr));
}

TEST(TextUtf8Test, GrowthFailureLeavesTheTargetUnchanged) {
  // Declared ahead of the strings that are given its address, so it is destroyed after them.
  test::RefCountingAllocator allocator;
  string_t out("short", &allocator);
  allocator.fail_allocations = true;
  // Texts of ASCII only and texts with more than ASCII are converted each their own way.
  for (const char16_t unit : {u'x', u'\u00E9'}) {
    // The failure depends on 40 units not fitting in the room the string already has; a shorter
    // text might succeed without allocating.
    const std::u16string long_text(40, unit);
    EXPECT_EQ(Utf16ToUtf8(long_text.data(), long_text.data() + long_text.size(), out),
              rc::kOutOfMemory);
    EXPECT_STREQ(out.c_str(), "short");
    EXPECT_EQ(EncodeFileName(types::u16string_view(long_text.data(), long_text.size()), out),
              rc::kOutOfMemory);
    EXPECT_STREQ(out.c_str(), "short");
  }
  u16string_t wide(u"keep", &allocator);
  for (const std::string& bytes : {std::string(40, 'y'), "\xC3\xA9" + std::string(40, 'y')}) {
    EXPECT_FALSE(Utf8ToUtf16(bytes.data(), bytes.data() + bytes.size(), wide));
    EXPECT_EQ(Units(wide), u"keep");
  }
  allocator.fail_allocations = false;
}

// A surrogate of either kind opens a pair, and the low ten bits of it and of the next unit are
// kept: DC01 0041 becomes D801 DC41. In D800 D801 DC02 the first two units form D800 DC01, which
// leaves DC02 without a partner, so it turns into FFFD.
TEST(TextRepairTest, AppendUtf16RangePairsEverySurrogate) {
  static const struct {
    std::u16string in;
    std::u16string out;
  } cases[] = {
      {std::u16string{0xDC01, 0x41}, std::u16string{0xD801, 0xDC41}},
      {std::u16string{0x41, 0xD800}, std::u16string{0x41, 0xFFFD}},
      {std::u16string{0xD83D, 0xDE00}, std::u16string{0xD83D, 0xDE00}},
      {std::u16string{0xD800, 0xD801, 0xDC02}, std::u16string{0xD800, 0xDC01, 0xFFFD}},
      {u"plain", u"plain"},
  };
  for (const auto& c : cases) {
    // The marker shows that units are added after existing content, where Utf8ToUtf16 replaces it.
    u16string_t target(u">");
    detail::AppendUtf16Range(target, c.in.data(), c.in.data() + c.in.size());
    EXPECT_EQ(Units(target), u">" + c.out);
  }
}

TEST_F(TextUtf8LocaleTest, MultiByteConversionsInAUtf8Locale) {
  // The literal is split because a hex escape takes in every hex digit that follows: "\x80a" would
  // be read as one escape.
  const u16string_t smiley = MultiByteToUtf16(
      "\xF0\x9F\x98\x80"
      "a");
  EXPECT_EQ(Units(smiley), (std::u16string{0xD83D, 0xDE00, 0x61}));
  EXPECT_TRUE(MultiByteToUtf16(nullptr).empty());
  EXPECT_EQ(MultiByteToUtf16(nullptr).get_allocator(), nullptr);
  // Invalid and cut-short input both throw here, where Utf8ToUtf16 would return false.
  EXPECT_THROW(MultiByteToUtf16("ok\xFF"), std::bad_cast);
  EXPECT_THROW(MultiByteToUtf16("cut\xC3"), std::bad_cast);

  const std::u16string with_nul{0x61, 0, 0xE9};
  CharBuffer buffer;
  ASSERT_EQ(Utf16ToMultiByteBuffer(with_nul.data(), with_nul.data() + 3, buffer), rc::kOk);
  // The length leaves out the terminator: 61, 00, C3 and A9 make 4 bytes, and the comparison below
  // covers the terminator as a fifth. The caller owns the memory and releases it with std::free.
  EXPECT_EQ(buffer.length, 4u);
  EXPECT_EQ(std::memcmp(buffer.data, "a\0\xC3\xA9\0", 5), 0);
  std::free(buffer.data);

  CharBuffer empty;
  // Even an empty text gets an allocated buffer holding just the terminator, so after success data
  // can be read as a C string and has to be freed.
  ASSERT_EQ(Utf16ToMultiByteBuffer(nullptr, nullptr, empty), rc::kOk);
  EXPECT_EQ(empty.length, 0u);
  ASSERT_NE(empty.data, nullptr);
  EXPECT_EQ(empty.data[0], 0);
  std::free(empty.data);

  string_t narrow("before");
  const std::u16string pair{0xD83D, 0xDE00};
  EXPECT_EQ(Utf16ToMultiByte(pair.data(), pair.data() + 2, narrow), rc::kOk);
  EXPECT_EQ(std::string(narrow.c_str()), "\xF0\x9F\x98\x80");

  const std::u16string lone{0x41, 0xD800};
  // The first unit could be written, but the lone surrogate after it fails the whole call, and
  // narrow keeps the bytes of the previous conversion. A CharBuffer likewise keeps its null data,
  // so this failure leaves nothing to free.
  EXPECT_EQ(Utf16ToMultiByte(lone.data(), lone.data() + 2, narrow), rc::kInvalidArgument);
  EXPECT_EQ(std::string(narrow.c_str()), "\xF0\x9F\x98\x80");
  CharBuffer untouched;
  EXPECT_EQ(Utf16ToMultiByteBuffer(lone.data(), lone.data() + 2, untouched), rc::kInvalidArgument);
  EXPECT_EQ(untouched.data, nullptr);
  EXPECT_THROW(Utf16ToMultiByteBufferOrThrow(u16string_t(lone.data(), 2), untouched),
               std::bad_cast);

  CharBuffer thrown;
  EXPECT_STREQ(Utf16ToMultiByteBufferOrThrow(u16string_t(u"path"), thrown), "path");
  std::free(thrown.data);
}

TEST(TextLocaleTest, CLocaleRejectsWhatItCannotWrite) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied at once, because a later setlocale call may overwrite the string that the query
  // returned.
  const std::string saved = old != nullptr ? old : "C";
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  const std::u16string text{0x41, 0x20AC};
  CharBuffer buffer;
  EXPECT_EQ(Utf16ToMultiByteBuffer(text.data(), text.data() + 2, buffer), rc::kInvalidArgument);
  EXPECT_EQ(Units(MultiByteToUtf16("ascii")), u"ascii");
  // The locale belongs to the whole process, so without this the tests that run later would
  // inherit "C".
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace oqa::text
