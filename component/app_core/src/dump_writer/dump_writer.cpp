// The dump writer: name, register capture, the switch to the reserved stack and the scramble.
#include "component/app_core/dump_writer/dump_writer.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/context/detail/fcontext.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "component/app_core/core_dumper/core_dumper.h"
#include "component/app_core/dump_writer/clean_dumps_folder.h"
#include "component/oqa/abi_v2/objptr.h"
#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/system/datetime.h"
#include "quibl/constants.h"

namespace app_core::dump_writer {
namespace {

namespace ctx = boost::context::detail;

// Holds two records of the form "$Key: value $" parted by a newline. ComputeProductVersion relies
// on this shape: it looks for the key with its trailing space, then for the closing " $".
constexpr char kDefaultVersionBlock[] =
    "$FileVersion: " QUIBL_VERSION_TEXT " $\n$ProductVersion: " QUIBL_VERSION_TEXT " $";
constexpr std::uint16_t kVersionNumbers[4] = {QUIBL_VERSION_NUMBERS};

// Room for the longest expansion of one placeholder other than %v.
constexpr std::size_t kPlaceholderRoom = 24;

// Copies well-formed UTF-8 and puts U+FFFD in place of a bad byte. After a failure it moves on by
// one byte only, so what follows is examined afresh: C3 41 gives EF BF BD and then 'A'.
void AppendUtf8Sanitised(std::string_view text, oqa::types::string_t& out) {
  static constexpr char kReplacement[] = "\xef\xbf\xbd";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    // The high bits of the lead byte give the sequence length. A stray continuation byte, or one
    // from F8 up, gets 0 and is rejected.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool valid = n != 0 && static_cast<std::size_t>(end - p) >= n;
    for (std::size_t i = 1; valid && i < n; ++i) valid = (p[i] & 0xc0) == 0x80;
    if (valid && n > 1) {
      // The mask keeps the payload bits of the lead byte, 0x1f for n = 2. C3 A9 gives 3, then (3
      // << 6) | 0x29 = 0xE9.
      std::uint32_t cp = c & (0x7f >> n);
      for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (p[i] & 0x3f);
      // The smallest code point that needs n bytes, indexed by n. It rejects overlong forms: C0 80
      // decodes to 0, which is below 0x80.
      static constexpr std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
      valid = cp >= kMin[n] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
    }
    if (!valid) {
      out.append(kReplacement, 3);
      ++p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(p), n);
    p += n;
  }
}

// Starts from the four numbers and lets the text of the version block replace them only when the
// numbers are not all zero and both the key and its closing " $" are found. Whichever is chosen
// passes through the UTF-8 check.
oqa::types::string_t ComputeProductVersion() {
  oqa::types::string_t out;
  try {
    oqa::types::string_t raw;
    char numeric[32];
    std::snprintf(numeric, sizeof numeric, "%u.%u.%u.%u", kVersionNumbers[0], kVersionNumbers[1],
                  kVersionNumbers[2], kVersionNumbers[3]);
    const bool all_zero =
        !(kVersionNumbers[0] | kVersionNumbers[1] | kVersionNumbers[2] | kVersionNumbers[3]);
    raw.assign(numeric);
    if (!all_zero && g_versionInfoBlock.begin) {
      const std::string_view block(
          g_versionInfoBlock.begin,
          static_cast<std::size_t>(g_versionInfoBlock.end - g_versionInfoBlock.begin));
      constexpr std::string_view kKey = "$ProductVersion: ";
      const auto at = block.find(kKey);
      if (at != std::string_view::npos) {
        const auto from = at + kKey.size();
        const auto to = block.find(" $", from);
        if (to != std::string_view::npos) raw.assign(block.data() + from, to - from);
      }
    }
    AppendUtf8Sanitised(std::string_view(raw.data(), raw.size()), out);
  } catch (const std::bad_alloc&) {
    // Drops whatever was appended before memory ran out, so the fallback stands alone.
    out.clear();
    out.assign("0.0.0.0");
  }
  return out;
}

char* PutDecimal(char* at, std::uint64_t value) noexcept {
  // A 64-bit value has at most 20 decimal digits. They are collected lowest first and then copied
  // out in reverse; no NUL is written.
  char digits[24];
  int n = 0;
  // The test comes after the body so that 0 still yields one digit.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (n) *at++ = digits[--n];
  return at;
}

// Keeps the last two decimal digits and pads with a zero, so 7 becomes "07".
char* PutTwoDigits(char* at, int value) noexcept {
  *at++ = static_cast<char>('0' + value / 10 % 10);
  *at++ = static_cast<char>('0' + value % 10);
  return at;
}

// The civil date of a day count since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(std::int64_t days, int& month, int& day) noexcept {
  // Moves the origin to 1 March of year 0, which puts the leap day at the end of a counted year.
  // Day 0 becomes 719468, giving era 4, doe 135080, yoe 369, doy 306 and mp 10, hence 1 January.
  days += 719468;
  // An era is 400 years, or 146097 days. The correction for negative counts makes the division
  // round down, which keeps doe within 0 to 146096.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and five of them in a row from there span 153 days. The last
  // line maps 10 and 11 back to January and February.
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
}

// Rounds towards minus infinity, where plain division rounds towards zero. Second -1 thus falls on
// day -1 with 86399 seconds into it, which is 23:59, and not on day 0 with a negative time.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) noexcept {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Answers 0, and so UTC, when the time cannot be converted. localtime_r is not async-signal-safe,
// so WriteDump works with the offset stored at construction instead of calling this.
std::int64_t UtcOffsetAt(std::int64_t seconds) noexcept {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!::localtime_r(&t, &local)) return 0;
  return local.tm_gmtoff;
}

// The word every slot of the reserved stack holds before a dump: a return lands here.
extern "C" void AppCoreReturnAtOnce() {}

// Carries the call across the stack switch through one pointer. The pointers are borrowed from
// WriteDump, whose frame stays suspended while the other context runs.
struct ContextArguments {
  const core_dumper::CaptureFrame* frame;
  const char* folder;
  const char* path;
  std::uint64_t keep;
  int result;
};

// Runs on top of the resumed context, and what it returns becomes the result of the jump_fcontext
// call in WriteDump.
ctx::transfer_t LeaveContext(ctx::transfer_t t) { return t; }

// Entry point on the reserved stack: t.data is the pointer given to jump_fcontext and t.fctx is
// the suspended WriteDump. It must leave by a jump, because an fcontext entry function has no
// caller to return to.
void ContextEntry(ctx::transfer_t t) {
  auto* arguments = static_cast<ContextArguments*>(t.data);
  arguments->result = core_dumper::WriteCoreDump(arguments->frame, arguments->folder,
                                                 arguments->path, arguments->keep);
  // Back on the crashing thread's stack; this context is never resumed.
  ctx::ontop_fcontext(t.fctx, arguments, LeaveContext);
}

// XORs the file in place, chunk by chunk, so applying it a second time restores the bytes. The
// descriptor must be open for both reading and writing.
oqa::result_t ScrambleFile(int fd) noexcept {
  unsigned char buffer[4096];
  if (::lseek(fd, 0, SEEK_SET) < 0) return oqa::ResultFromErrno(errno);
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return oqa::ResultFromErrno(errno);
    }
    if (n == 0) return oqa::rc::kOk;
    for (ssize_t i = 0; i < n; ++i) buffer[i] ^= quibl::constants::kEnc1Key;
    // Goes back by the number of bytes actually read, so short reads work too. Once the chunk is
    // written, the offset stands at the next unread byte.
    if (::lseek(fd, -n, SEEK_CUR) < 0) return oqa::ResultFromErrno(errno);
    ssize_t done = 0;
    // write may accept fewer bytes than asked; the rest must go out before the next read, or the
    // offset would be wrong.
    while (done < n) {
      const ssize_t w = ::write(fd, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return oqa::ResultFromErrno(errno);
      }
      done += w;
    }
  }
}

}  // namespace

// The end pointer leaves out the terminating NUL. The block is read when ReadProductVersion first
// runs, so a later change has no effect on the version.
VersionInfoBlock g_versionInfoBlock = {kDefaultVersionBlock,
                                       kDefaultVersionBlock + sizeof(kDefaultVersionBlock) - 1};

// A start-up without memory for the version string cannot go on, so terminate is the answer.
std::string_view ReadProductVersion() noexcept {  // NOLINT(bugprone-exception-escape)
  // Computed on first use (the dump writer's creation), kept until exit.
  static const oqa::types::string_t version = ComputeProductVersion();
  return std::string_view(version.data(), version.size());
}

// Expands the pattern into the caller's buffer without allocating, which lets WriteDump use it
// after a crash. Returns the length without the NUL, or -1 when the name does not fit.
std::ptrdiff_t FormatDumpNameInto(std::string_view pattern, const DumpNameRecord& record,
                                  std::int64_t utc_offset_seconds, std::string_view version,
                                  char* out, std::size_t capacity) noexcept {
  char* at = out;
  char* const limit = out + capacity;
  // Asks for strictly more than n bytes, so one is always left for the closing NUL.
  auto room = [&](std::size_t n) { return static_cast<std::size_t>(limit - at) > n; };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c != '%') {
      if (!room(1)) return -1;
      *at++ = c;
      continue;
    }
    if (++i == pattern.size()) break;  // a lone '%' at the end gives nothing
    const char p = pattern[i];
    switch (p) {
      case 'd': {
        if (!room(kPlaceholderRoom)) return -1;
        // Whole seconds first, then the shift to local time. Time 0 with an offset of 3600 gives
        // day 0 and 3600 seconds into it, printed as "01.01_01.00".
        const std::int64_t local =
            FloorDiv(record.time, oqa::datetime::kTicksPerSecond) + utc_offset_seconds;
        const std::int64_t days = FloorDiv(local, 86400);
        const std::int64_t in_day = local - days * 86400;
        int month = 1, day = 1;
        CivilFromDays(days, month, day);
        at = PutTwoDigits(at, month);
        *at++ = '.';
        at = PutTwoDigits(at, day);
        *at++ = '_';
        at = PutTwoDigits(at, static_cast<int>(in_day / 3600));
        *at++ = '.';
        at = PutTwoDigits(at, static_cast<int>(in_day / 60 % 60));
        break;
      }
      case 'n':
        if (!room(kPlaceholderRoom)) return -1;
        at = PutDecimal(at, record.counter);
        break;
      case 'p':
        if (!room(kPlaceholderRoom)) return -1;
        if (record.pid < 0) *at++ = '-';
        // Negating after the unsigned conversion gives the magnitude without signed overflow, even
        // for the lowest value: -5 becomes 5.
        at = PutDecimal(at, record.pid < 0 ? 0 - static_cast<std::uint64_t>(record.pid)
                                           : static_cast<std::uint64_t>(record.pid));
        break;
      case 't':
        break;  // no kind has a text
      case 'v':
        if (!room(version.size())) return -1;
        std::memcpy(at, version.data(), version.size());
        at += version.size();
        break;
      // An unknown letter stands for itself, which is also how "%%" yields a single '%'.
      default:
        if (!room(1)) return -1;
        *at++ = p;
    }
  }
  // The checks in the loop keep a byte free, so this catches a buffer of capacity 0.
  if (at >= limit) return -1;
  *at = '\0';
  return at - out;
}

oqa::types::string_t FormatDumpName(std::string_view pattern, const DumpNameRecord& record) {
  const std::string_view version = ReadProductVersion();
  std::size_t capacity = 1;
  // Counts a '%' as the longest expansion of any kind. With a 7-character version, "%n" gets 1 +
  // 31 + 1 = 33 bytes.
  for (char c : pattern) capacity += c == '%' ? kPlaceholderRoom + version.size() : 1;
  oqa::types::string_t name;
  name.resize(capacity);
  // Uses the offset in force at the record's own time, so daylight saving follows the date of the
  // dump.
  const std::int64_t offset = UtcOffsetAt(FloorDiv(record.time, oqa::datetime::kTicksPerSecond));
  const std::ptrdiff_t n =
      FormatDumpNameInto(pattern, record, offset, version, name.data(), capacity);
  name.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return name;
}

// Buffers allocated by Create, where running out of memory can still become a result code, and
// then swapped into the new object.
struct DumpWriterImpl::Prepared {
  oqa::abi_v2::types::vector_t<std::uint8_t> stack;
  oqa::abi_v2::types::vector_t<char> path;
};

// Allocates the buffers, cleans the folder and only then builds the object. It takes over the
// caller's tracer reference, whether it succeeds or fails.
oqa::result_t DumpWriterImpl::Create(oqa::ITracer* tracer, const DumpWriterParameters& parameters,
                                     Impl** out) noexcept {
  *out = nullptr;
  // The reference stays here until the object has taken it, so every failure releases it.
  oqa::abi_v2::detail::OptionalObjPtr<oqa::ITracer> owned_tracer(tracer);
  Prepared prepared;
  try {
    prepared.stack.append(kStackSize, 0);
    // The name's variable parts are bounded, so the path never outgrows this on the crash path.
    const std::size_t worst =
        parameters.folder.size() + 1 +
        parameters.pattern.size() * (kPlaceholderRoom + ReadProductVersion().size()) + 1;
    // A lower bound that matters for short patterns: folder 10, pattern 2 and version 7 characters
    // give worst = 74 but reserved = 113.
    const std::size_t reserved = parameters.folder.size() + parameters.pattern.size() + 100 + 1;
    prepared.path.reserve(worst > reserved ? worst : reserved);
  } catch (...) {
    return oqa::rc::kOutOfMemory;
  }
  CleanDumpsFolder(parameters.folder,
                   std::string_view(parameters.pattern.data(), parameters.pattern.size()),
                   parameters.max_dumps, 1, parameters.keep_free_bytes, tracer);
  const oqa::result_t r =
      oqa::abi_v2::CreateObject<DumpWriterImpl>(out, owned_tracer, parameters, prepared);
  return oqa::Failed(r) ? r : oqa::rc::kOk;
}

DumpWriterImpl::DumpWriterImpl(oqa::abi_v2::detail::OptionalObjPtr<oqa::ITracer>& tracer,
                               const DumpWriterParameters& parameters, Prepared& prepared)
    : folder_(parameters.folder),
      pattern_(parameters.pattern),
      max_dumps_(parameters.max_dumps),
      keep_free_bytes_(parameters.keep_free_bytes),
      scramble_(parameters.scramble),
      utc_offset_seconds_(UtcOffsetAt(std::time(nullptr))),
      version_(ReadProductVersion()) {
  // Done in the body, after the member initialisers: if one of those throws, the reference is
  // still with Create's holder, which releases it.
  tracer_ = tracer.detach();
  stack_.swap(prepared.stack);
  path_.swap(prepared.path);
}

DumpWriterImpl::~DumpWriterImpl() = default;

// The mutex lets one thread at a time use the path buffer, the counter and the reserved stack. A
// null record is allowed and leaves the signal fields zero.
oqa::result_t DumpWriterImpl::WriteDump(const crash_handler::SignalContext* record) {
  // Taken before any call that could change errno; it goes into the frame and is put back before
  // the final return.
  const int saved_errno = errno;
  ::pthread_mutex_lock(&mutex_);

  // The path: folder, '/', name, into the buffer reserved at creation.
  char* path = path_.begin();
  // The buffer was only reserved, never resized, so its capacity is the usable length.
  const std::size_t capacity = path_.capacity();
  std::size_t length = 0;
  if (path && folder_.size() < capacity) {
    std::memcpy(path, folder_.data(), folder_.size());
    length = folder_.size();
    if (length != 0 && path[length - 1] != '/') path[length++] = '/';
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // tv_nsec / 100 turns nanoseconds into 100 ns ticks, the unit of the time field.
    const DumpNameRecord name{
        4, counter_, static_cast<std::int64_t>(::getpid()),
        static_cast<std::int64_t>(now.tv_sec) * oqa::datetime::kTicksPerSecond + now.tv_nsec / 100};
    if (FormatDumpNameInto(std::string_view(pattern_.data(), pattern_.size()), name,
                           utc_offset_seconds_, version_, path + length, capacity - length) < 0) {
      path = nullptr;
    }
  } else {
    path = nullptr;
  }
  // Advances even when the name did not fit, so a number is not used twice.
  ++counter_;
  if (!path) {
    ::pthread_mutex_unlock(&mutex_);
    return oqa::rc::kOutOfMemory;
  }

  core_dumper::CaptureFrame frame{};
  frame.error = saved_errno;
  long tid = ::syscall(SYS_gettid);
  if (tid < 0) tid = ::syscall(SYS_getpid);
  frame.tid = static_cast<std::int32_t>(tid);
  if (record) {
    frame.signal = record->signal;
    if (record->info) {
      frame.signal_code = record->info->si_code;
      frame.signal_errno = record->info->si_errno;
    }
  }
  // The registers as they are here; rip is the address just after the sequence. The red zone
  // is stepped over before pushfq.
  asm volatile(
      "movq %%r15, 0(%0)\n\t"
      "movq %%r14, 8(%0)\n\t"
      "movq %%r13, 16(%0)\n\t"
      "movq %%r12, 24(%0)\n\t"
      "movq %%rbp, 32(%0)\n\t"
      "movq %%rbx, 40(%0)\n\t"
      "movq %%r11, 48(%0)\n\t"
      "movq %%r10, 56(%0)\n\t"
      "movq %%r9, 64(%0)\n\t"
      "movq %%r8, 72(%0)\n\t"
      "movq %%rax, 80(%0)\n\t"
      "movq %%rcx, 88(%0)\n\t"
      "movq %%rdx, 96(%0)\n\t"
      "movq %%rsi, 104(%0)\n\t"
      "movq %%rdi, 112(%0)\n\t"
      "movq %%rsp, 152(%0)\n\t"
      "leaq -128(%%rsp), %%rsp\n\t"
      "pushfq\n\t"
      "popq 144(%0)\n\t"
      "leaq 128(%%rsp), %%rsp\n\t"
      "movw %%cs, 136(%0)\n\t"
      "movw %%ss, 160(%0)\n\t"
      "movw %%ds, 184(%0)\n\t"
      "movw %%es, 192(%0)\n\t"
      "movw %%fs, 200(%0)\n\t"
      "movw %%gs, 208(%0)\n\t"
      "leaq 1f(%%rip), %%rax\n\t"
      "movq %%rax, 128(%0)\n\t"
      "1:\n\t"
      :
      : "r"(frame.regs)
      : "rax", "memory");

  // A stray return on the reserved stack lands in a function that returns at once.
  auto* words = reinterpret_cast<std::uintptr_t*>(stack_.begin());
  const std::size_t word_count = stack_.size() / sizeof(std::uintptr_t);
  for (std::size_t i = 0; i < word_count; ++i) {
    // Filled again for each dump, because the previous one left its own frames here.
    words[i] = reinterpret_cast<std::uintptr_t>(&AppCoreReturnAtOnce);
  }
  ContextArguments arguments{&frame, folder_.c_str(), path, keep_free_bytes_, -1};
  // The stack grows downwards, so make_fcontext gets the address just past its highest word.
  ctx::fcontext_t context =
      ctx::make_fcontext(words + word_count, word_count * sizeof(std::uintptr_t), ContextEntry);
  // Returns once ContextEntry has jumped back, so frame and arguments may live on this stack.
  ctx::jump_fcontext(context, &arguments);

  oqa::result_t result = oqa::rc::kOk;
  if (scramble_ == 1) {
    // The dump is reopened by name and needs read and write access, since ScrambleFile rewrites it
    // in place.
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      result = oqa::ResultFromErrno(errno);
    } else {
      result = ScrambleFile(fd);
      ::close(fd);
    }
  }
  ::pthread_mutex_unlock(&mutex_);
  errno = saved_errno;
  return result;
}

}  // namespace app_core::dump_writer
