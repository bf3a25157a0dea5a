// Assignment and destruction of the tagged variant, tag by tag.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "component/oqa/meta/serobj_descriptor.h"
#include "component/oqa/types/variant.h"
#include "test_support.h"

namespace oqa::types {
namespace {

// The test allocators below are built holding one reference, the test's own, as a created
// object does.

struct Record {
  // Number of records in existence: each constructor adds one and the destructor takes one away,
  // while assignment leaves it alone. A leaked or doubly destroyed copy therefore shows up in the
  // count.
  static int alive;
  std::string text;
  explicit Record(std::string t = "default") : text(std::move(t)) { ++alive; }
  Record(const Record& other) : text(other.text) { ++alive; }
  Record& operator=(const Record&) = default;
  ~Record() { --alive; }
};
int Record::alive = 0;

// Type table handed to the object holders below. Its fifth entry is the descriptor for Record,
// through which a holder copies and destroys an object it knows only by address.
const void* const kRecordType[5] = {nullptr, nullptr, nullptr, nullptr,
                                    &SerObjDescriptorImpl<Record>::Instance()};

std::string Text(const variant_t& v) {
  const auto& s = v.get<string_t>();
  return {s.data(), static_cast<std::size_t>(s.size())};
}

// With 39 characters it exceeds the 15 that a narrow string keeps inline, so each string holding
// it owns one block that the live counts can see.
constexpr char kLong[] = "a text long enough to need a heap block";

TEST(VariantAssign, ScalarsCopyTheirPayloadSize) {
  // Each row pairs a tag with the number of payload bytes that an assignment has to carry over;
  // only that many are compared.
  static const struct {
    std::uint32_t tag;
    std::size_t size;
  } cases[] = {{1, 1}, {2, 1},  {3, 1},  {7, 1},  {4, 2},   {8, 2},      {5, 4},     {9, 4},
               {6, 8}, {10, 8}, {11, 8}, {12, 8}, {16, 16}, {0x4005, 8}, {0x5007, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    unsigned char bytes[16];
    // Each byte gets its own value, 0xA0 to 0xAF, so a shifted or shortened copy cannot match by
    // chance.
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(0xa0 + i);
    struct Sixteen {
      unsigned char b[16];
    } payload;
    std::memcpy(payload.b, bytes, 16);
    const variant_t source = variant_t::FromScalar(c.tag, payload);
    // Starting from a heap string makes the scalar assignment destroy the old value before it
    // overwrites the payload.
    variant_t destination = variant_t::FromString(string_t(kLong));  // freed on retagging
    variant_t::assign(destination, source);
    EXPECT_EQ(destination.tag(), c.tag);
    EXPECT_EQ(std::memcmp(&destination.get<Sixteen>(), bytes, c.size), 0);
    // The same tag copies the bytes only.
    variant_t again = variant_t::FromScalar(c.tag, Sixteen{});
    // The destination starts with a zeroed payload, so a match can only come from this assignment.
    variant_t::assign(again, source);
    EXPECT_EQ(std::memcmp(&again.get<Sixteen>(), bytes, c.size), 0);
  }
  EXPECT_TRUE(variant_t::FromBool(true).as_bool());
  EXPECT_EQ(variant_t::FromBool(true).tag(), 2u);
}

TEST(VariantAssign, EmptyAndUnknownSources) {
  test::RefCountingAllocator allocator{1};
  variant_t destination = variant_t::FromString(string_t(kLong, &allocator));
  EXPECT_EQ(allocator.live, 1);
  // An empty source clears the destination: the string's block is freed and its reference dropped,
  // which leaves the allocator with the test's own.
  variant_t::assign(destination, variant_t());
  EXPECT_TRUE(destination.empty());
  EXPECT_EQ(allocator.live, 0);
  EXPECT_EQ(allocator.refs, 1u);

  // A tag outside the table is never assigned: the destination stays as it is.
  const variant_t unknown = variant_t::FromScalar<std::uint32_t>(0x99, 1);
  variant_t kept = variant_t::FromUInt32(5);
  // Neither the tag nor the value may change, so an unknown tag must be recognized before the old
  // value is destroyed.
  variant_t::assign(kept, unknown);
  EXPECT_EQ(kept.tag(), variant_t::kUInt32);
  EXPECT_EQ(kept.get<std::uint32_t>(), 5u);
}

TEST(VariantAssign, InterfacesAreCounted) {
  test::RefCountingAllocator first{1}, second{1};  // any IObject will do
  variant_t a = variant_t::FromObject(&first);
  EXPECT_EQ(first.refs, 2u);
  variant_t b = variant_t::FromObject(&second);
  variant_t::assign(a, b);  // same tag: the new one is added, the old one released
  EXPECT_EQ(first.refs, 1u);
  // The three references are the test's own, b's and a's. Assigning to c adds a fourth, and the
  // three clear calls bring it back to one.
  EXPECT_EQ(second.refs, 3u);
  variant_t c = variant_t::FromUInt32(1);
  variant_t::assign(c, b);  // another tag
  EXPECT_EQ(second.refs, 4u);
  a.clear();
  b.clear();
  c.clear();
  EXPECT_EQ(second.refs, 1u);
  // A null interface pointer is a valid value: copying and destroying it must skip the counting
  // calls.
  const variant_t null_object = variant_t::FromObject(nullptr);
  variant_t d = null_object;
  EXPECT_EQ(d.get<IObject*>(), nullptr);
}

TEST(VariantAssign, StringsTakeTheSourceAllocatorWhenTheyDiffer) {
  test::RefCountingAllocator mine{1}, theirs{1};
  variant_t destination = variant_t::FromString(string_t("old", &mine));
  const variant_t source = variant_t::FromString(string_t(kLong, &theirs));
  // Both sides hold narrow strings, but the allocators differ, so the destination gives up its
  // reference to the old one and builds its text with the source's.
  variant_t::assign(destination, source);
  EXPECT_EQ(Text(destination), kLong);
  EXPECT_EQ(destination.get<string_t>().get_allocator(), &theirs);
  EXPECT_EQ(mine.refs, 1u);

  // The same allocator: replaced in place.
  variant_t same = variant_t::FromString(string_t("x", &theirs));
  variant_t::assign(same, source);
  EXPECT_EQ(Text(same), kLong);
  EXPECT_EQ(same.get<string_t>().get_allocator(), &theirs);

  const variant_t wide = variant_t::FromU16String(u16string_t(u"wide text", &theirs));
  // The tag changes from narrow to wide here, so the old string is destroyed and a new one is
  // built in its place.
  variant_t::assign(destination, wide);
  EXPECT_EQ(destination.tag(), variant_t::kU16String);
  EXPECT_EQ(destination.get<u16string_t>().compare(u"wide text"), 0);
}

TEST(VariantAssign, AFailedRetaggingLeavesTheDestinationEmpty) {
  test::RefCountingAllocator mine{1}, theirs{1};
  variant_t destination = variant_t::FromString(string_t(kLong, &mine));
  const variant_t source =
      variant_t::FromU16String(u16string_t(u"a wide text beyond inline", &theirs));
  // Allocations fail only after the source is built, so it is the copy that throws. The old value
  // is already destroyed by then, and the destination must be marked empty or its destructor would
  // free the old string again.
  theirs.fail_allocations = true;
  EXPECT_THROW(variant_t::assign(destination, source), std::bad_alloc);
  EXPECT_TRUE(destination.empty());
  EXPECT_EQ(mine.live, 0);
  EXPECT_EQ(mine.refs, 1u);
}

TEST(VariantAssign, ByteVectorsGetExactStorageFromTheSourceAllocator) {
  test::RefCountingAllocator allocator{1}, other{1};
  vector_t<std::uint8_t> bytes(&allocator);
  // Nine single appends grow the capacity from 4 to 8 to 16, so the 9 checked below shows that the
  // copy is sized by its content.
  for (std::uint8_t i = 0; i < 9; ++i) bytes.push_back(i);
  const variant_t source = variant_t::FromBytes(bytes);
  vector_t<std::uint8_t> old_bytes(&other);
  old_bytes.push_back(42);
  variant_t destination = variant_t::FromBytes(old_bytes);
  variant_t::assign(destination, source);
  const auto& copy = destination.get<vector_t<std::uint8_t>>();
  EXPECT_EQ(copy.size(), 9u);
  EXPECT_EQ(copy.capacity(), 9u);
  EXPECT_EQ(copy.get_allocator(), &allocator);
  EXPECT_EQ(copy.data()[8], 8);
  // The remaining two references are the test's own and that of old_bytes; the destination's
  // former vector has released its reference and its block.
  EXPECT_EQ(other.refs, 2u);  // only old_bytes holds it now
  EXPECT_EQ(other.live, 1);
}

TEST(VariantAssign, ObjectHoldersCopyAndFreeThroughTheirHelper) {
  test::RefCountingAllocator allocator{1};
  Record::alive = 0;
  {
    Record original("payload");
    // This holder only points at the record on the stack. The variant makes its own copy from it,
    // in a block from the allocator, so two records exist but only one block is live.
    const blob_holder source_holder{&original, kRecordType, &allocator};
    variant_t source = variant_t::FromBlob(source_holder);
    EXPECT_EQ(Record::alive, 2);
    EXPECT_EQ(allocator.live, 1);
    const auto& held = source.get<blob_holder>();
    EXPECT_NE(held.object, &original);
    EXPECT_EQ(static_cast<Record*>(held.object)->text, "payload");

    variant_t destination;
    variant_t::assign(destination, source);  // a second copy
    EXPECT_EQ(Record::alive, 3);
    // The count stays at 3 because one record is built and one destroyed. The two live blocks
    // belong to the source and the destination.
    variant_t::assign(destination, source);  // same tag: a new copy replaces the old one
    EXPECT_EQ(Record::alive, 3);
    EXPECT_EQ(allocator.live, 2);

    // An empty holder destroys and frees the object it replaces.
    variant_t empty_holder = variant_t::FromBlob(blob_holder{});
    // The tag stays that of a holder although no object is left, so an empty holder is not the
    // same as an empty variant.
    variant_t::assign(destination, empty_holder);
    EXPECT_EQ(destination.tag(), variant_t::kBlob);
    EXPECT_EQ(destination.get<blob_holder>().object, nullptr);
    EXPECT_EQ(Record::alive, 2);
    EXPECT_EQ(allocator.live, 1);

    allocator.fail_allocations = true;
    variant_t other = variant_t::FromUInt32(1);
    // The copy cannot get its block, so the destination ends up empty instead of holding an
    // address without an object.
    EXPECT_THROW(variant_t::assign(other, source), std::bad_alloc);
    EXPECT_TRUE(other.empty());
    allocator.fail_allocations = false;
  }
  EXPECT_EQ(Record::alive, 0);
  EXPECT_EQ(allocator.live, 0);
  EXPECT_EQ(allocator.refs, 1u);
}

TEST(VariantAssign, MovesAndSelfAssignment) {
  test::RefCountingAllocator allocator{1};
  variant_t source = variant_t::FromString(string_t(kLong, &allocator));
  variant_t moved(std::move(source));
  EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(Text(moved), kLong);
  // In a self-assignment the source is also the value to be replaced, so the text must not be
  // freed before it is read.
  variant_t::assign(moved, moved);
  EXPECT_EQ(Text(moved), kLong);
  variant_t target = variant_t::FromUInt32(3);
  target = std::move(moved);
  EXPECT_EQ(Text(target), kLong);
  target.clear();
  // One block served the text through both moves. Zero after a single clear shows that the emptied
  // variants kept no block of their own.
  EXPECT_EQ(allocator.live, 0);
  EXPECT_EQ(allocator.refs, 1u);
}

}  // namespace
}  // namespace oqa::types
