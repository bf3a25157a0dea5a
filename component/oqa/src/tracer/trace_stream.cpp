// Building trace lines in place in the buffer the tracer lends.
#include "component/oqa/tracer/trace_stream.h"

#include <cstring>
#include <limits>

#include "component/oqa/format/writers.h"
#include "component/oqa/rtl/error_handling/exception.h"
#include "component/oqa/rtl/objptr.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/types/string.h"

namespace oqa::tracer {
namespace {

// Builds one trace line directly in memory lent by a tracer. TraceRecord::Begin asks the tracer
// for an area, and a TraceStream then appends to it through Reserve, which has the tracer enlarge
// the area when needed. The insertion operators turn values into a prefix and a body, and Padded
// places them within the current width. Commit, called by the destructor if the area is still
// held, gives it back to the tracer with the final length.
constexpr char kNullText[] = "(null)";

// Whether the unit is a byte of a file name that is not UTF-8 standing alone: an escaped unit
// that is not the second half of a surrogate pair.
bool IsTraceEscapedUnit(const char16_t* first, const char16_t* unit) noexcept {
  if (!text::IsEscapedFileNameByte(*unit)) return false;
  // A preceding unit from 0xD800 to 0xDBFF makes this one the second half of a pair: after 0xD83D,
  // 0xDC80 belongs to a character and is left to the UTF-8 conversion. Testing for the first unit
  // keeps unit[-1] inside the text.
  return unit == first || unit[-1] < 0xD800 || unit[-1] > 0xDBFF;
}

std::uint64_t Utf16Length(const char16_t* text) noexcept {
  std::uint64_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace

bool KeepsLevel(ITracer* tracer, std::uint32_t level) noexcept {
  if (tracer == nullptr) return false;
  const objptr_t<ITracerGate> gate = QueryInterfaceAs<ITracerGate>(tracer);
  // A tracer without ITracerGate is taken to keep the level; GetMessageBuffer can still refuse it
  // later.
  return !gate || gate->KeepsLevel(level);
}

TraceRecord* TraceRecord::Begin(TraceRecord* record, ITracer* tracer,
                                std::uint32_t level) noexcept {
  if (tracer == nullptr || record == nullptr) return nullptr;
  // A non-null pointer asks the tracer to grow that area, so a new line has to start from null.
  record->buffer = nullptr;
  const result_t r =
      tracer->GetMessageBuffer(level, &record->buffer, TraceStream::kInitialCapacity);
  // A refused level ends here just like a failed allocation, and the caller gets null in place of
  // a record.
  if (r != 0 || record->buffer == nullptr) {
    record->buffer = nullptr;
    return nullptr;
  }
  record->tracer = tracer;
  return record;
}

TraceStream::TraceStream(TraceRecord& record) noexcept
    : record_(record), buffer_(record.buffer), capacity_(kInitialCapacity) {}

TraceStream::~TraceStream() {
  // A null buffer means that the line was already committed or was lost when growing failed.
  if (record_.buffer != nullptr) Commit();
}

char* TraceStream::Reserve(std::uint64_t n) noexcept {
  std::uint64_t newLength;
  // A sum that wraps is refused before any state changes, so the line written so far stays intact.
  if (__builtin_add_overflow(length_, n, &newLength)) return nullptr;
  if (newLength > capacity_) {
    if (record_.tracer == nullptr) return nullptr;
    // Doubling saves calls to the tracer when a line is built from many short pieces; a larger
    // request wins over it. With a capacity of 256 and 200 bytes used, 100 more bytes ask for 512,
    // while 1000 more ask for 1200.
    const std::uint64_t doubled = capacity_ > std::numeric_limits<std::uint64_t>::max() / 2
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : capacity_ * 2;
    const std::uint64_t wanted = doubled > newLength ? doubled : newLength;
    // The tracer ignores the level when it grows a lent area; it only matters when the area is
    // already gone and a new one has to be lent.
    const result_t r = record_.tracer->GetMessageBuffer(kTraceAny, &record_.buffer, wanted);
    if (r != 0 || record_.buffer == nullptr) {
      // The area is gone together with its text. Zero length and capacity make the next nonempty
      // append ask for a new area, where the line restarts without its earlier part.
      length_ = 0;
      capacity_ = 0;
      buffer_ = record_.buffer;
      return nullptr;
    }
    // Growing may move the area, so pointers from an earlier Reserve no longer hold.
    buffer_ = record_.buffer;
    capacity_ = wanted;
  }
  char* at = buffer_ + length_;
  // The bytes count as part of the line from here on, so the caller has to fill all n of them.
  length_ = newLength;
  return at;
}

char* TraceStream::AppendBytes(const void* bytes, std::uint64_t count) noexcept {
  char* at = Reserve(count);
  // An absent prefix arrives as a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (at != nullptr && count != 0) std::memcpy(at, bytes, count);
  return at;
}

TraceStream& TraceStream::PutFill(std::uint64_t n) noexcept {
  if (n == 0) return *this;
  if (char* at = Reserve(n)) std::memset(at, fill_, n);
  return *this;
}

// With no adjustment set, the fill goes first, as for right. bodyCount only serves to work out the
// padding; putBody does the writing. The value 255 in hex with showbase, width 8 and fill '0' has
// a total of 4 and a pad of 4: internal gives 0x0000ff, right gives 00000xff.
template <class Body>
void TraceStream::Padded(const char* prefix, std::uint64_t prefixLength, std::uint64_t bodyCount,
                         Body&& putBody) noexcept {
  const std::uint64_t total = prefixLength + bodyCount;
  const std::uint64_t pad = total < width_ ? width_ - total : 0;
  const auto adjust = flags_ & std::ios_base::adjustfield;
  if (adjust == std::ios_base::left) {
    AppendBytes(prefix, prefixLength);
    putBody();
    PutFill(pad);
  } else if (adjust == std::ios_base::internal) {
    AppendBytes(prefix, prefixLength);
    PutFill(pad);
    putBody();
  } else {
    PutFill(pad);
    AppendBytes(prefix, prefixLength);
    putBody();
  }
  // The width serves one insertion only, as with standard streams, while flags and fill stay.
  width_ = 0;
}

TraceStream& TraceStream::PutPadded(const char* prefix, std::uint64_t prefixLength,
                                    const char* body, std::uint64_t bodyLength) noexcept {
  Padded(prefix, prefixLength, bodyLength, [&] { AppendBytes(body, bodyLength); });
  return *this;
}

// The width is measured in UTF-16 units and not in bytes written: an escaped unit standing alone
// counts as one although it takes four bytes.
TraceStream& TraceStream::PutUtf16(const char* prefix, std::uint64_t prefixLength,
                                   const char16_t* text, std::uint64_t count) noexcept {
  Padded(prefix, prefixLength, count, [&] {
    // A byte of a file name that is not UTF-8 (an escaped unit standing alone) is shown as "\x"
    // and two lower-case hexadecimal digits; the runs between such units as UTF-8. Measured
    // once and converted straight into the area; when the reservation fails, no byte of the
    // text is written.
    const char16_t* const last = text + count;
    std::uint64_t length = 0;
    const char16_t* run = text;
    for (const char16_t* unit = text; unit != last; ++unit) {
      if (!IsTraceEscapedUnit(text, unit)) continue;
      // For 'a', 0xDCE9, 'b' the length comes to 1 + 4 + 1 = 6, and the area receives a\xe9b.
      length += text::Utf8LengthOfUtf16(run, unit) + 4;
      run = unit + 1;
    }
    length += text::Utf8LengthOfUtf16(run, last);
    char* at = Reserve(length);
    if (!at) return;
    static const char kHexDigits[] = "0123456789abcdef";
    run = text;
    // This loop has to split the text exactly as the measuring loop did, since the conversion is
    // given no bound for the reserved area.
    for (const char16_t* unit = text; unit != last; ++unit) {
      if (!IsTraceEscapedUnit(text, unit)) continue;
      at = text::WriteUtf16AsUtf8(run, unit, at);
      const unsigned byte = *unit - 0xDC00u;
      *at++ = '\\';
      *at++ = 'x';
      *at++ = kHexDigits[byte >> 4];
      *at++ = kHexDigits[byte & 0xF];
      run = unit + 1;
    }
    text::WriteUtf16AsUtf8(run, last, at);
  });
  return *this;
}

TraceStream& TraceStream::operator<<(const char* text) noexcept {
  if (text == nullptr) text = kNullText;
  return PutPadded(nullptr, 0, text, std::strlen(text));
}

TraceStream& TraceStream::operator<<(const char16_t* text) noexcept {
  if (text == nullptr) return PutPadded(nullptr, 0, kNullText, sizeof(kNullText) - 1);
  return PutUtf16(nullptr, 0, text, Utf16Length(text));
}

TraceStream& TraceStream::operator<<(const Exception& error) noexcept {
  // Held in a local so that the characters live until they are converted.
  const auto description = error.GetFullDescription();
  return PutUtf16(nullptr, 0, description.data(), description.size());
}

TraceStream& TraceStream::PutDigits(std::uint64_t value, unsigned base, const char* prefix,
                                    std::uint64_t prefixLength) noexcept {
  char digits[format::detail::kMaxDigits];
  char* const end = digits + sizeof(digits);
  // Digits are written backwards from the end of the array, so the distance from first to end is
  // their number.
  const char* first = format::detail::WriteDigitsBefore(end, value, base);
  return PutPadded(prefix, prefixLength, first, static_cast<std::uint64_t>(end - first));
}

TraceStream& TraceStream::operator<<(int value) noexcept {
  const auto base = flags_ & std::ios_base::basefield;
  const bool showbase = (flags_ & std::ios_base::showbase) != 0;
  // Hexadecimal and octal show the 32-bit pattern: -1 in hex becomes ffffffff.
  const auto bits = static_cast<std::uint32_t>(value);
  if (base == std::ios_base::hex)
    return PutDigits(bits, 16, showbase ? "0x" : nullptr, showbase ? 2 : 0);
  if (base == std::ios_base::oct)
    return PutDigits(bits, 8, showbase ? "0" : nullptr, showbase ? 1 : 0);
  if (value >= 0) return PutDigits(bits, 10, nullptr, 0);
  // Negating in unsigned arithmetic also covers the smallest int: 0x80000000 gives 2147483648,
  // which an int cannot hold.
  return PutDigits(0u - bits, 10, "-", 1);
}

TraceStream& TraceStream::AppendUnsigned(std::uint64_t value) noexcept {
  const auto base = flags_ & std::ios_base::basefield;
  const bool showbase = (flags_ & std::ios_base::showbase) != 0;
  if (base == std::ios_base::hex)
    return PutDigits(value, 16, showbase ? "0x" : nullptr, showbase ? 2 : 0);
  if (base == std::ios_base::oct)
    return PutDigits(value, 8, showbase ? "0" : nullptr, showbase ? 1 : 0);
  return PutDigits(value, 10, nullptr, 0);
}

// The base given here overrides the one in the flags. A prefix from the caller wins over the one
// showbase would add, and showbase adds one for bases 8 and 16 only.
TraceStream& TraceStream::PutUnsigned(std::uint64_t value, unsigned base, const char* prefix,
                                      std::uint64_t prefixLength) noexcept {
  if (base > 16) base = 16;
  if (base < 2) base = 10;  // a base of 0 or 1 has no digits of its own
  if (prefix == nullptr || prefixLength == 0) {
    prefix = nullptr;
    prefixLength = 0;
    if ((flags_ & std::ios_base::showbase) != 0) {
      if (base == 16) {
        prefix = "0x";
        prefixLength = 2;
      } else if (base == 8) {
        prefix = "0";
        prefixLength = 1;
      }
    }
  }
  return PutDigits(value, base, prefix, prefixLength);
}

result_t TraceStream::PutStdException(TraceStream* stream, const std::exception& error) noexcept {
  if (stream != nullptr) *stream << error.what();
  // A standard exception carries no result code, so this fixed one is returned whether or not
  // there is a stream to print to.
  return rc::kExceptionHasNoResultCode;
}

// Manipulators are recognised by their address and not called, as there is no std::ios_base object
// to pass them. One that is not listed, such as std::uppercase, changes nothing.
TraceStream& TraceStream::operator<<(std::ios_base& (*manipulator)(std::ios_base&)) noexcept {
  using std::ios_base;
  if (manipulator == &std::hex) {
    setf(ios_base::hex, ios_base::basefield);
  } else if (manipulator == &std::dec) {
    setf(ios_base::dec, ios_base::basefield);
  } else if (manipulator == &std::oct) {
    setf(ios_base::oct, ios_base::basefield);
  } else if (manipulator == &std::left) {
    setf(ios_base::left, ios_base::adjustfield);
  } else if (manipulator == &std::right) {
    setf(ios_base::right, ios_base::adjustfield);
  } else if (manipulator == &std::internal) {
    setf(ios_base::internal, ios_base::adjustfield);
  } else if (manipulator == &std::showbase) {
    setf(ios_base::showbase);
  } else if (manipulator == &std::noshowbase) {
    unsetf(ios_base::showbase);
  }
  return *this;
}

std::ios_base::fmtflags TraceStream::flags(std::ios_base::fmtflags f) noexcept {
  const auto old = flags_;
  flags_ = f;
  return old;
}

std::ios_base::fmtflags TraceStream::setf(std::ios_base::fmtflags f) noexcept {
  const auto old = flags_;
  flags_ |= f;
  return old;
}

std::ios_base::fmtflags TraceStream::setf(std::ios_base::fmtflags f,
                                          std::ios_base::fmtflags mask) noexcept {
  const auto old = flags_;
  // Clearing the mask first makes the choices exclusive: setting hex within basefield drops dec or
  // oct. Bits of f outside the mask are ignored.
  flags_ = (flags_ & ~mask) | (f & mask);
  return old;
}

std::uint64_t TraceStream::width(std::uint64_t w) noexcept {
  const auto old = width_;
  width_ = w;
  return old;
}

char TraceStream::fill(char c) noexcept {
  const char old = fill_;
  fill_ = c;
  return old;
}

std::int64_t TraceStream::precision(std::int64_t p) noexcept {
  const auto old = precision_;
  precision_ = p;
  return old;
}

void TraceStream::Commit() noexcept {
  buffer_ = nullptr;
  if (record_.buffer == nullptr) return;
  char* area = record_.buffer;
  // Cleared before the hand-over so that the destructor does not commit the same area again. The
  // tracer owns the area from here, whatever CommitMessage returns.
  record_.buffer = nullptr;
  record_.tracer->CommitMessage(area, length_);
}

}  // namespace oqa::tracer
