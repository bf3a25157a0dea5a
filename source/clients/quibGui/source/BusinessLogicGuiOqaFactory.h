// The client factory of the interface module (class 0x8b0b9706): through it the business logic
// obtains the module's one graphical client, first as its initialisation client, later as its
// main client.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "source/business_logic/client_api/client_factories.h"

namespace zeph::bl {

class BusinessLogicGuiOqa;

class BusinessLogicGuiOqaFactory
    : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
      public oqa::Implements<client::IZephClientFactory, client::IZephInitializationClientFactory,
                             app_core::service_manager::IObjectState> {
 public:
  explicit BusinessLogicGuiOqaFactory(oqa::IServiceLocator* locator);
  ~BusinessLogicGuiOqaFactory();
  BusinessLogicGuiOqaFactory(const BusinessLogicGuiOqaFactory&) = delete;
  BusinessLogicGuiOqaFactory& operator=(const BusinessLogicGuiOqaFactory&) = delete;

  oqa::result_t Verify(std::uint32_t flags) override;
  oqa::result_t Init(std::uint32_t flags) override;
  oqa::result_t GetInitializationClient(const client::InitializationClientParameters& parameters,
                                        std::uint32_t reserved,
                                        client::IZephInitializationClient** out) override;
  oqa::result_t GetClient(const client::ClientParameters& parameters, std::uint32_t reserved,
                          client::IZephClient** out) override;

 private:
  // Holds the module's client and starts the interface runtime with it; 0x80000040 when no
  // client can be made, the locator's code when it lends no thread switcher.
  oqa::result_t AcquireClient(std::uint32_t flags, const oqa::types::u16string_t& folder,
                              const oqa::types::u16string_t& language);

  BusinessLogicGuiOqa* m_client = nullptr;  // one reference, until the factory goes
};

}  // namespace zeph::bl
