// The console clients' factories: the business logic creates one in silent mode, stores the
// silent-mode settings into it, runs Verify and Init, and asks it for the initialisation client
// and later for the main client, both the one console client object.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "source/business_logic/client_api/client_factories.h"
#include "source/business_logic/client_api/client_interfaces.h"

namespace zeph::client {

// Creates a T through the locator's allocator; out gets its interface I (the identity) with the
// creation reference.
template <class T, class I>
oqa::result_t CreateConsoleObject(oqa::IServiceLocator* locator, oqa::objptr_t<oqa::IObject>& out) {
  oqa::Object<T, oqa::LocatorObjectFactory>* object = nullptr;
  const oqa::result_t r = oqa::CreateObjectNoQuery<T>(locator, &object);
  if (oqa::Failed(r)) return r;
  if (object == nullptr) return oqa::rc::kUnexpected;
  out.attach(static_cast<I*>(object));
  return oqa::rc::kOk;
}

// What tells the two factories apart: the client class they make and their log lines.
struct AutomodeFactoryTraits {
  const char* tag;            // the log prefix
  const char* className;      // in the creation and destruction lines
  const char* createFailed;   // Verify could not create the client
  const char* enableFailed;   // the first GetInitializationClient could not enable it
  const char* prepareFailed;  // the first GetClient could not prepare it
};

// Used only on the business logic's worker thread during the start-up; no lock.
class AutomodeClientsFactoryBase
    : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
      public oqa::Implements<app_core::service_manager::IObjectState,
                             IZephInitializationClientFactory, IZephClientFactory> {
 public:
  AutomodeClientsFactoryBase(const AutomodeClientsFactoryBase&) = delete;
  AutomodeClientsFactoryBase& operator=(const AutomodeClientsFactoryBase&) = delete;

  // 0x80000046 for a record that is not silent or has no process level, and nothing is stored.
  // From the third start after an active disinfection on, adInSilent is dropped.
  oqa::result_t SetAutomodeInfo(const AutomodeInfo& info);

  // IObjectState: Verify creates the client once; Init only logs.
  oqa::result_t Verify(std::uint32_t previous) override;
  oqa::result_t Init(std::uint32_t previous) override;

  // IZephInitializationClientFactory: 0x80000046 for a null out, 0x8000006b before Verify; the
  // first call enables the client's start-up side.
  oqa::result_t GetInitializationClient(const InitializationClientParameters& parameters,
                                        std::uint32_t flags,
                                        IZephInitializationClient** out) override;
  // IZephClientFactory: 0x80000046 for a null out, 0x8000006b before Verify or without the
  // settings; the first call hands the settings to the client.
  oqa::result_t GetClient(const ClientParameters& parameters, std::uint32_t flags,
                          IZephClient** out) override;

 protected:
  AutomodeClientsFactoryBase(oqa::IServiceLocator* locator, const AutomodeFactoryTraits& traits);
  ~AutomodeClientsFactoryBase();

  // Creates the client object into client_.
  virtual oqa::result_t CreateClient() = 0;

  const AutomodeFactoryTraits& traits_;
  AutomodeInfo info_;
  oqa::objptr_t<oqa::IObject> client_;
  bool initClientHandedOut_ = false;
  bool clientHandedOut_ = false;
};

// Makes a BaseAutomodeClient.
class BaseAutomodeClientsFactory : public AutomodeClientsFactoryBase {
 public:
  explicit BaseAutomodeClientsFactory(oqa::IServiceLocator* locator);

 protected:
  oqa::result_t CreateClient() override;
};

// The product's: makes a ZephAutomodeClient.
class ZephAutomodeClientsFactory : public AutomodeClientsFactoryBase {
 public:
  explicit ZephAutomodeClientsFactory(oqa::IServiceLocator* locator);

 protected:
  oqa::result_t CreateClient() override;
};

}  // namespace zeph::client
