// The allocator-aware strings: storage, growth, copy and move rules, comparison and errors.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "component/oqa/types/string.h"
#include "test_support.h"

namespace oqa::types {
namespace {

// Exercises the allocator-aware narrow and UTF-16 strings through their public calls and compares
// the results with standard strings or literals. The Text helpers copy exactly size() units, so a
// comparison does not depend on the terminator, which some tests check apart. Storage tests follow
// a text from the inline buffer to the heap and watch capacity, block sizes and references.
// Operation tests cover editing, ordering and the exact texts of exceptions. Allocator tests count
// references and live blocks after the strings have gone out of scope, and stream tests check the
// UTF-16 to UTF-8 output.
std::u16string Text(const u16string_t& s) { return std::u16string(s.data(), s.size()); }
std::string Text(const string_t& s) { return std::string(s.data(), s.size()); }

// With the terminator, both inline buffers span 16 bytes: 8 units of 2 bytes or 16 of 1 byte.
// Filling them exactly must not allocate; the next unit doubles the capacity, from 7 to 14 or from
// 15 to 30.
TEST(StringStorageTest, InlineCapacityAndFirstGrowth) {
  u16string_t wide;
  EXPECT_EQ(wide.capacity(), 7u);
  wide.append(u"1234567", 7);
  EXPECT_EQ(wide.capacity(), 7u);
  wide.push_back(u'8');
  EXPECT_EQ(wide.capacity(), 14u);
  EXPECT_EQ(Text(wide), u"12345678");
  // Growth has to carry the terminator along: data() must stay zero-terminated at index size() on
  // the heap too.
  EXPECT_EQ(wide.data()[wide.size()], 0);

  string_t narrow;
  EXPECT_EQ(narrow.capacity(), 15u);
  narrow.append("123456789012345");
  EXPECT_EQ(narrow.capacity(), 15u);
  narrow.push_back('6');
  EXPECT_EQ(narrow.capacity(), 30u);
  EXPECT_EQ(Text(narrow), "1234567890123456");
}

// When the text no longer fits, the new capacity is max(2 * capacity, size + extra). For {7, 20}
// that is max(14, 27) = 27, and for {0, 40} it is max(14, 40) = 40, since even an empty string
// starts from capacity 7.
TEST(StringStorageTest, GrowthTakesTheGreaterOfDoubleAndNeed) {
  static const struct {
    std::uint64_t first;
    std::uint64_t second;
    std::uint64_t capacity;
  } cases[] = {
      {7, 1, 14},   // doubling wins
      {7, 20, 27},  // the need wins
      {3, 4, 7},    // still inline
      {0, 40, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first * 100 + c.second);
    u16string_t s;
    s.append(c.first, u'a');
    s.append(c.second, u'b');
    EXPECT_EQ(s.capacity(), c.capacity);
    EXPECT_EQ(s.size(), c.first + c.second);
  }
}

// A text given with its length gets a block of exactly that length plus the terminator, (20 + 1) *
// 2 = 42 bytes. A zero-terminated text goes through the growth rule instead, so 10 units end at
// max(14, 10) = 14.
TEST(StringStorageTest, ConstructionFromCountAllocatesExactlyAndFromTextGrows) {
  test::RefCountingAllocator allocator;
  const std::u16string twenty(20, u'x');
  {
    u16string_t exact(twenty.data(), 20, &allocator);
    EXPECT_EQ(exact.capacity(), 20u);
    ASSERT_EQ(allocator.sizes.size(), 1u);
    EXPECT_EQ(allocator.sizes[0], 42u);  // 21 units
    EXPECT_EQ(allocator.refs, 1u);
  }
  // The inner scope ends the string first; only then can the counts show that its block and its
  // reference to the allocator were given back.
  EXPECT_EQ(allocator.refs, 0u);
  EXPECT_EQ(allocator.live, 0);

  u16string_t grown(u"0123456789", &allocator);
  EXPECT_EQ(grown.capacity(), 14u);
  u16string_t short_text(u"abc", 3, &allocator);
  EXPECT_EQ(short_text.capacity(), 7u);

  // Since C++17 the temporary initializes the variable directly, so the capacity is the exact 20
  // of the counted constructor, here with no allocator passed.
  u16string_t copy(u16string_t(twenty.data(), 20));
  EXPECT_EQ(copy.capacity(), 20u);
  EXPECT_EQ(Text(copy), twenty);
}

// The source points into the string's own buffer, which growth replaces. The old text has to stay
// readable until the appended part is copied, or the second half would come from released or
// overwritten memory.
TEST(StringStorageTest, SelfAppendAndSelfInsert) {
  u16string_t s(u"abcdefg");
  s.append(s.data(), s.size());  // grows past the inline buffer
  EXPECT_EQ(Text(s), u"abcdefgabcdefg");
  s.append(s.data(), s.size());  // heap to heap
  EXPECT_EQ(Text(s), u"abcdefgabcdefgabcdefgabcdefg");
  // The string is full again at 28 of 28 units, so even this short range, given as iterators into
  // the old buffer, has to survive a reallocation.
  s.append(s.begin() + 2, s.begin() + 4);
  EXPECT_EQ(Text(s), u"abcdefgabcdefgabcdefgabcdefgcd");

  // The first and third cases grow with the source behind the insertion point, and the second
  // inserts at the very end. The last stays inline (3 + 3 = 6 of 7) and its source straddles the
  // insertion point: inserting "abc" at 2 moves the 'c' away before it is read, yet the result
  // must be "ababcc".
  static const struct {
    const char16_t* text;
    std::uint64_t pos;
    std::uint64_t from;
    std::uint64_t count;
  } cases[] = {
      {u"abcdef", 1, 3, 3}, {u"abcdef", 6, 0, 6}, {u"abcdefghijkl", 0, 2, 10}, {u"abc", 2, 0, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    u16string_t self(c.text);
    self.insert(c.pos, self.data() + c.from, c.count);
    std::u16string expected(c.text);
    // The inserted part is taken from a separate copy, so the expected value does not itself rely
    // on self-insertion.
    expected.insert(c.pos, std::u16string(c.text).substr(c.from, c.count));
    EXPECT_EQ(Text(self), expected);
    EXPECT_EQ(self.data()[self.size()], 0);
  }
}

// The source covers bytes 5 to 14 of a full inline buffer. 15 + 10 = 25 bytes do not fit, and
// doubling to 30 wins over the need.
TEST(StringStorageTest, NarrowSelfAppendAcrossGrowth) {
  string_t s("0123456789abcde");  // 15 bytes, inline and full
  s.append(s.data() + 5, 10);
  EXPECT_EQ(Text(s), "0123456789abcde56789abcde");
  EXPECT_EQ(s.capacity(), 30u);
}

TEST(StringOperationsTest, AppendUnitsAndPartsOfOtherStrings) {
  u16string_t s(u"ab");
  // The repeated unit is passed as a wider integer. A value above 0xFFFF does not fit one unit and
  // appends nothing rather than a truncated unit; 0xFFFF is the largest one accepted.
  s.append(3, 0x10000u);
  EXPECT_EQ(Text(s), u"ab");
  s.append(3, 0xFFFFu);
  EXPECT_EQ(s.size(), 5u);

  const u16string_t source(u"hello");
  u16string_t target;
  target.append(source, 1, 3);
  EXPECT_EQ(Text(target), u"ell");
  // The count is cut to what the source has left: from position 3 of "hello" only "lo" remains. A
  // start equal to the size, as in the next call, is valid and adds nothing; only a start past it
  // throws.
  target.append(source, 3, 100);
  EXPECT_EQ(Text(target), u"elllo");
  target.append(source, 5, 1);
  EXPECT_EQ(Text(target), u"elllo");
  try {
    target.append(source, 6, 1);
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "oqa::basic_string_t::append()");
  }
}

TEST(StringOperationsTest, AssignReplaceResizeReserve) {
  u16string_t s(u"abcdefghij");
  const auto capacity = s.capacity();
  s.assign(u"xyz", 3);
  EXPECT_EQ(Text(s), u"xyz");
  EXPECT_EQ(s.capacity(), capacity);  // nothing given back
  // The source overlaps the destination by one unit, so the units must be moved in an order that
  // does not overwrite 'z' before it is copied.
  s.assign(s.data() + 1, 2);          // overlapping
  EXPECT_EQ(Text(s), u"yz");
  s.assign(u"0123456789012345678901234567890", 31);
  EXPECT_EQ(Text(s), u"0123456789012345678901234567890");
  EXPECT_EQ(s.capacity(), 31u);  // max(2 * 14, 2 + 29)

  s.assign(u"abcdef");
  // Replacement shifts the tail both ways: here two units give way to four and "def" moves right,
  // while the next call puts one unit in place of five and moves it left.
  s.replace(1, 2, u"XYZW", 4);
  EXPECT_EQ(Text(s), u"aXYZWdef");
  s.replace(0, 5, u"q", 1);
  EXPECT_EQ(Text(s), u"qdef");
  s.replace(4, 0, u"!", 1);
  EXPECT_EQ(Text(s), u"qdef!");
  try {
    // Position 6 lies past the size of 5, so this throws although nothing would be removed or
    // inserted. Position 4 above equalled the size and acted as an append.
    s.replace(6, 0, u"", 0);
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "oqa::basic_string_t::replace");
  }

  string_t n("ab");
  n.resize(5, 'z');
  EXPECT_EQ(Text(n), "abzzz");
  // Shrinking writes a new terminator behind the kept part and leaves the capacity alone.
  n.resize(1);
  EXPECT_EQ(Text(n), "a");
  EXPECT_EQ(n.data()[1], 0);
  EXPECT_EQ(n.capacity(), 15u);
  // Growing from size 1 to 20 follows the same rule, max(2 * 15, 20) = 30. The reserve of 100 then
  // beats doubling (60), and the smaller reserve after it does not shrink the buffer.
  n.resize(20, '-');
  EXPECT_EQ(n.capacity(), 30u);
  n.reserve(100);
  EXPECT_EQ(n.capacity(), 100u);
  EXPECT_EQ(n.size(), 20u);
  n.reserve(10);
  EXPECT_EQ(n.capacity(), 100u);
}

// The results are compared for equality, so compare must return exactly -1, 0 or 1 and not just a
// value of the right sign.
TEST(StringOperationsTest, Comparison) {
  static const struct {
    const char16_t* left;
    const char16_t* right;
    int order;
    int order_nocase;
  } cases[] = {
      {u"ab", u"abc", -1, -1},
      {u"abc", u"ab", 1, 1},
      {u"b", u"abc", 1, 1},
      {u"", u"", 0, 0},
      {u"Quarantine", u"QUARANTINE", 1, 0},
      {u"\u00e9", u"\u00c9", 1, 1},  // no fold outside ASCII
      {u"\uffff", u"a", 1, 1},       // units order unsigned
      {u"[", u"a", -1, 1},           // '[' sits between 'Z' and 'a'
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    const u16string_t left(c.left);
    EXPECT_EQ(left.compare(c.right), c.order);
    EXPECT_EQ(left.compare_nocase(c.right), c.order_nocase);
    EXPECT_EQ(u16string_view(c.left).compare(u16string_view(c.right)), c.order);
  }
  // Bytes order unsigned too: 0xFF is 255 and sorts after 'a', whereas as a signed char it would
  // be -1 and sort before it.
  const string_t narrow("\xff");
  EXPECT_EQ(narrow.compare("a"), 1);

  const u16string_t s(u"report.zrp");
  EXPECT_TRUE(s.ends_with(u""));
  EXPECT_TRUE(s.ends_with(u".zrp"));
  EXPECT_TRUE(s.ends_with(u"report.zrp"));
  // A suffix longer than the text is answered with false, before any unit in front of the text
  // could be read.
  EXPECT_FALSE(s.ends_with(u"xreport.zrp"));
  EXPECT_FALSE(s.ends_with(u".ZRP"));
}

TEST(StringOperationsTest, ViewAt) {
  const u16string_view v(u"ab");
  EXPECT_EQ(v.at(1), u'b');
  try {
    (void)v.at(2);
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "oqa::basic_string_view::at()");
  }
}

TEST(StringOperationsTest, PrefixOperator) {
  // The right operand is handed over as an rvalue and is left empty. The prefix needs 6 units, and
  // 6 + 10 = 16 exceeds its capacity, so the result must live in another block.
  u16string_t tail(u"0123456789");
  const char16_t* const tail_data = tail.data();
  u16string_t sum = u"path: " + std::move(tail);
  EXPECT_EQ(Text(sum), u"path: 0123456789");
  EXPECT_EQ(tail.size(), 0u);
  EXPECT_NE(sum.data(), tail_data);  // 16 units outgrow capacity 14
}

TEST(StringOperationsTest, LengthErrors) {
  // Only one unit is readable behind this pointer, so each call must reject the length before it
  // touches the source.
  static const char16_t unit = u'x';
  u16string_t s(u"abc");
  const std::uint64_t huge = u16string_t::max_size();
  // The text names the internal step that checks the length, so resize and reserve report
  // reserve_extra. In cases 0 and 3 the count alone is within the limit, and it is the 3 units
  // already present that push the total over it.
  static const struct {
    int op;
    const char* text;
  } cases[] = {
      {0, "oqa::basic_string_t::reserve_extra()"}, {1, "oqa::basic_string_t::reserve_extra()"},
      {2, "oqa::basic_string_t::reserve_extra()"}, {3, "oqa::basic_string_t::resize_extra_at"},
      {4, "oqa::basic_string_t constructor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      switch (c.op) {
        case 0:
          s.append(&unit, huge);
          break;
        case 1:
          s.resize(huge + 1);
          break;
        case 2:
          s.reserve(huge + 1);
          break;
        case 3:
          s.insert(1, &unit, huge);
          break;
        case 4:
          u16string_t(&unit, huge + 1);
          break;
      }
      FAIL();
    } catch (const std::length_error& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
    // The string is shared by the cases, so each failure must leave it intact for the next one.
    EXPECT_EQ(Text(s), u"abc");
  }
  string_t narrow("abc");
  try {
    narrow.assign("x", string_t::max_size() + 1);
    FAIL();
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "oqa::basic_string_t::resize_extra_at");
  }
  // One unit is kept back for the terminator: (0x7FFFFFFFFFFFFFFE + 1) * 2 bytes still fits in 64
  // bits.
  EXPECT_EQ(string_t::max_size(), 0xFFFFFFFFFFFFFFFEull);
  EXPECT_EQ(u16string_t::max_size(), 0x7FFFFFFFFFFFFFFEull);
}

TEST(StringOperationsTest, AllocationFailureLeavesTheStringAsItWas) {
  test::RefCountingAllocator allocator;
  u16string_t s(u"abcdefg", &allocator);
  // Seven units fit inline, so the string was built without a block. The eighth needs one, and the
  // failed request must surface as bad_alloc before size, text or capacity change.
  allocator.fail_allocations = true;
  EXPECT_THROW(s.append(u"h"), std::bad_alloc);
  EXPECT_EQ(Text(s), u"abcdefg");
  EXPECT_EQ(s.capacity(), 7u);
  EXPECT_THROW(u16string_t(u"0123456789", 10, &allocator), std::bad_alloc);
  allocator.fail_allocations = false;
}

TEST(StringAllocatorTest, CopyAssignmentTakesTheSourceAllocatorOrReusesTheBuffer) {
  test::RefCountingAllocator mine;
  test::RefCountingAllocator theirs;
  {
    u16string_t target(u"0123456789abcdef", &mine);
    const char16_t* const buffer = target.data();
    const u16string_t same(u"xyz", &mine);
    // With equal allocators the target keeps its block, as 3 units fit into it. With different
    // ones it must release its block through its old allocator before it takes over the source's.
    target = same;
    EXPECT_EQ(target.data(), buffer);
    EXPECT_EQ(Text(target), u"xyz");

    const u16string_t other(u"from the other allocator", &theirs);
    target = other;
    EXPECT_EQ(target.get_allocator(), &theirs);
    EXPECT_EQ(Text(target), u"from the other allocator");
    EXPECT_EQ(mine.refs, 1u);  // only `same`
    EXPECT_EQ(mine.live, 0);
    // The references of the second allocator are held by the source and by the target that
    // switched to it.
    EXPECT_EQ(theirs.refs, 2u);
  }
  EXPECT_EQ(mine.refs, 0u);
  EXPECT_EQ(theirs.refs, 0u);
  EXPECT_EQ(theirs.live, 0);
}

TEST(StringAllocatorTest, MoveAssignmentAndMoveConstruction) {
  test::RefCountingAllocator mine;
  test::RefCountingAllocator theirs;
  {
    // The two texts take different paths: an inline text has to be copied into the target, while a
    // heap block can change hands.
    static const struct {
      const char16_t* text;
    } cases[] = {{u"short"}, {u"long enough for the heap"}};
    for (const auto& c : cases) {
      u16string_t target(u"old heap text of the target", &mine);
      u16string_t source(c.text, &theirs);
      target = std::move(source);
      EXPECT_EQ(target.compare(c.text), 0);
      EXPECT_EQ(target.get_allocator(), &theirs);
      EXPECT_EQ(source.size(), 0u);
      // A moved-from string is back in its inline state: empty, terminated, capacity 7, and still
      // holding its allocator.
      EXPECT_EQ(source.capacity(), 7u);
      EXPECT_EQ(source.data()[0], 0);
      EXPECT_EQ(source.get_allocator(), &theirs);
      EXPECT_EQ(mine.live, 0);

      u16string_t moved(std::move(target));
      EXPECT_EQ(moved.compare(c.text), 0);
      EXPECT_EQ(target.size(), 0u);
      target.append(u"still usable");
      EXPECT_EQ(target.compare(u"still usable"), 0);
    }
    string_t narrow_source("narrow");
    string_t narrow;
    narrow = std::move(narrow_source);
    EXPECT_EQ(narrow_source.capacity(), 15u);
    EXPECT_EQ(Text(narrow), "narrow");
  }
  EXPECT_EQ(mine.refs, 0u);
  EXPECT_EQ(theirs.refs, 0u);
  EXPECT_EQ(theirs.live, 0);
}

TEST(StringAllocatorTest, SwapExchangesEverythingAndKeepsInlineTextsAtHome) {
  test::RefCountingAllocator a;
  test::RefCountingAllocator b;
  {
    u16string_t inline_text(u"abc", &a);
    u16string_t heap_text(u"0123456789", &b);
    const char16_t* const heap = heap_text.data();
    inline_text.swap(heap_text);
    // The heap block changes owner by pointer. The inline text must be copied instead, because a
    // pointer into the other object's buffer would dangle once that object is gone.
    EXPECT_EQ(inline_text.data(), heap);
    EXPECT_EQ(Text(inline_text), u"0123456789");
    EXPECT_EQ(inline_text.get_allocator(), &b);
    EXPECT_EQ(Text(heap_text), u"abc");
    EXPECT_EQ(heap_text.capacity(), 7u);
    EXPECT_EQ(heap_text.get_allocator(), &a);
    heap_text.append(u"defghijk");  // grows from its own inline buffer
    EXPECT_EQ(Text(heap_text), u"abcdefghijk");

    u16string_t x(u"x");
    u16string_t y(u"yy");
    x.swap(y);
    EXPECT_EQ(Text(x), u"yy");
    EXPECT_EQ(Text(y), u"x");
    // 2 + 7 = 9 units leave the inline buffer, which shows that x reads from its own buffer after
    // two inline texts were swapped.
    x.append(u"0123456");
    EXPECT_EQ(Text(x), u"yy0123456");
  }
  EXPECT_EQ(a.live + b.live, 0);
  EXPECT_EQ(a.refs + b.refs, 0u);
}

TEST(StringStreamTest, Utf16WritesUtf8) {
  std::ostringstream out;
  // 0xD83D and 0xDE00 form one code point, 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as
  // four bytes. The 0xD800 has no partner and is written as three bytes, ED A0 80; the zero ends
  // the text.
  const char16_t units[] = {u'A', 0xD83D, 0xDE00, 0xE9, 0xD800, 0};
  out << u16string_t(units) << string_t("|x");
  EXPECT_EQ(out.str(), "A\xF0\x9F\x98\x80\xC3\xA9\xED\xA0\x80|x");
}

// Long texts are written in pieces: a surrogate pair at any place, piece ends included, stays one
// code point, and a lone surrogate at the very end stays its 3-byte form.
TEST(StringStreamTest, LongUtf16KeepsPairsAcrossPieces) {
  // The positions lie around multiples of 64: a pair starting at 63 takes units 63 and 64, and one
  // at 127 takes 127 and 128, so each straddles such a multiple.
  for (std::size_t at : {0u, 62u, 63u, 64u, 127u, 128u, 200u}) {
    SCOPED_TRACE(at);
    std::u16string units(at, u'a');
    std::string expected(at, 'a');
    units += u"\U0001F600";
    expected += "\xF0\x9F\x98\x80";
    units += std::u16string(70, u'\u00e9');
    for (int i = 0; i < 70; ++i) expected += "\xC3\xA9";
    // A high surrogate with nothing after it: the writer must not hold it back waiting for a
    // partner, but emit it when the text ends.
    units += char16_t{0xD83D};
    expected += "\xED\xA0\xBD";
    std::ostringstream out;
    out << u16string_t(units.c_str());
    EXPECT_EQ(out.str(), expected);
  }
}

}  // namespace
}  // namespace oqa::types
