// The registry of the program's own services, the chain of further locators, and the helpers
// that register one service through any locator.
#pragma once

#include <cstddef>

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/services/service_locator.h"

namespace oqa {

// The interface ids one service is registered for: [first, last).
struct IidRange {
  const iid_t* first = nullptr;
  const iid_t* last = nullptr;

  constexpr IidRange() noexcept = default;
  constexpr IidRange(const iid_t* f, const iid_t* l) noexcept : first(f), last(l) {}
  // A range of one; the id must outlive the call.
  constexpr IidRange(const iid_t& one) noexcept  // NOLINT(google-explicit-constructor)
      : first(&one), last(&one + 1) {}
  template <std::size_t N>
  constexpr IidRange(const iid_t (&ids)[N]) noexcept  // NOLINT(google-explicit-constructor)
      : first(ids), last(ids + N) {}
};

class IServiceRegistry : public IObject {
 public:
  static constexpr iid_t kIid = 0x8e3f07a2;
  // Enters object under service_id for every id of the range, or nothing: 0x80000067 when the
  // service id is taken already, 0x80000041 when memory runs out.
  virtual result_t RegisterService(service_id_t service_id, IidRange iids, IObject* object) = 0;
  // 0 when entries were removed, 1 when none carried the service id.
  virtual result_t UnregisterService(service_id_t service_id) = 0;

 protected:
  ~IServiceRegistry() = default;
};

class IServiceLocatorRegistry : public IObject {
 public:
  static constexpr iid_t kIid = 0xd7afc705;
  // 0x80010105 when the locator is in the chain already.
  virtual result_t AddServiceLocator(IServiceLocator* locator) = 0;
  // 0x8000004c when the locator is not in the chain.
  virtual result_t RemoveServiceLocator(IServiceLocator* locator) = 0;

 protected:
  ~IServiceLocatorRegistry() = default;
};

// Registers object through the locator's IServiceRegistry; a failing lookup is returned as is.
result_t RegisterService(IServiceLocator* locator, IidRange iids, service_id_t service_id,
                         IObject* object) noexcept;
// Unregisters service_id through the locator's IServiceRegistry.
result_t UnregisterService(IServiceLocator* locator, service_id_t service_id) noexcept;

}  // namespace oqa
