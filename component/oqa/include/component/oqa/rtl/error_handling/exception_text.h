// The compact 8-bit text of an exception's data block, on the C heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "component/oqa/format/format_settings.h"

namespace oqa::detail {

struct ExceptionProperty;

// 24 bytes: up to 23 bytes stay inside, a longer text moves to malloc'ed storage. Growth by n
// takes twice the capacity, or capacity + n when n is at least the capacity. A failed
// allocation throws std::bad_alloc and leaves the text as it was.
class ExceptionText {
 public:
  static constexpr std::size_t kInlineCapacity = 23;

  ExceptionText() noexcept { SetInlineSize(0); }
  ExceptionText(const ExceptionText&) = delete;
  ExceptionText& operator=(const ExceptionText&) = delete;
  ~ExceptionText();

  const char* c_str() const noexcept { return IsInline() ? u_.bytes : u_.heap.data; }
  const char* data() const noexcept { return c_str(); }
  std::size_t size() const noexcept {
    return IsInline() ? kInlineCapacity - static_cast<std::uint8_t>(u_.bytes[23]) : u_.heap.size;
  }
  std::size_t capacity() const noexcept {
    return IsInline() ? kInlineCapacity : static_cast<std::size_t>(u_.heap.capacity & ~kHeapFlag);
  }
  bool empty() const noexcept { return size() == 0; }
  bool IsInline() const noexcept { return (static_cast<std::uint8_t>(u_.bytes[23]) & 0x80) == 0; }
  std::string_view view() const noexcept { return {c_str(), size()}; }

  void Append(const char* text, std::size_t length);
  void Append(std::string_view text) { Append(text.data(), text.size()); }
  void Append(char c) { Append(&c, 1); }
  // Room for n more bytes after the current text.
  void ReserveExtra(std::size_t n);
  void clear() noexcept;

  // The writers of the exception-text family; each returns the characters appended, padding
  // included. The fill goes through wcrtomb and pads only when it gives exactly one byte.
  std::size_t AppendAligned(const format::FormatSpec& spec, const char* body,
                            std::size_t bodyLength, const char* prefix, std::size_t prefixLength);
  // NUL-terminated; at most spec.precision characters when that is not negative.
  std::size_t AppendCString(const format::FormatSpec& spec, const char* text);
  // At most length characters, fewer when the precision or a terminator comes first.
  std::size_t AppendTextN(const format::FormatSpec& spec, const char* text, std::size_t length);
  std::size_t AppendInt(const format::FormatSpec& spec, std::int32_t value);
  std::size_t AppendUnsigned(const format::FormatSpec& spec, std::uint32_t value);
  // prefix (null: the showbase prefix) before the digits, as for negative 64-bit values.
  std::size_t AppendUnsigned64(const format::FormatSpec& spec, std::uint64_t value,
                               const char* prefix = nullptr);
  // name "=" value by the value's type id; an unknown id as "<typeid=" id ">".
  std::size_t AppendProperty(const format::FormatSpec& spec, const ExceptionProperty& property);

 private:
  static constexpr std::uint64_t kHeapFlag = std::uint64_t{1} << 63;

  void SetInlineSize(std::size_t n) noexcept {
    u_.bytes[n] = '\0';
    u_.bytes[23] = static_cast<char>(kInlineCapacity - n);  // 0 at 23 doubles as the NUL
  }
  char* MutableData() noexcept { return IsInline() ? u_.bytes : u_.heap.data; }
  void SetSize(std::size_t n) noexcept;

  // Little-endian: the top byte of heap.capacity is bytes[23], so its bit 7 marks heap storage.
  union {
    char bytes[24];
    struct {
      char* data;
      std::uint64_t size;
      std::uint64_t capacity;  // without the terminator, kHeapFlag set
    } heap;
  } u_;
};

static_assert(sizeof(ExceptionText) == 24);

}  // namespace oqa::detail
