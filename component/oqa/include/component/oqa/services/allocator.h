// The allocator interfaces through which components and containers take their memory.
#pragma once

#include <cstddef>

#include "component/oqa/rtl/iobject.h"

namespace oqa {

class IAllocator : public IObject {
 public:
  static constexpr iid_t kIid = 0x9cca5603;
  // Null when no memory is left; never throws.
  virtual void* Alloc(std::size_t size) = 0;
  // Null pointer allocates; null result leaves the old block untouched.
  virtual void* Realloc(void* ptr, std::size_t size) = 0;
  // Null does nothing.
  virtual void Free(void* ptr) = 0;

 protected:
  ~IAllocator() = default;
};

class IAllocatorFactory : public IObject {
 public:
  static constexpr iid_t kIid = 0x8b877874;
  virtual result_t CreateAllocator(IAllocator** out) = 0;
  // Flag bit 0 asks for zero-filled blocks; the other bits are ignored.
  virtual result_t CreateAllocatorEx(std::uint32_t flags, IAllocator** out) = 0;

 protected:
  ~IAllocatorFactory() = default;
};

}  // namespace oqa
