// The table of container readers, tried in this order.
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
