// A service of the client's locator, with a reference for the caller.
#pragma once

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/rtl/result.h"
#include "component/oqa/services/service_locator.h"

namespace zeph::bl {

// Null with the cause in *result when the locator has no such service (or there is no locator).
template <class I>
I* QueryClientService(oqa::IServiceLocator* locator, oqa::result_t* result) {
  void* service = nullptr;
  *result = locator != nullptr ? locator->GetService(I::kIid, 0, &service) : oqa::rc::kUnexpected;
  if (oqa::Failed(*result)) return nullptr;
  if (service == nullptr) *result = oqa::rc::kUnexpected;
  return static_cast<I*>(service);
}

}  // namespace zeph::bl
