// The controller of the program: brings the product up in a fixed order while it reports to the
// client, hands the worker thread to the client's main loop and takes everything down again.
#pragma once

#include <cstdint>
#include <mutex>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/threading/irunnable.h"
#include "component/oqa/types/string.h"
#include "modules/api/avengine/engine.h"
#include "source/business_logic/client_api/client_interfaces.h"
#include "source/business_logic/client_api/program_controller.h"
#include "source/business_logic/clients_logic.h"
#include "source/business_logic/file_deleter.h"
#include "source/cmdline/cmdline_helper.h"
#include "source/cmdline/cmdline_parameters.h"
#include "source/cmdline/cmdline_parser.h"
#include "source/platform/environment.h"
#include "source/platform/proxy_settings.h"
#include "source/stores/product_info.h"
#include "source/tasks/scan_observer.h"

namespace zeph::bl {

// The product version as the update check compares it: the four parts, most significant first.
struct VersionInfo {
  std::uint64_t version = 0;
  oqa::types::u16string_t text;
  bool hasSystemVersion = false;
};

// Held in oqa::AutoObject by the entry function, which calls Init, then Run when Init answered 0,
// then Deinit in every case. Init answers 0 (ready), 1 (help shown), 0x8000006a (product
// information incomplete), 0x80000051 (licence not accepted), 0x80000068 (a reboot was already
// requested) or the code of the step that failed. Every public operation catches every exception
// and answers its code. Init, Run and Deinit run on the worker thread; the clients logic is also
// reached from the client's threads, so it is guarded by clientsLock.
class BusinessLogic : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                      public oqa::Implements<IProxyRequester, client::IProgramController> {
 public:
  // Takes the allocator and the tracer from the locator; throws "Can't get interface" without.
  explicit BusinessLogic(oqa::IServiceLocator* locator);
  BusinessLogic(const BusinessLogic&) = delete;
  BusinessLogic& operator=(const BusinessLogic&) = delete;

  // The interface table: ids 0 and IProgramController's give the program controller,
  // IProxyRequester's the object itself.
  void* FindInterface(oqa::iid_t iid) noexcept;

  // IProxyRequester: asks the initialisation client for the credentials of a proxy. Neither
  // the user name nor the password is ever written to the log.
  oqa::result_t RequestProxyCredentials(const network_services::ProxyEntry* entry,
                                        ProxyCredentials* credentials) override;

  // reserved must be null.
  virtual oqa::result_t Init(int argc, char** argv, const void* reserved);
  virtual oqa::result_t Run();
  virtual oqa::result_t Deinit();

  // IProgramController: the client's commands.
  oqa::result_t StartMalwareScanTask(const malware_scan::_TaskParameters& parameters,
                                     std::uintptr_t reserved, std::uint32_t* task_id) override;
  oqa::result_t StartAnomalyDetectionTask(malware_scan::IScanEventObserver*& observer,
                                          std::uintptr_t reserved, std::uint32_t* task_id) override;
  oqa::result_t StopTask(const std::uint32_t& task_id) override;
  oqa::result_t PrepareToOsReboot() override;

  virtual bool GetProductInfo() = 0;
  // The reboot decision; the entry function asks it after Run.
  virtual bool IsRebootNeeded();
  // Run by a scan that announces the operating system's reboot: asks the main client to exit.
  void OnRebootComing();

 protected:
  // Only its holder destroys it, as the most derived class.
  ~BusinessLogic();

  // ---- the steps of Init, in their order; hooks answer 0 ---------------------------------------
  virtual void OnInitBegin() {}
  virtual oqa::result_t OnBeforeCommandLine() { return oqa::rc::kOk; }
  virtual oqa::result_t RegisterCmdlineOptions(ICmdlineArgumentsContainer* arguments) = 0;
  virtual oqa::result_t ParseCmdlineArguments(int argc, char** argv, const void* reserved,
                                              CmdlineParser& parser);
  virtual oqa::result_t FillCmdlineParameters(CmdlineParser& parser,
                                              CmdlineParameters& parameters) = 0;
  virtual oqa::result_t PrepareFolders();
  // 1 English, 2 Russian; a language not yet known reads as English.
  virtual std::uint32_t GetLanguageId();
  virtual oqa::result_t GetHelpText(help_message_t& help);
  virtual oqa::result_t CreateClientsLogic(bool for_help);
  virtual oqa::result_t InitInitClient(bool for_help);
  virtual oqa::result_t WriteSystemReport() = 0;
  virtual oqa::result_t EnsureSingleInstance();
  virtual oqa::result_t SetupBaseEnvironment() = 0;
  virtual oqa::result_t LoadDriver() { return oqa::rc::kOk; }
  virtual oqa::result_t CreateCleanupScript() { return oqa::rc::kOk; }
  virtual oqa::result_t InitStorage() = 0;
  virtual oqa::result_t PrepareDumpWriter() { return oqa::rc::kOk; }
  virtual oqa::result_t StartDriver() { return oqa::rc::kOk; }
  virtual oqa::result_t SetupProductEnvironment(IEnvironmentController* controller) = 0;
  virtual oqa::result_t InitDumpWriter(oqa::IServiceLocator* locator) = 0;
  virtual oqa::result_t RegisterExtraProductServices(oqa::IServiceLocator* locator) = 0;
  virtual oqa::result_t UnregisterExtraProductServices(oqa::IServiceLocator* locator) = 0;
  virtual oqa::result_t InitProductServices() { return oqa::rc::kOk; }
  virtual oqa::result_t InitServices();
  virtual oqa::result_t CheckUpdatableServices();
  virtual oqa::result_t InitExcludePaths() { return oqa::rc::kOk; }
  virtual oqa::result_t InitClient();
  // Non-zero: the cloud service cannot be reached.
  virtual oqa::result_t PingRpn();
  virtual void OnBasesChecked(bool /*valid*/) {}
  virtual oqa::result_t GetProductVersion(VersionInfo& out);
  virtual oqa::result_t ShowUpdateAlert();
  virtual oqa::result_t ShowDefaultUpdateAlert();
  virtual oqa::result_t ShowBasesCorruptedAlert();
  virtual void CheckForUpdates(bool online);
  virtual oqa::result_t InitUpdater();
  virtual void OnInitComplete() {}
  virtual oqa::result_t SendPqkStatistics();
  virtual oqa::result_t SendRpnqStatistics();
  virtual void OnRebootPending() {}
  virtual oqa::result_t OnNoRebootPending() { return oqa::rc::kOk; }
  virtual oqa::result_t OnServiceManagerReleased(oqa::IServiceLocator* locator) = 0;
  virtual oqa::result_t ReleaseClientsLogic();
  virtual oqa::result_t ReleaseSingleInstance();

  // ---- command line, tracing, base services ----------------------------------------------------
  oqa::result_t RegisterThreadSwitcher();
  oqa::result_t ParseCommandLine(int argc, char** argv, const void* reserved);
  oqa::result_t InitTracing();
  oqa::result_t StartTraceFile();
  oqa::result_t MakeTraceFileName(oqa::types::u16string_t& name);
  oqa::result_t WriteStartupReport();
  oqa::result_t InitBaseServices();
  oqa::result_t RegisterBaseServices();
  oqa::result_t UnregisterBaseServices();

  // ---- folders and path variables --------------------------------------------------------------
  // Decides whether a folder can be used, and creates or repairs it.
  oqa::result_t CheckFolder(const oqa::types::u16string_t& path, bool secure,
                            std::uint32_t access_flag);
  // An existing folder that is used as it stands: owned by the effective user or root and not
  // writable by group or others, else 0x80010109.
  oqa::result_t CheckForeignFolder(const oqa::types::u16string_t& path);
  oqa::result_t PrepareProductFolder();
  oqa::result_t PrepareTraceFolder();
  oqa::result_t PrepareQuarantineFolder();
  oqa::result_t PrepareReportsFolder();
  oqa::result_t GetExecutableFolder(oqa::types::u16string_t& out);
  oqa::result_t RecreateLegalNoticesFolder();
  oqa::result_t SetupEnvironment();
  oqa::result_t SetCommonPathVariables(IEnvironmentController* controller);
  // path = productFolder + "/" + name, the separators of both sides counted once.
  oqa::result_t ProductSubfolder(const char16_t* name, oqa::types::u16string_t& path);
  // A relative path made absolute against the current folder.
  oqa::result_t AbsoluteOfCurrentFolder(oqa::types::u16string_t& path);

  // ---- the clients logic and its clients -------------------------------------------------------
  // The clients logic with one reference; *out must be empty.
  oqa::result_t GetClientsLogic(IBaseClientsLogic** out);
  // Whether the clients logic holds its initialisation client, or its main client; no line is
  // written when there is no clients logic.
  bool IsInitClientReady();
  bool IsMainClientReady();
  // The clients, with one reference each; *out must be empty.
  oqa::result_t ObtainInitializationClient(client::IZephInitializationClient** out);
  oqa::result_t ObtainClient(client::IZephClient** out);
  // The client's language into languageId, once.
  oqa::result_t InitClientLanguage(client::IZephInitializationClient* client);
  void ShowHelpToClient(client::IZephInitializationClient* client);

  // ---- the service manager, the engine and the tasks -------------------------------------------
  oqa::result_t LoadServiceManager();
  oqa::result_t ReleaseServiceManager();
  oqa::result_t UnregisterProductServices();
  oqa::result_t InitEngine();
  // The engine's value and the databases' time (a file time; 0 when they failed their check).
  oqa::result_t GetEngineInfo(std::uint64_t& value, std::uint64_t& databases_time);
  oqa::result_t CheckBases();
  // The engine's line for bases it could not read, empty when there is none.
  oqa::result_t GetBasesReadError(oqa::types::string_t& text);
  // The available, default and active-disinfection lists, filled once at initialisation.
  virtual oqa::result_t SetupDefaultTaskParameters(malware_scan::ScannerList& available,
                                                   malware_scan::ScannerList& defaults,
                                                   malware_scan::ScannerList& active) = 0;
  oqa::result_t CreateTaskManager();
  // The task manager with one reference; out must be empty. 0x8000006b when there is none.
  oqa::result_t GetTaskManager(oqa::objptr_t<oqa::IObject>& out);
  void StopAllTasks();
  // The observers of a malware scan, in the order they are told.
  virtual oqa::result_t FillNotifiers(const malware_scan::_TaskParameters& parameters,
                                      task::_MalwareScanParameters& scan);

  ProductInfo productInfo;
  oqa::types::u16string_t traceFilePath;
  CmdlineParameters cmdlineParameters;
  bool secureFolders = false;
  oqa::types::u16string_t productFolder;
  oqa::types::u16string_t traceFolder;
  oqa::types::u16string_t modFolder;
  oqa::types::u16string_t basesFolder;
  void* serviceManagerModule = nullptr;
  oqa::objptr_t<oqa::IObject> serviceManager;
  oqa::objptr_t<avengine::IEngine> engine;
  std::recursive_mutex clientsLock;
  oqa::objptr_t<IBaseClientsLogic> clientsLogic;
  malware_scan::ScannerList availableScanners;
  malware_scan::ScannerList defaultScanners;
  malware_scan::ScannerList adScanners;
  // The task manager (a task::TaskManager); guarded by taskManagerLock.
  oqa::objptr_t<oqa::IObject> taskManager;
  std::recursive_mutex taskManagerLock;
  FileDeleter fileDeleter;
  std::mutex lockMutex;
  int lockFile = -1;
  std::uint32_t languageId = 0;

 private:
  using InitClientRef = oqa::objptr_t<client::IZephInitializationClient>;

  // Init's ways of telling the initialisation client. A failure obtains the client first when
  // Init holds none yet, shows the message with its status and answers the step's code; the
  // others drop their results.
  oqa::result_t ReportFailure(InitClientRef& client, std::uint32_t message, std::uint32_t status,
                              oqa::result_t code);
  static void ShowFailureToClient(client::IZephInitializationClient* client, std::uint32_t message,
                                  std::uint32_t status);
  static void SendLoadPercentage(client::IZephInitializationClient* client,
                                 std::uint32_t percentage);
  static void SendInitializationStatus(client::IZephInitializationClient* client,
                                       std::uint32_t status);
  // The licence question; in silent mode without "-accepteula" every refusal says so on the
  // standard output.
  bool AcceptEula();
  bool AskForEula();
  oqa::result_t InitTasking();
  // What a start hands the task manager besides the task: the task's controller, and the task
  // manager itself.
  struct TaskHandles {
    oqa::objptr_t<task::ITaskController> controller;
    oqa::objptr_t<oqa::IObject> manager;
  };
  // After a task's creation with the result created: the runnable's controller and the task
  // manager. Each failure is logged, a failed creation as creation_failure with its code.
  oqa::result_t PrepareAdmission(oqa::result_t created, const char* creation_failure,
                                 oqa::IRunnable* runnable, TaskHandles& handles);
  // The clients logic's requester while it holds the initialisation client, or the main client.
  oqa::result_t GetClientRequester(bool main_client, IClientRequester** out);
  // The clients logic with one reference when it is there; no line is written.
  oqa::objptr_t<IBaseClientsLogic> PeekClientsLogic();

  // Owns lockMutex while the single-instance lock is held, so that a lock given up abnormally is
  // still released before the mutex goes.
  std::unique_lock<std::mutex> lockHold;
};

}  // namespace zeph::bl
