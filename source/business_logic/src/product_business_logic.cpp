// The product's business logic: the product constants, the command-line table, the temporary
// folder, the product's path variables, the saved scan progress and the reboot decision.
#include "source/business_logic/product_business_logic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ios>

#include "bl_internal.h"
#include "component/app_core/crash_handler/crash_handler.h"
#include "component/app_core/dump_writer/dump_writer.h"
#include "component/oqa/services/service_registry.h"
#include "component/oqa/system/filesystem.h"
#include "component/oqa/system/input_file.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa_helpers/fshlp.h"
#include "product_constants.h"
#include "source/clients/console/console_output.h"
#include "source/platform/exclude_paths.h"
#include "source/platform/process_limits.h"
#include "source/platform/system_info.h"
#include "source/reports/anomaly_report.h"
#include "source/stores/settings_manager.h"
#include "source/tasks/scan_progress_manager.h"

namespace zeph::bl {

using oqa::result_t;
using oqa::types::u16string_t;
namespace rc = oqa::rc;
using namespace detail;

// A half-open range: the second pointer is the first plus the size and points just past the last
// element.
const VersionBlock g_versionBlock = {constants::kVersionBlock.data,
                                     constants::kVersionBlock.data + constants::kVersionBlock.size};

namespace {

// The crash-dump writer takes the product version from the program's block.
bool HandOverVersionBlock() noexcept {
  // Only the two pointers are handed over, not the data, so the block must live as long as the
  // program. The constants it points into do.
  app_core::dump_writer::g_versionInfoBlock = {g_versionBlock.begin, g_versionBlock.end};
  return true;
}
// Exists for its initialiser, which runs HandOverVersionBlock during static initialisation without
// a call from elsewhere. It must stay below g_versionBlock: within one source file, dynamic
// initialisation follows the order of definition.
const bool g_versionBlockHandedOver = HandOverVersionBlock();

}  // namespace

// The base class is built from the locator before any member, which is why GetAllocator can be
// used in the member initialisers and GetTracer in the body. The result of cmdlineHelper.Init is
// dropped, as a constructor has none to return.
ProductBusinessLogic::ProductBusinessLogic(oqa::IServiceLocator* locator)
    : BusinessLogic(locator),
      cmdlineHelper(locator),
      productCmdlineParameters(GetAllocator()),
      postAdScanners(GetAllocator()),
      tempFolder(GetAllocator()) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << PRODUCT_BL_TAG "ProductBusinessLogic " << static_cast<const void*>(this) << " was created";
  (void)cmdlineHelper.Init(kCmdlineAppProduct);
}

ProductBusinessLogic::~ProductBusinessLogic() {
  OQA_TRACE(GetTracer(), kTraceDebug) << PRODUCT_BL_TAG "ProductBusinessLogic "
                                      << static_cast<const void*>(this) << " was destroyed";
}

// Fills productInfo and then checks it, returning false if the user cannot be determined or a
// required entry is missing. It has to run before the folder and store steps, which read the
// default folder, the file names and the prefixes from here.
bool ProductBusinessLogic::GetProductInfo() {
  ProductInfo& info = productInfo;
  info.osType = 1;
  info.versionMajor = constants::kVersion[0];
  info.versionMinor = constants::kVersion[1];
  info.versionBuild = constants::kVersion[2];
  info.versionRevision = constants::kVersion[3];
  info.versionSuffix = u"";
  info.buildDate = constants::BuildDateAndTime();
  info.shortVersion.assign(constants::kShortVersion.data);
  info.fullVersion.assign(constants::kFullVersion.data);
  info.displayVersion = info.fullVersion;
  if (info.versionSuffix[0] != u'\0') {
    info.displayVersion.push_back(u'(');
    info.displayVersion.append(info.versionSuffix);
    info.displayVersion.push_back(u')');
  }
  info.productCode = u"QUIBL";
  info.vendorName = u"Velmarund";

  bool root = false;
  // A failure cannot be passed over, because the answer selects the data folder below and a wrong
  // guess would put the data in the wrong place.
  const result_t r = platform_lib::IsRoot(GetServiceLocator(), &root);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << PRODUCT_BL_TAG "Can't user current user for root with error 0x" << std::hex << r;
    return false;
  }
  // The user's folder may still need expanding at this point; PrepareProductFolder and
  // InitServices call ExpandHomeDirectory on their own copies, and this entry stays as it is.
  info.defaultDataFolder = root ? constants::kRootDataFolder.data : constants::kUserDataFolder.data;
  info.legalNoticesFolderName = u"Legal notices";
  info.guiModuleName = u"QuibGui";
  info.quarantineEntryPrefix = u"QUIBLQ";
  info.quarantineFilePrefix = u"QUIBL";
  info.scrambledFileSuffix = u".enc1";
  info.proxyFileName = u"proxy.dat";
  info.settingsFileName = u"settings_quibl.dat";
  info.productTypeNumRpn = u"122";
  info.productType = u"quibl";
  info.applicationId = 2386;
  info.rpnConfigPackedFileName = u"rpn_quib_linux24.xms";
  info.appLink.assign(constants::kAppLink.data);
  info.xmlLink.assign(constants::kXmlLink.data);
  info.helpLink.assign(constants::kHelpLink.data);
  info.link4.clear();
  info.link5.clear();
  info.extraLinkKind1 = 0;
  info.extraLink1 = constants::kAppLink.data;
  info.extraLinkKind2 = 0;
  info.extraLink2 = u"";

  // Treats null and an empty text alike as not set, and tests for null first so that the first
  // character is read only from a real text.
  const auto set = [](const char16_t* text) { return text != nullptr && text[0] != u'\0'; };
  // The version suffix is the exception in this list: it may be empty and only has to be non-null.
  const bool texts_set = set(info.buildDate) && set(info.productCode) && set(info.vendorName) &&
                         set(info.productType) && set(info.defaultDataFolder) &&
                         set(info.legalNoticesFolderName) && set(info.guiModuleName) &&
                         set(info.quarantineEntryPrefix) && set(info.quarantineFilePrefix) &&
                         set(info.scrambledFileSuffix) && set(info.proxyFileName) &&
                         set(info.settingsFileName) && set(info.productTypeNumRpn) &&
                         set(info.rpnConfigPackedFileName) && info.versionSuffix != nullptr;
  return info.osType != 0 && info.versionMajor != 0 && !info.shortVersion.empty() &&
         !info.fullVersion.empty() && !info.displayVersion.empty() && texts_set &&
         !info.appLink.empty() && !info.xmlLink.empty() && !info.helpLink.empty() &&
         (info.extraLinkKind1 != 1 || set(info.extraLink1)) &&
         (info.extraLinkKind2 != 1 || set(info.extraLink2));
}

// ---- command line and help -----------------------------------------------------------------

result_t ProductBusinessLogic::RegisterCmdlineOptions(ICmdlineArgumentsContainer* arguments) {
  if (arguments == nullptr) return rc::kInvalidArgument;
  return cmdlineHelper.RegisterArguments(arguments);
}

result_t ProductBusinessLogic::FillCmdlineParameters(CmdlineParser& parser,
                                                     CmdlineParameters& parameters) {
  // One ParseOptions call fills both the common parameters and productCmdlineParameters. setup is
  // needed only for that call and is dropped on return.
  SetupCmdlineParameters setup;
  const result_t r =
      cmdlineHelper.ParseOptions(&parser, parameters, productCmdlineParameters, setup);
  // A list file that is no regular file or too large is named on the console, whatever mode.
  if (!cmdlineHelper.refused_input().empty()) {
    client::WriteConsoleFormat("Error: %s\n", cmdlineHelper.refused_input().c_str());
  }
  // Callers see kOk for every kind of success, while a failure code is passed on unchanged. The
  // console line above does not alter the result.
  return oqa::Failed(r) ? r : rc::kOk;
}

result_t ProductBusinessLogic::GetHelpText(help_message_t& help) {
  // A silent run gets the English help without a language being chosen. Otherwise SetLanguage has
  // to come before GetHelp, and if it fails, no help text is produced.
  if (cmdlineParameters.silent) return cmdlineHelper.GetHelpEnglish(help);
  const result_t r = cmdlineHelper.SetLanguage(GetLanguageId());
  if (oqa::Failed(r)) return r;
  return cmdlineHelper.GetHelp(help);
}

result_t ProductBusinessLogic::CreateClientsLogic(bool) {
  // Held from the test to the end of the creation, so two threads cannot both find clientsLogic
  // empty and create it twice. The mutex is recursive, so a thread that already holds it can call
  // in here without blocking itself.
  std::lock_guard<std::recursive_mutex> lock(clientsLock);
  // A second call keeps the existing object and says so with kAlreadyDone, which callers must tell
  // apart from kOk.
  if (clientsLogic) return rc::kAlreadyDone;
  OQA_TRACE(GetTracer(), kTraceInfo) << PRODUCT_BL_TAG "Creating zeph clients logic...";
  const result_t r = oqa::CreateObject<ClientsBusinessLogic>(GetServiceLocator(), clientsLogic);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << PRODUCT_BL_TAG "Can't create instance of zeph clients logic with error 0x" << std::hex
        << r;
    return r;
  }
  OQA_TRACE(GetTracer(), kTraceInfo) << PRODUCT_BL_TAG "zeph clients logic has been created";
  return rc::kOk;
}

// ---- folders and path variables ------------------------------------------------------------

result_t ProductBusinessLogic::PrepareFolders() {
  // The base class goes first because the temporary folder is joined to productFolder and checked
  // according to secureFolders, both of which are set there.
  const result_t r = BusinessLogic::PrepareFolders();
  if (oqa::Failed(r)) return r;
  const result_t temp = PrepareTempFolder();
  return oqa::Failed(temp) ? temp : rc::kOk;
}

// Removes the Temp folder of an earlier run and has CheckFolder make a new one. tempFolder is
// assigned last, so it is not set by a failed attempt, and SetupBaseEnvironment takes an empty
// value as a sign that this step is missing.
result_t ProductBusinessLogic::PrepareTempFolder() {
  u16string_t path(GetAllocator());
  result_t r = ProductSubfolder(u"Temp", path);
  if (oqa::Failed(r)) return r;
  bool exists = false;
  bool folder = false;
  bool symlink = false;
  // Only a real directory is emptied. A link or a plain file is left untouched here and is then
  // refused by CheckFolder, while a missing path is simply created by it.
  if (oqa::Succeeded(fshlp::CheckPath(GetServiceLocator(), path, &exists, &folder, &symlink)) &&
      exists && folder && !symlink) {
    // What an earlier run left there goes; a folder that others control is not emptied but
    // refused. Below the default folder, which was just made the user's own, nobody else can
    // have made it.
    r = secureFolders ? rc::kOk : CheckForeignFolder(path);
    if (oqa::Succeeded(r)) {
      // A failed deletion gives a warning and no more, because r is overwritten by the CheckFolder
      // call below. Start-up can go on with leftovers in the folder as long as the folder itself
      // is acceptable.
      r = fshlp::DeleteDirectory(GetServiceLocator(), path);
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), kTraceWarning) << PRODUCT_BL_TAG "Can't erase temp directory <"
                                              << path.c_str() << "> with error 0x" << std::hex << r;
      }
    } else {
      OQA_TRACE(GetTracer(), kTraceError) << PRODUCT_BL_TAG "Can't create temp directory <"
                                          << path.c_str() << "> with error 0x" << std::hex << r;
      return r;
    }
  }
  r = CheckFolder(path, secureFolders, 0);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError) << PRODUCT_BL_TAG "Can't create temp directory <"
                                        << path.c_str() << "> with error 0x" << std::hex << r;
    return r;
  }
  tempFolder = path;
  return rc::kOk;
}

// Publishes the temporary folder under two names, TEMP and TempIODirectory. PrepareTempFolder must
// have succeeded before; with an empty tempFolder the result is kNotInitialized.
result_t ProductBusinessLogic::SetupBaseEnvironment() {
  try {
    oqa::objptr_t<IEnvironmentController> controller;
    result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, controller);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PRODUCT_BL_TAG "Can't query environment controller with error 0x" << std::hex << r;
      return r;
    }
    if (tempFolder.empty()) {
      OQA_TRACE(GetTracer(), kTraceError) << PRODUCT_BL_TAG "Temp folder path is empty";
      return rc::kNotInitialized;
    }
    bool exists = false;
    bool folder = false;
    r = fshlp::CheckPath(GetServiceLocator(), tempFolder, &exists, &folder);
    // CheckPath can succeed for a path that does not exist, so its flags are turned into an error
    // here. A plain file at that place, with exists 1 and folder 0, also ends as kPathNotFound.
    if (oqa::Succeeded(r) && !(exists && folder)) r = rc::kPathNotFound;
    if (oqa::Failed(r)) {
      // Without its temporary folder the product cannot go on.
      OQA_TRACE(GetTracer(), kTraceError)
          << PRODUCT_BL_TAG "Can't found temp directory <" << tempFolder.c_str()
          << "> with error 0x" << std::hex << r;
      return r;
    }
    r = controller->SetVariable(u"TEMP", tempFolder.c_str());
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PRODUCT_BL_TAG "Can't set environment var <%TEMP%> with error 0x" << std::hex << r;
      return r;
    }
    r = controller->SetVariable(u"TempIODirectory", tempFolder.c_str());
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PRODUCT_BL_TAG "Can't set environment var <%TempIODirectory%> with error 0x"
          << std::hex << r;
      return r;
    }
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), PRODUCT_BL_TAG, 671)
}

// Called by BusinessLogic::SetupEnvironment after the common variables are set. controller is used
// without a null test, so the caller must pass a valid one.
result_t ProductBusinessLogic::SetupProductEnvironment(IEnvironmentController* controller) {
  try {
    result_t r =
        controller->SetVariable(u"RpnConfigPackedFileName", productInfo.rpnConfigPackedFileName);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PRODUCT_BL_TAG "Can't set environment var <RpnConfigPackedFileName> with error 0x"
          << std::hex << r;
      return r;
    }
    // Set only if the option was given. Otherwise the variable is left alone instead of being set
    // to an empty text.
    if (!productCmdlineParameters.hvqConfigPath.empty()) {
      r = controller->SetVariable(u"HvqConfigPath", productCmdlineParameters.hvqConfigPath.c_str());
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), kTraceError)
            << PRODUCT_BL_TAG "Can't set environment var <HvqConfigPath> with error 0x" << std::hex
            << r;
        return r;
      }
    }
    // This one points at the data folder, unlike DataRoot and ProductRoot, which
    // SetCommonPathVariables sets to the module folder. The two differ whenever the data is kept
    // away from the program.
    r = controller->SetVariable(u"ZephPersistentDataRoot", productFolder.c_str());
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PRODUCT_BL_TAG "Can't set environment var <ZephPersistentDataRoot> with error 0x"
          << std::hex << r;
      return r;
    }
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), PRODUCT_BL_TAG, 2201)
}

// Purely informative: the result of LogSystemInfo is dropped, so a failed query cannot stop the
// start.
result_t ProductBusinessLogic::WriteSystemReport() {
  (void)platform_lib::LogSystemInfo(GetServiceLocator());
  OQA_TRACE(GetTracer(), kTraceInfo) << PRODUCT_BL_TAG << kRuler;
  return rc::kOk;
}

// Creates nothing; it only makes sure that PrepareFolders has left a module folder to work with.
result_t ProductBusinessLogic::InitStorage() {
  return modFolder.empty() ? rc::kInvalidArgument : rc::kOk;
}

// Builds the dump writer, then the crash handler that uses it, and registers both with the given
// locator. The trace folder must be ready, as it becomes the dump folder. A failure up to the
// registration of the handler is returned; one in the last step, the core limit, is only logged.
result_t ProductBusinessLogic::InitDumpWriter(oqa::IServiceLocator* locator) {
  if (locator == nullptr) return rc::kInvalidArgument;
  try {
    using app_core::dump_writer::DumpWriterImpl;
    using app_core::posix::crash_handler::CrashHandler;
    app_core::dump_writer::DumpWriterParameters config;
    // Always the scrambled suffix: a dump is never written in the clear.
    for (const char* piece : {"QUIBL", ".", "24.0.3.0", "_%d_%p.%n.dmp", ".enc1"}) {
      // The pieces add up to "QUIBL.24.0.3.0_%d_%p.%n.dmp.enc1". The ending is the same text that
      // GetProductInfo stores as scrambledFileSuffix, so a change to either concerns the other.
      config.pattern.append(piece);
    }
    config.max_dumps = 100;
    config.keep_free_bytes = 0;
    config.scramble = 1;
    // A lone surrogate would reach the file system as bytes no UTF-8 reader accepts.
    result_t r = oqa::text::IsWellFormedUtf16(traceFolder.view())
                     ? oqa::text::Utf16ToUtf8(traceFolder.view(), config.folder)
                     : rc::kInvalidArgument;
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PRODUCT_BL_TAG "Can't convert to UTF-8 <" << traceFolder.c_str() << "> with error 0x"
          << std::hex << r;
      return r;
    }
    oqa::ITracer* const tracer = GetTracer();
    // Adds a reference for the tracer passed to Create, separate from the one behind GetTracer. A
    // null tracer is possible and is passed on without it.
    if (tracer != nullptr) tracer->AddRef();
    DumpWriterImpl::Impl* writer_object = nullptr;
    r = DumpWriterImpl::Create(tracer, config, &writer_object);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PRODUCT_BL_TAG "Can't create dump writer with error 0x" << std::hex << r;
      return r;
    }
    oqa::objptr_t<app_core::posix::dump_writer::IDumpWriter> writer;
    // attach takes over the reference that came with the new object and adds none, so writer
    // releases it on every way out from here.
    writer.attach(writer_object);
    r = oqa::RegisterService(locator, app_core::posix::dump_writer::IDumpWriter::kIid,
                             app_core::posix::dump_writer::kDumpWriterServiceId, writer.get());
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PRODUCT_BL_TAG "Can't register dump writer with error 0x" << std::hex << r;
      return r;
    }
    if (tracer != nullptr) tracer->AddRef();
    // The crash handler takes a reference of its own to its default handler.
    writer->AddRef();
    CrashHandler::Impl* handler_object = nullptr;
    const std::uint32_t flags = app_core::posix::crash_handler::kDumpOnTrap |
                                app_core::posix::crash_handler::kContinueAfterTrap;
    r = CrashHandler::Create(tracer, writer.get(), true, flags, &handler_object);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PRODUCT_BL_TAG "Can't create crash handler with error 0x" << std::hex << r;
      return r;
    }
    oqa::objptr_t<app_core::crash_handler::IExceptionFilter> handler;
    handler.attach(handler_object);
    r = oqa::RegisterService(locator, app_core::crash_handler::IExceptionFilter::kIid,
                             app_core::crash_handler::kCrashHandlerServiceId, handler.get());
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PRODUCT_BL_TAG "Can't register crash handler with error 0x" << std::hex << r;
      return r;
    }
    // With a limit of 0 the kernel writes no core file, which would otherwise hold the process
    // memory unscrambled next to the scrambled dump. It comes last, so an earlier failure leaves
    // the limit as it was.
    r = platform_lib::SetCoreFileSizeLimit(locator, 0);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PRODUCT_BL_TAG "Can't setup core limits with error 0x" << std::hex << r;
    }
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), PRODUCT_BL_TAG, 2337)
}

// ---- services ------------------------------------------------------------------------------

result_t ProductBusinessLogic::InitProductServices() {
  try {
    // Runs inside BusinessLogic::InitServices, after the settings manager has been initialised.
    // Only a missing manager is returned as an error; a failure to read the dump settings is
    // logged and start-up continues.
    oqa::objptr_t<ISettingsManager> settings;
    result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, settings);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PRODUCT_BL_TAG "Can't query settings manager with error 0x" << std::hex << r;
      return r;
    }
    DumpWriterSettings dump_settings;
    r = settings->GetDumpWriterSettings(&dump_settings);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PRODUCT_BL_TAG "Can't get dump writer setting from settings manager with error 0x"
          << std::hex << r;
    }
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), PRODUCT_BL_TAG, 2915)
}

result_t ProductBusinessLogic::InitServices() {
  // The base class initialises the stores first. The anomaly reports come next and cannot fail the
  // start, as that method returns nothing. The scan progress is last, and its result becomes the
  // result of the whole step.
  const result_t r = BusinessLogic::InitServices();
  if (oqa::Failed(r)) return r;
  RegisterAnomalyReports();
  return InitScanProgress();
}

result_t ProductBusinessLogic::InitScanProgress() {
  try {
    // Keeps the concrete type for the calls below, while scanProgressManager holds the reference
    // through the observer interface. created is valid only as long as that member holds the
    // object.
    oqa::Object<ScanProgressManager, oqa::LocatorObjectFactory>* created = nullptr;
    result_t r = oqa::CreateObjectNoQuery<ScanProgressManager>(GetServiceLocator(), &created);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PRODUCT_BL_TAG "Can't create scan progress manager with error 0x" << std::hex << r;
      return r;
    }
    scanProgressManager.attach(static_cast<malware_scan::IScanEventObserver*>(created));
    u16string_t path(productFolder);
    oqa::filesystem::AppendPath(path, kScanProgressFileName);
    // With the option, the progress file is loaded and the manager stays in place for
    // FillNotifiers. A refused file gets its own console line, and any failure is logged and
    // returned.
    if (productCmdlineParameters.customResume) {
      r = created->Init(path);
      if (oqa::filesystem::IsInputRefusal(r)) {
        oqa::types::string_t path8;
        (void)oqa::text::Utf16ToUtf8(path.view(), path8);
        client::WriteConsoleFormat(
            "Error: %s\n", oqa::filesystem::DescribeInputRefusal(
                               "Scan progress file", path8.c_str(), r, kScanProgressFileLimit)
                               .c_str());
      }
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), kTraceError)
            << PRODUCT_BL_TAG "Can't init scan progress manager with error 0x" << std::hex << r;
      }
      return r;
    }
    // A progress file left by an earlier run is of no use without "-customresume".
    (void)created->RemoveProgressFile(path);
    // Releases the manager, which was needed only to remove the old file, so created must not be
    // used after this line. The null pointer also tells FillNotifiers that no progress is kept.
    scanProgressManager = nullptr;
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), PRODUCT_BL_TAG, 2417)
}

// Points the report factory at the same Reports folder that PrepareReportsFolder checked. Failures
// and exceptions end here as log lines, so InitServices goes on to the scan progress in either
// case.
void ProductBusinessLogic::RegisterAnomalyReports() {
  try {
    u16string_t folder(GetAllocator());
    result_t r = ProductSubfolder(u"Reports", folder);
    if (oqa::Succeeded(r)) r = RegisterAnomalyReportFactory(GetServiceLocator(), folder);
    // As for the other services: only logged; an anomaly detection then fails with its own line.
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PRODUCT_BL_TAG "Can't register anomaly report factory with error 0x" << std::hex << r;
    }
  } catch (...) {
    (void)oqa::HandleException(GetTracer(),
                               PRODUCT_BL_TAG "Can't register anomaly report factory => ");
  }
}

// The counterpart of RegisterAnomalyReports: it removes the factory from the locator it is given.
result_t ProductBusinessLogic::UnregisterExtraProductServices(oqa::IServiceLocator* locator) {
  return UnregisterAnomalyReportFactory(locator);
}

result_t ProductBusinessLogic::FillNotifiers(const malware_scan::_TaskParameters& parameters,
                                             task::_MalwareScanParameters& scan) {
  try {
    result_t r = BusinessLogic::FillNotifiers(parameters, scan);
    // Without a progress manager, which is the case when "-customresume" was not given, the base
    // class has already done all the work and its result is returned unchanged.
    if (oqa::Failed(r) || !scanProgressManager) return r;
    // The cast down is valid because InitScanProgress is where the member is filled, and it
    // attaches a ScanProgressManager.
    auto* manager = static_cast<ScanProgressManager*>(scanProgressManager.get());
    // The manager gets the planned scanners before the saved marks are applied to them one by one.
    // If this fails, it is not added as an observer and the error goes back to the caller.
    r = manager->SetPlannedCustomScanners(scan);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PRODUCT_BL_TAG "Error set planned custom scanners in the scan progress manager "
          << "with status 0x" << std::hex << r;
      return r;
    }
    // The marks reach the task: these entries are the scan's own copy of the client's list.
    for (malware_scan::ScannerInfo& scanner : scan.scanners) {
      (void)manager->ApplySavedProgress(scanner);
    }
    // Added last, once the planned list and the saved marks are in place.
    scan.observers.push_back(scanProgressManager);
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), PRODUCT_BL_TAG, 2433)
}

// Passes the paths from the command line on one by one. The result for each is dropped, so a path
// that is refused does not keep the others from being excluded; only a missing manager is an
// error.
result_t ProductBusinessLogic::InitExcludePaths() {
  try {
    oqa::objptr_t<IExcludePathsManager> manager;
    const result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, manager);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PRODUCT_BL_TAG "Can't query exclude paths manager with error 0x" << std::hex << r;
      return r;
    }
    for (const u16string_t& folder : productCmdlineParameters.excludePaths) {
      (void)manager->AddUserExcludeMask(folder.c_str(), 1);
    }
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), PRODUCT_BL_TAG, 2459)
}

// ---- the end of Init and the reboot decision -----------------------------------------------

result_t ProductBusinessLogic::SchedulePostAdScan() {
  try {
    // Without the option there is nothing to do, and that counts as success. Only with it does an
    // empty scanner list become an error.
    if (!productCmdlineParameters.postAd) return rc::kOk;
    OQA_TRACE(GetTracer(), kTraceInfo)
        << PRODUCT_BL_TAG "Post AD load count = " << cmdlineParameters.postAdCount;
    if (postAdScanners.empty()) return rc::kInvalidArgument;
    oqa::objptr_t<IBaseClientsLogic> logic;
    result_t r = GetClientsLogic(logic.put());
    if (oqa::Failed(r)) return r;
    // Only the product's clients logic hands the scan on.
    oqa::objptr_t<client::IZephPostAdClient> post_ad;
    // Whatever code the query gave, callers and the log see kInterfaceNotSupported.
    r = oqa::QueryInterfaceAs(logic.get(), post_ad);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PRODUCT_BL_TAG "Can't get post AD client interface with error 0x" << std::hex
          << rc::kInterfaceNotSupported;
      return rc::kInterfaceNotSupported;
    }
    r = post_ad->SchedulePostAdScan(postAdScanners);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PRODUCT_BL_TAG "Can't schedule post AD scan with error 0x" << std::hex << r;
      return r;
    }
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), PRODUCT_BL_TAG, 2959)
}

// Returns nothing, so a scan that cannot be scheduled is logged and does not turn a completed
// initialisation into a failure. Exceptions are stopped here for the same reason.
void ProductBusinessLogic::OnInitComplete() {
  try {
    const result_t r = SchedulePostAdScan();
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PRODUCT_BL_TAG "Can't schedule post AD scan on init success with error 0x" << std::hex
          << r;
    }
  } catch (...) {
    (void)oqa::HandleException(GetTracer(), PRODUCT_BL_TAG "Exception caught at line 2978 => ");
  }
}

// The command-line option decides first and needs no settings. Otherwise the settings manager is
// asked, and if it is missing or an exception is thrown, the answer is false, so an error does not
// lead to a reboot.
bool ProductBusinessLogic::IsRebootNeeded() {
  try {
    if (productCmdlineParameters.forceReboot) {
      OQA_TRACE(GetTracer(), kTraceInfo) << PRODUCT_BL_TAG "Is force reboot needed => true";
      return true;
    }
    oqa::objptr_t<ISettingsManager> settings;
    const result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, settings);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceWarning)
          << PRODUCT_BL_TAG "Can't query settings manager with error 0x" << std::hex << r;
      return false;
    }
    const bool needed = settings->GetRebootOnExit();
    OQA_TRACE(GetTracer(), kTraceInfo)
        << PRODUCT_BL_TAG "Is reboot needed => " << (needed ? "true" : "false");
    return needed;
  } catch (...) {
    (void)oqa::HandleException(GetTracer(), PRODUCT_BL_TAG "Exception caught at line 1350 => ");
    return false;
  }
}

}  // namespace zeph::bl
