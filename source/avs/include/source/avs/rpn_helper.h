// The cloud detection statistics of the scanning service: the helper that turns a detection, or
// a detection that proved to be a good object, into a statistic for the product's cloud helper,
// and the factory that makes it.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "source/avs/callbacks.h"
#include "source/rpn_helpers/rpn_helper.h"

namespace zeph::avs {

// Reads what a statistic needs from the threat and its object and hands it to the cloud
// helper. It keeps no state between calls: its fields are fixed once Init has succeeded.
class RpnHelper : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                  public oqa::Implements<IRpnHelper> {
 public:
  explicit RpnHelper(oqa::IServiceLocator* locator);
  ~RpnHelper();
  RpnHelper(const RpnHelper&) = delete;
  RpnHelper& operator=(const RpnHelper&) = delete;

  // Finds the cloud helper and keeps both objects for the helper's lifetime; 0x80000067 once
  // initialised, 0x80000046 for a null object.
  oqa::result_t Init(oqa::IObject* first, oqa::IObject* second);

  oqa::result_t SendOdsStatistic(const oqa::objptr_t<IAvsThreat>& threat,
                                 const oqa::objptr_t<IAvsObject>& object) override;
  oqa::result_t SendFaStatistic(const oqa::objptr_t<IAvsThreat>& threat,
                                const oqa::objptr_t<IAvsObject>& object,
                                std::int32_t value) override;

 private:
  bool initialized_ = false;
  oqa::objptr_t<RPN_Lib::IZephRpnHelper> cloud_;
  oqa::objptr_t<oqa::IObject> first_;
  oqa::objptr_t<oqa::IObject> second_;
};

class RpnHelperFactory : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                         public oqa::Implements<IRpnHelperFactory> {
 public:
  explicit RpnHelperFactory(oqa::IServiceLocator* locator);
  ~RpnHelperFactory();
  RpnHelperFactory(const RpnHelperFactory&) = delete;
  RpnHelperFactory& operator=(const RpnHelperFactory&) = delete;

  // An initialised helper over the factory's locator; 0x80000046 for a null argument.
  oqa::result_t CreateRpnHelper(oqa::IObject* first, oqa::IObject* second,
                                IRpnHelper** out) override;
};

// A RpnHelperFactory made through the locator's allocator.
oqa::result_t CreateRpnHelperFactory(oqa::IServiceLocator* locator,
                                     IRpnHelperFactory** out) noexcept;

}  // namespace zeph::avs
