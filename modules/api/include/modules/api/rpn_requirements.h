// What the cloud-reputation library asks of the product: the identity of the machine.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"

namespace rpn::requirements {

class IMachineIdProvider : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xe619ee58;
  // The 16 bytes of the machine id once its calculation has finished (the caller waits for it
  // until then); 0x8000006b before the provider is initialised, a failure code without an id.
  virtual oqa::result_t GetMachineId(std::uint8_t id[16]) = 0;

 protected:
  ~IMachineIdProvider() = default;
};

}  // namespace rpn::requirements
