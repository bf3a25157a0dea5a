// The wrappers that give a component class its reference count (Object, AutoObject) and the
// functions that create components, through the locator's allocator or on the global heap.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "component/oqa/rtl/implements.h"
#include "component/oqa/rtl/module_count.h"
#include "component/oqa/rtl/object_root.h"
#include "component/oqa/rtl/objptr.h"
#include "component/oqa/rtl/reference_stock.h"
#include "component/oqa/services/allocator.h"
#include "component/oqa/services/service_locator.h"

namespace oqa {

struct SimpleObjectFactory {};   // global heap
struct LocatorObjectFactory {};  // the allocator the locator answers at creation time

inline constexpr char kConstructionExceptionPrefix[] = "Exception during object construction: ";

template <class T, class Factory>
class Object final : public ObjectModuleAutoLockTyped<T>, public T {
 public:
  template <class... A>
  explicit Object(A&&... args) : T(std::forward<A>(args)...) {}

  std::uint32_t AddRef() override {
    if constexpr (detail::HasStockedReferences<T>) {
      // At least this one and the caller's are held.
      if (detail::TakeStockedReference(refs_, this, &DestroyStocked)) return 2;
    }
    // Relaxed is enough to add a reference: the caller already holds one.
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  std::uint32_t Release() override {
    if constexpr (detail::HasStockedReferences<T>) {
      // The stock still counts it: the object lives at least until the stock is given back.
      if (detail::GiveStockedReference(refs_, this, &DestroyStocked)) return 1;
    }
    // acq_rel: the thread that drops the last reference must see every write made through
    // the others before it destroys the object.
    const std::uint32_t before = refs_.fetch_sub(1, std::memory_order_acq_rel);
    if (before != 1) return before - 1;
    Destroy(this);
    return 0;
  }

  result_t QueryInterface(iid_t iid, void** out) override {
    if (!out) return rc::kInvalidArgument;
    void* p = this->FindInterface(iid);
    *out = p;
    if (!p) return rc::kInterfaceNotSupported;
    AddRef();
    return rc::kOk;
  }

 private:
  template <class U, class F>
  friend struct ObjectCreator;

  ~Object() = default;

  static void DestroyStocked(void* self) { Destroy(static_cast<Object*>(self)); }

  static void Destroy(Object* self) {
    if constexpr (std::is_same_v<Factory, LocatorObjectFactory>) {
      // The allocator must outlive the object whose memory it holds.
      IAllocator* allocator = self->GetAllocator();
      allocator->AddRef();
      self->~Object();
      allocator->Free(self);
      allocator->Release();
    } else {
      delete self;
    }
  }

  std::atomic<std::uint32_t> refs_{1};
};

// ---- creation --------------------------------------------------------------------------------

result_t HandleConstructionException(IServiceLocator* locator) noexcept;

template <class T, class Factory>
struct ObjectCreator;

template <class T>
struct ObjectCreator<T, SimpleObjectFactory> {
  using Wrapper = Object<T, SimpleObjectFactory>;
  template <class... A>
  static Wrapper* New(A&&... args) {
    return new Wrapper(std::forward<A>(args)...);
  }
};

template <class T>
struct ObjectCreator<T, LocatorObjectFactory> {
  using Wrapper = Object<T, LocatorObjectFactory>;

  // Creates the object with one reference in *out; constructor arguments follow the locator.
  template <class... A>
  static result_t New(IServiceLocator* locator, Wrapper** out, A&&... args) noexcept {
    *out = nullptr;
    objptr_t<IAllocator> allocator;
    if (!locator) return rc::kInvalidArgument;
    result_t r = locator->GetService(IAllocator::kIid, 0, allocator.put_void());
    if (Failed(r)) return r;
    void* memory = nullptr;
    try {
      memory = allocator->Alloc(sizeof(Wrapper));
      if (!memory) throw std::bad_alloc();
      *out = ::new (memory) Wrapper(locator, std::forward<A>(args)...);
    } catch (...) {
      allocator->Free(memory);
      return HandleConstructionException(locator);
    }
    return rc::kOk;
  }
};

namespace detail {
// Hands the caller the requested interface and drops the creation reference, so that on
// success exactly one reference is held and on failure the object is gone again.
template <class W>
result_t QueryAndDropCreationRef(W* object, iid_t iid, void** out) noexcept {
  result_t r = object->QueryInterface(iid, out);
  object->Release();
  return r;
}
}  // namespace detail

// Creates T through the locator's allocator and answers interface iid.
template <class T, class... A>
result_t CreateObject(IServiceLocator* locator, iid_t iid, void** out, A&&... args) noexcept {
  if (!out) return rc::kInvalidArgument;
  *out = nullptr;
  Object<T, LocatorObjectFactory>* object = nullptr;
  result_t r =
      ObjectCreator<T, LocatorObjectFactory>::New(locator, &object, std::forward<A>(args)...);
  if (Failed(r)) return r;
  if (!object) return rc::kUnexpected;
  return detail::QueryAndDropCreationRef(object, iid, out);
}

template <class T, class I, class... A>
result_t CreateObject(IServiceLocator* locator, objptr_t<I>& out, A&&... args) noexcept {
  out = nullptr;
  return CreateObject<T>(locator, I::kIid, out.put_void(), std::forward<A>(args)...);
}

// Creates T through the locator's allocator; the creation reference goes to the caller.
template <class T, class... A>
result_t CreateObjectNoQuery(IServiceLocator* locator, Object<T, LocatorObjectFactory>** out,
                             A&&... args) noexcept {
  return ObjectCreator<T, LocatorObjectFactory>::New(locator, out, std::forward<A>(args)...);
}

// Creates T on the global heap. A construction failure is logged through log_locator's tracer
// when one is given.
template <class T, class I, class... A>
result_t CreateSimpleObject(objptr_t<I>& out, IServiceLocator* log_locator, A&&... args) noexcept {
  out = nullptr;
  Object<T, SimpleObjectFactory>* object = nullptr;
  try {
    object = ObjectCreator<T, SimpleObjectFactory>::New(std::forward<A>(args)...);
  } catch (...) {
    return HandleConstructionException(log_locator);
  }
  return detail::QueryAndDropCreationRef(object, I::kIid, out.put_void());
}

template <class T, class I>
result_t CreateSimpleObject(objptr_t<I>& out) noexcept {
  return CreateSimpleObject<T>(out, static_cast<IServiceLocator*>(nullptr));
}

// ---- automatic objects -----------------------------------------------------------------------

template <class T>
class AutoObjectBase : public T {
 protected:
  template <class... A>
  explicit AutoObjectBase(A&&... args) : T(std::forward<A>(args)...) {}
};

[[noreturn]] void ThrowFinalConstructFailed(result_t code);

// For objects with automatic or static storage: reference operations do nothing; handing out
// its interfaces is allowed only while its owner keeps it alive.
template <class T>
class AutoObject final : public AutoObjectBase<T> {
 public:
  template <class... A>
  explicit AutoObject(A&&... args) : AutoObjectBase<T>(std::forward<A>(args)...) {
    if constexpr (requires(T & t) { t.FinalConstruct(); }) {
      const result_t r = T::FinalConstruct();
      if (Failed(r)) ThrowFinalConstructFailed(r);
    }
  }
  ~AutoObject() {
    if constexpr (requires(T & t) { t.FinalRelease(); }) T::FinalRelease();
  }
  AutoObject(const AutoObject&) = delete;
  AutoObject& operator=(const AutoObject&) = delete;

  std::uint32_t AddRef() override { return 0; }
  std::uint32_t Release() override { return 0; }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (!out) return rc::kInvalidArgument;
    *out = this->FindInterface(iid);
    return *out ? rc::kOk : rc::kInterfaceNotSupported;
  }
};

}  // namespace oqa
