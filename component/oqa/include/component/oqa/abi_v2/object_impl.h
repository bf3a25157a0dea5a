// The compact object model of the crash-handling library: C-heap objects, static interface tables.
//
// A class lists its interfaces with `oqa::object::Ifaces<Default, Others...>`; the list becomes a
// table of (interface id, offset) pairs whose first pair has id 0 and names the default
// interface. `oqa::detail::ObjectImpl<T>` adds the reference count and the three IObject
// operations, and `oqa::abi_v2::CreateObject<T>` makes one on the C heap:
//
//   class Filter : public oqa::object::Ifaces<IExceptionFilter> { ... };
//   oqa::detail::ObjectImpl<Filter>* filter = nullptr;
//   oqa::result_t r = oqa::abi_v2::CreateObject<Filter>(&filter, args...);
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/rtl/objbase.h"

namespace oqa {

// ---- memory ----------------------------------------------------------------------------------

struct malloc_free_memory_resource {
  static void* allocate(std::size_t size) noexcept { return std::malloc(size); }
  static void deallocate(void* block) noexcept { std::free(block); }
};

// An allocator without state: every instance is the same resource.
template <class Resource>
struct stateless_allocator {
  static void* allocate(std::size_t size) noexcept { return Resource::allocate(size); }
  static void deallocate(void* block) noexcept { Resource::deallocate(block); }
};

// Objects of this model come from malloc and go back with free; no IAllocator is consulted.
struct abi_v2_allocator : stateless_allocator<malloc_free_memory_resource> {};

// The process-wide count of live objects, shared with the objects of the main model.
struct ObjectModuleAutoLock {
  static std::int32_t Lock() noexcept;
  static std::int32_t Unlock() noexcept;
};

namespace abi_v2::detail {

// object plus the offset of the first entry of ids that equals iid, or null.
void* FindInterfaceOffset(void* object, iid_t iid, const iid_t* ids, const std::ptrdiff_t* offsets,
                          std::size_t count) noexcept;

}  // namespace abi_v2::detail

// ---- interface tables ------------------------------------------------------------------------

namespace detail {

template <class... I>
struct inherit_ifaces : I... {};

template <class Default, class... Others>
class object_root_impl : public inherit_ifaces<Default, Others...> {
 public:
  static constexpr std::size_t kInterfaceCount = sizeof...(Others) + 2;
  static constexpr iid_t kInterfaceIds[kInterfaceCount] = {0, Default::kIid, Others::kIid...};

  // The offsets of the table's interfaces within an object of class Self (the same for every
  // object of the class). Built on the first call, which each object's construction makes, so
  // that later lookups only read it.
  template <class Self>
  static const std::ptrdiff_t* InterfaceOffsets(Self* self) noexcept {
    static const Offsets table(self);
    return table.values;
  }

 protected:
  object_root_impl() = default;
  ~object_root_impl() = default;

 private:
  struct Offsets {
    template <class Self>
    explicit Offsets(Self* self) noexcept
        : values{OffsetOf<Default>(self), OffsetOf<Default>(self), OffsetOf<Others>(self)...} {}
    std::ptrdiff_t values[kInterfaceCount];
  };

  template <class I, class Self>
  static std::ptrdiff_t OffsetOf(Self* self) noexcept {
    return reinterpret_cast<const char*>(static_cast<I*>(self)) -
           reinterpret_cast<const char*>(self);
  }
};

// The reference count, 1 right after creation.
template <std::uint32_t Initial>
class RefCounterT {
 protected:
  std::atomic<std::uint32_t> ref_count_{Initial};
};
using RefCounter = RefCounterT<1u>;

template <class Impl, class T>
class ObjectLifetimeBase : public T, public RefCounter {
 protected:
  template <class... A>
  explicit ObjectLifetimeBase(A&&... args) : T(std::forward<A>(args)...) {}
};

template <class T, class Alloc = abi_v2_allocator,
          template <class, class> class Lifetime = ObjectLifetimeBase>
class ObjectImpl final : public Lifetime<ObjectImpl<T, Alloc, Lifetime>, T> {
 public:
  template <class... A>
  explicit ObjectImpl(A&&... args) : Lifetime<ObjectImpl, T>(std::forward<A>(args)...) {
    T::InterfaceOffsets(static_cast<T*>(this));
  }

  std::uint32_t AddRef() override {
    // Relaxed: the caller already holds a reference.
    return this->ref_count_.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  std::uint32_t Release() override {
    // acq_rel: the last releaser must see every write made through the other references.
    const std::uint32_t before = this->ref_count_.fetch_sub(1, std::memory_order_acq_rel);
    if (before != 1) return before - 1;
    ObjectModuleAutoLock::Unlock();
    this->~ObjectImpl();
    Alloc::deallocate(this);
    return 0;
  }

  // An id the class does not offer answers 0x80000001 and leaves *out as it was.
  result_t QueryInterface(iid_t iid, void** out) override {
    T* self = static_cast<T*>(this);
    void* found = abi_v2::detail::FindInterfaceOffset(
        self, iid, T::kInterfaceIds, T::InterfaceOffsets(self), T::kInterfaceCount);
    if (!found) return rc::kInterfaceNotSupported;
    AddRef();
    *out = found;
    return rc::kOk;
  }

 private:
  ~ObjectImpl() = default;
};

}  // namespace detail

namespace object {
template <class Default, class... Others>
class Ifaces : public oqa::detail::object_root_impl<Default, Others...> {
 protected:
  Ifaces() = default;
  ~Ifaces() = default;
};
}  // namespace object

namespace abi_v2 {

// Creates T on the C heap with one reference in *out. A construction failure frees the memory
// and answers the code the framework's exception handler gives it (no tracer, no prefix).
template <class T, class... A>
result_t CreateObject(oqa::detail::ObjectImpl<T>** out, A&&... args) noexcept {
  using Impl = oqa::detail::ObjectImpl<T>;
  *out = nullptr;
  void* memory = nullptr;
  try {
    memory = abi_v2_allocator::allocate(sizeof(Impl));
    if (!memory) throw std::bad_alloc();
    *out = ::new (memory) Impl(std::forward<A>(args)...);
  } catch (...) {
    abi_v2_allocator::deallocate(memory);
    return HandleConstructionException(nullptr);
  }
  ObjectModuleAutoLock::Lock();
  return rc::kOk;
}

}  // namespace abi_v2
}  // namespace oqa
