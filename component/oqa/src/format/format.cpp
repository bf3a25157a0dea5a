// Writers that append one formatted item to a UTF-16 or 8-bit string.
#include "component/oqa/format/format.h"

#include <climits>
#include <cwchar>

#include "component/oqa/format/writers.h"

namespace oqa::format {
namespace detail {

// Appends text, integers and times to strings of 16-bit or 8-bit units. On the 16-bit side the
// integer writers take digits and prefix from a detail::Make function, WriteIntegerWide widens
// them, and AppendPaddedRange puts fill, prefix and body in order. AppendText pads on its own,
// because it converts the text one byte at a time. The 8-bit writers pass the work to detail
// functions. The 16-bit writers that take a FormatSpec return the number of units appended,
// padding included, while the 8-bit integer writers return nothing.
bool NarrowFillChar(std::int32_t fill, char* out) noexcept {
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  // A fill must be exactly one byte in the current locale. The error result of wcrtomb is also
  // different from 1, so one test refuses both failures and multi-byte characters.
  if (std::wcrtomb(bytes, static_cast<wchar_t>(fill), &state) != 1) return false;
  *out = bytes[0];
  return true;
}

bool NarrowUnit(char16_t unit, char* out) noexcept {
  // The unit is converted as a character of its own, so half of a surrogate pair is not joined
  // with its other half.
  return NarrowFillChar(static_cast<std::int32_t>(unit), out);
}

}  // namespace detail

namespace {

using types::string_t;
using types::u16string_t;

// The fill as one UTF-16 unit, when it fits.
bool WideFillUnit(std::int32_t fill, char16_t* out) noexcept {
  // A fill above 0xFFFF, such as 0x1F600, would need a surrogate pair and so cannot be repeated as
  // a single unit.
  if (fill < 0 || fill > 0xFFFF) return false;
  *out = static_cast<char16_t>(fill);
  return true;
}

void AppendUnits(u16string_t& target, char16_t unit, std::size_t n) {
  if (n != 0) target.append(n, static_cast<std::uint32_t>(unit));
}

std::size_t WidePadding(const FormatSpec& spec, std::size_t length, char16_t* fill) {
  const std::size_t padding = detail::PaddingFor(spec, length);
  // A fill that does not fit one unit turns padding off, and the item is still written. The
  // caller's default in *fill changes only when there is padding to write.
  return padding != 0 && WideFillUnit(spec.fill, fill) ? padding : 0;
}

// Widens ASCII digits and prefix, then writes them aligned.
std::size_t WriteIntegerWide(u16string_t& target, const FormatSpec& spec,
                             const detail::IntegerText& text) {
  // There is no clamp on the digits, so text.length must be at most 64; the prefix is cut to 8
  // units below.
  char16_t digits[64];
  char16_t prefix[8];
  const char* narrow = text.digits();
  for (std::size_t i = 0; i < text.length; ++i) digits[i] = static_cast<char16_t>(narrow[i]);
  const std::size_t prefix_length = text.prefix_length < 8 ? text.prefix_length : 8;
  for (std::size_t i = 0; i < prefix_length; ++i) {
    // Going through unsigned char keeps a byte of 0x80 or above from being sign-extended.
    prefix[i] = static_cast<char16_t>(static_cast<unsigned char>(text.prefix[i]));
  }
  return AppendPadded(target, spec, digits, text.length, prefix, prefix_length);
}

}  // namespace

std::size_t AppendPadded(u16string_t& target, const FormatSpec& spec, const char16_t* body,
                         std::uint64_t body_length, const char16_t* prefix,
                         std::uint64_t prefix_length) {
  return AppendPaddedRange(target, spec, body, body + body_length, prefix, prefix_length);
}

std::size_t AppendPaddedRange(u16string_t& target, const FormatSpec& spec, const char16_t* first,
                              const char16_t* last, const char16_t* prefix,
                              std::uint64_t prefix_length) {
  const auto body_length = static_cast<std::size_t>(last - first);
  char16_t fill = u' ';
  // Prefix and body count together towards the width.
  const std::size_t padding = WidePadding(spec, body_length + prefix_length, &fill);
  // Padding and prefix may move the target's buffer; a body inside it is found again by offset.
  const bool inside =
      body_length != 0 && first >= target.data() && first < target.data() + target.size();
  // Taken before the first append. Appends only add at the end, so the offset still names the same
  // units after the buffer has moved.
  const std::uint64_t offset = inside ? static_cast<std::uint64_t>(first - target.data()) : 0;
  if (spec.adjust > 0) AppendUnits(target, fill, padding);
  if (prefix_length != 0) target.append(prefix, prefix_length);
  // With fill '0', prefix "-", body "42" and a padding of 3, adjust 0 gives "-00042", a positive
  // adjust "000-42" and a negative one "-42000".
  if (spec.adjust == 0) AppendUnits(target, fill, padding);
  target.append(inside ? target.data() + offset : first, body_length);
  if (spec.adjust < 0) AppendUnits(target, fill, padding);
  return body_length + prefix_length + padding;
}

std::size_t AppendText(u16string_t& target, const FormatSpec& spec, const char* text) {
  const std::size_t length = detail::LimitedLength(text, spec);
  char16_t fill = u' ';
  const std::size_t padding = WidePadding(spec, length, &fill);
  std::size_t written = 0;
  // There is no prefix here, so adjust 0 has nothing to pad after and acts like a positive value.
  if (spec.adjust >= 0) {
    AppendUnits(target, fill, padding);
    written += padding;
  }
  for (std::size_t i = 0; i < length; ++i) {
    wchar_t character = 0;
    std::mbstate_t state{};
    // Each byte is converted alone with a fresh state. The text therefore ends early at a byte
    // that is not a whole character, at a null, or at a character that needs more than one unit;
    // the result counts only what was written.
    if (std::mbrtowc(&character, text + i, 1, &state) != 1 || character == 0 ||
        static_cast<std::uint32_t>(character) > 0xFFFF) {
      break;
    }
    target.push_back(static_cast<char16_t>(character));
    ++written;
  }
  if (spec.adjust < 0) {
    AppendUnits(target, fill, padding);
    written += padding;
  }
  return written;
}

std::size_t FormatCString16(u16string_t& target, const FormatSpec& spec, const char16_t* text) {
  // The length is measured before the target changes, so text may point into the target itself;
  // AppendPaddedRange then finds the body again.
  const std::size_t length = detail::LimitedLength(text, spec);
  return AppendPaddedRange(target, spec, text, text + length);
}

std::size_t AppendInt(u16string_t& target, const FormatSpec& spec, std::int32_t value) {
  return WriteIntegerWide(target, spec, detail::MakeSigned32(value, spec));
}

std::size_t AppendUnsigned(u16string_t& target, const FormatSpec& spec, std::uint32_t value) {
  return WriteIntegerWide(target, spec, detail::MakeUnsigned(value, spec));
}

std::size_t AppendUnsignedShort(u16string_t& target, const FormatSpec& spec, std::uint16_t value) {
  return WriteIntegerWide(target, spec, detail::MakeUnsigned(value, spec));
}

std::size_t AppendUnsignedChar(u16string_t& target, const FormatSpec& spec, std::uint8_t value) {
  return WriteIntegerWide(target, spec, detail::MakeUnsigned(value, spec));
}

std::size_t FormatUnsigned64_16(u16string_t& target, const FormatSpec& spec, std::uint64_t value) {
  return WriteIntegerWide(target, spec, detail::MakeUnsigned(value, spec));
}

std::size_t WriteAligned(string_t& target, const FormatSpec& spec, const char* body,
                         std::uint64_t body_length, const char* prefix,
                         std::uint64_t prefix_length) {
  return detail::WriteAlignedNarrow(target, spec, body, body_length, prefix, prefix_length);
}

std::size_t FormatCString(string_t& target, const FormatSpec& spec, const char* text) {
  return detail::WriteTextNarrow(target, spec, text, detail::LimitedLength(text, spec));
}

std::size_t AppendWide(string_t& target, const FormatSpec& spec, const char16_t* text) {
  return detail::WriteWideIntoNarrow(target, spec, text);
}

void AppendInteger(string_t& target, const FormatSpec& spec, std::int32_t value) {
  detail::WriteIntegerNarrow(target, spec, detail::MakeSigned32(value, spec));
}

void FormatUnsigned32(string_t& target, const FormatSpec& spec, std::uint32_t value) {
  detail::WriteIntegerNarrow(target, spec, detail::MakeUnsigned(value, spec));
}

void FormatUnsigned64(string_t& target, const FormatSpec& spec, std::uint64_t value) {
  detail::WriteIntegerNarrow(target, spec, detail::MakeUnsigned(value, spec));
}

u16string_t TextWithNumber(const char16_t* text, std::uint64_t n) {
  u16string_t result(text);
  FormatUnsigned64_16(result, FormatSpec{}, n);
  return result;
}

u16string_t TextWithBrokenDownTime(const char16_t* text, const std::tm& time) {
  u16string_t result(text);
  FormatSpec spec;
  spec.fill = '0';
  // tm_mon counts from 0, hence the + 1. std::tm has no fraction of a second, so the last field is
  // a constant 0 of width 3, and its null separator ends the text.
  const struct {
    int value;
    std::uint32_t width;
    const char16_t* separator;
  } fields[] = {
      {time.tm_year, 4, u"-"}, {time.tm_mon + 1, 2, u"-"}, {time.tm_mday, 2, u" "},
      {time.tm_hour, 2, u":"}, {time.tm_min, 2, u":"},     {time.tm_sec, 2, u"."},
      {0, 3, nullptr},
  };
  for (const auto& field : fields) {
    spec.width = field.width;
    AppendInt(result, spec, field.value);
    if (field.separator != nullptr) result.append(field.separator);
  }
  return result;
}

}  // namespace oqa::format
