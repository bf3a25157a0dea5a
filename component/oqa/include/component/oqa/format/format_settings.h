// The format specification that every written number and text item is padded and based by.
#pragma once

#include <cstdint>

namespace oqa::format {

// Callers start from the defaults and set only what differs (e.g. width 2 and fill '0').
struct FormatSpec {
  std::uint32_t width = 0;      // least number of characters; shorter items are padded
  std::uint32_t radix = 10;     // 2 to 36 for integers
  std::int32_t precision = -1;  // greatest number of text characters; negative: all
  std::int32_t adjust = 1;      // > 0 right-aligned, 0 padding after the prefix, < 0 left-aligned
  std::int32_t fill = 32;       // padding character code
  bool showbase = false;        // "0x" in radix 16, "0" in radix 8
};

}  // namespace oqa::format
