// The module's count of live objects: a module may be unloaded only when it is zero.
#pragma once

#include <atomic>
#include <cstdint>

namespace oqa {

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

}  // namespace oqa
