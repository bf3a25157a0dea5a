// The business logic's life: construction, the order of Init, Run and Deinit, and the steps of
// Init that belong to no other unit.
#include "source/business_logic/business_logic.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <ios>

#include "bl_internal.h"
#include "component/oqa/system/filesystem.h"
#include "source/clients/console/console_output.h"

namespace zeph::bl {

using oqa::result_t;
using oqa::types::u16string_t;
namespace rc = oqa::rc;
using namespace detail;

// The base is constructed first, which is why GetAllocator() can already serve the members. With
// defer_lock, lockHold is tied to lockMutex but does not lock it, so owns_lock() is false until
// something takes the lock.
BusinessLogic::BusinessLogic(oqa::IServiceLocator* locator)
    : ObjectRootEx(locator),
      productInfo(),
      traceFilePath(GetAllocator()),
      cmdlineParameters(GetAllocator()),
      productFolder(GetAllocator()),
      traceFolder(GetAllocator()),
      modFolder(GetAllocator()),
      basesFolder(GetAllocator()),
      availableScanners(GetAllocator()),
      defaultScanners(GetAllocator()),
      adScanners(GetAllocator()),
      fileDeleter(locator),
      lockHold(lockMutex, std::defer_lock) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << "BusinessLogicOqa " << static_cast<const void*>(this) << " was created";
}

BusinessLogic::~BusinessLogic() {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << "BusinessLogicOqa " << static_cast<const void*>(this) << " was destroyed";
  // -1 marks "no lock file open"; the check keeps close() from being called on it.
  if (lockFile != -1) {
    ::close(lockFile);
    lockFile = -1;
  }
  // Calling unlock() on a lock that is not held throws std::system_error, and an exception leaving
  // a destructor ends the process, hence the check.
  if (lockHold.owns_lock()) lockHold.unlock();
  (void)fileDeleter.DeleteFile();
  fileDeleter.Clear();
  // Every reference is dropped before the module below is unloaded: an object whose code lives in
  // that library could not run its destructor after dlclose().
  taskManager = nullptr;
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
  // Besides kOk there are early ends that are no completed start: kFalse after help was shown,
  // kCancelled for a refused EULA and kNeedReboot. An exception from any step becomes a code in
  // the handler at the end.
  try {
    if (!GetProductInfo()) return rc::kInvalidState;
    OnInitBegin();
    result_t r = RegisterThreadSwitcher();
    if (oqa::Failed(r)) return r;
    (void)OnBeforeCommandLine();

    // Held until Init returns.
    InitClientRef client;
    // The result is not returned at once, because a bad command line and an explicit help request
    // share the next block: both show the help, and only then do they part.
    const result_t parsed = ParseCommandLine(argc, argv, reserved);
    if (oqa::Failed(parsed) || cmdlineParameters.showHelp) {
      r = InitInitClient(true);
      if (oqa::Succeeded(r)) r = ObtainInitializationClient(client.put());
      // Help that no client can show is a failure too, so that Run is not entered.
      if (oqa::Failed(r)) return oqa::Failed(parsed) ? parsed : r;
      ShowHelpToClient(client.get());
      // Help that was asked for is no error, but kFalse keeps it apart from the kOk of a completed
      // Init.
      if (oqa::Succeeded(parsed)) return rc::kFalse;
      ShowFailureToClient(client.get(), client::kMessageInvalidCommandLine,
                          client::kStatusInvalidCommandLine);
      return parsed;
    }

    // No client exists yet during the next four steps. ReportFailure creates one on demand, so
    // their failures can still reach the user.
    r = PrepareFolders();
    if (oqa::Failed(r)) {
      return ReportFailure(client, client::kMessageProductFolderNotWritable,
                           client::kStatusInvalidProductFolder, r);
    }
    r = InitTracing();
    if (oqa::Failed(r))
      return ReportFailure(client, client::kMessageCantInitLog, client::kStatusCantInitTracer, r);
    r = CreateCleanupScript();
    if (oqa::Failed(r)) {
      return ReportFailure(client, client::kMessageCantCreateCleanupScript,
                           client::kStatusCantCreateClanupScript, r);
    }
    r = PrepareDumpWriter();
    if (oqa::Failed(r)) {
      return ReportFailure(client, client::kMessageCantInitDumpWriter,
                           client::kStatusCantInitDumpWriter, r);
    }
    // A failure here or in the next step is returned without a message, since there is no client
    // that could show it.
    r = InitInitClient(false);
    if (oqa::Failed(r)) return r;
    r = ObtainInitializationClient(client.put());
    if (oqa::Failed(r)) return r;
    // Percentages only grow through Init, from 15 here to 99 at the end; Run sends the final 100.
    // A new step should keep its value between those of its neighbours.
    SendLoadPercentage(client.get(), 15);
    r = InitClientLanguage(client.get());
    if (oqa::Failed(r)) return r;
    r = InitBaseServices();
    if (oqa::Failed(r)) {
      SendInitializationStatus(client.get(), client::kStatusCantInitBaseServices);
      return r;
    }
    SendLoadPercentage(client.get(), 25);
    r = EnsureSingleInstance();
    // Only a lock held by another run is another instance; any other failure printed its cause.
    if (oqa::Failed(r) && r != rc::kAlreadyExists) {
      SendInitializationStatus(client.get(), client::kStatusNotUniqueRun);
      return r;
    }
    if (oqa::Failed(r)) {
      return ReportFailure(client, client::kMessageAnotherInstanceRunning,
                           client::kStatusNotUniqueRun, r);
    }
    SendLoadPercentage(client.get(), 30);
    // Has to come before the EULA question, because AskForEula hands the client the path of this
    // folder.
    r = RecreateLegalNoticesFolder();
    if (oqa::Failed(r)) {
      return ReportFailure(client, client::kMessageProductFolderNotWritable,
                           client::kStatusInvalidProductFolder, r);
    }
    // Asked before the driver is loaded, so a refusal ends the run with nothing loaded.
    if (!AcceptEula()) {
      SendInitializationStatus(client.get(), client::kStatusEulaNotAccepted);
      return rc::kCancelled;
    }
    // Loading and starting the driver are two steps with the storage set up in between. Both show
    // the same message and status; the returned code is what can tell them apart.
    r = LoadDriver();
    if (oqa::Failed(r)) {
      return ReportFailure(client, client::kMessageCantLoadDriver, client::kStatusCantLoadDriver,
                           r);
    }
    SendLoadPercentage(client.get(), 35);
    r = InitStorage();
    if (oqa::Failed(r)) {
      return ReportFailure(client, client::kMessageCantUnpackBases, client::kStatusCantInitStorage,
                           r);
    }
    SendLoadPercentage(client.get(), 40);
    r = StartDriver();
    if (oqa::Failed(r)) {
      return ReportFailure(client, client::kMessageCantLoadDriver, client::kStatusCantLoadDriver,
                           r);
    }
    // Checked after the driver has started and before the service manager is loaded, so a pending
    // reboot skips services, engine and tasks. No status is sent to the client here.
    if (IsRebootNeeded()) {
      OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Force reboot is requested by product BL";
      return rc::kNeedReboot;
    }
    r = LoadServiceManager();
    if (oqa::Failed(r)) {
      return ReportFailure(client, client::kMessageCantInitServiceManager,
                           client::kStatusCantInitOqa, r);
    }
    SendLoadPercentage(client.get(), 50);
    r = InitServices();
    if (oqa::Failed(r)) {
      return ReportFailure(client, client::kMessageCantInitServices,
                           client::kStatusCantInitOqaServices, r);
    }
    r = CheckUpdatableServices();
    if (oqa::Failed(r)) {
      return ReportFailure(client, client::kMessageCantInitServices,
                           client::kStatusCantInitOqaServices, r);
    }
    SendLoadPercentage(client.get(), 60);
    // Lack of network is only logged and Init goes on. The test is against kOk, so a success code
    // of another value counts as no network too.
    if (PingRpn() != rc::kOk) {
      OQA_TRACE(GetTracer(), kTraceWarning) << BL_TAG "No network access";
    }
    SendLoadPercentage(client.get(), 70);
    r = InitEngine();
    if (oqa::Failed(r)) {
      return ReportFailure(client, client::kMessageCantInitServices,
                           client::kStatusCantInitOqaServices, r);
    }
    SendLoadPercentage(client.get(), 80);
    r = InitTasking();
    if (oqa::Failed(r)) {
      return ReportFailure(client, client::kMessageCantInitServices,
                           client::kStatusCantInitOqaServices, r);
    }
    SendLoadPercentage(client.get(), 85);
    r = InitClient();
    // Only the status is sent, with no message, unlike the steps above that go through
    // ReportFailure.
    if (oqa::Failed(r)) {
      SendInitializationStatus(client.get(), client::kStatusCantInitUi);
      return r;
    }
    SendLoadPercentage(client.get(), 90);
    bool bases_usable = true;
    r = CheckBases();
    // Unusable bases end a silent run. Otherwise the error code is dropped, the updater is skipped
    // and Init still finishes with kOk.
    if (oqa::Failed(r)) {
      if (cmdlineParameters.silent) {
        OQA_TRACE(GetTracer(), kTraceError) << BL_TAG "Invalid bases";
        SendInitializationStatus(client.get(), client::kStatusInvalidBases);
        return r;
      }
      bases_usable = false;
    }
    SendLoadPercentage(client.get(), 95);
    if (bases_usable) (void)InitUpdater();
    OnInitComplete();
    SendLoadPercentage(client.get(), 99);
    OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "BL was initialized successfully!";
    OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG << kRuler;
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), BL_TAG, 626)
}

// Returns the code it was given whatever happens to the message, so callers can write it straight
// into their return. A client made here is stored in the caller's reference; if none can be made,
// the failure is passed on without being shown.
result_t BusinessLogic::ReportFailure(InitClientRef& client, std::uint32_t message,
                                      std::uint32_t status, result_t code) {
  if (!client) {
    if (oqa::Failed(InitInitClient(false))) return code;
    if (oqa::Failed(ObtainInitializationClient(client.put()))) return code;
  }
  ShowFailureToClient(client.get(), message, status);
  return code;
}

// The message goes out first, then the status. The client's own answers are ignored, so trouble in
// showing an error never replaces the error itself.
void BusinessLogic::ShowFailureToClient(client::IZephInitializationClient* client,
                                        std::uint32_t message, std::uint32_t status) {
  if (client == nullptr) return;
  const client::MessageType type = client::kMessageError;
  const client::MessageId id = static_cast<client::MessageId>(message);
  (void)client->ShowMessage(type, id);
  SendInitializationStatus(client, status);
}

// A null client is accepted and nothing is sent; SendInitializationStatus does the same.
void BusinessLogic::SendLoadPercentage(client::IZephInitializationClient* client,
                                       std::uint32_t percentage) {
  if (client != nullptr) (void)client->SetLoadPercentage(percentage, 0);
}

void BusinessLogic::SendInitializationStatus(client::IZephInitializationClient* client,
                                             std::uint32_t status) {
  const client::InitializationStatus value = static_cast<client::InitializationStatus>(status);
  if (client != nullptr) (void)client->SetInitializationStatus(value);
}

// Creates the clients logic and gives it the product data and the parsed parameters, so it belongs
// after ParseCommandLine. for_help matters only to the creation step; the rest is the same for
// both uses.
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
  // Noted before the question, because AskForEula sets acceptEula once the answer is yes. A silent
  // run without the switch that is refused prints the console line; with the switch given, a
  // failed ShowEula leaves only the log entry.
  const bool silent_without_flag = cmdlineParameters.silent && !cmdlineParameters.acceptEula;
  const bool accepted = AskForEula();
  // The console client cannot ask: whatever stopped the question, the missing switch is why.
  if (!accepted && silent_without_flag) {
    client::WriteConsoleText("Error: Missing parameter -accepteula! Exiting...\n\n");
  }
  return accepted;
}

// False covers more than a refusal: the client is not ready, cannot be obtained, fails to show the
// text, or the user says no. AcceptEula treats them alike.
bool BusinessLogic::AskForEula() {
  if (!IsInitClientReady()) {
    OQA_TRACE(GetTracer(), kTraceError) << BL_TAG "InitClient isn't initialized, exiting";
    return false;
  }
  // A copy, since AppendPath extends its argument and productFolder must stay as it is.
  u16string_t path(productFolder);
  oqa::filesystem::AppendPath(path, productInfo.legalNoticesFolderName);
  InitClientRef client;
  if (oqa::Failed(ObtainInitializationClient(client.put()))) return false;
  // Goes in with the value of the switch and comes back with the answer. The client is called even
  // when the switch was given, and its failure then still counts as not accepted.
  bool accepted = cmdlineParameters.acceptEula;
  if (oqa::Failed(client->ShowEula(path, accepted))) {
    OQA_TRACE(GetTracer(), kTraceError) << BL_TAG "EULA wasn't showed, exiting";
    return false;
  }
  if (!accepted) {
    OQA_TRACE(GetTracer(), kTraceError) << BL_TAG "EULA wasn't accepted, exiting";
    return false;
  }
  OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "EULA was accepted";
  cmdlineParameters.acceptEula = true;
  return true;
}

// The excluded paths and the default parameters are set up before the task manager is created.
// Mind the order of the scanner lists: available first here, default first in the DoMainLoop call
// of Run.
result_t BusinessLogic::InitTasking() {
  result_t r = InitExcludePaths();
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't init exclude path manager with error 0x" << std::hex << r;
    return r;
  }
  r = SetupDefaultTaskParameters(availableScanners, defaultScanners, adScanners);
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
  // Fetches the initialization client anew, as the reference in Init ended with that call. The
  // statistics are best effort: their results are dropped and cannot stop the run.
  try {
    (void)SendRpnqStatistics();
    (void)SendPqkStatistics();
    InitClientRef init_client;
    result_t r = ObtainInitializationClient(init_client.put());
    if (oqa::Failed(r)) return r;
    OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Init complete";
    // Only now does the client hear 100 and kStatusOk; Init ended at 99.
    SendLoadPercentage(init_client.get(), 100);
    SendInitializationStatus(init_client.get(), client::kStatusOk);
    oqa::objptr_t<client::IZephClient> client;
    r = ObtainClient(client.put());
    if (oqa::Failed(r)) return r;
    // The client gets this object as its program controller and drives the work from inside the
    // loop. If the loop fails, its code is returned and the closing statistics are not sent.
    r = client->DoMainLoop(static_cast<client::IProgramController*>(this), defaultScanners,
                           availableScanners);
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
  // Takes things down from the users to what they use: tasks, clients, engine, product services,
  // service manager, base services. The single-instance lock goes last, so another run cannot
  // start in the middle. Results of the steps are ignored so that one failure does not stop the
  // rest; an exception, however, skips what is left.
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
  // The mutex is recursive, so the same thread may take clientsLock again while the clients logic
  // is being shut down. A second call finds the pointer null and does nothing.
  std::lock_guard<std::recursive_mutex> lock(clientsLock);
  if (clientsLogic) {
    (void)clientsLogic->Deinit();
    clientsLogic = nullptr;
  }
  return rc::kOk;
}

// Id 0 yields the same pointer as IProgramController. The casts are needed because each interface
// may sit at its own offset in the object, and a void* cannot be adjusted later. No reference is
// added here.
void* BusinessLogic::FindInterface(oqa::iid_t iid) noexcept {
  if (iid == 0 || iid == client::IProgramController::kIid)
    return static_cast<client::IProgramController*>(this);
  if (iid == IProxyRequester::kIid) return static_cast<IProxyRequester*>(this);
  return nullptr;
}

// The default answer is no. It is asked by Init to stop early and by Deinit to choose between the
// two reboot hooks.
bool BusinessLogic::IsRebootNeeded() { return false; }

// 0 stands for "not set" and is answered as 1; any other value, such as 7, is returned as it is.
std::uint32_t BusinessLogic::GetLanguageId() { return languageId == 0 ? 1 : languageId; }

// Leaves the message untouched and reports success, so the caller sees whatever it put there
// itself.
result_t BusinessLogic::GetHelpText(help_message_t&) { return rc::kOk; }

}  // namespace zeph::bl
