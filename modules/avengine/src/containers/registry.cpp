// The table of container readers, tried in this order, and the byte searches their sniffs share.
#include <algorithm>
#include <cstring>

#include "reader.h"

namespace avengine::containers {

std::int64_t MemorySource::ReadAt(std::uint64_t offset, void* out, std::size_t n) {
  if (offset >= size_) return 0;
  const std::size_t take = std::min<std::uint64_t>(n, size_ - offset);
  std::memcpy(out, data_ + offset, take);
  return static_cast<std::int64_t>(take);
}

// Thirty-two places at a time are compared, twice a step: in most bytes such a pair is rare, so
// nearly every stretch is passed over whole, where a search for its first byte alone would stop
// every few hundred bytes. Every object's bytes are searched so, and processors that compare 32
// bytes in one instruction get a version of their own.
__attribute__((target_clones("avx2", "default"))) const std::uint8_t* FindPair(
    const std::uint8_t* d, std::size_t n, std::uint8_t a, std::uint8_t b) {
  using Lanes = std::uint8_t __attribute__((vector_size(32)));
  constexpr std::size_t kStep = 2 * sizeof(Lanes);
  std::size_t i = 0;
  for (; i + kStep + 1 <= n; i += kStep) {
    Lanes x0, y0, x1, y1;
    std::memcpy(&x0, d + i, sizeof x0);
    std::memcpy(&y0, d + i + 1, sizeof y0);
    std::memcpy(&x1, d + i + sizeof x0, sizeof x1);
    std::memcpy(&y1, d + i + sizeof x0 + 1, sizeof y1);
    const auto hit = ((x0 == a) & (y0 == b)) | ((x1 == a) & (y1 == b));
    std::uint64_t words[4];
    static_assert(sizeof words == sizeof hit);
    std::memcpy(words, &hit, sizeof words);
    if ((words[0] | words[1] | words[2] | words[3]) != 0) break;
  }
  for (; i + 1 < n; ++i) {
    if (d[i] == a && d[i + 1] == b) return d + i;
  }
  return nullptr;
}

bool HasText(const std::uint8_t* d, std::size_t n, const char* text, std::size_t m) {
  const std::uint8_t* const end = d + n;
  for (const std::uint8_t* at = d; n >= m && static_cast<std::size_t>(end - at) >= m; ++at) {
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
