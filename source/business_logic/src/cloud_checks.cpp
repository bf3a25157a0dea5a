// The checks of the updatable components and of the cloud service, the statistics and the update
// check. They need the service manager's components, which this build does not load: each
// answers 0x80000043.
#include "bl_internal.h"
#include "source/business_logic/business_logic.h"

namespace zeph::bl {

using oqa::result_t;
namespace rc = oqa::rc;

result_t BusinessLogic::CheckUpdatableServices() { return rc::kNotImplemented; }

result_t BusinessLogic::PingRpn() { return rc::kNotImplemented; }

result_t BusinessLogic::SendPqkStatistics() { return rc::kNotImplemented; }

result_t BusinessLogic::SendRpnqStatistics() { return rc::kNotImplemented; }

result_t BusinessLogic::InitUpdater() { return rc::kNotImplemented; }

void BusinessLogic::CheckForUpdates(bool) {}

}  // namespace zeph::bl
