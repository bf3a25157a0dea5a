// Getting an interface a component cannot work without, or throwing.
#pragma once

#include "component/oqa/rtl/error_handling/exception.h"
#include "component/oqa/rtl/iobject.h"
#include "component/oqa/services/service_locator.h"

namespace oqa {

inline constexpr char kObjClientFile[] =
    "component/oqa/include/component/oqa/rtl/error_handling/../objclient";
inline constexpr int kObjClientLine = 103;

// Answers the interface with one reference, or throws GetInterfaceException "Can't get
// interface" carrying the id, the key and the locator's result.
template <class I>
I* GetInterfaceOrThrow(IServiceLocator* locator, service_id_t key) {
  void* p = nullptr;
  const result_t r = locator ? locator->GetService(I::kIid, key, &p) : rc::kInvalidArgument;
  if (Failed(r) || !p) {
    throw GetInterfaceException(kObjClientFile, kObjClientLine, "Can't get interface", I::kIid, key,
                                Failed(r) ? r : rc::kUnexpected);
  }
  return static_cast<I*>(p);
}

}  // namespace oqa
