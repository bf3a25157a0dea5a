// The part both custom scanners share: target, totals, pool, the scan of one file, disinfection
// and the common steps of their file runnables.
#include "source/avs/scanners/custom_scanner_base.h"

#include <algorithm>
#include <cstdio>
#include <ios>

#include "component/oqa/io/iio.h"
#include "component/oqa/system/datetime.h"
#include "component/oqa/tracer/trace_stream.h"
#include "component/oqa_helpers/file_object.h"
#include "custom_scan_support.h"
#include "modules/api/avengine/engine.h"
#include "modules/api/providers/scanners.h"
#include "scanner_support.h"
#include "source/avs/avs_object.h"
#include "source/avs/scanners/scan_io_settings.h"
#include "system_scan_support.h"

namespace zeph::avs {
namespace {

// Applied once, when a count runs out of time: 500 files found by the deadline are reported as an
// approximate total of 5000.
constexpr std::uint64_t kCustomCountTimeoutFactor = 10;

// The exception line with its number, as the scanners' catch-alls write it.
oqa::result_t HandleCustomException(oqa::ITracer* tracer, int line) noexcept {
  // snprintf cuts the text to the buffer and ends it with a zero, so a longer tag would lose its
  // tail rather than overrun the array.
  char prefix[64];
  std::snprintf(prefix, sizeof(prefix), CUSTOM_TAG "Exception caught at line %d => ", line);
  return oqa::HandleException(tracer, prefix);
}

// The parameters of the target as the notifier's progress-calculation calls take them.
ScannerParameters CustomTargetParameters(oqa::IAllocator* allocator, std::int32_t os_type,
                                         std::uint32_t kind, const oqa::types::u16string_t& root) {
  ScannerParameters parameters(allocator);
  parameters.osScannerType = os_type;
  parameters.scannerType = kScannerCustom;
  parameters.target.kind = kind;
  parameters.target.path = root;
  return parameters;
}

}  // namespace

// The numbers in lines are what the shared catch-alls log, so each scanner built on this class
// reports its own numbers from the same code.
CustomScannerBase::CustomScannerBase(oqa::IServiceLocator* locator, const CustomScannerLines& lines)
    : ObjectRootEx(locator), root_path_(GetAllocator()), lines_(lines) {}

std::uint8_t CustomScannerBase::GetScannerType() { return kScannerCustom; }

bool CustomScannerBase::SupportsRestore() { return true; }

// Answers from the members that SetTarget fills, so before a target is set the kind and path are
// just their initial values. If something throws halfway, the fields written so far stay in the
// caller's structure beside the error code.
oqa::result_t CustomScannerBase::GetParameters(ScannerParameters* parameters) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  if (!parameters) return oqa::rc::kInvalidArgument;
  try {
    parameters->osScannerType = GetOsScannerType();
    parameters->scannerType = kScannerCustom;
    parameters->target.kind = custom_kind_;
    parameters->target.path = root_path_;
    return oqa::rc::kOk;
  } catch (...) {
    return HandleCustomException(GetTracer(), lines_.getParameters);
  }
}

// Has to run before LogScanStart, CountTotals and GetParameters, which all read these members. The
// notifier may be null: CountTotals tests it before each call.
void CustomScannerBase::SetTarget(const UniversalPath& target, IEngineScanNotifier* notifier) {
  custom_kind_ = target.kind;
  root_path_ = target.path;
  notifier_ = oqa::objptr_t<IEngineScanNotifier>(notifier);
}

void CustomScannerBase::LogScanStart(const char* suffix) {
  oqa::ITracer* const tracer = GetTracer();
  OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG
      "================ Scan files ================================";
  OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Custom Scan for <"
                                << ShownPath(root_path_.view()).c_str() << suffix;
}

// Runs the caller's count between the two notifier calls and stores the total in counters_. The
// caller must read go_on as well as the result: kOk with go_on false means that the count was
// cancelled or found nothing, so there is no walk to start.
oqa::result_t CustomScannerBase::CountTotals(
    const std::function<oqa::result_t(std::uint64_t*, std::uint64_t*)>& count, bool* go_on) {
  oqa::ITracer* const tracer = GetTracer();
  *go_on = false;
  OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Preprocessing dir <"
                                << ShownPath(root_path_.view()).c_str() << ">";
  const ScannerParameters target =
      CustomTargetParameters(GetAllocator(), GetOsScannerType(), custom_kind_, root_path_);
  // The result of the count is looked at only after the finishing call, so a count that returns a
  // failure or a cancel still closes what was started here.
  if (notifier_) notifier_->OnProgressCalculationStarted(&target);
  std::uint64_t exact = 0;
  std::uint64_t approximate = 0;
  // Both totals start at 0 because TakeCount writes just one of them, and the tests below tell the
  // cases apart by which one is not 0.
  const oqa::result_t r = count(&exact, &approximate);
  if (notifier_) notifier_->OnProgressCalculationFinished(&target);
  // A cancel is a normal end, not an error: the result is kOk and go_on is still false from the
  // top.
  if (r == oqa::rc::kCancelled) return oqa::rc::kOk;
  if (oqa::Failed(r))
    return LogFailureCode(tracer, CUSTOM_TAG "Can't get files count with error 0x", r);
  if (exact != 0) {
    counters_.SetExactTotal(exact);
    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Exact total objects count is 0x" << std::hex
                                  << exact;
  } else if (approximate == 0) {
    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Directory is empty";
    return oqa::rc::kOk;
  } else {
    counters_.SetApproximateTotal(approximate);
    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Approximated total objects count is 0x" << std::hex
                                  << approximate;
  }
  *go_on = true;
  return oqa::rc::kOk;
}

// Fills the settings of templ, which serves as the pattern for the objects to scan, and creates
// the pool sized from the custom scan settings. A null files_per_task leaves the queue length as
// configured.
oqa::result_t CustomScannerBase::PreparePool(oqa::IServiceLocator* locator,
                                             ISettingsManager* settings, CustomScanObject* templ,
                                             oqa::objptr_t<oqa::IThreadPool>* pool,
                                             std::uint32_t* files_per_task) {
  oqa::ITracer* const tracer = GetTracer();
  oqa::result_t r = settings->GetAvengineSettings(&templ->settings);
  if (oqa::Failed(r)) {
    return LogFailureCode(tracer, CUSTOM_TAG "Can't get avengine scan settings with error 0x", r);
  }
  // Set after GetAvengineSettings has filled the structure, because a mode written earlier could
  // be overwritten by that call.
  templ->settings.procmode = kProcessingModeCustomFile;
  oqa::objptr_t<oqa::IThreadPoolFactory> pools;
  r = oqa::GetServiceAs(locator, 0, pools);
  if (oqa::Failed(r)) {
    return LogFailureCode(tracer, CUSTOM_TAG "Can't get threat pool factory with error 0x", r);
  }
  CustomScanThreadpoolSettings pool_settings;
  // Starting values, given before the call so that a field the settings manager leaves alone still
  // has a usable number.
  pool_settings.threadCount = 3;
  pool_settings.threadQueueLength = 1000;
  r = settings->GetCustomScanThreadpoolSettings(&pool_settings);
  if (oqa::Failed(r)) {
    return LogFailureCode(tracer, CUSTOM_TAG "Can't get threat pool settings with error 0x", r);
  }
  oqa::ThreadPoolParameters parameters = CustomPoolParameters(tracer, CUSTOM_TAG, pool_settings);
  if (files_per_task) {
    // A sixteenth of the queue per runnable, at most kCustomFilesPerTask: a short queue keeps
    // one file per runnable.
    *files_per_task =
        std::clamp<std::uint32_t>(parameters.queueLength / 16, 1, kCustomFilesPerTask);
    // The queue holds runnables, not files, so its length shrinks by the group size, rounded up to
    // keep at least the configured room. With a length of 50 and a cap of 3 or more, 50 / 16 gives
    // 3 files per runnable and (50 + 2) / 3 gives 17 runnables, room for 51 files.
    parameters.queueLength = (parameters.queueLength + *files_per_task - 1) / *files_per_task;
  }
  // A full queue is refilled a quarter at a time.
  counters_.SetWakeBatch(std::min<std::uint64_t>(parameters.queueLength / 4, 256));
  r = pools->CreateThreadPool(&parameters, nullptr, pool->put());
  // Success without a pool becomes a failure, so after kOk the caller can use the pool without a
  // null test.
  if (oqa::Succeeded(r) && !*pool) r = oqa::rc::kUnexpected;
  if (oqa::Failed(r)) {
    return LogFailureCode(tracer, CUSTOM_TAG "Can't create scan threat pool with error 0x", r);
  }
  return oqa::rc::kOk;
}

// Called once the walk has stopped queuing tasks. The walk's status is only logged here and not
// returned, so the caller has to keep it for its own result.
void CustomScannerBase::FinishScan(oqa::result_t walk, oqa::IThreadPool* pool) {
  oqa::ITracer* const tracer = GetTracer();
  OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Enumeration is completed with status 0x" << std::hex
                                << static_cast<unsigned>(walk)
                                << ", waiting for queued scan tasks...";
  // When files were not counted beforehand, the number of queued tasks serves as the total. It is
  // final only now that the walk is over, and it is set before the wait so that tasks still
  // running can be measured against it.
  if (!count_files_) {
    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Total custom tasks count is 0x" << std::hex
                                  << queued_tasks_;
    counters_.UseQueuedTotal(queued_tasks_);
  }
  pool->Wait();
  OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "All custom scan tasks are finished";
}

// A clock_ that is set replaces the system time. Its unit must be the one used for
// FileCountState::deadline, because CountExpired compares the two directly.
std::int64_t CustomScannerBase::CountNow() const {
  return clock_ ? clock_() : oqa::datetime::Now() / 10000000;
}

// Once timedOut is set it stays set, so the count is scaled a single time however often this is
// asked, and the clock is no longer read. A walk should stop counting on true, as files added
// later would join an already scaled number. A time equal to the deadline is not yet late.
bool CustomScannerBase::CountExpired(FileCountState& state) {
  if (!state.timedOut && state.deadline < CountNow()) {
    state.count *= kCustomCountTimeoutFactor;
    state.timedOut = true;
    OQA_TRACE(GetTracer(), kTraceWarning) << CUSTOM_TAG "Timeout for recurse file counter";
  }
  return state.timedOut;
}

// Writes exactly one of the two outputs, chosen by timedOut, and leaves the other as the caller
// set it. Both must therefore be 0 beforehand, as CountTotals makes them.
void CustomScannerBase::TakeCount(const FileCountState& state, std::uint64_t* exact,
                                  std::uint64_t* approximate) {
  oqa::ITracer* const tracer = GetTracer();
  const std::string root = ShownPath(root_path_.view());
  if (state.timedOut) {
    *approximate = state.count;
    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Approx count of files in dir <" << root.c_str()
                                  << "> is 0x" << std::hex << state.count;
  } else {
    *exact = state.count;
    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Total count of files in dir <" << root.c_str()
                                  << "> is 0x" << std::hex << state.count;
  }
}

// The object is dereferenced without a test, so callers must have ruled out a null one.
oqa::result_t CustomScannerBase::CheckFileObject(const oqa::objptr_t<IAvsObject>& object) {
  const std::uint32_t type = object->GetObjectType();
  if (type == kObjectFile) return oqa::rc::kOk;
  OQA_TRACE(GetTracer(), kTraceError)
      << CUSTOM_TAG "Invalid object type <" << GetObjectTypeName(type) << "> for custom scanner";
  return oqa::rc::kInvalidArgument;
}

// A failure is logged here and also returned, so the caller can pass it on without a second trace
// line.
oqa::result_t CustomScannerBase::ReadObjectPath(const oqa::objptr_t<IAvsObject>& object,
                                                oqa::types::u16string_t* path) {
  const oqa::result_t r = object->GetPath(path);
  if (oqa::Failed(r)) {
    LogFailureCode(GetTracer(), CUSTOM_TAG "Can't get object with error 0x", r);
  }
  return r;
}

// Takes the outcome of an open that the caller has already tried and turns it into the result of
// handing out the file. On failure io is not written, so the caller has to clear it first if it
// wants null there. On success detach moves the reference to the caller, and file is empty
// afterwards.
oqa::result_t CustomScannerBase::HandOutIo(const oqa::types::u16string_t& path,
                                           oqa::result_t opened, oqa::objptr_t<oqa::IIO>& file,
                                           oqa::IIO** io) {
  if (oqa::Succeeded(opened) && !file) opened = oqa::rc::kUnexpected;
  if (oqa::Failed(opened)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << CUSTOM_TAG "Can't create I/O for <" << ShownPath(path.view()).c_str()
        << "> with error 0x" << std::hex << static_cast<unsigned>(opened);
    return opened;
  }
  *io = file.detach();
  return oqa::rc::kOk;
}

// The path and settings come from the object, while counters_ belongs to the scanner and is shared
// by all files scanned through it.
oqa::result_t CustomScannerBase::ScanObject(oqa::IServiceLocator* locator, oqa::IIO* io,
                                            const CustomScanObject& object) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  if (!locator || !io) return oqa::rc::kInvalidArgument;
  return ScanOpenFile(GetTracer(), CUSTOM_TAG, locator, io, object.path,
                      ToEngineScanSettings(object.settings), counters_);
}

// Scans each entry again in cure mode. A failing entry is logged and the next one is tried, so kOk
// means that the list was gone through, not that every file was cured. The threat list is not
// read.
oqa::result_t CustomScannerBase::Cure(oqa::IServiceLocator* stage,
                                      const oqa::types::vector_t<CureItem>* entries,
                                      const oqa::types::vector_t<oqa::objptr_t<IAvsThreat>>*) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  if (!stage || !entries || entries->empty()) return oqa::rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  try {
    for (const CureItem& entry : *entries) {
      avengine::ScanIoSettings settings = entry.settings;
      // The mode is changed on a copy because the entries are const, and it overrides whatever
      // mode the entry carried.
      settings.procmode = kProcessingModeCure;
      // An entry without an open file gets an error code of its own instead of a null dereference,
      // and the loop goes on.
      const oqa::result_t r = entry.io ? ScanOpenFile(tracer, CUSTOM_TAG, stage, entry.io.get(),
                                                      entry.path, settings, counters_)
                                       : oqa::rc::kInvalidArgument;
      if (oqa::Failed(r)) LogFailureCode(tracer, CUSTOM_TAG "Cure ended with error 0x", r);
    }
    return oqa::rc::kOk;
  } catch (...) {
    return HandleCustomException(tracer, lines_.cure);
  }
}

oqa::result_t CustomScannerBase::Restore(oqa::IServiceLocator* stage,
                                         const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) {
  const oqa::result_t r = CheckObjectList(initialized_, stage, ios);
  if (oqa::Failed(r)) return r;
  oqa::ITracer* const tracer = GetTracer();
  try {
    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG
        "================ Restore custom files ==============================";
    // Each backup is looked up by the path of the object's own file as this system reaches it.
    return RestoreFromBackups(tracer, CUSTOM_TAG, stage, GetAllocator(), *ios, &ShownPath);
  } catch (...) {
    return HandleCustomException(tracer, lines_.restore);
  }
}

oqa::result_t CustomScannerBase::Cleanup(oqa::IServiceLocator* stage,
                                         const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) {
  oqa::result_t r = CheckObjectList(initialized_, stage, ios);
  if (oqa::Failed(r)) return r;
  oqa::ITracer* const tracer = GetTracer();
  try {
    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG
        "================ Cleanup custom files =============================";
    oqa::objptr_t<startup_scanner::IStartupScanner> service;
    // The cleanup service is taken from the stage passed in, not from the scanner's own locator.
    // Without it nothing is cleaned and the query's error is returned.
    r = oqa::GetServiceAs(stage, avengine::kCleanupServiceKey, service);
    if (oqa::Failed(r)) {
      return LogFailureCode(tracer, CUSTOM_TAG "Can't query startup scanner with error 0x", r);
    }
    return RunStartupCleanup(tracer, CUSTOM_TAG, stage, service.get(), *ios);
  } catch (...) {
    return HandleCustomException(tracer, lines_.cleanup);
  }
}

// False means that the runnable must end without scanning. The release comes before the first
// possible return, so a task that is cancelled or finds no yield handler still frees its place in
// the queue.
bool StartCustomScanTask(oqa::ITracer* tracer, oqa::IServiceLocator* locator,
                         CustomScanCounters& counters) {
  // Taken off the queue: a walk that waits for room may go on.
  counters.OnTaskReleased();
  oqa::objptr_t<avengine::IYieldHandler> yield;
  const oqa::result_t r = oqa::GetServiceAs(locator, 0, yield);
  if (oqa::Failed(r)) {
    LogFailureCode(tracer, CUSTOM_TAG "Can't query yield handler with error 0x", r);
    return false;
  }
  return CustomScanGoesOn(tracer, yield.get());
}

// Both a cancel and a failed yield stop the task. They differ only in the trace, where a cancel is
// logged as information because it is an expected end.
bool CustomScanGoesOn(oqa::ITracer* tracer, avengine::IYieldHandler* yield) {
  const oqa::result_t r = yield->Yield();
  if (r == oqa::rc::kCancelled) {
    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Task was canceled";
    return false;
  }
  if (oqa::Failed(r)) {
    LogFailureCode(tracer, CUSTOM_TAG "Yield finished with error 0x", r);
    return false;
  }
  return true;
}

// Nothing is returned: the outcome of one file shows only in the trace, so a bad file does not
// stop the runnable. With a route, its settings are used in place of object.settings and must be
// filled before the call.
void ScanCustomTaskFile(oqa::ITracer* tracer, oqa::IServiceLocator* locator,
                        CustomScannerBase& scanner, oqa::result_t opened, oqa::IIO* io,
                        const CustomScanObject& object, const oqa_helpers::FileObjectImpl* deferred,
                        CustomFileRoute* route) {
  if (oqa::Succeeded(opened) && !io) opened = oqa::rc::kUnexpected;
  if (oqa::Succeeded(opened)) {
    // The services are looked up for the first file that opens and kept for the later files of the
    // same route. A failed lookup is remembered as null and not repeated, because asked is set
    // first.
    if (route && !route->asked) {
      route->asked = true;
      if (oqa::Failed(oqa::GetServiceAs(locator, avengine::kEngineServiceKey, route->engine))) {
        route->engine = nullptr;
      }
      if (oqa::Failed(oqa::GetServiceAs(locator, 0, route->progress))) route->progress = nullptr;
    }
    const oqa::result_t r = route ? ScanOpenFileIn(tracer, CUSTOM_TAG, locator, io, object.path,
                                                   route->settings, scanner.counters(), route)
                                  : scanner.ScanObject(locator, io, object);
    if (oqa::Succeeded(r)) return;
    // A deferred file may fail to open only while it is being scanned. Its own open result then
    // decides the message: a failed open falls through to the line below, and anything else is
    // logged as a scan error.
    opened = deferred ? deferred->deferredOpenResult() : oqa::rc::kOk;
    if (oqa::Succeeded(opened)) {
      OQA_TRACE(tracer, kTraceError)
          << CUSTOM_TAG "Scan file <" << ShownPath(object.path.view()).c_str()
          << "> ended with error 0x" << std::hex << static_cast<unsigned>(r);
      return;
    }
  }
  OQA_TRACE(tracer, kTraceError) << CUSTOM_TAG "Can't open file <"
                                 << ShownPath(object.path.view()).c_str() << "> with error 0x"
                                 << std::hex << static_cast<unsigned>(opened);
}

}  // namespace zeph::avs
