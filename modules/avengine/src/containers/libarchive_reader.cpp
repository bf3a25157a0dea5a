// Every archive format and compression filter that libarchive reads, read through the container's
// Source with read, seek and skip callbacks (7z and seekable zip read their directory at the end).
// Formats and filters are enabled one by one: the mtree format reads the files its text names,
// and a filter whose library is missing would run an outside program; neither is ever used.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "reader.h"

namespace avengine::containers {

namespace {

constexpr std::size_t kLaChunk = 64u << 10;
constexpr std::uint64_t kLaYieldEvery = 1u << 20;

using FilterSupport = int (*)(struct archive*);

// The filters built on a library: one whose library is missing answers ARCHIVE_WARN (it would
// run a program) and is left out. Asked once.
const std::vector<FilterSupport>& LaFilters() {
  static const std::vector<FilterSupport> filters = [] {
    const FilterSupport all[] = {
        &archive_read_support_filter_gzip, &archive_read_support_filter_bzip2,
        &archive_read_support_filter_xz,   &archive_read_support_filter_lzma,
        &archive_read_support_filter_lzip, &archive_read_support_filter_zstd,
        &archive_read_support_filter_lz4,  &archive_read_support_filter_compress,
        &archive_read_support_filter_uu,   &archive_read_support_filter_rpm,
    };
    std::vector<FilterSupport> usable;
    for (FilterSupport f : all) {
      struct archive* probe = archive_read_new();
      if (!probe) break;
      if (f(probe) == ARCHIVE_OK) usable.push_back(f);
      archive_read_free(probe);
    }
    return usable;
  }();
  return filters;
}

// The formats in the order they bid. The zip format's two bidders are enabled apart: the one
// that reads the central directory only where the object's tail holds its end record.
const FilterSupport kLaFormats[] = {
    &archive_read_support_format_7zip,    &archive_read_support_format_ar,
    &archive_read_support_format_cab,     &archive_read_support_format_cpio,
    &archive_read_support_format_iso9660, &archive_read_support_format_lha,
    &archive_read_support_format_rar,     &archive_read_support_format_rar5,
    &archive_read_support_format_tar,     &archive_read_support_format_xar,
    &archive_read_support_format_warc,    &archive_read_support_format_zip_streamable,
};

constexpr std::size_t kZipTail = 22 + 0xffff;

// Whether these last bytes of an object could hold a zip end-of-directory record: the record and
// the longest comment after it fit in the last 65,557 bytes. The directory's bidder looks for it
// there (within its last 16 KiB); where no record can be, it could bid nothing.
bool ZipEndIn(const std::uint8_t* tail, std::size_t n) { return HasText(tail, n, "PK\x05\x06", 4); }

bool MayHoldZipEnd(Source& source) {
  const std::uint64_t size = source.size();
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, kZipTail));
  if (const std::uint8_t* bytes = source.bytes()) return ZipEndIn(bytes + (size - n), n);
  static thread_local std::vector<std::uint8_t> tail;
  tail.resize(n);
  const std::int64_t got = source.ReadAt(size - n, tail.data(), n);
  if (got != static_cast<std::int64_t>(n)) return true;  // unread: the bidder may look itself
  return ZipEndIn(tail.data(), n);
}

std::string LaFilterName(int code) {
  switch (code) {
    case ARCHIVE_FILTER_GZIP:
      return "gz";
    case ARCHIVE_FILTER_BZIP2:
      return "bz2";
    case ARCHIVE_FILTER_XZ:
      return "xz";
    case ARCHIVE_FILTER_LZMA:
      return "lzma";
    case ARCHIVE_FILTER_LZIP:
      return "lz";
    case ARCHIVE_FILTER_ZSTD:
      return "zst";
    case ARCHIVE_FILTER_LZ4:
      return "lz4";
    case ARCHIVE_FILTER_COMPRESS:
      return "Z";
    case ARCHIVE_FILTER_UU:
      return "uu";
    case ARCHIVE_FILTER_RPM:
      return "rpm";
    default:
      return {};
  }
}

std::string LaFormatName(struct archive* a) {
  switch (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_ZIP:
      return "zip";
    case ARCHIVE_FORMAT_TAR:
      return "tar";
    case ARCHIVE_FORMAT_7ZIP:
      return "7z";
    case ARCHIVE_FORMAT_RAR:
    case ARCHIVE_FORMAT_RAR_V5:
      return "rar";
    case ARCHIVE_FORMAT_CPIO:
      return "cpio";
    case ARCHIVE_FORMAT_AR:
      return "ar";
    case ARCHIVE_FORMAT_ISO9660:
      return "iso9660";
    case ARCHIVE_FORMAT_CAB:
      return "cab";
    case ARCHIVE_FORMAT_LHA:
      return "lha";
    case ARCHIVE_FORMAT_XAR:
      return "xar";
    case ARCHIVE_FORMAT_WARC:
      return "warc";
    case ARCHIVE_FORMAT_RAW:
      return {};
    default: {
      const char* name = archive_format_name(a);
      return name ? name : "archive";
    }
  }
}

class LibarchiveReader final : public Reader {
 public:
  LibarchiveReader(Source& source, Host& host) : source_(source), host_(host) {}
  ~LibarchiveReader() override {
    if (a_) archive_read_free(a_);
  }
  LibarchiveReader(const LibarchiveReader&) = delete;
  LibarchiveReader& operator=(const LibarchiveReader&) = delete;

  // Bids the formats on the source and reads the first header. kChild: opened.
  Step Open(bool* password) {
    a_ = archive_read_new();
    if (!a_) throw std::bad_alloc();
    for (FilterSupport f : LaFilters()) f(a_);
    for (FilterSupport f : kLaFormats) f(a_);
    if (MayHoldZipEnd(source_)) archive_read_support_format_zip_seekable(a_);
    archive_read_support_format_raw(a_);
    archive_read_set_passphrase_callback(a_, this, &LibarchiveReader::OnPassphrase);
    archive_read_set_callback_data(a_, this);
    archive_read_set_read_callback(a_, &LibarchiveReader::OnRead);
    archive_read_set_seek_callback(a_, &LibarchiveReader::OnSeek);
    archive_read_set_skip_callback(a_, &LibarchiveReader::OnSkip);
    if (archive_read_open1(a_) != ARCHIVE_OK) return Failure();
    const int r = archive_read_next_header(a_, &entry_);
    if (r == ARCHIVE_EOF) {
      if (archive_format(a_) == 0) return Step::kEnd;
      first_ = false;
      done_ = true;
    } else if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      *password = asked_ && !cancelled_;
      return *password ? Step::kSkipped : Failure();
    }
    // Raw data with no filter is no container: nothing of it was unpacked.
    if ((archive_format(a_) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW &&
        LaFilterName(archive_filter_code(a_, 0)).empty()) {
      return Step::kEnd;
    }
    raw_ = (archive_format(a_) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW;
    const int base = archive_format(a_) & ARCHIVE_FORMAT_BASE_MASK;
    solid_ =
        base == ARCHIVE_FORMAT_7ZIP || base == ARCHIVE_FORMAT_RAR || base == ARCHIVE_FORMAT_RAR_V5;
    name_ = LaFormatName(a_);
    for (int i = 0; i + 1 < archive_filter_count(a_); ++i) {
      const std::string filter = LaFilterName(archive_filter_code(a_, i));
      if (!filter.empty()) name_ += name_.empty() ? filter : "." + filter;
    }
    if (name_.empty()) name_ = "raw";
    return Step::kChild;
  }

  std::string format_name() const override { return name_; }
  std::uint32_t category() const override { return raw_ ? 2 : 1; }

  Step Next(Child* child) override {
    while (!done_) {
      if (!first_) {
        const int r = archive_read_next_header(a_, &entry_);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return Failure();
      }
      first_ = false;
      if (archive_entry_filetype(entry_) != AE_IFREG) continue;
      const char* name = archive_entry_pathname(entry_);
      if (!name) name = archive_entry_pathname_utf8(entry_);
      child->name = name ? name : "";
      if (archive_entry_size_is_set(entry_) && archive_entry_size(entry_) >= 0 &&
          static_cast<std::uint64_t>(archive_entry_size(entry_)) > host_.limits().member_max) {
        child->limit = ScanLimit::kMemberSize;
        return Step::kSkipped;
      }
      return ReadData(child);
    }
    done_ = true;
    return Step::kEnd;
  }

 private:
  Step Failure() const { return cancelled_ ? Step::kCancelled : Step::kCorrupt; }

  Step ReadData(Child* child) {
    asked_ = false;
    const std::int64_t start = archive_filter_bytes(a_, -1);
    std::uint64_t since_yield = 0;
    std::uint64_t total = 0;
    for (;;) {
      const la_ssize_t n = archive_read_data(a_, chunk_, sizeof chunk_);
      // A member that ends before the size its header gives was cut off.
      if (n == 0) {
        const bool cut = archive_entry_size_is_set(entry_) && archive_entry_size(entry_) > 0 &&
                         total < static_cast<std::uint64_t>(archive_entry_size(entry_));
        return cut ? Step::kCorrupt : Step::kChild;
      }
      if (n < 0) {
        if (cancelled_) return Step::kCancelled;
        if (archive_entry_is_encrypted(entry_) || asked_) {
          child->password = true;
          return Step::kSkipped;
        }
        // A member this build cannot unpack (its method) is left out; the rest is read on.
        if (n == ARCHIVE_FAILED && !raw_) return Step::kSkipped;
        return Step::kCorrupt;
      }
      // In a solid archive a member's packed bytes were read with the ones before it.
      const std::int64_t read = archive_filter_bytes(a_, -1);
      const std::uint64_t consumed =
          static_cast<std::uint64_t>(std::max<std::int64_t>(read - (solid_ ? 0 : start), 0)) + 1;
      const ScanLimit limit = host_.Append(child, chunk_, static_cast<std::size_t>(n), consumed);
      if (limit == ScanLimit::kMemberSize) {
        child->limit = limit;
        return Step::kSkipped;
      }
      if (limit != ScanLimit::kNone) {
        child->limit = limit;
        return Step::kStop;
      }
      total += static_cast<std::uint64_t>(n);
      since_yield += static_cast<std::uint64_t>(n);
      if (since_yield >= kLaYieldEvery) {
        since_yield = 0;
        if (!host_.Yield()) {
          cancelled_ = true;
          return Step::kCancelled;
        }
      }
    }
  }

  static la_ssize_t OnRead(struct archive*, void* user, const void** out) {
    auto* self = static_cast<LibarchiveReader*>(user);
    if (self->since_yield_ >= kLaYieldEvery) {
      self->since_yield_ = 0;
      if (!self->host_.Yield()) {
        self->cancelled_ = true;
        return -1;
      }
    }
    const std::int64_t n = self->source_.ReadAt(self->pos_, self->buffer_, sizeof self->buffer_);
    if (n < 0) return -1;
    self->pos_ += static_cast<std::uint64_t>(n);
    self->since_yield_ += static_cast<std::uint64_t>(n);
    *out = self->buffer_;
    return static_cast<la_ssize_t>(n);
  }

  static la_int64_t OnSeek(struct archive*, void* user, la_int64_t offset, int whence) {
    auto* self = static_cast<LibarchiveReader*>(user);
    const auto size = static_cast<la_int64_t>(self->source_.size());
    la_int64_t to = offset;
    if (whence == SEEK_CUR) to += static_cast<la_int64_t>(self->pos_);
    if (whence == SEEK_END) to += size;
    if (to < 0) return ARCHIVE_FATAL;
    self->pos_ = static_cast<std::uint64_t>(std::min(to, size));
    return static_cast<la_int64_t>(self->pos_);
  }

  static la_int64_t OnSkip(struct archive*, void* user, la_int64_t request) {
    auto* self = static_cast<LibarchiveReader*>(user);
    if (request <= 0) return 0;
    const std::uint64_t left = self->source_.size() - std::min(self->pos_, self->source_.size());
    const auto skipped = std::min<std::uint64_t>(left, static_cast<std::uint64_t>(request));
    self->pos_ += skipped;
    return static_cast<la_int64_t>(skipped);
  }

  // libarchive asks again after a wrong password: the program is asked once per member.
  static const char* OnPassphrase(struct archive*, void* user) {
    auto* self = static_cast<LibarchiveReader*>(user);
    if (self->asked_) return nullptr;
    self->asked_ = true;
    self->password_ = self->host_.Password();
    return self->password_.empty() ? nullptr : self->password_.c_str();
  }

  Source& source_;
  Host& host_;
  struct archive* a_ = nullptr;
  struct archive_entry* entry_ = nullptr;
  std::uint64_t pos_ = 0;
  std::uint64_t since_yield_ = 0;
  bool first_ = true;
  bool done_ = false;
  bool raw_ = false;
  bool solid_ = false;
  bool asked_ = false;
  bool cancelled_ = false;
  std::string name_;
  std::string password_;
  std::uint8_t buffer_[kLaChunk];
  std::uint8_t chunk_[kLaChunk];
};

}  // namespace

namespace {

std::uint64_t LaLe(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Where an ELF file's own bytes end, by its section and program header tables; 0 when the head
// does not tell.
std::uint64_t ElfEnd(const std::uint8_t* h, std::size_t n) {
  if (n < 64 || h[5] != 1) return 0;  // little-endian only: every machine this runs on
  const bool wide = h[4] == 2;
  if (!wide && h[4] != 1) return 0;
  const std::uint64_t phoff = wide ? LaLe(h + 32, 8) : LaLe(h + 28, 4);
  const std::uint64_t shoff = wide ? LaLe(h + 40, 8) : LaLe(h + 32, 4);
  const std::uint64_t phentsize = LaLe(h + (wide ? 54 : 42), 2);
  const std::uint64_t phnum = LaLe(h + (wide ? 56 : 44), 2);
  const std::uint64_t shentsize = LaLe(h + (wide ? 58 : 46), 2);
  const std::uint64_t shnum = LaLe(h + (wide ? 60 : 48), 2);
  std::uint64_t end = shoff != 0 ? shoff + shnum * shentsize : 0;
  if (phnum != 0 &&
      (phentsize < (wide ? 56u : 32u) || phoff > n || phnum * phentsize > n - phoff)) {
    return 0;
  }
  for (std::uint64_t i = 0; i < phnum; ++i) {
    const std::uint8_t* ph = h + phoff + i * phentsize;
    const std::uint64_t offset = wide ? LaLe(ph + 8, 8) : LaLe(ph + 4, 4);
    const std::uint64_t filesz = wide ? LaLe(ph + 32, 8) : LaLe(ph + 16, 4);
    end = std::max(end, offset + filesz);
  }
  return end;
}

// Where a PE file's own bytes end, by its section table and its certificate table; 0 when the
// head does not tell.
std::uint64_t PeEnd(const std::uint8_t* h, std::size_t n) {
  if (n < 64) return 0;
  const std::uint64_t pe = LaLe(h + 0x3c, 4);
  if (pe + 24 > n || std::memcmp(h + pe, "PE\0\0", 4) != 0) return 0;
  const std::uint64_t sections = LaLe(h + pe + 6, 2);
  const std::uint64_t optional = LaLe(h + pe + 20, 2);
  const std::uint64_t opt = pe + 24;
  const std::uint64_t table = opt + optional;
  if (table + sections * 40 > n || opt + 2 > n) return 0;
  std::uint64_t end = table + sections * 40;
  for (std::uint64_t i = 0; i < sections; ++i) {
    const std::uint8_t* sh = h + table + i * 40;
    end = std::max(end, LaLe(sh + 20, 4) + LaLe(sh + 16, 4));
  }
  // The certificate table lies after the sections, by file offset.
  const std::uint64_t magic = LaLe(h + opt, 2);
  const std::uint64_t dirs = magic == 0x20b ? opt + 112 : magic == 0x10b ? opt + 96 : 0;
  if (dirs == 0) return 0;
  if (dirs + 5 * 8 <= table && dirs + 5 * 8 <= n && LaLe(h + dirs - 4, 4) >= 5) {
    end = std::max(end, LaLe(h + dirs + 32, 4) + LaLe(h + dirs + 36, 4));
  }
  return end;
}

// The sum of a 512-byte block's bytes, unsigned and signed: a byte of 128 or more counts 256 less
// in the second.
struct BlockSums {
  std::int64_t unsigned_sum;
  std::int64_t signed_sum;
};

BlockSums SumsOfBlock(const std::uint8_t* h) {
#if defined(__x86_64__)
  // Sixteen bytes at a time: their sum, and how many have the high bit.
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi8(1);
  __m128i sum = zero;
  __m128i high = zero;
  for (std::size_t i = 0; i < 512; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
    sum = _mm_add_epi64(sum, _mm_sad_epu8(v, zero));
    high = _mm_add_epi64(high, _mm_sad_epu8(_mm_and_si128(_mm_srli_epi16(v, 7), ones), zero));
  }
  const auto lanes = [](__m128i v) {
    return static_cast<std::int64_t>(_mm_cvtsi128_si64(v)) +
           static_cast<std::int64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
  };
  const std::int64_t total = lanes(sum);
  return {total, total - 256 * lanes(high)};
#else
  BlockSums sums{0, 0};
  for (std::size_t i = 0; i < 512; ++i) {
    sums.unsigned_sum += h[i];
    sums.signed_sum += static_cast<std::int8_t>(h[i]);
  }
  return sums;
#endif
}

// Whether a first block could be read as a tar header: all zeros (an end mark), or a checksum
// field whose number, however its leading blanks are read, is the sum of the block's bytes,
// unsigned or signed, with the field taken as spaces. A field in base 256 could only hold such a
// sum with its high bytes all 0 or all 0xff; read as octal, it holds 0.
bool TarBlockMayHold(const std::uint8_t* h) {
  constexpr std::size_t kField = 148;
  constexpr std::size_t kFieldEnd = kField + 8;
  // The sums of the whole block; the unsigned one is 0 only for a block of zeros.
  const BlockSums sums = SumsOfBlock(h);
  std::int64_t sum = sums.unsigned_sum;
  std::int64_t signed_sum = sums.signed_sum;
  if (sum == 0) return true;
  if ((h[kField] & 0x80) != 0) {
    const std::uint8_t* high = h + kField + 1;
    if (std::all_of(high, high + 4, [](std::uint8_t c) { return c == 0; }) ||
        std::all_of(high, high + 4, [](std::uint8_t c) { return c == 0xff; })) {
      return true;
    }
  }
  // The field's bytes taken as spaces.
  for (std::size_t i = kField; i < kFieldEnd; ++i) {
    sum += ' ' - h[i];
    signed_sum += ' ' - static_cast<std::int8_t>(h[i]);
  }
  for (const bool skip_nul : {false, true}) {
    std::size_t i = kField;
    while (i < kFieldEnd && (h[i] == ' ' || h[i] == '\t' || (skip_nul && h[i] == 0))) ++i;
    std::int64_t stored = 0;
    for (; i < kFieldEnd && h[i] >= '0' && h[i] <= '7'; ++i) stored = stored * 8 + (h[i] - '0');
    if (stored == sum || stored == signed_sum) return true;
  }
  return false;
}

}  // namespace

// A wide net over every bidder the reader enables: what it lets through may still be no
// container, but what it stops none of them could bid on.
bool LibarchiveMayRead(const std::uint8_t* d, std::size_t size) {
  const auto starts = [&](const char* magic, std::size_t m) {
    return size >= m && std::memcmp(d, magic, m) == 0;
  };
  // Executables: the formats look inside them for a self-extracting archive.
  if (starts("MZ", 2) || starts("\x7f"
                                "ELF",
                                4)) {
    return true;
  }
  // Formats by their first bytes: zip, 7z, rar, cab, ar, cpio (text and binary), xar, warc, and
  // lha's method between dashes ("-lh5-", "-lzs-": its bidder takes no other).
  if (starts("PK", 2) || starts("7z\xbc\xaf\x27\x1c", 6) || starts("Rar!", 4) ||
      starts("MSCF", 4) || starts("!<", 2) || starts("0707", 4) || starts("xar!", 4) ||
      starts("WARC/", 5) || starts("\xc7\x71", 2) || starts("\x71\xc7", 2) ||
      (size >= 7 && d[2] == '-' && d[3] == 'l' && d[6] == '-')) {
    return true;
  }
  // Filters by their first bytes: gzip and compress, bzip2, xz, lzip, rpm, zstd, lz4 and their
  // skippable frames, and lzma's properties byte with a dictionary of whole 4 KiB.
  if (starts("\x1f\x8b", 2) || starts("\x1f\x9d", 2) || starts("BZh", 3) ||
      starts("\xfd"
             "7zXZ",
             5) ||
      starts("LZIP", 4) || starts("\xed\xab\xee\xdb", 4)) {
    return true;
  }
  if (size >= 4) {
    const std::uint64_t magic = LaLe(d, 4);
    if (magic == 0xfd2fb528 || magic == 0x184d2204 || magic == 0x184c2102 ||
        (magic & 0xfffffff0) == 0x184d2a50) {
      return true;
    }
  }
  if (size >= 14 && d[0] <= 224) {
    const std::uint64_t dictionary = LaLe(d + 1, 4);
    if (dictionary != 0 && (dictionary & 0xfff) == 0) return true;
  }
  // uuencoded data (its bidder looks 128 KiB ahead, reading at most twice that), a tar header,
  // iso9660 volume descriptors after the 32 KiB system area, and a zip directory at the end.
  constexpr std::size_t kUuAhead = 1u << 20;
  constexpr std::size_t kIsoArea = 32768;
  constexpr std::size_t kIsoDescriptors = 8 * 2048;
  return HasText(d, std::min(size, kUuAhead), "begin", 5) || (size >= 512 && TarBlockMayHold(d)) ||
         (size > kIsoArea &&
          HasText(d + kIsoArea, std::min(size - kIsoArea, kIsoDescriptors), "CD001", 5)) ||
         ZipEndIn(d + (size - std::min(size, kZipTail)), std::min(size, kZipTail));
}

// libarchive bids on everything but plain text and executables that end exactly where their
// headers say (a self-extracting archive appends to one; headers that claim more than the file
// holds are not trusted either).
bool LibarchiveSniff(const std::uint8_t* head, std::size_t n, std::uint64_t size) {
  if (n == 0 || size == 0) return false;
  if (n >= 4 && std::memcmp(head,
                            "\x7f"
                            "ELF",
                            4) == 0) {
    return ElfEnd(head, n) != size;
  }
  if (n >= 2 && head[0] == 'M' && head[1] == 'Z') {
    return PeEnd(head, n) != size;
  }
  const bool text = std::all_of(head, head + n, [](std::uint8_t c) {
    return c == '\n' || c == '\r' || c == '\t' || c == '\f' || (c >= 0x20 && c != 0x7f);
  });
  if (!text) return true;
  // Text that is still a container: an ar archive or a web archive of text members, and
  // uuencoded data after any preamble.
  if ((n >= 8 && std::memcmp(head, "!<arch>\n", 8) == 0) ||
      (n >= 5 && std::memcmp(head, "WARC/", 5) == 0)) {
    return true;
  }
  for (std::size_t i = 0; i + 6 <= n; ++i) {
    if ((i == 0 || head[i - 1] == '\n') && std::memcmp(head + i, "begin", 5) == 0 &&
        (head[i + 5] == ' ' || head[i + 5] == '-')) {
      return true;
    }
  }
  return false;
}

std::unique_ptr<Reader> LibarchiveOpen(Source& source, Host& host, Step* failure, bool* password) {
  *password = false;
  // Bytes in memory that no bidder could take are no container: nothing is set up for them.
  if (const std::uint8_t* bytes = source.bytes();
      bytes && !LibarchiveMayRead(bytes, static_cast<std::size_t>(source.size()))) {
    *failure = Step::kEnd;
    return nullptr;
  }
  auto reader = std::make_unique<LibarchiveReader>(source, host);
  const Step step = reader->Open(password);
  if (step == Step::kChild) return reader;
  *failure = step;
  return nullptr;
}

}  // namespace avengine::containers
