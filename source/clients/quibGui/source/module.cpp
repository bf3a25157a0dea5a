// The entry points of libQuibGui.so, the interface module.
#include <exception>

#include "BusinessLogicGuiOqaFactory.h"
#include "component/oqa/rtl/iobject_factory.h"
#include "component/oqa/rtl/module_count.h"
#include "component/oqa/rtl/module_export.h"
#include "component/oqa/rtl/object_factory.h"
#include "resources.h"
#include "source/business_logic/client_api/client_factories.h"

namespace {
// The bundle is registered when the module is loaded (rcc's own initialiser does it and undoes it
// at unloading); naming it here links it into the module.
const bool kBundleRegistered = quibgui::RegisterResources();
}  // namespace

OQA_MODULE_EXPORT oqa::result_t oqaGetObjectFactory(oqa::IServiceLocator* locator,
                                                    oqa::clsid_t clsid, oqa::IObjectFactory** out) {
  if (clsid == oqa::kTerminateClassId) std::terminate();
  if (out != nullptr) *out = nullptr;
  if (clsid != zeph::client::kClientFactoryClassId) return oqa::rc::kNotImplemented;
  return oqa::GetObjectFactoryFor<zeph::bl::BusinessLogicGuiOqaFactory>(
      zeph::client::kClientFactoryClassId, locator, clsid, out);
}

// 0 when no object of the module is alive, 1 ("False") otherwise.
OQA_MODULE_EXPORT oqa::result_t oqaCanUnloadModule() {
  return oqa::GetModuleObjectCount() == 0 ? oqa::rc::kOk : oqa::rc::kFalse;
}
