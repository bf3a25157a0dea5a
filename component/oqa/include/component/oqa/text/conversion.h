// Conversions between UTF-16 and UTF-8, the C locale's multibyte form, and re-paired UTF-16.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/result.h"
#include "component/oqa/types/string.h"

namespace oqa::text {

// A malloc block with a terminator; the caller frees data with free().
struct CharBuffer {
  char* data = nullptr;
  std::uint64_t length = 0;  // bytes without the terminator
};

// Reading UTF-16: a high surrogate followed by a low one is one code point; every other unit,
// a lone surrogate included, stands for its own value.

// One code point as UTF-16 at out (room for 2 units): 1 unit up to 0xFFFF, a surrogate pair up
// to 0x10FFFF, nothing (0) above.
std::uint32_t EncodeUtf16(std::uint32_t code_point, char16_t* out) noexcept;
// One character of the C locale's encoding at text (at most left bytes): its length in bytes,
// or 0 when it does not decode or lies above 0x10FFFF. A NUL byte is a character of one byte.
std::size_t DecodeLocaleChar(const char* text, std::size_t left,
                             std::uint32_t* code_point) noexcept;

// The framework's one UTF-16 to UTF-8 conversion, a lone surrogate as its 3-byte form.
// The UTF-8 length of a UTF-16 range, and its UTF-8 bytes written at out (which has room for
// that length); answers one past the last byte written. For writers that convert in place.
std::uint64_t Utf8LengthOfUtf16(const char16_t* first, const char16_t* last) noexcept;
char* WriteUtf16AsUtf8(const char16_t* first, const char16_t* last, char* out) noexcept;
// Replaces the string's content with the UTF-8 form. 0, or rc::kOutOfMemory with the string
// unchanged when it cannot grow; content never fails.
result_t Utf16ToUtf8(const char16_t* first, const char16_t* last, types::string_t& out) noexcept;
inline result_t Utf16ToUtf8(types::u16string_view text, types::string_t& out) noexcept {
  return Utf16ToUtf8(text.begin(), text.end(), out);
}

// Whether every surrogate of the range is half of a high-low pair.
bool IsWellFormedUtf16(const char16_t* first, const char16_t* last) noexcept;
inline bool IsWellFormedUtf16(types::u16string_view text) noexcept {
  return IsWellFormedUtf16(text.begin(), text.end());
}

// Replaces the string's content with the C-locale form. rc::kInvalidArgument when a character
// has no form in the locale, rc::kOutOfMemory when the string cannot grow; either leaves the
// string unchanged.
result_t Utf16ToMultiByte(const char16_t* first, const char16_t* last,
                          types::string_t& out) noexcept;
// The C-locale form in a new malloc block; out is set only on success.
result_t Utf16ToMultiByteBuffer(const char16_t* first, const char16_t* last,
                                CharBuffer& out) noexcept;
// As Utf16ToMultiByteBuffer; throws std::bad_cast or std::bad_alloc, returns out.data.
char* Utf16ToMultiByteBufferOrThrow(const types::u16string_t& text, CharBuffer& out);

// A NUL-terminated C-locale text (null allowed) as a new string without allocator. Throws
// std::bad_cast on undecodable input, std::bad_alloc when the string cannot grow.
types::u16string_t MultiByteToUtf16(const char* text);
// As above, into an existing string that keeps its allocator.
inline void MultiByteToUtf16(const char* text, types::u16string_t& out) {
  const types::u16string_t converted = MultiByteToUtf16(text);
  out.assign(converted.data(), converted.size());
}

// Decodes the sequence at position: its length 1 to 4 with *code_point set, or 0 when no
// sequence can be decoded before end. Over-long forms and encoded surrogates are accepted.
std::uint32_t DecodeUtf8Char(const char* position, const char* end,
                             std::uint32_t* code_point) noexcept;

// Resizes and fills the string only when the whole range decodes (a code point above
// U+10FFFF or a sequence cut short fails it); false leaves the string as it was.
bool Utf8ToUtf16(const char* first, const char* last, types::u16string_t& out) noexcept;
inline bool Utf8ToUtf16(types::string_view text, types::u16string_t& out) noexcept {
  return Utf8ToUtf16(text.begin(), text.end(), out);
}

// Decodes one well-formed UTF-8 sequence at position: its length 1 to 4 with *code_point set, or
// 0. Over-long forms, encoded surrogates, code points above U+10FFFF, a missing continuation
// byte and a sequence cut short by end are not well-formed.
std::uint32_t DecodeUtf8CharStrict(const char* position, const char* end,
                                   std::uint32_t* code_point) noexcept;
// Whether the whole range is well-formed UTF-8; such a range decodes the same way under
// Utf8ToUtf16.
bool IsWellFormedUtf8(const char* first, const char* last) noexcept;
inline bool IsWellFormedUtf8(types::string_view text) noexcept {
  return IsWellFormedUtf8(text.begin(), text.end());
}

// File names as the kernel gives them: a name need not be UTF-8. Decoding is strict, and each byte
// outside a well-formed sequence becomes the unit 0xDC00 + byte (a lone low surrogate, which no
// decoded character can be), so that no name is lost and the encoding below gives back the very
// bytes. Appends the decoded name to out; answers whether every byte decoded. Throws what string
// growth throws.
bool DecodeFileName(const char* first, const char* last, types::u16string_t& out);
inline bool DecodeFileName(types::string_view name, types::u16string_t& out) {
  return DecodeFileName(name.begin(), name.end(), out);
}
// Whether the unit is an escaped byte of DecodeFileName.
constexpr bool IsEscapedFileNameByte(char16_t unit) noexcept {
  return unit >= 0xDC80 && unit <= 0xDCFF;
}
// The bytes of a decoded name for the kernel: every lone escaped byte turns back into that byte,
// everything else as Utf16ToUtf8 writes it. 0, or rc::kOutOfMemory with out unchanged.
result_t EncodeFileName(types::u16string_view name, types::string_t& out) noexcept;

namespace detail {

// Appends the units, forcing every surrogate that has a successor into a pair with it and a
// trailing surrogate into U+FFFD. Throws what string growth throws.
void AppendUtf16Range(types::u16string_t& target, const char16_t* first, const char16_t* last);

}  // namespace detail
}  // namespace oqa::text
