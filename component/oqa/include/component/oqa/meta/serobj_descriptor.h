// The helper object through which described values of a record type T are built and destroyed.
#pragma once

#include <new>
#include <type_traits>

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

}  // namespace oqa
