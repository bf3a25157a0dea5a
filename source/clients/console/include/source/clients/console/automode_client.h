// The console client of silent mode: it answers every question of the business logic from the
// command line and prints its lines on the standard output. One object serves as the
// initialisation client and as the main client.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/types/string.h"
#include "source/business_logic/client_api/client_factories.h"
#include "source/business_logic/client_api/client_interfaces.h"
#include "source/tasks/scan_observer.h"

// The console's log tags: the base client and factory, and the product's.
#define AUTOMODE_TAG "zph: automode: "
#define PRODUCT_AUTOMODE_TAG "zeph: automode: "

namespace zeph::client {

// The message texts by MessageId, the last one three lines long.
const char* ConsoleMessageText(std::uint32_t id) noexcept;

// What one scan pass counted.
struct AutomodeScanCounters {
  std::uint64_t processed = 0;
  std::uint64_t processingErrors = 0;
  std::uint64_t detected = 0;
  std::uint64_t passwordProtected = 0;
  std::uint64_t corrupted = 0;
};

// What one disinfection pass counted, by outcome.
struct AutomodeDisinfectionCounters {
  std::uint64_t processed = 0;
  std::uint64_t processingErrors = 0;
  std::uint64_t skipped = 0;
  std::uint64_t quarantined = 0;
  std::uint64_t quarantineFailed = 0;
  std::uint64_t cured = 0;
  std::uint64_t cureFailed = 0;
  std::uint64_t cureOnReboot = 0;
  std::uint64_t deleted = 0;
  std::uint64_t deleteOnReboot = 0;
  std::uint64_t restored = 0;
  std::uint64_t restoreOnReboot = 0;
};

// Both flags are off at construction: the factory opens the initialisation operations with
// EnableInitializationClient and the rest with CreateScanTaskEndEvent. An operation whose flag is
// off answers 0x8000006b (or does nothing) and prints nothing.
//
// The main loop starts one malware scan and blocks until the task reports its end; meanwhile the
// client is the task's observer (the notifications may arrive on several threads at once, so
// the counters are guarded, each line is written whole and each summary as one block) and its
// disinfector, which chooses every action from the command line's process level.
class BaseAutomodeClient
    : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
      public oqa::Implements<malware_scan::IScanEventObserver, IZephClient,
                             IZephInitializationClient, malware_scan::IThreatDisinfector> {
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

  // IZephClient. DoMainLoop runs the main loop once, then de-initialises the client.
  oqa::result_t DoMainLoop(IProgramController* controller,
                           const malware_scan::ScannerList& default_scanners,
                           const malware_scan::ScannerList& available_scanners) override;
  oqa::result_t GetProductInfo(void* info) override;
  void NotifyUpdateAvailable(std::uint32_t kind, const oqa::types::u16string_t& link) override;
  void RequestExit() override;
  void NotifyBasesCorrupted(std::uint32_t kind, const oqa::types::u16string_t& link) override;

  // IScanEventObserver
  oqa::result_t OnTaskStart(const task::TaskIdentity* task) override;
  oqa::result_t OnTaskStop(const task::TaskIdentity* task) override;
  oqa::result_t OnTaskFinish(const task::TaskIdentity* task) override;
  oqa::result_t OnScanStarted(const malware_scan::ScannerList& scanners, bool ad_pass) override;
  oqa::result_t OnScannerCreated(const malware_scan::ScannerInfo& scanner,
                                 std::uint32_t area_flags) override;
  oqa::result_t OnScannerStarted(const malware_scan::ScannerInfo& scanner, std::uint32_t number,
                                 std::uint32_t count) override;
  oqa::result_t OnProgressCalculationStarted(const malware_scan::ScannerInfo& scanner) override;
  oqa::result_t OnProgressCalculationFinished(const malware_scan::ScannerInfo& scanner) override;
  oqa::result_t OnScanFinishing(bool active_disinfection_started) override;
  oqa::result_t OnScanFinished(bool ad_pass) override;
  oqa::result_t OnProgress(std::uint32_t percent) override;
  oqa::result_t OnObjectScanStarted(const malware_scan::ObjectInfo& object) override;
  oqa::result_t OnObjectScanFinished(const malware_scan::ObjectInfo& object,
                                     const malware_scan::ObjectScanResult& result) override;
  oqa::result_t OnThreatDetected(const malware_scan::ThreatInfo& threat) override;
  oqa::result_t OnActionSelected(const malware_scan::ThreatInfo& threat,
                                 const std::uint8_t* action) override;
  oqa::result_t OnDisinfectionStarted(bool ad_pass) override;
  oqa::result_t OnDisinfectionFinished(bool ad_pass) override;
  oqa::result_t OnObjectDisinfectionStarted(const malware_scan::ObjectInfo& object,
                                            const std::uint8_t* action) override;
  oqa::result_t OnObjectDisinfectionFinished(
      const malware_scan::ThreatInfo& threat,
      const malware_scan::ObjectDisinfectionResult& result) override;
  oqa::result_t OnActiveDisinfectionStarted() override;
  oqa::result_t OnPrepareToOsReboot() override;

  // IThreatDisinfector. SelectActions answers false before the client is enabled and changes
  // nothing then; RequestAdvancedDisinfection answers the client's copy of adInSilent (false
  // until the client is enabled).
  bool SelectActions(oqa::types::vector_t<malware_scan::ThreatInfo>& threats) override;
  bool RequestAdvancedDisinfection() override;
  void SetStopButtonState(bool blocked) override;
  void SetExitButtonState(bool blocked) override;

  // Whether a threat of the danger level may be acted on at the process level.
  static bool IsAllowedByProcessLevel(std::int32_t process_level,
                                      std::uint8_t danger_level) noexcept;

  // Where the main loop reads its stop signals: by default the process's SIGINT and SIGTERM
  // (InstallStopSignals); a test hands in a pipe of its own. -1 reads none.
  void SetStopSignalSource(int fd) noexcept { stopSignalFd_ = fd; }

  // Copies of the counters, for the summaries.
  AutomodeScanCounters ScanCounters();
  AutomodeDisinfectionCounters DisinfectionCounters();

 protected:
  ~BaseAutomodeClient();

  // Starts the scan over scanners and waits for its end: 0, the start's failure or the wait's.
  oqa::result_t RunMainLoop(IProgramController* controller,
                            const malware_scan::ScannerList& scanners);
  oqa::result_t Deinit();
  // A stop signal came: says so and asks the running task to stop, as the window's Stop does.
  void OnStopSignal();
  // After the task's end: one error line for a task that ended with an error and one for the
  // threats whose chosen action failed; the first failure, or 0.
  oqa::result_t ReportRunOutcome();
  // The line that counts the threats whose chosen action left them in place; 0 when none did.
  oqa::result_t ReportLeftInPlace();

  bool initClientEnabled_ = false;
  bool clientEnabled_ = false;
  AutomodeInfo info_;
  // Guards the scan and disinfection counters.
  std::mutex countersLock_;  // held for a few counts only (oqa::sync::BriefLock)
  oqa::objptr_t<IProgramController> controller_;  // held only while the main loop runs
  // Written by the main loop and by OnTaskFinish on the task's thread.
  std::atomic<std::uint32_t> taskId_{0xFFFFFFFF};
  AutomodeScanCounters scanCounters_;  // but for processed, counted apart
  // The objects the scan pass began: every pool thread counts each of its objects, without the
  // lock; reset with the other counters.
  std::atomic<std::uint64_t> scanProcessed_{0};
  AutomodeDisinfectionCounters disinfectionCounters_;
  static constexpr int kStopSignalsOfProcess = -2;
  int stopSignalFd_ = kStopSignalsOfProcess;
  // Set by the first stop signal: no active disinfection follows, and the loop ends cancelled.
  std::atomic<bool> stopAsked_{false};
  // Threats whose chosen action failed, over the whole run; under the counters lock.
  std::uint64_t leftInPlace_ = 0;
  // When the progress line was last drawn (steady-clock ticks); the thread that moves it draws.
  std::atomic<std::chrono::steady_clock::rep> progressDrawn_{0};
  std::atomic<std::uint32_t> progressPercent_{0};
  // How the scan task ended, from OnTaskFinish.
  std::atomic<oqa::result_t> taskStatus_{0};
  std::atomic<oqa::result_t> recordStatus_{0};   // a report that could not be written
  std::atomic<oqa::result_t> detailsStatus_{0};  // the same for the detailed report

  // The end of the scan task: an auto-reset event over a monotonic condition variable.
  pthread_mutex_t endEventMutex_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t endEventCondition_{};
  bool endEventLive_ = false;
  bool endEventAutoReset_ = false;
  bool endEventSignalled_ = false;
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

  // 0x80000046 for an empty controller, 0x8000006b before the client is enabled; a scheduled
  // post-AD list replaces the given one (and stays stored).
  oqa::result_t DoMainLoop(IProgramController* controller,
                           const malware_scan::ScannerList& default_scanners,
                           const malware_scan::ScannerList& available_scanners) override;

  // IZephPostAdClient: 0x80000046 for an empty list (the stored one kept), 0x8000006b before the
  // client is enabled; else the list is copied in place of the stored one.
  oqa::result_t SchedulePostAdScan(const malware_scan::ScannerList& scanners) override;

 protected:
  ~ZephAutomodeClient();

  malware_scan::ScannerList postAdScanners_;
};

}  // namespace zeph::client
