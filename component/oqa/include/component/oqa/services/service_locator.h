// The service locator interface through which components reach each other.
#pragma once

#include "component/oqa/rtl/iobject.h"

namespace oqa {

class IServiceLocator : public IObject {
 public:
  static constexpr iid_t kIid = 0x84b5bc07;
  // Key 0 means any provider of the interface. 0x80000001 means nobody asked offers it.
  virtual result_t GetService(iid_t iid, service_id_t key, void** out) = 0;

 protected:
  ~IServiceLocator() = default;
};

}  // namespace oqa
