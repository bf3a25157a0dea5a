// MD5 throughput of the file-hash service against md5sum, and reads through the scrambling proxy
// against plain reads, all on one page-cached 1 GiB file.
//
// Each side runs three times and the best run counts; the program prints MB/s per side and the
// ratio ours / theirs.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "component/oqa/services/allocators.h"
#include "component/oqa_helpers/encrypted_io.h"
#include "component/oqa_helpers/file_object.h"
#include "component/oqa_helpers/md5.h"

namespace {

using namespace oqa;

// 2^30 bytes is exactly 1024 of the 1 MiB blocks WriteTestFile writes, so its loop ends on this
// size without a partial last block.
constexpr std::uint64_t kFileSize = std::uint64_t{1} << 30;
constexpr std::uint32_t kBlock = 65536;

// Refuses every level: the bench measures the work, not the log.
class SilentTracerImpl : public ObjectRootEx<NoServiceStrategy>, public Implements<ITracer> {
 public:
  result_t GetMessageBuffer(std::uint32_t, char**, std::uint64_t) override {
    return rc::kNotMatched;
  }
  result_t CommitMessage(char*, std::uint64_t) override { return rc::kInvalidArgument; }
};

// Hands the hasher, the file factory and the proxy their services. The files member is still empty
// while main creates the factory, and until it is set a request for IFileFactory ends in
// kInterfaceNotSupported.
class BenchLocatorImpl : public ObjectRootEx<NoServiceStrategy>,
                         public Implements<IServiceLocator> {
 public:
  result_t GetService(iid_t iid, service_id_t, void** out) override {
    *out = nullptr;
    IObject* found = nullptr;
    if (iid == IAllocator::kIid) found = allocator.get();
    if (iid == ITracer::kIid) found = &tracer;
    if (iid == IFileFactory::kIid) found = files.get();
    if (!found) return rc::kInterfaceNotSupported;
    // The caller receives its own reference and has to release it; the members keep theirs.
    found->AddRef();
    *out = found;
    return rc::kOk;
  }
  objptr_t<IAllocator> allocator;
  AutoObject<SilentTracerImpl> tracer;
  objptr_t<IFileFactory> files;  // released by main before the locator goes
};

// Returns the shortest of three runs in seconds, or -1 as soon as one run fails, so callers must
// test for a negative value before dividing by it.
double BestSeconds(const std::function<bool()>& run) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!run()) return -1;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  return best;
}

bool WriteTestFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd == -1) return false;
  std::vector<std::uint8_t> block(1 << 20);
  std::uint32_t x = 0x12345678;
  bool ok = true;
  for (std::uint64_t done = 0; ok && done < kFileSize; done += block.size()) {
    for (auto& b : block) {
      // The unsigned arithmetic wraps modulo 2^32, and x carries over from block to block, so the
      // blocks differ. The top byte is taken because the low bits of such a generator repeat after
      // short periods.
      x = x * 1664525u + 1013904223u;  // varied bytes, so no file system can shortcut them
      b = static_cast<std::uint8_t>(x >> 24);
    }
    // A short write counts as a failure, which keeps the file at its full size whenever this
    // function returns true.
    ok = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
  }
  ::close(fd);
  return ok;
}

// Reads from the start to the end, where a successful read of zero bytes stops the loop. The seek
// is needed because BestSeconds repeats the call on the same object, which the previous run left
// at the end.
bool ReadAll(IIO* io) {
  static std::vector<std::uint8_t> buffer(kBlock);
  if (Failed(io->Seek(kSeekBegin, 0, nullptr))) return false;
  for (;;) {
    std::uint32_t count = 0;
    if (Failed(io->Read(buffer.data(), kBlock, &count))) return false;
    if (count == 0) return true;
  }
}

// Both times must be positive. The ratio compares speeds, so the times are divided the other way
// round: 2 s for ours and 1 s for theirs print 536.9 and 1073.7 MB/s and a ratio of 0.50.
void PrintRatio(const char* what, const char* ours, double ours_s, const char* theirs,
                double theirs_s) {
  const double mb = static_cast<double>(kFileSize) / 1e6;
  std::printf("%s\n  %-22s %8.1f MB/s\n  %-22s %8.1f MB/s\n  ratio %.2f\n", what, ours, mb / ours_s,
              theirs, mb / theirs_s, theirs_s / ours_s);
}

}  // namespace

int main() {
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/quibl-md5-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::fprintf(stderr, "md5_bench: cannot make a folder in /tmp\n");
    return 1;
  }
  const std::string dir = pattern;
  const std::string path = dir + "/data";
  const std::u16string path16(path.begin(), path.end());
  // Stays 1 through every failing branch; only matching digests set it to 0.
  int status = 1;

  AutoObject<BenchLocatorImpl> locator;
  // The allocator comes first, so the locator can already answer for it when the factory is
  // created.
  if (Failed(services::CreatePlainAllocator(locator.allocator)) ||
      Failed(CreateObject<oqa_helpers::FileFactoryImpl>(&locator, locator.files))) {
    std::fprintf(stderr, "md5_bench: cannot create the file factory\n");
  } else if (!WriteTestFile(path)) {
    std::fprintf(stderr, "md5_bench: cannot write %s\n", path.c_str());
  } else {
    // The hasher and the file objects below belong to this block, so their references are dropped
    // before locator.files is cleared.
    objptr_t<md5_cache::IHashMD5> hasher;
    CreateObject<md5_cache::HashMd5Impl>(&locator, hasher);
    std::uint8_t digest[16];
    std::string theirs_hex;
    const std::string command = "md5sum '" + path + "'";
    // Warm the page cache and both sides before timing.
    hasher->GetFileHash(path16.c_str(), 0, digest);
    // The measured time includes starting the shell and md5sum, since popen launches them anew in
    // each run.
    const double md5sum_s = BestSeconds([&] {
      FILE* pipe = ::popen(command.c_str(), "r");
      if (!pipe) return false;
      char line[128] = {};
      const bool ok = std::fgets(line, sizeof(line), pipe) != nullptr;
      // The first 32 characters of the output line are the digest in hex; the file name follows
      // them.
      theirs_hex.assign(line, 32);
      // pclose stands first so that the child is waited for even when reading its line failed.
      return ::pclose(pipe) == 0 && ok;
    });
    const double ours_s =
        BestSeconds([&] { return Succeeded(hasher->GetFileHash(path16.c_str(), 0, digest)); });
    char ours_hex[33] = {};
    // Each call writes two digits and a terminator that the next call overwrites; the last, at i =
    // 15, fills 30 and 31 and ends the string at 32.
    for (int i = 0; i < 16; ++i) std::snprintf(ours_hex + 2 * i, 3, "%02x", digest[i]);

    objptr_t<IIO> plain;
    objptr_t<IIO> scrambled;
    locator.files->CreateFile(path16.c_str(), kAccessRead, 1, kOpenExisting, 0, plain.put());
    objptr_t<IIO> inner;
    locator.files->CreateFile(path16.c_str(), kAccessRead, 1, kOpenExisting, 0, inner.put());
    oqa_helpers::CreateXorByteIoProxy(&locator, inner.get(), scrambled.put());
    // An object that could not be opened gives -1, the same value as a failed run, so the check
    // below covers both.
    const double plain_s = plain ? BestSeconds([&] { return ReadAll(plain.get()); }) : -1;
    const double proxy_s = scrambled ? BestSeconds([&] { return ReadAll(scrambled.get()); }) : -1;

    if (md5sum_s < 0 || ours_s < 0 || plain_s < 0 || proxy_s < 0) {
      std::fprintf(stderr, "md5_bench: a run failed\n");
    } else {
      std::printf("1 GiB page-cached file, best of 3 runs\n");
      PrintRatio("MD5 (ours / md5sum):", "HashMd5 GetFileHash", ours_s, "md5sum", md5sum_s);
      std::printf("  digests %s\n", theirs_hex == ours_hex ? "agree" : "DIFFER");
      PrintRatio("64 KiB reads (proxy / plain):", "XorByteIoProxy", proxy_s, "plain file object",
                 plain_s);
      // The exit status depends on the digests alone, not on the measured speeds.
      status = theirs_hex == ours_hex ? 0 : 1;
    }
  }
  // The factory holds the locator: it must go while the locator is still whole.
  locator.files = nullptr;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return status;
}
