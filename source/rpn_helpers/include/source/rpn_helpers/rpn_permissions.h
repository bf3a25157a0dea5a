// The user's consent level for the cloud service and the per-feature check that the cloud library
// (and the product's cloud helper) ask before a feature uses the network.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>

#include "component/oqa/rtl/objbase.h"
#include "modules/api/rpn/cloud.h"
#include "modules/api/rpn/features.h"

namespace rpn_helpers {

using rpn::requirements::FeatureCategory;

// The consent level.
enum RpnState : std::uint32_t {
  kRpnStateNotSet = 0,          // the initial value: everything is blocked
  kRpnStateAll = 1,             // reputation and statistics allowed
  kRpnStateReputationOnly = 2,  // reputation allowed, statistics not
  kRpnStateNothing = 3,         // nothing allowed
};

// Through which the business logic sets the consent level.
class IRpnPermissionSettings : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x7da3819e;
  // 0, or 0x80000046 for a value outside 1 to 3 (the level is then kept).
  virtual oqa::result_t SetState(const std::uint32_t* state) = 0;

 protected:
  ~IRpnPermissionSettings() = default;
};

// The id of a feature name: a text "0x" or "0X" followed by 1 to 8 hexadecimal digits is that
// number; the empty text is 0; any other text is the CRC-32 of its bytes. A byte of 0x80 or above
// in a text that is hashed throws std::runtime_error.
std::uint32_t NameToId(const char* begin, const char* end);

// The consent level and the fixed feature table. The table is read-only after creation and the
// level is one atomic word, so checks take no lock.
class RpnPermissionsImpl
    : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
      public oqa::Implements<IRpnPermissionSettings, rpn::requirements::IPermissionsChecker> {
 public:
  static constexpr oqa::clsid_t kClassId = 0x43c84382;

  // Builds the feature table; a failure fails the creation with its code.
  explicit RpnPermissionsImpl(oqa::IServiceLocator* locator);
  ~RpnPermissionsImpl();

  oqa::result_t SetState(const std::uint32_t* state) override;
  // 0 allow, 1 block, 0x80000046 for an id not in the table, 0x80000040 for a category outside
  // the three.
  oqa::result_t CheckPermission(std::uint32_t feature) override;
  oqa::result_t ReservedSlot4() override;  // 0x80000043
  oqa::result_t ReservedSlot5() override;  // 0x80000043

  // The number of ids of a category in the table.
  std::size_t CountFeatures(FeatureCategory category) const noexcept;

 private:
  oqa::result_t BuildFeatureTable();

  std::atomic<std::uint32_t> state_{kRpnStateNotSet};
  std::map<std::uint32_t, FeatureCategory> features_;
};

// The factory getter of the permissions' unit.
oqa::result_t GetRpnPermissionsFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                       oqa::IObjectFactory** out) noexcept;

}  // namespace rpn_helpers
