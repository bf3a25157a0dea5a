// The scanner list of the tasks that scan the running system, and the way back from the scanning
// service's parameters to a planned scanner; each variant logs it with its own tag.
#include <iterator>
#include <utility>

#include "source/tasks/malware_scan_task.h"
#include "task_support.h"

namespace zeph::task {

using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;

namespace {

// Turns the planned scanners of a task on the running system into the scanning service's
// parameters, and one such parameter entry back into a planned scanner. GetRunningSystemScanners
// gathers system scanners and custom folders apart and joins them at the end;
// ConvertRunningSystemParameters goes the other way. Both accept entries for the active OS only.
const char* RunningOsTypeName(std::uint32_t type) noexcept {
  static const char* const kNames[] = {"Unknown", "Active", "Offline"};
  return type < 3 ? kNames[type] : "";
}

// The system scanners of the running system, each with the line that announces it.
struct RunningSystemScanner {
  std::uint32_t type;
  const char* line;
};
// The order here does not set the order of the scan: entries follow the planned list. A type that
// is neither here nor custom adds nothing.
constexpr RunningSystemScanner kRunningSystemScanners[] = {
    {malware_scan::kScannerTypeMemory, "Process <System memory>"},
    {malware_scan::kScannerTypeStartup, "Process <Startup scan>"},
    {malware_scan::kScannerTypeBoot, "Process <Boot scan>"},
};

}  // namespace

oqa::result_t MalwareScanTask::GetRunningSystemScanners(const char* tag,
                                                        const malware_scan::ScannerList& scanners,
                                                        ParameterList* parameters) {
  try {
    if (!parameters || scanners.empty()) return oqa::rc::kInvalidArgument;
    parameters->clear();
    // The whole list is checked before anything is added, so one entry for another OS leaves
    // parameters empty, not half filled.
    for (const malware_scan::ScannerInfo& info : scanners) {
      if (info.osScannerType != avs::kOsScannerActive) {
        OQA_TRACE(GetTracer(), kTraceError)
            << tag << "Scanner OS type is <active>, but product OS type is <"
            << RunningOsTypeName(info.osScannerType) << ">";
        return oqa::rc::kInvalidArgument;
      }
    }
    ParameterList custom(GetAllocator());
    bool added[std::size(kRunningSystemScanners)] = {};
    AddCustomFolders(&custom, [&] {
      for (const malware_scan::ScannerInfo& info : scanners) {
        if (info.scannerType == malware_scan::kScannerTypeCustom) {
          // Target kind 1 gives class 3 whatever targetClass holds; other kinds pass targetClass
          // on.
          const std::uint32_t kind = info.target.kind == 1 ? 3 : info.target.targetClass;
          ForEachPlannedTarget(info, [&](const malware_scan::ScannerInfo& folder) {
            AddCustomScanner(UniversalPath{kind, folder.target.path}, avs::kOsScannerActive,
                             &custom, folder.target);
          });
          continue;
        }
        for (std::size_t i = 0; i < std::size(kRunningSystemScanners); ++i) {
          // A system scanner is added once: with memory, boot, memory planned, the second memory
          // is passed over.
          if (kRunningSystemScanners[i].type != info.scannerType || added[i]) continue;
          added[i] = true;
          OQA_TRACE(GetTracer(), kTraceInfo) << tag << kRunningSystemScanners[i].line;
          avs::ScannerParameters entry(GetAllocator());
          entry.osScannerType = avs::kOsScannerActive;
          entry.scannerType = static_cast<std::uint8_t>(info.scannerType);
          parameters->push_back(std::move(entry));
        }
      }
    });
    // Joined only after AddCustomFolders has returned and the folder rules have seen the whole
    // plan. The custom folders therefore follow the system scanners, wherever they stood in the
    // plan.
    for (avs::ScannerParameters& entry : custom) parameters->push_back(std::move(entry));
    return oqa::rc::kOk;
  } catch (...) {
    // An exception must not leave a partial list with the caller.
    parameters->clear();
    return MSCAN_HANDLE_EXCEPTION(GetTracer());
  }
}

oqa::result_t MalwareScanTask::ConvertRunningSystemParameters(
    const char* tag, const avs::ScannerParameters& parameters, malware_scan::ScannerInfo* info) {
  try {
    if (!info || parameters.osScannerType != avs::kOsScannerActive ||
        parameters.scannerType == avs::kScannerUnknown) {
      return oqa::rc::kInvalidArgument;
    }
    info->osScannerType = avs::kOsScannerActive;
    const oqa::result_t r =
        malware_scan::ConvertScannerTypeBack(parameters.scannerType, &info->scannerType);
    if (oqa::Failed(r)) {
      detail::TraceTaggedFailure(GetTracer(), tag, "Can't convert scanner type with error ", r);
      return r;
    }
    // Only a custom scanner has a target to carry back; for the others info->target stays as the
    // caller had it.
    if (parameters.scannerType == avs::kScannerCustom) {
      info->target.targetClass = parameters.target.kind;
      info->target.path = parameters.target.path;
    }
    return oqa::rc::kOk;
  } catch (...) {
    return MSCAN_HANDLE_EXCEPTION(GetTracer());
  }
}

}  // namespace zeph::task
