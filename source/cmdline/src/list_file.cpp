// The list files of "-customlist" and "-excludelist": one path per line.
#include <cstdint>
#include <functional>
#include <ios>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/system/input_file.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "source/cmdline/cmdline_helper.h"

namespace zeph {
namespace {

using oqa::result_t;
namespace rc = oqa::rc;
using oqa::tracer::kTraceError;

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// The whole file through the plain file factory of the locator: a regular file only, opened
// without waiting, at most kListFileLimit bytes.
result_t ReadWholeFile(oqa::IServiceLocator* locator, const oqa::types::u16string_t& path,
                       std::string& bytes) {
  oqa::objptr_t<oqa::IFileFactory> factory;
  result_t r = oqa::GetServiceAs(locator, kPlainFileFactoryKey, factory);
  if (oqa::Failed(r)) return r;
  oqa::objptr_t<oqa::IIO> file;
  r = factory->CreateFile(path.c_str(), oqa::kAccessRead, oqa::kAccessRead, oqa::kOpenExisting,
                          oqa::kOpenInputFile, file.put());
  if (oqa::Failed(r)) return r;
  if (!file) return rc::kUnexpected;
  return oqa::filesystem::ReadInputStream(file.get(), kListFileLimit, bytes);
}

// The bytes below 0x80 that the locale's encoding reads alone as the same character: each such
// byte at the start of a character is that character, without asking the locale again.
class LocaleAscii {
 public:
  LocaleAscii() {
    for (unsigned b = 0; b < 0x80; ++b) {
      const char c = static_cast<char>(b);
      std::uint32_t code_point = 0;
      same_[b] = oqa::text::DecodeLocaleChar(&c, 1, &code_point) == 1 && code_point == b;
    }
  }
  bool IsSame(char c) const noexcept {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x80 && same_[b];
  }

 private:
  bool same_[0x80] = {};
};

// One line of the locale's encoding; 0x80000046 for a byte sequence it rejects.
result_t LocaleLineToUtf16(const LocaleAscii& ascii, std::string_view line,
                           oqa::types::u16string_t& out) {
  const char* p = line.data();
  std::size_t left = line.size();
  // No character takes more units than bytes: the line's length is room enough.
  out.reserve(out.size() + left);
  while (left != 0) {
    if (ascii.IsSame(*p)) {
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
      ++p;
      --left;
      continue;
    }
    std::uint32_t code_point = 0;
    const std::size_t n = oqa::text::DecodeLocaleChar(p, left, &code_point);
    if (n == 0) return rc::kInvalidArgument;
    char16_t units[2];
    out.append(units, oqa::text::EncodeUtf16(code_point, units));
    p += n;
    left -= n;
  }
  return rc::kOk;
}

// One line of the file: UTF-8 without ascii (a file that begins with the byte-order mark), else
// the locale's encoding; logged when it cannot be converted.
result_t ConvertListLine(oqa::ITracer* tracer, const LocaleAscii* ascii, std::string_view line,
                         oqa::types::u16string_t& converted) {
  const bool utf8 = ascii == nullptr;
  if (utf8) {
    // Well-formed only: a lenient decoder would take "\xD0/" or an over-long "\xC0\xAF" for a
    // character and so hide or make a path separator.
    if (oqa::text::IsWellFormedUtf8(line.data(), line.data() + line.size()) &&
        oqa::text::Utf8ToUtf16(line.data(), line.data() + line.size(), converted)) {
      return rc::kOk;
    }
    OQA_TRACE(tracer, kTraceError)
        << "zeph: cmdline: Can't convert UTF-8 to UTF-16 string <" << line << "> with error 0x"
        << std::hex << static_cast<std::uint32_t>(rc::kInvalidArgument);
    return rc::kInvalidArgument;
  }
  const result_t r = LocaleLineToUtf16(*ascii, line, converted);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << "zeph: cmdline: Can't convert ANSI to UTF-16 string <" << line << "> with error 0x"
        << std::hex << static_cast<std::uint32_t>(r);
  }
  return r;
}

// The lines seen so far, as places in the file's bytes, in a table open-addressed by the line's
// hash: a repeated line is merged into the first in time and memory that grow with the file, not
// with its square, and a few bytes a line.
class SeenLines {
 public:
  explicit SeenLines(std::string_view text) : text_(text), slots_(1024) {}

  // True when the line was not seen before (and is now).
  bool Insert(std::string_view line) {
    if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
    Slot& slot = Find(line);
    if (slot.size != kEmpty) return false;
    slot.start = static_cast<std::uint32_t>(line.data() - text_.data());
    slot.size = static_cast<std::uint32_t>(line.size());
    ++count_;
    return true;
  }

 private:
  struct Slot {
    std::uint32_t start = 0;
    std::uint32_t size = kEmpty;
  };
  static constexpr std::uint32_t kEmpty = ~std::uint32_t{0};

  std::string_view LineAt(const Slot& slot) const { return text_.substr(slot.start, slot.size); }

  Slot& Find(std::string_view line) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = std::hash<std::string_view>{}(line)&mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.size == kEmpty || LineAt(slot) == line) return slot;
    }
  }

  void Grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.size != kEmpty) Find(LineAt(slot)) = slot;
    }
  }

  std::string_view text_;
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace

result_t ParseListFile(oqa::ITracer* tracer, std::string_view text, bl::PathList& out) {
  // The lines' places in it are 32-bit.
  static_assert(kListFileLimit < (1ull << 32));
  if (text.size() > kListFileLimit) return rc::kFileIsTooBig;
  const bool utf8 = text.size() >= 3 && text.substr(0, 3) == kByteOrderMark;
  if (utf8) text.remove_prefix(3);

  // First the places of the lines not seen before, in order; then the list gets room for
  // exactly those (one that grows by doubling would hold its records twice at its last step) and
  // their converted texts.
  struct Place {
    std::uint32_t start;
    std::uint32_t size;
  };
  std::vector<Place> lines;
  {
    SeenLines seen(text);
    std::size_t start = 0;
    for (;;) {
      std::size_t stop = start;
      while (stop < text.size() && !IsLineBreak(text[stop])) ++stop;
      const std::string_view line = text.substr(start, stop - start);
      if (seen.Insert(line)) {
        lines.push_back(
            Place{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(line.size())});
      }
      while (stop < text.size() && IsLineBreak(text[stop])) ++stop;
      if (stop == text.size()) break;
      start = stop;
    }
  }
  out.reserve(out.size() + lines.size());
  std::optional<LocaleAscii> ascii;
  if (!utf8) ascii.emplace();
  for (const Place& place : lines) {
    oqa::types::u16string_t converted(out.get_allocator());
    const result_t r = ConvertListLine(tracer, ascii ? &*ascii : nullptr,
                                       text.substr(place.start, place.size), converted);
    if (oqa::Failed(r)) return r;
    out.push_back(std::move(converted));
  }
  return rc::kOk;
}

result_t ZephCmdlineHelper::ReadListFile(const oqa::types::u16string_t& path,
                                         bl::PathList& out) try {
  if (path.empty()) return rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  std::string bytes;
  const result_t r = ReadWholeFile(GetServiceLocator(), path, bytes);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << "zeph: cmdline: Can't read custom list file <" << path.c_str() << "> with error 0x"
        << std::hex << static_cast<std::uint32_t>(r);
    return r;
  }
  return ParseListFile(tracer, bytes, out);
}
OQA_CATCH_ALL_RETURN(GetTracer(), "zeph: cmdline: ")

}  // namespace zeph
