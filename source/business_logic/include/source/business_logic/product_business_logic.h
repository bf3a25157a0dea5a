// The product's business logic: its constants, its command-line option table, its temporary
// folder and path variables, the exclusions of the command line, the saved scan progress and the
// reboot decision.
#pragma once

#include <cstdint>
#include <memory>

#include "source/business_logic/business_logic.h"
#include "source/cmdline/cmdline_helper.h"
#include "source/cmdline/cmdline_parameters.h"

namespace zeph::bl {

// The version-information block the crash-dump writer reads: nine "$Name: value $" lines.
struct VersionBlock {
  const char* begin;
  const char* end;
};
// Set by a static initialiser before main runs.
extern const VersionBlock g_versionBlock;

class ProductBusinessLogic : public BusinessLogic {
 public:
  explicit ProductBusinessLogic(oqa::IServiceLocator* locator);

  bool GetProductInfo() override;
  bool IsRebootNeeded() override;

 protected:
  ~ProductBusinessLogic();

  oqa::result_t OnBeforeCommandLine() override { return oqa::rc::kOk; }
  oqa::result_t RegisterCmdlineOptions(ICmdlineArgumentsContainer* arguments) override;
  oqa::result_t FillCmdlineParameters(CmdlineParser& parser,
                                      CmdlineParameters& parameters) override;
  oqa::result_t PrepareFolders() override;
  oqa::result_t GetHelpText(help_message_t& help) override;
  oqa::result_t CreateClientsLogic(bool for_help) override;
  oqa::result_t WriteSystemReport() override;
  oqa::result_t SetupBaseEnvironment() override;
  oqa::result_t InitStorage() override;
  oqa::result_t SetupProductEnvironment(IEnvironmentController* controller) override;
  oqa::result_t InitDumpWriter(oqa::IServiceLocator* locator) override;
  oqa::result_t RegisterExtraProductServices(oqa::IServiceLocator*) override {
    return oqa::rc::kOk;
  }
  // The anomaly report factory that InitServices registered.
  oqa::result_t UnregisterExtraProductServices(oqa::IServiceLocator* locator) override;
  oqa::result_t InitProductServices() override;
  oqa::result_t InitServices() override;
  // The saved progress of a custom scan: taken over with "-customresume", else removed.
  oqa::result_t InitScanProgress();
  // The anomaly report factory over the product's reports folder.
  void RegisterAnomalyReports();
  oqa::result_t FillNotifiers(const malware_scan::_TaskParameters& parameters,
                              task::_MalwareScanParameters& scan) override;
  oqa::result_t InitExcludePaths() override;
  oqa::result_t SetupDefaultTaskParameters(malware_scan::ScannerList& available,
                                           malware_scan::ScannerList& defaults,
                                           malware_scan::ScannerList& active) override;
  void OnInitComplete() override;
  oqa::result_t OnNoRebootPending() override { return oqa::rc::kOk; }
  oqa::result_t OnServiceManagerReleased(oqa::IServiceLocator*) override { return oqa::rc::kOk; }

  // Makes the product's temporary folder afresh below the product folder.
  oqa::result_t PrepareTempFolder();
  // Hands the post-AD scan to the main client.
  oqa::result_t SchedulePostAdScan();

  ZephCmdlineHelper cmdlineHelper;
  ProductCmdlineParameters productCmdlineParameters;
  // The command line's folders, moved out of productCmdlineParameters by the first
  // SetupDefaultTaskParameters into the one list the scan lists share.
  std::shared_ptr<const malware_scan::FolderList> commandLineFolders;
  // The areas of the scan after an active disinfection.
  malware_scan::ScannerList postAdScanners;
  oqa::types::u16string_t tempFolder;
  // A zeph::ScanProgressManager, held from InitServices on only with "-customresume".
  oqa::objptr_t<malware_scan::IScanEventObserver> scanProgressManager;
};

}  // namespace zeph::bl
