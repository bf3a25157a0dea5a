// The engine's cloud facade, which hands the engine's cloud requests to the cloud library, and
// the provider of the hash mode that cloud look-ups use.
#pragma once

#include <atomic>
#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "modules/api/avengine/rpn_facade.h"
#include "modules/api/rpn/engine_target.h"

namespace rpn_helpers {

// Holds one reference to the library's request target for its whole life; without that object
// the creation fails with 0x8000006b. Stateless after creation: requests go on in parallel.
class AmRpnFacadeImpl : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                        public oqa::Implements<avengine::IRpnFacade> {
 public:
  static constexpr oqa::clsid_t kClassId = 0xa66850ae;

  explicit AmRpnFacadeImpl(oqa::IServiceLocator* locator);
  ~AmRpnFacadeImpl();

  // A null service name is 0x80000046; any other, the empty one included, goes to the target.
  oqa::result_t ForwardRequest(const char* service, void* data, std::uint32_t value,
                               std::uint64_t extra) override;
  oqa::result_t ForwardRequest2(const char* service, void* data, std::uint64_t extra) override;
  oqa::result_t ReservedSlot5() override;  // 0x80000043
  oqa::result_t ReservedSlot6() override;  // 0x80000043

 private:
  oqa::objptr_t<rpn::engine::IRequestTarget> inner_;
};

// The hash mode from the product settings, read at the first successful call and kept for the
// run; a failed read is tried again by the next call.
class HashModeProviderImpl : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                             public oqa::Implements<app_ctrl::IHashModeProvider> {
 public:
  static constexpr oqa::clsid_t kClassId = 0xa801d4cc;

  explicit HashModeProviderImpl(oqa::IServiceLocator* locator);
  ~HashModeProviderImpl();

  oqa::result_t GetHashMode(std::uint32_t* mode) override;

 private:
  // The mode is stored before the flag, so a reader that sees the flag sees the mode.
  std::atomic<std::uint32_t> mode_{app_ctrl::kHashModeMd5Sha256};
  std::atomic<bool> read_{false};
};

// The factory getters of the two units.
oqa::result_t GetAmRpnFacadeFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                    oqa::IObjectFactory** out) noexcept;
oqa::result_t GetHashModeProviderFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                         oqa::IObjectFactory** out) noexcept;

}  // namespace rpn_helpers
