// The printable form of a name: what every line for people or scripts, and every report, shows of
// a file name, a path or a detection name.
//
// The form is plain UTF-8 that holds no line break, no control character and no character that
// XML 1.0 forbids, so that a name can neither start a line of its own nor break a document:
//   "\\"             a backslash
//   "\n" "\r" "\t"   line feed, carriage return, tab
//   "\xHH"           any other control character below U+0020 and DEL (U+007F), and every byte
//                    that is not part of well-formed UTF-8 (two upper-case hexadecimal digits)
//   "\uHHHH"         the control characters U+0080 to U+009F, the line and paragraph separators
//                    U+2028 and U+2029, U+FFFE, U+FFFF, and a surrogate that stands alone in a
//                    UTF-16 name (four upper-case hexadecimal digits)
// Everything else is written as its UTF-8 bytes. In a UTF-16 name, a unit of 0xDC80 to 0xDCFF that
// stands alone is a byte of the file name that was not UTF-8 (DecodeFileName) and is written as
// "\xHH" of that byte, so a name shows the same whichever form it arrives in.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "component/oqa/types/string.h"

namespace oqa::text {

// Append the printable form of a UTF-16 name, or of a name given as bytes, to out. Throw what
// string growth throws.
void AppendEscapedName(types::u16string_view name, std::string& out);
void AppendEscapedNameBytes(std::string_view name, std::string& out);

inline std::string EscapeName(types::u16string_view name) {
  std::string out;
  AppendEscapedName(name, out);
  return out;
}
inline std::string EscapeNameBytes(std::string_view name) {
  std::string out;
  AppendEscapedNameBytes(name, out);
  return out;
}

// The printable form as UTF-16, for writers whose values are UTF-16 texts (every unit of it is
// well-formed). Throws what string growth throws.
types::u16string_t EscapeNameUtf16(types::u16string_view name, IAllocator* allocator = nullptr);

// For stream output: `line << EscapedName(threat.detectName)`.
struct EscapedName {
  explicit EscapedName(types::u16string_view text) noexcept : name(text) {}
  types::u16string_view name;
};
std::ostream& operator<<(std::ostream& out, EscapedName name);

}  // namespace oqa::text
