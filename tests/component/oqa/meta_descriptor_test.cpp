// The byte-coded type descriptors, the interpreter's copy and destroy, and AnyValue.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/oqa/meta/any_value.h"
#include "component/oqa/meta/descriptor.h"
#include "component/oqa/meta/serobj_descriptor.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"
#include "test_support.h"

namespace oqa::meta {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds type descriptors byte by byte and runs the descriptor-driven copy and destroy code over
// them. Varint, Block, Type and FieldEntry encode, from the inside out, the layout that
// ReadVarUInt, ReadBlock and DescriptorCursor read back, while Inline wraps bare ops in a cursor
// without encoding flags and size. The copy tests hand such a cursor to CopyObject or CopyRange
// with raw storage as the target, and DestroyObject later undoes the copy from the same
// description. Tracked and the counting allocator record what happened: the first in a log reached
// through a static pointer, the second in its counters.
Bytes Varint(std::uint32_t v) {
  Bytes out;
  // The body runs before the test, so zero still gives one byte, 0x00. For 128 the first pass
  // stores 0x80 (low bits 0, more to come) and the second stores 0x01.
  do {
    std::uint8_t b = v & 0x7f;
    v >>= 7;
    if (v) b |= 0x80;
    out.push_back(b);
  } while (v);
  return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Prefixes the content with its length in bytes, the length itself not counted. Empty content
// becomes the single byte 0x00.
Bytes Block(const Bytes& content) {
  return Cat({Varint(static_cast<std::uint32_t>(content.size())), content});
}
// A type block's content: flags, size, ops.
Bytes Type(std::uint8_t flags, std::uint32_t size, const Bytes& ops) {
  return Cat({{flags}, Varint(size), ops});
}
// A field is a one-byte name length, the name, its offset and the type as a block. The length is
// cast to a byte, so a name must stay within 255 characters.
Bytes FieldEntry(const std::string& name, std::uint32_t offset, const Bytes& type) {
  return Cat({{static_cast<std::uint8_t>(name.size())},
              Bytes(name.begin(), name.end()),
              Varint(offset),
              Block(type)});
}
// The cursor points into the caller's ops and table and owns neither, so both must outlive it.
// That is why the tests keep ops in named variables.
DescriptorCursor Inline(std::uint8_t flags, std::uint32_t size, const Bytes& ops,
                        const void* const* table = nullptr) {
  return {table, size, flags, ops.data(), ops.size()};
}

// The test allocators below are built holding one reference, the test's own, as a created
// object does.

// A record type with its own operations (op 11) that logs them and can refuse to copy.
struct Tracked {
  static std::vector<std::string>* log;
  // Makes every copy throw, whereas the name kRefused makes only that one object refuse, which
  // lets a test fail in the middle of a range.
  static bool fail_copy;
  std::string name;
  Tracked() : name("default") { log->push_back("construct default"); }
  static constexpr const char* kRefused = "refused";
  Tracked(const Tracked& other) : name(other.name) {
    // Throws before logging, and a constructor that throws gets no destructor call, so a refused
    // copy leaves no trace at all in the log.
    if (fail_copy || name == kRefused) throw std::bad_alloc();
    log->push_back("copy " + name);
  }
  Tracked& operator=(const Tracked& other) {
    name = other.name;
    log->push_back("assign " + name);
    return *this;
  }
  ~Tracked() { log->push_back("destroy " + name); }
};
std::vector<std::string>* Tracked::log = nullptr;
bool Tracked::fail_copy = false;

// Points the static log at this fixture's own vector for the length of one test. Tracked writes
// through that pointer unchecked, so a Tracked object may exist only between SetUp and TearDown;
// locals of a test body meet this, as they die before TearDown.
class MetaDescriptor : public ::testing::Test {
 protected:
  void SetUp() override {
    Tracked::log = &log_;
    Tracked::fail_copy = false;
  }
  void TearDown() override { Tracked::log = nullptr; }
  // Table whose entry 4 is the helper of Tracked.
  const void* table_[5] = {nullptr, nullptr, nullptr, nullptr,
                           &SerObjDescriptorImpl<Tracked>::Instance()};
  std::vector<std::string> log_;
};

TEST(MetaVarint, ReadsGroupsAndTheFifthByteRule) {
  static const struct {
    Bytes bytes;
    std::uint32_t value;
    std::size_t consumed;
  } cases[] = {
      {{0x00}, 0, 1},
      {{0x7f}, 127, 1},
      {{0x80, 0x01}, 128, 2},
      {{0xff, 0xff, 0xff, 0xff, 0x0f}, 0xffffffffu, 5},
      {{0x80, 0x80, 0x80, 0x80, 0x0f}, 0xf0000000u, 5},
      {{0x80, 0x80, 0x80, 0x80, 0x8f, 0x01}, 0, 5},  // fifth byte with bit 7: the value is 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const std::uint8_t* p = c.bytes.data();
    // ReadVarUInt moves p past what it read, so the distance from the start is the number of bytes
    // consumed. Four groups of 7 bits fill 28 bits and the fifth byte adds the top four: 0x0f
    // shifted by 28 is 0xf0000000. In the last row the sixth byte stays unread.
    EXPECT_EQ(ReadVarUInt(p), c.value);
    EXPECT_EQ(static_cast<std::size_t>(p - c.bytes.data()), c.consumed);
  }
  // The 0x55 after the zero length belongs to whatever follows, so reading the empty block must
  // advance by one byte only.
  const Bytes empty_block = {0x00, 0x55};
  const std::uint8_t* p = empty_block.data();
  EXPECT_TRUE(ReadBlock(p).empty());
  EXPECT_EQ(p, empty_block.data() + 1);
}

TEST(MetaVarint, OpensEncodedDescriptors) {
  // Length 4, then flags 0x1e, size 4 and the two op bytes. The three bytes in front of the ops
  // take one byte each, hence int32 + 3 below. The last byte, 0x14, is 20, the type id that an
  // integer AnyValue reports.
  const std::uint8_t int32[] = {0x04, 0x1e, 0x04, 0x01, 0x14};
  const DescriptorCursor c(TypeDescriptor{int32, nullptr});
  EXPECT_EQ(c.size, 4u);
  EXPECT_EQ(c.flags, 0x1e);
  ASSERT_EQ(c.opsLength, 2u);
  EXPECT_EQ(c.ops, int32 + 3);
  EXPECT_EQ(c.ops[1], kKindInt32);

  const std::uint8_t empty[] = {0x04, 0x1f, 0x00, 0x01, 0x00};
  const DescriptorCursor e(TypeDescriptor{empty, nullptr});
  EXPECT_EQ(e.size, 0u);
  EXPECT_EQ(e.flags, EmptyDescriptor().flags);
  EXPECT_EQ(e.ops[0], kOpBuiltin);
  EXPECT_EQ(e.ops[1], kKindEmpty);
}

TEST(MetaAnyValue, EmptyAndIntegerValues) {
  const AnyValue empty;
  EXPECT_EQ(empty.value(), nullptr);
  const AnyValue empty_copy(empty);
  EXPECT_EQ(empty_copy.value(), nullptr);

  const AnyValue number = AnyValue::FromInt32(-7);
  const AnyValue copy(number);
  ASSERT_NE(copy.value(), nullptr);
  // The copy must hold its own storage: equal pointers would mean that two values share one
  // object.
  EXPECT_NE(copy.value(), number.value());
  EXPECT_EQ(*static_cast<const std::int32_t*>(copy.value()), -7);
  EXPECT_EQ(copy.typeId(), 20u);
  EXPECT_EQ(copy.cursor().size, 4u);
}

TEST(MetaAnyValue, NestedAnyValueCarriesItsTypeId) {
  const Bytes ops = {kOpBuiltin, kKindAnyValue};
  // The held object is itself an AnyValue, so copying it into outer has to copy the inner value
  // along with its type id, 7 for text, and not just its bytes.
  const DescriptorCursor holder = Inline(0, sizeof(AnyValue), ops);
  const AnyValue inner = AnyValue::FromText("abc", 3);
  const AnyValue outer(holder, &inner, 32);
  const auto* copied = static_cast<const AnyValue*>(outer.value());
  EXPECT_EQ(copied->typeId(), 7u);
  const auto& text = *static_cast<const types::string_t*>(copied->value());
  EXPECT_EQ(std::string(text.data(), text.size()), "abc");
}

TEST_F(MetaDescriptor, VectorCopyHasExactCapacityAndSharesTheAllocator) {
  test::RefCountingAllocator allocator{1};
  types::vector_t<std::int32_t> source(&allocator);
  for (int i = 1; i <= 10; ++i) source.push_back(i * 11);
  // Leaves 11, 22 and 33 in a buffer with room for at least ten, so a copy that took over the
  // capacity instead of the size would show.
  for (int i = 0; i < 7; ++i) source.pop_back();
  ASSERT_GE(source.capacity(), 10u);
  // Read after the source took its own reference, so the copy must account for exactly one more.
  const std::uint32_t refs_before = allocator.refs;

  // The element follows the op directly as flags, size and ops, with no block length in front,
  // unlike the type of a record field.
  const Bytes ops = Cat({{kOpVector, 0x1e}, Varint(4), {kOpBuiltin, kKindInt32}});
  const DescriptorCursor cursor = Inline(0, sizeof(source), ops);
  alignas(types::vector_t<std::int32_t>) unsigned char storage[sizeof(source)];
  CopyObject(cursor, storage, &source);
  auto& copy = *reinterpret_cast<types::vector_t<std::int32_t>*>(storage);
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy.capacity(), 3u);
  EXPECT_EQ(copy.get_allocator(), &allocator);
  EXPECT_EQ(allocator.refs, refs_before + 1);
  EXPECT_EQ(copy.data()[2], 33);

  // The storage is a plain byte array, so no destructor runs by itself. This call has to give back
  // the reference that the copy took on the allocator.
  DestroyObject(cursor, storage);
  EXPECT_EQ(allocator.refs, refs_before);
}

TEST_F(MetaDescriptor, OptionalCopiesOnlyAnEngagedElement) {
  const Bytes ops =
      Cat({{kOpOptional, 0}, Varint(sizeof(types::string_t)), {kOpBuiltin, kKindString}});
  // The engaged flag is the byte right after the element, at offset sizeof(string_t). The extra 8
  // bytes hold it and keep the size a multiple of the alignment.
  const DescriptorCursor cursor = Inline(0, sizeof(types::string_t) + 8, ops);
  struct alignas(8) Storage {
    unsigned char bytes[sizeof(types::string_t) + 8];
  };

  Storage disengaged{};
  disengaged.bytes[sizeof(types::string_t)] = 0;
  Storage target;
  // Fills the target with a pattern so that a write to the element would be visible. Running the
  // string's destructor over these bytes in the destroy below would act on garbage pointers.
  std::memset(&target, 0xcd, sizeof(target));
  CopyObject(cursor, &target, &disengaged);
  EXPECT_EQ(target.bytes[sizeof(types::string_t)], 0);
  EXPECT_EQ(target.bytes[0], 0xcd);  // the element stays untouched
  DestroyObject(cursor, &target);    // nothing to destroy

  Storage engaged;
  ::new (&engaged) types::string_t("a text longer than the inline part");
  engaged.bytes[sizeof(types::string_t)] = 1;
  // Reuses the same target. That is allowed because it holds no live element after the disengaged
  // copy, and CopyObject constructs and does not assign.
  CopyObject(cursor, &target, &engaged);
  const auto& text = *reinterpret_cast<types::string_t*>(&target);
  EXPECT_EQ(std::string(text.data(), text.size()), "a text longer than the inline part");
  DestroyObject(cursor, &target);
  DestroyObject(cursor, &engaged);
}

TEST_F(MetaDescriptor, RangeCopyRollsBackWhatItBuiltWhenAnElementFails) {
  test::RefCountingAllocator allocator{1};
  types::string_t sources[3] = {types::string_t("first text beyond inline", &allocator),
                                types::string_t("second text beyond inline", &allocator),
                                types::string_t("third text beyond inline", &allocator)};
  // Forgets earlier frees so that the list holds only what the rollback returns. With 3
  // allocations counted so far, fail_at becomes 6: the copies take numbers 4 and 5, and number 6
  // fails.
  allocator.freed.clear();
  allocator.fail_at = allocator.allocations + 3;  // the copy of the third string
  const int live_before = allocator.live;

  const Bytes ops = {kOpBuiltin, kKindString};
  const DescriptorCursor element = Inline(0, sizeof(types::string_t), ops);
  alignas(types::string_t) unsigned char storage[sizeof(sources)];
  EXPECT_THROW(CopyRange(element, element, sources, sources + 3, storage), std::bad_alloc);
  // Both finished copies have given back their blocks. The storage is raw again, so the test must
  // not destroy it a second time.
  EXPECT_EQ(allocator.live, live_before);
  ASSERT_EQ(allocator.freed.size(), 2u);
  // The second copy goes first, then the first one; the sources are untouched.
  EXPECT_NE(allocator.freed[0], sources[1].data());
  EXPECT_NE(allocator.freed[1], sources[0].data());
  EXPECT_EQ(std::string(sources[2].data(), sources[2].size()), "third text beyond inline");
}

TEST_F(MetaDescriptor, RangeRollbackDestroysLastFirst) {
  const Bytes ops = {kOpHelper};
  const DescriptorCursor element = Inline(0, sizeof(Tracked), ops, table_);
  Tracked sources[3];
  sources[0].name = "a";
  sources[1].name = "b";
  // The refusal hangs on this one name, so "a" and "b" are copied first and there is something to
  // roll back.
  sources[2].name = Tracked::kRefused;
  // Drops the three "construct default" entries of the sources.
  log_.clear();
  alignas(Tracked) unsigned char storage[sizeof(sources)];
  EXPECT_THROW(CopyRange(element, element, sources, sources + 3, storage), std::bad_alloc);
  EXPECT_EQ(log_, (std::vector<std::string>{"copy a", "copy b", "destroy b", "destroy a"}));
}

TEST_F(MetaDescriptor, RecordFieldsInListOrderAndHalfBuiltRecordsUndone) {
  // Op 5 with list 1 = {x: Tracked at 0}, list 2 = {y: Tracked at sizeof(Tracked)}.
  const Bytes tracked = Type(0, sizeof(Tracked), {kOpHelper});
  const Bytes ops = Cat({{kOpRecord2, 0},
                         Block(FieldEntry("x", 0, tracked)),
                         Block(FieldEntry("y", sizeof(Tracked), tracked))});
  const DescriptorCursor record = Inline(0, 2 * sizeof(Tracked), ops, table_);
  // Two adjacent objects stand in for a record with fields at 0 and sizeof(Tracked), matching the
  // offsets in the ops.
  Tracked source[2];
  source[0].name = "x";
  source[1].name = "y";
  log_.clear();

  alignas(Tracked) unsigned char storage[2 * sizeof(Tracked)];
  CopyObject(record, storage, source);
  DestroyObject(record, storage);
  // Fields are destroyed in list order too, x before y, while the rollback of a range goes
  // backwards. The sources are still alive here, so their destruction is not in the log.
  EXPECT_EQ(log_, (std::vector<std::string>{"copy x", "copy y", "destroy x", "destroy y"}));

  // A string field copied before a failing field is destroyed again.
  test::RefCountingAllocator allocator{1};
  struct Mixed {
    types::string_t text;
    Tracked tracked;
  };
  const Bytes mixed_ops =
      Cat({{kOpRecord, 0},
           Block(Cat(
               {FieldEntry("text", 0, Type(0, sizeof(types::string_t), {kOpBuiltin, kKindString})),
                FieldEntry("tracked", offsetof(Mixed, tracked),
                           Type(0, sizeof(Tracked), {kOpHelper}))}))});
  const DescriptorCursor mixed = Inline(0, sizeof(Mixed), mixed_ops, table_);
  Mixed from{types::string_t("a string that needs a heap block", &allocator), Tracked()};
  const int live_before = allocator.live;
  // Set only now, so the text field is copied and takes a heap block before the tracked field
  // throws. The live count returns to its old value only if that block is freed.
  Tracked::fail_copy = true;
  alignas(Mixed) unsigned char to[sizeof(Mixed)];
  EXPECT_THROW(CopyObject(mixed, to, &from), std::bad_alloc);
  Tracked::fail_copy = false;
  EXPECT_EQ(allocator.live, live_before);
}

TEST_F(MetaDescriptor, InterfacePointersAndReferences) {
  test::RefCountingAllocator object{1};  // any IObject will do
  IObject* source = &object;
  void* target = nullptr;

  const Bytes interface_ops = Cat({{kOpInterface, 1, 2, 3, 4}, Varint(0), Varint(0), Block({})});
  CopyObject(Inline(0, sizeof(void*), interface_ops), &target, &source);
  EXPECT_EQ(target, source);
  // One reference is the test's own and one belongs to the copied pointer; destroying the copy
  // gives the second back.
  EXPECT_EQ(object.refs, 2u);
  DestroyObject(Inline(0, sizeof(void*), interface_ops), &target);
  EXPECT_EQ(object.refs, 1u);

  // Op 9 to an interface descriptor acts as op 6; to anything else it does nothing.
  const Bytes interface_block = Block(Type(0, 8, interface_ops));
  const Bytes int_block = Block(Type(0x1e, 4, {kOpBuiltin, kKindInt32}));
  const TypeDescriptor interface_type{interface_block.data(), nullptr};
  const TypeDescriptor int_type{int_block.data(), nullptr};
  // The byte after op 9 is an index into this table: 0 picks the interface type, 1 the integer
  // type.
  const void* table[] = {&interface_type, &int_type};
  const Bytes ref_to_interface = {kOpInterfaceRef, 0};
  const Bytes ref_to_other = {kOpInterfaceRef, 1};

  target = nullptr;
  CopyObject(Inline(0, 8, ref_to_interface, table), &target, &source);
  EXPECT_EQ(object.refs, 2u);
  DestroyObject(Inline(0, 8, ref_to_interface, table), &target);
  EXPECT_EQ(object.refs, 1u);

  target = nullptr;
  CopyObject(Inline(0, 8, ref_to_other, table), &target, &source);
  EXPECT_EQ(target, nullptr);
  // Stores the pointer without adding a reference. If the destroy released it, the count would
  // fall from 1 to 0.
  target = source;
  DestroyObject(Inline(0, 8, ref_to_other, table), &target);
  EXPECT_EQ(object.refs, 1u);
}

TEST_F(MetaDescriptor, ArraysNamedTypesAndPlainValues) {
  // A fixed array of three strings described through a named type.
  const Bytes string_block = Block(Type(0, sizeof(types::string_t), {kOpBuiltin, kKindString}));
  const TypeDescriptor string_type{string_block.data(), nullptr};
  const void* table[] = {&string_type};
  // The ops give the element size but no count. The count follows from the total size in the
  // cursor: 3 * sizeof(string_t) over sizeof(string_t) is 3.
  const Bytes array_ops = Cat({{kOpArray, 0}, Varint(sizeof(types::string_t)), {kOpNamedType, 0}});
  const DescriptorCursor array = Inline(0, 3 * sizeof(types::string_t), array_ops, table);
  types::string_t source[3] = {types::string_t("one"), types::string_t("two, a longer text"),
                               types::string_t("three")};
  alignas(types::string_t) unsigned char storage[sizeof(source)];
  CopyObject(array, storage, source);
  const auto* copy = reinterpret_cast<types::string_t*>(storage);
  EXPECT_EQ(std::string(copy[1].data(), copy[1].size()), "two, a longer text");
  EXPECT_NE(copy[1].data(), source[1].data());
  DestroyObject(array, storage);

  // A plain value is copied only through the bitwise flag.
  const Bytes plain_ops = Cat({{kOpPlain, 0}, Varint(0)});
  std::uint64_t from = 0x1122334455667788, to = 0;
  // Without the flag this op writes nothing, so the target keeps its zero.
  CopyConstructValue(Inline(0, 8, plain_ops), &to, &from);
  EXPECT_EQ(to, 0u);
  CopyConstructValue(Inline(kFlagBitwiseCopy, 8, plain_ops), &to, &from);
  EXPECT_EQ(to, from);
}

TEST_F(MetaDescriptor, HelperObjectOperations) {
  const SerObjDescriptorHelper& helper = SerObjDescriptorImpl<Tracked>::Instance();
  test::RefCountingAllocator allocator{1};
  Tracked source;
  source.name = "s";
  log_.clear();
  void* created = helper.Create(&source, &allocator);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(static_cast<Tracked*>(created)->name, "s");
  // Moving an object onto itself reports success but does no assignment, which is why the log has
  // no entry for it.
  EXPECT_EQ(helper.Move(created, created), 1);
  Tracked other;
  // The source comes first and the target second: the log says "assign s", and the other direction
  // would give "assign default".
  EXPECT_EQ(helper.Move(&source, &other), 1);
  // Destroy runs only the destructor. The memory goes back in a separate call, which must come
  // second.
  helper.Destroy(created);
  allocator.Free(created);
  // Lets the very next allocation fail. Create then answers null and constructs nothing; the
  // single "construct default" in the log comes from other.
  allocator.fail_at = allocator.allocations + 1;
  EXPECT_EQ(helper.Create(nullptr, &allocator), nullptr);
  EXPECT_EQ(log_,
            (std::vector<std::string>{"copy s", "construct default", "assign s", "destroy s"}));
}

}  // namespace
}  // namespace oqa::meta
