// The component object model: reference-counted wrappers, interface tables, service providers
// and the generic object factory.
//
// A component class derives from `ObjectRootEx<Strategy>` (which services it takes from its
// locator when constructed) and from `Implements<...>` (the interfaces it offers; the first is
// its default interface, answered for id 0). It never implements AddRef, Release or
// QueryInterface itself: the wrappers below do.
//
//   class Registry : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
//                    public oqa::Implements<IServiceRegistry, IServiceLocator> { ... };
//   oqa::objptr_t<IServiceRegistry> r;
//   oqa::CreateSimpleObject<Registry>(r);                 // global heap
//   oqa::CreateObject<Tracer>(locator, ITracer::kIid, out);  // the locator's allocator
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <new>
#include <type_traits>
#include <utility>

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/rtl/objclient.h"
#include "component/oqa/rtl/objptr.h"
#include "component/oqa/services/allocator.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/tracer/itracer.h"

namespace oqa {

// ---- the module's count of live objects -----------------------------------------------------

namespace detail {
// One counter per module (each shared object links its own copy of the framework).
inline std::atomic<std::int32_t> g_moduleObjectCount{0};
}  // namespace detail

inline std::int32_t GetModuleObjectCount() noexcept {
  return detail::g_moduleObjectCount.load(std::memory_order_acquire);
}

// Counts one live object from the start of its construction to the end of its destruction.
template <class T>
class ObjectModuleAutoLockTyped {
 protected:
  ObjectModuleAutoLockTyped() noexcept {
    detail::g_moduleObjectCount.fetch_add(1, std::memory_order_relaxed);
  }
  ~ObjectModuleAutoLockTyped() {
    detail::g_moduleObjectCount.fetch_sub(1, std::memory_order_release);
  }
  ObjectModuleAutoLockTyped(const ObjectModuleAutoLockTyped&) = delete;
  ObjectModuleAutoLockTyped& operator=(const ObjectModuleAutoLockTyped&) = delete;
};

// ---- interface tables ------------------------------------------------------------------------

// An interface answered by converting through another interface of the class (for interfaces
// that are bases of a listed one, e.g. Via<IEnvironment, IEnvironmentController>).
template <class I, class Through>
struct Via {
  using Interface = I;
};

namespace detail {

template <class E>
struct EntryTraits {
  using Interface = E;
  using Base = E;
  template <class Self>
  static void* Cast(Self* self) noexcept {
    return static_cast<E*>(self);
  }
};

template <class I, class Through>
struct EntryTraits<Via<I, Through>> {
  struct Base {};  // nothing to inherit: the interface is reached through Through
  using Interface = I;
  template <class Self>
  static void* Cast(Self* self) noexcept {
    return static_cast<I*>(static_cast<Through*>(self));
  }
};

template <class E>
struct EntryBase : EntryTraits<E>::Base {};

template <class First, class... Rest>
struct FirstOf {
  using type = First;
};

}  // namespace detail

// The interfaces a class offers; this list is its QueryInterface table. The first entry is the
// default interface.
template <class... Entries>
class Implements : public detail::EntryBase<Entries>... {
 public:
  using DefaultEntry = typename detail::FirstOf<Entries...>::type;
  using DefaultInterface = typename detail::EntryTraits<DefaultEntry>::Interface;

  // One set of reference operations for all the listed interfaces (so calls on the class are
  // not ambiguous); each forwards to the final overrider of the wrapper (Object, AutoObject).
  std::uint32_t AddRef() override { return DefaultPtr()->AddRef(); }
  std::uint32_t Release() override { return DefaultPtr()->Release(); }
  result_t QueryInterface(iid_t iid, void** out) override {
    return DefaultPtr()->QueryInterface(iid, out);
  }

  // The interface pointer for iid without adding a reference, or null.
  void* FindInterface(iid_t iid) noexcept {
    if (iid == 0) return detail::EntryTraits<DefaultEntry>::Cast(this);
    void* found = nullptr;
    ((found == nullptr && iid == detail::EntryTraits<Entries>::Interface::kIid
          ? (found = detail::EntryTraits<Entries>::Cast(this))
          : nullptr),
     ...);
    return found;
  }

 protected:
  Implements() = default;
  ~Implements() = default;

 private:
  DefaultInterface* DefaultPtr() noexcept {
    return static_cast<DefaultInterface*>(detail::EntryTraits<DefaultEntry>::Cast(this));
  }
};

// ---- service providers -----------------------------------------------------------------------

// Providers take one reference to a service of the locator; the strategies combine them.
class AllocatorProvider {
 public:
  IAllocator* GetAllocator() const noexcept { return m_allocator; }

 protected:
  void InitProvider(IServiceLocator* locator) {
    m_allocator = GetInterfaceOrThrow<IAllocator>(locator, 0);
  }
  ~AllocatorProvider() { detail::ReleaseObject(m_allocator); }
  IAllocator* m_allocator = nullptr;
};

class TracerProvider {
 public:
  ITracer* GetTracer() const noexcept { return m_tracer; }

 protected:
  void InitProvider(IServiceLocator* locator) {
    m_tracer = GetInterfaceOrThrow<ITracer>(locator, 0);
  }
  ~TracerProvider() { detail::ReleaseObject(m_tracer); }
  ITracer* m_tracer = nullptr;
};

class ServiceLocatorProvider {
 public:
  IServiceLocator* GetServiceLocator() const noexcept { return m_locator; }

 protected:
  void InitProvider(IServiceLocator* locator) {
    detail::AddRef(locator);
    m_locator = locator;
  }
  ~ServiceLocatorProvider() { detail::ReleaseObject(m_locator); }
  IServiceLocator* m_locator = nullptr;
};

struct NoServiceStrategy {
 protected:
  void InitProvider(IServiceLocator*) noexcept {}
};

template <class Provider>
struct ServiceStrategyAdapter : Provider {
 protected:
  using Provider::InitProvider;
};

namespace detail {
template <std::size_t N, class S>
struct StrategySlot : S {
 protected:
  void InitSlot(IServiceLocator* locator) { S::InitProvider(locator); }
};

template <class Seq, class... S>
struct CompositeBase;

template <std::size_t... N, class... S>
struct CompositeBase<std::index_sequence<N...>, S...> : StrategySlot<N, S>... {
 protected:
  // In declaration order; a failure leaves the earlier providers to be released by the
  // destructors, which run in the reverse order (locator, tracer, allocator).
  void InitProvider(IServiceLocator* locator) { (StrategySlot<N, S>::InitSlot(locator), ...); }
};
}  // namespace detail

template <class... S>
struct CompositeServiceStrategyHelper : detail::CompositeBase<std::index_sequence_for<S...>, S...> {
};

template <class... S>
using CompositeServiceStrategy = CompositeServiceStrategyHelper<S...>;

// Allocator, tracer and locator, in this order.
using FullServiceStrategy = CompositeServiceStrategyHelper<
    ServiceStrategyAdapter<AllocatorProvider>, ServiceStrategyAdapter<TracerProvider>,
    ServiceStrategyAdapter<ServiceLocatorProvider>, NoServiceStrategy, NoServiceStrategy>;

template <class Strategy>
class ObjectRootEx : public Strategy {
 public:
  ObjectRootEx() = default;
  // Takes the strategy's services from the locator before the class's own construction runs.
  explicit ObjectRootEx(IServiceLocator* locator) { InitProviders(locator); }

  void InitProviders(IServiceLocator* locator) { Strategy::InitProvider(locator); }

 protected:
  ~ObjectRootEx() = default;
};

// ---- object wrappers -------------------------------------------------------------------------

struct SimpleObjectFactory {};   // global heap
struct LocatorObjectFactory {};  // the allocator the locator answers at creation time

inline constexpr char kConstructionExceptionPrefix[] = "Exception during object construction: ";

template <class T, class Factory>
class Object final : public ObjectModuleAutoLockTyped<T>, public T {
 public:
  template <class... A>
  explicit Object(A&&... args) : T(std::forward<A>(args)...) {}

  std::uint32_t AddRef() override {
    // Relaxed is enough to add a reference: the caller already holds one.
    return m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  std::uint32_t Release() override {
    // acq_rel: the thread that drops the last reference must see every write made through
    // the others before it destroys the object.
    const std::uint32_t before = m_refs.fetch_sub(1, std::memory_order_acq_rel);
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

  std::atomic<std::uint32_t> m_refs{1};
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

// ---- factories -------------------------------------------------------------------------------

class IObjectFactory : public IObject {
 public:
  static constexpr iid_t kIid = 0x80077a33;
  virtual result_t CreateInstance(IServiceLocator* locator, iid_t iid, void** out) = 0;

 protected:
  ~IObjectFactory() = default;
};

// Creates instances of T through the caller's locator.
template <class T>
class GenericObjectFactory : public ObjectRootEx<NoServiceStrategy>,
                             public Implements<IObjectFactory> {
 public:
  result_t CreateInstance(IServiceLocator* locator, iid_t iid, void** out) override {
    return CreateObject<T>(locator, iid, out);
  }
};

// Reserved class id that ends the process at once.
inline constexpr clsid_t kTerminateClassId = 0xbad1bad1;

// The body of a source unit's factory getter for its class id `own`.
template <class T>
result_t GetObjectFactoryFor(clsid_t own, IServiceLocator* locator, clsid_t clsid,
                             IObjectFactory** out) noexcept {
  if (clsid == kTerminateClassId) std::terminate();
  if (!out) return rc::kInvalidArgument;
  *out = nullptr;
  if (clsid != own) return rc::kNotImplemented;
  objptr_t<IObjectFactory> factory;
  const result_t r = CreateSimpleObject<GenericObjectFactory<T>>(factory, locator);
  if (Failed(r)) return r;
  *out = factory.detach();
  return rc::kOk;
}

}  // namespace oqa
