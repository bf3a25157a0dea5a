// Compares the engine with the stand-alone rule scanner and sha256sum over one generated tree of
// 20,000 files, in one run, and prints the ratios: rules only, default bases (rules and hashes)
// and a warm verdict cache.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "component/oqa/io/iio.h"
#include "component/oqa/system/verified_object.h"
#include "engine_bench_support.h"

namespace {

namespace fs = std::filesystem;
using bench::Callbacks;
using bench::Clock;
using bench::RunCommand;

constexpr int kFiles = 20000;

// A read-only file that tells its identity, as the program's file objects do.
class FileIo : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
               public oqa::Implements<oqa::IIO, oqa::IFileIdentity> {
 public:
  // Takes over the descriptor: the destructor closes it, so the caller must not.
  explicit FileIo(int fd) : fd_(fd) {}
  ~FileIo() { ::close(fd_); }
  // A short read or a read at the end of the file is a success with the smaller count, down to 0.
  // On an error the count is left unset.
  oqa::result_t Read(void* b, std::uint32_t n, std::uint32_t* r) override {
    const ssize_t got = ::read(fd_, b, n);
    if (got < 0) return oqa::rc::kUnexpected;
    *r = static_cast<std::uint32_t>(got);
    return 0;
  }
  oqa::result_t Write(const void*, std::uint32_t, std::uint32_t*) override {
    return oqa::rc::kNotSupported;
  }
  // Origin 0 counts from the start and 2 from the end, and any other value from the current
  // position; GetPos relies on that by seeking 0 bytes with origin 1. A null `p` is accepted when
  // the new position is not wanted.
  oqa::result_t Seek(std::uint32_t o, std::int64_t off, std::uint64_t* p) override {
    const off_t at = ::lseek(fd_, off, o == 0 ? SEEK_SET : o == 2 ? SEEK_END : SEEK_CUR);
    if (at < 0) return oqa::rc::kUnexpected;
    if (p) *p = static_cast<std::uint64_t>(at);
    return 0;
  }
  oqa::result_t GetPos(std::uint64_t* p) override { return Seek(1, 0, p); }
  oqa::result_t GetSize(std::uint64_t* s) override {
    struct stat st {};
    ::fstat(fd_, &st);
    *s = static_cast<std::uint64_t>(st.st_size);
    return 0;
  }
  oqa::result_t SetSize(std::int64_t) override { return oqa::rc::kNotSupported; }
  oqa::result_t Flush() override { return 0; }
  oqa::result_t GetIdentity(oqa::FileIdentity* id) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return oqa::rc::kUnexpected;
    *id = oqa::filesystem::IdentityOf(st);
    return 0;
  }

 private:
  int fd_;
};

struct Engine : bench::EngineOfBases {
  using EngineOfBases::EngineOfBases;

  // The threads share one index and each takes the next file when it is done, so a thread with
  // small files simply takes more of them. The time includes starting the threads and creating
  // their contexts. `*detections` is overwritten, not added to.
  double Scan(const std::vector<std::string>& files, int threads, int* detections) {
    std::atomic<int> next{0}, found{0};
    const auto start = Clock::now();
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        // Each thread has its own callbacks and context. The callbacks are declared first, so they
        // outlive the context that was given them.
        oqa::AutoObject<Callbacks> callbacks;
        oqa::objptr_t<avengine::IIOScanContext> context;
        if (engine->CreateContext(&callbacks, nullptr, avengine::IIOScanContext::kIid,
                                  context.put_void()) != 0) {
          return;
        }
        // The post-increment hands out each index once. With 20,000 files the last valid index is
        // 19,999; after that each thread draws one number too high and leaves the loop.
        for (int i = next++; i < static_cast<int>(files.size()); i = next++) {
          const int fd = ::open(files[static_cast<std::size_t>(i)].c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0) continue;
          oqa::objptr_t<oqa::IIO> io;
          // attach takes over the reference of the new object, so the file is released, and its
          // descriptor closed, at the end of each round unless something else still holds it.
          io.attach(static_cast<oqa::IIO*>(new oqa::Object<FileIo, oqa::SimpleObjectFactory>(fd)));
          avengine::ScanIoSettings settings;
          settings.name = files[static_cast<std::size_t>(i)].c_str();
          settings.procmode = 1;
          context->ScanIo(io.get(), &settings);
        }
        found += callbacks.detections.load();
      });
    }
    // The threads use `next`, `found` and `files` by reference, so they must all be joined before
    // the total is read and the locals go away.
    for (std::thread& t : pool) t.join();
    *detections = found.load();
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <bases folder> [threads]\n", argv[0]);
    return 2;
  }
  const std::string shipped = argv[1];
  // The same number goes to yara, to xargs and to the engine's Scan, so the three are compared at
  // equal parallelism.
  const int threads =
      argc > 2 ? std::atoi(argv[2]) : static_cast<int>(std::thread::hardware_concurrency());
  char pattern[] = "/tmp/engine_vs_yara-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::string root = pattern;

  // The tree: text and binary files of 1 to 64 KiB.
  std::mt19937 random(7);
  std::vector<std::string> files;
  for (int i = 0; i < kFiles; ++i) {
    const std::string dir = root + "/tree/" + std::to_string(i % 100);
    fs::create_directories(dir);
    const std::string path = dir + "/f" + std::to_string(i);
    // The remainder is at most 64,511, so sizes run from 1,024 to 65,535 bytes. Even-numbered
    // files get lowercase letters and odd ones arbitrary byte values.
    std::string bytes(1024 + random() % (63 * 1024), '\0');
    const bool text = i % 2 == 0;
    for (char& c : bytes) c = static_cast<char>(text ? 'a' + random() % 26 : random());
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    files.push_back(path);
  }
  // Rules-only bases: the shipped rules without hash lists.
  const std::string rules_only = root + "/rules-only";
  fs::create_directories(rules_only + "/rules");
  std::string manifest;
  {
    std::ifstream in(shipped + "/ozvbase.mft");
    for (std::string line; std::getline(in, line);) {
      // Drops the manifest's lines for the hash lists and keeps all others in order. The lists
      // themselves are not copied either, so the manifest and the folder agree.
      if (line.rfind("file hashes/", 0) == 0) continue;
      manifest += line + "\n";
    }
  }
  std::vector<std::string> yara_args = {
      "yara",          "-p", std::to_string(threads), "-r", "-d",
      "object_type=3", "-d", "object_path=",          "-d", "in_archive=false"};
  // One loop fills both sides, copying each rule file into the reduced bases and naming the
  // shipped original to yara, so the engine and yara work from the same rules.
  for (const auto& e : fs::directory_iterator(shipped + "/rules")) {
    fs::copy_file(e.path(), rules_only + "/rules/" + e.path().filename().string());
    yara_args.push_back(e.path().string());
  }
  std::ofstream(rules_only + "/ozvbase.mft") << manifest;
  yara_args.push_back(root + "/tree");

  app_core::SetModuleConfig(std::make_shared<app_core::ModuleConfig>());
  const double yara = RunCommand(yara_args);
  // Passes 200 paths to each sha256sum, so the 20,000 files take 100 processes, with up to
  // `threads` of them running at a time.
  const double sha = RunCommand({"sh", "-c",
                                 "find '" + root + "/tree' -type f -print0 | xargs -0 -P " +
                                     std::to_string(threads) + " -n 200 sha256sum"});
  int d1 = 0, d2 = 0, d3 = 0;
  double rules_time, bases_time, warm_time;
  {
    std::string error;
    // Switched off before either engine is built, so that both timings below come from scanning
    // and not from remembered verdicts.
    app_core::SetModuleConfig(
        app_core::ModuleConfig::Parse("<config><engine verdictCache=\"false\"/></config>", &error));
    Engine engine(rules_only, "");
    rules_time = engine.Scan(files, threads, &d1);
    Engine full(shipped, "");
    bases_time = full.Scan(files, threads, &d2);
  }
  {
    app_core::SetModuleConfig(std::make_shared<app_core::ModuleConfig>());
    Engine engine(shipped, root + "/cache");
    engine.Scan(files, threads, &d3);  // fills the cache
    // Same engine, files and cache as the pass before, whose time is ignored. This call also
    // replaces d3, so the printed count is that of the warm pass alone.
    warm_time = engine.Scan(files, threads, &d3);
  }
  std::printf("files %d, threads %d\n", kFiles, threads);
  std::printf("yara -p N -r            %8.3f s\n", yara);
  std::printf("sha256sum (xargs -P N)  %8.3f s\n", sha);
  std::printf("engine, rules only      %8.3f s  throughput vs yara %.2f (aim >= 0.80)\n",
              rules_time, yara / rules_time);
  // This is a ratio of times, so lower is better, unlike the throughput lines around it: 6 s
  // against 4 s of yara plus 1 s of sha256sum gives 1.20, within the aim.
  std::printf("engine, default bases   %8.3f s  time vs yara+sha256sum %.2f (aim <= 1.25)\n",
              bases_time, bases_time / (yara + sha));
  std::printf("engine, warm cache      %8.3f s  throughput vs yara %.2f (aim >= 5)\n", warm_time,
              yara / warm_time);
  std::printf("detections %d %d %d (expected 0)\n", d1, d2, d3);
  fs::remove_all(root);
  return 0;
}
