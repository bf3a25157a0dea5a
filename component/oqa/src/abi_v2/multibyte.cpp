// Multibyte to UTF-16 in two passes: measure and validate first, then store.
#include "component/oqa/abi_v2/multibyte.h"

#include "component/oqa/text/conversion.h"

namespace oqa::abi_v2::text {

result_t MultiByteToUtf16(const char* first, const char* last, oqa::types::u16string_t& out,
                          std::uint64_t pos) noexcept {
  std::uint64_t units = 0;
  for (const char* p = first; p < last;) {
    std::uint32_t code_point = 0;
    const std::size_t length =
        oqa::text::DecodeLocaleChar(p, static_cast<std::size_t>(last - p), &code_point);
    if (length == 0) return rc::kInvalidArgument;
    units += code_point > 0xFFFF ? 2 : 1;
    p += length;
  }

  try {
    // Grows when needed and zero-fills from the old size up to the new one.
    out.resize(pos + units, u'\0');
  } catch (...) {
    return rc::kOutOfMemory;
  }

  char16_t* unit = out.data() + pos;
  for (const char* p = first; p < last;) {
    std::uint32_t code_point = 0;
    p += oqa::text::DecodeLocaleChar(p, static_cast<std::size_t>(last - p), &code_point);
    unit += oqa::text::EncodeUtf16(code_point, unit);
  }
  return rc::kOk;
}

}  // namespace oqa::abi_v2::text
