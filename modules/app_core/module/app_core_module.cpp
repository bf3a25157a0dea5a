// The entry points of libapp_core.so, the service-manager module.
#include "component/oqa/rtl/module_export.h"
#include "modules/app_core/service_manager.h"
#include "modules/avengine/providers/services.h"
#include "modules/avengine/services.h"
#include "modules/rpn/cloud_library.h"

namespace {

// Every library linked into the module adds its rows here.
const app_core::service_manager::TableBuilder kTableBuilders[] = {
    &app_core::AppendServices,
    &avengine::AppendServices,
    &avengine_providers::AppendServices,
    static_cast<app_core::service_manager::TableBuilder>(&rpn::AppendServices),
};

}  // namespace

OQA_MODULE_EXPORT oqa::result_t oqaGetObjectFactory(oqa::IServiceLocator* locator,
                                                    oqa::clsid_t clsid, oqa::IObjectFactory** out) {
  return app_core::service_manager::GetServiceManagerCreatorFactory(kTableBuilders, locator, clsid,
                                                                    out);
}

// 0 when no object of the module is alive, 1 ("False") otherwise.
OQA_MODULE_EXPORT oqa::result_t oqaCanUnloadModule() {
  return oqa::GetModuleObjectCount() == 0 ? oqa::rc::kOk : oqa::rc::kFalse;
}
