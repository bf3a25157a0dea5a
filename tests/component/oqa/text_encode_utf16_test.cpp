// Encoding one code point as UTF-16.
#include <gtest/gtest.h>

#include "component/oqa/text/conversion.h"

namespace oqa::text {
namespace {

// Above 0xFFFF the value less 0x10000 is split into two ten-bit halves: 0x1F600 leaves 0xF600,
// whose halves 0x3D and 0x200 give D83D DE00.
TEST(EncodeUtf16Test, OneUnitAPairOrNothing) {
  static const struct {
    std::uint32_t code_point;
    std::uint32_t units;
    char16_t first;
    char16_t second;
  } cases[] = {
      {0x41, 1, 0x0041, 0},          {0xFFFF, 1, 0xFFFF, 0},       {0xD800, 1, 0xD800, 0},
      {0x10000, 2, 0xD800, 0xDC00},  {0x1F600, 2, 0xD83D, 0xDE00}, {0x10FFFF, 2, 0xDBFF, 0xDFFF},
      {0x110000, 0, 0x7777, 0x7777},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code_point);
    // The filler shows that a refused code point writes neither unit.
    char16_t out[2] = {0x7777, 0x7777};
    ASSERT_EQ(EncodeUtf16(c.code_point, out), c.units);
    EXPECT_EQ(out[0], c.first);
    if (c.units != 1) {
      EXPECT_EQ(out[1], c.second);
    }
  }
}

}  // namespace
}  // namespace oqa::text
