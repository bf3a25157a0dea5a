// The formatting channel: builds each record's line prefix from the pattern and passes it on.
#include "component/oqa/tracer/formatting_channel.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <typeinfo>

#include "component/oqa/format/writers.h"
#include "component/oqa/rtl/error_handling/exception.h"
#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/system/datetime.h"
#include "component/oqa/text/conversion.h"
#include "locks.h"

namespace oqa::tracer {
namespace {

using sync::ExclusiveLock;
using sync::SharedLock;

// At 14:05:09.007, thread 4660 and level 300 this gives "14:05:09.007", "0x1234" and "ERR", with a
// tab behind each. These are real tab characters; a pattern given to SetFormat may also spell them
// as a backslash and t.
constexpr char kDefaultPattern[] = "%X\t%I\t%p\t";
constexpr char kUnknownHost[] = "unknown";

// GetLevelName indexes this with level / 100, so the order of the entries carries meaning.
constexpr const char* kLevelNames[] = {"NON", "ALW", "CRT", "ERR", "DNG", "WRN",
                                       "IMP", "INF", "DBG", "PRN", "ANY"};

// The escape letters after a backslash and the bytes they stand for.
constexpr struct {
  char letter;
  char byte;
} kEscapes[] = {{'"', '"'},    {'\'', '\''},  {'?', '?'},    {'\\', '\\'},
                {'a', '\x07'}, {'b', '\x08'}, {'f', '\x0C'}, {'n', '\x0A'},
                {'r', '\x0D'}, {'t', '\x09'}, {'v', '\x0B'}};

// Appends into the fixed prefix area, always keeping a terminating NUL behind the text.
class PrefixWriter {
 public:
  explicit PrefixWriter(char* area) : area_(area) { area_[0] = 0; }

  // A single character goes in only while at least 3 bytes of the area are free.
  void PutChar(char c) noexcept {
    if (FormattingChannel::kPrefixArea - length_ < 3) return;
    area_[length_++] = c;
    area_[length_] = 0;
  }
  // A field is cut to what fits before the NUL.
  void PutField(const char* text, std::size_t n) noexcept {
    // length_ stays at or below kPrefixArea - 1, so the room cannot wrap below zero.
    const std::size_t room = FormattingChannel::kPrefixArea - 1 - length_;
    if (n > room) n = room;
    if (n == 0) return;  // an empty span may have no storage at all
    std::memcpy(area_ + length_, text, n);
    length_ += n;
    area_[length_] = 0;
  }
  void PutField(const char* text) noexcept { PutField(text, std::strlen(text)); }
  // Decimal or hexadecimal digits, right-aligned and zero-filled to width.
  void PutNumber(std::uint64_t value, unsigned base = 10, std::size_t width = 0) noexcept {
    char digits[format::detail::kMaxDigits + 8];
    char* const end = digits + sizeof(digits);
    // Digits are written backwards from the end of the buffer, then zeros are put in front: 7 with
    // width 3 grows to "07" and "007". The width is a minimum, so longer numbers are not cut.
    char* p = format::detail::WriteDigitsBefore(end, value, base);
    // The room in front of the digits bounds the fill; the fields ask for at most 4 places.
    while (static_cast<std::size_t>(end - p) < width && p != digits) *--p = '0';
    PutField(p, static_cast<std::size_t>(end - p));
  }
  void PutSigned(std::int64_t value, std::size_t width) noexcept {
    // The sign is not counted in the width: -7 with width 3 becomes "-007". Negating in unsigned
    // arithmetic gives the right magnitude even for the smallest 64-bit value, where signed
    // negation would overflow.
    if (value < 0) {
      PutField("-", 1);
      PutNumber(0 - static_cast<std::uint64_t>(value), 10, width);
    } else {
      PutNumber(static_cast<std::uint64_t>(value), 10, width);
    }
  }
  std::uint64_t length() const noexcept { return length_; }

 private:
  char* area_;
  std::size_t length_ = 0;
};

// The host name converted back to the current multibyte encoding, or "unknown".
void PutHostName(PrefixWriter& out) {
  types::u16string_t name;
  types::string_t bytes;
  // The name is asked for anew at each %N, so a changed host name shows up in later records. A
  // failure of either step gives the placeholder, not an error, since a prefix is still needed.
  if (Failed(GetHostName(&name)) ||
      Failed(text::Utf16ToMultiByte(name.begin(), name.end(), bytes))) {
    out.PutField(kUnknownHost);
    return;
  }
  out.PutField(bytes.data(), bytes.size());
}

}  // namespace

const char* GetLevelName(std::uint32_t level) noexcept {
  // Levels within a hundred share a name: 350 / 100 is 3, "ERR". The last entry covers 1000 to
  // 1099, and 1100 upwards gives "UNK".
  const std::uint32_t quotient = level / 100;
  return quotient < std::size(kLevelNames) ? kLevelNames[quotient] : "UNK";
}

result_t GetHostName(types::u16string_t* name) {
  if (name == nullptr) return rc::kInvalidArgument;
  // The buffer starts zeroed and its last byte is withheld from gethostname, so the name is
  // terminated even if the system cuts it without adding a NUL.
  char host[65] = {};
  if (gethostname(host, sizeof(host) - 1) != 0) return ResultFromErrno(errno);
  try {
    text::MultiByteToUtf16(host, *name);
    return rc::kOk;
  } catch (const std::bad_cast&) {
    return rc::kInvalidArgument;  // not a valid sequence of the current encoding
  } catch (...) {
    return CurrentExceptionResult();
  }
}

FormattingChannel::FormattingChannel(IServiceLocator* locator)
    : ObjectRootEx(locator), pattern_(kDefaultPattern, GetAllocator()) {}

FormattingChannel::~FormattingChannel() {
  // The channel owns one reference to its successor, taken in SetNextChannel.
  oqa::detail::ReleaseObject(nextChannel_);
  if (lock_created_) pthread_rwlock_destroy(&lock_);
}

// The constructor does not create the lock, so this must succeed before any method that takes
// lock_ is used. lock_created_ tells the destructor whether there is a lock to destroy.
result_t FormattingChannel::InitLock() noexcept {
  const result_t r = sync::RwLockTraits::InitWriterPreferring(&lock_);
  if (Failed(r)) return r;
  lock_created_ = true;
  return rc::kOk;
}

// Makes one pass over the pattern, copying plain characters and expanding % fields and backslash
// escapes. The area must hold kPrefixArea bytes; the returned length leaves out the NUL. The
// pattern is read by reference, so the caller must keep it from changing, as Write does with its
// shared lock.
std::uint64_t FormattingChannel::FormatPrefix(const types::string_t& pattern,
                                              const ChannelRecord& record, char* area) {
  // The record's time counts from 1601; its local breakdown is that of the time value since 1970.
  const datetime::LocalTime time =
      datetime::ToLocalTimeCached(record.time - datetime::kFileTimeOffset);
  const std::tm& tm = time.local;
  PrefixWriter out(area);
  const char* p = pattern.data();
  const char* const end = p + pattern.size();
  while (p < end) {
    const char c = *p++;
    if (c == '%') {
      // A lone % at the end of the pattern has no field letter to read and is printed as it
      // stands.
      if (p == end) {
        out.PutChar('%');
        break;
      }
      const char spec = *p++;
      switch (spec) {
        case '%':
          out.PutChar('%');
          break;
        case 'C':
          out.PutField(record.component.begin, record.component.size());
          break;
        case 'D':
          out.PutNumber(record.recordId);
          break;
        case 'H':
          out.PutNumber(tm.tm_hour, 10, 2);
          break;
        case 'I':
          // The thread number is hexadecimal without fill, whereas %P prints the process number in
          // decimal.
          out.PutField("0x", 2);
          out.PutNumber(record.threadId, 16);
          break;
        case 'M':
          out.PutNumber(tm.tm_min, 10, 2);
          break;
        case 'N':
          PutHostName(out);
          break;
        case 'P':
          out.PutNumber(record.processId);
          break;
        case 'S':
          out.PutNumber(tm.tm_sec, 10, 2);
          break;
        case 'X':
          out.PutNumber(tm.tm_hour, 10, 2);
          out.PutField(":", 1);
          out.PutNumber(tm.tm_min, 10, 2);
          out.PutField(":", 1);
          out.PutNumber(tm.tm_sec, 10, 2);
          out.PutField(".", 1);
          out.PutSigned(time.milliseconds, 3);
          break;
        case 'Y':
          // tm_year counts from 1900, so 124 prints as 2024. The 64-bit constant widens the sum
          // before it is formed.
          out.PutSigned(tm.tm_year + std::int64_t{1900}, 4);
          break;
        case 'd':
          out.PutNumber(tm.tm_mday, 10, 2);
          break;
        case 'i':
          out.PutSigned(time.milliseconds, 3);
          break;
        case 'm':
          out.PutNumber(tm.tm_mon + 1, 10, 2);
          break;
        case 'p':
          out.PutField(GetLevelName(record.level));
          break;
        default:
          // An unknown field stays visible in the output: %q prints as "%q".
          out.PutChar('%');
          out.PutChar(spec);
          break;
      }
    } else if (c == '\\') {
      if (p == end) {
        out.PutChar('\\');
        break;
      }
      const char letter = *p++;
      bool known = false;
      // Escapes are resolved while formatting, so GetFormat returns the pattern as it was set. A
      // backslash followed by n becomes one newline byte; an unlisted letter keeps its backslash.
      for (const auto& escape : kEscapes) {
        if (escape.letter == letter) {
          out.PutChar(escape.byte);
          known = true;
          break;
        }
      }
      if (!known) {
        out.PutChar('\\');
        out.PutChar(letter);
      }
    } else {
      out.PutChar(c);
    }
  }
  return out.length();
}

result_t FormattingChannel::Write(const ChannelRecord& record) {
  try {
    // Held until the next channel returns, so SetNextChannel cannot release that channel in
    // mid-call. Several threads may pass here at once, which leaves the ordering of records to the
    // next channel; FileChannelEx does it with writersMutex_.
    SharedLock shared(&lock_);
    if (nextChannel_ == nullptr) return rc::kFalse;
    char area[kPrefixArea];
    const std::uint64_t length = FormatPrefix(pattern_, record, area);
    ChannelRecord formatted = record;
    // Replaces any prefix the record came with. The span points into this stack frame, so the next
    // channel must copy the bytes before its Write returns, as the file channel does when it fills
    // its ring.
    formatted.prefix = ByteSpan{area, area + length};
    return nextChannel_->Write(formatted);
  } catch (...) {
    return CurrentExceptionResult();
  }
}

result_t FormattingChannel::GetFormat(types::string_t* pattern) {
  if (pattern == nullptr) return rc::kInvalidArgument;
  try {
    SharedLock shared(&lock_);
    pattern->assign(pattern_.data(), pattern_.size());
    return rc::kOk;
  } catch (...) {
    return CurrentExceptionResult();
  }
}

result_t FormattingChannel::SetFormat(const char* pattern) {
  if (pattern == nullptr) return rc::kInvalidArgument;
  try {
    // The copy is made before the lock is taken, and after the swap it holds the old pattern.
    // Being declared first, it is destroyed after the lock is released, so writers are not held up
    // by allocating or freeing.
    types::string_t copy(pattern, GetAllocator());
    ExclusiveLock exclusive(&lock_);
    pattern_.swap(copy);
    return rc::kOk;
  } catch (...) {
    return CurrentExceptionResult();
  }
}

result_t FormattingChannel::GetNextChannel(IChannel** channel) {
  return oqa::tracer::detail::GetUnderSharedLock(&lock_, nextChannel_, channel);
}

result_t FormattingChannel::SetNextChannel(IChannel* channel) {
  // Declared outside the try block so that it outlives the lock. Releasing the old channel may run
  // its destructor, which for a file channel joins a thread, and writers should not wait for that.
  objptr_t<IChannel> replaced;
  try {
    ExclusiveLock exclusive(&lock_);
    // The new reference is taken before the old one is given up, so setting the current channel
    // again leaves it alive.
    oqa::detail::AddRef(channel);
    replaced.attach(nextChannel_);  // released outside the lock
    nextChannel_ = channel;
    return rc::kOk;
  } catch (...) {
    return CurrentExceptionResult();
  }
}

}  // namespace oqa::tracer
