// The printable form of names.
#include "component/oqa/text/escape.h"

#include <cstdint>
#include <new>

#include "component/oqa/text/conversion.h"

namespace oqa::text {

namespace {

constexpr char kEscapeHexDigits[] = "0123456789ABCDEF";

void AppendEscapeHex(std::string& out, char prefix, std::uint32_t value, int digits) {
  out.push_back('\\');
  out.push_back(prefix);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kEscapeHexDigits[(value >> shift) & 0xFu]);
  }
}

// The branch fixes the sequence length: U+20AC lies below 0x10000 and becomes E2 82 AC. Surrogates
// have no UTF-8 form, so AppendEscapedCodePoint has to filter them out before it calls here.
void AppendEscapeUtf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// One decoded character (or a lone surrogate of a UTF-16 name) in its printable form.
void AppendEscapedCodePoint(std::string& out, std::uint32_t code_point) {
  switch (code_point) {
    case '\\':
      out.append("\\\\");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    default:
      break;
  }
  if (code_point < 0x20 || code_point == 0x7F) {
    AppendEscapeHex(out, 'x', code_point, 2);
  } else if ((code_point >= 0x80 && code_point <= 0x9F) || code_point == 0x2028 ||
             code_point == 0x2029 || (code_point >= 0xD800 && code_point <= 0xDFFF) ||
             code_point == 0xFFFE || code_point == 0xFFFF) {
    AppendEscapeHex(out, 'u', code_point, 4);
  } else {
    AppendEscapeUtf8(out, code_point);
  }
}

}  // namespace

void AppendEscapedName(types::u16string_view name, std::string& out) {
  out.reserve(out.size() + name.size());
  const char16_t* const end = name.end();
  for (const char16_t* unit = name.begin(); unit != end; ++unit) {
    const std::uint32_t value = *unit;
    // Pairs are tested first, so the low half of a real pair is not taken for an escaped byte. The
    // end check must come before unit[1] is read. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600, and the extra step skips the second unit.
    if (value >= 0xD800 && value <= 0xDBFF && unit + 1 != end && unit[1] >= 0xDC00 &&
        unit[1] <= 0xDFFF) {
      AppendEscapedCodePoint(out, 0x10000 + ((value - 0xD800) << 10) + (unit[1] - 0xDC00u));
      ++unit;
    } else if (IsEscapedFileNameByte(static_cast<char16_t>(value))) {
      // The unit carries a raw byte as its offset from 0xDC00: 0xDCE9, if accepted by the test,
      // prints as \xE9, the same form AppendEscapedNameBytes gives an undecodable byte.
      AppendEscapeHex(out, 'x', value - 0xDC00, 2);
    } else {
      AppendEscapedCodePoint(out, value);
    }
  }
}

void AppendEscapedNameBytes(std::string_view name, std::string& out) {
  out.reserve(out.size() + name.size());
  const char* const end = name.data() + name.size();
  for (const char* p = name.data(); p != end;) {
    std::uint32_t code_point = 0;
    const std::uint32_t length = DecodeUtf8CharStrict(p, end, &code_point);
    // One byte is escaped and decoding resumes at the next, so a valid character right behind a
    // broken sequence still appears as text.
    if (length == 0) {
      AppendEscapeHex(out, 'x', static_cast<unsigned char>(*p), 2);
      ++p;
      continue;
    }
    AppendEscapedCodePoint(out, code_point);
    p += length;
  }
}

types::u16string_t EscapeNameUtf16(types::u16string_view name, IAllocator* allocator) {
  const std::string escaped = EscapeName(name);
  types::u16string_t out(allocator);
  // The printable form is well-formed UTF-8: only growth can fail.
  if (!Utf8ToUtf16(escaped.data(), escaped.data() + escaped.size(), out)) throw std::bad_alloc();
  return out;
}

// write() is unformatted output, so a width or fill set on the stream does not affect the name.
std::ostream& operator<<(std::ostream& out, EscapedName name) {
  const std::string escaped = EscapeName(name.name);
  return out.write(escaped.data(), static_cast<std::streamsize>(escaped.size()));
}

}  // namespace oqa::text
