// The business logic's commands for a client; the records of a scan the client asks for (the
// planned scanners with their targets and the task parameters) are the scan tasks'.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/services/allocator.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"
#include "source/tasks/scanner_info.h"

namespace zeph::client {

// The business logic's commands, from the client's main loop and, for StopTask and
// PrepareToOsReboot, from the interface module's own thread too.
class IProgramController : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x433a5306;
  // reserved is not read; the new task's id goes to *task_id.
  virtual oqa::result_t StartMalwareScanTask(const malware_scan::_TaskParameters& parameters,
                                             std::uintptr_t reserved, std::uint32_t* task_id) = 0;
  virtual oqa::result_t StartAnomalyDetectionTask(malware_scan::IScanEventObserver*& observer,
                                                  std::uintptr_t reserved,
                                                  std::uint32_t* task_id) = 0;
  virtual oqa::result_t StopTask(const std::uint32_t& task_id) = 0;
  // Called when the desktop session asks to end, for a reboot or a shut-down; 0.
  virtual oqa::result_t PrepareToOsReboot() = 0;

 protected:
  ~IProgramController() = default;
};

}  // namespace zeph::client
