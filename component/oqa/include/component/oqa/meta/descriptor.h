// Byte-coded type descriptors and the interpreter that destroys and copies described values.
//
// A descriptor says how a value is laid out and owned (record, string, vector, optional,
// interface pointer, fixed array, or a type with a helper object); the interpreter re-reads it
// for every value, so no type-specific code is compiled. Descriptors are trusted build-time data
// and are not validated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oqa::meta {

// Flag bits of a described type.
inline constexpr std::uint8_t kFlagNoDestroy = 0x04;    // destroy operations skip the value
inline constexpr std::uint8_t kFlagBitwiseCopy = 0x08;  // copying is a memcpy of size bytes

// Op codes of a described value.
enum DescriptorOp : std::uint8_t {
  kOpNamedType = 0,     // byte index into the reference table
  kOpBuiltin = 1,       // byte kind
  kOpPlain = 2,         // byte, varint; nothing to do
  kOpArray = 3,         // element flags, element size, element ops
  kOpRecord = 4,        // byte, field-list block
  kOpRecord2 = 5,       // byte index, two field-list blocks
  kOpInterface = 6,     // 32-bit value, two varint indices, block; an IObject pointer
  kOpVector = 7,        // element flags, element size, element ops
  kOpOptional = 8,      // element flags, element size, element ops; engaged byte after it
  kOpInterfaceRef = 9,  // byte index of an interface descriptor
  kOpPlain2 = 10,       // two type blocks; nothing to do
  kOpHelper = 11,       // operations in the helper object at table entry 4
};

// Builtin kinds of op 1 that the interpreter acts on; all others are plain.
enum BuiltinKind : std::uint8_t {
  kKindEmpty = 0,
  kKindString = 7,    // oqa::types::basic_string_t<char>
  kKindString16 = 8,  // oqa::types::basic_string_t<char16_t>
  kKindString32 = 9,  // oqa::types::basic_string_t<char32_t>
  kKindInt32 = 20,
  kKindUInt32 = 21,
  kKindInt64 = 22,
  kKindUInt64 = 23,
  kKindAnyValue = 32,  // oqa::meta::AnyValue
};

// The table entry of op 11: the helper object of a type with its own operations.
inline constexpr std::size_t kHelperTableIndex = 4;

// The stored form of one described type.
struct TypeDescriptor {
  const std::uint8_t* encoded;  // block: flags byte, varint size, ops
  const void* const* table;     // referenced descriptors and helpers; may be null
};

struct ByteRange {
  const std::uint8_t* begin = nullptr;
  const std::uint8_t* end = nullptr;
  std::size_t size() const noexcept { return static_cast<std::size_t>(end - begin); }
  bool empty() const noexcept { return begin == end; }
};

// Base-128, least significant group first, at most five bytes; a fifth byte with bit 7 set
// makes the value 0.
std::uint32_t ReadVarUInt(const std::uint8_t*& position) noexcept;
// A varint length n followed by n bytes.
ByteRange ReadBlock(const std::uint8_t*& position) noexcept;

// An opened descriptor. Code that describes a value inline builds one directly, its op pointer
// aimed straight at an op sequence.
struct DescriptorCursor {
  const void* const* table = nullptr;
  std::uint64_t size = 0;
  std::uint8_t flags = 0;
  const std::uint8_t* ops = nullptr;
  std::uint64_t opsLength = 0;

  constexpr DescriptorCursor() noexcept = default;
  constexpr DescriptorCursor(const void* const* t, std::uint64_t s, std::uint8_t f,
                             const std::uint8_t* o, std::uint64_t n) noexcept
      : table(t), size(s), flags(f), ops(o), opsLength(n) {}
  explicit DescriptorCursor(const TypeDescriptor& descriptor) noexcept;

  // A type block's content (flags byte, size varint, ops) read with this cursor's table.
  static DescriptorCursor FromBlock(const void* const* table, ByteRange block) noexcept;
  const std::uint8_t* opsEnd() const noexcept { return ops + opsLength; }
};

// The inline descriptors the framework itself uses.
const DescriptorCursor& EmptyDescriptor() noexcept;
const DescriptorCursor& Int32Descriptor() noexcept;
const DescriptorCursor& UInt32Descriptor() noexcept;
const DescriptorCursor& Int64Descriptor() noexcept;
const DescriptorCursor& UInt64Descriptor() noexcept;
const DescriptorCursor& StringDescriptor() noexcept;

// Destroys one value in place; its storage is not freed. Callers skip values whose own flags
// carry kFlagNoDestroy. Never fails.
void DestroyObject(const DescriptorCursor& cursor, void* value) noexcept;
// Destroys [first, last) with stride element.size, from the last element to the first. The
// element cursor describes each element; `cursor` is the enclosing descriptor.
void DestroyRange(const DescriptorCursor& cursor, const DescriptorCursor& element, void* first,
                  void* last) noexcept;
void DestroyBuiltinRange(std::uint8_t kind, const DescriptorCursor& element, void* first,
                         void* last) noexcept;
void DestroyFields(const void* const* table, ByteRange fields, void* record) noexcept;
void DestroyFieldLists(void* record, const void* const* table, ByteRange list1,
                       ByteRange list2) noexcept;

// Copy-constructs one value into uninitialised storage.
void CopyObject(const DescriptorCursor& cursor, void* destination, const void* source);
// Bitwise when the cursor's flags carry kFlagBitwiseCopy, otherwise CopyObject.
void CopyConstructValue(const DescriptorCursor& cursor, void* destination, const void* source);
// Copy-constructs [first, last) into uninitialised storage at destination. When an element
// fails, the elements this call already built are destroyed (last first) and the failure
// propagates.
void CopyRange(const DescriptorCursor& cursor, const DescriptorCursor& element, const void* first,
               const void* last, void* destination);
void CopyBuiltinRange(std::uint8_t kind, const DescriptorCursor& element, const void* first,
                      const void* last, void* destination);
void CopyArray(const DescriptorCursor& element, const void* first, const void* last,
               void* destination);
void CopyVector(void* destination, const void* source, const DescriptorCursor& element);
void CopyFieldLists(void* destination, const void* source, const void* const* table,
                    ByteRange list1, ByteRange list2);
void CopyInterfaceRange(const void* first, const void* last, void* destination) noexcept;

}  // namespace oqa::meta
