// Target-independent parts of the writers: integer digits and prefixes, the aligned write and
// the text writers of the 8-bit families. The string writers (format.h) and the exception
// text's writers both build on these templates: any 8-bit target with `append(const char*, n)`
// or `Append(const char*, n)` can be written to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "component/oqa/format/format_settings.h"

namespace oqa::format::detail {

inline constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
// The most digits one 64-bit value takes (in radix 2).
inline constexpr std::size_t kMaxDigits = 64;

// The digits of one integer (most significant first) and the prefix that goes before them.
struct IntegerText {
  char buffer[kMaxDigits];
  std::size_t length = 0;
  const char* prefix = "";
  std::size_t prefix_length = 0;

  const char* digits() const noexcept { return buffer + sizeof(buffer) - length; }
};

// A radix above 36 counts as 36; 0 and 1, which no caller uses, count as 10.
constexpr std::uint32_t EffectiveRadix(std::uint32_t radix) noexcept {
  return radix > 36 ? 36 : (radix < 2 ? 10 : radix);
}

// The framework's one digit writer: the lowercase digits of value in radix (as EffectiveRadix
// reads it), without sign, prefix or fill, written so that the last one lands just before end.
// Answers where the first one went; end needs room for kMaxDigits in front of it.
inline char* WriteDigitsBefore(char* end, std::uint64_t value, std::uint32_t radix) noexcept {
  radix = EffectiveRadix(radix);
  char* p = end;
  do {
    *--p = kDigits[value % radix];
    value /= radix;
  } while (value != 0);
  return p;
}

// A caller prefix (non-null) is used as it is; otherwise showbase gives "0x" or "0".
inline IntegerText MakeUnsigned(std::uint64_t value, const FormatSpec& spec,
                                const char* caller_prefix = nullptr) noexcept {
  IntegerText text;
  const std::uint32_t radix = EffectiveRadix(spec.radix);
  char* const end = text.buffer + sizeof(text.buffer);
  text.length = static_cast<std::size_t>(end - WriteDigitsBefore(end, value, radix));
  if (caller_prefix != nullptr) {
    text.prefix = caller_prefix;
  } else if (spec.showbase && radix == 16) {
    text.prefix = "0x";
  } else if (spec.showbase && radix == 8) {
    text.prefix = "0";
  }
  text.prefix_length = std::strlen(text.prefix);
  return text;
}

// Radix 10 writes "-" and the magnitude; any other radix the two's-complement pattern of the
// value's own width.
inline IntegerText MakeSigned32(std::int32_t value, const FormatSpec& spec) noexcept {
  const auto bits = static_cast<std::uint32_t>(value);
  if (value < 0 && EffectiveRadix(spec.radix) == 10) {
    return MakeUnsigned(0u - bits, spec, "-");
  }
  return MakeUnsigned(bits, spec);
}
inline IntegerText MakeSigned64(std::int64_t value, const FormatSpec& spec) noexcept {
  const auto bits = static_cast<std::uint64_t>(value);
  if (value < 0 && EffectiveRadix(spec.radix) == 10) {
    return MakeUnsigned(std::uint64_t{0} - bits, spec, "-");
  }
  return MakeUnsigned(bits, spec);
}

// Padding count of an item of `length` characters.
constexpr std::size_t PaddingFor(const FormatSpec& spec, std::size_t length) noexcept {
  return length < spec.width ? spec.width - length : 0;
}

// Characters of a NUL-terminated text that the precision admits.
template <class Unit>
std::size_t LimitedLength(const Unit* text, const FormatSpec& spec) noexcept {
  if (text == nullptr) return 0;
  std::size_t n = 0;
  if (spec.precision < 0) {
    while (text[n] != 0) ++n;
  } else {
    const auto limit = static_cast<std::size_t>(spec.precision);
    while (n < limit && text[n] != 0) ++n;
  }
  return n;
}

// Padding of the 8-bit families: the fill converted with wcrtomb (fresh state) when that gives
// exactly one byte.
bool NarrowFillChar(std::int32_t fill, char* out) noexcept;
// One UTF-16 unit converted with wcrtomb (fresh state) when that gives exactly one byte.
bool NarrowUnit(char16_t unit, char* out) noexcept;

// Appends bytes to an 8-bit target: its `append(const char*, n)` or `Append(const char*, n)`.
template <class Target>
void AppendBytes(Target& target, const char* bytes, std::size_t n) {
  if (n == 0) return;
  if constexpr (requires { target.append(bytes, n); }) {
    target.append(bytes, n);
  } else {
    target.Append(bytes, n);
  }
}

template <class Target>
void AppendRepeated(Target& target, char c, std::size_t n) {
  char chunk[32];
  std::memset(chunk, c, sizeof(chunk));
  while (n != 0) {
    const std::size_t step = n < sizeof(chunk) ? n : sizeof(chunk);
    AppendBytes(target, chunk, step);
    n -= step;
  }
}

// The aligned write of the 8-bit families; returns body + prefix + padding counts.
template <class Target>
std::size_t WriteAlignedNarrow(Target& target, const FormatSpec& spec, const char* body,
                               std::size_t body_length, const char* prefix,
                               std::size_t prefix_length) {
  std::size_t padding = PaddingFor(spec, body_length + prefix_length);
  char fill = ' ';
  if (padding != 0 && !NarrowFillChar(spec.fill, &fill)) padding = 0;
  if (spec.adjust > 0) AppendRepeated(target, fill, padding);
  AppendBytes(target, prefix, prefix_length);
  if (spec.adjust == 0) AppendRepeated(target, fill, padding);
  AppendBytes(target, body, body_length);
  if (spec.adjust < 0) AppendRepeated(target, fill, padding);
  return body_length + prefix_length + padding;
}

template <class Target>
std::size_t WriteIntegerNarrow(Target& target, const FormatSpec& spec, const IntegerText& text) {
  return WriteAlignedNarrow(target, spec, text.digits(), text.length, text.prefix,
                            text.prefix_length);
}

// A text of known length (already limited by the caller), without prefix.
template <class Target>
std::size_t WriteTextNarrow(Target& target, const FormatSpec& spec, const char* text,
                            std::size_t length) {
  return WriteAlignedNarrow(target, spec, text, length, "", 0);
}

// UTF-16 text into an 8-bit target, unit by unit; the first unit that is not exactly one byte
// ends the text, while the padding stays counted from the whole text.
template <class Target>
std::size_t WriteWideIntoNarrow(Target& target, const FormatSpec& spec, const char16_t* text) {
  const std::size_t length = LimitedLength(text, spec);
  std::size_t padding = PaddingFor(spec, length);
  char fill = ' ';
  if (padding != 0 && !NarrowFillChar(spec.fill, &fill)) padding = 0;
  std::size_t written = 0;
  if (spec.adjust >= 0) {
    AppendRepeated(target, fill, padding);
    written += padding;
  }
  char chunk[64];
  std::size_t used = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (!NarrowUnit(text[i], &chunk[used])) break;
    if (++used == sizeof(chunk)) {
      AppendBytes(target, chunk, used);
      written += used;
      used = 0;
    }
  }
  AppendBytes(target, chunk, used);
  written += used;
  if (spec.adjust < 0) {
    AppendRepeated(target, fill, padding);
    written += padding;
  }
  return written;
}

}  // namespace oqa::format::detail
