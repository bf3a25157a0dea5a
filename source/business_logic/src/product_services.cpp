// The framework's service manager, the product services registered around it and the scanning
// engine it creates. This build of the program loads no service manager: the steps answer
// 0x80000043 and the releases find nothing to release.
#include "bl_internal.h"
#include "source/business_logic/business_logic.h"

namespace zeph::bl {

using oqa::result_t;
namespace rc = oqa::rc;

result_t BusinessLogic::LoadServiceManager() { return rc::kNotImplemented; }

result_t BusinessLogic::ReleaseServiceManager() { return rc::kOk; }

result_t BusinessLogic::UnregisterProductServices() { return rc::kOk; }

result_t BusinessLogic::InitEngine() { return rc::kNotImplemented; }

result_t BusinessLogic::GetEngineInfo(std::uint64_t&, std::uint64_t&) {
  return rc::kNotImplemented;
}

result_t BusinessLogic::CheckBases() { return rc::kNotImplemented; }

}  // namespace zeph::bl
