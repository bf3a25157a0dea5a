// The client's commands and the one task manager behind them: a malware scan with its observers,
// the anomaly detection, stopping a task, and the task manager's life.
#include <ios>
#include <mutex>
#include <utility>

#include "bl_internal.h"
#include "source/avs/restore_quarantine.h"
#include "source/avs/scanners/scanner_factory.h"
#include "source/business_logic/business_logic.h"
#include "source/reports/detailed_scan_report.h"
#include "source/reports/malware_scan_report.h"
#include "source/stores/quarantine.h"
#include "source/stores/settings_manager.h"
#include "source/tasks/anomaly_detection_task.h"
#include "source/tasks/malware_scan_task_active.h"
#include "source/tasks/malware_scan_task_offline.h"
#include "source/tasks/scan_observer.h"
#include "source/tasks/task_malware_observer.h"
#include "source/tasks/task_manager.h"

namespace zeph::bl {

using oqa::result_t;
namespace rc = oqa::rc;
using namespace detail;

namespace {

// The product's OS types: the running system, or other systems installed on the disks.
constexpr std::uint32_t kOsTypeActive = 1;
constexpr std::uint32_t kOsTypeOffline = 2;

// The cast has no run-time check. It holds because CreateTaskManager stores a TaskManager
// converted to this same base; a pointer to another kind of object must not be passed.
task::TaskManager* AsTaskManager(oqa::IObject* object) {
  return static_cast<task::TaskManager*>(object);
}

// The settings manager, and whether a finished task has asked for the reboot; logs the refusal.
result_t CheckStartAllowed(oqa::IServiceLocator* locator, oqa::ITracer* tracer, const char* refusal,
                           oqa::objptr_t<ISettingsManager>& settings) {
  // On success settings belongs to the caller, which may go on using it as StartMalwareScanTask
  // does. It is also filled when the start is refused because of the reboot, so the result
  // decides, not the pointer.
  result_t r = oqa::GetServiceAs(locator, 0, settings);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << BL_TAG "Can't get settings manager with error 0x" << std::hex << r;
    return r;
  }
  if (settings->GetRebootOnExit()) {
    OQA_TRACE(tracer, kTraceError) << BL_TAG << refusal;
    return rc::kNotInitialized;
  }
  return rc::kOk;
}

// A new task of the class through the locator's allocator, held by its runnable alone; *task
// stays valid while runnable holds it.
template <class Task, class Base>
result_t CreateTaskObject(oqa::IServiceLocator* locator, Base** task,
                          oqa::objptr_t<oqa::IRunnable>& runnable) {
  // The creation leaves one reference, which this function owns, and the query for IRunnable adds
  // the one the caller keeps. The count goes 1, 2, 1 on success; when the query fails, the Release
  // below drops the last reference and the object is gone.
  oqa::Object<Task, oqa::LocatorObjectFactory>* created = nullptr;
  const result_t r = oqa::CreateObjectNoQuery<Task>(locator, &created);
  if (oqa::Failed(r)) return r;
  const result_t asked = created->QueryInterface(oqa::IRunnable::kIid, runnable.put_void());
  // Set only when runnable holds the object; otherwise the caller's pointer keeps its value and
  // does not point at a destroyed task.
  if (oqa::Succeeded(asked)) *task = created;
  created->Release();
  return asked;
}

}  // namespace

result_t BusinessLogic::CreateTaskManager() {
  try {
    // The lock covers the check and the whole creation, so two threads calling at once cannot both
    // make a manager. The later one finds the member set and gets kAlreadyDone.
    std::lock_guard<std::recursive_mutex> lock(taskManagerLock);
    if (taskManager) return rc::kAlreadyDone;
    // The scanning service makes its scanners through the scanners' factory, and the quarantine
    // puts objects back through the scanning service's restore.
    avs::InstallScannerFactory();
    // Both hooks are set before the manager exists, so they are ready for its first task. They are
    // not undone when a later step fails; another attempt simply sets them again.
    SetQuarantineRestoreRoutine(&avs::RestoreQuarantineObject);
    oqa::Object<task::TaskManager, oqa::LocatorObjectFactory>* created = nullptr;
    result_t r = oqa::CreateObjectNoQuery<task::TaskManager>(GetServiceLocator(), &created);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << BL_TAG "Can't create task manager with error 0x" << std::hex << r;
      return r;
    }
    oqa::objptr_t<oqa::IObject> manager;
    // attach takes over the creation reference without adding one, so there is no Release here.
    // From this point an early return frees the manager.
    manager.attach(static_cast<oqa::IObject*>(created));
    r = created->Init(productInfo.osType);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << BL_TAG "Can't init task manager with error 0x" << std::hex << r;
      return r;
    }
    // Published only after Init has succeeded, so a manager whose Init failed is not handed out by
    // GetTaskManager.
    taskManager = std::move(manager);
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), BL_TAG, 3712)
}

result_t BusinessLogic::GetTaskManager(oqa::objptr_t<oqa::IObject>& out) {
  // The caller must pass an empty pointer; one that already holds something is refused and left
  // unchanged.
  if (out) return rc::kAlreadyDone;
  std::lock_guard<std::recursive_mutex> lock(taskManagerLock);
  if (!taskManager) {
    OQA_TRACE(GetTracer(), kTraceError) << BL_TAG "Task manager object is invalid";
    return rc::kNotInitialized;
  }
  // The copy is made under the lock and gives the caller a reference of its own. The manager
  // therefore stays alive for the caller even if StopAllTasks empties the member right afterwards.
  out = taskManager;
  return rc::kOk;
}

// Also ends the manager's service here: once the member is emptied, GetTaskManager answers
// kNotInitialized, so StopTask and both start methods fail until CreateTaskManager is called
// again.
void BusinessLogic::StopAllTasks() {
  oqa::objptr_t<oqa::IObject> manager;
  {
    std::lock_guard<std::recursive_mutex> lock(taskManagerLock);
    // Only the handover happens under the lock, and the tasks are stopped after it is released.
    // Stopping may take time, and a thread that asks for the manager meanwhile gets an answer
    // instead of waiting.
    manager = std::move(taskManager);
  }
  if (manager) (void)AsTaskManager(manager.get())->StopAllTasks();
}

// Adds the observers in the order logging, client, malware report, detailed report. The client's
// own is added without a condition; the others are left out when they cannot be made, and the
// detailed one also when it was not asked for.
result_t BusinessLogic::FillNotifiers(const malware_scan::_TaskParameters& parameters,
                                      task::_MalwareScanParameters& scan) {
  try {
    // The creator logs why an observer cannot be made; the scan goes on without it.
    oqa::objptr_t<malware_scan::IScanEventObserver> logging;
    // The callback keeps a plain this pointer, so the BusinessLogic must outlive the observer.
    if (oqa::Succeeded(tasks::CreateTaskMalwareObserver(
            GetServiceLocator(), [this] { OnRebootComing(); }, logging.put()))) {
      scan.observers.push_back(std::move(logging));
    }
    // StartMalwareScanTask has refused a null observer before it calls here, so this entry is not
    // empty.
    scan.observers.push_back(oqa::objptr_t<malware_scan::IScanEventObserver>(parameters.observer));
    oqa::objptr_t<malware_scan::IScanEventObserver> report;
    if (oqa::Succeeded(report::CreateMalwareScanReport(GetServiceLocator(), true, report.put()))) {
      scan.observers.push_back(std::move(report));
    }
    if (cmdlineParameters.detailedReports) {
      // A detailed report that cannot be made is told at the end of the scan, as one that
      // cannot be written.
      oqa::objptr_t<malware_scan::IScanEventObserver> details;
      // The status is kept in the scan's parameters instead of being returned, which lets it
      // travel with the task until the scan ends.
      scan.detailsStatus = report::CreateDetailedScanReport(
          GetServiceLocator(), productFolder.c_str(), !cmdlineParameters.dontEncrypt,
          static_cast<std::int32_t>(productInfo.osType), details.put());
      if (oqa::Succeeded(scan.detailsStatus)) {
        // A plain pointer that holds no reference: the entry pushed next keeps the object alive,
        // so that entry must not be removed while details is in use. It has to be read before the
        // move, which takes the object out of the local pointer.
        scan.details = details.get();
        scan.observers.push_back(std::move(details));
      }
    }
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), BL_TAG, 2433)
}

result_t BusinessLogic::StartMalwareScanTask(const malware_scan::_TaskParameters& parameters,
                                             std::uintptr_t, std::uint32_t* task_id) {
  try {
    // Checked before anything is changed, so a refused call touches neither the settings nor the
    // trace.
    if (parameters.scanners.empty() || parameters.observer == nullptr ||
        parameters.disinfector == nullptr) {
      return rc::kInvalidArgument;
    }
    oqa::objptr_t<ISettingsManager> settings;
    result_t r = CheckStartAllowed(GetServiceLocator(), GetTracer(),
                                   "Can't start new malware task due to reboot", settings);
    if (oqa::Failed(r)) return r;
    // The priority goes into the settings manager rather than into the scan's parameters, and it
    // is set before the task is created. If it cannot be set, no scan starts.
    r = settings->SetLowScanPriority(cmdlineParameters.lowScanPriority);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << BL_TAG "Can't set low scan priority with error 0x" << std::hex << r;
      return r;
    }
    OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Starting malware scan task";

    task::_MalwareScanParameters scan(GetAllocator());
    // The parameters are the caller's and constant, so the scanner list is copied; the scan's own
    // set is later moved into the task manager.
    scan.scanners = parameters.scanners;
    (void)FillNotifiers(parameters, scan);
    scan.adScanners = adScanners;
    scan.disinfector.copy_from(parameters.disinfector);
    scan.skipLowDanger = parameters.skipLowDanger;

    task::MalwareScanTask* task = nullptr;
    oqa::objptr_t<oqa::IRunnable> runnable;
    switch (productInfo.osType) {
      case kOsTypeActive:
        r = CreateTaskObject<task::MalwareScanTaskActive>(GetServiceLocator(), &task, runnable);
        break;
      case kOsTypeOffline:
        r = CreateTaskObject<task::MalwareScanTaskOffline>(GetServiceLocator(), &task, runnable);
        break;
      default:
        // No object is made here, and runnable stays empty. PrepareAdmission sees the failed
        // result first and returns before it uses that pointer.
        r = rc::kNotImplemented;
    }
    TaskHandles handles;
    r = PrepareAdmission(r, "Can't create malware scan task object", runnable.get(), handles);
    if (oqa::Failed(r)) return r;
    // The handles live until the call returns, so manager and task stay valid even if StopAllTasks
    // runs at the same time. The parameters are moved and must not be used after this; task is
    // only borrowed from runnable.
    return AsTaskManager(handles.manager.get())
        ->AddMalwareScanTask(std::move(scan), task, runnable.get(), handles.controller.get(),
                             task_id);
  }
  BL_CATCH_ALL_RETURN(GetTracer(), BL_TAG, 3569)
}

result_t BusinessLogic::StartAnomalyDetectionTask(malware_scan::IScanEventObserver*& observer,
                                                  std::uintptr_t, std::uint32_t* task_id) {
  try {
    if (observer == nullptr) return rc::kInvalidArgument;
    // Anomaly detection exists for the running system only. The refusal comes before the settings
    // are asked for, so an offline product gets kInvalidType even when a reboot is due.
    if (productInfo.osType != kOsTypeActive) return rc::kInvalidType;
    oqa::objptr_t<ISettingsManager> settings;
    result_t r =
        CheckStartAllowed(GetServiceLocator(), GetTracer(),
                          "Can't start new anomaly detection task due to reboot", settings);
    if (oqa::Failed(r)) return r;
    OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Starting anomaly detection task";

    // The client first; the logging observer has no reboot to pass on here.
    task::AnomalyDetectionParameters observers(GetAllocator());
    observers.push_back(oqa::objptr_t<malware_scan::IScanEventObserver>(observer));
    oqa::objptr_t<malware_scan::IScanEventObserver> logging;
    if (oqa::Succeeded(
            tasks::CreateTaskMalwareObserver(GetServiceLocator(), nullptr, logging.put()))) {
      // If the logging observer cannot be made, detection goes on with the client's alone.
      observers.push_back(std::move(logging));
    }

    task::AnomalyDetectionTask* task = nullptr;
    oqa::objptr_t<oqa::IRunnable> runnable;
    r = CreateTaskObject<task::AnomalyDetectionTask>(GetServiceLocator(), &task, runnable);
    TaskHandles handles;
    r = PrepareAdmission(r, "Can't create anomaly detection task object", runnable.get(), handles);
    if (oqa::Failed(r)) return r;
    return AsTaskManager(handles.manager.get())
        ->AddAnomalyDetectionTask(observers, task, runnable.get(), handles.controller.get(),
                                  task_id);
  }
  BL_CATCH_ALL_RETURN(GetTracer(), BL_TAG, 3660)
}

// The part both start methods share. It takes the creation's result as an argument, so a failed
// creation is traced here with the caller's wording and goes back unchanged, with handles still
// empty.
result_t BusinessLogic::PrepareAdmission(result_t created, const char* creation_failure,
                                         oqa::IRunnable* runnable, TaskHandles& handles) {
  if (oqa::Failed(created)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG << creation_failure << " with error 0x" << std::hex << created;
    return created;
  }
  // The controller is another interface of the same task object, so stopping through it reaches
  // the very task that runnable runs.
  result_t r = oqa::QueryInterfaceAs(runnable, handles.controller);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't query controller from task object with error 0x" << std::hex << r;
    return r;
  }
  // Needs handles.manager to be empty, which holds for the fresh TaskHandles both callers pass. A
  // missing manager is already traced in there.
  return GetTaskManager(handles.manager);
}

result_t BusinessLogic::StopTask(const std::uint32_t& task_id) {
  try {
    OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Stoping task ID <" << task_id << ">";
    oqa::objptr_t<oqa::IObject> manager;
    const result_t r = GetTaskManager(manager);
    if (oqa::Failed(r)) return r;
    // The lock is free again by now; the local reference alone keeps the manager alive during the
    // call. What an unknown id leads to is the manager's decision, and its result is passed on.
    return AsTaskManager(manager.get())->StopTask(task_id);
  }
  BL_CATCH_ALL_RETURN(GetTracer(), BL_TAG, 3681)
}

// Leaves a trace line and reports success. Flushing the filesystems and the reboot itself are done
// by RebootSystem.
result_t BusinessLogic::PrepareToOsReboot() {
  OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Prepare to OS reboot";
  return rc::kOk;
}

}  // namespace zeph::bl
