// Multibyte to UTF-16 in two passes: measure and validate first, then store.
#include "component/oqa/abi_v2/multibyte.h"

#include <cwchar>

namespace oqa::abi_v2::text {
namespace {

constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;

// Decodes the character at p (of at most left bytes): its code point and length, or false.
bool DecodeOne(const char* p, std::size_t left, std::uint32_t* code_point,
               std::size_t* length) noexcept {
  if (*p == '\0') {
    *code_point = 0;
    *length = 1;
    return true;
  }
  std::mbstate_t state{};
  wchar_t wide = 0;
  const std::size_t n = std::mbrtowc(&wide, p, left, &state);
  if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) return false;
  if (n == 0 || n > left) return false;
  const auto value = static_cast<std::uint32_t>(wide);
  if (value > kMaxCodePoint) return false;
  *code_point = value;
  *length = n;
  return true;
}

}  // namespace

result_t MultiByteToUtf16(const char* first, const char* last, oqa::types::u16string_t& out,
                          std::uint64_t pos) noexcept {
  std::uint64_t units = 0;
  for (const char* p = first; p < last;) {
    std::uint32_t code_point = 0;
    std::size_t length = 0;
    if (!DecodeOne(p, static_cast<std::size_t>(last - p), &code_point, &length)) {
      return rc::kInvalidArgument;
    }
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
    std::size_t length = 0;
    DecodeOne(p, static_cast<std::size_t>(last - p), &code_point, &length);
    if (code_point > 0xFFFF) {
      *unit++ = static_cast<char16_t>(0xD800 + ((code_point - 0x10000) >> 10));
      *unit++ = static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
    } else {
      *unit++ = static_cast<char16_t>(code_point);
    }
    p += length;
  }
  return rc::kOk;
}

}  // namespace oqa::abi_v2::text
