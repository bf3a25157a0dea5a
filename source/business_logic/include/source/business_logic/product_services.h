// The program's own services, registered by class id once the service manager is up and taken out
// again in the reverse order, and the start of the scanning engine through the service manager.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/services/service_registry.h"
#include "modules/api/avengine/engine.h"
#include "modules/api/avengine/engine_settings.h"
#include "modules/api/service_manager.h"

namespace zeph::srv {

// A component unit's factory getter, keyed by class id.
using FactoryGetter = oqa::result_t (*)(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                        oqa::IObjectFactory** out);

// One row of the product services table: the service id is also the class id, the first
// interface id is the one asked of the factory, and every id of the row is registered.
struct ProductService {
  const char* logName;
  const char* unregisterName;  // the name Deinit's line gives the service
  oqa::service_id_t serviceId;
  const oqa::iid_t* iids;
  std::size_t iidCount;
  FactoryGetter getter;

  oqa::IidRange Iids() const noexcept { return {iids, iids + iidCount}; }
};

// The table in registration order.
std::span<const ProductService> ProductServices() noexcept;

// Registers every row (failures are only logged), then starts the machine identifier's
// computation; always 0.
oqa::result_t RegisterProductServices(oqa::IServiceLocator* locator);
oqa::result_t RegisterService(oqa::IServiceLocator* locator, oqa::service_id_t service_id,
                              oqa::IidRange iids, FactoryGetter getter, const char* name);
// The rows in reverse order; always 0.
oqa::result_t UnregisterProductServices(oqa::IServiceLocator* locator);
oqa::result_t UnregisterService(oqa::IServiceLocator* locator, oqa::service_id_t service_id,
                                const char* name);

// The engine with one reference in out, initialised with the settings manager's engine
// settings by a creation handler that lives only for the call.
oqa::result_t InitEngine(oqa::IServiceLocator* locator, oqa::objptr_t<avengine::IEngine>& out);

}  // namespace zeph::srv

namespace zeph::bl {

// The file of a module path: its folder part (with the last "/") + "lib" + its name + ".so".
oqa::types::u16string_t MakeModuleFileName(const oqa::types::u16string_t& module_path);

}  // namespace zeph::bl

namespace zeph {

// Hands the engine its settings when the service manager creates it.
class EngineInitHandler : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                          public oqa::Implements<app_core::service_manager::IServiceHandler> {
 public:
  // Throws "Can't get interface" when the locator has no allocator or tracer.
  EngineInitHandler(oqa::IServiceLocator* locator, const avengine::EngineSettings& settings);

  std::uint32_t GetFlags() override { return 1; }
  oqa::result_t OnServiceCreated(oqa::service_id_t service_id, oqa::IObject* service) override;
  oqa::result_t OnServiceReleased(oqa::service_id_t, oqa::IObject*) override {
    return oqa::rc::kOk;
  }

 private:
  avengine::EngineSettings settings_;
};

}  // namespace zeph
