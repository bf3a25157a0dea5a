// The early steps of Init: the thread switcher, the command line, the trace file with the
// start-up report, and the base services the clients need before the service manager exists.
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <ios>

#include "bl_internal.h"
#include "component/oqa/format/format.h"
#include "component/oqa/services/service_registry.h"
#include "component/oqa/system/datetime.h"
#include "component/oqa/text/escape.h"
#include "component/oqa_helpers/encrypted_io.h"
#include "source/business_logic/business_logic.h"
#include "source/business_logic/root_locator/root_service_locator.h"
#include "source/business_logic/thread_switcher.h"
#include "source/clients/console/console_output.h"

namespace zeph::bl {

using oqa::result_t;
using oqa::types::u16string_t;
namespace rc = oqa::rc;
using namespace detail;

namespace {

// Service ids of the base services; each is registered for the interface id of the same value.
constexpr oqa::service_id_t kThreadSwitcherService = IThreadSwitcher::kIid;
constexpr oqa::service_id_t kTempIoFactoryService = oqa_helpers::kTempIoFactoryClassId;
constexpr oqa::service_id_t kProxyRequesterService = IProxyRequester::kIid;
constexpr oqa::service_id_t kClientRequesterService = IClientRequester::kIid;

// What UnregisterBaseServices takes out, in its order: besides the base services, an id nothing
// registers here and the plain file factory of the root locator.
constexpr oqa::service_id_t kBaseServicesToUnregister[] = {
    kProxyRequesterService,
    kClientRequesterService,
    0xa6992510,
    kTempIoFactoryService,
    ZephRootServiceLocator::kFileFactoryService,
    kThreadSwitcherService,
};

// A decimal number, zero-padded to width, appended to a UTF-16 text.
void AppendNumber(u16string_t& text, std::uint32_t value, std::uint32_t width) {
  // The existing text is kept and the digits go behind it, so a caller builds a name by calling
  // this between its separators. With width 2 the value 7 becomes "07" and 12 stays "12".
  oqa::format::FormatSpec spec;
  spec.width = width;
  spec.fill = '0';
  oqa::format::AppendUnsigned(text, spec, value);
}

}  // namespace

// The registered object is the one thread_switcher::Instance() hands out, not one made here. A
// success code other than kOk is flattened to kOk, so callers may compare with kOk. The matching
// removal is the last entry of kBaseServicesToUnregister.
result_t BusinessLogic::RegisterThreadSwitcher() {
  const result_t r = oqa::RegisterService(GetServiceLocator(), IThreadSwitcher::kIid,
                                          kThreadSwitcherService, thread_switcher::Instance());
  return oqa::Failed(r) ? r : rc::kOk;
}

// ---- the command line ----------------------------------------------------------------------

result_t BusinessLogic::ParseCommandLine(int argc, char** argv, const void* reserved) {
  // The parser lives only for this call, so whatever later steps need must be in cmdlineParameters
  // before it returns. InitTracing and the start methods read their switches from there, which is
  // why the command line has to be handled before them.
  oqa::AutoObject<CmdlineParser> parser(GetServiceLocator());
  result_t r = RegisterCmdlineOptions(&parser);
  if (oqa::Failed(r)) return r;
  r = ParseCmdlineArguments(argc, argv, reserved, parser);
  if (oqa::Failed(r)) {
    // A failure to get the text is ignored: the trace line is still written and the caller still
    // receives the parse error, not the error of this query.
    u16string_t text(GetAllocator());
    (void)parser.GetErrorText(text);
    if (parser.IsSilent()) {
      // The text quotes the argument, which may hold anything.
      client::WriteConsoleFormat("Error: %s\n", oqa::text::EscapeName(text).c_str());
      // FillCmdlineParameters is not reached on this path, so the silent flag the parser has
      // already seen is carried over by hand. Without this the caller would go by whatever the
      // parameters held before the parse.
      cmdlineParameters.silent = true;
      cmdlineParameters.processLevel = 0;
    }
    OQA_TRACE(GetTracer(), kTraceError) << BL_TAG "Error parse of cmdline: " << text.c_str();
    return r;
  }
  // Copies the accepted options out of the parser. It runs only after a successful parse, and its
  // failure is returned without the console line and the trace line that a parse error gets above.
  r = FillCmdlineParameters(parser, cmdlineParameters);
  if (oqa::Failed(r)) {
    // A value the option reader refuses is a command-line error as well: in silent mode the
    // console client is the one to say so.
    if (parser.IsSilent()) {
      cmdlineParameters.silent = true;
      cmdlineParameters.processLevel = 0;
    }
    return r;
  }
  return rc::kOk;
}

// Works in two stages: argv is turned into UTF-16 strings, which also fills
// cmdlineParameters.commandLine, and then the parser reads those strings. The command line may
// thus be recorded although the parser refuses it.
result_t BusinessLogic::ParseCmdlineArguments(int argc, char** argv, const void* reserved,
                                              CmdlineParser& parser) {
  try {
    CmdlineArguments arguments(GetAllocator());
    result_t r = ArgvToU16Strings(GetAllocator(), argc, argv, reserved, arguments,
                                  cmdlineParameters.commandLine);
    if (oqa::Failed(r)) return r;
    r = parser.Parse(arguments);
    if (oqa::Failed(r)) return r;
    // Taken last, so a refused command line leaves programPath as it was. Index 0 needs a list
    // with at least one entry.
    cmdlineParameters.programPath = arguments[0];
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), BL_TAG, 1240)
}

// ---- tracing -------------------------------------------------------------------------------

result_t BusinessLogic::InitTracing() {
  try {
    // Only a trace file that was asked for and could not be started stops the start-up. The two
    // reports after it are extras, and their results are dropped. With tracing off this step also
    // succeeds, so the reports are still called, normally against a tracer that has been silenced.
    const result_t r = StartTraceFile();
    if (oqa::Failed(r)) return r;
    (void)WriteStartupReport();
    (void)WriteSystemReport();
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), BL_TAG, 2695)
}

// Either silences the tracer or starts the file, depending on traceEnabled. In the second case the
// order is name, controller, start, level, and the first failure ends it.
result_t BusinessLogic::StartTraceFile() {
  oqa::objptr_t<ITracerController> controller;
  if (!cmdlineParameters.traceEnabled) {
    // Without a trace file no later line is kept by anyone, so none is made: every line the
    // scan of each object would format is refused before it is formatted.
    if (oqa::Succeeded(oqa::GetServiceAs(GetServiceLocator(), 0, controller))) {
      (void)controller->SetTraceLevel(static_cast<std::int32_t>(oqa::tracer::kTraceNone));
    }
    // Tracing that is switched off is no error, even when the controller could not be found to
    // silence it. traceFilePath is left alone here.
    return rc::kOk;
  }
  u16string_t name(GetAllocator());
  result_t r = MakeTraceFileName(name);
  if (oqa::Failed(r)) return r;
  r = oqa::GetServiceAs(GetServiceLocator(), 0, controller);
  if (oqa::Failed(r)) return r;
  // The flag comes from the same switch that decides the file name's suffix in MakeTraceFileName.
  // The two must change together, or the name would no longer tell how the content was written.
  r = controller->StartTracing(name.c_str(), !cmdlineParameters.dontEncrypt);
  if (oqa::Failed(r)) return r;
  r = controller->SetTraceLevel(static_cast<std::int32_t>(cmdlineParameters.traceLevel));
  if (oqa::Failed(r)) return r;
  // Recorded only after the start and the level have both succeeded, so a failure on the way
  // leaves the earlier value of traceFilePath in place.
  traceFilePath = name;
  return rc::kOk;
}

// The name carries the scrambled-file suffix exactly once: here, unless "-dontencrypt".
result_t BusinessLogic::MakeTraceFileName(u16string_t& name) {
  // The name is built in one buffer: folder, product code, version, local date and time, process
  // id, ".log" and perhaps the suffix. Processes started within the same second still differ by
  // their ids, but a second call in one process within the same second gives the same name.
  try {
    std::tm local{};
    oqa::datetime::ToLocalTime(oqa::datetime::Now(), local);
    name = traceFolder;
    // A separator is added only where the folder does not end in one; a backslash counts as one
    // too. "/tmp" and "/tmp/" therefore give the same name, and an empty folder puts the file
    // directly under "/".
    if (name.empty() || (name.back() != u'/' && name.back() != u'\\')) name.push_back(u'/');
    name.append(productInfo.productCode);
    name.push_back(u'.');
    name.append(productInfo.displayVersion);
    name.push_back(u'_');
    // std::tm counts years from 1900 and months from 0, hence the two corrections: tm_year 99
    // becomes 1999 and tm_mon 0 becomes "01". The fixed widths make the names of one product
    // version sort by time.
    AppendNumber(name, static_cast<std::uint32_t>(local.tm_year + 1900), 4);
    name.push_back(u'.');
    AppendNumber(name, static_cast<std::uint32_t>(local.tm_mon + 1), 2);
    name.push_back(u'.');
    AppendNumber(name, static_cast<std::uint32_t>(local.tm_mday), 2);
    name.push_back(u'_');
    AppendNumber(name, static_cast<std::uint32_t>(local.tm_hour), 2);
    name.push_back(u'.');
    AppendNumber(name, static_cast<std::uint32_t>(local.tm_min), 2);
    name.push_back(u'.');
    AppendNumber(name, static_cast<std::uint32_t>(local.tm_sec), 2);
    name.push_back(u'_');
    // Width 0 asks for no padding, so process id 4321 is appended just as "4321".
    AppendNumber(name, static_cast<std::uint32_t>(::getpid()), 0);
    name.append(u".log");
    if (!cmdlineParameters.dontEncrypt) name.append(productInfo.scrambledFileSuffix);
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), BL_TAG, 1282)
}

// Reads stored values only, so the command line, the product information and the folders must be
// set before InitTracing is called. It reports success whatever becomes of the lines.
result_t BusinessLogic::WriteStartupReport() {
  oqa::ITracer* const tracer = GetTracer();
  OQA_TRACE(tracer, kTraceInfo) << BL_TAG << kRuler;
  // The product is named by its code: the record has no other name for it.
  OQA_TRACE(tracer, kTraceInfo) << BL_TAG "Product version:  " << productInfo.productCode << " "
                                << productInfo.displayVersion.c_str();
  OQA_TRACE(tracer, kTraceInfo) << BL_TAG "Compilation date: " << productInfo.buildDate;
  // Every osType other than 1 is shown as "Offline OS", including values for which
  // StartMalwareScanTask later returns kNotImplemented.
  OQA_TRACE(tracer, kTraceInfo) << BL_TAG "Scan type:        "
                                << (productInfo.osType == 1 ? "Active OS" : "Offline OS");
  OQA_TRACE(tracer, kTraceInfo) << BL_TAG "Command line:     "
                                << cmdlineParameters.commandLine.c_str();
  OQA_TRACE(tracer, kTraceInfo) << BL_TAG "Product folder:   \"" << productFolder.c_str() << "\"";
  OQA_TRACE(tracer, kTraceInfo) << BL_TAG "Mod folder:       \"" << modFolder.c_str() << "\"";
  OQA_TRACE(tracer, kTraceInfo) << BL_TAG "Trace level:      " << cmdlineParameters.traceLevel;
  OQA_TRACE(tracer, kTraceInfo) << BL_TAG << kRuler;
  return rc::kOk;
}

// ---- base services -------------------------------------------------------------------------

result_t BusinessLogic::InitBaseServices() {
  try {
    // A failure is passed on without a second trace line. Services registered before the failing
    // one stay registered; UnregisterBaseServices is what takes them out.
    result_t r = RegisterBaseServices();
    if (oqa::Failed(r)) return r;
    r = SetupBaseEnvironment();
    // SetupEnvironment runs only on top of a successful SetupBaseEnvironment. Sharing r lets one
    // trace line below report a failure of either.
    if (oqa::Succeeded(r)) r = SetupEnvironment();
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << BL_TAG "Can't register product base services with error 0x" << std::hex << r;
      return r;
    }
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), BL_TAG, 2729)
}

// Registers the temporary I/O factory, the proxy requester and the client requester, in that
// order. Each is obtained first and registered next, and the first failure returns at once with no
// rollback.
result_t BusinessLogic::RegisterBaseServices() {
  oqa::IServiceLocator* const locator = GetServiceLocator();
  oqa::objptr_t<oqa::IObjectFactory> factory;
  // This yields only the object that makes the temporary I/O factory. The service that gets
  // registered is the instance created from it in the next step.
  result_t r = oqa_helpers::GetTempIoFactoryObjectFactory(
      locator, oqa_helpers::kTempIoFactoryClassId, factory.put());
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't find factory for temp I/O factory with error 0x" << std::hex << r;
    return r;
  }
  oqa::objptr_t<oqa::ITemporaryIoFactory> temp_io;
  r = factory->CreateInstance(locator, oqa::ITemporaryIoFactory::kIid, temp_io.put_void());
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't query temp I/O factory with error 0x" << std::hex << r;
    return r;
  }
  r = oqa::RegisterService(locator, oqa::ITemporaryIoFactory::kIid, kTempIoFactoryService,
                           temp_io.get());
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't register temp I/O factory with error 0x" << std::hex << r;
    return r;
  }

  oqa::objptr_t<IProxyRequester> requester;
  // The proxy requester is this BusinessLogic itself, so the locator gets an entry that leads back
  // to the object. UnregisterBaseServices removes that link again.
  r = oqa::QueryInterfaceAs(static_cast<IProxyRequester*>(this), requester);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't query proxy requester with error 0x" << std::hex << r;
    return r;
  }
  r = oqa::RegisterService(locator, IProxyRequester::kIid, kProxyRequesterService, requester.get());
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't register proxy requester with error 0x" << std::hex << r;
    return r;
  }

  oqa::objptr_t<IBaseClientsLogic> logic;
  // The client requester belongs to the clients' logic, so that logic must be obtainable by now.
  // Its failure is returned without a trace line from this method.
  r = GetClientsLogic(logic.put());
  if (oqa::Failed(r)) return r;
  oqa::objptr_t<IClientRequester> client_requester;
  r = logic->GetClientRequester(client_requester.put());
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't query client requester with error 0x" << std::hex << r;
    return r;
  }
  r = oqa::RegisterService(locator, IClientRequester::kIid, kClientRequesterService,
                           client_requester.get());
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't register client requester with error 0x" << std::hex << r;
    return r;
  }
  return rc::kOk;
}

result_t BusinessLogic::UnregisterBaseServices() {
  // Each result is ignored, so an id that is not registered does not keep the later ones from
  // being removed. That also makes the call usable after RegisterBaseServices stopped halfway.
  for (const oqa::service_id_t service : kBaseServicesToUnregister) {
    (void)oqa::UnregisterService(GetServiceLocator(), service);
  }
  return rc::kOk;
}

result_t BusinessLogic::GetProductVersion(VersionInfo& out) {
  try {
    out.version = (std::uint64_t{productInfo.versionMajor} << 48) |
                  (std::uint64_t{productInfo.versionMinor} << 32) |
                  (std::uint64_t{productInfo.versionBuild} << 16) | productInfo.versionRevision;
    out.text.clear();
    // The text was cleared first because the caller's object may be reused. A missing suffix
    // leaves it empty; append must not be given a null pointer.
    if (productInfo.versionSuffix != nullptr) out.text.append(productInfo.versionSuffix);
    out.hasSystemVersion = false;
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), BL_TAG, 3350)
}

}  // namespace zeph::bl
