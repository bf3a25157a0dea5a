// Conversions between UTF-16 and UTF-8, the C locale's multibyte form, and re-paired UTF-16.
#include "component/oqa/text/conversion.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <new>
#include <type_traits>
#include <typeinfo>

namespace oqa::text {
namespace {

using types::string_t;
using types::u16string_t;

// Reads one code point and advances; a lone surrogate is its own value.
std::uint32_t NextCodePoint(const char16_t*& unit, const char16_t* last) noexcept {
  // The pair D83D DE00 gives 0x3D * 0x400 + 0x200 + 0x10000 = 0x1F600. The range must not be
  // empty, since the first unit is read unchecked.
  const std::uint32_t high = *unit++;
  if (high >= 0xD800 && high <= 0xDBFF && unit != last && *unit >= 0xDC00 && *unit <= 0xDFFF) {
    const std::uint32_t low = *unit++;
    return (high - 0xD800) * 0x400 + (low - 0xDC00) + 0x10000;
  }
  return high;
}

// Must agree with WriteUtf8 on every limit: buffers are sized with this and then filled without a
// bounds check.
std::uint32_t Utf8Length(std::uint32_t code_point) noexcept {
  if (code_point < 0x80) return 1;
  if (code_point < 0x800) return 2;
  if (code_point < 0x10000) return 3;
  return 4;
}

// The lead byte carries the top bits and each further byte six more: U+20AC becomes E2 82 AC. A
// lone surrogate is written in the three-byte form like any other value, so D800 becomes ED A0 80.
char* WriteUtf8(char* out, std::uint32_t c) noexcept {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The C-locale bytes of one code point (0 gives one NUL byte); 0 when it has no form.
std::size_t LocaleBytes(std::uint32_t code_point, char (&scratch)[8]) noexcept {
  if (code_point == 0) {
    scratch[0] = 0;
    return 1;
  }
  // A fresh state for each character makes the result independent of earlier ones, so measuring
  // and writing give the same bytes.
  std::mbstate_t state{};
  const std::size_t n = std::wcrtomb(scratch, static_cast<wchar_t>(code_point), &state);
  return n == static_cast<std::size_t>(-1) ? 0 : n;
}

// Total C-locale length of the range; false when a character has no form.
bool MeasureLocale(const char16_t* first, const char16_t* last, std::uint64_t* total) noexcept {
  char scratch[8];
  std::uint64_t sum = 0;
  for (const char16_t* unit = first; unit != last;) {
    const std::size_t n = LocaleBytes(NextCodePoint(unit, last), scratch);
    if (n == 0) return false;
    sum += n;
  }
  *total = sum;
  return true;
}

// The range must have passed MeasureLocale under the same locale, and out must have room for the
// measured total; neither is checked again.
void WriteLocale(const char16_t* first, const char16_t* last, char* out) noexcept {
  char scratch[8];
  for (const char16_t* unit = first; unit != last;) {
    const std::size_t n = LocaleBytes(NextCodePoint(unit, last), scratch);
    std::memcpy(out, scratch, n);
    out += n;
  }
}

// Resizes to n units; any growth failure is reported as false with the string unchanged.
template <class String>
bool ResizeNoThrow(String& out, std::uint64_t n) noexcept {
  try {
    out.resize(n);
    return true;
  } catch (...) {
    return false;
  }
}

// Whether every unit of the range is ASCII. Nearly every path a scan converts is, and an ASCII
// text converts unit for unit, so the converters look first, a whole range at a time.
template <class Unit>
bool AllAscii(const Unit* first, const Unit* last) noexcept {
  // Collects the bits of all units and tests once at the end, with no branch inside the loop: 0x61
  // | 0xE9 is 0xE9, which is not below 0x80. An empty range counts as ASCII.
  std::uint32_t seen = 0;
  for (const Unit* unit = first; unit != last; ++unit) {
    seen |= static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Unit>>(*unit));
  }
  return seen < 0x80;
}

// Copies an ASCII range unit for unit into a text of the other width, sized to it.
template <class From, class String>
bool CopyAscii(const From* first, const From* last, String& out) noexcept {
  if (!ResizeNoThrow(out, static_cast<std::uint64_t>(last - first))) return false;
  auto* at = out.data();
  for (const From* unit = first; unit != last; ++unit) {
    *at++ = static_cast<std::remove_pointer_t<decltype(at)>>(*unit);
  }
  return true;
}

// Stores a code point (at most 0x10FFFF) as one unit or a surrogate pair.
char16_t* StoreUtf16(char16_t* out, std::uint32_t c) noexcept { return out + EncodeUtf16(c, out); }

}  // namespace

// Returns the number of units written, so out needs room for two; 0 means the value lies above
// U+10FFFF and nothing was written. Surrogate values pass through as one unit.
std::uint32_t EncodeUtf16(std::uint32_t code_point, char16_t* out) noexcept {
  if (code_point <= 0xFFFF) {
    out[0] = static_cast<char16_t>(code_point);
    return 1;
  }
  if (code_point > 0x10FFFF) return 0;
  // For U+1F600 the offset 0xF600 >> 10 is 0x3D, giving D83D, and the low ten bits 0x200 give
  // DE00. The low half needs no subtraction, because 0x10000 has no bits among the lowest ten.
  out[0] = static_cast<char16_t>(0xD800 + ((code_point - 0x10000) >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
  return 2;
}

// Returns the bytes used, or 0 for an empty, invalid or incomplete character. NUL is handled first
// because mbrtowc reports it as length 0, which here means failure.
std::size_t DecodeLocaleChar(const char* text, std::size_t left,
                             std::uint32_t* code_point) noexcept {
  if (left == 0) return 0;
  if (*text == '\0') {
    *code_point = 0;
    return 1;
  }
  wchar_t character = 0;
  std::mbstate_t state{};
  const std::size_t n = std::mbrtowc(&character, text, left, &state);
  if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0 ||
      n > left || static_cast<std::uint32_t>(character) > 0x10FFFF) {
    return 0;
  }
  *code_point = static_cast<std::uint32_t>(character);  // NOLINT(bugprone-signed-char-misuse)
  return n;
}

// Gives the exact size WriteUtf16AsUtf8 needs for the same range, without a terminating NUL.
std::uint64_t Utf8LengthOfUtf16(const char16_t* first, const char16_t* last) noexcept {
  std::uint64_t total = 0;
  for (const char16_t* unit = first; unit != last;) total += Utf8Length(NextCodePoint(unit, last));
  return total;
}

char* WriteUtf16AsUtf8(const char16_t* first, const char16_t* last, char* out) noexcept {
  for (const char16_t* unit = first; unit != last;) out = WriteUtf8(out, NextCodePoint(unit, last));
  return out;
}

// Fails only for lack of memory: lone surrogates are encoded and not refused. Measuring first
// means the string is resized once and then written in place.
result_t Utf16ToUtf8(const char16_t* first, const char16_t* last, string_t& out) noexcept {
  if (AllAscii(first, last)) return CopyAscii(first, last, out) ? rc::kOk : rc::kOutOfMemory;
  if (!ResizeNoThrow(out, Utf8LengthOfUtf16(first, last))) return rc::kOutOfMemory;
  WriteUtf16AsUtf8(first, last, out.data());
  return rc::kOk;
}

// A character the locale cannot express is found while measuring, so out is still untouched when
// kInvalidArgument is returned.
result_t Utf16ToMultiByte(const char16_t* first, const char16_t* last, string_t& out) noexcept {
  std::uint64_t total = 0;
  if (!MeasureLocale(first, last, &total)) return rc::kInvalidArgument;
  if (!ResizeNoThrow(out, total)) return rc::kOutOfMemory;
  WriteLocale(first, last, out.data());
  return rc::kOk;
}

result_t Utf16ToMultiByteBuffer(const char16_t* first, const char16_t* last,
                                CharBuffer& out) noexcept {
  std::uint64_t total = 0;
  if (!MeasureLocale(first, last, &total)) return rc::kInvalidArgument;
  // One byte more than the text for the closing NUL, which out.length does not count. The block
  // comes from malloc and so has to be released with free. On failure out is left as it was.
  auto* block = static_cast<char*>(std::malloc(total + 1));
  if (block == nullptr) return rc::kOutOfMemory;
  WriteLocale(first, last, block);
  block[total] = 0;
  out.data = block;
  out.length = total;
  return rc::kOk;
}

// Lack of memory becomes bad_alloc and a character without a locale form bad_cast. The returned
// pointer is the block held by out, not a second copy.
char* Utf16ToMultiByteBufferOrThrow(const u16string_t& text, CharBuffer& out) {
  const result_t result = Utf16ToMultiByteBuffer(text.begin(), text.end(), out);
  if (result == rc::kOutOfMemory) throw std::bad_alloc();
  if (Failed(result)) throw std::bad_cast();
  return out.data;
}

// A null text gives an empty string. Bytes that are invalid in the current locale throw bad_cast,
// and failed growth throws bad_alloc.
u16string_t MultiByteToUtf16(const char* text) {
  u16string_t out;
  if (text == nullptr) return out;
  const std::size_t length = std::strlen(text);
  std::uint64_t units = 0;
  for (std::size_t i = 0; i < length;) {
    std::uint32_t code_point = 0;
    const std::size_t n = DecodeLocaleChar(text + i, length - i, &code_point);
    if (n == 0) throw std::bad_cast();
    units += code_point > 0xFFFF ? 2 : 1;
    i += n;
  }
  if (!ResizeNoThrow(out, units)) throw std::bad_alloc();
  char16_t* unit = out.data();
  for (std::size_t i = 0; i < length;) {
    std::uint32_t code_point = 0;
    // The first pass has shown that every character decodes, so the step is never 0 here;
    // otherwise this loop would not end.
    i += DecodeLocaleChar(text + i, length - i, &code_point);
    unit = StoreUtf16(unit, code_point);
  }
  return out;
}

// The lead byte alone sets the length: 110xxxxx starts two bytes, 1110xxxx three and 11110xxx
// four. Returns 0 at the end of the range, for a byte that cannot lead, or when the sequence would
// run past the end.
std::uint32_t DecodeUtf8Char(const char* position, const char* end,
                             std::uint32_t* code_point) noexcept {
  if (position >= end) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(position);
  const auto left = static_cast<std::size_t>(end - position);
  std::uint32_t length;
  std::uint32_t value;
  if (b[0] < 0x80) {
    length = 1;
    value = b[0];
  } else if ((b[0] & 0xE0) == 0xC0) {
    length = 2;
    value = b[0] & 0x1Fu;
  } else if ((b[0] & 0xF0) == 0xE0) {
    length = 3;
    value = b[0] & 0x0Fu;
  } else if ((b[0] & 0xF8) == 0xF0) {
    length = 4;
    value = b[0] & 0x07u;
  } else {
    return 0;
  }
  if (length > left) return 0;
  for (std::uint32_t i = 1; i < length; ++i) value = value << 6 | (b[i] & 0x3Fu);
  *code_point = value;
  return length;
}

// False stands for bad input as well as for lack of memory, and out keeps its old content in both
// cases.
bool Utf8ToUtf16(const char* first, const char* last, u16string_t& out) noexcept {
  if (AllAscii(first, last)) return CopyAscii(first, last, out);
  std::uint64_t units = 0;
  for (const char* p = first; p != last;) {
    std::uint32_t code_point = 0;
    const std::uint32_t n = DecodeUtf8Char(p, last, &code_point);
    // Four-byte forms can hold values up to 0x1FFFFF. Those above U+10FFFF must stop here, because
    // EncodeUtf16 writes no unit for them although two would have been counted.
    if (n == 0 || code_point > 0x10FFFF) return false;
    units += code_point > 0xFFFF ? 2 : 1;
    p += n;
  }
  if (!ResizeNoThrow(out, units)) return false;
  char16_t* unit = out.data();
  for (const char* p = first; p != last;) {
    std::uint32_t code_point = 0;
    p += DecodeUtf8Char(p, last, &code_point);
    unit = StoreUtf16(unit, code_point);
  }
  return true;
}

// Returns the bytes used, or 0 with *code_point untouched. For example ED A0 80, which would be
// the surrogate D800, fails because after ED the second byte may be at most 9F.
std::uint32_t DecodeUtf8CharStrict(const char* position, const char* end,
                                   std::uint32_t* code_point) noexcept {
  if (position >= end) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(position);
  const auto left = static_cast<std::size_t>(end - position);
  if (b[0] < 0x80) {
    *code_point = b[0];
    return 1;
  }
  std::uint32_t length;
  std::uint32_t value;
  // The range of the second byte rules out over-long forms, surrogates and values past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 are left out as leads, since they could only encode values below 0x80, which belong
  // in one byte.
  if (b[0] >= 0xC2 && b[0] <= 0xDF) {
    length = 2;
    value = b[0] & 0x1Fu;
  } else if (b[0] >= 0xE0 && b[0] <= 0xEF) {
    length = 3;
    value = b[0] & 0x0Fu;
    if (b[0] == 0xE0) low = 0xA0;
    if (b[0] == 0xED) high = 0x9F;
  } else if (b[0] >= 0xF0 && b[0] <= 0xF4) {
    length = 4;
    value = b[0] & 0x07u;
    if (b[0] == 0xF0) low = 0x90;
    if (b[0] == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length test comes first, so b[1] is read only when it lies inside the range.
  if (length > left || b[1] < low || b[1] > high) return 0;
  for (std::uint32_t i = 1; i < length; ++i) {
    if ((b[i] & 0xC0) != 0x80) return 0;
    value = value << 6 | (b[i] & 0x3Fu);
  }
  *code_point = value;
  return length;
}

bool IsWellFormedUtf16(const char16_t* first, const char16_t* last) noexcept {
  for (const char16_t* unit = first; unit != last; ++unit) {
    // Any unit outside D800 to DFFF stands alone. Otherwise it must be a high surrogate directly
    // followed by a low one, and the pair is skipped together.
    if (*unit < 0xD800 || *unit > 0xDFFF) continue;
    if (*unit > 0xDBFF || unit + 1 == last || unit[1] < 0xDC00 || unit[1] > 0xDFFF) return false;
    ++unit;
  }
  return true;
}

bool IsWellFormedUtf8(const char* first, const char* last) noexcept {
  for (const char* p = first; p != last;) {
    std::uint32_t code_point = 0;
    const std::uint32_t n = DecodeUtf8CharStrict(p, last, &code_point);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

// Appends to out and never fails on bad bytes: each byte that starts no valid sequence becomes
// 0xDC00 plus its value, so FF becomes DCFF, and false is returned. The strict decoder yields no
// surrogates, so a lone one in the result can only be such a byte, and EncodeFileName can restore
// the name.
bool DecodeFileName(const char* first, const char* last, u16string_t& out) {
  bool whole = true;
  // Every name of a walk comes through here, and most are ASCII: the units are gathered in a
  // small buffer and appended a buffer at a time.
  char16_t units[64];
  std::size_t held = 0;
  for (const char* p = first; p != last;) {
    // One round adds at most two units, a surrogate pair, so the buffer is emptied once fewer than
    // two places are left.
    if (held > std::size(units) - 2) {
      out.append(units, held);
      held = 0;
    }
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x80) {
      units[held++] = byte;
      ++p;
      continue;
    }
    std::uint32_t code_point = 0;
    const std::uint32_t n = DecodeUtf8CharStrict(p, last, &code_point);
    if (n == 0) {
      whole = false;
      units[held++] = static_cast<char16_t>(0xDC00 + byte);
      // Only one byte is passed over, so decoding resumes at the very next byte and a valid
      // character after a broken one is kept.
      ++p;
      continue;
    }
    held += EncodeUtf16(code_point, units + held);
    p += n;
  }
  if (held != 0) out.append(units, held);
  return whole;
}

result_t EncodeFileName(types::u16string_view name, string_t& out) noexcept {
  // A surrogate pair is read as one code point first, so an escaped byte met here stands alone.
  const char16_t* const last = name.end();
  if (AllAscii(name.begin(), last)) {
    return CopyAscii(name.begin(), last, out) ? rc::kOk : rc::kOutOfMemory;
  }
  std::uint64_t total = 0;
  for (const char16_t* unit = name.begin(); unit != last;) {
    // In D800 DC80, the pair for U+10080, the second unit is consumed by NextCodePoint and never
    // tested here by itself. The writing loop must make the same choice for each unit, or the
    // measured size would be wrong.
    if (IsEscapedFileNameByte(*unit)) {
      ++total;
      ++unit;
    } else {
      total += Utf8Length(NextCodePoint(unit, last));
    }
  }
  if (!ResizeNoThrow(out, total)) return rc::kOutOfMemory;
  char* at = out.data();
  for (const char16_t* unit = name.begin(); unit != last;) {
    if (IsEscapedFileNameByte(*unit)) {
      *at++ = static_cast<char>(*unit++ - 0xDC00);
    } else {
      at = WriteUtf8(at, NextCodePoint(unit, last));
    }
  }
  return rc::kOk;
}

namespace detail {

// Appends the range so that no surrogate is left unpaired, with exactly as many units as were
// read. Other units are copied as they are.
void AppendUtf16Range(u16string_t& target, const char16_t* first, const char16_t* last) {
  for (const char16_t* unit = first; unit != last; ++unit) {
    const char16_t value = *unit;
    if (value < 0xD800 || value > 0xDFFF) {
      target.push_back(value);
    } else if (unit + 1 != last) {
      // A surrogate takes the next unit with it, whatever that is, and both keep only their low
      // ten bits: a proper pair comes out unchanged, while DC00 0041 becomes D800 DC41.
      target.push_back(static_cast<char16_t>(0xD800 | (value & 0x3FF)));
      ++unit;
      target.push_back(static_cast<char16_t>(0xDC00 | (*unit & 0x3FF)));
    } else {
      // A surrogate at the very end has no unit to pair with and is replaced by U+FFFD.
      target.push_back(u'\uFFFD');
    }
  }
}

}  // namespace detail
}  // namespace oqa::text
