// UTF-16 as the interface's wide strings (32-bit code points).
#pragma once

#include <cstdint>
#include <string>

namespace gui_text {

// A high surrogate followed by a low one is one code point; any other unit, an unpaired
// surrogate among them, stands for itself.
inline std::wstring WideFromUtf16(const char16_t* text, std::uint64_t size) {
  std::wstring wide;
  wide.reserve(size);
  for (std::uint64_t i = 0; i < size; ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < size && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      wide.push_back(
          static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
      ++i;
    } else {
      wide.push_back(static_cast<wchar_t>(unit));
    }
  }
  return wide;
}

}  // namespace gui_text
