// The plain heap allocators and the allocator factory.
#include "component/oqa/services/allocators.h"

#include <cstdlib>

namespace oqa::services {

// Forwards allocation to the C heap and hands the allocators out as interface pointers. The
// factory methods share one template, which clears the result, creates the object in an owning
// pointer and passes it on only on success.
void* Allocator::Alloc(std::size_t size) { return std::malloc(size); }
void* Allocator::Realloc(void* ptr, std::size_t size) { return std::realloc(ptr, size); }
void Allocator::Free(void* ptr) { std::free(ptr); }

void* AllocatorZeroMemory::Alloc(std::size_t size) { return std::calloc(size, 1); }

namespace {
template <class T>
result_t Make(IServiceLocator* log_locator, IAllocator** out) noexcept {
  if (!out) return rc::kInvalidArgument;
  *out = nullptr;
  objptr_t<IAllocator> allocator;
  const result_t r = CreateSimpleObject<T>(allocator, log_locator);
  // On failure the caller sees the null stored above, and whatever the local pointer holds is
  // cleaned up on return.
  if (Succeeded(r)) *out = allocator.detach();
  return r;
}
}  // namespace

result_t AllocatorFactory::CreateAllocator(IAllocator** out) {
  return Make<Allocator>(GetServiceLocator(), out);
}

result_t AllocatorFactory::CreateAllocatorEx(std::uint32_t flags, IAllocator** out) {
  // Only bit 0 is tested; other bits have no effect.
  if ((flags & 1u) != 0) return Make<AllocatorZeroMemory>(GetServiceLocator(), out);
  return CreateAllocator(out);
}

result_t CreatePlainAllocator(objptr_t<IAllocator>& out) noexcept {
  return CreateSimpleObject<Allocator>(out);
}

}  // namespace oqa::services
