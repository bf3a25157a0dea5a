// The texts of the exception family: what(), descriptions and property rows.
#include "exception_format.h"

#include <cstring>

#include "../../meta/builtin_strings.h"
#include "component/oqa/format/format.h"
#include "component/oqa/text/conversion.h"

namespace oqa::detail {

// Builds the readable texts of exceptions by appending piece by piece to a buffer the caller owns.
// ComposeWhat writes the narrow text from the data block, while the two UTF-16 functions extend a
// description with its result code and its source position. Failures are thrown to the caller,
// which drops the partial text.
std::string_view PropertyText(const ExceptionProperty& property) noexcept {
  return property.value.value() ? meta::detail::TextOf(property.value.value()) : std::string_view{};
}

void ComposeWhat(ExceptionText& text, const char* file, int line, const ExceptionData& data) {
  const format::FormatSpec plain;
  text.AppendCString(plain, file);
  text.Append('(');
  text.AppendInt(plain, line);
  text.Append("): ");
  text.Append(data.message.view());
  text.Append('.');
  if (data.properties.count != 0) {
    text.Append(" Properties:");
    for (std::size_t i = 0; i < data.properties.count; ++i) {
      text.Append('\n');
      text.AppendProperty(plain, data.properties.items[i]);
    }
    text.Append('\n');
  } else {
    // Without properties the stack heading stays on the same line, as in "a.cpp(12): failed. Call
    // stack:".
    text.Append(' ');
  }
  text.Append("Call stack:\n");
  format::FormatSpec index;
  index.width = 2;
  format::FormatSpec address;
  address.radix = 16;
  for (std::size_t i = 0; i < data.callStack.count; ++i) {
    text.AppendUnsigned64(index, i);
    text.Append("# ");
    text.AppendUnsigned64(address, data.callStack.items[i]);
    text.Append('\n');
  }
}

void AppendResultDescriptionUtf16(ExceptionMessage& text, result_t code) {
  if (!text.empty()) text.append(u": ");
  format::FormatSpec hex;
  hex.radix = 16;
  hex.width = 8;
  hex.fill = '0';
  text.append(u"0x");
  // The unsigned cast prints a negative code as its bit pattern, so -1 appears as 0xffffffff and 5
  // as 0x00000005.
  format::AppendUnsigned(text, hex, static_cast<std::uint32_t>(code));
  text.append(u" (");
  const ResultText name = GetResultCodeText(code);
  // The code texts are ASCII; each byte is one unit.
  for (std::size_t i = 0; i < name.length; ++i) {
    // Going through unsigned char prevents sign extension: byte 0xE9 would otherwise become 0xFFE9
    // where char is signed.
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(name.data[i])));
  }
  text.append(u")");
}

void AppendSiteUtf16(ExceptionMessage& text, const char* file, int line) {
  text.append(u". At ");
  if (file) text.append(::oqa::text::MultiByteToUtf16(file));
  text.append(u"(");
  format::AppendInt(text, format::FormatSpec{}, line);
  text.append(u") ");
}

}  // namespace oqa::detail
