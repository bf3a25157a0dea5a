// The factory interface every component unit offers for its class ids.
#pragma once

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/services/service_locator.h"

namespace oqa {

class IObjectFactory : public IObject {
 public:
  static constexpr iid_t kIid = 0x80077a33;
  virtual result_t CreateInstance(IServiceLocator* locator, iid_t iid, void** out) = 0;

 protected:
  ~IObjectFactory() = default;
};

}  // namespace oqa
