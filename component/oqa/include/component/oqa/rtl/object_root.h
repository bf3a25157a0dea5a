// The services a component takes from its locator when it is constructed (allocator, tracer,
// locator), combined by strategies.
#pragma once

#include <cstddef>
#include <utility>

#include "component/oqa/rtl/objclient.h"
#include "component/oqa/rtl/objptr.h"
#include "component/oqa/services/allocator.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/tracer/itracer.h"

namespace oqa {

// Providers take one reference to a service of the locator; the strategies combine them.
class AllocatorProvider {
 public:
  IAllocator* GetAllocator() const noexcept { return allocator_; }

 protected:
  void InitProvider(IServiceLocator* locator) {
    allocator_ = GetInterfaceOrThrow<IAllocator>(locator, 0);
  }
  ~AllocatorProvider() { detail::ReleaseObject(allocator_); }
  IAllocator* allocator_ = nullptr;
};

class TracerProvider {
 public:
  ITracer* GetTracer() const noexcept { return tracer_; }

 protected:
  void InitProvider(IServiceLocator* locator) {
    tracer_ = GetInterfaceOrThrow<ITracer>(locator, 0);
  }
  ~TracerProvider() { detail::ReleaseObject(tracer_); }
  ITracer* tracer_ = nullptr;
};

class ServiceLocatorProvider {
 public:
  IServiceLocator* GetServiceLocator() const noexcept { return locator_; }

 protected:
  void InitProvider(IServiceLocator* locator) {
    detail::AddRef(locator);
    locator_ = locator;
  }
  ~ServiceLocatorProvider() { detail::ReleaseObject(locator_); }
  IServiceLocator* locator_ = nullptr;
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

}  // namespace oqa
