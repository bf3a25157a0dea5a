// The startup scanner: the engine-side startup scanner does the stage and the clean-up, one I/O
// scan context of the cure locator per object does the cure, the backup images of
// system-critical objects are put back in place, and the engine-side file factory opens objects.
#include "source/avs/scanners/startup_scanner.h"

#include <ios>

#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/providers/scanners.h"
#include "modules/api/startup_scanner/callbacks.h"
#include "scanner_support.h"
#include "source/avs/avs_object.h"
#include "source/avs/scanners/fwt_backup.h"
#include "source/stores/settings_manager.h"
#include "system_scan_support.h"

namespace zeph::avs {
namespace {

// Adapts the scanner interface to the services of a stage: each operation tests its state and
// arguments, then works inside a try block that ends in a catch-all. Init fills state_, and Scan,
// Cure, Restore, Cleanup and OpenIo answer kNotInitialized until state_ reports itself
// initialized. Scan and Cleanup look the engine-side service up in the stage locator on each call,
// so no service is held from one call to the next. Cure and Restore need no such service and pass
// their lists to shared helpers. OpenIo instead works through the scanner's own locator.
#define STARTUP_TAG "zph: startup: "

// Finds the service in the locator that is passed in, which for both callers is the stage's. A
// failure is logged here, so the callers only return the code.
oqa::result_t GetStartupService(oqa::ITracer* tracer, oqa::IServiceLocator* locator,
                                oqa::objptr_t<startup_scanner::IStartupScanner>& service) {
  const oqa::result_t r = oqa::GetServiceAs(locator, avengine::kScannerServiceKey, service);
  if (oqa::Failed(r)) {
    return LogFailureCode(tracer, STARTUP_TAG "Can't query startup scanner with error 0x", r);
  }
  return r;
}

}  // namespace

// BuildScanner gets the concrete type and a lambda for the second step, since a constructor cannot
// answer a result code. The lambda dereferences request.parameters, so that must be set before it
// runs.
oqa::result_t BuildStartupScanner(const ScannerBuildRequest& request, IScanner** out,
                                  ScannerBuildStep* step) {
  return BuildScanner<StartupScanner>(request, out, step, [&](StartupScanner& scanner) {
    return scanner.Init(*request.parameters, request.parameters->object.get());
  });
}

StartupScanner::StartupScanner(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << STARTUP_TAG "StartupScanner " << static_cast<const void*>(this) << " was created";
}

StartupScanner::~StartupScanner() {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << STARTUP_TAG "StartupScanner " << static_cast<const void*>(this) << " was destroyed";
}

// The outcome lives in state_ alone: the later operations ask state_.initialized() and keep no
// flag of their own here.
oqa::result_t StartupScanner::Init(const ScannerParameters& parameters, oqa::IObject* object) {
  return state_.Init(parameters, object);
}

std::int32_t StartupScanner::GetOsScannerType() { return state_.os_scanner_type(); }

std::uint8_t StartupScanner::GetScannerType() { return kScannerStartup; }

// There is no initialized() test here; state_ decides the answer. It is handed the same constant
// that GetScannerType returns, and the two must stay equal.
oqa::result_t StartupScanner::GetParameters(ScannerParameters* parameters) {
  return state_.Report(kScannerStartup, parameters);
}

// Two locators are at work: the service and the settings manager come from the stage, while the
// settings are converted with the scanner's own locator.
oqa::result_t StartupScanner::Scan(oqa::IServiceLocator* stage) {
  if (!state_.initialized()) return oqa::rc::kNotInitialized;
  if (!stage) return oqa::rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  try {
    OQA_TRACE(tracer, kTraceInfo) << STARTUP_TAG
        "================ Scan startups =============================";
    oqa::objptr_t<startup_scanner::IStartupScanner> service;
    // Found before RunSystemScan is entered, so a stage without the service fails before any
    // settings are read or "Scan started" is logged.
    oqa::result_t r = GetStartupService(tracer, stage, service);
    if (oqa::Failed(r)) return r;
    // The lambda captures by reference, which holds because RunSystemScan calls it before it
    // returns.
    return RunSystemScan(tracer, STARTUP_TAG, stage, GetServiceLocator(),
                         [&](const SystemScanSettings& settings) {
                           StartupScanRequest request;
                           // Or-ed in rather than assigned, so flags that a new request already
                           // carries are kept.
                           request.flags |= settings.flags;
                           // Points into a structure on RunSystemScan's stack, so it is valid only
                           // until the lambda returns.
                           request.settings = &settings.scanIo;
                           return service->Scan(stage, nullptr, &request);
                         });
  }
  SCANNER_CATCH_ALL_RETURN(tracer, STARTUP_TAG, 204)
}

// A null list and an empty one are both refused, so a success code means that each entry went
// through its scan without a failure code.
oqa::result_t StartupScanner::Cure(oqa::IServiceLocator* stage,
                                   const oqa::types::vector_t<CureItem>* entries,
                                   const oqa::types::vector_t<oqa::objptr_t<IAvsThreat>>*) {
  if (!state_.initialized()) return oqa::rc::kNotInitialized;
  if (!stage || !entries || entries->empty()) return oqa::rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  try {
    // CureByRescan takes no tag argument, so each text must carry the tag itself; adjacent
    // literals are joined at compile time.
    static constexpr RescanCureTexts kTexts = {
        STARTUP_TAG "Can't query avengine with error 0x",
        STARTUP_TAG "Can't create avengine context with error 0x",
        STARTUP_TAG "Scan I/O ended with error 0x",
    };
    return CureByRescan(tracer, stage, *entries, kTexts);
  }
  SCANNER_CATCH_ALL_RETURN(tracer, STARTUP_TAG, 258)
}

// Success means that the list was worked through, not that each object was restored. The outcome
// of a single object goes only to the stage's notifications.
oqa::result_t StartupScanner::Restore(oqa::IServiceLocator* stage,
                                      const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) {
  oqa::result_t r = CheckObjectList(state_.initialized(), stage, ios);
  if (oqa::Failed(r)) return r;
  oqa::ITracer* const tracer = GetTracer();
  try {
    OQA_TRACE(tracer, kTraceInfo) << STARTUP_TAG
        "================ Restore startups ==============================";
    // The null last argument makes the log show each path unchanged.
    return RestoreFromBackups(tracer, STARTUP_TAG, stage, GetAllocator(), *ios, nullptr);
  }
  SCANNER_CATCH_ALL_RETURN(tracer, STARTUP_TAG, 322)
}

bool StartupScanner::SupportsRestore() { return true; }

oqa::result_t StartupScanner::Cleanup(oqa::IServiceLocator* stage,
                                      const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) {
  oqa::result_t r = CheckObjectList(state_.initialized(), stage, ios);
  if (oqa::Failed(r)) return r;
  oqa::ITracer* const tracer = GetTracer();
  try {
    OQA_TRACE(tracer, kTraceInfo) << STARTUP_TAG
        "================ Cleanup startups =============================";
    oqa::objptr_t<startup_scanner::IStartupScanner> service;
    // The smart pointer here keeps the service alive while RunStartupCleanup uses it as a raw
    // pointer.
    r = GetStartupService(tracer, stage, service);
    if (oqa::Failed(r)) return r;
    return RunStartupCleanup(tracer, STARTUP_TAG, stage, service.get(), *ios);
  }
  SCANNER_CATCH_ALL_RETURN(tracer, STARTUP_TAG, 383)
}

oqa::result_t StartupScanner::OpenIo(oqa::IServiceLocator* locator,
                                     const oqa::objptr_t<IAvsObject>* object, oqa::IIO** io) {
  if (!state_.initialized()) return oqa::rc::kNotInitialized;
  // The object arrives as a pointer to a smart pointer, so both levels are tested. Past this line
  // *io is cleared first, and a later failure leaves it null.
  if (!locator || !object || !*object || !io) return oqa::rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  try {
    *io = nullptr;
    const std::uint32_t type = (*object)->GetObjectType();
    // Refused before the path is read. A type number without a name is logged as empty brackets.
    if (type != kObjectStartup) {
      OQA_TRACE(tracer, kTraceError) << STARTUP_TAG "Invalid object type <"
                                     << GetObjectTypeName(type) << "> for startup scanner";
      return oqa::rc::kInvalidArgument;
    }
    oqa::types::u16string_t path(GetAllocator());
    oqa::result_t r = (*object)->GetPath(&path);
    if (oqa::Failed(r)) {
      return LogFailureCode(tracer, STARTUP_TAG "Can't get object path with error 0x", r);
    }
    // A startup object is a system object: reached from "/" as every action reaches its object.
    oqa::objptr_t<oqa::IIO> file;
    // Passing the object lets a refused, changed file be noted on it. The scanner's own locator is
    // used, not the one from the caller.
    r = OpenActionIo(tracer, STARTUP_TAG, GetServiceLocator(), u"/", path.c_str(), object->get(),
                     &oqa::filesystem::FsCalls::System(), &file);
    // OpenActionIo logs only a missing factory, so a failed open gets its line with the path here.
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << STARTUP_TAG "Can't open file <" << path.c_str()
                                     << "> with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
    *io = file.detach();
    return oqa::rc::kOk;
  }
  SCANNER_CATCH_ALL_RETURN(tracer, STARTUP_TAG, 449)
}

}  // namespace zeph::avs
