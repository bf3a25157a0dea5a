// The console client of silent mode: it answers every question of the business logic from the
// command line and prints its lines on the standard output. One object serves as the
// initialisation client and as the main client.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <mutex>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/types/string.h"
#include "source/business_logic/client_api/client_factories.h"
#include "source/business_logic/client_api/client_interfaces.h"

// The console's log tags: the base client and factory, and the product's.
#define AUTOMODE_TAG "zph: automode: "
#define PRODUCT_AUTOMODE_TAG "zeph: automode: "

namespace zeph::client {

// The message texts by MessageId, the last one three lines long.
const char* ConsoleMessageText(std::uint32_t id) noexcept;

// Both flags are off at construction: the factory opens the initialisation operations with
// EnableInitializationClient and the rest with CreateScanTaskEndEvent. An operation whose flag is
// off answers 0x8000006b (or does nothing) and prints nothing.
class BaseAutomodeClient : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                           public oqa::Implements<IZephInitializationClient, IZephClient> {
 public:
  explicit BaseAutomodeClient(oqa::IServiceLocator* locator);
  BaseAutomodeClient(const BaseAutomodeClient&) = delete;
  BaseAutomodeClient& operator=(const BaseAutomodeClient&) = delete;

  // 0x80000067 when already enabled.
  oqa::result_t EnableInitializationClient();
  // Makes the end event of the scan task and takes the silent-mode settings; 0x80000067 when
  // already done.
  oqa::result_t CreateScanTaskEndEvent(const AutomodeInfo& info);

  // The coloured message lines of the console; nothing for an absent or empty text.
  static void PrintError(const char* text);
  static void PrintWarning(const char* text);
  static void PrintInfo(const char* text);

  // IZephInitializationClient
  oqa::result_t ShowMessage(const MessageType& type, const MessageId& id) override;
  oqa::result_t ShowEula(const oqa::types::u16string_t& legal_notices_folder,
                         bool& accepted) override;
  oqa::result_t SetLoadPercentage(std::uint32_t percentage, std::uint32_t reserved) override;
  oqa::result_t GetClientLanguage(oqa::types::u16string_t& language) override;
  oqa::result_t SetInitializationStatus(const InitializationStatus& status) override;
  oqa::result_t ShowHelp(const help_message_t& help) override;
  oqa::result_t ShowRebootRecommended(const std::uint32_t& reason) override;
  oqa::result_t GetProxyCredentials(const oqa::types::u16string_t& proxy_address,
                                    ProxyCredentials& credentials) override;
  oqa::result_t NotifyNetworkUnavailable() override;

  // IZephClient. The main loop is not there yet: 0x80000043 once the client is enabled.
  oqa::result_t DoMainLoop(IProgramController* controller,
                           const malware_scan::ScannerList& default_scanners,
                           const malware_scan::ScannerList& available_scanners) override;
  oqa::result_t GetProductInfo(void* info) override;
  void NotifyUpdateAvailable(std::uint32_t kind, const oqa::types::u16string_t& link) override;
  void RequestExit() override;
  void NotifyBasesCorrupted(std::uint32_t kind, const oqa::types::u16string_t& link) override;

  // The client's copy of adInSilent; false until the client is enabled.
  bool RequestAdvancedDisinfection() const noexcept { return info_.adInSilent; }

 protected:
  ~BaseAutomodeClient();

  bool initClientEnabled_ = false;
  bool clientEnabled_ = false;
  AutomodeInfo info_;
  // Guards the scan and disinfection counters.
  std::recursive_mutex countersLock_;
  oqa::objptr_t<IProgramController> controller_;  // held only while the main loop runs
  std::uint32_t taskId_ = 0xFFFFFFFF;

  // The end of the scan task: an auto-reset event over a monotonic condition variable.
  pthread_mutex_t endEventMutex_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t endEventCondition_{};
  bool endEventLive_ = false;
  bool endEventAutoReset_ = false;
};

// The product's console client: the scan after an active disinfection on top of the base.
class ZephAutomodeClient : public BaseAutomodeClient, public IZephPostAdClient {
 public:
  explicit ZephAutomodeClient(oqa::IServiceLocator* locator);

  // The one set of reference operations; IZephPostAdClient leads to them too.
  std::uint32_t AddRef() override { return BaseAutomodeClient::AddRef(); }
  std::uint32_t Release() override { return BaseAutomodeClient::Release(); }
  oqa::result_t QueryInterface(oqa::iid_t iid, void** out) override {
    return BaseAutomodeClient::QueryInterface(iid, out);
  }
  // The interface table: the base's and IZephPostAdClient.
  void* FindInterface(oqa::iid_t iid) noexcept;

  // The product's main loop is not there yet: 0x80000046 for an empty controller, 0x8000006b
  // before the client is enabled, else 0x80000043.
  oqa::result_t DoMainLoop(IProgramController* controller,
                           const malware_scan::ScannerList& default_scanners,
                           const malware_scan::ScannerList& available_scanners) override;

  // IZephPostAdClient: 0x80000046 for an empty list, 0x8000006b before the client is enabled,
  // else 0x80000043 until the post-AD scan is there.
  oqa::result_t SchedulePostAdScan(const malware_scan::ScannerList& scanners) override;

 protected:
  ~ZephAutomodeClient();

  malware_scan::ScannerList postAdScanners_;
};

}  // namespace zeph::client
