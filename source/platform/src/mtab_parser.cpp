// Reading mount tables: the whole file, then lines, fields and the octal escapes of directories.
#include "source/platform/mtab_parser.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ios>

#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"

namespace mtab {

using oqa::result_t;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::types::string_t;
using oqa::types::string_view;
using oqa::types::u16string_t;
using oqa::types::u16string_view;
namespace rc = oqa::rc;

namespace {

// Tables are read in steps of this size; a kernel table has no size to ask for in advance.
constexpr std::uint64_t kReadStep = 65536;

// Owns the descriptor of the table being read, so the error returns of ReadFile need no close of
// their own. A failed open leaves a negative number, which is not closed.
class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// Cuts text at each character found in delimiters, a zero-terminated set. "a", two spaces and "b"
// give a, b without keep_empty, and a, an empty field, b with it. Empty text gives no field or one
// empty field. The results are views into text, so its buffer must outlive them and stay
// unchanged.
template <class CharT, class View>
void Split(View text, const CharT* delimiters, bool keep_empty, oqa::types::vector_t<View>& out) {
  out.clear();
  const CharT* const end = text.end();
  const CharT* start = text.begin();
  // The loop has no condition because the end counts as a cut too: the last field is emitted
  // there. The end test comes before the comparison, so the position past the last character is
  // not read.
  for (const CharT* p = text.begin();; ++p) {
    bool cut = p == end;
    if (!cut) {
      for (const CharT* d = delimiters; *d != 0; ++d) {
        if (*d == *p) {
          cut = true;
          break;
        }
      }
    }
    if (cut) {
      if (keep_empty || p != start)
        out.push_back(View(start, static_cast<std::uint64_t>(p - start)));
      // Leaves before start and p would step past the end.
      if (p == end) break;
      start = p + 1;
    }
  }
}

// Replaces every occurrence of escape, left to right, without rescanning what went in.
void ReplaceAll(u16string_t& text, u16string_view escape, char16_t replacement) {
  std::uint64_t position = 0;
  // Written as a sum so that a text shorter than the escape ends the loop; an unsigned difference
  // would wrap around.
  while (position + escape.size() <= text.size()) {
    // memcmp counts bytes, hence the factor for two-byte characters.
    if (std::memcmp(text.data() + position, escape.data(), escape.size() * sizeof(char16_t)) == 0) {
      text.replace(position, escape.size(), &replacement, 1);
      // Steps over the character just put in. Four backslashes therefore become two under the
      // double-backslash pass; looking again at the same place would shrink them to one.
      position += 1;
    } else {
      ++position;
    }
  }
}

}  // namespace

// The fields point into the caller's text and are not copies; out is emptied first.
result_t SplitFields(string_view text, const char* delimiters, bool keep_empty,
                     oqa::types::vector_t<string_view>& out) {
  Split<char>(text, delimiters, keep_empty, out);
  return rc::kOk;
}

result_t SplitFields(u16string_view text, const char16_t* delimiters, bool keep_empty,
                     oqa::types::vector_t<u16string_view>& out) {
  Split<char16_t>(text, delimiters, keep_empty, out);
  return rc::kOk;
}

// Each pass runs over the whole text, and the order matters. A folder literally named with a
// backslash and 040 is written as \134040. The \040 pass finds nothing there, and the later \134
// pass restores the backslash, giving \040 as meant. Run the other way round, the restored text
// would then be turned into a space.
void UnescapeOctal(u16string_t& text) {
  static const struct {
    const char16_t* escape;
    char16_t replacement;
  } kPasses[] = {
      {u"\\040", u' '}, {u"\\011", u'\t'}, {u"\\012", u'\n'}, {u"\\134", u'\\'}, {u"\\\\", u'\\'},
  };
  for (const auto& pass : kPasses) {
    const u16string_view escape(pass.escape);
    if (escape.size() > text.size()) return;
    ReplaceAll(text, escape, pass.replacement);
  }
}

// Reads the file to its end in memory and hands the text to ParseEntries. out is left as it was
// when opening or reading fails; an empty file clears it and is a success.
result_t ReadFile(oqa::IServiceLocator* locator, const char* path, MountEntries& out) {
  if (!locator || !path || path[0] == 0) return rc::kInvalidArgument;
  oqa::objptr_t<oqa::IAllocator> allocator;
  result_t r = oqa::GetServiceAs(locator, 0, allocator);
  if (oqa::Failed(r)) return r;
  const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);

  const Descriptor fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    r = oqa::ResultFromErrno(errno);
    OQA_TRACE(tracer, kTraceError) << "mtab parser: Error open file <" << path << "> with status 0x"
                                   << std::hex << static_cast<unsigned>(r);
    return r;
  }

  string_t text(allocator.get());
  std::uint64_t size = 0;
  for (;;) {
    // Makes room for one more step behind what has been read. The growth may move the buffer, so
    // data() is asked for again in the next line.
    text.resize(size + kReadStep);
    const ssize_t got = ::pread(fd.get(), text.data() + size, kReadStep, static_cast<off_t>(size));
    if (got < 0) {
      // Interrupted by a signal: size has not moved, so the same offset is read again.
      if (errno == EINTR) continue;
      r = oqa::ResultFromErrno(errno);
      OQA_TRACE(tracer, kTraceError) << "mtab parser: Can't read file <" << path
                                     << "> with status 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
    // Only a read of zero bytes ends the loop, since a short read does not prove the end. Reads of
    // 4000, 1200 and 0 bytes give a size of 5200.
    if (got == 0) break;
    size += static_cast<std::uint64_t>(got);
  }
  // Cuts off the unused part of the last step, which would otherwise reach the parser as text.
  text.resize(size);

  // Handled here because ParseEntries rejects an empty text as an invalid argument.
  if (size == 0) {
    OQA_TRACE(tracer, kTraceInfo) << "mtab parser: File <" << path << "> is empty";
    out.clear();
    return rc::kOk;
  }
  OQA_TRACE(tracer, kTraceInfo) << "mtab parser: Parse <" << path << ">";
  return ParseEntries(locator, text.view(), out);
}

// Turns text into entries line by line. A line that cannot be used is logged and skipped and the
// result is still kOk, so out may come back with fewer entries than lines, or with none.
result_t ParseEntries(oqa::IServiceLocator* locator, string_view text, MountEntries& out) {
  if (!locator || !text.data() || text.empty()) return rc::kInvalidArgument;
  oqa::objptr_t<oqa::IAllocator> allocator;
  result_t r = oqa::GetServiceAs(locator, 0, allocator);
  if (oqa::Failed(r)) return r;
  const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);

  out.clear();
  oqa::types::vector_t<string_view> lines(allocator.get());
  // Both characters are delimiters and empty pieces are dropped, so CR LF does not produce blank
  // lines. The line number logged below thus counts the non-empty lines.
  SplitFields(text, "\r\n", false, lines);

  oqa::types::vector_t<u16string_view> fields(allocator.get());
  std::uint64_t number = 0;
  for (const string_view& line : lines) {
    ++number;
    u16string_t wide(allocator.get());
    if (!oqa::text::Utf8ToUtf16(line, wide)) {
      // One broken line (a name in another encoding) must not hide the mounts around it.
      OQA_TRACE(tracer, kTraceError)
          << "mtab parser: Skip line " << number << ": it is not valid UTF-8";
      continue;
    }
    // Split before the escapes are undone: in /mnt/my\040disk the space must stay hidden until the
    // field has been cut out. The fields point into wide, which lives for one round, so the entry
    // gets strings of its own.
    SplitFields(wide.view(), u" \t", false, fields);
    // Device, directory, type and options are required, in that order. A usual line such as
    // "/dev/sda1 / ext4 rw 0 1" has six fields, and the last two are not used.
    if (fields.size() < 4) {
      OQA_TRACE(tracer, kTraceError) << "mtab parser: Error parse line <" << wide.c_str() << ">";
      continue;
    }
    MountEntry entry;
    u16string_t directory(fields[1], allocator.get());
    UnescapeOctal(directory);
    entry.directory.Set(std::move(directory));
    entry.type.Set(u16string_t(fields[2], allocator.get()));
    entry.device.Set(u16string_t(fields[0], allocator.get()));
    entry.options.Set(u16string_t(fields[3], allocator.get()));
    out.push_back(std::move(entry));
  }
  return rc::kOk;
}

}  // namespace mtab
