// Trace-line throughput through the tracer chain against plain buffered writes of the same bytes.
//
// Writes INF lines from 1, 4 and 16 threads through tracer, formatting channel and file channel
// into a trace file, and the same bytes per line with fwrite into a plain file; then prints the
// ratio per thread count and the cost of a line refused by the level.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "component/oqa/services/allocators.h"
#include "component/oqa/system/datetime.h"
#include "component/oqa/tracer/file_channel.h"
#include "component/oqa/tracer/formatting_channel.h"
#include "component/oqa/tracer/trace_stream.h"
#include "component/oqa/tracer/tracer.h"

namespace {

using namespace oqa;
using namespace oqa::tracer;

// Answers the one allocator the tracer objects need.
class BenchLocatorImpl : public ObjectRootEx<NoServiceStrategy>,
                         public Implements<IServiceLocator> {
 public:
  // Hands out the allocator with a reference added for the caller. Any other interface id, or a
  // call before Init has filled the allocator, gets an error and a null *out.
  result_t GetService(iid_t iid, service_id_t, void** out) override {
    *out = nullptr;
    if (iid != IAllocator::kIid || !allocator) return rc::kInterfaceNotSupported;
    allocator->AddRef();
    *out = allocator.get();
    return rc::kOk;
  }
  objptr_t<IAllocator> allocator;
};

constexpr char kText[] = "zph: bench: a trace line of ordinary length, item ";

// The raw pointers start as null so that Done can run after an Init that stopped halfway.
struct Setup {
  std::string dir;
  AutoObject<BenchLocatorImpl> locator;
  Object<TracerImpl, LocatorObjectFactory>* tracer = nullptr;
  Object<FormattingChannel, LocatorObjectFactory>* formatter = nullptr;
  Object<FileChannelEx, LocatorObjectFactory>* file = nullptr;
  std::FILE* plain = nullptr;
  std::string line;  // the bytes one trace line puts into the file

  // Returns false at the first step that fails and leaves what was already made for Done to
  // release.
  bool Init() {
    char pattern[] = "/tmp/quibl-trace-bench-XXXXXX";
    // mkdtemp writes the unique name over the X's in place, so the pattern has to be a writable
    // array.
    if (mkdtemp(pattern) == nullptr) return false;
    dir = pattern;
    // Must precede the objects below, which are created with this locator and get their allocator
    // through it.
    if (Failed(services::CreatePlainAllocator(locator.allocator))) return false;
    if (Failed(CreateObjectNoQuery<TracerImpl>(&locator, &tracer)) || Failed(tracer->InitLock()))
      return false;
    if (Failed(CreateObjectNoQuery<FormattingChannel>(&locator, &formatter)) ||
        Failed(formatter->InitLock()))
      return false;
    if (Failed(CreateObjectNoQuery<FileChannelEx>(&locator, &file)) ||
        Failed(file->StartWriterThread()))
      return false;
    const std::string path = dir + "/trace.log";
    // Widens byte by byte, which is correct only because the path is plain ASCII.
    const std::u16string name(path.begin(), path.end());
    if (Failed(file->Configure(name.c_str(), nullptr, nullptr, 0))) return false;
    // Links the chain: tracer to formatter to file.
    formatter->SetNextChannel(file);
    tracer->SetChannel(formatter);
    // At this level the lines of BM_TraceLine pass and the debug lines of BM_FilteredLine are
    // refused.
    tracer->SetLevel(kTraceInfo);
    plain = std::fopen((dir + "/plain.log").c_str(), "w");
    if (plain == nullptr) return false;

    // A representative line: prefix as the formatting channel makes it, text, number, LF.
    ChannelRecord record;
    record.time = datetime::ToFileTime(datetime::Now());
    record.threadId = static_cast<std::uint64_t>(pthread_self());
    record.level = kTraceInfo;
    char prefix[FormattingChannel::kPrefixArea];
    const types::string_t defaultPattern("%X\t%I\t%p\t");
    const auto n = FormattingChannel::FormatPrefix(defaultPattern, record, prefix);
    // The sample number has seven digits because BM_TraceLine counts on from 1000000: its first
    // line carries 1000001, and the width holds for the first 8,999,999 lines of a thread.
    line = std::string(prefix, n) + kText + "1234567" + "\n";
    return true;
  }
  // Releases the chain from its front to its back, and closes the plain file before the folder
  // goes. An empty dir means mkdtemp failed and there is nothing to remove.
  void Done() {
    if (tracer) tracer->Release();
    if (formatter) formatter->Release();
    if (file) file->Release();
    if (plain) std::fclose(plain);
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

Setup* g_setup = nullptr;  // made in main

void BM_TraceLine(benchmark::State& state) {
  ITracer* tracer = g_setup->tracer;
  // Each thread has its own counter, so the threads share only the tracer chain and numbers repeat
  // between them.
  std::uint64_t i = 1000000;
  for (auto _ : state) {
    OQA_TRACE(tracer, kTraceInfo) << kText << ++i;
  }
  // The threads meet at the end of the timed loop, so one flush by thread 0 comes after every
  // thread's last line and is not timed.
  if (state.thread_index() == 0) g_setup->file->Flush();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(g_setup->line.size()));
}

void BM_PlainWrite(benchmark::State& state) {
  const std::string& line = g_setup->line;
  for (auto _ : state) {
    // All threads write to one FILE, which stdio locks for each call, so the baseline includes
    // contention as well.
    std::fwrite(line.data(), 1, line.size(), g_setup->plain);
  }
  if (state.thread_index() == 0) std::fflush(g_setup->plain);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}

void BM_FilteredLine(benchmark::State& state) {
  ITracer* tracer = g_setup->tracer;
  std::uint64_t i = 0;
  for (auto _ : state) {
    OQA_TRACE(tracer, kTraceDebug) << kText << ++i;
  }
  // Uses the final count so that the compiler cannot drop the increments as dead code.
  benchmark::DoNotOptimize(i);
}

BENCHMARK(BM_TraceLine)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_PlainWrite)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_FilteredLine)->Threads(1)->UseRealTime();

// Prints as the console does and keeps the real time per line of every run.
class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  KeepingReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // Leaves out aggregates such as mean and median, which repetitions add, and runs that
      // failed.
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      // The bare function name, without the real-time and thread suffixes of the full name, so
      // main can look it up directly.
      const std::string name = run.run_name.function_name;
      // Converts from the run's own unit to nanoseconds: 0.5 us is 0.5 * 1e9 / 1e6 = 500. With
      // repetitions the last run overwrites the earlier ones.
      nanoseconds[name][run.threads] =
          run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }
  // Function name, then thread count, to nanoseconds. The ordered inner map makes main print the
  // thread counts in rising order.
  std::map<std::string, std::map<std::int64_t, double>> nanoseconds;
};

}  // namespace

int main(int argc, char** argv) {
  // Takes the library's own flags out of argv; anything left over ends the program before a folder
  // is made.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Setup setup;
  // Set before the runs because the benchmark functions receive only their State and reach the
  // chain through this pointer.
  g_setup = &setup;
  if (!g_setup->Init()) {
    std::fprintf(stderr, "trace_bench: cannot set up the tracer chain in /tmp\n");
    g_setup->Done();
    g_setup = nullptr;
    return 1;
  }
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nline of %zu bytes; trace path / plain fwrite, real time per line:\n",
              g_setup->line.size());
  // A benchmark left out by a filter gets an empty map here, so the loop below prints nothing for
  // it.
  auto& trace = reporter.nanoseconds["BM_TraceLine"];
  auto& plain = reporter.nanoseconds["BM_PlainWrite"];
  for (const auto& [threads, ns] : trace) {
    const auto other = plain.find(threads);
    // A thread count without a plain result, or with a zero time, has no ratio and is skipped.
    if (other == plain.end() || other->second <= 0) continue;
    std::printf("  %2lld threads: %8.1f ns vs %8.1f ns  ratio %.2f\n",
                static_cast<long long>(threads), ns, other->second, ns / other->second);
  }
  const auto filtered = reporter.nanoseconds["BM_FilteredLine"].find(1);
  if (filtered != reporter.nanoseconds["BM_FilteredLine"].end()) {
    std::printf("  filtered-out line (DBG under INF): %.1f ns\n", filtered->second);
  }
  g_setup->Done();
  g_setup = nullptr;  // main's set-up ends here
  return 0;
}
