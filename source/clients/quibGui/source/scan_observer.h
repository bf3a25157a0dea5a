// The scan task's faces that the graphical client answers: the task events, the scan
// notifications and the threat questions. The records they carry belong to the scan tasks and
// are only named here; the client reads none of them yet.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"
#include "source/business_logic/client_api/program_controller.h"

namespace zeph::malware_scan {
struct ObjectInfo;
struct ThreatInfo;
struct ObjectScanResult;
struct ObjectDisinfectionResult;
using ThreatAction = std::uint8_t;
}  // namespace zeph::malware_scan

namespace zeph::task {

// The start, stop and end of a task; each receives the task's identifier.
class ITaskEventObserver : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xe0d3660e;
  virtual oqa::result_t OnTaskStart(const std::uint32_t* taskId) = 0;
  virtual oqa::result_t OnTaskStop(const std::uint32_t* taskId) = 0;
  virtual oqa::result_t OnTaskFinish(const std::uint32_t* taskId) = 0;

 protected:
  ~ITaskEventObserver() = default;
};

}  // namespace zeph::task

namespace zeph::malware_scan {

// What a malware-scan task tells its observers, in slot order after the task events. The task
// ignores every answer.
class IScanEventObserver : public task::ITaskEventObserver {
 public:
  static constexpr oqa::iid_t kIid = 0x641f3d6c;
  virtual oqa::result_t OnScanStarted(const ScannerList& scanners, bool adPass) = 0;
  virtual oqa::result_t OnScannerCreated(const ScannerInfo& scanner, std::uint32_t areas) = 0;
  virtual oqa::result_t OnScannerStarted(const ScannerInfo& scanner, std::uint32_t number,
                                         std::uint32_t count) = 0;
  virtual oqa::result_t OnProgressCalculationStarted(const ScannerInfo& scanner) = 0;
  virtual oqa::result_t OnProgressCalculationFinished(const ScannerInfo& scanner) = 0;
  virtual oqa::result_t OnScanFinishing(bool activeDisinfectionStarted) = 0;
  virtual oqa::result_t OnScanFinished(bool adPass) = 0;
  virtual oqa::result_t OnProgress(std::uint32_t percent) = 0;
  virtual oqa::result_t OnObjectScanStarted(const ObjectInfo& object) = 0;
  virtual oqa::result_t OnObjectScanFinished(const ObjectInfo& object,
                                             const ObjectScanResult& result) = 0;
  virtual oqa::result_t OnThreatDetected(const ThreatInfo& threat) = 0;
  virtual oqa::result_t OnActionSelected(const ThreatInfo& threat, const ThreatAction* action) = 0;
  virtual oqa::result_t OnDisinfectionStarted(bool adPass) = 0;
  virtual oqa::result_t OnDisinfectionFinished(bool adPass) = 0;
  virtual oqa::result_t OnObjectDisinfectionStarted(const ObjectInfo& object,
                                                    const ThreatAction* action) = 0;
  virtual oqa::result_t OnObjectDisinfectionFinished(const ThreatInfo& threat,
                                                     const ObjectDisinfectionResult& result) = 0;
  virtual oqa::result_t OnActiveDisinfectionStarted() = 0;
  virtual oqa::result_t OnPrepareToOsReboot() = 0;

 protected:
  ~IScanEventObserver() = default;
};

// The questions a malware-scan task puts to its client.
class IThreatDisinfector : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xe04ea389;
  // True when the client set the selected action of every entry.
  virtual bool SelectActions(oqa::types::vector_t<ThreatInfo>& threats) = 0;
  // Whether active disinfection may run.
  virtual bool RequestAdvancedDisinfection() = 0;
  virtual void SetStopButtonState(bool blocked) = 0;
  virtual void SetExitButtonState(bool blocked) = 0;

 protected:
  ~IThreatDisinfector() = default;
};

}  // namespace zeph::malware_scan
