// The base interface of every component and the interface-id convention.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/result.h"

namespace oqa {

// 32-bit identifiers of interfaces, classes and services.
using iid_t = std::uint32_t;
using clsid_t = std::uint32_t;
using service_id_t = std::uint32_t;

// Every interface derives from IObject, declares `static constexpr iid_t kIid` and appends its
// own operations after these three. A pointer handed out by QueryInterface, a locator or a
// factory carries one reference, which its receiver releases.
class IObject {
 public:
  static constexpr iid_t kIid = 0;  // id 0 asks an object for its default interface

  // Returns the count after the increment (0 for automatic objects).
  virtual std::uint32_t AddRef() = 0;
  // Returns the count after the decrement (0 for automatic objects).
  virtual std::uint32_t Release() = 0;
  // 0 with one added reference, or 0x80000001 with *out set to null.
  virtual result_t QueryInterface(iid_t iid, void** out) = 0;

 protected:
  ~IObject() = default;
};

}  // namespace oqa
