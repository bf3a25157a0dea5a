// Raw storage helpers shared by the allocator-aware containers: allocate, free, swap holders.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "component/oqa/services/allocator.h"

namespace oqa {

// Allocator policy of the containers that hold one `IAllocator` reference each (null means the C
// heap). The tag only names the policy in the container's template arguments.
struct abi_v1_allocator {};

namespace detail {

// Alloc through the held allocator, malloc when none is held. Null when no memory is left.
// Out of line: sizes near the containers' limits are refused at run time, and the optimiser
// would otherwise warn about the malloc on paths it cannot prove unreachable.
void* Allocate(IAllocator* allocator, std::size_t size) noexcept;

// Free through the held allocator, free when none is held. Null does nothing.
void FreeWithAllocator(IAllocator* allocator, void* block) noexcept;

// Exchanges the allocator references of two containers; neither count changes.
inline void SwapAllocators(IAllocator*& left, IAllocator*& right) noexcept {
  IAllocator* held = left;
  left = right;
  right = held;
}

inline void FillBytes(void* first, unsigned char value, std::size_t count) noexcept {
  if (count != 0) std::memset(first, value, count);
}

}  // namespace detail
}  // namespace oqa
