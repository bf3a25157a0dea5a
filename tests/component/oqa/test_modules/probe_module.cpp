// A minimal loadable module over the static framework: one probe class and the two entry points.
#include "probe_module.h"
#include "component/oqa/rtl/module_export.h"
#include "component/oqa/rtl/objbase.h"

namespace oqa::test {
namespace {

// Takes its allocator from the caller's locator, as every locator-made component does.
class ModuleProbe : public ObjectRootEx<ServiceStrategyAdapter<AllocatorProvider>>,
                    public Implements<IModuleProbe> {
 public:
  explicit ModuleProbe(IServiceLocator* locator) : ObjectRootEx(locator) {}
  std::int32_t ModuleObjectCount() override { return GetModuleObjectCount(); }
};

}  // namespace
}  // namespace oqa::test

OQA_MODULE_EXPORT oqa::result_t oqaGetObjectFactory(oqa::IServiceLocator* locator,
                                                    oqa::clsid_t clsid, oqa::IObjectFactory** out) {
  return oqa::GetObjectFactoryFor<oqa::test::ModuleProbe>(oqa::test::kModuleProbeClass, locator,
                                                          clsid, out);
}

OQA_MODULE_EXPORT oqa::result_t oqaCanUnloadModule() {
  return oqa::GetModuleObjectCount() == 0 ? oqa::rc::kOk : oqa::rc::kFalse;
}
