// A test allocator for the container tests: counts references, live blocks and block sizes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "component/oqa/services/allocator.h"

namespace oqa::test {

// Backs containers with malloc while counting references and live blocks and logging each
// requested size. Release only counts and never deletes, so a test owns the object. With the fail
// flag set, Alloc returns null before recording anything; Realloc returns null on every call.
class SizeRecordingAllocator final : public IAllocator {
 public:
  std::uint32_t AddRef() override { return ++refs; }
  std::uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t, void** out) override {
    *out = nullptr;
    return rc::kInterfaceNotSupported;
  }
  void* Alloc(std::size_t size) override {
    if (fail) return nullptr;
    sizes.push_back(size);
    ++live;
    return std::malloc(size);
  }
  void* Realloc(void*, std::size_t) override { return nullptr; }
  void Free(void* block) override {
    if (block != nullptr) --live;
    std::free(block);
  }

  std::uint32_t refs = 0;
  int live = 0;
  bool fail = false;
  std::vector<std::size_t> sizes;
};

}  // namespace oqa::test
