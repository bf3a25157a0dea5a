// The framework's path-variable resolver: texts with %NAME% references expanded.
#pragma once

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/types/string.h"

namespace oqa {

class IEnvironment : public IObject {
 public:
  static constexpr iid_t kIid = 0x6dd4bcbb;
  // Replaces every %NAME% whose variable is set; a name without a value stays as written.
  virtual result_t ExpandEnvironmentVars(const char16_t* text, types::u16string_t* out) = 0;

 protected:
  ~IEnvironment() = default;
};

}  // namespace oqa
