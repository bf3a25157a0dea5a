// Fuzz entry: the printable form of names, as bytes and as UTF-16.
#include <string>
#include <string_view>

#include "component/oqa/text/conversion.h"
#include "component/oqa/text/escape.h"
#include "fuzz_entry.h"

namespace {

// Well-formed UTF-8 without a control character, DEL or a character XML 1.0 forbids.
bool EscapeFuzzPrintable(const std::string& text) {
  oqa::types::u16string_t units;
  if (!oqa::text::Utf8ToUtf16(text.data(), text.data() + text.size(), units)) return false;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit < 0x20 || unit == 0x7f || (unit >= 0x80 && unit <= 0x9f) || unit == 0x2028 ||
        unit == 0x2029 || unit == 0xfffe || unit == 0xffff) {
      return false;
    }
  }
  return true;
}

}  // namespace

QUIBL_FUZZ_ENTRY(escape) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string from_bytes = oqa::text::EscapeNameBytes(bytes);
  if (!EscapeFuzzPrintable(from_bytes)) __builtin_trap();
  // A file name shows the same whether it comes as bytes or decoded into UTF-16.
  oqa::types::u16string_t decoded;
  if (oqa::text::DecodeFileName(oqa::types::string_view(bytes.data(), bytes.size()), decoded) &&
      oqa::text::EscapeName(decoded.view()) != from_bytes) {
    __builtin_trap();
  }
  // The input read as UTF-16 units, lone surrogates and all.
  oqa::types::u16string_t units;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  if (!EscapeFuzzPrintable(oqa::text::EscapeName(units.view()))) __builtin_trap();
  return 0;
}
