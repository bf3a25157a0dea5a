// The custom folder scan against `cat` and the stand-alone rule scanner over one generated tree,
// page cache warm, in one run: files/s and MB/s of each, the custom scan (3 threads, queue 1000)
// with an engine that answers at once and with the real engine of the bases (a first scan and a
// rescan of the unchanged files over a warm verdict cache), each scan's peak RSS, the ratios, and
// the same again for a tree ten times larger.
//
//   custom_scan_bench <build>/product/Bases [small files] [big files]
//
// Defaults: 20,000 files of 4 KiB in 2,000 folders plus 64 of 16 MiB; the larger tree has ten
// times the small files in ten times the folders and the same big files.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "component/oqa/threading/thread_pool.h"
#include "component/oqa_helpers/file_object.h"
#include "engine_bench_support.h"
#include "modules/app_core/services.h"
#include "source/avs/scanners/active_custom_scanner.h"
#include "source/platform/exclude_paths.h"
#include "source/platform/mount_points.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;

// The settings a custom scan reads; nothing else is asked for.
class BenchSettings : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                      public oqa::Implements<zeph::ISettingsManager> {
 public:
  // The scan gets real answers from two getters, GetAvengineSettings and
  // GetCustomScanThreadpoolSettings, and both hand out default-constructed structs. The other
  // calls that return a result code answer kNotImplemented and leave their out parameter
  // untouched, and the plain getters return constants, so nothing here depends on the machine or
  // on a configuration file.
  oqa::result_t Init(const zeph::bl::ProductInfo&, const char16_t*, const char16_t*,
                     const char16_t*, bool, bool) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t GetEngineSettings(avengine::EngineSettings*) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t GetAvengineSettings(zeph::AvengineSettings* out) override {
    *out = zeph::AvengineSettings();
    return oqa::rc::kOk;
  }
  bool GetActiveDisinfection() override { return false; }
  oqa::result_t SetActiveDisinfection(bool) override { return oqa::rc::kNotImplemented; }
  bool GetRebootOnExit() override { return false; }
  oqa::result_t SetRebootOnExit() override { return oqa::rc::kNotImplemented; }
  oqa::result_t GetFormatsForCustomScan(oqa::types::vector_t<std::uint32_t>*) override {
    return oqa::rc::kNotImplemented;
  }
  std::uint8_t GetHashMode() override { return 0; }
  std::uint32_t GetRpnPingTimeout() override { return 0; }
  oqa::result_t GetEnvironmentVariables(zeph::EnvironmentVariables*) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t GetDumpWriterSettings(zeph::DumpWriterSettings*) override {
    return oqa::rc::kNotImplemented;
  }
  std::uint32_t GetWaitBeforeReboot() override { return 0; }
  oqa::result_t GetQuarantineSettings(zeph::QuarantineSettings*) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t GetReportsSettings(zeph::ReportsSettings*) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t GetProductFolder(oqa::types::u16string_t*) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t GetDataFolder(oqa::types::u16string_t*) override {
    return oqa::rc::kNotImplemented;
  }
  std::uint32_t GetWaitBeforeAD() override { return 0; }
  // The struct's own defaults set the thread count and the queue length. The `-p 3` given to yara
  // in RunTree has to stay equal to that thread count, or the two scans are no longer compared on
  // equal terms.
  oqa::result_t GetCustomScanThreadpoolSettings(zeph::CustomScanThreadpoolSettings* out) override {
    *out = zeph::CustomScanThreadpoolSettings();  // 3 threads, queue 1000
    return oqa::rc::kOk;
  }
  oqa::result_t GetScanMaxFileSize(std::uint32_t*) override { return oqa::rc::kNotImplemented; }
  oqa::result_t GetFileLimits(zeph::FileLimits*) override { return oqa::rc::kNotImplemented; }
  oqa::result_t GetRealTimeProtectionUrl(oqa::types::u16string_t*) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t GetUpdateUrl(oqa::types::u16string_t*) override { return oqa::rc::kNotImplemented; }
  oqa::result_t GetConfigUrl(oqa::types::u16string_t*) override { return oqa::rc::kNotImplemented; }
  std::uint32_t GetBasesObsoleteDays(bool) override { return 0; }
  oqa::result_t GetHelpUrl(oqa::types::u16string_t*) override { return oqa::rc::kNotImplemented; }
  bool IsSilentMode() override { return true; }
  oqa::result_t GetAvShowUrl(oqa::types::u16string_t*) override { return oqa::rc::kNotImplemented; }
  oqa::result_t SetAvShowUrl(const char16_t*) override { return oqa::rc::kNotImplemented; }
  bool GetLowScanPriority() override { return false; }
  oqa::result_t SetLowScanPriority(bool) override { return oqa::rc::kNotImplemented; }
  bool IsRunningUnderRoot() override { return false; }
  oqa::result_t GetAvShow(bool*) override { return oqa::rc::kNotImplemented; }
  oqa::result_t SetAvShow(bool) override { return oqa::rc::kNotImplemented; }
  oqa::result_t GetRefusedInput(oqa::types::string_t*) override { return oqa::rc::kNotImplemented; }
  oqa::result_t GetConfigError(oqa::types::string_t*) override { return oqa::rc::kNotImplemented; }
};

// The stage of the scan: the yield never stops, nothing is excluded, the mount points of the
// machine, the real file factory and thread pools, and either the engine of the bases or one
// whose context answers at once.
class BenchStage : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                   public oqa::Implements<oqa::IServiceLocator, avengine::IYieldHandler,
                                          zeph::IExcludePathsManager, avengine::IEngine,
                                          avengine::IIOScanContext> {
 public:
  // Neither pointer is reference-counted here, so the caller keeps both alive longer than the
  // stage. A null `real` is allowed and makes the stage act as its own engine. The helper objects
  // are created over `base`, not over the stage, which is still under construction at this point.
  explicit BenchStage(oqa::IServiceLocator* base, avengine::IEngine* real) : base_(base) {
    engine_ = real;
    oqa::CreateObject<oqa_helpers::FileFactoryImpl>(base, files_);
    oqa::objptr_t<oqa::IObject> pools;
    app_core::CreateThreadPoolFactory(base, pools.put());
    pools_ = oqa::QueryInterfaceAs<oqa::IThreadPoolFactory>(pools.get());
    oqa::CreateObject<platform_lib::LinuxMountPointsEnumerator>(base, mounts_);
  }
  // Lookup goes in a fixed order: the stage's own helpers, the callbacks, the stage itself, then
  // the base locator. Whatever the stage does not know, such as the allocator and the tracer, is
  // therefore answered by the base.
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override {
    *out = nullptr;
    oqa::IObject* found = nullptr;
    if (iid == zeph::ISettingsManager::kIid) found = &settings_;
    if (iid == oqa::IFileFactory::kIid) found = files_.get();
    if (iid == oqa::IThreadPoolFactory::kIid) found = pools_.get();
    if (iid == zeph::IMountPointsEnumerator::kIid) found = mounts_.get();
    // With a real engine the request ends here. With none, `found` stays null and the IEngine test
    // further down answers with the stage.
    if (iid == avengine::IEngine::kIid && engine_) found = engine_;
    if (iid == avengine::IObjectScanNotifications::kIid ||
        iid == avengine::IObjectScanAsyncEventHandler::kIid) {
      return callbacks_.QueryInterface(iid, out);
    }
    // The caller receives a reference of its own and has to release it, hence the AddRef. The
    // branches that go through QueryInterface need none, because that call adds the reference
    // itself.
    if (found) {
      found->AddRef();
      *out = found;
      return oqa::rc::kOk;
    }
    if (iid == avengine::IYieldHandler::kIid || iid == zeph::IExcludePathsManager::kIid ||
        iid == avengine::IEngine::kIid) {
      return QueryInterface(iid, out);
    }
    return base_->GetService(iid, key, out);
  }
  oqa::result_t Yield() override { return oqa::rc::kOk; }
  oqa::result_t AddSystemExcludeMask(const char16_t*, std::uint32_t) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t IsExcluded(const char16_t*, bool* excluded) override {
    *excluded = false;
    return oqa::rc::kOk;
  }
  oqa::result_t AddUserExcludeMask(const char16_t*, std::uint32_t) override {
    return oqa::rc::kNotImplemented;
  }
  // The null engine's context is the stage itself, so the scan threads all share one object. That
  // works because ScanIo keeps no state; a ScanIo that stored anything would need locking or a
  // context per call.
  oqa::result_t CreateContext(oqa::IServiceLocator*, oqa::IPropertyBag*, oqa::iid_t iid,
                              void** out) override {
    return QueryInterface(iid, out);
  }
  // Returns without reading from the I/O object, so the null-engine figure holds the cost of the
  // scan around the engine and no content reads made by an engine.
  oqa::result_t ScanIo(oqa::IIO*, const avengine::ScanIoSettings*) override { return oqa::rc::kOk; }
  // The counter is not reset between scans. After a first scan and a rescan on one stage it holds
  // the sum of both.
  int detections() const { return callbacks_.detections.load(); }

 private:
  oqa::IServiceLocator* base_;
  avengine::IEngine* engine_ = nullptr;
  oqa::AutoObject<BenchSettings> settings_;
  oqa::AutoObject<bench::Callbacks> callbacks_;
  oqa::objptr_t<oqa::IFileFactory> files_;
  oqa::objptr_t<oqa::IThreadPoolFactory> pools_;
  oqa::objptr_t<zeph::IMountPointsEnumerator> mounts_;
};

struct Tree {
  std::string root;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Small files are dealt out round robin: with 2,000 folders, file 2,003 goes to folder d3.
// `folders` must be at least 1 because of the modulo. The byte count grows as the files are
// written, while the file count comes from the arguments.
Tree MakeTree(const std::string& root, int small, int folders, int big) {
  Tree tree{root, 0, 0};
  // The fixed seed makes the generated content the same in every run, so figures from different
  // runs refer to the same bytes.
  std::mt19937 random(11);
  std::string block(4096, 'x');
  for (int i = 0; i < small; ++i) {
    const std::string dir = root + "/d" + std::to_string(i % folders);
    // While i is below `folders`, i % folders equals i, so each of these files is the first in its
    // folder and creates it. Later files find their folder in place.
    if (i < folders) fs::create_directories(dir);
    for (char& c : block) c = static_cast<char>('a' + random() % 26);
    std::ofstream(dir + "/f" + std::to_string(i), std::ios::binary).write(block.data(), 4096);
    tree.bytes += 4096;
  }
  // Written a block at a time: the parent's own peak RSS stays small, and every command and
  // child that it starts begins its accounting there.
  std::string block_of_big(1u << 20, '\0');
  fs::create_directories(root + "/big");
  for (int i = 0; i < big; ++i) {
    std::ofstream out(root + "/big/b" + std::to_string(i), std::ios::binary);
    // 16 parts of 1 MiB make one file of 16 MiB. The default 64 files come to 1,073,741,824 bytes
    // against 81,920,000 bytes of small files, so the big files dominate MB/s and the small ones
    // dominate files/s.
    for (int part = 0; part < 16; ++part) {
      for (char& c : block_of_big) c = static_cast<char>('a' + random() % 26);
      out.write(block_of_big.data(), static_cast<std::streamsize>(block_of_big.size()));
      tree.bytes += block_of_big.size();
    }
  }
  tree.files = static_cast<std::uint64_t>(small) + static_cast<std::uint64_t>(big);
  ::sync();  // the measured reads do not meet the tree's write-back
  return tree;
}

// Travels through the pipe as raw bytes from RunChild to InChild. It must stay trivially copyable:
// a string or a pointer member would mean nothing in the other process. Both sides run the same
// executable, so the layout agrees.
struct Measure {
  double seconds = 0;  // the work alone
  double rescan = 0;   // a second scan of the same files, when made
  double setup = 0;    // engine set-up before the first scan
  long peakRssKb = 0;  // the child process's peak
  int detections = 0;
};

// Runs one scan in a fresh process of this program (so that its peak RSS is its own) and reads
// back its times through a pipe; the peak RSS from wait4.
Measure InChild(const std::string& kind, const std::string& bases, const std::string& cache,
                const std::string& root) {
  int pipe_fds[2];
  // A plain pipe has no close-on-exec flag, so the write end stays open in the spawned program
  // under the same number, which is passed as the last argument.
  if (::pipe(pipe_fds) != 0) std::exit(1);
  // The order must match the indexes that RunChild reads, and the total of seven is what main
  // tests for. An empty cache name is sent as "-" and turned back into an empty string by the
  // child.
  const std::vector<std::string> args = {
      "/proc/self/exe",           "--child", kind, bases, cache.empty() ? "-" : cache, root,
      std::to_string(pipe_fds[1])};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  // The parent drops its copy of the write end right after the spawn. If it kept it, the read
  // below would never see end-of-file and would hang when a child ends without writing.
  if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) std::exit(1);
  ::close(pipe_fds[1]);
  Measure m;
  // This blocks until the child has finished measuring. The struct is far smaller than PIPE_BUF,
  // so it arrives in one piece; a shorter count means that the child exited before it could
  // report.
  if (::read(pipe_fds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) {
    std::fprintf(stderr, "a measured child failed\n");
    std::exit(1);
  }
  ::close(pipe_fds[0]);
  // Reaps the child, so that it is gone before the next measurement starts. The peak that is
  // returned is the one the child wrote into the struct itself.
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  return m;
}

// The peak RSS of this process's own memory since its exec, in KiB.
long OwnPeakRssKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The prefix is six characters long, and atol skips the blanks after it and stops at the unit:
    // "VmHWM:   12345 kB" gives 12345.
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// For a shell pipeline the peak is that of the largest single process among the shell and the
// descendants waited for, not the sum of them. The rescan, set-up and detection fields stay 0.
Measure CommandMeasure(const std::vector<std::string>& args) {
  Measure m;
  m.seconds = bench::RunCommand(args, &m.peakRssKb);
  return m;
}

// Each call makes a new scanner, so a rescan shares only what lives in the stage and its engine. A
// failure ends the process before anything reaches the pipe, which InChild then reports as a
// failed child.
double ScanOnce(oqa::IServiceLocator* stage, const std::string& root) {
  oqa::Object<zeph::avs::ActiveCustomScanner, oqa::LocatorObjectFactory>* scanner = nullptr;
  if (oqa::Failed(oqa::CreateObjectNoQuery<zeph::avs::ActiveCustomScanner>(stage, &scanner))) {
    std::exit(1);
  }
  zeph::UniversalPath target;
  target.kind = 4;
  // Widens byte by byte, which is correct for ASCII only. The tree's path is built from a fixed
  // ASCII pattern under /tmp, so this holds here.
  const std::u16string path(root.begin(), root.end());
  target.path = oqa::types::u16string_t(path.data(), path.size());
  scanner->Init(target, nullptr);
  // The clock starts after creation and Init and is read before Release, so neither preparing nor
  // destroying the scanner counts.
  const auto start = Clock::now();
  const oqa::result_t r = scanner->Scan(stage);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  scanner->Release();
  if (oqa::Failed(r)) {
    std::fprintf(stderr, "the custom scan failed with 0x%x\n", static_cast<unsigned>(r));
    std::exit(1);
  }
  return seconds;
}

Measure NullEngineScan(const std::string& root) {
  oqa::AutoObject<bench::Locator> base;
  // The base is declared first and so destroyed last, as the stage keeps a bare pointer to it. The
  // null engine makes the stage answer for IEngine itself.
  oqa::AutoObject<BenchStage> stage(&base, nullptr);
  Measure m;
  m.seconds = ScanOnce(&stage, root);
  return m;
}

Measure EngineScan(const std::string& bases, const std::string& cache, const std::string& root) {
  Measure m;
  std::string error;
  // The configuration is installed before the engine is built. Without a cache folder the verdict
  // cache is switched off explicitly; with one, the default configuration applies.
  app_core::SetModuleConfig(cache.empty()
                                ? app_core::ModuleConfig::Parse(
                                      "<config><engine verdictCache=\"false\"/></config>", &error)
                                : std::make_shared<app_core::ModuleConfig>());
  const auto start = Clock::now();
  bench::EngineOfBases engine(bases, cache);
  m.setup = std::chrono::duration<double>(Clock::now() - start).count();
  oqa::AutoObject<BenchStage> stage(&engine.locator_impl, engine.engine.get());
  m.seconds = ScanOnce(&stage, root);
  // Runs on the same stage and engine as the scan before it, so it meets the verdicts that scan
  // left in the cache.
  if (!cache.empty()) m.rescan = ScanOnce(&stage, root);
  m.detections = stage.detections();
  return m;
}

// The measured side of InChild: --child <null|engine> <bases> <cache or -> <root> <fd>.
int RunChild(char** argv) {
  const std::string kind = argv[2];
  const std::string cache = std::string(argv[4]) == "-" ? std::string() : std::string(argv[4]);
  Measure m = kind == "null" ? NullEngineScan(argv[5]) : EngineScan(argv[3], cache, argv[5]);
  // Taken after the scan has returned and the engine is destroyed. The high-water mark does not
  // fall when memory is freed, so it still covers set-up and scanning.
  m.peakRssKb = OwnPeakRssKb();
  const int fd = std::atoi(argv[6]);
  return ::write(fd, &m, sizeof m) == static_cast<ssize_t>(sizeof m) ? 0 : 1;
}

// The time is passed apart from the measure because one measure can fill two rows, such as the
// scan with and without set-up. For example, 20,064 files and 1,155,661,824 bytes in 2 s print as
// 10032 files/s and 577.8 MB/s.
void PrintRow(const char* name, const Tree& tree, const Measure& m, double seconds) {
  std::printf("%-34s %8.3f s %10.0f files/s %8.1f MB/s  peak RSS %7ld KiB\n", name, seconds,
              static_cast<double>(tree.files) / seconds,
              static_cast<double>(tree.bytes) / 1e6 / seconds, m.peakRssKb);
}

void RunTree(const std::string& bases, const std::string& work, int small, int big) {
  // Ten files to a folder, and never fewer than one folder, since MakeTree divides by this number:
  // 20,000 gives 2,000, and 5 gives 1.
  const int folders = small / 10 > 0 ? small / 10 : 1;
  const Tree tree = MakeTree(work + "/tree", small, folders, big);
  const std::string cat_all = "find '" + tree.root + "' -type f -print0 | xargs -0 cat";
  // The -d options define the external variables for the rules; yara refuses to compile a rule
  // that uses an undefined one. The rule files follow, and the tree must come last because yara
  // takes its final argument as the target.
  std::vector<std::string> yara = {"yara",          "-r", "-p",           "3",  "-d",
                                   "object_type=3", "-d", "object_path=", "-d", "in_archive=false"};
  for (const auto& e : fs::directory_iterator(bases + "/rules")) yara.push_back(e.path().string());
  yara.push_back(tree.root);

  bench::RunCommand({"sh", "-c", cat_all});  // warms the page cache
  const Measure cat = CommandMeasure({"sh", "-c", cat_all});
  const Measure rules = CommandMeasure(yara);
  const Measure null_scan = InChild("null", bases, "", tree.root);
  const Measure e1 = InChild("engine", bases, "", tree.root);
  // The cache folder does not exist yet at this point, so the first scan of this child starts cold
  // and its rescan is the warm one.
  const Measure warm = InChild("engine", bases, work + "/cache", tree.root);

  std::printf("\ntree: %" PRIu64 " files, %.1f MB (%d of 4 KiB in %d folders, %d of 16 MiB)\n",
              tree.files, static_cast<double>(tree.bytes) / 1e6, small, folders, big);
  PrintRow("cat (find | xargs cat)", tree, cat, cat.seconds);
  PrintRow("yara -r -p 3", tree, rules, rules.seconds);
  PrintRow("custom scan, null engine", tree, null_scan, null_scan.seconds);
  PrintRow("custom scan, engine (scan only)", tree, e1, e1.seconds);
  PrintRow("custom scan, engine (with set-up)", tree, e1, e1.seconds + e1.setup);
  PrintRow("custom scan, engine, first (cache)", tree, warm, warm.seconds);
  PrintRow("custom scan, engine, rescan", tree, warm, warm.rescan);
  // Both runs cover the same files, so the ratio of rates is the inverse ratio of times: cat at
  // 1.2 s and the scan at 2.0 s give 0.60.
  std::printf("null engine files/s vs cat           %.2f (aim >= 0.5)\n",
              cat.seconds / null_scan.seconds);
  std::printf("engine MB/s vs yara (scan only)      %.2f (aim >= 0.7)\n",
              rules.seconds / e1.seconds);
  std::printf("engine MB/s vs yara (with set-up)    %.2f\n",
              rules.seconds / (e1.seconds + e1.setup));
  std::printf("rescan speed-up over its first scan  %.2f\n", warm.seconds / warm.rescan);
  std::printf("detections %d %d (expected 0)\n", e1.detections, warm.detections);
  // The second call of RunTree uses the same two paths. A leftover tree would add files that its
  // counts do not include, and a leftover cache would warm its first scan.
  fs::remove_all(work + "/tree");
  fs::remove_all(work + "/cache");
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the normal argument handling, since a measured child is this same program
  // started again by InChild.
  if (argc == 7 && std::string(argv[1]) == "--child") return RunChild(argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <bases folder> [small files] [big files]\n", argv[0]);
    return 2;
  }
  const std::string bases = argv[1];
  const int small = argc > 2 ? std::atoi(argv[2]) : 20000;
  const int big = argc > 3 ? std::atoi(argv[3]) : 64;
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char pattern[] = "/tmp/custom_scan_bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::string work = pattern;
  RunTree(bases, work, small, big);
  RunTree(bases, work, small * 10, big);
  fs::remove_all(work);
  return 0;
}
