// The clients logic: the component that chooses, loads, creates and holds the client, and the
// business logic's one door to it.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/types/string.h"
#include "source/business_logic/client_api/client_factories.h"
#include "source/business_logic/client_api/client_interfaces.h"
#include "source/cmdline/cmdline_parameters.h"
#include "source/stores/product_info.h"

namespace zeph::bl {

// The log and error texts of one console clients factory's set-up.
struct AutomodeFactoryTexts;

// Driven in two stages: Init early in the start-up (the initialisation client), InitializeClient
// late (the main client); Deinit drops both, the last release unloads a client module.
class IBaseClientsLogic : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x907fff13;
  // Chooses the client ("-ui" module, the console client in silent mode, else the interface
  // module next to the program) and obtains its initialisation client.
  virtual oqa::result_t Init(const ProductInfo& product, const CmdlineParameters& parameters) = 0;
  virtual bool IsInitClientInitialized() = 0;
  // Obtains the main client from the factory Init chose; databases_time is a file time (ticks
  // since 1601), 0 when unknown.
  virtual oqa::result_t InitializeClient(oqa::IServiceLocator* locator, const ProductInfo& product,
                                         const std::uint64_t& databases_time) = 0;
  virtual bool IsClientInitialized() = 0;
  // 0x80000067 when *out is set, 0x8000006b while neither client is held.
  virtual oqa::result_t GetClientRequester(IClientRequester** out) = 0;
  // Releases the clients and factories; the module stays loaded. Always 0.
  virtual oqa::result_t Deinit() = 0;

 protected:
  ~IBaseClientsLogic() = default;
};

// The whole mechanism. It forwards every client operation to the client it holds, logging each
// (a defined answer comes back while none is held), and hands the clients out through
// IClientRequester. No lock of its own: the members the forwarding reads are written only by
// Init, InitializeClient and Deinit on the worker thread, before and after any question.
//
// A client module is loaded only from the program's own folder: by its file name there, or by an
// absolute path inside that folder; never through the loader's search path.
class BaseClientsLogic
    : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
      public oqa::Implements<IBaseClientsLogic, IClientRequester, client::IZephInitializationClient,
                             client::IZephClient> {
 public:
  explicit BaseClientsLogic(oqa::IServiceLocator* locator);
  BaseClientsLogic(const BaseClientsLogic&) = delete;
  BaseClientsLogic& operator=(const BaseClientsLogic&) = delete;

  // IBaseClientsLogic
  oqa::result_t Init(const ProductInfo& product, const CmdlineParameters& parameters) override;
  bool IsInitClientInitialized() override;
  oqa::result_t InitializeClient(oqa::IServiceLocator* locator, const ProductInfo& product,
                                 const std::uint64_t& databases_time) override;
  bool IsClientInitialized() override;
  oqa::result_t GetClientRequester(IClientRequester** out) override;
  oqa::result_t Deinit() override;

  // IClientRequester
  oqa::result_t GetInitializationClient(client::IZephInitializationClient** out) override;
  oqa::result_t GetClient(client::IZephClient** out) override;

  // IZephInitializationClient, forwarded to the initialisation client
  oqa::result_t ShowMessage(const client::MessageType& type, const client::MessageId& id) override;
  oqa::result_t ShowEula(const oqa::types::u16string_t& legal_notices_folder,
                         bool& accepted) override;
  oqa::result_t SetLoadPercentage(std::uint32_t percentage, std::uint32_t reserved) override;
  oqa::result_t GetClientLanguage(oqa::types::u16string_t& language) override;
  oqa::result_t SetInitializationStatus(const client::InitializationStatus& status) override;
  oqa::result_t ShowHelp(const help_message_t& help) override;
  oqa::result_t ShowRebootRecommended(const std::uint32_t& reason) override;
  oqa::result_t GetProxyCredentials(const oqa::types::u16string_t& proxy_address,
                                    client::ProxyCredentials& credentials) override;
  oqa::result_t NotifyNetworkUnavailable() override;

  // IZephClient, forwarded to the main client
  oqa::result_t DoMainLoop(client::IProgramController* controller,
                           const malware_scan::ScannerList& default_scanners,
                           const malware_scan::ScannerList& available_scanners) override;
  oqa::result_t GetProductInfo(void* info) override;
  void NotifyUpdateAvailable(std::uint32_t kind, const oqa::types::u16string_t& link) override;
  void RequestExit() override;
  void NotifyBasesCorrupted(std::uint32_t kind, const oqa::types::u16string_t& link) override;

 protected:
  // The last release: releases what Deinit did not and unloads the module.
  ~BaseClientsLogic();

  // Loads the module at path into handle; a handle already set is kept (0).
  virtual oqa::result_t LoadModule(const oqa::types::u16string_t& path, void*& handle);
  // Creates the module's client factory of class_id and runs its Verify and Init.
  virtual oqa::result_t CreateClientFactory(void*& handle, const std::uint32_t& class_id,
                                            oqa::IObject** factory);
  // Creates the console clients factory into automodeFactory.
  virtual oqa::result_t CreateAutomodeClientsFactory(const client::AutomodeInfo& info);
  // How a console clients factory is created.
  using AutomodeFactoryCreator = oqa::result_t (*)(oqa::IServiceLocator* locator,
                                                   oqa::objptr_t<oqa::IObject>& out);
  // Creates the factory into automodeFactory, stores info into it and runs its Verify and Init;
  // every failure is logged and written to the standard error with the texts.
  oqa::result_t SetUpAutomodeFactory(AutomodeFactoryCreator create,
                                     const AutomodeFactoryTexts& texts,
                                     const client::AutomodeInfo& info);

  oqa::result_t InitModuleClient(const oqa::types::u16string_t& path,
                                 const oqa::types::u16string_t& language, bool no_ads);
  oqa::result_t InitAutomodeInitClient(const client::AutomodeInfo& info);
  oqa::result_t InitModuleMainClient(oqa::IServiceLocator* locator, const ProductInfo& product,
                                     const std::uint64_t& databases_time);
  oqa::result_t InitAutomodeMainClient(oqa::IServiceLocator* locator, const ProductInfo& product,
                                       const std::uint64_t& databases_time);
  // The initialisation client from factory (the module's or the console's).
  oqa::result_t ObtainInitClientFrom(oqa::IObject* factory,
                                     const client::InitializationClientParameters& parameters,
                                     const char* done_line);
  // The main client from factory (the module's or the console's).
  oqa::result_t ObtainMainClient(oqa::IObject* factory, const ProductInfo& product,
                                 const std::uint64_t& databases_time, const char* done_line);
  // The program's folder + "/lib" + the interface module name + ".so", or the bare file name
  // when the program's folder cannot be read.
  oqa::types::u16string_t DefaultModulePath(const ProductInfo& product);
  // The file a module path names inside the program's folder: a bare file name there, or an
  // absolute path inside it. 0x80010109 for any other path, 0x80010100 while the program's
  // folder cannot be read.
  oqa::result_t ResolveModulePath(const oqa::types::u16string_t& path,
                                  oqa::types::u16string_t& resolved);
  // Releases the clients and the factories, in this order: main client, initialisation client,
  // module factory, console factory.
  void ReleaseClients() noexcept;
  // Releases what came from the module and closes it, so that another module can be tried.
  void UnloadModule();
  // Closes the module, its lines with the tag.
  void CloseModule(const char* tag);
  // A failure line in the log and on the standard error (error_text there when given), each
  // followed by the code in hexadecimal unless with_code is false.
  void ReportFailure(const char* log_text, const char* error_text, oqa::result_t code,
                     bool with_code = true);
  // The same with a path between the texts; on the standard error a path that the locale
  // cannot show is left out.
  void ReportPathFailure(const char* text, const oqa::types::u16string_t& path, const char* rest,
                         oqa::result_t code);

  void* moduleHandle = nullptr;
  oqa::types::u16string_t moduleFolder;
  oqa::objptr_t<oqa::IObject> moduleFactory;
  bool silentMode = false;
  oqa::objptr_t<oqa::IObject> automodeFactory;
  oqa::objptr_t<client::IZephInitializationClient> initClient;
  oqa::objptr_t<client::IZephClient> mainClient;
  oqa::types::u16string_t dataFolder;
};

// The product's clients logic: the product's console clients factory, and the scan after an
// active disinfection handed to the main client.
class ClientsBusinessLogic : public BaseClientsLogic, public client::IZephPostAdClient {
 public:
  explicit ClientsBusinessLogic(oqa::IServiceLocator* locator);

  // The one set of reference operations; IZephPostAdClient leads to them too.
  std::uint32_t AddRef() override { return BaseClientsLogic::AddRef(); }
  std::uint32_t Release() override { return BaseClientsLogic::Release(); }
  oqa::result_t QueryInterface(oqa::iid_t iid, void** out) override {
    return BaseClientsLogic::QueryInterface(iid, out);
  }
  // The interface table: the base's and IZephPostAdClient.
  void* FindInterface(oqa::iid_t iid) noexcept;

  // IZephPostAdClient: hands the list to the main client's IZephPostAdClient.
  oqa::result_t SchedulePostAdScan(const malware_scan::ScannerList& scanners) override;

 protected:
  ~ClientsBusinessLogic();

  oqa::result_t CreateAutomodeClientsFactory(const client::AutomodeInfo& info) override;
};

}  // namespace zeph::bl
