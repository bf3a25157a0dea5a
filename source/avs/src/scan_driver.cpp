// The scan driver: creation, the malware scan, the anomaly scan, the stages' object processing
// contexts and the catalog cache preparation.
#include "source/avs/scan_driver.h"

#include <ios>
#include <vector>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/anomaly_report.h"
#include "modules/api/avengine/path_converter.h"
#include "source/avs/context_locators.h"
#include "source/avs/rpn_helper.h"
#include "source/avs/scan_callback.h"

namespace zeph::avs {
namespace {

// A macro and not a constant, because some uses below join it to the string literal that follows,
// as in AVS_DRIVER_TAG "AvsEngine ", which works only with literals.
#define AVS_DRIVER_TAG "zph: avs: "

using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;

// The code is printed in hex with no prefix and nothing between it and the text, so the caller's
// text has to end in "0x" itself.
void LogDriverFailure(oqa::ITracer* tracer, const char* text, oqa::result_t code) {
  OQA_TRACE(tracer, kTraceError) << AVS_DRIVER_TAG << text << std::hex
                                 << static_cast<unsigned>(code);
}

// The catalog cache lines end in "with status 0x" and the code.
void LogCatalogStatus(oqa::ITracer* tracer, std::uint32_t level, const char* text,
                      oqa::result_t code) {
  // The text is joined directly to "with status 0x", so the caller's text has to end in a space.
  OQA_TRACE(tracer, level) << AVS_DRIVER_TAG << text << "with status 0x" << std::hex
                           << static_cast<unsigned>(code);
}

}  // namespace

// ---- ObjectProcessingContext -----------------------------------------------------------------

oqa::result_t ObjectProcessingContext::Init(oqa::IAllocator* allocator, IScanner* new_scanner) {
  // The three members are set before the null check, so even a context refused for a null scanner
  // has its parameters and services bound to the given allocator.
  scanner.copy_from(new_scanner);
  parameters = ScannerParameters(allocator);
  services = oqa::types::vector_t<oqa::ServiceEntry>(allocator);
  if (!scanner) return oqa::rc::kInvalidArgument;
  const oqa::result_t r = scanner->GetParameters(&parameters);
  if (oqa::Failed(r)) return r;
  // For these two types the object from the scanner's own parameters is also offered to the stage
  // as the OS explorer service. The result of AddService is not read: with a null object no entry
  // is added and Init still succeeds.
  if (parameters.scannerType == kScannerMemory || parameters.scannerType == kScannerStartup) {
    AddService(kOsExplorerService, parameters.object.get());
  }
  return r;
}

// Returns false for a zero id, a null object or an exception while the entry is built or stored,
// so a caller sees one kind of failure and nothing is thrown. Ids are not compared with those
// already in the list, so adding the same id twice gives two entries.
bool ObjectProcessingContext::AddService(oqa::service_id_t id, oqa::IObject* object) noexcept {
  if (id == 0 || !object) return false;
  try {
    oqa::ServiceEntry entry;
    entry.id = id;
    entry.object.copy_from(object);
    services.push_back(std::move(entry));
    return true;
  } catch (...) {
    return false;
  }
}

// ---- AvsEngine -------------------------------------------------------------------------------

AvsEngine::AvsEngine(oqa::IServiceLocator* locator)
    : oqa::ObjectRootEx<oqa::FullServiceStrategy>(locator), locator_(locator) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << AVS_DRIVER_TAG "AvsEngine " << static_cast<const void*>(this) << " was created";
}

// The locator is dropped last, after the cloud helper and the factories, which CreateAvsEngine
// builds from that same locator.
AvsEngine::~AvsEngine() {
  stop_ = nullptr;
  OQA_TRACE(GetTracer(), kTraceDebug)
      << AVS_DRIVER_TAG "AvsEngine " << static_cast<const void*>(this) << " was destroyed";
  notifier_ = nullptr;
  cloud_ = nullptr;
  locator_factory_ = nullptr;
  scanner_factory_ = nullptr;
  locator_ = nullptr;
}

// Types count from 1 and the table from 0, hence the subtraction. Type 2 gives index 1 and so 80.
// Type 0 wraps around to the largest unsigned value, fails the range check and gives 0, as does
// type 4 or above. A new entry must keep the table in the order of the type values.
std::uint32_t AvsEngine::ScanTimeEstimate(std::uint8_t scanner_type) noexcept {
  static constexpr std::uint32_t kEstimates[] = {4, 80, 8};  // Memory, Startup, Boot
  const unsigned index = static_cast<unsigned>(scanner_type) - 1;
  return index < std::size(kEstimates) ? kEstimates[index] : 0;
}

// Can succeed once per engine; a later call gets kAlreadyDone before its arguments are looked at.
// Scan and ScanAnomalies refuse to work until this has succeeded.
oqa::result_t AvsEngine::Init(IScannerFactory* scanners, IContextLocatorFactory* locators,
                              IRpnHelperFactory* cloud, IStopScan* stop,
                              IEngineScanNotifier* notifier) {
  try {
    if (initialized_) return oqa::rc::kAlreadyDone;
    if (!scanners || !locators || !cloud || !stop || !notifier) return oqa::rc::kInvalidArgument;
    // The helper is built in a local first, as it is the step that can report a failure. The
    // members are assigned only after it, so a failed creation leaves the engine as it was and
    // Init can be called again.
    oqa::objptr_t<IRpnHelper> helper;
    const oqa::result_t r = cloud->CreateRpnHelper(scanners, notifier, helper.put());
    if (oqa::Failed(r)) {
      LogDriverFailure(GetTracer(), "Can't create RPN helper object with error 0x", r);
      return r;
    }
    cloud_ = std::move(helper);
    scanner_factory_.copy_from(scanners);
    locator_factory_.copy_from(locators);
    stop_.copy_from(stop);
    notifier_.copy_from(notifier);
    initialized_ = true;
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), AVS_DRIVER_TAG)
}

// Builds as many of the requested scanners as it can, in the given order. One that can't be
// created is logged and left out, so three requests with one failure give two scanners and kOk.
// Only an empty result is an error, which also covers an empty request list.
oqa::result_t AvsEngine::CreateScanners(const oqa::types::vector_t<ScannerParameters>& scanners,
                                        oqa::types::vector_t<oqa::objptr_t<IScanner>>& out) {
  out.clear();
  for (const ScannerParameters& parameters : scanners) {
    const std::uint32_t estimate = ScanTimeEstimate(parameters.scannerType);
    oqa::objptr_t<IScanner> scanner;
    const oqa::result_t r =
        scanner_factory_->CreateScanner(&parameters, notifier_.get(), scanner.put());
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << AVS_DRIVER_TAG "Can't create scanner <" << GetScannerTypeName(parameters.scannerType)
          << "> with error 0x" << std::hex << static_cast<unsigned>(r);
      continue;
    }
    out.push_back(std::move(scanner));
    // Sent just for scanners that were really created. As the whole list is built before either
    // scan method starts its loop, these notices all come before the first OnScannerStarted.
    notifier_->OnScannerCreated(&parameters, estimate);
  }
  if (!out.empty()) return oqa::rc::kOk;
  OQA_TRACE(GetTracer(), kTraceError) << AVS_DRIVER_TAG "No scanners were created.";
  return oqa::rc::kUnspecifiedError;
}

// The dispatcher is handed over only once its Init has succeeded; on failure the caller's
// reference is null.
oqa::result_t AvsEngine::CreatePendingRequestDispatcher(
    ObjectRef<RpnPendingRequestDispatcher>& out) {
  out = nullptr;
  ObjectRef<RpnPendingRequestDispatcher> dispatcher;
  oqa::result_t r = CreateObjectRef(GetServiceLocator(), dispatcher);
  if (oqa::Failed(r)) {
    LogDriverFailure(GetTracer(),
                     "Can't create rpn pending request dispatcher object with error 0x", r);
    return r;
  }
  r = dispatcher->Init();
  if (oqa::Failed(r)) {
    LogDriverFailure(GetTracer(), "Can't init rpn pending request dispatcher object with error 0x",
                     r);
    return r;
  }
  out = std::move(dispatcher);
  return oqa::rc::kOk;
}

// Runs the scanners one after another, each as a stage with its own context, callback and service
// locator, while one dispatcher is shared by them all. A stage that can't be set up is logged and
// skipped. The returned code covers the arguments and the common setup; how the scanning itself
// went is told through the outcome.
oqa::result_t AvsEngine::Scan(const oqa::types::vector_t<ScannerParameters>* scanners,
                              ScanOutcome* outcome) {
  try {
    if (!initialized_) return oqa::rc::kNotInitialized;
    if (!scanners || !outcome) return oqa::rc::kInvalidArgument;
    outcome->canceled = false;
    oqa::types::vector_t<oqa::objptr_t<IScanner>> created(GetAllocator());
    oqa::result_t r = CreateScanners(*scanners, created);
    if (oqa::Failed(r)) {
      LogDriverFailure(GetTracer(), "Can't create scanners with error 0x", r);
      return r;
    }
    ObjectRef<RpnPendingRequestDispatcher> dispatcher;
    r = CreatePendingRequestDispatcher(dispatcher);
    if (oqa::Failed(r)) {
      LogDriverFailure(GetTracer(), "Can't create rpn pending request dispatcher with error 0x", r);
      return r;
    }
    // The callbacks of stages that a stop may have made skip their wait: the engine can still
    // complete their objects, so they are closed once the dispatcher is down.
    std::vector<oqa::objptr_t<IObjectScanCallback>> stopped;
    // Counts the created scanners, not the requested ones. The stage number grows only for a
    // usable context, so it can end below the count: with three scanners and the first context
    // invalid, the notices say 1 of 3 and 2 of 3.
    const auto count = static_cast<std::uint32_t>(created.size());
    std::uint32_t stage = 0;
    for (const oqa::objptr_t<IScanner>& scanner : created) {
      if (stop_->IsStopRequested()) break;
      ObjectProcessingContext context;
      context.Init(GetAllocator(), scanner.get());
      if (!context.IsValid()) {
        OQA_TRACE(GetTracer(), kTraceError)
            << AVS_DRIVER_TAG "Can't create object processing context";
        continue;
      }
      // The cast picks the interface that belongs to the id the dispatcher is registered under, so
      // the pointer and the id must be changed together.
      if (!context.AddService(
              avengine::IPendingRequestDispatcher::kIid,
              static_cast<avengine::IPendingRequestDispatcher*>(dispatcher.get()))) {
        OQA_TRACE(GetTracer(), kTraceError)
            << AVS_DRIVER_TAG "Can't add rpn pending request dispatcher to context service locator";
        continue;
      }
      ++stage;
      // Sent before the callback and the locator are built, so the stage number is used up even if
      // one of those steps then fails and the loop moves on.
      notifier_->OnScannerStarted(&context.parameters, stage, count);
      oqa::objptr_t<IObjectScanCallback> callback;
      r = CreateScanCallback(GetServiceLocator(), IObjectScanCallback::kIid, callback.put_void());
      if (oqa::Failed(r)) {
        LogDriverFailure(GetTracer(), "Can't create scan callbacks with error 0x", r);
        continue;
      }
      // The cast relies on CreateScanCallback producing a ScanCallback; the same holds for the
      // Close calls at the end.
      r = static_cast<ScanCallback*>(callback.get())
              ->Init(stop_.get(), notifier_.get(), cloud_.get(), outcome);
      if (oqa::Failed(r)) {
        LogDriverFailure(GetTracer(), "Can't init scan callbacks with error 0x", r);
        continue;
      }
      oqa::objptr_t<oqa::IServiceLocator> stage_locator;
      r = locator_factory_->CreateEnumContextLocator(GetServiceLocator(), callback.get(), context,
                                                     stage_locator.put());
      if (oqa::Failed(r)) {
        LogDriverFailure(GetTracer(), "Can't create scan service locator with error 0x", r);
        continue;
      }
      // The result is left unread on purpose of flow: the stage is scanned whether or not the
      // cache could be prepared. It has to precede Scan, since it sets the cache up for this
      // stage's locator.
      PrepareCatalogCache(stage_locator.get(), context.parameters);
      // Queried before the scan starts, so that a stage whose tasks could not be waited for is not
      // run at all.
      oqa::objptr_t<IAsyncTasksWaiter> waiter;
      r = oqa::QueryInterfaceAs(stage_locator.get(), waiter);
      if (oqa::Failed(r)) {
        LogDriverFailure(GetTracer(), "Can't query pended async task waiter with error 0x", r);
        continue;
      }
      r = scanner->Scan(stage_locator.get());
      if (oqa::Failed(r)) {
        // A failed scanner does not end the loop. The first error other than kCancelled is kept in
        // the outcome, and later ones are just logged.
        LogDriverFailure(GetTracer(), "Scan was ended with error 0x", r);
        // A stopped scan is told as stopped; any other end of a scanner is the scan's error.
        if (r != oqa::rc::kCancelled && outcome->error == 0) outcome->error = r;
      }
      // Done after a failed Scan too, as it may already have started tasks. The stage's locator
      // and context go away at the end of this pass, so the wait must come before that.
      waiter->WaitPendedTasks();
      // A stage skips its wait only after a stop, and a stop is never taken back.
      if (stop_->IsStopRequested()) stopped.push_back(std::move(callback));
    }
    // Asked again after the loop, because a stop that arrives during the last stage is not met by
    // the check at the top. A scanner that returns kCancelled with no stop requested does not mark
    // the scan as canceled.
    if (stop_->IsStopRequested()) {
      OQA_TRACE(GetTracer(), kTraceInfo) << AVS_DRIVER_TAG "Scan was canceled";
      outcome->canceled = true;
      dispatcher->CancelOnShutdown();
    }
    dispatcher->Shutdown();
    dispatcher = nullptr;
    // Empty if no stop was seen right after a stage's wait. A stop that comes later still marks
    // the scan as canceled but leaves no callback to close here.
    for (const oqa::objptr_t<IObjectScanCallback>& callback : stopped) {
      static_cast<ScanCallback*>(callback.get())->Close();
    }
    // Also returned for a canceled scan and for one whose scanners failed, so the caller has to
    // read the outcome as well.
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), AVS_DRIVER_TAG)
}

// Follows the same stage loop as Scan, but with the caller's services added to each context, and
// with no request dispatcher and no wait for pended tasks. Scanner failures are only logged, so
// kOk does not mean that each stage succeeded.
oqa::result_t AvsEngine::ScanAnomalies(const oqa::types::vector_t<ScannerParameters>* scanners,
                                       const oqa::types::vector_t<oqa::ServiceEntry>* services,
                                       bool* canceled) {
  try {
    if (!initialized_) return oqa::rc::kNotInitialized;
    if (!scanners || !services || !canceled) return oqa::rc::kInvalidArgument;
    *canceled = false;
    oqa::types::vector_t<oqa::objptr_t<IScanner>> created(GetAllocator());
    oqa::result_t r = CreateScanners(*scanners, created);
    if (oqa::Failed(r)) {
      LogDriverFailure(GetTracer(), "Can't create scanners with error 0x", r);
      return r;
    }
    const auto count = static_cast<std::uint32_t>(created.size());
    std::uint32_t stage = 0;
    for (const oqa::objptr_t<IScanner>& scanner : created) {
      if (stop_->IsStopRequested()) break;
      ObjectProcessingContext context;
      if (oqa::Succeeded(context.Init(GetAllocator(), scanner.get()))) {
        // Appended unchecked: an entry without an id or an object makes the context invalid.
        for (const oqa::ServiceEntry& entry : *services) context.services.push_back(entry);
      }
      if (!context.IsValid()) {
        OQA_TRACE(GetTracer(), kTraceError)
            << AVS_DRIVER_TAG "Can't create object processing context";
        continue;
      }
      ++stage;
      notifier_->OnScannerStarted(&context.parameters, stage, count);
      ObjectRef<AnomalyDetectorCallback> callback;
      r = CreateObjectRef(GetServiceLocator(), callback);
      if (oqa::Failed(r)) {
        LogDriverFailure(GetTracer(), "Can't create anomaly callbacks with error 0x", r);
        continue;
      }
      r = callback->Init(stop_.get(), notifier_.get());
      if (oqa::Failed(r)) {
        LogDriverFailure(GetTracer(), "Can't init anomaly callbacks with error 0x", r);
        continue;
      }
      oqa::objptr_t<oqa::IServiceLocator> stage_locator;
      r = locator_factory_->CreateAnomalyContextLocator(GetServiceLocator(), callback.get(),
                                                        context, stage_locator.put());
      if (oqa::Failed(r)) {
        LogDriverFailure(GetTracer(), "Can't create anomaly service locator with error 0x", r);
        continue;
      }
      PrepareCatalogCache(stage_locator.get(), context.parameters);
      // The report is not used below. Asking for it makes sure the stage's locator can supply one,
      // and a stage without it is skipped with no log line. The reference is held until the scan
      // of this stage is over.
      oqa::objptr_t<IAnomalyDetectorReport> report;
      if (oqa::Failed(oqa::GetServiceAs(stage_locator.get(), 0, report))) continue;
      r = scanner->Scan(stage_locator.get());
      if (oqa::Failed(r)) LogDriverFailure(GetTracer(), "Scan was ended with error 0x", r);
    }
    if (stop_->IsStopRequested()) {
      OQA_TRACE(GetTracer(), kTraceInfo) << AVS_DRIVER_TAG "Scan was canceled";
      *canceled = true;
    }
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), AVS_DRIVER_TAG)
}

// The manager comes from the engine's own locator, while the stage's locator is passed on to it. A
// missing manager is logged as information and not as an error, and both scan methods carry on
// whatever is returned here.
oqa::result_t AvsEngine::PrepareCatalogCache(oqa::IServiceLocator* stage,
                                             const ScannerParameters& parameters) {
  oqa::objptr_t<avengine::ICatalogCacheManager> manager;
  oqa::result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, manager);
  if (oqa::Failed(r)) {
    LogCatalogStatus(GetTracer(), kTraceInfo, "Can't get catalogCacheManager ", r);
    return r;
  }
  r = InitCatalogCache(stage, manager.get(), parameters);
  if (oqa::Failed(r)) {
    // Falls back to setting the manager up for this stage without an explorer object. The result
    // of this second attempt is dropped, and the caller gets the error of the first.
    manager->InitByOsExplorer(stage, nullptr);
    return r;
  }
  return oqa::rc::kOk;
}

// Chooses what the cache is set up from. A custom scan goes by its target path, turned into a
// unique file system path; the other types go by the object in their parameters. Each failing step
// logs its own line, so the caller needs to log nothing more.
oqa::result_t AvsEngine::InitCatalogCache(oqa::IServiceLocator* stage,
                                          avengine::ICatalogCacheManager* manager,
                                          const ScannerParameters& parameters) {
  oqa::result_t r = oqa::rc::kOk;
  if (parameters.scannerType != kScannerCustom) {
    r = manager->InitByOsExplorer(stage, parameters.object.get());
    if (oqa::Failed(r)) {
      LogCatalogStatus(GetTracer(), kTraceError, "Error init catalogCacheManager by osExplorer ",
                       r);
    }
    return r;
  }
  oqa::objptr_t<avengine::IPathConverter> converter;
  r = oqa::GetServiceAs(GetServiceLocator(), 0, converter);
  if (oqa::Failed(r)) {
    LogCatalogStatus(GetTracer(), kTraceError, "Can't get PathConverter ", r);
    return r;
  }
  oqa::types::u16string_t unique_path(GetAllocator());
  r = converter->GetFsUniquePath(GetServiceLocator(), &parameters.target, &unique_path);
  if (oqa::Failed(r)) {
    LogCatalogStatus(GetTracer(), kTraceError, "Error convert customScan path to FsUniquePath ", r);
    return r;
  }
  // The length is in 16-bit units, not bytes, and leaves out the terminator. The buffer belongs to
  // a local string, so the pointer is good just until this method returns.
  r = manager->InitBySystemDiskId(stage, unique_path.c_str(),
                                  static_cast<std::uint32_t>(unique_path.size()));
  if (oqa::Failed(r)) {
    LogCatalogStatus(GetTracer(), kTraceError, "Error init catalogCacheManager by systemDiskId ",
                     r);
  }
  return r;
}

// ---- Creation --------------------------------------------------------------------------------

oqa::result_t CreateAvsEngine(oqa::IServiceLocator* locator, IStopScan* stop,
                              IEngineScanNotifier* notifier, IAvsEngine** out) noexcept {
  // A call with a null argument leaves the caller's pointer untouched; from here on it is null
  // until the engine is handed over.
  if (!locator || !stop || !notifier || !out) return oqa::rc::kInvalidArgument;
  *out = nullptr;
  // Fetched outside the try block so that the handler at the end can still log with it, and
  // because there is no engine yet to ask for a tracer.
  const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
  try {
    oqa::objptr_t<IScannerFactory> scanners;
    oqa::result_t r = CreateScannerFactory(locator, scanners.put());
    if (oqa::Failed(r)) {
      LogDriverFailure(tracer.get(), "Can't create scanner factory with error 0x", r);
      return r;
    }
    oqa::objptr_t<IContextLocatorFactory> locators;
    r = CreateContextLocatorFactory(locator, locators.put());
    if (oqa::Failed(r)) {
      LogDriverFailure(tracer.get(), "Can't create context locator factory with error 0x", r);
      return r;
    }
    // Needed just for the engine's Init, which keeps the helper made by this factory and not the
    // factory itself, unlike the other two.
    oqa::objptr_t<IRpnHelperFactory> cloud;
    r = CreateRpnHelperFactory(locator, cloud.put());
    if (oqa::Failed(r)) {
      LogDriverFailure(tracer.get(), "Can't create RPN factory with error 0x", r);
      return r;
    }
    ObjectRef<AvsEngine> engine;
    r = CreateObjectRef(locator, engine);
    if (oqa::Failed(r)) {
      LogDriverFailure(tracer.get(), "Can't create avs engine with error 0x", r);
      return r;
    }
    r = engine->Init(scanners.get(), locators.get(), cloud.get(), stop, notifier);
    if (oqa::Failed(r)) {
      LogDriverFailure(tracer.get(), "Can't init avs engine with error 0x", r);
      return r;
    }
    // The caller gets a reference of its own through the query, and the local one is released on
    // return. If the query fails, that release drops the engine, so nothing is left for the caller
    // to free.
    return engine->QueryInterface(IAvsEngine::kIid, reinterpret_cast<void**>(out));
  }
  OQA_CATCH_ALL_RETURN(tracer.get(), AVS_DRIVER_TAG)
}

}  // namespace zeph::avs
