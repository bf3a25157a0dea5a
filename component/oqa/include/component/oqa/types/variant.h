// The tagged value that property bags hold: scalars, strings, interfaces, byte vectors, objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/services/allocator.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"

namespace oqa {

class SerObjDescriptorHelper;

// An object of a described record type, with the allocator it lives in. The type record is a
// table whose fifth entry is the type's helper (construct, create, destroy, copy, assign).
struct blob_holder {
  void* object = nullptr;  // null: the holder is empty
  const void* const* type = nullptr;
  IAllocator* allocator = nullptr;  // one reference owned while an object is held

  const SerObjDescriptorHelper* helper() const noexcept;
};

namespace types {

class variant_t {
 public:
  // Tags. Tags 1 to 12 and 16 are plain scalars, distinguished by their payload size only.
  enum Tag : std::uint32_t {
    kEmpty = 0,
    kInt8 = 1,
    kBool = 2,  // the value in the first payload byte
    kChar = 3,
    kInt16 = 4,
    kInt32 = 5,
    kInt64 = 6,
    kUInt8 = 7,
    kUInt16 = 8,
    kUInt32 = 9,
    kUInt64 = 10,
    kDouble = 11,
    kDateTime = 12,         // 100-ns units since 1601-01-01 UTC
    kObject = 13,           // IObject*, one reference owned
    kString = 14,           // oqa::types::string_t
    kU16String = 15,        // oqa::types::u16string_t
    kValue16 = 16,          // 16 plain bytes
    kBlob = 17,             // oqa::blob_holder
    kBytes = 0x1007,        // oqa::types::vector_t<std::uint8_t>
    kPointerFlag = 0x4000,  // with tags 1 to 0x11 and 0x1007: a pointer to such a value, not owned
  };

  static constexpr std::size_t kPayloadSize = [] {
    std::size_t n = 16;
    for (std::size_t s : {sizeof(string_t), sizeof(u16string_t), sizeof(vector_t<std::uint8_t>),
                          sizeof(blob_holder)}) {
      if (s > n) n = s;
    }
    return n;
  }();

  variant_t() noexcept = default;
  variant_t(const variant_t& other) { assign(*this, other); }
  // assign answers a self-assignment by doing nothing.
  variant_t& operator=(const variant_t& other) {  // NOLINT(bugprone-unhandled-self-assignment)
    assign(*this, other);
    return *this;
  }
  ~variant_t() { destroy(); }

  std::uint32_t tag() const noexcept { return tag_; }
  bool empty() const noexcept { return tag_ == kEmpty; }

  // Frees the payload and makes the variant empty.
  void clear() noexcept;
  // Frees the payload by its tag; the tag stays, so the variant is cleared or overwritten next.
  void destroy() noexcept;

  // Copies source into destination by the source's tag. Strings keep the source's allocator
  // when the destination's differs; an object holder gets a new object from the source's
  // helper. When building the new payload fails after the old one was freed, the destination
  // is left empty and the failure propagates.
  static void assign(variant_t& destination, const variant_t& source);

  // Builders of the common kinds. Scalars of other tags go through FromScalar.
  static variant_t FromBool(bool value) noexcept;
  static variant_t FromInt32(std::int32_t value) noexcept { return FromScalar(kInt32, value); }
  static variant_t FromUInt32(std::uint32_t value) noexcept { return FromScalar(kUInt32, value); }
  static variant_t FromInt64(std::int64_t value) noexcept { return FromScalar(kInt64, value); }
  static variant_t FromUInt64(std::uint64_t value) noexcept { return FromScalar(kUInt64, value); }
  static variant_t FromDateTime(std::int64_t value) noexcept {
    return FromScalar(kDateTime, value);
  }
  // AddRef when not null.
  static variant_t FromObject(IObject* object) noexcept;
  static variant_t FromString(const string_t& text);
  static variant_t FromU16String(const u16string_t& text);
  static variant_t FromBytes(const vector_t<std::uint8_t>& bytes);
  // A copy of the holder's object, made by its helper through its allocator.
  static variant_t FromBlob(const blob_holder& blob);
  // tag | kPointerFlag; the target is not owned and must outlive every copy.
  static variant_t FromPointer(std::uint32_t tag, const void* target) noexcept;

  template <class T>
  static variant_t FromScalar(std::uint32_t tag, T value) noexcept {
    static_assert(sizeof(T) <= 16);
    variant_t v;
    v.tag_ = tag;
    ::new (v.payload_) T(value);
    return v;
  }

  // The payload as T; the caller knows the tag.
  template <class T>
  T& get() noexcept {
    return *std::launder(reinterpret_cast<T*>(payload_));
  }
  template <class T>
  const T& get() const noexcept {
    return *std::launder(reinterpret_cast<const T*>(payload_));
  }
  bool as_bool() const noexcept { return payload_[0] != 0; }

  variant_t(variant_t&& other) noexcept;
  variant_t& operator=(variant_t&& other) noexcept;

 private:
  std::uint32_t tag_ = kEmpty;
  alignas(8) unsigned char payload_[kPayloadSize] = {};
};

}  // namespace types

// The name of a variant where it is a property's value.
using PropertyValue = types::variant_t;

}  // namespace oqa
