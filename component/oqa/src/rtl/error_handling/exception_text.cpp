// The compact 8-bit text of an exception's data block.
#include "component/oqa/rtl/error_handling/exception_text.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "../../meta/builtin_strings.h"
#include "component/oqa/format/writers.h"
#include "component/oqa/meta/descriptor.h"
#include "component/oqa/rtl/error_handling/exception_data.h"

namespace oqa::detail {

// Holds a growing, zero-terminated narrow string, first inside the object and then in a malloc
// block once it no longer fits. Append makes room through ReserveExtra, copies the characters and
// fixes length and terminator through SetSize. The formatting methods prepare a value and hand
// this object to the narrow writers as their target. Only the heap form owns memory, so the
// destructor has nothing to free for the inline one.
ExceptionText::~ExceptionText() {
  if (!IsInline()) std::free(u_.heap.data);
}

// The caller must have reserved room for n characters beforehand; this only records the length and
// writes the terminator.
void ExceptionText::SetSize(std::size_t n) noexcept {
  if (IsInline()) {
    SetInlineSize(n);
  } else {
    u_.heap.size = n;
    u_.heap.data[n] = '\0';
  }
}

void ExceptionText::ReserveExtra(std::size_t n) {
  const std::size_t length = size();
  const std::size_t capacity = this->capacity();
  // The length never exceeds the capacity, so the subtraction cannot wrap. Capacity leaves out the
  // terminator, hence the grown + 1 in the allocations.
  if (n <= capacity - length) return;
  // From a capacity of 100, a request for 10 that does not fit gives 200, and one for 150 gives
  // 250. Both forms hold the old text plus n.
  const std::size_t grown = n >= capacity ? capacity + n : 2 * capacity;
  // Rejects a sum that wrapped round and sizes whose high bits could collide with kHeapFlag, which
  // is stored in the same word as the capacity.
  if (grown < capacity || grown + 1 == 0 || grown >= (std::size_t{1} << 62)) throw std::bad_alloc();
  char* storage;
  if (IsInline()) {
    storage = static_cast<char*>(std::malloc(grown + 1));
    if (!storage) throw std::bad_alloc();
    // The inline characters must be copied out before the heap fields below are written, since
    // both live in u_.
    std::memcpy(storage, u_.bytes, length + 1);
  } else {
    // If realloc fails, the old block and all fields are untouched, so the text stays usable after
    // the throw.
    storage = static_cast<char*>(std::realloc(u_.heap.data, grown + 1));
    if (!storage) throw std::bad_alloc();
  }
  u_.heap.data = storage;
  u_.heap.size = length;
  u_.heap.capacity = grown | kHeapFlag;
}

void ExceptionText::Append(const char* text, std::size_t length) {
  // Returning early also lets a null pointer with length 0 through, as an empty string_view may
  // supply.
  if (length == 0) return;
  const std::size_t old = size();
  // The text may lie inside this buffer, which growing can move.
  const char* begin = c_str();
  // The position is remembered as an offset, because the pointer itself would dangle once the
  // buffer moves. Appending a text's own tail from index 3 then reads from index 3 of the new
  // storage.
  const bool inside = text >= begin && text < begin + old;
  const std::size_t offset = inside ? static_cast<std::size_t>(text - begin) : 0;
  ReserveExtra(length);
  std::memmove(MutableData() + old, inside ? c_str() + offset : text, length);
  SetSize(old + length);
}

// Keeps any heap storage, so the next text can reuse it.
void ExceptionText::clear() noexcept { SetSize(0); }

std::size_t ExceptionText::AppendAligned(const format::FormatSpec& spec, const char* body,
                                         std::size_t bodyLength, const char* prefix,
                                         std::size_t prefixLength) {
  return format::detail::WriteAlignedNarrow(*this, spec, body, bodyLength, prefix ? prefix : "",
                                            prefix ? prefixLength : 0);
}

std::size_t ExceptionText::AppendCString(const format::FormatSpec& spec, const char* text) {
  return format::detail::WriteTextNarrow(*this, spec, text ? text : "",
                                         format::detail::LimitedLength(text, spec));
}

// Stops at the precision, the given length or a zero byte, whichever comes first; a negative
// precision sets no limit. With precision 3, "abcdef" yields "abc". The limit is tested before
// each read, so the text needs no terminator.
std::size_t ExceptionText::AppendTextN(const format::FormatSpec& spec, const char* text,
                                       std::size_t length) {
  std::size_t n = 0;
  const std::size_t limit = spec.precision >= 0 && static_cast<std::size_t>(spec.precision) < length
                                ? static_cast<std::size_t>(spec.precision)
                                : length;
  while (n < limit && text[n] != '\0') ++n;
  return format::detail::WriteTextNarrow(*this, spec, text, n);
}

std::size_t ExceptionText::AppendInt(const format::FormatSpec& spec, std::int32_t value) {
  return format::detail::WriteIntegerNarrow(*this, spec, format::detail::MakeSigned32(value, spec));
}

std::size_t ExceptionText::AppendUnsigned(const format::FormatSpec& spec, std::uint32_t value) {
  return format::detail::WriteIntegerNarrow(*this, spec, format::detail::MakeUnsigned(value, spec));
}

std::size_t ExceptionText::AppendUnsigned64(const format::FormatSpec& spec, std::uint64_t value,
                                            const char* prefix) {
  return format::detail::WriteIntegerNarrow(*this, spec,
                                            format::detail::MakeUnsigned(value, spec, prefix));
}

// Writes name=value and returns the number of characters added, so an Int32 of 5 named "size"
// gives "size=5" and 6 under a plain spec. The type id selects the cast, and an unrecognised one
// is printed as a number instead of reading the value.
std::size_t ExceptionText::AppendProperty(const format::FormatSpec& spec,
                                          const ExceptionProperty& property) {
  const std::size_t before = size();
  Append(property.name, ::strnlen(property.name, ExceptionProperty::kMaxNameLength));
  Append('=');
  const void* v = property.value.value();
  using format::detail::MakeSigned64;
  using format::detail::MakeUnsigned;
  using format::detail::WriteIntegerNarrow;
  switch (property.value.typeId()) {
    case meta::kKindInt32:
      WriteIntegerNarrow(*this, spec,
                         format::detail::MakeSigned32(*static_cast<const std::int32_t*>(v), spec));
      break;
    case meta::kKindUInt32:
      WriteIntegerNarrow(*this, spec, MakeUnsigned(*static_cast<const std::uint32_t*>(v), spec));
      break;
    case meta::kKindInt64:
      WriteIntegerNarrow(*this, spec, MakeSigned64(*static_cast<const std::int64_t*>(v), spec));
      break;
    case meta::kKindUInt64:
      WriteIntegerNarrow(*this, spec, MakeUnsigned(*static_cast<const std::uint64_t*>(v), spec));
      break;
    case meta::kKindString: {
      // A string property without a stored value prints as nothing after the equals sign. The spec
      // is not applied to strings, only to numbers.
      const std::string_view text = v ? meta::detail::TextOf(v) : std::string_view{};
      Append(text);
      break;
    }
    default:
      Append("<typeid=");
      WriteIntegerNarrow(*this, spec, MakeUnsigned(property.value.typeId(), spec));
      Append('>');
      break;
  }
  return size() - before;
}

}  // namespace oqa::detail
