// The table of container readers, tried in this order, and the byte searches their sniffs share.
#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "reader.h"

namespace avengine::containers {

std::int64_t MemorySource::ReadAt(std::uint64_t offset, void* out, std::size_t n) {
  if (offset >= size_) return 0;
  const std::size_t take = std::min<std::uint64_t>(n, size_ - offset);
  std::memcpy(out, data_ + offset, take);
  return static_cast<std::int64_t>(take);
}

namespace {

#if defined(__x86_64__)
// Where the first stretch that may hold the pair starts: 64 places at a time are compared (the
// bytes and the bytes one further on) and every stretch without the pair is passed over whole,
// where a search for its first byte alone would stop every few hundred bytes. Every object's bytes
// are searched so: processors with 32-byte compares take them, the others compare 16 at a time.
__attribute__((target("avx2"))) std::size_t SkipPairless32(const std::uint8_t* d, std::size_t n,
                                                           std::uint8_t a, std::uint8_t b) {
  const __m256i first = _mm256_set1_epi8(static_cast<char>(a));
  const __m256i second = _mm256_set1_epi8(static_cast<char>(b));
  std::size_t i = 0;
  for (; i + 64 + 1 <= n; i += 64) {
    const auto* p = reinterpret_cast<const __m256i*>(d + i);
    const auto* q = reinterpret_cast<const __m256i*>(d + i + 1);
    const __m256i low = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(p), first),
                                         _mm256_cmpeq_epi8(_mm256_loadu_si256(q), second));
    const __m256i high = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(p + 1), first),
                                          _mm256_cmpeq_epi8(_mm256_loadu_si256(q + 1), second));
    const __m256i hit = _mm256_or_si256(low, high);
    if (!_mm256_testz_si256(hit, hit)) break;
  }
  return i;
}

std::size_t SkipPairless16(const std::uint8_t* d, std::size_t n, std::uint8_t a, std::uint8_t b) {
  const __m128i first = _mm_set1_epi8(static_cast<char>(a));
  const __m128i second = _mm_set1_epi8(static_cast<char>(b));
  std::size_t i = 0;
  for (; i + 32 + 1 <= n; i += 32) {
    const auto* p = reinterpret_cast<const __m128i*>(d + i);
    const auto* q = reinterpret_cast<const __m128i*>(d + i + 1);
    const __m128i low = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(p), first),
                                      _mm_cmpeq_epi8(_mm_loadu_si128(q), second));
    const __m128i high = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(p + 1), first),
                                       _mm_cmpeq_epi8(_mm_loadu_si128(q + 1), second));
    if (_mm_movemask_epi8(_mm_or_si128(low, high)) != 0) break;
  }
  return i;
}

#endif

}  // namespace

bool WidePairSearch() {
#if defined(__x86_64__)
  static const bool wide = __builtin_cpu_supports("avx2");
  return wide;
#else
  return false;
#endif
}

const std::uint8_t* FindPairOfWidth(const std::uint8_t* d, std::size_t n, std::uint8_t a,
                                    std::uint8_t b, [[maybe_unused]] std::size_t width) {
  std::size_t i = 0;
#if defined(__x86_64__)
  i = width == 32 && WidePairSearch() ? SkipPairless32(d, n, a, b) : SkipPairless16(d, n, a, b);
#endif
  for (; i + 1 < n; ++i) {
    if (d[i] == a && d[i + 1] == b) return d + i;
  }
  return nullptr;
}

const std::uint8_t* FindPair(const std::uint8_t* d, std::size_t n, std::uint8_t a, std::uint8_t b) {
  return FindPairOfWidth(d, n, a, b, 32);
}

bool HasText(const std::uint8_t* d, std::size_t n, const char* text, std::size_t m) {
  const std::uint8_t* const end = d + n;
  for (const std::uint8_t* at = d; static_cast<std::size_t>(end - at) >= m; ++at) {
    at = FindPair(at, static_cast<std::size_t>(end - at), static_cast<std::uint8_t>(text[0]),
                  static_cast<std::uint8_t>(text[1]));
    if (!at || static_cast<std::size_t>(end - at) < m) return false;
    if (std::memcmp(at, text, m) == 0) return true;
  }
  return false;
}

// Each reader's unit defines its pair.
bool LibarchiveSniff(const std::uint8_t* head, std::size_t n, std::uint64_t size);
std::unique_ptr<Reader> LibarchiveOpen(Source& source, Host& host, Step* failure, bool* password);
bool Ole2Sniff(const std::uint8_t* head, std::size_t n, std::uint64_t size);
std::unique_ptr<Reader> Ole2Open(Source& source, Host& host, Step* failure, bool* password);
bool PdfSniff(const std::uint8_t* head, std::size_t n, std::uint64_t size);
std::unique_ptr<Reader> PdfOpen(Source& source, Host& host, Step* failure, bool* password);
bool MailSniff(const std::uint8_t* head, std::size_t n, std::uint64_t size);
std::unique_ptr<Reader> MailOpen(Source& source, Host& host, Step* failure, bool* password);

bool MspackCabSniff(const std::uint8_t* head, std::size_t n, std::uint64_t size);
bool MspackSzddSniff(const std::uint8_t* head, std::size_t n, std::uint64_t size);
bool MspackKwajSniff(const std::uint8_t* head, std::size_t n, std::uint64_t size);
bool MspackChmSniff(const std::uint8_t* head, std::size_t n, std::uint64_t size);
std::unique_ptr<Reader> MspackCabOpen(Source& source, Host& host, Step* failure, bool* password);
std::unique_ptr<Reader> MspackSzddOpen(Source& source, Host& host, Step* failure, bool* password);
std::unique_ptr<Reader> MspackKwajOpen(Source& source, Host& host, Step* failure, bool* password);
std::unique_ptr<Reader> MspackChmOpen(Source& source, Host& host, Step* failure, bool* password);

namespace {

// Readers of one magic first; libarchive, which bids on nearly everything, last.
// clang-format off
const ReaderKind kReaders[] = {
    // Rows are added by each reader's unit: {"name", &Sniff, &Open}.
    {"cab", &MspackCabSniff, &MspackCabOpen},
    {"szdd", &MspackSzddSniff, &MspackSzddOpen},
    {"kwaj", &MspackKwajSniff, &MspackKwajOpen},
    {"chm", &MspackChmSniff, &MspackChmOpen},
    {"ole2", &Ole2Sniff, &Ole2Open},
    {"pdf", &PdfSniff, &PdfOpen},
    {"mail", &MailSniff, &MailOpen},
    {"libarchive", &LibarchiveSniff, &LibarchiveOpen},
    {nullptr, nullptr, nullptr},
};
// clang-format on

}  // namespace

ReaderList Readers() { return ReaderList(kReaders, std::size(kReaders) - 1); }

}  // namespace avengine::containers
