// A folder scan through the scanning service against plain reading of the same files.
//
// 20,000 files of 4 KiB and 200 of 1 MiB are written and read once, so that they sit in the page
// cache. They are then scanned by a folder scanner through zeph::avs::CreateAvsEngine and Scan,
// with an engine of the bench's own that reads every object once through the I/O it is given
// and reports it clean, and read by plain open, read and close. Both run on one thread; the
// scan runs with tracing off and with the product's tracer at level 700 writing a trace file.
// The program prints files per second of each and their ratios.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/services/allocators.h"
#include "component/oqa/threading/thread_pool.h"
#include "component/oqa/tracer/file_channel.h"
#include "component/oqa/tracer/formatting_channel.h"
#include "component/oqa/tracer/null_tracer.h"
#include "component/oqa/tracer/trace_stream.h"
#include "component/oqa/tracer/tracer.h"
#include "component/oqa_helpers/file_object.h"
#include "engine_doubles.h"
#include "modules/api/avengine/callbacks.h"
#include "modules/api/avengine/engine.h"
#include "source/avs/avs_engine.h"
#include "source/rpn_helpers/rpn_helper.h"

namespace {

using zeph::avs::test::FakeScanObject;

// The small files add up to about 78 MiB and the large ones to 200 MiB, so /tmp and the page cache
// need room for roughly 278 MiB.
constexpr int kSmallFiles = 20000;
constexpr int kLargeFiles = 200;
constexpr std::size_t kSmallSize = 4 << 10;
constexpr std::size_t kLargeSize = 1 << 20;
// Shared by both sides, so that they ask for data in pieces of the same size. A 1 MiB file takes
// 16 full reads and one more that returns nothing.
constexpr std::uint32_t kReadSize = 64 << 10;

// WriteFiles fills it; PlainRead and the scanner walk the same list, and its size is both the
// numerator of the rates and the count that ScanPass expects.
std::vector<std::string> g_files;  // the scanned files, in name order

// Reads the whole object once and reports a clean top object to the per-object locator, as the
// engine does for an object without findings.
class NullContextImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                        public oqa::Implements<avengine::IIOScanContext> {
 public:
  // The stage locator must answer for both notification interfaces, or the call fails before it
  // reads a byte. The reports then keep a fixed order: begin, the reads, end, completion.
  oqa::result_t ScanIo(oqa::IIO* io, const avengine::ScanIoSettings* settings) override {
    auto events = oqa::QueryInterfaceAs<avengine::IObjectScanNotifications>(locator.get());
    auto async = oqa::QueryInterfaceAs<avengine::IObjectScanAsyncEventHandler>(locator.get());
    if (!events || !async) return oqa::rc::kUnexpected;
    // The name is built from data and length, so it needs no terminator. The object lives on this
    // stack frame, so the pointers given to the callbacks are good only until ScanIo returns.
    FakeScanObject object(std::string(settings->name.data(), settings->name.size()), nullptr);
    events->OnScanBegin(&object);
    // One buffer per thread outlives the contexts; without it each of the 20,200 contexts would
    // pay for 64 KiB of its own, a cost PlainRead does not have.
    static thread_local std::vector<char> buffer(kReadSize);
    io->Seek(oqa::kSeekBegin, 0, nullptr);
    std::uint32_t read = 0;
    // A read shorter than the buffer marks the end of the file. A 4 KiB file is done after one
    // call, as 4096 differs from 65536; a 1 MiB file needs a 17th call that returns 0.
    do {
      if (oqa::Failed(io->Read(buffer.data(), kReadSize, &read))) break;
      total += read;
    } while (read == kReadSize);
    events->OnScanEnd(&object);
    // Although the interface is asynchronous, completion is reported here on the calling thread,
    // so the file is finished by the time ScanIo returns.
    async->OnAsyncScanCompleted(&object.async, nullptr);
    return oqa::rc::kOk;
  }
  // Set by CreateContext before the context is handed out; ScanIo finds its notification
  // interfaces through it.
  oqa::objptr_t<oqa::IServiceLocator> locator;
  std::uint64_t total = 0;
};

// Makes a new context per request. The scanner asks for one per file, so the cost of creating and
// releasing contexts is part of the measured scan.
class NullEngineImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                       public oqa::Implements<avengine::IEngine> {
 public:
  oqa::result_t CreateContext(oqa::IServiceLocator* locator, oqa::IPropertyBag*, oqa::iid_t iid,
                              void** out) override {
    if (iid != avengine::IIOScanContext::kIid) return oqa::rc::kNotSupported;
    // The new object goes straight to the caller's pointer, which in BenchScannerImpl::Scan lives
    // for a single file.
    auto* context = oqa::ObjectCreator<NullContextImpl, oqa::SimpleObjectFactory>::New();
    context->locator.copy_from(locator);
    *out = static_cast<avengine::IIOScanContext*>(context);
    return oqa::rc::kOk;
  }
};

// The cloud helper the driver's statistics helper holds; a clean scan never calls it.
class NoCloudImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                    public oqa::Implements<RPN_Lib::IZephRpnHelper> {
 public:
  oqa::result_t CheckStatus(std::uint32_t) override { return oqa::rc::kNotImplemented; }
  oqa::result_t HipsRequestSync(const std::uint8_t*, const std::uint8_t*, std::uint32_t,
                                RPN_Lib::HipsAnswer*) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t HipsRequestAsync(const std::uint8_t*, const std::uint8_t*, RPN_Lib::HipsCallback,
                                 std::uint64_t) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t FlushRequests() override { return oqa::rc::kNotImplemented; }
  oqa::result_t SendOdsStat(const RPN_Lib::OdsStatInfo*, bool) override {
    return oqa::rc::kProhibited;
  }
  oqa::result_t SendFaStat(const RPN_Lib::FaStatInfo*, bool) override {
    return oqa::rc::kProhibited;
  }
  oqa::result_t SendPmx2Stat(const RPN_Lib::Pmx2StatInfo*, bool) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t SendPqkStat(const RPN_Lib::PqkStatInfo*, bool) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t SetRpnqTaskState(bool) override { return oqa::rc::kNotImplemented; }
  oqa::result_t SendP2pBuffer(const char16_t*, const void*, std::uint32_t, bool) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t SendP2p(const char16_t*, oqa::IIO*, bool) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t SendAdsStat(RPN_Lib::AdsStatus, bool) override { return oqa::rc::kNotImplemented; }
};

// The dispatcher's pools; the null engine dispatches nothing, so they never run work.
class IdlePoolImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                     public oqa::Implements<oqa::IThreadPool> {
 public:
  // Runs the work at once on the caller's thread and returns its result, so there is never a queue
  // for Wait to drain or CancelQueued to empty.
  oqa::result_t Submit(oqa::IRunnable* runnable, oqa::IObject*) override { return runnable->Run(); }
  oqa::result_t Wait() override { return oqa::rc::kOk; }
  oqa::result_t CancelQueued() override { return oqa::rc::kOk; }
};

class IdlePoolFactoryImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                            public oqa::Implements<oqa::IThreadPoolFactory> {
 public:
  // The requested parameters are ignored: whatever they ask for, the pool starts no threads.
  oqa::result_t CreateThreadPool(const oqa::ThreadPoolParameters*, oqa::IObject*,
                                 oqa::IThreadPool** out) override {
    *out = oqa::ObjectCreator<IdlePoolImpl, oqa::SimpleObjectFactory>::New();
    return oqa::rc::kOk;
  }
};

// What a custom-folder scanner does per file: the plain file factory, one I/O context and one
// ScanIo.
class BenchScannerImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                         public oqa::Implements<zeph::avs::IScanner> {
 public:
  std::int32_t GetOsScannerType() override { return zeph::avs::kOsScannerActive; }
  std::uint8_t GetScannerType() override { return zeph::avs::kScannerCustom; }
  // The two scanner types match the parameters that ScanPass gives the driver. The path is a mere
  // label, since Scan walks g_files and does not look at it.
  oqa::result_t GetParameters(zeph::avs::ScannerParameters* out) override {
    out->osScannerType = zeph::avs::kOsScannerActive;
    out->scannerType = zeph::avs::kScannerCustom;
    out->target.kind = 4;
    out->target.path = oqa::types::u16string_t(u"/bench");
    return oqa::rc::kOk;
  }
  // Takes the file factory and the engine from the stage locator once, then handles the files one
  // after another. A file that cannot be opened or scanned is counted and the loop goes on; a
  // missing service or a failed CreateContext ends the whole scan with that error.
  oqa::result_t Scan(oqa::IServiceLocator* stage) override {
    oqa::objptr_t<oqa::IFileFactory> files;
    oqa::result_t r = oqa::GetServiceAs(stage, oqa_helpers::kFileFactoryClassId, files);
    if (oqa::Failed(r)) return r;
    oqa::objptr_t<avengine::IEngine> engine;
    r = oqa::GetServiceAs(stage, avengine::kEngineServiceKey, engine);
    if (oqa::Failed(r)) return r;
    // One settings object serves the whole scan; inside the loop only its name changes.
    avengine::ScanIoSettings settings;
    settings.format = 0x18;
    settings.hexelvl = 3;
    settings.hscrlvl = 3;
    settings.procmode = 1;
    for (const std::string& path : g_files) {
      // Widens byte by byte, which is right for ASCII only. The paths qualify: they come from the
      // mkdtemp pattern and a fixed name format.
      const std::u16string wide(path.begin(), path.end());
      oqa::objptr_t<oqa::IIO> io;
      if (oqa::Failed(files->CreateFile(wide.c_str(), oqa::kAccessRead, 0, oqa::kOpenExisting, 0,
                                        io.put()))) {
        // A file that fails to open is not added to scanned: with one such file the pass ends at
        // 20,199 scanned and 1 failure, and ScanPass rejects it.
        ++failures;
        continue;
      }
      // Declared inside the loop, so the context and then the I/O are released before the next
      // file is opened, much as PlainRead closes its descriptor each time.
      oqa::objptr_t<avengine::IIOScanContext> context;
      r = engine->CreateContext(stage, nullptr, avengine::IIOScanContext::kIid, context.put_void());
      if (oqa::Failed(r)) return r;
      settings.name.assign(path.data(), path.size());
      if (oqa::Failed(context->ScanIo(io.get(), &settings))) ++failures;
      ++scanned;
    }
    return oqa::rc::kOk;
  }
  oqa::result_t Cure(oqa::IServiceLocator*, const oqa::types::vector_t<zeph::avs::CureItem>*,
                     const oqa::types::vector_t<oqa::objptr_t<zeph::avs::IAvsThreat>>*) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t Restore(oqa::IServiceLocator*,
                        const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>*) override {
    return oqa::rc::kNotImplemented;
  }
  bool SupportsRestore() override { return false; }
  oqa::result_t Cleanup(oqa::IServiceLocator*,
                        const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>*) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t OpenIo(oqa::IServiceLocator*, const oqa::objptr_t<zeph::avs::IAvsObject>*,
                       oqa::IIO**) override {
    return oqa::rc::kNotImplemented;
  }
  // Both counters run on across passes because the same scanner object serves them all; ScanPass
  // sets them to zero first.
  int scanned = 0;
  int failures = 0;
};

BenchScannerImpl* g_scanner = nullptr;  // main's

class BenchFactoryImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                         public oqa::Implements<zeph::avs::IScannerFactory> {
 public:
  // Hands out main's scanner whatever the parameters say, so all counts gather in one object. Were
  // the driver to run it twice in a pass, scanned would reach 40,400 and the pass would be
  // rejected.
  oqa::result_t CreateScanner(const zeph::avs::ScannerParameters*, zeph::avs::IObjectScanNotifier*,
                              zeph::avs::IScanner** out) override {
    *out = g_scanner;
    return oqa::rc::kOk;
  }
};

// A global because CreateBenchFactory is installed as a plain function pointer and receives
// nothing but a locator.
BenchFactoryImpl* g_factory = nullptr;  // main's

oqa::result_t CreateBenchFactory(oqa::IServiceLocator*, zeph::avs::IScannerFactory** out) {
  *out = g_factory;
  return oqa::rc::kOk;
}

// Plays both roles the driver needs from its caller, the stop query and the notifications, which
// is why ScanPass passes it twice. It lives for one pass, so its counters start at zero.
class QuietTaskImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                      public oqa::Implements<zeph::avs::IStopScan, zeph::avs::IEngineScanNotifier> {
 public:
  bool IsStopRequested() override { return false; }
  void OnProgress(std::uint32_t) override {}
  void OnObjectScanStarted(zeph::avs::IAvsObject*) override { ++started; }
  void OnObjectScanFinished(zeph::avs::IAvsObject*, const zeph::avs::ObjectScanResult*) override {
    // Counted apart from the scanner's own total, so a file that was read but whose result never
    // came back through the driver shows up as a mismatch.
    ++finished;
  }
  void OnObjectDisinfectionStarted(zeph::avs::IAvsObject*, const std::uint32_t*) override {}
  void OnObjectDisinfectionFinished(zeph::avs::IAvsThreat*,
                                    const zeph::avs::ObjectDisinfectionResult*) override {}
  void OnScannerCreated(const zeph::avs::ScannerParameters*, std::uint32_t) override {}
  void OnScannerStarted(const zeph::avs::ScannerParameters*, std::uint32_t,
                        std::uint32_t) override {}
  void OnProgressCalculationStarted(const zeph::avs::ScannerParameters*) override {}
  void OnProgressCalculationFinished(const zeph::avs::ScannerParameters*) override {}
  int started = 0;
  int finished = 0;
};

class BenchLocatorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                         public oqa::Implements<oqa::IServiceLocator> {
 public:
  // The output is cleared first, so a failed lookup leaves null. The final QueryInterface turns
  // the found object into a pointer to the requested interface. Only the file factory is also
  // matched by key; the other services answer to any key.
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override {
    *out = nullptr;
    oqa::IObject* found = nullptr;
    if (iid == oqa::IAllocator::kIid) found = allocator.get();
    if (iid == oqa::ITracer::kIid) found = tracer;
    if (iid == oqa::IFileFactory::kIid && key == oqa_helpers::kFileFactoryClassId) {
      found = files.get();
    }
    if (iid == avengine::IEngine::kIid) found = &engine;
    if (iid == oqa::IThreadPoolFactory::kIid) found = &pools;
    if (iid == RPN_Lib::IZephRpnHelper::kIid) found = &cloud;
    if (!found) return oqa::rc::kInterfaceNotSupported;
    return found->QueryInterface(iid, out);
  }
  oqa::objptr_t<oqa::IAllocator> allocator;
  // A plain pointer that main swaps between passes to turn tracing on and off. It owns nothing, so
  // it must be pointed elsewhere before the tracer it names is released.
  oqa::ITracer* tracer = nullptr;
  oqa::objptr_t<oqa::IFileFactory> files;
  oqa::AutoObject<NullEngineImpl> engine;
  oqa::AutoObject<IdlePoolFactoryImpl> pools;
  oqa::AutoObject<NoCloudImpl> cloud;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Plain open, read and close of every file; files per second.
double PlainRead() {
  std::vector<char> buffer(kReadSize);
  std::uint64_t total = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& path : g_files) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t n = 0;
    // Reads until 0 comes back, so a 4 KiB file costs two read calls here against one Read in the
    // engine's loop.
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
      total += static_cast<std::uint64_t>(n);
    ::close(fd);
  }
  const double seconds = Seconds(start);
  if (total == 0) std::fprintf(stderr, "nothing was read\n");
  return static_cast<double>(g_files.size()) / seconds;
}

// One scan pass through the driver; files per second, or 0 when the pass failed.
double ScanPass(BenchLocatorImpl& locator) {
  oqa::AutoObject<QuietTaskImpl> task;
  g_scanner->scanned = 0;
  g_scanner->failures = 0;
  // The clock starts before the driver is created and stops after it is released, so the rate
  // includes the service's setup and teardown.
  const auto start = std::chrono::steady_clock::now();
  oqa::objptr_t<zeph::avs::IAvsEngine> driver;
  if (oqa::Failed(zeph::avs::CreateAvsEngine(&locator, &task, &task, driver.put()))) return 0;
  oqa::types::vector_t<zeph::avs::ScannerParameters> scanners;
  zeph::avs::ScannerParameters parameters;
  parameters.osScannerType = zeph::avs::kOsScannerActive;
  parameters.scannerType = zeph::avs::kScannerCustom;
  scanners.push_back(parameters);
  zeph::avs::ScanOutcome outcome;
  const oqa::result_t r = driver->Scan(&scanners, &outcome);
  driver = nullptr;
  const double seconds = Seconds(start);
  // A rate counts only if the whole set went through: no failures, and both scanned and finished
  // equal to 20,200. Otherwise a pass that skipped files would look fast.
  if (oqa::Failed(r) || g_scanner->failures != 0 ||
      g_scanner->scanned != static_cast<int>(g_files.size()) ||
      task.finished != static_cast<int>(g_files.size())) {
    std::fprintf(stderr, "scan pass failed: 0x%x, %d scanned, %d failures, %d finished\n",
                 static_cast<unsigned>(r), g_scanner->scanned, g_scanner->failures, task.finished);
    return 0;
  }
  return static_cast<double>(g_files.size()) / seconds;
}

bool WriteFiles(const std::string& dir) {
  const std::string small(kSmallSize, 's');
  const std::string large(kLargeSize, 'l');
  for (int i = 0; i < kSmallFiles + kLargeFiles; ++i) {
    char name[32];
    // The name brings its own slash, as dir has none at its end. Five padded digits cover 0 to
    // 20199 and keep the names in sorted order.
    std::snprintf(name, sizeof(name), "/f%05d.bin", i);
    const std::string path = dir + name;
    const std::string& bytes = i < kSmallFiles ? small : large;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    if (!ok) return false;
    // A path is listed only after its bytes were written in full.
    g_files.push_back(path);
  }
  return true;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/quibl-avs-scan-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  // Stays 1 until the last step of the block below, so each break there leaves with a failure
  // after the cleanup.
  int status = 1;
  oqa::AutoObject<BenchLocatorImpl> locator;
  oqa::AutoObject<BenchScannerImpl> scanner;
  oqa::AutoObject<BenchFactoryImpl> scanner_factory;
  g_scanner = &scanner;
  g_factory = &scanner_factory;
  do {
    if (!WriteFiles(dir)) break;
    if (oqa::Failed(oqa::services::CreatePlainAllocator(locator.allocator))) break;
    // The allocator and a tracer are in place before the first object is created through the
    // locator.
    locator.tracer = oqa::tracer::GetNullTracer();
    oqa::objptr_t<oqa::IObjectFactory> factory;
    if (oqa::Failed(oqa_helpers::GetFileFactoryObjectFactory(
            &locator, oqa_helpers::kFileFactoryClassId, factory.put())) ||
        oqa::Failed(
            factory->CreateInstance(&locator, oqa::IFileFactory::kIid, locator.files.put_void()))) {
      break;
    }
    zeph::avs::SetScannerFactoryCreator(&CreateBenchFactory);

    // The product's tracer at level 700, writing its trace file in the bench folder.
    oqa::Object<oqa::tracer::TracerImpl, oqa::LocatorObjectFactory>* tracer = nullptr;
    oqa::Object<oqa::tracer::FormattingChannel, oqa::LocatorObjectFactory>* formatter = nullptr;
    oqa::Object<oqa::tracer::FileChannelEx, oqa::LocatorObjectFactory>* file = nullptr;
    // Builds the trace chain, where the tracer feeds the formatter and the formatter feeds the
    // file. The conditions run left to right, so each object exists before its lock or writer
    // thread is set up.
    if (oqa::Failed(oqa::CreateObjectNoQuery<oqa::tracer::TracerImpl>(&locator, &tracer)) ||
        oqa::Failed(tracer->InitLock()) ||
        oqa::Failed(
            oqa::CreateObjectNoQuery<oqa::tracer::FormattingChannel>(&locator, &formatter)) ||
        oqa::Failed(formatter->InitLock()) ||
        oqa::Failed(oqa::CreateObjectNoQuery<oqa::tracer::FileChannelEx>(&locator, &file)) ||
        oqa::Failed(file->StartWriterThread())) {
      break;
    }
    // The trace file shares the folder but is not in g_files, so it is never scanned, and it goes
    // when the folder is removed.
    const std::string trace = dir + "/trace.log";
    const std::u16string trace_name(trace.begin(), trace.end());
    if (oqa::Failed(file->Configure(trace_name.c_str(), nullptr, nullptr, 0))) break;
    formatter->SetNextChannel(file);
    tracer->SetChannel(formatter);
    tracer->SetLevel(oqa::tracer::kTraceInfo);

    // Warm the page cache and both paths once.
    PlainRead();
    if (ScanPass(locator) == 0) break;
    constexpr int kRounds = 3;
    double plain = 0;
    double quiet = 0;
    double traced = 0;
    // The three kinds of pass alternate, so a slow spell of the machine touches them all. The
    // highest rate wins: 9,000, 10,000 and 9,500 give 10,000.
    for (int round = 0; round < kRounds; ++round) {
      plain = std::max(plain, PlainRead());
      locator.tracer = oqa::tracer::GetNullTracer();
      quiet = std::max(quiet, ScanPass(locator));
      locator.tracer = tracer;
      traced = std::max(traced, ScanPass(locator));
    }
    locator.tracer = oqa::tracer::GetNullTracer();
    std::printf("files: %d of 4 KiB and %d of 1 MiB, page-cached, one thread, best of %d\n",
                kSmallFiles, kLargeFiles, kRounds);
    std::printf("plain open+read+close:        %10.0f files/s\n", plain);
    std::printf("scan, tracing off:            %10.0f files/s  ratio %.2f\n", quiet, quiet / plain);
    std::printf("scan, tracing at level 700:   %10.0f files/s  ratio %.2f\n", traced,
                traced / plain);
    // With 100,000 files/s plain and 60,000 scanned the ratio is 0.60 and the aim is met. The
    // verdict is only printed; it does not change the exit status.
    std::printf("aim: ratio with tracing off at least 0.50: %s\n",
                quiet / plain >= 0.5 ? "met" : "NOT met");
    tracer->Release();
    formatter->Release();
    file->Release();
    status = quiet > 0 && traced > 0 ? 0 : 1;
  } while (false);
  locator.files = nullptr;  // it holds the locator
  zeph::avs::SetScannerFactoryCreator(nullptr);
  std::filesystem::remove_all(dir);
  return status;
}
