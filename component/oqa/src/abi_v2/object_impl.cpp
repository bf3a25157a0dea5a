// The compact object model's out-of-line parts: the interface lookup and the module counter.
#include "component/oqa/abi_v2/object_impl.h"

namespace oqa {

std::int32_t ObjectModuleAutoLock::Lock() noexcept {
  return detail::g_moduleObjectCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::int32_t ObjectModuleAutoLock::Unlock() noexcept {
  return detail::g_moduleObjectCount.fetch_sub(1, std::memory_order_release) - 1;
}

namespace abi_v2::detail {

void* FindInterfaceOffset(void* object, iid_t iid, const iid_t* ids, const std::ptrdiff_t* offsets,
                          std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    if (ids[i] == iid) return static_cast<char*>(object) + offsets[i];
  }
  return nullptr;
}

}  // namespace abi_v2::detail
}  // namespace oqa
