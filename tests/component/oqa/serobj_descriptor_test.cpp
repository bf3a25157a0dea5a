// The serialisation descriptor model: the array and vector helpers, the value references and
// the optional value's copies and moves.
#include <cstring>
#include <string>

#include "component/oqa/meta/serobj_descriptor.h"
#include "component/oqa/types/optional.h"
#include "test_support.h"

namespace oqa {
namespace {

using ByteVector = types::vector_t<unsigned char>;

// A fixed array answers the same helper calls as a growing vector, but Resize accepts only its
// exact length: one less or one more is kUnexpected, and null storage is kInvalidArgument.
TEST(SerVectorHelperTest, FixedArraysKeepTheirLength) {
  unsigned char a2[2] = {}, a8[8] = {}, a16[16] = {}, a32[32] = {};
  static const struct {
    const SerVectorHelper* helper;
    std::uint32_t length;
  } arrays[] = {
      {&kSerVectorHelper<unsigned char[2]>, 2},
      {&kSerVectorHelper<unsigned char[8]>, 8},
      {&kSerVectorHelper<unsigned char[16]>, 16},
      {&kSerVectorHelper<unsigned char[32]>, 32},
  };
  // Runs parallel to the table above. The helper gets a bare address and cannot tell the array's
  // real length, so the order of both lists must match.
  unsigned char* storage[] = {a2, a8, a16, a32};
  for (std::size_t i = 0; i < std::size(arrays); ++i) {
    const auto& c = arrays[i];
    SCOPED_TRACE(c.length);
    EXPECT_EQ(c.helper->Resize(storage[i], c.length), rc::kOk);
    EXPECT_EQ(c.helper->Resize(storage[i], c.length - 1), rc::kUnexpected);
    EXPECT_EQ(c.helper->Resize(storage[i], c.length + 1), rc::kUnexpected);
    EXPECT_EQ(c.helper->Resize(nullptr, c.length), rc::kInvalidArgument);
    std::uint32_t count = 0;
    EXPECT_EQ(c.helper->GetCount(storage[i], &count), rc::kOk);
    EXPECT_EQ(count, c.length);
    void* element = nullptr;
    EXPECT_EQ(c.helper->GetElement(storage[i], c.length - 1, &element), rc::kOk);
    // For the array of 8 the last index is 7, seven bytes past the start; index 8 is refused.
    EXPECT_EQ(element, storage[i] + c.length - 1);
    EXPECT_EQ(c.helper->GetElement(storage[i], c.length, &element), rc::kInvalidArgument);
    // A non-null start that is not read through, so the null seen afterwards was written by the
    // failing call.
    const SerObjDescriptor* descriptor = reinterpret_cast<const SerObjDescriptor*>(&count);
    EXPECT_EQ(c.helper->GetElementDescriptor(&descriptor), rc::kNotFound);
    EXPECT_EQ(descriptor, nullptr);
    std::uint32_t kind = 0;
    EXPECT_EQ(c.helper->GetKind(&kind), rc::kOk);
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(c.helper->GetKind(nullptr), rc::kInvalidArgument);
  }
}

TEST(SerVectorHelperTest, ByteVectorGrowsWithZerosAndShrinks) {
  const SerVectorHelper& helper = kSerVectorHelper<ByteVector>;
  test::RefCountingAllocator allocator{1};
  {
    ByteVector bytes(&allocator);
    EXPECT_EQ(helper.Resize(&bytes, 3), rc::kOk);
    ASSERT_EQ(bytes.size(), 3u);
    // The OR is zero only if all three bytes are.
    EXPECT_EQ(bytes[0] | bytes[1] | bytes[2], 0);
    EXPECT_GE(allocator.live.load(), 1);  // through the vector's own allocator
    bytes[0] = 9;
    EXPECT_EQ(helper.Resize(&bytes, 1), rc::kOk);
    ASSERT_EQ(bytes.size(), 1u);
    // Shrinking from 3 to 1 keeps the leading element.
    EXPECT_EQ(bytes[0], 9);
    std::uint32_t count = 0;
    EXPECT_EQ(helper.GetCount(&bytes, &count), rc::kOk);
    EXPECT_EQ(count, 1u);
    void* element = nullptr;
    EXPECT_EQ(helper.GetElement(&bytes, 0, &element), rc::kOk);
    EXPECT_EQ(element, bytes.data());
    // Index 1 was valid at size 3; the bound follows the current size.
    EXPECT_EQ(helper.GetElement(&bytes, 1, &element), rc::kInvalidArgument);
    EXPECT_EQ(helper.GetCount(nullptr, &count), rc::kInvalidArgument);

    // A growth the allocator refuses comes back as its code; the vector stays as it was.
    allocator.fail_allocations = true;
    EXPECT_EQ(helper.Resize(&bytes, 1000), rc::kOutOfMemory);
    EXPECT_EQ(bytes.size(), 1u);
    allocator.fail_allocations = false;
  }
  // The vector ended with the inner scope, so each block it took must have been given back.
  EXPECT_EQ(allocator.live.load(), 0);
  const SerObjDescriptor* descriptor = nullptr;
  EXPECT_EQ(helper.GetElementDescriptor(&descriptor), rc::kNotFound);
  EXPECT_EQ(descriptor, nullptr);
  std::uint32_t kind = 0;
  EXPECT_EQ(helper.GetKind(&kind), rc::kOk);
  EXPECT_EQ(kind, 1u);
}

TEST(SerTypeReferenceTest, ValueReferencesCarryTheirHelpersRightAfterThem) {
  const auto check = [](const SerTypeReference& ref, std::uint32_t flags, std::uint64_t size) {
    EXPECT_EQ(ref.constant1, 2u);
    EXPECT_EQ(ref.constant2, 2u);
    EXPECT_EQ(ref.flags, flags);
    EXPECT_EQ(ref.size, size);
    // The helper has to start at the first byte after the reference, with no gap. The casts to
    // char pointers make the difference count bytes.
    EXPECT_EQ(reinterpret_cast<const char*>(ref.helper) - reinterpret_cast<const char*>(&ref),
              static_cast<std::ptrdiff_t>(sizeof(SerTypeReference)));
  };
  check(kSerPlainValueReference<unsigned long>.reference, kSerReferencePlainValue, 8);
  check(kSerPlainValueReference<bool>.reference, kSerReferencePlainValue, 1);
  // The size is that of the held value, not of the optional around it: the optional bool gives 1,
  // just as the plain bool does.
  check(kSerOptionalReference<unsigned long>.reference, kSerReferenceOptionalValue, 8);
  check(kSerOptionalReference<bool>.reference, kSerReferenceOptionalValue, 1);
  EXPECT_EQ(kSerOptionalReference<bool>.reference.element,
            &kSerPlainValueReference<bool>.reference);
  // An optional's reference has a cell, which holds null here, while a plain value's has no cell
  // at all; code must test the cell pointer before reading through it.
  EXPECT_EQ(*kSerOptionalReference<bool>.reference.cell, nullptr);
  EXPECT_EQ(kSerPlainValueReference<bool>.reference.cell, nullptr);
}

TEST(OptionalTest, CopiesCarryOnlyASetValueAndMovesEmptyTheSource) {
  types::optional_t<bool> unset;
  const unsigned char odd = 0x7f;
  // 0x7f is neither false nor true, so loading it as a bool is undefined. The copy must test
  // whether a value is set before touching it, and its own value then stays false.
  std::memcpy(&unset.value, &odd, 1);  // what an outside writer may leave
  const types::optional_t<bool> copy(unset);
  EXPECT_FALSE(copy.has_value());
  EXPECT_FALSE(copy.value);

  types::optional_t<std::uint64_t> set;
  set = 42;
  types::optional_t<std::uint64_t> target;
  target = set;
  EXPECT_TRUE(target.has_value());
  EXPECT_EQ(target.value, 42u);
  types::optional_t<std::uint64_t> moved(std::move(set));
  EXPECT_TRUE(moved.has_value());
  EXPECT_FALSE(set.has_value());  // NOLINT(bugprone-use-after-move): a move empties it
  // A move also zeroes the source's value, so 42 does not linger behind an unset flag.
  EXPECT_EQ(set.value, 0u);
  // Assigning an empty optional clears a target that held 42.
  target = types::optional_t<std::uint64_t>();
  EXPECT_FALSE(target.has_value());
}

}  // namespace
}  // namespace oqa
