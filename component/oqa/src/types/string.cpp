// Stream output of the framework's strings.
#include "component/oqa/types/string.h"

#include <ostream>

namespace oqa::types {

std::ostream& operator<<(std::ostream& out, const string_t& text) {
  return out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::ostream& operator<<(std::ostream& out, const u16string_t& text) {
  const char16_t* unit = text.begin();
  const char16_t* const end = text.end();
  while (unit != end) {
    std::uint32_t code = *unit++;
    if (code >= 0xD800 && code <= 0xDBFF && unit != end && *unit >= 0xDC00 && *unit <= 0xDFFF) {
      code = (code - 0xD800) * 0x400 + (*unit++ - 0xDC00) + 0x10000;
    }
    char bytes[4];
    std::streamsize count;
    if (code < 0x80) {
      bytes[0] = static_cast<char>(code);
      count = 1;
    } else if (code < 0x800) {
      bytes[0] = static_cast<char>(0xC0 | (code >> 6));
      bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
      count = 2;
    } else if (code < 0x10000) {
      bytes[0] = static_cast<char>(0xE0 | (code >> 12));
      bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
      count = 3;
    } else {
      bytes[0] = static_cast<char>(0xF0 | (code >> 18));
      bytes[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      bytes[3] = static_cast<char>(0x80 | (code & 0x3F));
      count = 4;
    }
    out.write(bytes, count);
  }
  return out;
}

}  // namespace oqa::types
