// What the module-unload test and its probe module agree on: one class id and one interface.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"

namespace oqa::test {

inline constexpr clsid_t kModuleProbeClass = 0x5eed0b1e;

class IModuleProbe : public IObject {
 public:
  static constexpr iid_t kIid = 0x5eed0b1f;
  // The live-object count of the module that made the probe.
  virtual std::int32_t ModuleObjectCount() = 0;

 protected:
  ~IModuleProbe() = default;
};

}  // namespace oqa::test
