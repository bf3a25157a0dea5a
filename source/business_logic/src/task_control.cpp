// The scan lists and the task manager behind the client's commands. This build runs no task:
// the set-up steps and the task commands answer 0x80000043 and there is nothing to stop.
#include "bl_internal.h"
#include "source/business_logic/business_logic.h"

namespace zeph::bl {

using oqa::result_t;
namespace rc = oqa::rc;

result_t BusinessLogic::CreateTaskManager() { return rc::kNotImplemented; }

void BusinessLogic::StopAllTasks() {}

result_t BusinessLogic::StartMalwareScanTask(const malware_scan::_TaskParameters&, std::uintptr_t,
                                             std::uint32_t*) {
  return rc::kNotImplemented;
}

result_t BusinessLogic::StartAnomalyDetectionTask(malware_scan::IScanEventObserver*&,
                                                  std::uintptr_t, std::uint32_t*) {
  return rc::kNotImplemented;
}

result_t BusinessLogic::StopTask(const std::uint32_t&) { return rc::kNotImplemented; }

result_t BusinessLogic::PrepareToOsReboot() {
  OQA_TRACE(GetTracer(), detail::kTraceInfo) << BL_TAG "Prepare to OS reboot";
  return rc::kOk;
}

}  // namespace zeph::bl
