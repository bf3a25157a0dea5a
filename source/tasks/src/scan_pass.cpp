// The scan pass of a malware-scan task: the driver over the pass's scanners, the scan summary for
// the cloud service, and the base rule that adds a custom folder to a parameter list.
#include <utility>
#include <vector>

#include "custom_folder_index.h"
#include "source/platform/sub_path.h"
#include "source/rpn_helpers/rpn_helper.h"
#include "source/tasks/malware_scan_task.h"
#include "task_support.h"

namespace zeph::task {

using detail::TraceFailure;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;

// Runs one scan pass and reports on it. Scan makes an engine, has GetScanners turn the plan into
// parameters, puts the start and finish notifications around the engine's run and sends a summary.
// The run's result is returned, while the error of a single scanner stays in outcome->error for
// the caller. AddCustomScanner serves the building of the parameter list: it keeps out folders
// that lie inside one another and appends through AppendCustomScanner.
oqa::result_t MalwareScanTask::CreateEngine(avs::IAvsEngine** engine) {
  const oqa::result_t r = CreateTaskEngine(GetServiceLocator(), this, this, engine);
  if (oqa::Failed(r)) TraceFailure(GetTracer(), "Can't create AVS engine with error ", r);
  return r;
}

// Once NotifyScanStarted has been called, both ordinary ways out call NotifyScanFinished first,
// even when there was nothing to scan. A failure before that point sends neither.
oqa::result_t MalwareScanTask::Scan(const malware_scan::ScannerList& scanners, bool ad_pass,
                                    avs::ScanOutcome* outcome) {
  try {
    if (!outcome) return oqa::rc::kInvalidArgument;
    oqa::objptr_t<avs::IAvsEngine> engine;
    oqa::result_t r = CreateEngine(engine.put());
    if (oqa::Failed(r)) return r;
    detail::TraceFramed(GetTracer(), [&](oqa::tracer::TraceStream& line) {
      line << "Scan for task ID " << identity_.id << " is started with parameters:";
    });
    ParameterList parameters(GetAllocator());
    r = GetScanners(scanners, &parameters);
    if (oqa::Failed(r)) {
      TraceFailure(GetTracer(), "Can't convert scan parameters with error ", r);
      return r;
    }
    NotifyScanStarted(scanners, ad_pass);
    // Not one of the folders asked for is left: the scan did nothing it was asked to do.
    const bool nothing_left = parameters.empty() && HasDroppedTargets();
    // nothing_left is worked out before this call, so whatever the call does to the record of
    // dropped targets cannot change the answer.
    NotifyDroppedTargets();
    if (nothing_left) {
      TraceFailure(GetTracer(), "No folder to scan is left, error ", oqa::rc::kPathNotFound);
      NotifyScanFinished(ad_pass);
      return oqa::rc::kPathNotFound;
    }
    r = engine->Scan(&parameters, outcome);
    if (outcome->canceled) {
      OQA_TRACE(GetTracer(), kTraceWarning) << MSCAN_TAG "Scan was interrupted";
      if (ad_pass) {
        OQA_TRACE(GetTracer(), kTraceWarning) << MSCAN_TAG "AD is stopped!";
      }
    }
    // The result is ignored: a summary that cannot be sent does not fail the scan.
    SendStatistics(*outcome);
    detail::TraceFramed(GetTracer(), [&](oqa::tracer::TraceStream& line) {
      line << "Scan for task ID " << identity_.id << " is finished with status 0x" << std::hex
           << static_cast<unsigned>(r);
    });
    NotifyScanFinished(ad_pass);
    // A scanner that ended with an error leaves its part unscanned: the pass goes on, the task
    // reports it.
    if (oqa::Succeeded(r) && oqa::Failed(outcome->error)) {
      TraceFailure(GetTracer(), "Scan is incomplete, a scanner ended with error ", outcome->error);
    }
    return r;
  } catch (...) {
    return MSCAN_HANDLE_EXCEPTION(GetTracer());
  }
}

oqa::result_t MalwareScanTask::SendStatistics(const avs::ScanOutcome& outcome) {
  try {
    OQA_TRACE(GetTracer(), kTraceInfo) << MSCAN_TAG "Send PMX2 statistic...";
    oqa::objptr_t<RPN_Lib::IZephRpnHelper> cloud;
    oqa::result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, cloud);
    if (oqa::Failed(r)) {
      TraceFailure(GetTracer(), "Can't query RPN helper with error ", r);
      return r;
    }
    oqa::objptr_t<ISettingsManager> settings;
    r = oqa::GetServiceAs(GetServiceLocator(), kSettingsManagerClassId, settings);
    if (oqa::Failed(r)) {
      TraceFailure(GetTracer(), "Can't query settings manager with error ", r);
      return r;
    }
    RPN_Lib::Pmx2StatInfo summary;
    // Tells only whether the scan was cancelled; a scanner that ended with an error still gives 0.
    summary.taskResult = outcome.canceled ? 1 : 0;
    summary.silent = settings->IsSilentMode();
    summary.fullScan = false;
    for (const oqa::objptr_t<avs::IAvsThreat>& threat : outcome.threats) {
      // The same limit as in SelectActions: a scan that found nothing but a level 4 threat does
      // not set the flag.
      if (threat && threat->GetDangerLevel() <= 3) summary.threatsFound = true;
    }
    r = cloud->SendPmx2Stat(&summary, true);
    OQA_TRACE(GetTracer(), kTraceInfo)
        << MSCAN_TAG "Send PMX2 statistic was finished with status 0x" << std::hex
        << static_cast<unsigned>(r);
    return r;
  } catch (...) {
    return MSCAN_HANDLE_EXCEPTION(GetTracer());
  }
}

// Appends without looking at the other entries. The folder comes from target; resume supplies the
// resume marks alone, and its own path is not read. If an index is open on the list, its Added has
// to be called right after, as AddCustomScanner does.
void MalwareScanTask::AppendCustomScanner(const UniversalPath& target, std::int32_t os_type,
                                          ParameterList* parameters,
                                          const malware_scan::ScannerTarget& resume) {
  avs::ScannerParameters added(GetAllocator());
  added.osScannerType = os_type;
  added.scannerType = avs::kScannerCustom;
  added.target.kind = target.kind;
  added.target.path = target.path;
  added.resumeState = resume.resumeState;
  added.resumeAux = resume.resumeClass;
  added.lastCheckedPath = resume.lastCheckedPath;
  parameters->push_back(std::move(added));
}

namespace {

// Whether folder a covers folder b: b itself, or a folder inside it; exact comparison.
bool FolderCovers(const oqa::types::u16string_t& a, const oqa::types::u16string_t& b) noexcept {
  // The last argument asks for a comparison with case, so two folders whose names differ only in
  // case both stay in the list.
  return path::IsSubPath(a.data(), a.size(), b.data(), b.size(), 1);
}

}  // namespace

// Adds target unless a listed folder covers it, and drops the listed folders that it covers. With
// /data/a and /data/b/c listed, /data/a/x changes nothing, while /data/b drops /data/b/c and goes
// to the end of the list.
oqa::result_t MalwareScanTask::AddCustomScanner(const UniversalPath& target, std::int32_t os_type,
                                                ParameterList* parameters,
                                                const malware_scan::ScannerTarget& resume) {
  try {
    if (!parameters) return oqa::rc::kInvalidArgument;
    OQA_TRACE(GetTracer(), kTraceInfo)
        << MSCAN_TAG "Process <Custom scan> for path <" << target.path.c_str() << ">";
    return detail::WithCustomFolderIndex(
        OpenCustomFolderIndex(), parameters, [&](detail::CustomFolderIndex& index) {
          // Only the entries that cover the target or that it covers can change anything; they
          // are met in the list's order.
          std::vector<std::size_t> related;
          index.Related(std::u16string_view(target.path.data(), target.path.size()), &related);
          for (const std::size_t place : related) {
            // The reference holds through the loop: Drop only marks a place, and the append that
            // may move the entries comes after the loop.
            const oqa::types::u16string_t& listed = (*parameters)[place].target.path;
            // Tested first, so an equal folder counts as present and the listed entry keeps its
            // resume marks. In a list where no folder covers another, this return cannot follow a
            // drop: a folder that covers the target would also cover the dropped one.
            if (FolderCovers(listed, target.path)) {
              OQA_TRACE(GetTracer(), kTraceInfo)
                  << MSCAN_TAG "Custom scan <" << target.path.c_str()
                  << "> is already present option via <" << listed.c_str() << ">";
              return oqa::result_t{oqa::rc::kOk};
            }
            if (FolderCovers(target.path, listed)) {
              OQA_TRACE(GetTracer(), kTraceInfo) << MSCAN_TAG "Custom scan <" << target.path.c_str()
                                                 << "> replace option <" << listed.c_str() << ">";
              index.Drop(place);
            }
          }
          AppendCustomScanner(target, os_type, parameters, resume);
          // Has to follow the append directly, because the index takes the list's last entry for
          // the new one.
          index.Added();
          return oqa::result_t{oqa::rc::kOk};
        });
  } catch (...) {
    return MSCAN_HANDLE_EXCEPTION(GetTracer());
  }
}

}  // namespace zeph::task
