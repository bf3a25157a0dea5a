// The printable form of names: one form for UTF-16 names and for names given as bytes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "component/oqa/text/conversion.h"
#include "component/oqa/text/escape.h"

namespace oqa::text {
namespace {

using types::u16string_t;

u16string_t Units(const std::u16string& units) { return u16string_t(units.data(), units.size()); }

// Names as the kernel gives them (bytes), their printable form, and what a UTF-16 name decoded
// from those bytes by DecodeFileName shows: the same.
static const struct {
  const char* what;
  std::string bytes;
  std::string printed;
} kEscapeByteTable[] = {
    {"plain", "clean.com", "clean.com"},
    {"empty", "", ""},
    {"forged threat line", "x\nThreat <Fake.Spoof> is detected on object <SPOOFED>\ny.com",
     "x\\nThreat <Fake.Spoof> is detected on object <SPOOFED>\\ny.com"},
    {"tab and carriage return", "a\tb\rc", "a\\tb\\rc"},
    {"backslash doubled, so that an escape cannot be forged", "a\\nb\\xFF", "a\\\\nb\\\\xFF"},
    {"other controls, DEL and NUL", std::string("\x01\x1b[31m\x7f\0z", 9),
     "\\x01\\x1B[31m\\x7F\\x00z"},
    {"bytes that are not UTF-8", "bad\xff\xfe\xc0name.com", "bad\\xFF\\xFE\\xC0name.com"},
    {"a sequence cut short", "end\xe2\x82", "end\\xE2\\x82"},
    {"over-long slash", "\xc0\xaf", "\\xC0\\xAF"},
    {"an encoded surrogate is not UTF-8", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
    {"UTF-8 kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
     "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
    {"C1 control NEL", "a\xc2\x85z", "a\\u0085z"},
    {"line and paragraph separators", "a\xe2\x80\xa8z\xe2\x80\xa9", "a\\u2028z\\u2029"},
    {"characters XML forbids", "\xef\xbf\xbe\xef\xbf\xbf", "\\uFFFE\\uFFFF"},
    {"the last character before them stays", "\xef\xbf\xbd", "\xef\xbf\xbd"},
};

TEST(TextEscapeTest, BytesAndTheirDecodedNameShowTheSame) {
  for (const auto& row : kEscapeByteTable) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(EscapeNameBytes(row.bytes), row.printed);
    u16string_t decoded;
    (void)DecodeFileName(types::string_view(row.bytes.data(), row.bytes.size()), decoded);
    EXPECT_EQ(EscapeName(decoded), row.printed);
    std::ostringstream stream;
    stream << EscapedName{decoded};
    EXPECT_EQ(stream.str(), row.printed);
    // The form holds no line break and reads as UTF-8, and so as XML 1.0 text.
    EXPECT_EQ(row.printed.find_first_of("\n\r"), std::string::npos);
    EXPECT_TRUE(IsWellFormedUtf8(types::string_view(row.printed.data(), row.printed.size())));
  }
}

// UTF-16 names that no file name decodes to: pairs, lone surrogates of other sources.
static const struct {
  const char* what;
  std::u16string units;
  std::string printed;
} kEscapeUnitTable[] = {
    {"pair", {u'a', 0xD83D, 0xDE00}, "a\xf0\x9f\x98\x80"},
    {"lone high surrogate", {0xD800, u'z'}, "\\uD800z"},
    {"high surrogate at the end", {u'z', 0xDBFF}, "z\\uDBFF"},
    {"lone low surrogate below the byte range", {0xDC7F}, "\\uDC7F"},
    {"escaped byte", {0xDCFF, 0xDC80}, "\\xFF\\x80"},
    {"two highs", {0xD800, 0xD801, 0xDC00}, "\\uD800\xf0\x90\x90\x80"},
};

TEST(TextEscapeTest, Utf16NamesWithSurrogates) {
  for (const auto& row : kEscapeUnitTable) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(EscapeName(Units(row.units)), row.printed);
  }
}

TEST(TextEscapeTest, Utf16FormIsTheSameTextWellFormed) {
  const u16string_t name = Units({u'x', u'\n', 0xDCFF, 0xD800, 0xE9});
  const u16string_t printed = EscapeNameUtf16(name);
  EXPECT_TRUE(IsWellFormedUtf16(printed));
  types::string_t back;
  ASSERT_EQ(Utf16ToUtf8(printed, back), 0);
  EXPECT_EQ(std::string(back.data(), back.size()), "x\\n\\xFF\\uD800\xc3\xa9");
}

TEST(TextEscapeTest, AppendKeepsWhatIsThere) {
  std::string line = "Threat <";
  AppendEscapedNameBytes("a\nb", line);
  line.push_back('>');
  EXPECT_EQ(line, "Threat <a\\nb>");
}

TEST(TextEscapeTest, LongNamesComeBackByteForByteAfterWhatWasThere) {
  // Names longer than the decoder's own buffer, with a character of every width and a byte that
  // is no UTF-8 at every place around its edges: each must come back as its bytes, after the
  // units that were in the string before.
  const std::string pieces[] = {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xff"};
  for (std::size_t length = 55; length < 140; ++length) {
    for (const std::string& piece : pieces) {
      for (std::size_t at = 55; at < 70; ++at) {
        std::string name(at, 'n');
        name += piece;
        while (name.size() < length) name.push_back(static_cast<char>('a' + name.size() % 26));
        u16string_t decoded = Units(u"dir/");
        const bool whole = DecodeFileName(types::string_view(name.data(), name.size()), decoded);
        EXPECT_EQ(whole, piece != "\xff");
        ASSERT_GE(decoded.size(), 4u);
        EXPECT_EQ(std::u16string(decoded.data(), 4), u"dir/");
        types::string_t back;
        ASSERT_EQ(
            EncodeFileName(types::u16string_view(decoded.data() + 4, decoded.size() - 4), back), 0);
        EXPECT_EQ(std::string(back.data(), back.size()), name)
            << "length " << length << ", piece at " << at;
      }
    }
  }
}

}  // namespace
}  // namespace oqa::text
