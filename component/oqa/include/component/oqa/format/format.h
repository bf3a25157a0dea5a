// Writers that append one formatted item (number or text) to a UTF-16 or 8-bit string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "component/oqa/format/format_settings.h"
#include "component/oqa/types/string.h"

namespace oqa::format {

// --- UTF-16 targets; each returns the number of units appended, padding included ---

// Padding goes before, between prefix and body, or after, by spec.adjust. A fill that does not
// fit in one unit writes no padding.
std::size_t AppendPadded(types::u16string_t& target, const FormatSpec& spec, const char16_t* body,
                         std::uint64_t body_length, const char16_t* prefix,
                         std::uint64_t prefix_length);
// As AppendPadded, for a body [first, last) that may lie inside the target.
std::size_t AppendPaddedRange(types::u16string_t& target, const FormatSpec& spec,
                              const char16_t* first, const char16_t* last,
                              const char16_t* prefix = nullptr, std::uint64_t prefix_length = 0);
// NUL-terminated 8-bit text, each byte converted on its own in the C locale; the first byte
// that is not a whole character of at most 16 bits ends the text.
std::size_t AppendText(types::u16string_t& target, const FormatSpec& spec, const char* text);
std::size_t FormatCString16(types::u16string_t& target, const FormatSpec& spec,
                            const char16_t* text);
std::size_t AppendInt(types::u16string_t& target, const FormatSpec& spec, std::int32_t value);
std::size_t AppendUnsigned(types::u16string_t& target, const FormatSpec& spec, std::uint32_t value);
std::size_t AppendUnsignedShort(types::u16string_t& target, const FormatSpec& spec,
                                std::uint16_t value);
std::size_t AppendUnsignedChar(types::u16string_t& target, const FormatSpec& spec,
                               std::uint8_t value);
std::size_t FormatUnsigned64_16(types::u16string_t& target, const FormatSpec& spec,
                                std::uint64_t value);

// --- 8-bit targets ---

// A fill that wcrtomb does not turn into exactly one byte writes no padding.
std::size_t WriteAligned(types::string_t& target, const FormatSpec& spec, const char* body,
                         std::uint64_t body_length, const char* prefix,
                         std::uint64_t prefix_length);
std::size_t FormatCString(types::string_t& target, const FormatSpec& spec, const char* text);
// NUL-terminated UTF-16 text, unit by unit in the C locale; the first unit that is not exactly
// one byte ends the text.
std::size_t AppendWide(types::string_t& target, const FormatSpec& spec, const char16_t* text);
void AppendInteger(types::string_t& target, const FormatSpec& spec, std::int32_t value);
void FormatUnsigned32(types::string_t& target, const FormatSpec& spec, std::uint32_t value);
void FormatUnsigned64(types::string_t& target, const FormatSpec& spec, std::uint64_t value);
inline void AppendUnsigned(types::string_t& target, const FormatSpec& spec, std::uint32_t value) {
  FormatUnsigned32(target, spec, value);
}

// --- new texts ---

// A string without allocator: the text, then n in decimal (read as unsigned).
types::u16string_t TextWithNumber(const char16_t* text, std::uint64_t n);
// A string without allocator: the text, then "YYYY-MM-DD hh:mm:ss.000" of the broken-down
// time, where the year is the field as stored (years since 1900).
types::u16string_t TextWithBrokenDownTime(const char16_t* text, const std::tm& time);

}  // namespace oqa::format
