// The active custom scanner: the checks of the target, the scan stage with its pool, the file
// runnables, and the disinfection operations.
#include "source/avs/scanners/active_custom_scanner.h"

#include <sys/statfs.h>

#include <ios>

#include "component/oqa/io/iio.h"
#include "component/oqa/tracer/trace_stream.h"
#include "component/oqa_helpers/fshlp.h"
#include "custom_scan_support.h"
#include "modules/api/avengine/engine.h"
#include "modules/api/providers/scanners.h"
#include "modules/api/startup_scanner/callbacks.h"
#include "scanner_support.h"
#include "source/avs/avs_object.h"
#include "source/avs/scanners/fwt_backup.h"
#include "source/avs/scanners/low_priority.h"
#include "source/avs/scanners/scan_io_settings.h"
#include "source/platform/exclude_paths.h"
#include "source/platform/mount_points.h"
#include "system_scan_support.h"

namespace zeph::avs {
namespace {

constexpr std::uint32_t kFuseMagic = 0x65735546;

oqa::result_t LogCustomFailure(oqa::ITracer* tracer, const char* text, oqa::result_t r) {
  return LogFailureCode(tracer, text, r);
}

// The parameters of the target as the notifier's progress-calculation calls take them.
ScannerParameters TargetParameters(oqa::IAllocator* allocator, std::uint32_t kind,
                                   const oqa::types::u16string_t& root) {
  ScannerParameters parameters(allocator);
  parameters.osScannerType = kOsScannerActive;
  parameters.scannerType = kScannerCustom;
  parameters.target.kind = kind;
  parameters.target.path = root;
  return parameters;
}

}  // namespace

oqa::result_t BuildActiveCustomScanner(const ScannerBuildRequest& request, IScanner** out,
                                       ScannerBuildStep* step) {
  return BuildScanner<ActiveCustomScanner>(
      request, out, step, [&](ActiveCustomScanner& scanner) -> oqa::result_t {
        const ScannerParameters& p = *request.parameters;
        auto* notifier = static_cast<IEngineScanNotifier*>(request.notifier);
        oqa::result_t r = scanner.Init(p.target, notifier);
        if (oqa::Failed(r)) return r;
        r = scanner.SetProgress(p.resumeState, p.resumeAux, p.lastCheckedPath);
        if (oqa::Failed(r)) {
          LogFailureCode(request.tracer,
                         "zph: scanner: Can't set custom scanner progress with error 0x", r);
          *step = ScannerBuildStep::kLogged;
        }
        return r;
      });
}

ActiveCustomScanner::ActiveCustomScanner(oqa::IServiceLocator* locator)
    : ObjectRootEx(locator),
      root_path_(GetAllocator()),
      last_checked_path_(GetAllocator()),
      restore_components_(GetAllocator()) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << CUSTOM_TAG "ActiveCustomScanner " << static_cast<const void*>(this) << " was created";
}

ActiveCustomScanner::~ActiveCustomScanner() {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << CUSTOM_TAG "ActiveCustomScanner " << static_cast<const void*>(this) << " was destroyed";
}

oqa::result_t ActiveCustomScanner::Init(const UniversalPath& target,
                                        IEngineScanNotifier* notifier) {
  try {
    if (target.path.empty()) return oqa::rc::kInvalidArgument;
    custom_kind_ = target.kind;
    root_path_ = target.path;
    notifier_ = oqa::objptr_t<IEngineScanNotifier>(notifier);
    if (custom_kind_ == kCustomKindVolume) {
      count_files_ = false;
    } else if (root_path_.size() == 2 && root_path_[1] == u':') {
      root_path_.push_back(u'\\');
    }
    initialized_ = true;
    return oqa::rc::kOk;
  }
  SCANNER_CATCH_ALL_RETURN(GetTracer(), CUSTOM_TAG, 139)
}

oqa::result_t ActiveCustomScanner::SetProgress(std::uint32_t state, std::uint32_t aux,
                                               const oqa::types::u16string_t& last_checked) {
  try {
    resume_state_ = state;
    resume_aux_ = aux;
    last_checked_path_ = last_checked;
    return oqa::rc::kOk;
  }
  SCANNER_CATCH_ALL_RETURN(GetTracer(), CUSTOM_TAG, 155)
}

std::int32_t ActiveCustomScanner::GetOsScannerType() { return kOsScannerActive; }

std::uint8_t ActiveCustomScanner::GetScannerType() { return kScannerCustom; }

oqa::result_t ActiveCustomScanner::GetParameters(ScannerParameters* parameters) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  if (!parameters) return oqa::rc::kInvalidArgument;
  try {
    parameters->osScannerType = kOsScannerActive;
    parameters->scannerType = kScannerCustom;
    parameters->target.kind = custom_kind_;
    parameters->target.path = root_path_;
    return oqa::rc::kOk;
  }
  SCANNER_CATCH_ALL_RETURN(GetTracer(), CUSTOM_TAG, 175)
}

oqa::result_t ActiveCustomScanner::Scan(oqa::IServiceLocator* stage) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  if (!stage) return oqa::rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  try {
    const std::string root = ShownPath(root_path_.view());
    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG
        "================ Scan files ================================";
    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Custom Scan for <" << root.c_str()
                                  << "> is started";
    if (resume_state_ == 1) {
      OQA_TRACE(tracer, kTraceInfo)
          << CUSTOM_TAG "Custom Scan for <" << root.c_str() << "> is skipped by progress";
      return oqa::rc::kOk;
    }

    oqa::objptr_t<IExcludePathsManager> excludes;
    oqa::result_t r = oqa::GetServiceAs(stage, 0, excludes);
    if (oqa::Failed(r)) {
      return LogCustomFailure(tracer, CUSTOM_TAG "Can't query exclude paths manager with error 0x",
                              r);
    }
    bool excluded = false;
    r = excludes->IsExcluded(root_path_.c_str(), &excluded);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError)
          << CUSTOM_TAG "Can't check path exclude status for <" << root.c_str() << "> with error 0x"
          << std::hex << static_cast<unsigned>(r);
      excluded = false;
    }
    if (excluded) {
      OQA_TRACE(tracer, kTraceInfo)
          << CUSTOM_TAG "Custom Scan for <" << root.c_str() << "> is skipped by exclude";
      return oqa::rc::kOk;
    }

    struct statfs fs {};
    r = fshlp::StatFs(GetServiceLocator(), root_path_, &fs);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << CUSTOM_TAG "Can't get filesystem stat for <" << root.c_str()
                                     << "> with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
    const auto magic = static_cast<std::uint32_t>(fs.f_type);
    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Path <" << root.c_str() << "> has FS magic <0x"
                                  << std::hex << magic << "> and <0x"
                                  << static_cast<std::uint64_t>(fs.f_blocks) << "> blocks";
    bool skip_fs = false;
    if (magic == kFuseMagic) {
      skip_fs = fs.f_blocks == 0;
    } else {
      oqa::objptr_t<IMountPointsEnumerator> mounts;
      r = oqa::GetServiceAs(GetServiceLocator(), 0, mounts);
      if (oqa::Failed(r)) {
        return LogCustomFailure(tracer,
                                CUSTOM_TAG "Can't query mount points enumerator with error 0x", r);
      }
      MountPointInfos special(GetAllocator());
      r = mounts->GetMountPoints(kKernelSpecial, &special);
      // No kernel-special mount known is an empty list: nothing to compare the root with.
      if (r == oqa::rc::kNotFound) r = oqa::rc::kOk;
      if (oqa::Failed(r)) {
        return LogCustomFailure(
            tracer, CUSTOM_TAG "Can't query kernel special mount points enumerator with error 0x",
            r);
      }
      for (const MountPointInfo& mount : special) {
        if (mount.filesystem_id.present && mount.filesystem_id.value != kFuseMagic &&
            mount.filesystem_id.value == magic) {
          skip_fs = true;
        }
      }
    }
    if (skip_fs) {
      OQA_TRACE(tracer, kTraceInfo)
          << CUSTOM_TAG "Custom Scan for <" << root.c_str() << "> is skipped by FS exclude";
      return oqa::rc::kOk;
    }

    oqa::objptr_t<ISettingsManager> settings;
    r = oqa::GetServiceAs(stage, kSettingsManagerClassId, settings);
    if (oqa::Failed(r)) {
      return LogCustomFailure(tracer, CUSTOM_TAG "Can't query settings manager with error 0x", r);
    }
    oqa::objptr_t<oqa::IServiceLocator> scan_locator(stage);
    if (settings->GetLowScanPriority()) {
      oqa::objptr_t<oqa::IServiceLocator> layered;
      r = CreateAbsServiceLocator(stage, layered.put());
      if (oqa::Failed(r)) {
        return LogCustomFailure(tracer, CUSTOM_TAG "Can't create abs servicelocator with error 0x",
                                r);
      }
      scan_locator = layered;
      OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Servicelocator is changed to abs servicelocator";
    }
    LowPriorityScope low(scan_locator.get(), settings->GetLowScanPriority());

    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Preprocessing dir <" << root.c_str() << ">";
    const ScannerParameters target = TargetParameters(GetAllocator(), custom_kind_, root_path_);
    if (notifier_) notifier_->OnProgressCalculationStarted(&target);
    std::uint64_t exact = 0;
    std::uint64_t approximate = 0;
    r = EstimateObjectCount(scan_locator.get(), &exact, &approximate);
    if (notifier_) notifier_->OnProgressCalculationFinished(&target);
    if (r == oqa::rc::kCancelled) return oqa::rc::kOk;
    if (oqa::Failed(r)) {
      return LogCustomFailure(tracer, CUSTOM_TAG "Can't get files count with error 0x", r);
    }
    if (exact != 0) {
      counters_.SetExactTotal(exact);
      OQA_TRACE(tracer, kTraceInfo)
          << CUSTOM_TAG "Exact total objects count is 0x" << std::hex << exact;
    } else if (approximate == 0) {
      OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Directory is empty";
      return oqa::rc::kOk;
    } else {
      counters_.SetApproximateTotal(approximate);
      OQA_TRACE(tracer, kTraceInfo)
          << CUSTOM_TAG "Approximated total objects count is 0x" << std::hex << approximate;
    }

    CustomScanObject templ(GetAllocator());
    r = settings->GetAvengineSettings(&templ.settings);
    if (oqa::Failed(r)) {
      return LogCustomFailure(tracer, CUSTOM_TAG "Can't get avengine scan settings with error 0x",
                              r);
    }
    templ.settings.procmode = kProcessingModeCustomFile;

    oqa::objptr_t<oqa::IThreadPoolFactory> pools;
    r = oqa::GetServiceAs(scan_locator.get(), 0, pools);
    if (oqa::Failed(r)) {
      return LogCustomFailure(tracer, CUSTOM_TAG "Can't get threat pool factory with error 0x", r);
    }
    CustomScanThreadpoolSettings pool_settings;
    pool_settings.threadCount = 3;
    pool_settings.threadQueueLength = 1000;
    r = settings->GetCustomScanThreadpoolSettings(&pool_settings);
    if (oqa::Failed(r)) {
      return LogCustomFailure(tracer, CUSTOM_TAG "Can't get threat pool settings with error 0x", r);
    }
    const oqa::ThreadPoolParameters parameters =
        CustomPoolParameters(tracer, CUSTOM_TAG, pool_settings);
    oqa::objptr_t<oqa::IThreadPool> pool;
    r = pools->CreateThreadPool(&parameters, nullptr, pool.put());
    if (oqa::Succeeded(r) && !pool) r = oqa::rc::kUnexpected;
    if (oqa::Failed(r)) {
      return LogCustomFailure(tracer, CUSTOM_TAG "Can't create scan threat pool with error 0x", r);
    }

    r = RestoreProgress();
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceWarning)
          << CUSTOM_TAG "Can't init restore of custom scan progress with error 0x" << std::hex
          << static_cast<unsigned>(r);
    }

    r = WalkDirectory(scan_locator.get(), root_path_, templ, pool.get(), 0);
    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Enumeration is completed with status 0x"
                                  << std::hex << static_cast<unsigned>(r)
                                  << ", waiting for queued scan tasks...";
    if (!count_files_) {
      OQA_TRACE(tracer, kTraceInfo)
          << CUSTOM_TAG "Total custom tasks count is 0x" << std::hex << queued_tasks_;
      counters_.UseQueuedTotal(queued_tasks_);
    }
    pool->Wait();
    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "All custom scan tasks are finished";
    return oqa::rc::kOk;
  }
  SCANNER_CATCH_ALL_RETURN(tracer, CUSTOM_TAG, 1342)
}

oqa::result_t ActiveCustomScanner::ScanObject(oqa::IServiceLocator* locator, oqa::IIO* io,
                                              const CustomScanObject& object) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  if (!locator || !io) return oqa::rc::kInvalidArgument;
  return ScanOpenFile(GetTracer(), CUSTOM_TAG, locator, io, object.path,
                      ToEngineScanSettings(object.settings), counters_);
}

oqa::result_t ActiveCustomScanner::Cure(oqa::IServiceLocator* stage,
                                        const oqa::types::vector_t<CureItem>* entries,
                                        const oqa::types::vector_t<oqa::objptr_t<IAvsThreat>>*) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  if (!stage || !entries || entries->empty()) return oqa::rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  try {
    for (const CureItem& entry : *entries) {
      avengine::ScanIoSettings settings = entry.settings;
      settings.procmode = kProcessingModeCure;
      const oqa::result_t r = entry.io ? ScanOpenFile(tracer, CUSTOM_TAG, stage, entry.io.get(),
                                                      entry.path, settings, counters_)
                                       : oqa::rc::kInvalidArgument;
      if (oqa::Failed(r)) LogFailureCode(tracer, CUSTOM_TAG "Cure ended with error 0x", r);
    }
    return oqa::rc::kOk;
  }
  SCANNER_CATCH_ALL_RETURN(tracer, CUSTOM_TAG, 1378)
}

oqa::result_t ActiveCustomScanner::Restore(
    oqa::IServiceLocator* stage, const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) {
  oqa::result_t r = CheckObjectList(initialized_, stage, ios);
  if (oqa::Failed(r)) return r;
  oqa::ITracer* const tracer = GetTracer();
  try {
    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG
        "================ Restore custom files ==============================";
    return RestoreFromBackups(tracer, CUSTOM_TAG, stage, GetAllocator(), *ios, &ShownPath);
  }
  SCANNER_CATCH_ALL_RETURN(tracer, CUSTOM_TAG, 1442)
}

bool ActiveCustomScanner::SupportsRestore() { return true; }

oqa::result_t ActiveCustomScanner::Cleanup(
    oqa::IServiceLocator* stage, const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) {
  oqa::result_t r = CheckObjectList(initialized_, stage, ios);
  if (oqa::Failed(r)) return r;
  oqa::ITracer* const tracer = GetTracer();
  try {
    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG
        "================ Cleanup custom files =============================";
    oqa::objptr_t<startup_scanner::IStartupScanner> service;
    r = oqa::GetServiceAs(stage, avengine::kCleanupServiceKey, service);
    if (oqa::Failed(r)) {
      return LogFailureCode(tracer, CUSTOM_TAG "Can't query startup scanner with error 0x", r);
    }
    return RunStartupCleanup(tracer, CUSTOM_TAG, stage, service.get(), *ios);
  }
  SCANNER_CATCH_ALL_RETURN(tracer, CUSTOM_TAG, 1503)
}

oqa::result_t ActiveCustomScanner::OpenIo(oqa::IServiceLocator* locator,
                                          const oqa::objptr_t<IAvsObject>* object, oqa::IIO** io) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  if (!locator || !object || !*object || !io) return oqa::rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  try {
    *io = nullptr;
    const std::uint32_t type = (*object)->GetObjectType();
    if (type != kObjectFile) {
      OQA_TRACE(tracer, kTraceError) << CUSTOM_TAG "Invalid object type <"
                                     << GetObjectTypeName(type) << "> for custom scanner";
      return oqa::rc::kInvalidArgument;
    }
    oqa::types::u16string_t path(GetAllocator());
    oqa::result_t r = (*object)->GetPath(&path);
    if (oqa::Failed(r))
      return LogFailureCode(tracer, CUSTOM_TAG "Can't get object with error 0x", r);
    oqa::objptr_t<oqa::IFileFactory> files;
    r = oqa::GetServiceAs(GetServiceLocator(), oqa::kPlainFileFactoryService, files);
    if (oqa::Failed(r)) {
      return LogFailureCode(tracer, CUSTOM_TAG "Can't get file factory interface with error 0x", r);
    }
    oqa::objptr_t<oqa::IIO> file;
    r = files->CreateFile(path.c_str(), oqa::kAccessRead, oqa::kShareRead, oqa::kOpenExisting, 0,
                          file.put());
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError)
          << CUSTOM_TAG "Can't create I/O for <" << ShownPath(path.view()).c_str()
          << "> with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
    *io = file.detach();
    return oqa::rc::kOk;
  }
  SCANNER_CATCH_ALL_RETURN(tracer, CUSTOM_TAG, 1573)
}

// ---- the file runnable ------------------------------------------------------------------------

ActiveCustomScanRunnable::ActiveCustomScanRunnable(oqa::IServiceLocator* locator)
    : ObjectRootEx(locator), object_(GetAllocator()) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << CUSTOM_TAG "ActiveCustomScanRunnable " << static_cast<const void*>(this) << " was created";
}

ActiveCustomScanRunnable::~ActiveCustomScanRunnable() {
  OQA_TRACE(GetTracer(), kTraceDebug) << CUSTOM_TAG "ActiveCustomScanRunnable "
                                      << static_cast<const void*>(this) << " was destroyed";
  if (scanner_) scanner_->counters().OnTaskReleased();
}

oqa::result_t ActiveCustomScanRunnable::Init(const oqa::types::u16string_t& path,
                                             const CustomScanObject& templ,
                                             ActiveCustomScanner* scanner) {
  if (path.empty() || !scanner) return oqa::rc::kInvalidArgument;
  object_.path = path;
  object_.settings = templ.settings;
  scanner_ = oqa::objptr_t<ActiveCustomScanner>(scanner);
  initialized_ = true;
  return oqa::rc::kOk;
}

oqa::result_t ActiveCustomScanRunnable::Run() {
  if (!initialized_) return oqa::rc::kOk;
  oqa::ITracer* const tracer = GetTracer();
  oqa::IServiceLocator* const locator = GetServiceLocator();
  // Taken off the queue: a walk that waits for room may go on.
  scanner_->counters().OnTaskReleased();
  oqa::objptr_t<avengine::IYieldHandler> yield;
  oqa::result_t r = oqa::GetServiceAs(locator, 0, yield);
  if (oqa::Failed(r)) {
    LogFailureCode(tracer, CUSTOM_TAG "Can't query yield handler with error 0x", r);
    return oqa::rc::kOk;
  }
  r = yield->Yield();
  if (r == oqa::rc::kCancelled) {
    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Task was canceled";
    return oqa::rc::kOk;
  }
  if (oqa::Failed(r)) {
    LogFailureCode(tracer, CUSTOM_TAG "Yield finished with error 0x", r);
    return oqa::rc::kOk;
  }
  oqa::objptr_t<ISettingsManager> settings;
  r = oqa::GetServiceAs(locator, kSettingsManagerClassId, settings);
  if (oqa::Failed(r)) {
    LogFailureCode(tracer, CUSTOM_TAG "Can't query settings manager with error 0x", r);
    return oqa::rc::kOk;
  }
  LowPriorityScope low(locator, settings->GetLowScanPriority());
  const std::string shown = ShownPath(object_.path.view());
  OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Scan file <" << shown.c_str() << ">";
  oqa::objptr_t<oqa::IFileFactory> files;
  r = oqa::GetServiceAs(locator, oqa::kPlainFileFactoryService, files);
  if (oqa::Failed(r)) {
    LogFailureCode(tracer, CUSTOM_TAG "Can't get file factory interface with error 0x", r);
    return oqa::rc::kOk;
  }
  // A link or FIFO put in the file's place since the walk saw it is neither followed nor waited
  // for.
  oqa::objptr_t<oqa::IIO> file;
  r = files->CreateFile(object_.path.c_str(), oqa::kAccessRead, 3, oqa::kOpenExisting,
                        oqa::kOpenRegularOnly, file.put());
  if (oqa::Succeeded(r) && !file) r = oqa::rc::kUnexpected;
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError) << CUSTOM_TAG "Can't open file <" << shown.c_str()
                                   << "> with error 0x" << std::hex << static_cast<unsigned>(r);
    return oqa::rc::kOk;
  }
  r = scanner_->ScanObject(locator, file.get(), object_);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << CUSTOM_TAG "Scan file <" << shown.c_str() << "> ended with error 0x" << std::hex
        << static_cast<unsigned>(r);
  }
  return oqa::rc::kOk;
}

oqa::result_t CreateActiveCustomScanner(oqa::IServiceLocator* locator,
                                        ActiveCustomScanner** out) noexcept {
  if (!out) return oqa::rc::kInvalidArgument;
  *out = nullptr;
  oqa::Object<ActiveCustomScanner, oqa::LocatorObjectFactory>* object = nullptr;
  const oqa::result_t r = oqa::CreateObjectNoQuery<ActiveCustomScanner>(locator, &object);
  if (oqa::Succeeded(r)) *out = object;
  return r;
}

oqa::result_t CreateActiveCustomScanRunnable(oqa::IServiceLocator* locator,
                                             ActiveCustomScanRunnable** out) noexcept {
  if (!out) return oqa::rc::kInvalidArgument;
  *out = nullptr;
  oqa::Object<ActiveCustomScanRunnable, oqa::LocatorObjectFactory>* object = nullptr;
  const oqa::result_t r = oqa::CreateObjectNoQuery<ActiveCustomScanRunnable>(locator, &object);
  if (oqa::Succeeded(r)) *out = object;
  return r;
}

}  // namespace zeph::avs
