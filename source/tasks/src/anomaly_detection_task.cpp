// The anomaly-detection task's body: the anomaly scan of the running system into a new report of
// the report factory, and the report's folder shown afterwards.
#include "source/tasks/anomaly_detection_task.h"

#include <utility>

#include "source/tasks/anomaly_report.h"
#include "task_support.h"

// Execute carries the whole task. It obtains the report factory and the engine, converts a plan
// built here rather than by the client into engine parameters, announces the start, creates a
// report and hands it to the engine for the scan. Unless the scan was cancelled, it then asks that
// same report to open its folder, and last it announces the end. Init has to succeed first. The
// two overrides at the end convert scanner records to the engine's form and back.
#define ANOMALY_TAG "zph: anomaly: "
#define ANOMALY_HANDLE_EXCEPTION_AT(line) \
  ::oqa::HandleException(GetTracer(), ANOMALY_TAG "Exception caught at line " #line " => ")
// The extra step lets __LINE__ expand to its number before # turns the argument into text; with
// the _AT macro called directly, the message would read "line __LINE__".
#define ANOMALY_HANDLE_EXCEPTION(line) ANOMALY_HANDLE_EXCEPTION_AT(line)

namespace zeph::task {

using oqa::tracer::kTraceWarning;

namespace {

void TraceAnomalyFailure(oqa::ITracer* tracer, const char* text, oqa::result_t code) noexcept {
  detail::TraceTaggedFailure(tracer, ANOMALY_TAG, text, code);
}

// The fixed plan: memory, startup objects and boot sectors of the running system.
malware_scan::ScannerList AnomalyPlan(oqa::IAllocator* allocator) {
  malware_scan::ScannerList planned(allocator);
  for (const std::uint32_t type :
       {malware_scan::kScannerTypeMemory, malware_scan::kScannerTypeStartup,
        malware_scan::kScannerTypeBoot}) {
    malware_scan::ScannerInfo info(allocator);
    // Only the system and the scanner type are set. The target keeps its defaults, kind 0 and an
    // empty path, since these three areas are not folders.
    info.osScannerType = avs::kOsScannerActive;
    info.scannerType = type;
    planned.push_back(std::move(info));
  }
  return planned;
}

}  // namespace

AnomalyDetectionTask::AnomalyDetectionTask(oqa::IServiceLocator* locator)
    : MalwareScanTask(locator) {}

// Takes no scanner list, unlike a malware scan: the plan is fixed and Execute builds it.
oqa::result_t AnomalyDetectionTask::Init(std::uint32_t id,
                                         const AnomalyDetectionParameters& observers) {
  return InitObservers(id, observers);
}

// An early failure, up to the conversion of the plan, returns before observers have been told of a
// start, so no end is owed to them. The result is the engine's status, unless querying or opening
// the finished report fails with an error that counts.
oqa::result_t AnomalyDetectionTask::Execute() {
  try {
    if (!IsInitialized()) return oqa::rc::kNotInitialized;
    oqa::objptr_t<IAnomalyDetectorReportFactory> factory;
    oqa::result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, factory);
    if (oqa::Failed(r)) {
      TraceAnomalyFailure(GetTracer(), "Can't get anomaly report factory with error ", r);
      return r;
    }
    oqa::objptr_t<avs::IAvsEngine> engine;
    r = CreateTaskEngine(GetServiceLocator(), this, this, engine.put());
    if (oqa::Failed(r)) {
      TraceAnomalyFailure(GetTracer(), "Can't create AVS engine with error ", r);
      return r;
    }
    detail::TraceFramed(GetTracer(), ANOMALY_TAG, [&](oqa::tracer::TraceStream& line) {
      line << "Anomaly detection task ID " << Identity().id << " is started with parameters:";
    });
    const malware_scan::ScannerList planned = AnomalyPlan(GetAllocator());
    ParameterList parameters(GetAllocator());
    r = GetScanners(planned, &parameters);
    if (oqa::Failed(r)) {
      TraceAnomalyFailure(GetTracer(), "Can't convert scan parameters with error ", r);
      return r;
    }
    NotifyScanStarted(planned, false);
    oqa::objptr_t<IAnomalyDetectorReport> report;
    r = factory->CreateReport(report.put());
    if (oqa::Failed(r)) {
      TraceAnomalyFailure(GetTracer(), "Can't create anomaly report with error ", r);
      // Observers that heard the start hear the end too.
      NotifyScanFinished(false);
      return r;
    }
    // The report reaches the engine as a service entry under its interface id. The local pointer
    // is kept as well, because the post-processing interface is queried from the same report after
    // the scan.
    oqa::types::vector_t<oqa::ServiceEntry> services(GetAllocator());
    oqa::ServiceEntry entry;
    entry.id = IAnomalyDetectorReport::kIid;
    entry.object.copy_from(report.get());
    services.push_back(std::move(entry));
    bool cancelled = false;
    oqa::result_t status = engine->ScanAnomalies(&parameters, &services, &cancelled);
    // The flag decides here, not the status: a scan that returned an error without being cancelled
    // still gets its report folder opened, while a cancelled one keeps the engine's status and
    // opens nothing.
    if (cancelled) {
      OQA_TRACE(GetTracer(), kTraceWarning) << ANOMALY_TAG "Anomaly detection was interrupted";
    } else {
      oqa::objptr_t<IAnomalyDetectorPostProcessing> post;
      r = oqa::QueryInterfaceAs(report.get(), post);
      if (oqa::Failed(r)) {
        TraceAnomalyFailure(GetTracer(),
                            "Can't query anomaly post processing interface with error ", r);
        status = r;
      } else {
        r = post->OpenReportFolder();
        if (oqa::Failed(r)) {
          OQA_TRACE(GetTracer(), kTraceWarning)
              << ANOMALY_TAG "Can't open report folder with error 0x" << std::hex
              << static_cast<unsigned>(r);
          // A desktop without a file explorer does not make a finished scan a failed one.
          if (r != oqa::rc::kNotImplemented) status = r;
        }
      }
    }
    // Gives up the list's and the local reference to the report before observers hear of the end.
    services.clear();
    report = nullptr;
    detail::TraceFramed(GetTracer(), ANOMALY_TAG, [&](oqa::tracer::TraceStream& line) {
      line << "Anomaly detection task ID " << Identity().id << " is finished with status 0x"
           << std::hex << static_cast<unsigned>(status);
    });
    NotifyScanFinished(false);
    return status;
  } catch (...) {
    // Turns an exception into the returned result code, so that none leaves the task's body.
    return ANOMALY_HANDLE_EXCEPTION(__LINE__);
  }
}

oqa::result_t AnomalyDetectionTask::GetScanners(const malware_scan::ScannerList& scanners,
                                                ParameterList* parameters) {
  return GetRunningSystemScanners(ANOMALY_TAG, scanners, parameters);
}

// The opposite direction to GetScanners: the engine's parameters become a scanner record again,
// with this task's tag passed along.
oqa::result_t AnomalyDetectionTask::ConvertScannerParameters(
    const avs::ScannerParameters& parameters, malware_scan::ScannerInfo* info) {
  return ConvertRunningSystemParameters(ANOMALY_TAG, parameters, info);
}

}  // namespace zeph::task
