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
bool SniffOle2(const std::uint8_t* head, std::size_t n, std::uint64_t size);
std::unique_ptr<Reader> OpenOle2(Source& source, Host& host, Step* failure, bool* password);
bool SniffPdf(const std::uint8_t* head, std::size_t n, std::uint64_t size);
std::unique_ptr<Reader> OpenPdf(Source& source, Host& host, Step* failure, bool* password);
bool SniffMail(const std::uint8_t* head, std::size_t n, std::uint64_t size);
std::unique_ptr<Reader> OpenMail(Source& source, Host& host, Step* failure, bool* password);

namespace {

const ReaderKind kReaders[] = {
    // Rows are added by each reader's unit: {"name", &Sniff, &Open}.
    {"ole2", &SniffOle2, &OpenOle2},
    {"pdf", &SniffPdf, &OpenPdf},
    {"mail", &SniffMail, &OpenMail},
    {nullptr, nullptr, nullptr},
};

}  // namespace

std::span<const ReaderKind> Readers() {
  return std::span<const ReaderKind>(kReaders, std::size(kReaders) - 1);
}

}  // namespace avengine::containers
