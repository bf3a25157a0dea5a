// The generic object factory and the body of a unit's factory getter.
#pragma once

#include <exception>

#include "component/oqa/rtl/iobject_factory.h"
#include "component/oqa/rtl/object.h"

namespace oqa {

// Creates instances of T through the caller's locator.
template <class T>
class GenericObjectFactory : public ObjectRootEx<NoServiceStrategy>,
                             public Implements<IObjectFactory> {
 public:
  result_t CreateInstance(IServiceLocator* locator, iid_t iid, void** out) override {
    return CreateObject<T>(locator, iid, out);
  }
};

// Reserved class id that ends the process at once.
inline constexpr clsid_t kTerminateClassId = 0xbad1bad1;

// The body of a source unit's factory getter for its class id `own`.
template <class T>
result_t GetObjectFactoryFor(clsid_t own, IServiceLocator* locator, clsid_t clsid,
                             IObjectFactory** out) noexcept {
  if (clsid == kTerminateClassId) std::terminate();
  if (!out) return rc::kInvalidArgument;
  *out = nullptr;
  if (clsid != own) return rc::kNotImplemented;
  objptr_t<IObjectFactory> factory;
  const result_t r = CreateSimpleObject<GenericObjectFactory<T>>(factory, locator);
  if (Failed(r)) return r;
  *out = factory.detach();
  return rc::kOk;
}

}  // namespace oqa
