// Raw storage through a container's allocator, or the C heap when it holds none.
#include "component/oqa/detail/alloc_helpers.h"

namespace oqa::detail {

void* Allocate(IAllocator* allocator, std::size_t size) noexcept {
  return allocator != nullptr ? allocator->Alloc(size) : std::malloc(size);
}

void FreeWithAllocator(IAllocator* allocator, void* block) noexcept {
  if (block == nullptr) return;
  if (allocator != nullptr) {
    allocator->Free(block);
  } else {
    std::free(block);
  }
}

}  // namespace oqa::detail
