// Stream output of the framework's strings.
#include "component/oqa/types/string.h"

#include <cstddef>
#include <ostream>

#include "component/oqa/text/conversion.h"

namespace oqa::types {

std::ostream& operator<<(std::ostream& out, const string_t& text) {
  return out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::ostream& operator<<(std::ostream& out, const u16string_t& text) {
  // UTF-8 as the framework's one conversion writes it, piece by piece through a stack area; a
  // piece never ends between the two halves of a surrogate pair.
  constexpr std::ptrdiff_t kPiece = 64;
  char bytes[(kPiece + 1) * 3];
  const char16_t* unit = text.begin();
  const char16_t* const end = text.end();
  while (unit != end) {
    const char16_t* stop = end - unit > kPiece ? unit + kPiece : end;
    if (stop != end && stop[-1] >= 0xD800 && stop[-1] <= 0xDBFF) ++stop;
    const char* const written = text::WriteUtf16AsUtf8(unit, stop, bytes);
    out.write(bytes, written - bytes);
    unit = stop;
  }
  return out;
}

}  // namespace oqa::types
