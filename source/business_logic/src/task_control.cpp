// The scan lists and the task manager behind the client's commands. This build runs no task:
// the set-up steps answer 0x80000043 and there is nothing to stop.
#include "bl_internal.h"
#include "source/business_logic/business_logic.h"

namespace zeph::bl {

using oqa::result_t;
namespace rc = oqa::rc;

result_t BusinessLogic::SetupDefaultTaskParameters() { return rc::kNotImplemented; }

result_t BusinessLogic::CreateTaskManager() { return rc::kNotImplemented; }

void BusinessLogic::StopAllTasks() {}

}  // namespace zeph::bl
