// The plain heap allocators and the allocator factory.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/services/allocator.h"

namespace oqa::services {

// malloc, realloc and free; stateless apart from its reference count.
class Allocator : public ObjectRootEx<NoServiceStrategy>, public Implements<IAllocator> {
 public:
  void* Alloc(std::size_t size) override;
  void* Realloc(void* ptr, std::size_t size) override;
  void Free(void* ptr) override;
};

// As Allocator, but Alloc answers zero-filled blocks (grown parts of Realloc are not zeroed).
class AllocatorZeroMemory : public Allocator {
 public:
  void* Alloc(std::size_t size) override;
};

// Builds independent allocators; holds the locator's allocator and the locator.
class AllocatorFactory
    : public ObjectRootEx<CompositeServiceStrategy<ServiceStrategyAdapter<AllocatorProvider>,
                                                   ServiceStrategyAdapter<ServiceLocatorProvider>>>,
      public Implements<IAllocatorFactory> {
 public:
  explicit AllocatorFactory(IServiceLocator* locator) : ObjectRootEx(locator) {}

  result_t CreateAllocator(IAllocator** out) override;
  // Flag bit 0: zero-filled blocks.
  result_t CreateAllocatorEx(std::uint32_t flags, IAllocator** out) override;
};

// A new plain allocator on the global heap, with one reference.
result_t CreatePlainAllocator(objptr_t<IAllocator>& out) noexcept;

}  // namespace oqa::services
