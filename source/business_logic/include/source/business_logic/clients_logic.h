// The business logic's view of the clients logic: the component that chooses, loads, creates and
// holds the client and is the business logic's one door to it.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/services/service_locator.h"
#include "source/business_logic/client_api/client_interfaces.h"
#include "source/cmdline/cmdline_parameters.h"
#include "source/stores/product_info.h"

namespace zeph::bl {

// Driven in two stages: Init early in the start-up (the initialisation client), InitializeClient
// late (the main client); Deinit drops both, the last release unloads a client module.
class IBaseClientsLogic : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x907fff13;
  // Chooses the client ("-ui" module, the console client in silent mode, else the interface
  // module next to the program) and obtains its initialisation client.
  virtual oqa::result_t Init(const ProductInfo& product, const CmdlineParameters& parameters) = 0;
  virtual bool IsInitClientInitialized() = 0;
  // Obtains the main client from the factory Init chose; databases_time is a file time (ticks
  // since 1601), 0 when unknown.
  virtual oqa::result_t InitializeClient(oqa::IServiceLocator* locator, const ProductInfo& product,
                                         const std::uint64_t& databases_time) = 0;
  virtual bool IsClientInitialized() = 0;
  // 0x80000067 when *out is set, 0x8000006b while neither client is held.
  virtual oqa::result_t GetClientRequester(IClientRequester** out) = 0;
  // Releases the clients and factories; the module stays loaded. Always 0.
  virtual oqa::result_t Deinit() = 0;

 protected:
  ~IBaseClientsLogic() = default;
};

}  // namespace zeph::bl
