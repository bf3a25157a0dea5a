// The interfaces around a malware-scan task: the observers that receive its notifications, the
// client that chooses the actions for its threats, the controller that stops it, and the
// parameters it is started with.
//
// Overview: a task delivers every notification to every observer of its list, in list order, on
// the thread that raised it (the task's pool thread, or a thread of the scanning service for the
// per-scanner and per-object ones, or the caller of Stop for OnTaskStop and OnScanFinishing),
// while it holds its lock shared.
//
// Warning: several deliveries can run at the same time, so an observer accepts calls from
// several threads at once. Records passed by reference are valid only during the call; an
// observer copies what it keeps. The task ignores what a notification returns, and a throwing
// observer costs only itself the notification.
//
// Typical use: the business logic fills _MalwareScanParameters with its observers (one reference
// each) and the client's disinfector and hands it to the task manager.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/rtl/objptr.h"
#include "component/oqa/types/vector.h"
#include "source/tasks/scan_records.h"

namespace zeph::task {

// Who a task is: the id the task manager gave it and the product's operating-system type.
struct TaskIdentity {
  std::uint32_t id = 0;
  std::uint32_t mode = 0;
  oqa::result_t status = 0;  // how the task ended, set by the time of OnTaskFinish
  // The first observer that could not finish its record (a report not written), told to the
  // observers after it; OnTaskFinish goes to the observers last to first.
  oqa::result_t recordStatus = 0;
  // The same for the detailed report, which is told apart (also one that could not be made).
  oqa::result_t detailsStatus = 0;
};

class ITaskEventObserver : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xe0d3660e;
  virtual oqa::result_t OnTaskStart(const TaskIdentity* task) = 0;
  virtual oqa::result_t OnTaskStop(const TaskIdentity* task) = 0;
  virtual oqa::result_t OnTaskFinish(const TaskIdentity* task) = 0;

 protected:
  ~ITaskEventObserver() = default;
};

// Stops a running task from any thread; returns before the task has ended.
class ITaskController : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x8a0f9f2a;
  virtual void Stop() = 0;

 protected:
  ~ITaskController() = default;
};

}  // namespace zeph::task

namespace zeph::malware_scan {

// The 21 notifications of a malware scan, the three of ITaskEventObserver first. ad_pass is true
// during the second, active-disinfection pass.
class IScanEventObserver : public task::ITaskEventObserver {
 public:
  static constexpr oqa::iid_t kIid = 0x641f3d6c;
  virtual oqa::result_t OnScanStarted(const ScannerList& scanners, bool ad_pass) = 0;
  virtual oqa::result_t OnScannerCreated(const ScannerInfo& scanner, std::uint32_t area_flags) = 0;
  virtual oqa::result_t OnScannerStarted(const ScannerInfo& scanner, std::uint32_t number,
                                         std::uint32_t count) = 0;
  virtual oqa::result_t OnProgressCalculationStarted(const ScannerInfo& scanner) = 0;
  virtual oqa::result_t OnProgressCalculationFinished(const ScannerInfo& scanner) = 0;
  virtual oqa::result_t OnScanFinishing(bool active_disinfection_started) = 0;
  virtual oqa::result_t OnScanFinished(bool ad_pass) = 0;
  virtual oqa::result_t OnProgress(std::uint32_t percent) = 0;
  virtual oqa::result_t OnObjectScanStarted(const ObjectInfo& object) = 0;
  // Comes after the object's OnThreatDetected notifications.
  virtual oqa::result_t OnObjectScanFinished(const ObjectInfo& object,
                                             const ObjectScanResult& result) = 0;
  virtual oqa::result_t OnThreatDetected(const ThreatInfo& threat) = 0;
  virtual oqa::result_t OnActionSelected(const ThreatInfo& threat, const std::uint8_t* action) = 0;
  virtual oqa::result_t OnDisinfectionStarted(bool ad_pass) = 0;
  virtual oqa::result_t OnDisinfectionFinished(bool ad_pass) = 0;
  virtual oqa::result_t OnObjectDisinfectionStarted(const ObjectInfo& object,
                                                    const std::uint8_t* action) = 0;
  virtual oqa::result_t OnObjectDisinfectionFinished(const ThreatInfo& threat,
                                                     const ObjectDisinfectionResult& result) = 0;
  virtual oqa::result_t OnActiveDisinfectionStarted() = 0;
  virtual oqa::result_t OnPrepareToOsReboot() = 0;

 protected:
  ~IScanEventObserver() = default;
};

// The client's side of a scan: the action choice and the buttons it owns.
class IThreatDisinfector : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xe04ea389;
  // True when the client set the selected action of every entry; the call may block while the
  // user decides.
  virtual bool SelectActions(oqa::types::vector_t<ThreatInfo>& threats) = 0;
  // Whether active disinfection may run.
  virtual bool RequestAdvancedDisinfection() = 0;
  virtual void SetStopButtonState(bool blocked) = 0;
  virtual void SetExitButtonState(bool blocked) = 0;

 protected:
  ~IThreatDisinfector() = default;
};

}  // namespace zeph::malware_scan

namespace zeph::task {

// What a malware-scan task receives. The record owns one reference to each observer and to the
// disinfector; it releases the disinfector first, then the observers in order, then the two
// scanner lists.
struct _MalwareScanParameters {
  explicit _MalwareScanParameters(oqa::IAllocator* allocator = nullptr)
      : scanners(allocator), adScanners(allocator), observers(allocator) {}

  malware_scan::ScannerList scanners;    // the planned scanners, in the client's order
  malware_scan::ScannerList adScanners;  // the active-disinfection pass's list; may be empty
  oqa::types::vector_t<oqa::objptr_t<malware_scan::IScanEventObserver>> observers;
  oqa::objptr_t<malware_scan::IThreatDisinfector> disinfector;
  bool skipLowDanger = false;
  // The detailed report when asked for: one of observers, or null with detailsStatus telling
  // why it could not be made.
  malware_scan::IScanEventObserver* details = nullptr;
  oqa::result_t detailsStatus = 0;
};

}  // namespace zeph::task
