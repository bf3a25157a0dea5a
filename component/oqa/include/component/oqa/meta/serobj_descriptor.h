// The helper object through which described values of a record type T are built and destroyed,
// and the static layout of the type descriptors that accompany a record out of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "component/oqa/rtl/result.h"
#include "component/oqa/services/allocator.h"
#include "component/oqa/types/vector.h"

namespace oqa {

// The operation set of a type whose operations live outside the descriptor bytecode (op 11 of
// the descriptor interpreter, the object holder of a variant, and the readers of statistics
// records). Slot order matters; the framework itself calls only the first three.
class SerObjDescriptorHelper {
 public:
  // Copy-constructs from source, or default-constructs when source is null; a null destination
  // does nothing.
  virtual void Construct(void* destination, const void* source) const = 0;
  // One value allocated through the allocator and constructed as Construct does; null when the
  // allocation fails.
  virtual void* Create(const void* source, IAllocator* allocator) const = 0;
  // Runs the destructor; the storage is not freed.
  virtual void Destroy(void* object) const noexcept = 0;
  virtual void Copy(const void* source, void* destination) const = 0;
  // Move-assigns, leaving the source's strings, vectors and optionals empty, unless both are the
  // same object; answers 1.
  virtual int Move(void* source, void* destination) const = 0;

 protected:
  constexpr SerObjDescriptorHelper() noexcept = default;
  ~SerObjDescriptorHelper() = default;
};

template <class T>
class SerObjDescriptorImpl final : public SerObjDescriptorHelper {
 public:
  constexpr SerObjDescriptorImpl() noexcept = default;

  void Construct(void* destination, const void* source) const override {
    if (!destination) return;
    if (source) {
      ::new (destination) T(*static_cast<const T*>(source));
    } else {
      ::new (destination) T();
    }
  }

  void* Create(const void* source, IAllocator* allocator) const override {
    void* memory = allocator ? allocator->Alloc(sizeof(T)) : nullptr;
    if (!memory) return nullptr;
    try {
      Construct(memory, source);
    } catch (...) {
      allocator->Free(memory);
      throw;
    }
    return memory;
  }

  void Destroy(void* object) const noexcept override { static_cast<T*>(object)->~T(); }

  void Copy(const void* source, void* destination) const override {
    *static_cast<T*>(destination) = *static_cast<const T*>(source);
  }

  int Move(void* source, void* destination) const override {
    if (source != destination) *static_cast<T*>(destination) = std::move(*static_cast<T*>(source));
    return 1;
  }

  static const SerObjDescriptorImpl& Instance() noexcept {
    static const SerObjDescriptorImpl instance;
    return instance;
  }
};

// ---- descriptor layout ------------------------------------------------------------------------
// Readers outside the program walk these tables directly, so every layout is fixed.

enum class SerFieldType : std::uint32_t {
  UInt8 = 0x0f,
  UInt16 = 0x11,
  UInt32 = 0x12,
  UInt64 = 0x13,
  String8 = 0x21,  // types::basic_string_t<char>
  Bool = 0x26,
  DateTime = 0x27,  // 100-ns ticks since 1601-01-01 UTC
  String16 = 0x40,  // types::basic_string_t<char16_t>
};

// The size of a member of a type code, as its plain row gives it.
constexpr std::uint64_t SerFieldTypeSize(SerFieldType type) noexcept {
  switch (type) {
    case SerFieldType::UInt8:
    case SerFieldType::Bool:
      return 1;
    case SerFieldType::UInt16:
      return 2;
    case SerFieldType::UInt32:
      return 4;
    case SerFieldType::UInt64:
    case SerFieldType::DateTime:
      return 8;
    case SerFieldType::String8:
    case SerFieldType::String16:
      return 48;
  }
  return 0;
}

// Row flags, used as whole constants.
enum SerFieldFlags : std::uint32_t {
  kSerFieldPlain = 0,
  kSerFieldFixedArray = 0x4000,
  kSerFieldVector = 0x2000,
  kSerFieldOptional = 0x25,
  kSerFieldNested = 0x20010000,
  kSerFieldBase = 0x20040080,
  kSerFieldEnd = 0xffffffff,
};

// The flags of a type reference besides Nested and Base.
inline constexpr std::uint32_t kSerReferencePlainValue = 0x02000000;
inline constexpr std::uint32_t kSerReferenceOptionalValue = 0x22000000;

struct SerObjDescriptor;

// Fixed byte arrays and byte vectors: resized, counted and indexed through this.
class SerVectorHelper {
 public:
  virtual result_t Resize(void* container, std::uint32_t count) const = 0;
  virtual result_t GetCount(const void* container, std::uint32_t* count) const = 0;
  virtual result_t GetElement(void* container, std::uint32_t index, void** element) const = 0;
  // The element type's descriptor; bytes have none (null and 0x8000004c).
  virtual result_t GetElementDescriptor(const SerObjDescriptor** out) const = 0;
  // Writes 1.
  virtual result_t GetKind(std::uint32_t* out) const = 0;

 protected:
  constexpr SerVectorHelper() noexcept = default;
  ~SerVectorHelper() = default;
};

// The target of a nested, base or optional row, or the value type an optional holds.
struct SerTypeReference {
  std::uint32_t constant1 = 2;
  std::uint32_t reserved = 0;
  std::uint32_t flags = 0;  // Nested, Base, kSerReferencePlainValue, kSerReferenceOptionalValue
  std::uint32_t constant2 = 2;
  std::uint64_t size = 0;
  const SerTypeReference* element = nullptr;       // optional: its value type
  const SerObjDescriptor* const* cell = nullptr;   // nested or base: the record's cell
  const SerObjDescriptorHelper* helper = nullptr;  // plain value and optional
};

struct SerFieldDescriptor {
  std::uint32_t type = 0;  // SerFieldType, or the type id of a nested or base record
  std::uint32_t reserved1 = 0;
  const char* name = nullptr;  // null in a base row and in the end row
  std::uint32_t flags = 0;     // SerFieldFlags
  std::uint32_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t reserved2[2] = {0, 0};
  const void* link = nullptr;  // SerVectorHelper (arrays, vectors) or SerTypeReference
  std::uint64_t reserved3 = 0;
};

struct SerObjDescriptor {
  std::uint32_t typeId = 0;
  std::uint32_t reserved1 = 0;
  const char* name = nullptr;
  std::uint64_t size = 0;
  const SerFieldDescriptor* fields = nullptr;  // closed by an end row
  // The object at helperObject once the descriptor is built (InstallSerObjDescriptor).
  const SerObjDescriptorHelper* helper = nullptr;
  // The record type's helper object itself: a stateless object of one virtual table pointer.
  alignas(8) unsigned char helperObject[8] = {};
  std::uint64_t reserved2[2] = {0, 0};
};

static_assert(sizeof(SerTypeReference) == 48);
static_assert(sizeof(SerFieldDescriptor) == 64);
static_assert(sizeof(SerObjDescriptor) == 64);
static_assert(offsetof(SerObjDescriptor, helper) == 32 &&
              offsetof(SerObjDescriptor, helperObject) == 40);

// One static cell per record type, holding the address of its descriptor.
template <class T>
struct DescriptorOf {
  static inline const SerObjDescriptor* cell = nullptr;
};

// ---- vector helpers ---------------------------------------------------------------------------

template <class T>
class SerVectorHelperImpl;

// A fixed array of N bytes: its length never changes.
template <std::size_t N>
class SerVectorHelperImpl<unsigned char[N]> final : public SerVectorHelper {
 public:
  constexpr SerVectorHelperImpl() noexcept = default;
  result_t Resize(void* container, std::uint32_t count) const override {
    if (!container) return rc::kInvalidArgument;
    return count == N ? rc::kOk : rc::kUnexpected;
  }
  result_t GetCount(const void* container, std::uint32_t* count) const override {
    if (!container || !count) return rc::kInvalidArgument;
    *count = static_cast<std::uint32_t>(N);
    return rc::kOk;
  }
  result_t GetElement(void* container, std::uint32_t index, void** element) const override {
    if (!container || !element || index >= N) return rc::kInvalidArgument;
    *element = static_cast<unsigned char*>(container) + index;
    return rc::kOk;
  }
  result_t GetElementDescriptor(const SerObjDescriptor** out) const override {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    return rc::kNotFound;
  }
  result_t GetKind(std::uint32_t* out) const override {
    if (!out) return rc::kInvalidArgument;
    *out = 1;
    return rc::kOk;
  }
};

// The byte vector: shrinks, or grows with zero bytes through its own allocator.
template <>
class SerVectorHelperImpl<types::vector_t<unsigned char>> final : public SerVectorHelper {
 public:
  constexpr SerVectorHelperImpl() noexcept = default;
  result_t Resize(void* container, std::uint32_t count) const override;
  result_t GetCount(const void* container, std::uint32_t* count) const override;
  result_t GetElement(void* container, std::uint32_t index, void** element) const override;
  result_t GetElementDescriptor(const SerObjDescriptor** out) const override;
  result_t GetKind(std::uint32_t* out) const override;
};

// The one helper object of each container type.
template <class T>
inline constexpr SerVectorHelperImpl<T> kSerVectorHelper{};

// ---- type references --------------------------------------------------------------------------

// A nested or base row's reference (flags kSerFieldNested or kSerFieldBase) to record type R.
template <class R, std::uint32_t Flags>
inline constexpr SerTypeReference kSerRecordReference{
    2, 0, Flags, 2, sizeof(R), nullptr, &DescriptorOf<R>::cell, nullptr};

// The reference of a plain value type, with the type's helper object placed right after it.
template <class T>
struct SerValueReference {
  SerTypeReference reference;
  SerObjDescriptorImpl<T> helper;
};

// An optional's reference: its helper right after it, then the cell of its own, which stays
// empty.
template <class T>
struct SerOptionalReference {
  SerTypeReference reference;
  SerObjDescriptorImpl<T> helper;
  const SerObjDescriptor* cell = nullptr;
};

// The two value types an optional member holds: 64-bit unsigned and boolean.
template <class T>
inline constexpr SerValueReference<T> kSerPlainValueReference{
    {2, 0, kSerReferencePlainValue, 2, sizeof(T), nullptr, nullptr,
     &kSerPlainValueReference<T>.helper},
    {}};

template <class T>
inline constexpr SerOptionalReference<T> kSerOptionalReference{
    {2, 0, kSerReferenceOptionalValue, 2, sizeof(T), &kSerPlainValueReference<T>.reference,
     &kSerOptionalReference<T>.cell, &kSerOptionalReference<T>.helper},
    {},
    nullptr};

// ---- building descriptors ---------------------------------------------------------------------

// One row of a field table.
constexpr SerFieldDescriptor SerRow(std::uint32_t type, const char* name, std::uint32_t flags,
                                    std::size_t offset, std::size_t size,
                                    const void* link) noexcept {
  SerFieldDescriptor row;
  row.type = type;
  row.name = name;
  row.flags = flags;
  row.offset = static_cast<std::uint32_t>(offset);
  row.size = size;
  row.link = link;
  return row;
}

// The row that closes every field table.
inline constexpr SerFieldDescriptor kSerEndRow = SerRow(0, nullptr, kSerFieldEnd, 0, 0, nullptr);

// Places record type T's helper object in its descriptor and points T's cell at the descriptor.
// Run once per descriptor, before anything reads it.
template <class T>
void InstallSerObjDescriptor(SerObjDescriptor& descriptor) noexcept {
  static_assert(sizeof(SerObjDescriptorImpl<T>) == sizeof descriptor.helperObject);
  static_assert(std::is_trivially_destructible_v<SerObjDescriptorImpl<T>>);
  descriptor.helper = ::new (static_cast<void*>(descriptor.helperObject)) SerObjDescriptorImpl<T>();
  DescriptorOf<T>::cell = &descriptor;
}

}  // namespace oqa
