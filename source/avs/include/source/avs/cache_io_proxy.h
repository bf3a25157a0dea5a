// The block cache in front of a scanned object's I/O: reads are served from whole, aligned
// blocks held in memory, so the engine's scattered re-reads reach the object once per block.
// Its IReadThrough reads past the table, for a reader that keeps the bytes itself.
#pragma once

#include <cstdint>

#include "component/oqa/io/iio.h"
#include "component/oqa/io/read_through.h"
#include "component/oqa/services/service_locator.h"

namespace oqa_helpers {

// Set (bool true) in the wrapped I/O's property bag once every byte of an object of at most
// 32 MiB has been loaded.
inline constexpr std::uint32_t kFullIOCachedProperty = 0x31dd1a54;

// The block sizes the creators choose: small objects in 64 KiB blocks, the rest in 1 MiB.
inline constexpr std::uint32_t kSmallBlockSize = 0x10000;
inline constexpr std::uint32_t kLargeBlockSize = 0x100000;
// Bytes of block buffers one proxy may hold.
inline constexpr std::uint32_t kCacheBudget = 0x2000000;

// block_size must lie in 1 to 0x2000000 (0x80000046 otherwise, as for a missing argument).
oqa::result_t CreateCacheIoProxy(oqa::IServiceLocator* locator, oqa::IIO* io,
                                 std::uint32_t block_size, oqa::IIO** out) noexcept;

}  // namespace oqa_helpers
