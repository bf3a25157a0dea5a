// The helper object through which described values of a record type T are built and destroyed,
// and the static layout of the type descriptors that accompany a record out of the program.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "component/oqa/rtl/result.h"
#include "component/oqa/services/allocator.h"

namespace oqa {

// The operation set of a type whose operations live outside the descriptor bytecode (op 11 of
// the descriptor interpreter, and the object holder of a variant). Slot order matters.
class SerObjDescriptorHelper {
 public:
  // Copy-constructs from source, or default-constructs when source is null.
  virtual void Construct(void* destination, const void* source) const = 0;
  // One value allocated through the allocator and constructed as Construct does; null when the
  // allocation fails.
  virtual void* Create(const void* source, IAllocator* allocator) const = 0;
  // Runs the destructor; the storage is not freed.
  virtual void Destroy(void* object) const noexcept = 0;
  virtual void Copy(const void* source, void* destination) const = 0;
  // Assigns unless both are the same object; answers 1.
  virtual int Assign(const void* source, void* destination) const = 0;

 protected:
  ~SerObjDescriptorHelper() = default;
};

template <class T>
class SerObjDescriptorImpl final : public SerObjDescriptorHelper {
 public:
  void Construct(void* destination, const void* source) const override {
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

  int Assign(const void* source, void* destination) const override {
    if (source != destination) Copy(source, destination);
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

// Fixed byte arrays and byte vectors: resized, counted and indexed through this.
class SerVectorHelper {
 public:
  virtual result_t Resize(void* container, std::uint32_t count) const = 0;
  virtual result_t GetCount(const void* container, std::uint32_t* count) const = 0;
  virtual result_t GetElement(void* container, std::uint32_t index, void** element) const = 0;
  virtual result_t GetElementDescriptor(const struct SerObjDescriptor** out) const = 0;
  virtual result_t GetKind(std::uint32_t* out) const = 0;

 protected:
  ~SerVectorHelper() = default;
};

struct SerObjDescriptor;

// The target of a nested, base or optional row, or the value type an optional holds.
struct SerTypeReference {
  std::uint32_t constant1 = 2;
  std::uint32_t reserved = 0;
  std::uint32_t flags = 0;  // Nested, Base, PlainValue 0x02000000, OptionalValue 0x22000000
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
  const SerObjDescriptorHelper* helper = nullptr;
  const void* helperObject = nullptr;  // the helper object's own place (its vtable pointer)
  std::uint64_t reserved2[2] = {0, 0};
};

static_assert(sizeof(SerTypeReference) == 48);
static_assert(sizeof(SerFieldDescriptor) == 64);
static_assert(sizeof(SerObjDescriptor) == 64);

// One static cell per record type, holding the address of its descriptor.
template <class T>
struct DescriptorOf {
  static inline const SerObjDescriptor* cell = nullptr;
};

}  // namespace oqa
