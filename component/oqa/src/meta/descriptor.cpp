// The descriptor interpreter: destroy and copy-construct described values, ranges with rollback.
#include "component/oqa/meta/descriptor.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "builtin_strings.h"
#include "component/oqa/meta/any_value.h"
#include "component/oqa/meta/serobj_descriptor.h"
#include "component/oqa/rtl/iobject.h"
#include "component/oqa/services/allocator.h"

namespace oqa::meta {

namespace {

// Destroys and copy-constructs values whose types are known only from encoded descriptors. A
// DescriptorCursor carries size, flags and op bytes; the first op picks the case in DestroyObject
// or CopyObject, which recurse into elements, fields and table entries. CopyConstructValue tries
// the bitwise flag before it falls back to CopyObject. Range functions serve arrays and vectors,
// and a copy that throws midway destroys what it had built. The readers move the position they are
// given, so parts must be read in their encoded order.
std::uint8_t* Bytes(void* p) noexcept { return static_cast<std::uint8_t*>(p); }
const std::uint8_t* Bytes(const void* p) noexcept { return static_cast<const std::uint8_t*>(p); }

// The layout of oqa::types::vector_t as the interpreter sees it.
struct VectorLayout {
  std::uint8_t* begin;
  std::uint8_t* end;
  // CopyVector sets this equal to end, so a copy has no spare capacity.
  std::uint8_t* capacityEnd;
  // Null means the buffer belongs to malloc and free; otherwise the vector owns one reference to
  // the allocator.
  IAllocator* allocator;
};

// The element description of ops 3, 7 and 8: element flags, element size, ops to the end of
// the enclosing op sequence.
DescriptorCursor ElementCursor(const DescriptorCursor& cursor, const std::uint8_t* p) noexcept {
  // p is this function's own copy, so the caller's position does not move.
  const std::uint8_t flags = *p++;
  const std::uint32_t size = ReadVarUInt(p);
  return {cursor.table, size, flags, p, static_cast<std::uint64_t>(cursor.opsEnd() - p)};
}

DescriptorCursor TableEntry(const void* const* table, std::uint8_t index) noexcept {
  return DescriptorCursor(*static_cast<const TypeDescriptor*>(table[index]));
}

const SerObjDescriptorHelper* Helper(const void* const* table) noexcept {
  // This one slot of the table holds the helper object, not a TypeDescriptor as the slots read by
  // TableEntry do.
  return static_cast<const SerObjDescriptorHelper*>(table[kHelperTableIndex]);
}

// Op 9 behaves as op 6 only when the referenced descriptor describes an interface pointer.
bool RefersToInterface(const DescriptorCursor& cursor, const std::uint8_t* p) noexcept {
  const DescriptorCursor target = TableEntry(cursor.table, *p);
  // Only the first op of the target counts; a target that itself refers to an interface is not
  // followed further.
  return target.opsLength > 0 && target.ops[0] == kOpInterface;
}

void ReleaseInterface(void* slot) noexcept {
  if (IObject* object = *static_cast<IObject**>(slot)) object->Release();
}

void CopyInterface(void* destination, const void* source) noexcept {
  // The destination is raw storage: a pointer already there is overwritten without a Release.
  IObject* object = *static_cast<IObject* const*>(source);
  *static_cast<IObject**>(destination) = object;
  if (object) object->AddRef();
}

// One field entry of a field list.
struct Field {
  std::uint64_t offset;
  DescriptorCursor type;
};

Field ReadField(const void* const* table, const std::uint8_t*& p) noexcept {
  // An entry is a name length, the name, an offset and a type block. The bytes 2, 'i', 'd', 8 and
  // then a block give a field at offset 8; the name itself is skipped.
  const std::uint8_t nameLength = *p++;
  p += nameLength;
  const std::uint32_t offset = ReadVarUInt(p);
  return {offset, DescriptorCursor::FromBlock(table, ReadBlock(p))};
}

void DestroyValueUnlessPlain(const DescriptorCursor& type, void* value) noexcept {
  if (!(type.flags & kFlagNoDestroy)) DestroyObject(type, value);
}

// Destroys, last first, the elements [first, current) that a range copy already built.
class RollbackGuard {
 public:
  RollbackGuard(const DescriptorCursor& element, std::uint8_t* start) noexcept
      : element_(element), start_(start), current_(start) {}
  RollbackGuard(const RollbackGuard&) = delete;
  RollbackGuard& operator=(const RollbackGuard&) = delete;
  ~RollbackGuard() {
    // Dismiss sets current_ back to start_, so a finished copy ends here with nothing destroyed.
    if (current_ == start_ || (element_.flags & kFlagNoDestroy)) return;
    DestroyRange(element_, element_, start_, current_);
  }
  // Must be called only after an element is fully built; the element whose copy threw then stays
  // outside the range to destroy.
  void Advance() noexcept { current_ += element_.size; }
  void Dismiss() noexcept { current_ = start_; }

 private:
  // Held by reference, so the element cursor must outlive the guard.
  const DescriptorCursor& element_;
  std::uint8_t* start_;
  std::uint8_t* current_;
};

// The n-th field (in list order, list 1 before list 2) of a record's field lists.
Field NthField(const void* const* table, const ByteRange (&lists)[2], std::size_t n) noexcept {
  for (const ByteRange& list : lists) {
    for (const std::uint8_t* p = list.begin; p < list.end;) {
      const Field field = ReadField(table, p);
      // n counts down across both lists. If list 1 has two fields, n = 2 passes both and returns
      // the first field of list 2.
      if (n-- == 0) return field;
    }
  }
  return {};  // not reached for n below the field count
}

}  // namespace

// Each byte gives 7 bits, lowest first, and a set high bit means that another byte follows. The
// bytes 0x96 0x01 give 22 + (1 << 7) = 150.
std::uint32_t ReadVarUInt(const std::uint8_t*& position) noexcept {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t byte = *position++;
    value |= static_cast<std::uint32_t>(byte & 0x7f) << (7 * i);
    if (!(byte & 0x80)) return value;
  }
  const std::uint8_t last = *position++;
  // A fifth byte that asks for a sixth makes the result 0, with the position already past all five
  // bytes.
  if (last & 0x80) return 0;
  // Only the low 4 bits of the fifth byte fit; the shift drops the others.
  return value | (static_cast<std::uint32_t>(last) << 28);
}

ByteRange ReadBlock(const std::uint8_t*& position) noexcept {
  const std::uint32_t length = ReadVarUInt(position);
  // The block must be captured before the position jumps over it. For the bytes 3, a, b, c it
  // covers a to c, and the position ends after c.
  ByteRange block{position, position + length};
  position += length;
  return block;
}

DescriptorCursor::DescriptorCursor(const TypeDescriptor& descriptor) noexcept
    : DescriptorCursor(FromBlock(descriptor.table, [&] {
        // ReadBlock moves its argument, so it works on a local copy and the descriptor stays as it
        // is.
        const std::uint8_t* p = descriptor.encoded;
        return ReadBlock(p);
      }())) {}

DescriptorCursor DescriptorCursor::FromBlock(const void* const* table, ByteRange block) noexcept {
  const std::uint8_t* p = block.begin;
  // A block starts with one flags byte and the size; whatever is left up to its end is the op
  // sequence.
  const std::uint8_t flags = *p++;
  const std::uint32_t size = ReadVarUInt(p);
  return {table, size, flags, p, static_cast<std::uint64_t>(block.end - p)};
}

namespace {
// Cursors only point at their ops, so these arrays need static storage.
constexpr std::uint8_t kEmptyOps[] = {kOpBuiltin, kKindEmpty};
constexpr std::uint8_t kInt32Ops[] = {kOpBuiltin, kKindInt32};
constexpr std::uint8_t kUInt32Ops[] = {kOpBuiltin, kKindUInt32};
constexpr std::uint8_t kInt64Ops[] = {kOpBuiltin, kKindInt64};
constexpr std::uint8_t kUInt64Ops[] = {kOpBuiltin, kKindUInt64};
constexpr std::uint8_t kStringOps[] = {kOpBuiltin, kKindString};
}  // namespace

const DescriptorCursor& EmptyDescriptor() noexcept {
  // With size 0 an AnyValue of this type allocates nothing.
  static constexpr DescriptorCursor c{nullptr, 0, 0x1f, kEmptyOps, 2};
  return c;
}
const DescriptorCursor& Int32Descriptor() noexcept {
  static constexpr DescriptorCursor c{nullptr, 4, 0x1e, kInt32Ops, 2};
  return c;
}
const DescriptorCursor& UInt32Descriptor() noexcept {
  static constexpr DescriptorCursor c{nullptr, 4, 0x1e, kUInt32Ops, 2};
  return c;
}
const DescriptorCursor& Int64Descriptor() noexcept {
  static constexpr DescriptorCursor c{nullptr, 8, 0x1e, kInt64Ops, 2};
  return c;
}
const DescriptorCursor& UInt64Descriptor() noexcept {
  static constexpr DescriptorCursor c{nullptr, 8, 0x1e, kUInt64Ops, 2};
  return c;
}
const DescriptorCursor& StringDescriptor() noexcept {
  // Not constexpr like the others, because the string size is defined in another source file.
  // Flags of 0 send strings through the real copy and destroy code.
  static const DescriptorCursor c{nullptr, detail::kStringKindSize, 0x00, kStringOps, 2};
  return c;
}

// ---- destroy -------------------------------------------------------------------------------

void DestroyObject(const DescriptorCursor& cursor, void* value) noexcept {
  if (cursor.opsLength == 0) return;
  const std::uint8_t* p = cursor.ops + 1;
  switch (cursor.ops[0]) {
    case kOpNamedType: {
      const DescriptorCursor target = TableEntry(cursor.table, *p);
      DestroyValueUnlessPlain(target, value);
      break;
    }
    case kOpBuiltin:
      // A single value is handled as a range of one element, from value to value + size.
      DestroyBuiltinRange(*p, cursor, value, Bytes(value) + cursor.size);
      break;
    case kOpArray: {
      const DescriptorCursor element = ElementCursor(cursor, p);
      // The element count is not stored but follows from the sizes: 12 bytes with 4-byte elements
      // make three. An element size of 0 gives no count, so it is skipped.
      if (!(element.flags & kFlagNoDestroy) && element.size) {
        DestroyRange(cursor, element, value, Bytes(value) + cursor.size);
      }
      break;
    }
    case kOpRecord: {
      // One byte between the op and the field list is stepped over unread.
      ++p;
      DestroyFields(cursor.table, ReadBlock(p), value);
      break;
    }
    case kOpRecord2: {
      ++p;
      // The two blocks lie one after the other, so list 1 must be read first for list 2 to be
      // found.
      const ByteRange list1 = ReadBlock(p);
      const ByteRange list2 = ReadBlock(p);
      DestroyFieldLists(value, cursor.table, list1, list2);
      break;
    }
    case kOpInterface:
      ReleaseInterface(value);
      break;
    case kOpVector: {
      const DescriptorCursor element = ElementCursor(cursor, p);
      auto* vector = static_cast<VectorLayout*>(value);
      if (!(element.flags & kFlagNoDestroy) && element.size) {
        DestroyRange(cursor, element, vector->begin, vector->end);
      }
      vector->end = vector->begin;
      if (vector->allocator) {
        // Free comes before Release, since the Release may drop the last reference to the
        // allocator.
        vector->allocator->Free(vector->begin);
        vector->allocator->Release();
      } else {
        std::free(vector->begin);
      }
      break;
    }
    case kOpOptional: {
      const DescriptorCursor element = ElementCursor(cursor, p);
      // The engaged byte sits directly behind the payload, at offset element.size.
      if (Bytes(value)[element.size] != 0) DestroyValueUnlessPlain(element, value);
      break;
    }
    case kOpInterfaceRef:
      if (RefersToInterface(cursor, p)) ReleaseInterface(value);
      break;
    case kOpHelper:
      Helper(cursor.table)->Destroy(value);
      break;
    default:  // plain values (ops 2 and 10) and unknown ops
      break;
  }
}

void DestroyRange(const DescriptorCursor& cursor, const DescriptorCursor& element, void* first,
                  void* last) noexcept {
  (void)cursor;
  // A size of 0 would keep the loop below from ever moving. kFlagNoDestroy is not tested here;
  // callers do that first.
  if (element.size == 0 || element.opsLength == 0) return;
  if (element.ops[0] == kOpBuiltin) {
    DestroyBuiltinRange(element.ops[1], element, first, last);
    return;
  }
  // Runs from last to first, the reverse of the order in which CopyRange builds.
  for (std::uint8_t* p = Bytes(last); p > Bytes(first);) {
    p -= element.size;
    DestroyObject(element, p);
  }
}

void DestroyBuiltinRange(std::uint8_t kind, const DescriptorCursor& element, void* first,
                         void* last) noexcept {
  const std::uint64_t stride = element.size;
  if (stride == 0) return;
  switch (kind) {
    case kKindString:
    case kKindString16:
    case kKindString32:
      for (std::uint8_t* p = Bytes(last); p > Bytes(first);) {
        p -= stride;
        detail::DestroyStringKind(kind, p);
      }
      break;
    case kKindAnyValue:
      for (std::uint8_t* p = Bytes(last); p > Bytes(first);) {
        p -= stride;
        // This also frees the heap block that the AnyValue owns.
        reinterpret_cast<AnyValue*>(p)->~AnyValue();
      }
      break;
    default:
      break;
  }
}

void DestroyFields(const void* const* table, ByteRange fields, void* record) noexcept {
  for (const std::uint8_t* p = fields.begin; p < fields.end;) {
    const Field field = ReadField(table, p);
    // Fields go in list order here, while the rollback in CopyFieldLists runs backwards.
    DestroyValueUnlessPlain(field.type, Bytes(record) + field.offset);
  }
}

void DestroyFieldLists(void* record, const void* const* table, ByteRange list1,
                       ByteRange list2) noexcept {
  DestroyFields(table, list1, record);
  DestroyFields(table, list2, record);
}

// ---- copy ----------------------------------------------------------------------------------

void CopyObject(const DescriptorCursor& cursor, void* destination, const void* source) {
  if (cursor.opsLength == 0) return;
  const std::uint8_t* p = cursor.ops + 1;
  switch (cursor.ops[0]) {
    case kOpNamedType:
      CopyConstructValue(TableEntry(cursor.table, *p), destination, source);
      break;
    case kOpBuiltin:
      CopyBuiltinRange(*p, cursor, source, Bytes(source) + cursor.size, destination);
      break;
    case kOpArray: {
      const DescriptorCursor element = ElementCursor(cursor, p);
      // The flag is the element's, but the size copied is the whole array's, so one memcpy covers
      // all elements.
      if (element.flags & kFlagBitwiseCopy) {
        if (cursor.size) std::memcpy(destination, source, cursor.size);
      } else {
        CopyArray(element, source, Bytes(source) + cursor.size, destination);
      }
      break;
    }
    case kOpRecord: {
      ++p;
      const ByteRange list = ReadBlock(p);
      // A record with one list passes an empty second one and so shares the rollback.
      CopyFieldLists(destination, source, cursor.table, list, ByteRange{});
      break;
    }
    case kOpRecord2: {
      ++p;
      const ByteRange list1 = ReadBlock(p);
      const ByteRange list2 = ReadBlock(p);
      CopyFieldLists(destination, source, cursor.table, list1, list2);
      break;
    }
    case kOpInterface:
      CopyInterface(destination, source);
      break;
    case kOpVector:
      CopyVector(destination, source, ElementCursor(cursor, p));
      break;
    case kOpOptional: {
      const DescriptorCursor element = ElementCursor(cursor, p);
      const std::uint8_t engaged = Bytes(source)[element.size];
      // The engaged byte is written in both cases; the payload of a disengaged optional stays
      // unbuilt.
      Bytes(destination)[element.size] = engaged;
      if (engaged) CopyConstructValue(element, destination, source);
      break;
    }
    case kOpInterfaceRef:
      if (RefersToInterface(cursor, p)) CopyInterface(destination, source);
      break;
    case kOpHelper:
      Helper(cursor.table)->Construct(destination, source);
      break;
    default:  // plain values (ops 2 and 10) are copied only through the bitwise flag
      break;
  }
}

void CopyConstructValue(const DescriptorCursor& cursor, void* destination, const void* source) {
  if (cursor.flags & kFlagBitwiseCopy) {
    // memcpy must not get null pointers even for 0 bytes, so the call is skipped when there is
    // nothing to copy.
    if (cursor.size) std::memcpy(destination, source, cursor.size);
    return;
  }
  CopyObject(cursor, destination, source);
}

void CopyRange(const DescriptorCursor& cursor, const DescriptorCursor& element, const void* first,
               const void* last, void* destination) {
  (void)cursor;
  if (element.size == 0 || element.opsLength == 0) return;
  if (element.flags & kFlagBitwiseCopy) {
    const auto bytes = static_cast<std::size_t>(Bytes(last) - Bytes(first));
    if (bytes) std::memcpy(destination, first, bytes);
    return;
  }
  switch (element.ops[0]) {
    case kOpBuiltin:
      CopyBuiltinRange(element.ops[1], element, first, last, destination);
      return;
    case kOpInterface:
      // Needs no guard, because copying interface pointers is noexcept.
      CopyInterfaceRange(first, last, destination);
      return;
    default:
      break;
  }
  RollbackGuard guard(element, Bytes(destination));
  std::uint8_t* to = Bytes(destination);
  for (const std::uint8_t* from = Bytes(first); from < Bytes(last); from += element.size) {
    // CopyObject can be called directly, since the bitwise flag was ruled out above.
    CopyObject(element, to, from);
    guard.Advance();
    to += element.size;
  }
  // Without this the guard would destroy the finished copy on return.
  guard.Dismiss();
}

void CopyBuiltinRange(std::uint8_t kind, const DescriptorCursor& element, const void* first,
                      const void* last, void* destination) {
  const std::uint64_t stride = element.size;
  if (stride == 0) return;
  switch (kind) {
    case kKindString:
    case kKindString16:
    case kKindString32: {
      // A string copy may throw when it allocates; the guard then destroys the strings already
      // built.
      RollbackGuard guard(element, Bytes(destination));
      std::uint8_t* to = Bytes(destination);
      for (const std::uint8_t* from = Bytes(first); from < Bytes(last); from += stride) {
        detail::CopyStringKind(kind, to, from);
        guard.Advance();
        to += stride;
      }
      guard.Dismiss();
      break;
    }
    case kKindAnyValue: {
      RollbackGuard guard(element, Bytes(destination));
      std::uint8_t* to = Bytes(destination);
      for (const std::uint8_t* from = Bytes(first); from < Bytes(last); from += stride) {
        // The new AnyValue is built from the source's parts and gets a heap block of its own, so
        // this can throw as well.
        const auto& source = *reinterpret_cast<const AnyValue*>(from);
        ::new (to) AnyValue(source.cursor(), source.value(), source.typeId());
        guard.Advance();
        to += stride;
      }
      guard.Dismiss();
      break;
    }
    default:  // plain kinds are copied only through the bitwise flag
      break;
  }
}

void CopyArray(const DescriptorCursor& element, const void* first, const void* last,
               void* destination) {
  CopyRange(element, element, first, last, destination);
}

void CopyVector(void* destination, const void* source, const DescriptorCursor& element) {
  const auto& from = *static_cast<const VectorLayout*>(source);
  IAllocator* allocator = from.allocator;
  // This reference belongs to the copy, so each failure path below has to release it.
  if (allocator) allocator->AddRef();
  // Used bytes, not capacity: three 8-byte elements take 24 bytes even if the source has room for
  // ten.
  const auto bytes = static_cast<std::size_t>(from.end - from.begin);
  std::uint8_t* storage = nullptr;
  // An empty source leaves all three pointers null, but the copy still keeps its allocator
  // reference.
  if (bytes) {
    storage = static_cast<std::uint8_t*>(allocator ? allocator->Alloc(bytes) : std::malloc(bytes));
    if (!storage) {
      if (allocator) allocator->Release();
      throw std::bad_alloc();
    }
    try {
      if (element.flags & kFlagBitwiseCopy) {
        std::memcpy(storage, from.begin, bytes);
      } else {
        CopyRange(element, element, from.begin, from.end, storage);
      }
    } catch (...) {
      // CopyRange has already destroyed the elements it built, so only the memory and the
      // allocator reference are left to give back.
      if (allocator) {
        allocator->Free(storage);
        allocator->Release();
      } else {
        std::free(storage);
      }
      throw;
    }
  }
  ::new (destination) VectorLayout{storage, storage + bytes, storage + bytes, allocator};
}

void CopyFieldLists(void* destination, const void* source, const void* const* table,
                    ByteRange list1, ByteRange list2) {
  const ByteRange lists[2] = {list1, list2};
  std::size_t copied = 0;
  try {
    for (const ByteRange& list : lists) {
      // ++copied runs only after a field's copy has returned. If the third field throws, copied is
      // 2, and the fields with index 1 and 0 are destroyed.
      for (const std::uint8_t* p = list.begin; p < list.end; ++copied) {
        const Field field = ReadField(table, p);
        CopyConstructValue(field.type, Bytes(destination) + field.offset,
                           Bytes(source) + field.offset);
      }
    }
  } catch (...) {
    // A record is never left half built: the fields copied so far go, last first. Re-walking
    // the lists costs nothing on the path that succeeds.
    for (std::size_t i = copied; i-- > 0;) {
      const Field field = NthField(table, lists, i);
      DestroyValueUnlessPlain(field.type, Bytes(destination) + field.offset);
    }
    throw;
  }
}

void CopyInterfaceRange(const void* first, const void* last, void* destination) noexcept {
  auto* to = static_cast<IObject**>(destination);
  for (auto* from = static_cast<IObject* const*>(first); from < static_cast<IObject* const*>(last);
       ++from, ++to) {
    // Each pointer copied adds one reference, which the destroy side later gives back with
    // Release.
    CopyInterface(to, from);
  }
}

}  // namespace oqa::meta
