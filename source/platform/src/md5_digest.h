// The MD5 digest (RFC 1321) of a byte range, for the hardware source of the machine identifier.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeph::midcalc::detail {

// The machine identifier is computed before any outside hash service is loaded, so it digests
// with this one-shot form of its own.
void Md5Digest(const std::uint8_t* data, std::size_t size, std::uint8_t digest[16]) noexcept;

}  // namespace zeph::midcalc::detail
