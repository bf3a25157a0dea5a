// A root Flush of the XML storage against a plain write of the same bytes.
//
// Builds one report-like document of 10,000 event nodes (three typed values each) over a file,
// then times a root Flush, which serialises the whole tree and rewrites the file, against
// rewriting the same bytes with lseek, write and ftruncate; prints the ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "component/oqa/io/iio.h"
#include "component/oqa/services/allocators.h"
#include "component/oqa/tracer/itracer.h"
#include "modules/api/app_core_services.h"
#include "modules/app_core/services.h"

namespace {

using namespace oqa;

// Refuses every line: the bench measures the storage, not the tracer.
class SilentTracerImpl : public ObjectRootEx<NoServiceStrategy>, public Implements<ITracer> {
 public:
  // Leaves the buffer pointer unset, so a caller has to check the result before writing a message.
  result_t GetMessageBuffer(std::uint32_t, char**, std::uint64_t) override {
    return rc::kNotMatched;
  }
  // No buffer is ever handed out above, so no pointer passed here can be a valid one.
  result_t CommitMessage(char*, std::uint64_t) override { return rc::kInvalidArgument; }
};

class BenchLocatorImpl : public ObjectRootEx<NoServiceStrategy>,
                         public Implements<IServiceLocator> {
 public:
  // The key is ignored because there is one implementation per interface; whatever is neither the
  // allocator nor the tracer is refused, as is the allocator until Init has set it.
  result_t GetService(iid_t iid, service_id_t, void** out) override {
    *out = nullptr;
    IObject* found = nullptr;
    if (iid == IAllocator::kIid) found = allocator.get();
    if (iid == ITracer::kIid) found = &tracer;
    if (!found) return rc::kInterfaceNotSupported;
    found->AddRef();
    *out = found;
    return rc::kOk;
  }
  objptr_t<IAllocator> allocator;
  AutoObject<SilentTracerImpl> tracer;
};

// The file as the storage sees it.
class FdIoImpl : public ObjectRootEx<NoServiceStrategy>, public Implements<IIO> {
 public:
  // Takes over the descriptor: the destructor closes it, so the code that opened it must not.
  explicit FdIoImpl(int fd) : fd_(fd) {}
  ~FdIoImpl() { ::close(fd_); }
  // At the end of the file this succeeds with a count of 0; only a negative result is an error.
  result_t Read(void* buffer, std::uint32_t size, std::uint32_t* read) override {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n < 0) return ResultFromErrno(errno);
    *read = static_cast<std::uint32_t>(n);
    return rc::kOk;
  }
  // A short write counts as a failure, but the count is still reported: 1,000 of 4,096 bytes gives
  // kOutOfSpace with 1,000 written.
  result_t Write(const void* data, std::uint32_t size, std::uint32_t* written) override {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) return ResultFromErrno(errno);
    *written = static_cast<std::uint32_t>(n);
    return static_cast<std::uint32_t>(n) == size ? rc::kOk : rc::kOutOfSpace;
  }
  // An origin that is neither begin nor end is taken as the current position; the position pointer
  // may be null.
  result_t Seek(std::uint32_t origin, std::int64_t offset, std::uint64_t* position) override {
    const off_t p = ::lseek(fd_, offset,
                            origin == kSeekBegin ? SEEK_SET
                            : origin == kSeekEnd ? SEEK_END
                                                 : SEEK_CUR);
    if (p < 0) return ResultFromErrno(errno);
    if (position) *position = static_cast<std::uint64_t>(p);
    return rc::kOk;
  }
  result_t GetPos(std::uint64_t* position) override { return Seek(kSeekCurrent, 0, position); }
  result_t GetSize(std::uint64_t* size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return ResultFromErrno(errno);
    *size = static_cast<std::uint64_t>(st.st_size);
    return rc::kOk;
  }
  // Changes the length only; the file offset stays where it was.
  result_t SetSize(std::int64_t size) override {
    return ::ftruncate(fd_, size) == 0 ? rc::kOk : ResultFromErrno(errno);
  }
  // This class buffers nothing and doesn't force data to disk, so neither benchmark includes the
  // time of a disk sync.
  result_t Flush() override { return rc::kOk; }

 private:
  int fd_;
};

constexpr int kEvents = 10000;

// Holds what both benchmarks work on. Init builds it and Done takes it down; there is no
// destructor for this, so main calls Done after a failed Init as well.
struct Setup {
  std::string dir;
  AutoObject<BenchLocatorImpl> locator;
  objptr_t<IStorage> root;
  std::string bytes;  // what one root Flush writes
  int plain = -1;

  // Stops at the first failure and leaves the fields half filled, which Done can handle.
  bool Init() {
    char pattern[] = "/tmp/quibl-storage-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    dir = pattern;
    if (Failed(services::CreatePlainAllocator(locator.allocator))) return false;
    objptr_t<IObject> object;
    if (Failed(app_core::CreateXmlStorageFactory(&locator, object.put()))) return false;
    auto factory = QueryInterfaceAs<app_core::IXmlStorageFactory>(object.get());
    const int fd = ::open((dir + "/report.xml").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || !factory) return false;
    objptr_t<IIO> io;
    if (Failed(CreateSimpleObject<FdIoImpl>(io, nullptr, fd))) return false;
    if (Failed(factory->CreateStorage(io.get(), "Report", root.put()))) return false;
    objptr_t<IStorage> blocks, block;
    // The tree is Report, EventBlocks, Block0 and below that Event0 to Event9999, so all events
    // are children of one node.
    if (Failed(root->AddNode("EventBlocks", blocks.put())) ||
        Failed(blocks->AddNode("Block0", block.put())))
      return false;
    for (int i = 0; i < kEvents; ++i) {
      objptr_t<IStorage> event;
      const std::string name = "Event" + std::to_string(i);
      if (Failed(block->AddNode(name.c_str(), event.put()))) return false;
      const std::u16string path =
          u"/home/user/projects/file_" + std::u16string(name.begin(), name.end()) + u".txt";
      // The type cycles through 0 to 6, so event 8 gets 1, while the path and the time differ for
      // each event.
      const types::variant_t type = types::variant_t::FromUInt32(static_cast<std::uint32_t>(i % 7));
      const types::variant_t object_path =
          types::variant_t::FromU16String(types::u16string_t(path.c_str()));
      const types::variant_t time = types::variant_t::FromDateTime(133534752000000000 + i);
      if (Failed(event->SetValue("Type", &type, 0)) ||
          Failed(event->SetValue("ObjectPath", &object_path, 0)) ||
          Failed(event->SetValue("Time", &time, 0)))
        return false;
    }
    // This first flush is outside the timing. Its output is read back below, so the plain
    // benchmark writes exactly the bytes the storage produced.
    if (Failed(root->Flush())) return false;
    std::ifstream in(dir + "/report.xml", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    bytes = s.str();
    plain = ::open((dir + "/plain.xml").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    return plain >= 0 && !bytes.empty();
  }
  void Done() {
    // The storage is dropped before its directory is removed. The two checks below skip whatever
    // Init didn't get to.
    root = nullptr;
    if (plain >= 0) ::close(plain);
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

// The benchmark functions receive only a State, so they reach the document through this pointer;
// main sets it before the run and clears it afterwards.
Setup* g_setup = nullptr;

void BM_RootFlush(benchmark::State& state) {
  for (auto _ : state) {
    if (Failed(g_setup->root->Flush())) state.SkipWithError("flush failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(g_setup->bytes.size()));
}

// Every pass has to go back to offset 0, because the write leaves the offset at the end and the
// file would otherwise grow by one document per pass. A short write counts as a failure too.
void BM_PlainWrite(benchmark::State& state) {
  const std::string& bytes = g_setup->bytes;
  for (auto _ : state) {
    if (::lseek(g_setup->plain, 0, SEEK_SET) != 0 ||
        ::write(g_setup->plain, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::ftruncate(g_setup->plain, static_cast<off_t>(bytes.size())) != 0)
      state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

// Real time rather than processor time, so waiting in the kernel counts; the reporter below reads
// the real time as well.
BENCHMARK(BM_RootFlush)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  KeepingReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // Leaves out aggregates such as the mean over repetitions, and failed runs, so a failed
      // benchmark has no entry in the map.
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      // The time comes in the benchmark's own unit and is turned into nanoseconds: for
      // milliseconds the multiplier is 1,000, so 2.5 becomes 2.5 * 1e9 / 1,000 = 2,500,000. With
      // repetitions the last one stays.
      nanoseconds[run.run_name.function_name] =
          run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }
  std::map<std::string, double> nanoseconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Wrong arguments end the program before anything is created in /tmp.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Setup setup;
  g_setup = &setup;
  if (!setup.Init()) {
    std::fprintf(stderr, "storage_bench: cannot build the document in /tmp\n");
    setup.Done();
    g_setup = nullptr;
    return 1;
  }
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // A benchmark that was filtered out or failed has no entry, so this lookup gives 0; the check on
  // the plain figure below then avoids dividing by zero.
  const double flush = reporter.nanoseconds["BM_RootFlush"];
  const double plain = reporter.nanoseconds["BM_PlainWrite"];
  std::printf("\ndocument of %d event nodes, %zu bytes; root Flush / plain write: ", kEvents,
              setup.bytes.size());
  if (plain > 0) {
    std::printf("%.3f ms vs %.3f ms  ratio %.2f\n", flush / 1e6, plain / 1e6, flush / plain);
  } else {
    std::printf("no figures\n");
  }
  setup.Done();
  g_setup = nullptr;
  return 0;
}
