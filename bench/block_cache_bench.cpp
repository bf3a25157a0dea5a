// The block cache over scanned I/O against plain pread of the same ranges.
//
// A 40 MiB file is written and read once so that it sits in the page cache. It is then read
// twice: sequentially in 64 KiB reads, and in scattered 4 KiB re-reads of a 24 MiB working set
// (as the engine re-reads headers, tables and tails), once through the block cache over an I/O
// that preads whole 1 MiB blocks and once by pread of the very same ranges. The program checks
// that every wrapped read is 1 MiB long and aligned, and prints the time ratio of each pattern.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_locator.h"
#include "component/oqa/rtl/objbase.h"
#include "component/oqa/services/allocators.h"
#include "source/avs/cache_io_proxy.h"

namespace {

constexpr std::uint64_t kFileSize = 40ull << 20;
constexpr std::uint32_t kBlockSize = oqa_helpers::kLargeBlockSize;
constexpr std::uint32_t kSequentialRead = 64 << 10;
constexpr std::uint32_t kScatteredRead = 4 << 10;
constexpr std::uint64_t kWorkingSet = 24ull << 20;
constexpr int kScatteredReads = 20000;
constexpr int kRounds = 5;

using bench_support::BenchLocatorImpl;

// A minimal read-only I/O over a descriptor; it remembers whether every read was a whole,
// aligned block.
class FdIoImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                 public oqa::Implements<oqa::IIO> {
 public:
  explicit FdIoImpl(int fd) : fd_(fd) {}
  oqa::result_t Read(void* buffer, std::uint32_t size, std::uint32_t* read) override {
    ++reads;
    if (size != kBlockSize || position_ % kBlockSize != 0) misaligned = true;
    const ssize_t n = pread(fd_, buffer, size, static_cast<off_t>(position_));
    if (n < 0) return oqa::rc::kMediaError;
    position_ += static_cast<std::uint64_t>(n);
    *read = static_cast<std::uint32_t>(n);
    return oqa::rc::kOk;
  }
  oqa::result_t Write(const void*, std::uint32_t, std::uint32_t*) override {
    return oqa::rc::kNotSupported;
  }
  oqa::result_t Seek(std::uint32_t origin, std::int64_t offset, std::uint64_t* out) override {
    if (origin != oqa::kSeekBegin || offset < 0) return oqa::rc::kNotSupported;
    position_ = static_cast<std::uint64_t>(offset);
    if (out) *out = position_;
    return oqa::rc::kOk;
  }
  oqa::result_t GetPos(std::uint64_t* out) override {
    *out = position_;
    return oqa::rc::kOk;
  }
  oqa::result_t GetSize(std::uint64_t* size) override {
    *size = kFileSize;
    return oqa::rc::kOk;
  }
  oqa::result_t SetSize(std::int64_t) override { return oqa::rc::kNotSupported; }
  oqa::result_t Flush() override { return oqa::rc::kOk; }

  std::uint64_t reads = 0;
  bool misaligned = false;

 private:
  int fd_;
  std::uint64_t position_ = 0;
};

struct Range {
  std::uint64_t offset;
  std::uint32_t size;
};

using Clock = std::chrono::steady_clock;

double ThroughCache(BenchLocatorImpl* locator, int fd, const std::vector<Range>& ranges,
                    std::vector<std::uint8_t>& buffer, bool* aligned, std::uint64_t* loads) {
  oqa::AutoObject<FdIoImpl> io(fd);
  oqa::objptr_t<oqa::IIO> proxy;
  if (oqa::Failed(oqa_helpers::CreateCacheIoProxy(locator, &io, kBlockSize, proxy.put()))) {
    std::fprintf(stderr, "cannot create the block cache\n");
    std::exit(1);
  }
  const auto start = Clock::now();
  for (const Range& range : ranges) {
    std::uint32_t read = 0;
    proxy->Seek(oqa::kSeekBegin, static_cast<std::int64_t>(range.offset), nullptr);
    if (oqa::Failed(proxy->Read(buffer.data(), range.size, &read)) || read != range.size) {
      std::fprintf(stderr, "short read through the block cache\n");
      std::exit(1);
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  *aligned = *aligned && !io.misaligned;
  *loads = io.reads;
  return seconds;
}

double ThroughPread(int fd, const std::vector<Range>& ranges, std::vector<std::uint8_t>& buffer) {
  const auto start = Clock::now();
  for (const Range& range : ranges) {
    if (pread(fd, buffer.data(), range.size, static_cast<off_t>(range.offset)) !=
        static_cast<ssize_t>(range.size)) {
      std::fprintf(stderr, "short pread\n");
      std::exit(1);
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best of several rounds of each side, alternated so that both see the same machine.
void Compare(const char* name, BenchLocatorImpl* locator, int fd, const std::vector<Range>& ranges,
             bool* aligned) {
  std::vector<std::uint8_t> buffer(kSequentialRead);
  double cache = 1e9;
  double plain = 1e9;
  std::uint64_t loads = 0;
  for (int round = 0; round < kRounds; ++round) {
    cache = std::min(cache, ThroughCache(locator, fd, ranges, buffer, aligned, &loads));
    plain = std::min(plain, ThroughPread(fd, ranges, buffer));
  }
  std::printf(
      "%-10s %6zu reads  block cache %8.3f ms (%3llu block loads)  pread %8.3f ms  "
      "ratio cache/pread %.2f\n",
      name, ranges.size(), cache * 1e3, static_cast<unsigned long long>(loads), plain * 1e3,
      cache / plain);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/quibl-block-cache-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = pattern;
  const std::string file = (dir / "object.bin").string();
  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror("open");
    return 1;
  }
  std::vector<std::uint8_t> chunk(kBlockSize);
  std::mt19937_64 random(42);
  for (std::uint64_t written = 0; written < kFileSize; written += chunk.size()) {
    for (auto& byte : chunk) byte = static_cast<std::uint8_t>(random());
    if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
      std::perror("write");
      return 1;
    }
  }
  for (std::uint64_t offset = 0; offset < kFileSize; offset += chunk.size()) {
    if (pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(offset)) < 0) return 1;
  }

  std::vector<Range> sequential;
  for (std::uint64_t offset = 0; offset < kFileSize; offset += kSequentialRead) {
    sequential.push_back({offset, kSequentialRead});
  }
  std::vector<Range> scattered;
  scattered.reserve(kScatteredReads);
  std::uniform_int_distribution<std::uint64_t> where(0, kWorkingSet - kScatteredRead);
  for (int i = 0; i < kScatteredReads; ++i) scattered.push_back({where(random), kScatteredRead});

  oqa::AutoObject<BenchLocatorImpl> locator;
  if (oqa::Failed(oqa::services::CreatePlainAllocator(locator.allocator))) return 1;
  bool aligned = true;
  Compare("sequential", &locator, fd, sequential, &aligned);
  Compare("scattered", &locator, fd, scattered, &aligned);
  std::printf("every wrapped read 1 MiB long and aligned: %s\n", aligned ? "yes" : "NO");

  close(fd);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return aligned ? 0 : 1;
}
