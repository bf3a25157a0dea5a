// Creation of the framework's property bag.
#include "component/oqa/types/property_bag.h"

namespace oqa {

result_t CreatePropertyBag(IServiceLocator* locator, iid_t iid, void** out) noexcept {
  if (!out) return rc::kInvalidArgument;
  *out = nullptr;
  objptr_t<IPropertyBag> bag;
  const result_t r = CreateSimpleObject<PropertyBag>(bag, locator);
  if (Failed(r)) return r;
  if (iid != 0 && iid != IPropertyBag::kIid) return rc::kInterfaceNotSupported;  // bag released
  *out = bag.detach();
  return rc::kOk;
}

}  // namespace oqa
