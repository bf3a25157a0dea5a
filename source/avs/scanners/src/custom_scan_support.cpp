// The counters of a custom scan, the scan of one open file and the hand-over to the pool.
#include "custom_scan_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ios>

#include "component/oqa/text/conversion.h"
#include "component/oqa/text/escape.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/avengine/engine.h"
#include "modules/api/startup_scanner/callbacks.h"
#include "scanner_support.h"
#include "source/avs/callbacks.h"

namespace zeph::avs {

// Supports a custom scan from the folder walk to the result of each file. The walk filters entries
// with CustomEntryAdmitted, can settle a file early through ReportKnownClean, and queues runnables
// with SubmitScanTask; ScanOpenFileIn scans one open file. All of them but the filter share one
// CustomScanCounters, which numbers the files for the percentage and lets a walk facing a full
// queue sleep until runnables are released. EndCustomFolder turns a folder's last status into the
// decision to go on or to cancel what is queued.
std::uint32_t CustomScanCounters::CountScanned() {
  // fetch_add answers the old value, so the added 1 includes this file, and files counted at the
  // same time get different numbers.
  const std::uint64_t scanned = scanned_.fetch_add(1) + 1;
  const std::uint64_t total = use_approximate_ ? approximate_total_.load() : exact_total_.load();
  // With no total yet there is nothing to divide by, so the answer is the upper limit.
  if (total == 0) return 99;
  const double percent = static_cast<double>(scanned) * 100.0 / static_cast<double>(total);
  // Fractions are cut off and the result stops at 99: 1 of 3 gives 33, 199 of 200 gives 99, and so
  // does 250 of an estimated 200. The callers pass 100 as the maximum, so counting alone does not
  // report completion.
  return percent >= 99.0 ? 99u : static_cast<std::uint32_t>(percent);
}

// This leaves the choice of total alone: once an estimate is set, it stays in use until
// UseQueuedTotal.
void CustomScanCounters::SetExactTotal(std::uint64_t total) { exact_total_ = total; }

void CustomScanCounters::SetApproximateTotal(std::uint64_t total) {
  approximate_total_ = total;
  // The flag is switched after the total is stored, so that CountScanned, which reads the flag
  // first, does not choose an estimate that is not there yet.
  use_approximate_ = true;
}

void CustomScanCounters::UseQueuedTotal(std::uint64_t queued) {
  exact_total_ = queued;
  use_approximate_ = false;
}

std::uint64_t CustomScanCounters::scanned() const { return scanned_; }

std::uint64_t CustomScanCounters::exactTotal() const { return exact_total_; }

std::uint64_t CustomScanCounters::approximateTotal() const { return approximate_total_; }

bool CustomScanCounters::useApproximate() const { return use_approximate_; }

void CustomScanCounters::OnTaskReleased() {
  const std::uint64_t releases = ++releases_;
  // A walk counts itself waiting before it looks at the releases: either it sees this one, or
  // it is told.
  if (waiting_ == 0 || releases < wake_at_) return;
  { std::lock_guard guard(lock_); }
  // The empty locked block before this makes the notification wait for a walk that has tested its
  // condition but is not asleep yet. Without it the wake-up could fall into that gap and the walk
  // would sleep until its timeout.
  released_.notify_all();
}

std::uint64_t CustomScanCounters::releases() const { return releases_; }

void CustomScanCounters::WaitForRelease(std::uint64_t seen, unsigned timeout_ms) {
  std::unique_lock guard(lock_);
  // The threshold is set before the walk counts itself waiting, because OnTaskReleased reads them
  // the other way round. If seen is 40 and batch_ were 8, releases 41 to 47 would notify nobody
  // and the 48th would wake the walk.
  wake_at_ = seen + batch_;
  ++waiting_;
  // The condition is tested before sleeping, so releases made since seen was read can end the wait
  // at once. A timeout is not reported; the caller simply tries again.
  released_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                     [&] { return releases_ >= seen + batch_; });
  --waiting_;
}

std::string ShownPath(oqa::types::u16string_view path) { return oqa::text::EscapeName(path); }

oqa::result_t ScanOpenFile(oqa::ITracer* tracer, const char* tag, oqa::IServiceLocator* locator,
                           oqa::IIO* io, const oqa::types::u16string_t& path,
                           avengine::ScanIoSettings settings, CustomScanCounters& counters) {
  // The settings arrived by value, so the name written into them stays in this copy and the
  // caller's record is unchanged.
  return ScanOpenFileIn(tracer, tag, locator, io, path, settings, counters, nullptr);
}

oqa::result_t ScanOpenFileIn(oqa::ITracer* tracer, const char* tag, oqa::IServiceLocator* locator,
                             oqa::IIO* io, const oqa::types::u16string_t& path,
                             avengine::ScanIoSettings& settings, CustomScanCounters& counters,
                             const CustomFileRoute* route) {
  // A route without an engine falls back to the locator as well. The raw pointer is only borrowed:
  // the route or the local asked keeps the engine alive during the scan.
  avengine::IEngine* const held = route ? route->engine.get() : nullptr;
  oqa::objptr_t<avengine::IEngine> asked;
  oqa::result_t r = oqa::rc::kOk;
  if (!held) {
    r = oqa::GetServiceAs(locator, avengine::kEngineServiceKey, asked);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError)
          << tag << "Can't query avengine with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
  }
  avengine::IEngine* const engine = held ? held : asked.get();
  oqa::objptr_t<avengine::IIOScanContext> context;
  r = engine->CreateContext(locator, nullptr, avengine::IIOScanContext::kIid, context.put_void());
  // A success that delivers no context is turned into a failure, since the pointer is used below
  // without another check.
  if (oqa::Succeeded(r) && !context) r = oqa::rc::kUnexpected;
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError) << tag << "Can't create avengine context with error 0x"
                                   << std::hex << static_cast<unsigned>(r);
    return r;
  }
  // The engine's 8-bit path carries an escaped byte in the framework's 3-byte form; the scanning
  // service reads it back into the same unit.
  r = oqa::text::Utf16ToUtf8(path.view(), settings.name);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << tag << "Can't convert object path <" << ShownPath(path.view()).c_str()
        << "> from UTF-16 to UTF-8 with error 0x" << std::hex << static_cast<unsigned>(r);
    return r;
  }
  // The file is counted, and its percentage reported when the locator offers the progress
  // callback.
  oqa::objptr_t<startup_scanner::IProgressCallback> asked_progress;
  startup_scanner::IProgressCallback* progress = route ? route->progress.get() : nullptr;
  // With a route the locator is not asked, so a route whose progress is null means no report and
  // no count.
  if (!route && oqa::Succeeded(oqa::GetServiceAs(locator, 0, asked_progress))) {
    progress = asked_progress.get();
  }
  // Counting comes before the scan: a file whose scan fails is still counted, but one that failed
  // at the context or the path conversion is not.
  if (progress) progress->OnProgress(counters.CountScanned(), 100);
  return context->ScanIo(io, &settings);
}

bool CustomEntryAdmitted(oqa::ITracer* tracer, const oqa::types::u16string_t& path,
                         oqa::result_t examined, std::uint32_t mode) {
  // The mode is looked at only after a successful examination; after a failed one it may hold
  // nothing useful.
  if (oqa::Failed(examined)) {
    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Skip <" << ShownPath(path.view()).c_str()
                                  << "> without read access (status = " << std::hex
                                  << static_cast<unsigned>(examined);
    return false;
  }
  if (S_ISDIR(mode) || S_ISREG(mode)) return true;
  const std::string shown = ShownPath(path.view());
  if (S_ISLNK(mode)) {
    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Skip symlink <" << shown.c_str() << ">";
  } else {
    // Whatever is left lands here, FIFOs and sockets included, not just devices.
    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Skip block or character device <" << shown.c_str()
                                  << ">";
  }
  return false;
}

bool ReportKnownClean(oqa::ITracer* tracer, const char* tag, oqa::IServiceLocator* locator,
                      KnownCleanRoute& route, const oqa::types::u16string_t& path,
                      const oqa::FileIdentity& seen, const avengine::ScanIoSettings& settings,
                      CustomScanCounters& counters) {
  if (!route.asked) {
    // Set before the lookup, so a failed lookup is remembered too and is not repeated for each
    // file on this route.
    route.asked = true;
    oqa::objptr_t<avengine::IEngine> engine;
    if (!oqa::tracer::KeepsLevel(tracer, kTraceInfo) &&
        oqa::Succeeded(oqa::GetServiceAs(locator, avengine::kEngineServiceKey, engine))) {
      route.known = oqa::QueryInterfaceAs<IKnownCleanObjects>(engine.get());
      // The test is against kOk and not for failure, so a different success code also counts as
      // having no cache. Clearing known then sends later files on this route to the ordinary scan.
      if (route.known &&
          route.known->OpenVerdictCache(route.cache.put(), &route.maxSize) != oqa::rc::kOk) {
        route.known = nullptr;
      }
      if (oqa::Failed(oqa::GetServiceAs(locator, 0, route.progress))) route.progress = nullptr;
    }
  }
  if (!route.known || !route.cache) return false;
  // A maxSize of 0 means no limit; otherwise a file of exactly maxSize still qualifies.
  if (route.maxSize != 0 && seen.size > route.maxSize) return false;
  // The facts the walk saw are those a file object opened later answers until it is read.
  if (route.cache->HoldsCleanVerdict(&seen, &settings) != oqa::rc::kOk) return false;
  // The file is counted only once the verdict is certain. On the false returns above it goes on to
  // be scanned and is counted there, so counting earlier would count it twice.
  if (route.progress) route.progress->OnProgress(counters.CountScanned(), 100);
  const oqa::result_t r = route.known->ReportClean(locator, path, seen.size, settings);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << tag << "Scan file <" << ShownPath(path.view()).c_str() << "> ended with error 0x"
        << std::hex << static_cast<unsigned>(r);
  }
  // A failed report is logged and still answers true: the file has been dealt with and is not
  // scanned as well.
  return true;
}

oqa::result_t SubmitScanTask(oqa::ITracer* tracer, const char* tag, oqa::IThreadPool* pool,
                             oqa::IRunnable* runnable, avengine::IYieldHandler* yield,
                             CustomScanCounters& counters, const oqa::types::u16string_t& path,
                             std::uint64_t* queued, std::uint64_t files) {
  for (;;) {
    // A release between a refusal and the wait is not missed.
    const std::uint64_t seen = counters.releases();
    const oqa::result_t r = pool->Submit(runnable, nullptr);
    if (oqa::Succeeded(r)) {
      *queued += files;
      return r;
    }
    // Yield is asked after every refusal, but a refusal other than a full queue wins over a stop
    // and is returned as its own error.
    const oqa::result_t go_on = yield->Yield();
    if (r != oqa::rc::kInsufficientResources) {
      OQA_TRACE(tracer, kTraceError)
          << tag << "Can't queue scan task for <" << ShownPath(path.view()).c_str()
          << "> with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
    if (oqa::Failed(go_on)) return go_on;
    // The time limit brings the loop back to Submit and Yield even when no runnable is released,
    // so a stop is noticed during a long scan of large files.
    counters.WaitForRelease(seen, 100);
  }
}

oqa::result_t EndCustomFolder(oqa::ITracer* tracer, oqa::IThreadPool* pool, oqa::result_t status) {
  // Other failures become kOk, so one bad folder does not end the walk.
  if (status != oqa::rc::kCancelled) return oqa::rc::kOk;
  OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Cancel all queued tasks before exit";
  pool->CancelQueued();
  return oqa::rc::kCancelled;
}

oqa::ThreadPoolParameters CustomPoolParameters(oqa::ITracer* tracer, const char* tag,
                                               const CustomScanThreadpoolSettings& settings) {
  oqa::ThreadPoolParameters parameters;
  parameters.reserved0 = 0;
  parameters.threadCount = settings.threadCount;
  parameters.queueLength = settings.threadQueueLength;
  parameters.reserved3 = 100;
  parameters.reserved4 = true;
  // The zeros are corrected in the pool's parameters only; the caller's settings keep what they
  // held.
  if (parameters.threadCount == 0) {
    OQA_TRACE(tracer, kTraceWarning) << tag << "Thread count 0 of the scan pool is taken as 1";
    parameters.threadCount = 1;
  }
  if (parameters.queueLength == 0) {
    OQA_TRACE(tracer, kTraceWarning) << tag << "Queue length 0 of the scan pool is taken as 1";
    parameters.queueLength = 1;
  }
  return parameters;
}

}  // namespace zeph::avs
