// The allocator-aware vector: growth rule, element lifetimes, copy rules and errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "component/oqa/detail/fixed_string.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"
#include "test_support.h"

namespace oqa::types {
namespace {

// Checks the allocator-aware vector from outside: how capacity grows, how elements are built,
// moved and destroyed, and what remains after a failure. Capacities are compared exactly, so they
// pin the growth rule. Element lifetimes are followed through the Tracked counters, and storage
// through the test allocators' counts, read once the vectors have left their scope. The last test
// covers the fixed 256-byte string buffer.
TEST(VectorGrowthTest, CapacityFollowsTheRule) {
  static const struct {
    std::uint64_t first;
    std::uint64_t second;
    std::uint64_t capacity;
  } cases[] = {
      {1, 0, 4},    // at least 4
      {5, 0, 8},    // 4 elements, then doubled
      {3, 10, 13},  // count below n: count + n
      {4, 4, 8},    // count not below n: doubled
      {0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first * 100 + c.second);
    vector_t<std::uint32_t> v;
    for (std::uint64_t i = 0; i < c.first; ++i) v.push_back(static_cast<std::uint32_t>(i));
    // The append comes after single pushes have set the capacity. For {3, 10} the vector holds 3
    // of 4, and 3 < 10 gives 3 + 10 = 13; for {4, 4} it doubles to 8. Appending zero copies to an
    // empty vector allocates nothing.
    v.append_copies(c.second, 7u);
    EXPECT_EQ(v.capacity(), c.capacity);
    ASSERT_EQ(v.size(), c.first + c.second);
    for (std::uint64_t i = 0; i < c.first; ++i) EXPECT_EQ(v[i], i);
    for (std::uint64_t i = c.first; i < v.size(); ++i) EXPECT_EQ(v[i], 7u);
  }
}

// Reserved room keeps the elements (strings moved, not copied) and takes appends up to it in
// place; a smaller reserve changes nothing.
TEST(VectorGrowthTest, ReservedRoomTakesAppendsInPlace) {
  vector_t<basic_string_t<char16_t>> v;
  v.push_back(basic_string_t<char16_t>(u"a folder name longer than inline room"));
  v.push_back(basic_string_t<char16_t>(u"b"));
  // The text is longer than 7 units and so lives on the heap; its address stays the same only if
  // growth moves the string instead of copying it.
  const char16_t* first_text = v[0].data();
  v.reserve(100);
  EXPECT_EQ(v.capacity(), 100u);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].data(), first_text);  // moved: the text stayed where it was
  EXPECT_EQ(v[1].size(), 1u);
  EXPECT_EQ(v[1][0], u'b');
  const auto* storage = &v[0];
  // 2 + 98 = 100 fills the reserved room exactly, so no push may relocate the elements.
  for (int i = 0; i < 98; ++i) v.push_back(basic_string_t<char16_t>(u"c"));
  EXPECT_EQ(&v[0], storage);
  EXPECT_EQ(v.capacity(), 100u);
  v.reserve(10);
  EXPECT_EQ(v.capacity(), 100u);
  EXPECT_EQ(&v[0], storage);
}

TEST(VectorGrowthTest, BytesZerosAndLimits) {
  vector_t<unsigned char> bytes;
  bytes.push_back(0xAB);
  bytes.append_zeros(10);
  ASSERT_EQ(bytes.size(), 11u);
  EXPECT_EQ(bytes.capacity(), 11u);
  EXPECT_EQ(bytes[0], 0xAB);
  for (std::uint64_t i = 1; i < 11; ++i) EXPECT_EQ(bytes[i], 0);

  EXPECT_EQ(vector_t<std::uint32_t>::max_size(), 0x3FFFFFFFFFFFFFFFull);
  EXPECT_EQ(vector_t<void*>::max_size(), 0x1FFFFFFFFFFFFFFFull);
  try {
    // The count is 2^64 - 6, and adding the 11 elements present would wrap to 5. The limit must
    // therefore be checked without trusting the wrapped sum.
    bytes.append_zeros(~std::uint64_t{0} - 5);
    FAIL();
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "vector::append");
  }
  EXPECT_EQ(bytes.size(), 11u);
}

TEST(VectorGrowthTest, AppendingAnOwnElementWhileGrowing) {
  vector_t<u16string_t> v;
  for (int i = 0; i < 4; ++i) v.emplace_back(u"a string that lives on the heap");
  ASSERT_EQ(v.capacity(), 4u);
  // The argument refers to an element in the storage that this push replaces, as 4 of 4 places are
  // taken. Moving the elements first would leave v[0] empty and append an empty string.
  v.push_back(v[0]);  // the copy is built before the old elements move
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[4].compare(u"a string that lives on the heap"), 0);
  EXPECT_EQ(v[0].compare(u"a string that lives on the heap"), 0);
}

// Counts live instances; throws when the countdown reaches zero.
struct Tracked {
  static inline int live = 0;
  // Constructions still allowed before one throws: 0 throws at once, a positive value drops by one
  // each time, and a negative value switches the countdown off.
  static inline int throw_after = -1;
  explicit Tracked(int v) : value(v) {
    if (throw_after == 0) throw std::runtime_error("no more");
    if (throw_after > 0) --throw_after;
    ++live;
  }
  // Copies go through the counting constructor, so they use up the countdown and can throw.
  Tracked(const Tracked& other) : Tracked(other.value) {}
  // Moves skip the countdown and cannot throw, so relocating elements during growth never fails
  // halfway.
  Tracked(Tracked&& other) noexcept : value(other.value) { ++live; }
  Tracked& operator=(Tracked&& other) noexcept {
    value = other.value;
    return *this;
  }
  ~Tracked() { --live; }
  int value;
};

TEST(VectorGrowthTest, AFailingMakerLeavesTheVectorAsItWas) {
  test::RefCountingAllocator allocator;
  {
    vector_t<Tracked> v(&allocator);
    v.emplace_back(1);
    v.emplace_back(2);
    Tracked::throw_after = 2;
    // Needs growth (2 + 3 > 4): two are built, the third throws.
    EXPECT_THROW(v.append(3, [](Tracked* p) { new (p) Tracked(9); }), std::runtime_error);
    // The two new elements were destroyed again and the larger block was freed, which leaves the 2
    // old elements in their one block of 4.
    EXPECT_EQ(Tracked::live, 2);
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(v.capacity(), 4u);
    EXPECT_EQ(allocator.live, 1);
    // In place (room for 2): the first is built, the second throws.
    Tracked::throw_after = 1;
    EXPECT_THROW(v.append(2, [](Tracked* p) { new (p) Tracked(9); }), std::runtime_error);
    EXPECT_EQ(Tracked::live, 2);
    EXPECT_EQ(v.size(), 2u);
    Tracked::throw_after = -1;

    allocator.fail_allocations = true;
    // 2 + 3 = 5 exceeds the capacity of 4, so a new block is requested. Its failure must come
    // before any element is touched, and the values still add up to 1 + 2 = 3.
    EXPECT_THROW(v.append_copies(3, Tracked(5)), std::bad_alloc);
    allocator.fail_allocations = false;
    EXPECT_EQ(v[0].value + v[1].value, 3);
    // Erasing the front moves the value 2 down by move assignment and destroys the last place, so
    // the live count drops by one.
    v.erase(v.begin());
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].value, 2);
  }
  EXPECT_EQ(Tracked::live, 0);
  EXPECT_EQ(allocator.live, 0);
  EXPECT_EQ(allocator.refs, 0u);
}

TEST(VectorCopyTest, CopyAssignmentTakesTheSourceAllocatorAndExactSize) {
  test::RefCountingAllocator mine;
  test::RefCountingAllocator theirs;
  {
    vector_t<u16string_t> target(&mine);
    target.emplace_back(u"old element of the target");
    vector_t<u16string_t> source(&theirs);
    // The elements get the allocator as well, so the copy can be checked for keeping it in each
    // string, apart from the vector's own.
    for (int i = 0; i < 5; ++i) source.emplace_back(u"x", &theirs);
    target = source;
    EXPECT_EQ(target.get_allocator(), &theirs);
    EXPECT_EQ(target.size(), 5u);
    // Five single appends left the source with room for 8, but the copy is sized to the 5
    // elements.
    EXPECT_EQ(target.capacity(), 5u);
    EXPECT_EQ(target[4].get_allocator(), &theirs);
    EXPECT_EQ(mine.live, 0);
    EXPECT_EQ(mine.refs, 0u);

    const vector_t<u16string_t> empty(&mine);
    const auto blocks = mine.sizes.size();
    // Assigning an empty vector drops the storage and must not request a block, which the
    // unchanged size log shows.
    target = empty;
    EXPECT_EQ(target.capacity(), 0u);
    EXPECT_EQ(mine.sizes.size(), blocks);

    vector_t<u16string_t> moved(std::move(source));
    EXPECT_EQ(moved.size(), 5u);
    EXPECT_TRUE(source.empty());
  }
  EXPECT_EQ(mine.refs + theirs.refs, 0u);
  EXPECT_EQ(mine.live + theirs.live, 0);
}

TEST(VectorSortTest, StringsSortInCompareOrder) {
  vector_t<u16string_t> v;
  for (const char16_t* text : {u"b", u"abc", u"ab", u"", u"\uffff", u"B"}) v.emplace_back(text);
  // The sort uses the strings' own less-than, so the expected order ties it to compare: by unit
  // value, upper case before lower case, and a prefix before the longer text.
  std::sort(v.begin(), v.end());
  const char16_t* expected[] = {u"", u"B", u"ab", u"abc", u"b", u"\uffff"};
  for (std::uint64_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].compare(expected[i]), 0) << i;
}

TEST(FixedString256Test, KeepsWhatFitsAndCountsTheFreeRoom) {
  oqa::detail::FixedString256 buffer;
  // One of the 256 bytes is kept for the terminator. The 8 characters appended next leave 255 - 8
  // = 247.
  EXPECT_EQ(buffer.free_room(), 255u);
  buffer.append("dlopen: ");
  EXPECT_STREQ(buffer.c_str(), "dlopen: ");
  EXPECT_EQ(buffer.free_room(), 247u);

  oqa::detail::FixedString256 full;
  const std::string long_text(300, 'x');
  // A text that is too long is cut at 255 characters and not refused, and appending to a full
  // buffer changes nothing.
  full.append(long_text.c_str());
  EXPECT_EQ(full.size(), 255u);
  EXPECT_EQ(full.free_room(), 0u);
  EXPECT_EQ(std::string(full.c_str()), std::string(255, 'x'));
  full.append("more");
  EXPECT_EQ(full.size(), 255u);
}

}  // namespace
}  // namespace oqa::types
