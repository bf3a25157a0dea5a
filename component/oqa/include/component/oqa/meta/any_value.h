// A heap-held value of any described type; the value of every exception property.
#pragma once

#include <cstdint>

#include "component/oqa/meta/descriptor.h"

namespace oqa::meta {

// Owns its value, allocated with malloc (null when the described size is 0). The type id names
// the value's type for readers that format it; for builtin values it equals the builtin kind.
class AnyValue {
 public:
  AnyValue() noexcept : cursor_(EmptyDescriptor()) {}
  // Copy-constructs a value of the described type from source (which may be null only when
  // the size is 0). Throws std::bad_alloc when malloc fails.
  AnyValue(const DescriptorCursor& cursor, const void* source, std::uint32_t typeId);
  // The cursor and a copy of the value; the type id is the caller's business to carry, as the
  // descriptor interpreter does, but copying an AnyValue as a whole keeps it too.
  AnyValue(const AnyValue& other);
  AnyValue& operator=(const AnyValue& other);
  AnyValue(AnyValue&& other) noexcept;
  AnyValue& operator=(AnyValue&& other) noexcept;
  ~AnyValue();

  static AnyValue FromInt32(std::int32_t v) { return {Int32Descriptor(), &v, kKindInt32}; }
  static AnyValue FromUInt32(std::uint32_t v) { return {UInt32Descriptor(), &v, kKindUInt32}; }
  static AnyValue FromInt64(std::int64_t v) { return {Int64Descriptor(), &v, kKindInt64}; }
  static AnyValue FromUInt64(std::uint64_t v) { return {UInt64Descriptor(), &v, kKindUInt64}; }
  // An 8-bit string value (kind 7) on the C heap.
  static AnyValue FromText(const char* text, std::size_t length);

  const DescriptorCursor& cursor() const noexcept { return cursor_; }
  void* value() noexcept { return value_; }
  const void* value() const noexcept { return value_; }
  std::uint32_t typeId() const noexcept { return type_id_; }
  void setTypeId(std::uint32_t id) noexcept { type_id_ = id; }

  void swap(AnyValue& other) noexcept;

 private:
  void Reset() noexcept;

  DescriptorCursor cursor_;
  void* value_ = nullptr;
  std::uint32_t type_id_ = kKindEmpty;
};

}  // namespace oqa::meta
