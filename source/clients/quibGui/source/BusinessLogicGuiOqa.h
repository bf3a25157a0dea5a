// The graphical client: the one object of the module through which the business logic talks to
// the window. It answers every client face of the business logic and gives the interface manager
// its task controller; everything visible goes through guiManager.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ActionButton.h"

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/types/string.h"
#include "source/business_logic/client_api/client_factories.h"
#include "source/business_logic/client_api/client_interfaces.h"
#include "source/business_logic/client_api/thread_switcher.h"
#include "source/tasks/scan_observer.h"
#include "task_controller.h"

class guiManager;
class ScanSettingsManager;
class CCICheckingModule;
struct ThreatInfoBlock;

namespace zeph::bl {

// The tag of the client's and the client factory's trace lines.
inline constexpr char kGuiClientTag[] = "zeph: bl gui: ";

class BusinessLogicGuiOqa
    : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
      public oqa::Implements<malware_scan::IScanEventObserver,
                             oqa::Via<task::ITaskEventObserver, malware_scan::IScanEventObserver>,
                             malware_scan::IThreatDisinfector, client::IZephInitializationClient,
                             client::IZephClient, client::IZephPostAdClient,
                             // Last and without an identifier of its own: QueryInterface never
                             // hands it out (id 0 is the scan observer's).
                             zeph_gui::ITaskController> {
 public:
  using Wrapper = oqa::Object<BusinessLogicGuiOqa, oqa::LocatorObjectFactory>;

  explicit BusinessLogicGuiOqa(oqa::IServiceLocator* locator);
  ~BusinessLogicGuiOqa();
  BusinessLogicGuiOqa(const BusinessLogicGuiOqa&) = delete;
  BusinessLogicGuiOqa& operator=(const BusinessLogicGuiOqa&) = delete;

  // The module's one client with a reference for the caller: the living one, or a new one made
  // through the locator's allocator. Null when none can be made (the cause is logged).
  static BusinessLogicGuiOqa* CreateOrAddRefInstance(oqa::IServiceLocator* locator);

  // Starts the interface runtime on the first thread; false while it does not run.
  bool StartGuiRuntime(std::uint32_t flags, IThreadSwitcher* switcher,
                       const oqa::types::u16string_t& folder,
                       const oqa::types::u16string_t& language);
  // Holds the factory's locator (null releases the held one).
  void SetServiceLocator(oqa::IServiceLocator* locator);
  void SetInitializationParameters(const client::InitializationClientParameters& parameters);
  void SetMainClientParameters(const client::ClientParameters& parameters);
  // The factory's locator once set, the constructor's before.
  oqa::IServiceLocator* GetServiceLocator() const noexcept;
  const oqa::types::u16string_t& GetInitializationModuleFolder() const noexcept {
    return m_init.moduleFolder;
  }
  // The window's scan-area tree from the business logic's default and offered scan objects,
  // held here and by the interface manager; false without one.
  bool CreateScanSettingsManager(const malware_scan::ScannerList& selected,
                                 const malware_scan::ScannerList& all);
  // The quarantine access object, handed to the interface manager only when its store exists.
  oqa::result_t CreateQuarantineManager();
  // Hands the locator's report manager to the main window; false without one.
  bool PassReportManager();
  // The system-update notice ("System update"); 0x8000006b without the interface manager.
  oqa::result_t ShowIsoUpdateNotice(std::uint32_t type, const std::wstring& parameter);
  // Fills the interface manager with what the main window shows, binds the window's action
  // button and close event to this client and shows the window; false without a window.
  bool PrepareMainWindow();
  // The help and second links with their placeholders expanded, as update parameters 1 and 3.
  bool ExpandLinkTemplate();
  // The main window's action button: Start asks for a malware scan, Stop stops the task.
  void OnActionButton(CCIActionButton::ButtonState state);
  // Puts the scan panel back on its start page and the action button back to "Start scan".
  void ResetCheckingModule();
  // The rows of the window's threat list from the task's records; false when building fails
  // (the rows built so far stay).
  bool FillThreatInfoBlock(const oqa::types::vector_t<malware_scan::ThreatInfo>& threats,
                           std::vector<ThreatInfoBlock>& rows);
  // The post-scan offer hook: only notes the noAds setting.
  void MaybeScheduleOffers();
  // Whether the user skipped the network notice.
  bool IsNetworkUnavailable() const { return m_networkUnavailable; }

  // ---- zeph::task::ITaskEventObserver, zeph::malware_scan::IScanEventObserver ----------------
  oqa::result_t OnTaskStart(const task::TaskIdentity* task) override;
  oqa::result_t OnTaskStop(const task::TaskIdentity* task) override;
  oqa::result_t OnTaskFinish(const task::TaskIdentity* task) override;
  oqa::result_t OnScanStarted(const malware_scan::ScannerList& scanners, bool adPass) override;
  oqa::result_t OnScannerCreated(const malware_scan::ScannerInfo& scanner,
                                 std::uint32_t areas) override;
  oqa::result_t OnScannerStarted(const malware_scan::ScannerInfo& scanner, std::uint32_t number,
                                 std::uint32_t count) override;
  oqa::result_t OnProgressCalculationStarted(const malware_scan::ScannerInfo& scanner) override;
  oqa::result_t OnProgressCalculationFinished(const malware_scan::ScannerInfo& scanner) override;
  oqa::result_t OnScanFinishing(bool activeDisinfectionStarted) override;
  oqa::result_t OnScanFinished(bool adPass) override;
  oqa::result_t OnProgress(std::uint32_t percent) override;
  oqa::result_t OnObjectScanStarted(const malware_scan::ObjectInfo& object) override;
  oqa::result_t OnObjectScanFinished(const malware_scan::ObjectInfo& object,
                                     const malware_scan::ObjectScanResult& result) override;
  oqa::result_t OnThreatDetected(const malware_scan::ThreatInfo& threat) override;
  oqa::result_t OnActionSelected(const malware_scan::ThreatInfo& threat,
                                 const std::uint8_t* action) override;
  oqa::result_t OnDisinfectionStarted(bool adPass) override;
  oqa::result_t OnDisinfectionFinished(bool adPass) override;
  oqa::result_t OnObjectDisinfectionStarted(const malware_scan::ObjectInfo& object,
                                            const std::uint8_t* action) override;
  oqa::result_t OnObjectDisinfectionFinished(
      const malware_scan::ThreatInfo& threat,
      const malware_scan::ObjectDisinfectionResult& result) override;
  oqa::result_t OnActiveDisinfectionStarted() override;
  oqa::result_t OnPrepareToOsReboot() override;

  // ---- zeph::malware_scan::IThreatDisinfector ------------------------------------------------
  bool SelectActions(oqa::types::vector_t<malware_scan::ThreatInfo>& threats) override;
  bool RequestAdvancedDisinfection() override;
  void SetStopButtonState(bool blocked) override;
  void SetExitButtonState(bool blocked) override;

  // ---- zeph::client::IZephInitializationClient ----------------------------------------------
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

  // ---- zeph::client::IZephClient, zeph::client::IZephPostAdClient ----------------------------
  oqa::result_t DoMainLoop(client::IProgramController* controller,
                           const malware_scan::ScannerList& default_scanners,
                           const malware_scan::ScannerList& available_scanners) override;
  oqa::result_t GetProductInfo(void* info) override;
  void NotifyUpdateAvailable(std::uint32_t kind, const oqa::types::u16string_t& link) override;
  void RequestExit() override;
  void NotifyBasesCorrupted(std::uint32_t kind, const oqa::types::u16string_t& link) override;
  oqa::result_t SchedulePostAdScan(const malware_scan::ScannerList& scanners) override;

  // ---- zeph_gui::ITaskController -------------------------------------------------------------
  void TaskStart(std::uint32_t scanType) override;
  void TaskStop() override;
  void Exit() override;
  void Log(const char* text) override;
  void OsQueryReboot() override;
  void SendAdsStatistic(int code) override;
  void StartOzvYixInstall() override;
  void StartMorvikBrowserInstall(int choice) override;

 private:
  // Stops the interface runtime before the object goes; the manager itself stays.
  void FinalRelease();
  void LogBanner();
  // The main loop's steps: the state change with its log line, the states as a log text, the
  // task's start by the scan type, and the wait for the running task's end.
  void SetState(std::uint32_t state);
  std::string StatesText() const;
  oqa::result_t StartTask(std::uint32_t scanType, malware_scan::_TaskParameters& parameters,
                          std::uint32_t* taskId);
  // The scan panel of the registered main window, or null.
  CCICheckingModule* Panel() const;
  // The status line of the scanner that started last ("Startup scanner (2/5)").
  std::wstring ScannerStatusText() const;
  // One line of the checking-details list; nothing without the list.
  void AddDetailsLine(int icon, bool important, const char* text, const std::wstring& path);
  void ResetScanCounters();
  // The offer check's last steps: active disinfection in the settings, the network, the hook.
  void CheckOffersAgainstSettings();
  // Sends StopTask for the task outside the mutex and logs the answer.
  void SendStopTask(std::uint32_t taskId);
  // Copies the legal notices next to the product's data; failures are logged only.
  void SaveLegalNotices(const oqa::types::u16string_t& folder);

  // What GetClient hands over.
  struct MainClientFields {
    explicit MainClientFields(oqa::IAllocator* allocator)
        : text1(allocator), text2(allocator), productText(allocator), moduleFolder(allocator) {}
    oqa::types::u16string_t text1;
    oqa::types::u16string_t text2;
    std::uint16_t version[4] = {0, 0, 0, 0};
    oqa::types::u16string_t productText;
    std::int64_t databasesTime = -116444736000000001;
    oqa::types::u16string_t moduleFolder;
  };
  // What GetInitializationClient hands over.
  struct InitializationFields {
    explicit InitializationFields(oqa::IAllocator* allocator)
        : language(allocator),
          text2(allocator),
          text3(allocator),
          moduleFolder(allocator),
          dataFolder(allocator) {}
    oqa::types::u16string_t language;
    oqa::types::u16string_t text2;
    oqa::types::u16string_t text3;
    oqa::types::u16string_t moduleFolder;
    oqa::types::u16string_t dataFolder;
    bool noAds = false;
  };

  guiManager* m_manager = nullptr;
  oqa::objptr_t<oqa::IServiceLocator> m_factoryLocator;
  oqa::objptr_t<client::IProgramController> m_programController;
  oqa::objptr_t<oqa::IObject> m_scanSettingsManager;
  MainClientFields m_main;
  InitializationFields m_init;
  std::uint32_t m_lastLoadPercentage = 0xFFFFFFFF;
  // Written by TaskStart under the mutex, read by the notifications without it.
  std::atomic<std::uint32_t> m_scanType{0};
  // The scan's counters and the scanner that started last; every change is an atomic store.
  std::atomic<std::uint32_t> m_exploredObjects{0};
  std::atomic<std::uint32_t> m_foundObjects{0};
  std::atomic<std::uint32_t> m_neutralizedObjects{0};
  std::atomic<std::uint32_t> m_quarantinedObjects{0};
  std::atomic<std::uint32_t> m_failedObjects{0};
  std::atomic<std::uint32_t> m_scannerType{0};
  std::atomic<std::uint32_t> m_scannerIndex{0};
  std::atomic<std::uint32_t> m_scannerCount{0};
  // Written only by the loop (each store followed by a full fence), read under the mutex.
  std::atomic<std::uint32_t> m_currentState{0};
  std::uint32_t m_nextState = 0;
  std::mutex m_mutex;
  std::condition_variable m_condition;
  std::uint32_t m_taskId = 0xFFFFFFFF;
  bool m_isNeedToExit = false;
  // Set under the mutex before the loop asks the controller for a task and cleared when the
  // start fails; while it is set (or a task runs) a task's end is recorded in m_taskEnded, which
  // the after-scan wait waits for.
  bool m_taskStarting = false;
  bool m_taskEnded = false;
  // An Exit came while the start was under way: the loop stops the task once it has its id.
  bool m_stopAfterStart = false;
  // The scan-area tree the window edits (also held as m_scanSettingsManager).
  ScanSettingsManager* m_scanSettings = nullptr;
  // What SchedulePostAdScan handed over: the first pass scans it without waiting for a command.
  malware_scan::ScannerList m_postAdScanners;
  bool m_networkUnavailable = false;
};

}  // namespace zeph::bl
