// The slot of the calling thread among a fixed number: counters and caches that every scanning
// thread touches keep one slot per thread instead of one shared value. Threads take slots in turn
// at their first call; past the slot count they share, so a slot must still be safe to share.
#pragma once

#include <cstddef>

namespace oqa::sync {

// In [0, slots); the same for every call of one thread with the same slot count. slots > 0.
std::size_t ThreadSlot(std::size_t slots) noexcept;

}  // namespace oqa::sync
