// The business logic's life: construction, the order of Init, Run and Deinit, and the steps of
// Init that belong to no other unit.
#include "source/business_logic/business_logic.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <ios>

#include "bl_internal.h"

namespace zeph::bl {

using oqa::result_t;
namespace rc = oqa::rc;
using namespace detail;

namespace {

// The messages and statuses Init reports to the initialisation client.
enum InitMessage : std::uint32_t {
  kMessageInvalidCommandLine = 0,
  kMessageCantLoadDriver = 3,
  kMessageNotUniqueRun = 5,
  kMessageCantInitTracer = 6,
  kMessageCantInitStorage = 8,
  kMessageCantInitDumpWriter = 9,
  kMessageCantInitOqa = 10,
  kMessageCantInitOqaServices = 11,
  kMessageInvalidProductFolder = 16,
  kMessageCantCreateCleanupScript = 17,
};

enum InitStatus : std::uint32_t {
  kStatusOk = 1,
  kStatusInvalidCommandLine = 2,
  kStatusCantInitTracer = 3,
  kStatusNotUniqueRun = 4,
  kStatusCantInitBaseServices = 5,
  kStatusEulaNotAccepted = 6,
  kStatusCantLoadDriver = 7,
  kStatusCantInitStorage = 8,
  kStatusCantInitDumpWriter = 9,
  kStatusCantInitOqa = 10,
  kStatusCantInitOqaServices = 11,
  kStatusCantInitUi = 12,
  kStatusInvalidBases = 14,
  kStatusInvalidProductFolder = 15,
  kStatusCantCreateCleanupScript = 16,
};

}  // namespace

BusinessLogic::BusinessLogic(oqa::IServiceLocator* locator)
    : ObjectRootEx(locator),
      productInfo(),
      traceFilePath(GetAllocator()),
      cmdlineParameters(GetAllocator()),
      productFolder(GetAllocator()),
      traceFolder(GetAllocator()),
      modFolder(GetAllocator()),
      basesFolder(GetAllocator()),
      fileDeleter(locator),
      lockHold(lockMutex, std::defer_lock) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << "BusinessLogicOqa " << static_cast<const void*>(this) << " was created";
}

BusinessLogic::~BusinessLogic() {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << "BusinessLogicOqa " << static_cast<const void*>(this) << " was destroyed";
  if (lockFile != -1) {
    ::close(lockFile);
    lockFile = -1;
  }
  if (lockHold.owns_lock()) lockHold.unlock();
  (void)fileDeleter.DeleteFile();
  fileDeleter.Clear();
  clientsLogic = nullptr;
  engine = nullptr;
  serviceManager = nullptr;
  if (serviceManagerModule != nullptr) {
    ::dlclose(serviceManagerModule);
    serviceManagerModule = nullptr;
  }
}

// ---- Init ----------------------------------------------------------------------------------

result_t BusinessLogic::Init(int argc, char** argv, const void* reserved) {
  try {
    if (!GetProductInfo()) return rc::kInvalidState;
    OnInitBegin();
    result_t r = RegisterThreadSwitcher();
    if (oqa::Failed(r)) return r;
    (void)OnBeforeCommandLine();

    const result_t parsed = ParseCommandLine(argc, argv, reserved);
    if (oqa::Failed(parsed) || cmdlineParameters.showHelp) {
      r = InitInitClient(true);
      if (oqa::Succeeded(r)) r = ObtainInitializationClient();
      // Help that no client can show is a failure too, so that Run is not entered.
      if (oqa::Failed(r)) return oqa::Failed(parsed) ? parsed : r;
      ShowHelpToClient();
      if (oqa::Succeeded(parsed)) return rc::kFalse;
      ShowFailureToClient(kMessageInvalidCommandLine, kStatusInvalidCommandLine);
      return parsed;
    }

    r = PrepareFolders();
    if (oqa::Failed(r)) {
      return ReportFailure(kMessageInvalidProductFolder, kStatusInvalidProductFolder, r);
    }
    r = InitTracing();
    if (oqa::Failed(r)) return ReportFailure(kMessageCantInitTracer, kStatusCantInitTracer, r);
    r = CreateCleanupScript();
    if (oqa::Failed(r)) {
      return ReportFailure(kMessageCantCreateCleanupScript, kStatusCantCreateCleanupScript, r);
    }
    r = PrepareDumpWriter();
    if (oqa::Failed(r)) {
      return ReportFailure(kMessageCantInitDumpWriter, kStatusCantInitDumpWriter, r);
    }
    r = InitInitClient(false);
    if (oqa::Failed(r)) return r;
    r = ObtainInitializationClient();
    if (oqa::Failed(r)) return r;
    SendLoadPercentage(15);
    r = InitClientLanguage();
    if (oqa::Failed(r)) return r;
    r = InitBaseServices();
    if (oqa::Failed(r)) {
      SendInitializationStatus(kStatusCantInitBaseServices);
      return r;
    }
    SendLoadPercentage(25);
    r = EnsureSingleInstance();
    if (oqa::Failed(r)) return ReportFailure(kMessageNotUniqueRun, kStatusNotUniqueRun, r);
    SendLoadPercentage(30);
    r = RecreateLegalNoticesFolder();
    if (oqa::Failed(r)) {
      return ReportFailure(kMessageInvalidProductFolder, kStatusInvalidProductFolder, r);
    }
    if (!AcceptEula()) {
      SendInitializationStatus(kStatusEulaNotAccepted);
      return rc::kCancelled;
    }
    r = LoadDriver();
    if (oqa::Failed(r)) return ReportFailure(kMessageCantLoadDriver, kStatusCantLoadDriver, r);
    SendLoadPercentage(35);
    r = InitStorage();
    if (oqa::Failed(r)) return ReportFailure(kMessageCantInitStorage, kStatusCantInitStorage, r);
    SendLoadPercentage(40);
    r = StartDriver();
    if (oqa::Failed(r)) return ReportFailure(kMessageCantLoadDriver, kStatusCantLoadDriver, r);
    if (IsRebootNeeded()) {
      OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Force reboot is requested by product BL";
      return rc::kNeedReboot;
    }
    r = LoadServiceManager();
    if (oqa::Failed(r)) return ReportFailure(kMessageCantInitOqa, kStatusCantInitOqa, r);
    SendLoadPercentage(50);
    r = InitServices();
    if (oqa::Failed(r)) {
      return ReportFailure(kMessageCantInitOqaServices, kStatusCantInitOqaServices, r);
    }
    r = CheckUpdatableServices();
    if (oqa::Failed(r)) {
      return ReportFailure(kMessageCantInitOqaServices, kStatusCantInitOqaServices, r);
    }
    SendLoadPercentage(60);
    if (PingRpn() != rc::kOk) {
      OQA_TRACE(GetTracer(), kTraceWarning) << BL_TAG "No network access";
    }
    SendLoadPercentage(70);
    r = InitEngine();
    if (oqa::Failed(r)) {
      return ReportFailure(kMessageCantInitOqaServices, kStatusCantInitOqaServices, r);
    }
    SendLoadPercentage(80);
    r = InitTasking();
    if (oqa::Failed(r)) {
      return ReportFailure(kMessageCantInitOqaServices, kStatusCantInitOqaServices, r);
    }
    SendLoadPercentage(85);
    r = InitClient();
    if (oqa::Failed(r)) {
      SendInitializationStatus(kStatusCantInitUi);
      return r;
    }
    SendLoadPercentage(90);
    bool bases_usable = true;
    r = CheckBases();
    if (oqa::Failed(r)) {
      if (cmdlineParameters.silent) {
        OQA_TRACE(GetTracer(), kTraceError) << BL_TAG "Invalid bases";
        SendInitializationStatus(kStatusInvalidBases);
        return r;
      }
      bases_usable = false;
    }
    SendLoadPercentage(95);
    if (bases_usable) (void)InitUpdater();
    OnInitComplete();
    SendLoadPercentage(99);
    OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "BL was initialized successfully!";
    OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG << kRuler;
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), BL_TAG, 626)
}

result_t BusinessLogic::ReportFailure(std::uint32_t message, std::uint32_t status, result_t code) {
  if (!IsInitClientReady()) {
    if (oqa::Failed(InitInitClient(false))) return code;
    if (oqa::Failed(ObtainInitializationClient())) return code;
  }
  ShowFailureToClient(message, status);
  return code;
}

result_t BusinessLogic::InitInitClient(bool for_help) {
  result_t r = CreateClientsLogic(for_help);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't create clients logic with error 0x" << std::hex << r;
    return r;
  }
  oqa::objptr_t<IBaseClientsLogic> logic;
  r = GetClientsLogic(logic.put());
  if (oqa::Failed(r)) return r;
  r = logic->Init(productInfo, cmdlineParameters);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't initialize init client with error 0x" << std::hex << r;
    return r;
  }
  OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Init client has been initialized";
  return rc::kOk;
}

bool BusinessLogic::AcceptEula() {
  const bool silent_without_flag = cmdlineParameters.silent && !cmdlineParameters.acceptEula;
  const bool accepted = AskForEula();
  // The console client cannot ask: whatever stopped the question, the missing switch is why.
  if (!accepted && silent_without_flag) {
    std::fputs("Error: Missing parameter -accepteula! Exiting...\n\n", stdout);
    std::fflush(stdout);
  }
  return accepted;
}

bool BusinessLogic::AskForEula() {
  if (!IsInitClientReady()) {
    OQA_TRACE(GetTracer(), kTraceError) << BL_TAG "InitClient isn't initialized, exiting";
    return false;
  }
  if (oqa::Failed(ObtainInitializationClient())) return false;
  return false;
}

result_t BusinessLogic::InitTasking() {
  result_t r = InitExcludePaths();
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't init exclude path manager with error 0x" << std::hex << r;
    return r;
  }
  r = SetupDefaultTaskParameters();
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't setup default parameters with error 0x" << std::hex << r;
    return r;
  }
  r = CreateTaskManager();
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't init task manager with error 0x" << std::hex << r;
  }
  return r;
}

// ---- Run and Deinit ------------------------------------------------------------------------

result_t BusinessLogic::Run() {
  try {
    (void)SendRpnqStatistics();
    (void)SendPqkStatistics();
    result_t r = ObtainInitializationClient();
    if (oqa::Failed(r)) return r;
    OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Init complete";
    SendLoadPercentage(100);
    SendInitializationStatus(kStatusOk);
    r = RunClientMainLoop();
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << BL_TAG "Client main loop return error 0x" << std::hex << r;
      return r;
    }
    (void)SendRpnqStatistics();
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), BL_TAG, 3460)
}

result_t BusinessLogic::Deinit() {
  try {
    OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG << kRuler;
    if (IsRebootNeeded()) {
      OnRebootPending();
    } else {
      (void)OnNoRebootPending();
    }
    StopAllTasks();
    (void)ReleaseClientsLogic();
    engine = nullptr;
    (void)UnregisterExtraProductServices(GetServiceLocator());
    (void)UnregisterProductServices();
    (void)ReleaseServiceManager();
    (void)OnServiceManagerReleased(GetServiceLocator());
    (void)UnregisterBaseServices();
    (void)ReleaseSingleInstance();
    OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG << kRuler;
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), BL_TAG, 934)
}

result_t BusinessLogic::ReleaseClientsLogic() {
  std::lock_guard<std::recursive_mutex> lock(clientsLock);
  if (clientsLogic) {
    (void)clientsLogic->Deinit();
    clientsLogic = nullptr;
  }
  return rc::kOk;
}

bool BusinessLogic::IsRebootNeeded() { return false; }

std::uint32_t BusinessLogic::GetLanguageId() { return languageId == 0 ? 1 : languageId; }

result_t BusinessLogic::GetHelpText(help_message_t&) { return rc::kOk; }

}  // namespace zeph::bl
