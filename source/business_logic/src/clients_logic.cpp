// The clients logic: the choice of client, the client module's loading and binding, the two
// stages of client creation, and the release of it all.
#include "source/business_logic/clients_logic.h"

#include <dlfcn.h>

#include <cstdio>
#include <ios>

#include "bl_internal.h"
#include "component/oqa/system/datetime.h"
#include "component/oqa/system/filesystem.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa_helpers/fshlp.h"
#include "source/clients/console/automode_factories.h"

namespace zeph::bl {

using oqa::result_t;
using oqa::types::u16string_t;
namespace rc = oqa::rc;
using namespace detail;

namespace {

using ObjectFactoryGetter = result_t (*)(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                         oqa::IObjectFactory** out);

// The silent mode's treatment of threats as the log names it.
const char* ProcessLevelText(std::int32_t level) {
  // A value outside the known levels gives an empty text, so the settings line then reads "Process
  // level <>". The result is a literal and needs no release.
  switch (level) {
    case client::kProcessLevelSkipAll:
      return "Skip all threats";
    case client::kProcessLevelDisinfectHigh:
      return "Disinfect high level threats";
    case client::kProcessLevelDisinfectHighMedium:
      return "Disinfect high&medium level threats";
    case client::kProcessLevelDisinfectAll:
      return "Disinfect all threats";
    case client::kProcessLevelInvalid:
      return "Invalid";
    default:
      return "";
  }
}

}  // namespace

BaseClientsLogic::BaseClientsLogic(oqa::IServiceLocator* locator)
    : ObjectRootEx(locator), moduleFolder(GetAllocator()), dataFolder(GetAllocator()) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << "BaseClientsLogic " << static_cast<const void*>(this) << " was created";
}

// The clients and factories go before the module, because a module client's code, its release
// included, lives in the loaded library. Closing the library first would leave those calls
// pointing at unmapped code.
BaseClientsLogic::~BaseClientsLogic() {
  ReleaseClients();
  CloseModule(CLIENTS_TAG);
  OQA_TRACE(GetTracer(), kTraceDebug)
      << "BaseClientsLogic " << static_cast<const void*>(this) << " was destroyed";
}

// The tag only chooses the log prefix. The derived destructor calls this first with its own tag,
// and the base destructor's call then finds no handle and returns without a line.
void BaseClientsLogic::CloseModule(const char* tag) {
  if (moduleHandle == nullptr) return;
  OQA_TRACE(GetTracer(), kTraceInfo) << tag << "Closing module...";
  void* const handle = moduleHandle;
  // The member is cleared before the library is closed, so no later call can close the same handle
  // again.
  moduleHandle = nullptr;
  ::dlclose(handle);
  OQA_TRACE(GetTracer(), kTraceInfo) << tag << "Done";
}

// ---- the choice of client ------------------------------------------------------------------

result_t BaseClientsLogic::Init(const ProductInfo& product, const CmdlineParameters& parameters) {
  // Tries at most two of three choices: the module named on the command line, then either the
  // console client in silent mode or the product's default module. Only the first may fail without
  // ending the method; a failed silent client does not fall back to the default module.
  try {
    // Set before any client is made, since InitModuleClient copies it into the parameters of the
    // initialization client.
    dataFolder = parameters.dataFolder;
    if (dataFolder.empty()) dataFolder.assign(product.defaultDataFolder);

    if (!parameters.uiModulePath.empty()) {
      const result_t r =
          InitModuleClient(parameters.uiModulePath, parameters.languageText, parameters.noAds);
      // Success returns before silentMode is written from the parameters, so a module named on the
      // command line takes precedence over a request for silent mode.
      if (oqa::Succeeded(r)) {
        OQA_TRACE(GetTracer(), kTraceInfo)
            << CLIENTS_TAG "Module <" << parameters.uiModulePath.c_str()
            << "> init client has been initialized";
        return rc::kOk;
      }
      OQA_TRACE(GetTracer(), kTraceWarning)
          << CLIENTS_TAG "Can't initialize client <" << parameters.uiModulePath.c_str()
          << "> language (" << parameters.languageText.c_str() << ") with error 0x" << std::hex
          << r;
      // What the module left goes, so that the next choice can load its own.
      UnloadModule();
    }

    // The values are matched by position, so their order must follow the fields of AutomodeInfo.
    const client::AutomodeInfo info{parameters.silent, parameters.adInSilent,
                                    parameters.processLevel, parameters.postAdCount};
    // Kept beyond this method: InitializeClient later reads it to choose between the automode
    // factory and the module factory.
    silentMode = info.silent;
    if (silentMode) {
      oqa::ITracer* const tracer = GetTracer();
      OQA_TRACE(tracer, kTraceInfo) << CLIENTS_TAG "Silent mode settings:";
      OQA_TRACE(tracer, kTraceInfo)
          << CLIENTS_TAG "   Process level <" << ProcessLevelText(info.processLevel) << ">";
      OQA_TRACE(tracer, kTraceInfo)
          << CLIENTS_TAG "   AD is <" << (info.adInSilent ? "enabled" : "disabled") << ">";
      OQA_TRACE(tracer, kTraceInfo)
          << CLIENTS_TAG "   Reboot after AD count <" << info.postAdCount << ">";
      const result_t r = InitAutomodeInitClient(info);
      if (oqa::Failed(r)) {
        OQA_TRACE(tracer, kTraceError)
            << CLIENTS_TAG "Can't initialize automode client with error 0x" << std::hex << r;
        return r;
      }
      OQA_TRACE(tracer, kTraceInfo) << CLIENTS_TAG "Automode init client has been initialized";
      return rc::kOk;
    }

    // Reached when silent mode is off and no module was named, or the named one failed and was
    // unloaded.
    const u16string_t path = DefaultModulePath(product);
    const result_t r = InitModuleClient(path, parameters.languageText, parameters.noAds);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << CLIENTS_TAG "Can't initialize default client <" << path.c_str() << "> language ("
          << parameters.languageText.c_str() << ") with error 0x" << std::hex << r;
      return r;
    }
    OQA_TRACE(GetTracer(), kTraceInfo)
        << CLIENTS_TAG "Module <" << path.c_str() << "> init client has been initialized";
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), CLIENTS_TAG, 574)
}

// Builds the full path of the product's own module: folder "/opt/app" and module name "gui" give
// "/opt/app/libgui.so". If the folder cannot be read or converted, the result is the bare
// "libgui.so", which ResolveModulePath places in the program's folder itself.
u16string_t BaseClientsLogic::DefaultModulePath(const ProductInfo& product) {
  u16string_t path(GetAllocator());
  oqa::types::string_t folder;
  if (oqa::Succeeded(ReadExecutableFolder(folder))) {
    u16string_t folder16(GetAllocator());
    if (oqa::text::Utf8ToUtf16(folder.view(), folder16)) path = folder16;
  }
  // The empty check comes first because back needs a character, and because a bare file name must
  // not turn into one under the root.
  if (!path.empty() && path.back() != u'/') path.push_back(u'/');
  // The file name of a module: "lib" + its name + ".so".
  path.append(u"lib");
  path.append(product.guiModuleName);
  path.append(u".so");
  return path;
}

// Accepts two forms of path: a bare file name, which is joined to the program's folder, and an
// absolute path below that folder. A relative path with a slash, such as "sub/libgui.so", is
// refused. The output is written only on success.
result_t BaseClientsLogic::ResolveModulePath(const u16string_t& path, u16string_t& resolved) {
  oqa::types::string_t folder;
  if (oqa::Failed(ReadExecutableFolder(folder)) || folder.empty()) {
    return rc::kUnspecifiedPlatformError;
  }
  oqa::types::string_t path8;
  result_t r = oqa::text::Utf16ToUtf8(path.view(), path8);
  if (oqa::Failed(r)) return r;
  oqa::types::string_t file(folder);
  if (path8.find('/') == oqa::types::string_t::npos) {
    oqa::filesystem::AppendPathComponent(file, path8);
  } else if (path8[0] == '/') {
    // Normalized before the comparison, which works on the text alone and would otherwise judge a
    // path by its unreduced form.
    fshlp::NormalizePath(path8);
    // The closing slash keeps a sibling with the same beginning out. Folder "/opt/app/" has 9
    // characters, and the first 9 of "/opt/app2/libx.so" are "/opt/app2", which differs; without
    // the slash, 8 equal characters would have been enough.
    if (folder.back() != '/') folder.push_back('/');
    // Inside the program's folder, below it at any depth, but never the folder itself.
    if (path8.size() <= folder.size() ||
        oqa::types::string_view(path8.data(), folder.size()).compare(folder.view()) != 0) {
      return rc::kInvalidPathName;
    }
    file = path8;
  } else {
    return rc::kInvalidPathName;
  }
  u16string_t file16(GetAllocator());
  if (!oqa::text::Utf8ToUtf16(file.view(), file16)) return rc::kInvalidPathName;
  resolved = file16;
  return rc::kOk;
}

// ---- the client module ---------------------------------------------------------------------

result_t BaseClientsLogic::InitModuleClient(const u16string_t& path, const u16string_t& language,
                                            bool no_ads) {
  try {
    // Refuses to start over a module that is still held. The steps below fill moduleHandle,
    // moduleFolder and moduleFactory one by one and leave them set on failure, so Init calls
    // UnloadModule before it tries another choice.
    if (moduleHandle != nullptr || moduleFactory) return rc::kAlreadyDone;
    result_t r = LoadModule(path, moduleHandle);
    if (oqa::Failed(r)) {
      ReportPathFailure("Can't load client library <", path, "> with error 0x", r);
      return r;
    }
    u16string_t file(GetAllocator());
    // Resolved a second time because LoadModule returns only the handle. The folder must come from
    // the resolved file, as a bare name has none of its own.
    r = ResolveModulePath(path, file);
    if (oqa::Succeeded(r)) r = fshlp::GetBaseDirectory(GetServiceLocator(), file, moduleFolder);
    if (oqa::Failed(r)) {
      ReportFailure("Can't get client library directory with error 0x",
                    "Can't get client library director with error 0x", r);
      return r;
    }
    // The factory outlives this method: it makes the initialization client now and the main client
    // later in InitModuleMainClient.
    r = CreateClientFactory(moduleHandle, client::kClientFactoryClassId, moduleFactory.put());
    if (oqa::Failed(r)) {
      ReportFailure("Can't get client object with error 0x",
                    "Can't query get client object with error 0x", r);
      return r;
    }
    client::InitializationClientParameters parameters(GetAllocator());
    // An empty language leaves the parameter at its default instead of overwriting it.
    if (!language.empty()) parameters.language = language;
    parameters.moduleFolder = moduleFolder;
    parameters.dataFolder = dataFolder;
    parameters.noAds = no_ads;
    return ObtainInitClientFrom(moduleFactory.get(), parameters,
                                "Module init client has been initialized successfully");
  }
  BL_CATCH_ALL_RETURN(GetTracer(), CLIENTS_TAG, 302)
}

result_t BaseClientsLogic::LoadModule(const u16string_t& path, void*& handle) {
  try {
    if (path.empty()) return rc::kInvalidArgument;
    // A handle that is already set counts as loaded; the path is then not looked at.
    if (handle != nullptr) return rc::kOk;
    u16string_t file(GetAllocator());
    result_t r = ResolveModulePath(path, file);
    if (oqa::Succeeded(r)) {
      oqa::types::string_t file8;
      // Stays null both when the file name cannot be converted and when the loader fails, so one
      // check below covers both.
      void* loaded = nullptr;
      if (oqa::Succeeded(oqa::text::Utf16ToUtf8(file.view(), file8))) {
        // RTLD_NOW resolves the module's undefined symbols at once, so a missing function makes
        // the load fail here and not at its first call.
        loaded = ::dlopen(file8.c_str(), RTLD_NOW);
      }
      if (loaded == nullptr) {
        ReportPathFailure("Can't load client module <", file, "> with error 0x",
                          rc::kUnspecifiedPlatformError);
        return rc::kUnspecifiedPlatformError;
      }
      OQA_TRACE(GetTracer(), kTraceInfo)
          << CLIENTS_TAG "Use client module <" << file.c_str() << ">";
      // Written only after a successful load, so a failed one leaves the caller's handle null.
      handle = loaded;
      return rc::kOk;
    }
    // Refused before the loader is asked: the path names no file of the program's folder.
    ReportPathFailure("Can't load client module <", path, "> with error 0x", r);
    return r;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), CLIENTS_TAG, 121)
}

// Goes from the module's exported function to an object factory, from that to the client factory,
// and then has the new object verified and initialized. The caller receives it only after all
// steps succeed; on failure its target is not written and the local pointer drops the object.
result_t BaseClientsLogic::CreateClientFactory(void*& handle, const std::uint32_t& class_id,
                                               oqa::IObject** factory) {
  try {
    if (factory == nullptr) return rc::kInvalidArgument;
    if (handle == nullptr) {
      // The last argument leaves the code out of the line, since this text does not end in "0x";
      // the caller still gets kFileNotFound.
      ReportFailure("Invalid client dynamic module", nullptr, rc::kFileNotFound, false);
      return rc::kFileNotFound;
    }
    char line[160];
    // The starting value is the answer for a module without the export: the lookup gives null, the
    // block is skipped, and the failure branch below reports this code.
    result_t r = rc::kUnspecifiedPlatformError;
    oqa::objptr_t<oqa::IObject> object;
    // The cast is unchecked, so the exported function must have exactly the signature of
    // ObjectFactoryGetter.
    const auto getter =
        reinterpret_cast<ObjectFactoryGetter>(::dlsym(handle, client::kObjectFactoryExport));
    if (getter != nullptr) {
      oqa::objptr_t<oqa::IObjectFactory> object_factory;
      r = getter(GetServiceLocator(), class_id, object_factory.put());
      // Success without an object factory is turned into kUnexpected in the branch below, so a
      // null pointer is never called.
      if (oqa::Succeeded(r) && object_factory) {
        r = object_factory->CreateInstance(GetServiceLocator(), 0, object.put_void());
      } else if (oqa::Succeeded(r)) {
        r = rc::kUnexpected;
      }
    }
    // Also catches a CreateInstance that reports success but gives no object; the failure must not
    // go back as a success code.
    if (oqa::Failed(r) || !object) {
      if (oqa::Succeeded(r)) r = rc::kUnexpected;
      // The text ends in "0x" because ReportFailure appends the code in hexadecimal. snprintf cuts
      // it to 159 characters plus the closing zero.
      std::snprintf(line, sizeof(line), "Can't create client factory 0x%x object with error 0x",
                    static_cast<unsigned>(class_id));
      ReportFailure(line, nullptr, r);
      return r;
    }
    oqa::objptr_t<app_core::service_manager::IObjectState> state;
    r = oqa::QueryInterfaceAs(object.get(), state);
    if (oqa::Failed(r)) {
      std::snprintf(line, sizeof(line),
                    "Can't get object state interface from client factory 0x%x object with "
                    "error 0x",
                    static_cast<unsigned>(class_id));
      // Large enough for the prefix and the longest line: 6 + 159 characters and the closing zero
      // make 166.
      char error_line[168];
      std::snprintf(error_line, sizeof(error_line), "Can't %s", line);
      ReportFailure(line, error_line, r);
      return r;
    }
    // Verification comes before Init, so an object that fails it is never initialized.
    r = state->Verify(0);
    if (oqa::Failed(r)) {
      std::snprintf(line, sizeof(line), "Can't verify client factory 0x%x object with error 0x",
                    static_cast<unsigned>(class_id));
      ReportFailure(line, nullptr, r);
      return r;
    }
    r = state->Init(0);
    if (oqa::Failed(r)) {
      std::snprintf(line, sizeof(line), "Can't init client factory 0x%x object with error 0x",
                    static_cast<unsigned>(class_id));
      ReportFailure(line, nullptr, r);
      return r;
    }
    *factory = object.detach();
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), CLIENTS_TAG, 198)
}

// Drops the clients before the factories that made them and leaves moduleHandle alone, so the
// library is still loaded while the objects go. The destructors close the module afterwards.
// Calling it again does no harm, as the pointers are then null.
void BaseClientsLogic::ReleaseClients() noexcept {
  mainClient = nullptr;
  initClient = nullptr;
  moduleFactory = nullptr;
  automodeFactory = nullptr;
}

// Undoes what a failed InitModuleClient may have left, at whichever step it stopped. The client
// and factory are released before the library holding their code is closed. The main client is not
// touched; this runs in Init, ahead of the stage that creates it.
void BaseClientsLogic::UnloadModule() {
  initClient = nullptr;
  moduleFactory = nullptr;
  // ObtainMainClient copies this folder, so a leftover would give a later console client the
  // folder of the failed module.
  moduleFolder.clear();
  if (moduleHandle != nullptr) {
    ::dlclose(moduleHandle);
    moduleHandle = nullptr;
  }
}

// ---- the console client --------------------------------------------------------------------

result_t BaseClientsLogic::InitAutomodeInitClient(const client::AutomodeInfo& info) {
  try {
    if (automodeFactory) return rc::kAlreadyDone;
    // Fills automodeFactory. A failure in the set-up has already been reported there in detail;
    // the line below adds that the factory as a whole is unavailable.
    result_t r = CreateAutomodeClientsFactory(info);
    if (oqa::Failed(r)) {
      ReportFailure("Can't create automode client factory with error 0x",
                    "Can't create silent client factory with error 0x", r);
      return r;
    }
    // The console client is made without texts.
    const client::InitializationClientParameters parameters(GetAllocator());
    // The factory stays in automodeFactory, as InitAutomodeMainClient needs it again for the main
    // client.
    return ObtainInitClientFrom(automodeFactory.get(), parameters,
                                "Automode init client has been initialized successfully");
  }
  BL_CATCH_ALL_RETURN(GetTracer(), CLIENTS_TAG, 454)
}

// The wording by which SetUpAutomodeFactory reports for one kind of factory. The failure texts end
// in "0x" because the code is appended to them. Only the object state failure has a separate text
// for the standard error; the others are shown as logged.
struct AutomodeFactoryTexts {
  const char* tag;
  const char* createFailed;
  const char* setupFailed;
  const char* stateFailed;
  const char* stateFailedShown;  // on the standard error
  const char* verifyFailed;
  const char* initFailed;
  const char* done;
};

namespace {

// Filled by position, so the entries must keep the order of the fields: two texts swapped would
// compile and report the wrong step.
constexpr AutomodeFactoryTexts kBaseAutomodeFactoryTexts = {
    CLIENTS_TAG,
    "Can't create silent client factory object with error 0x",
    "Can't setup automode info into silent client factory object with error 0x",
    "Can't get object state interface from silent client factory object with error 0x",
    "Can't Can't get object state interface from silent client factory object with error 0x",
    "Can't verify silent client factory object with error 0x",
    "Can't init silent client factory object with error 0x",
    "Base automode factory has been created",
};

// The same steps under the product's tag; it goes with ZephAutomodeClientsFactory in the derived
// class.
constexpr AutomodeFactoryTexts kProductAutomodeFactoryTexts = {
    PRODUCT_CLIENTS_TAG,
    "Can't create ZEPH silent client factory object with error 0x",
    "Can't setup automode info into ZEPH silent client factory object with error 0x",
    "Can't get object state interface from ZEPH silent client factory object with error 0x",
    "Can't Can't get object state interface from ZEPH silent client factory object with error "
    "0x",
    "Can't verify ZEPH silent client factory object with error 0x",
    "Can't init ZEPH silent client factory object with error 0x",
    "ZEPH silent factory has been created",
};

}  // namespace

// Supplies the base factory class and its texts; the work itself is in SetUpAutomodeFactory, which
// the derived class shares.
result_t BaseClientsLogic::CreateAutomodeClientsFactory(const client::AutomodeInfo& info) {
  try {
    if (automodeFactory) return rc::kAlreadyDone;
    return SetUpAutomodeFactory(
        &client::CreateConsoleObject<client::BaseAutomodeClientsFactory,
                                     app_core::service_manager::IObjectState>,
        kBaseAutomodeFactoryTexts, info);
  }
  BL_CATCH_ALL_RETURN(GetTracer(), CLIENTS_TAG, 391)
}

// Creates the factory into automodeFactory, gives it the silent-mode settings, then verifies and
// initializes it, and last checks that it can make initialization clients. Each step depends on
// the one before, and the first failure ends the sequence with that step's code.
result_t BaseClientsLogic::SetUpAutomodeFactory(AutomodeFactoryCreator create,
                                                const AutomodeFactoryTexts& texts,
                                                const client::AutomodeInfo& info) {
  // Writes the failure to the log and the standard error and returns the code, so each check below
  // fits on one line. A null second text means that the logged one is shown.
  const auto fail = [&](const char* text, const char* shown, result_t code) {
    OQA_TRACE(GetTracer(), kTraceError) << texts.tag << text << std::hex << code;
    std::fprintf(stderr, "%s%x\n", shown != nullptr ? shown : text, static_cast<unsigned>(code));
    std::fflush(stderr);
    return code;
  };
  result_t r = create(GetServiceLocator(), automodeFactory);
  if (oqa::Failed(r)) return fail(texts.createFailed, nullptr, r);
  // Both console factories share the set-up of the silent-mode settings.
  auto* const factory = static_cast<client::AutomodeClientsFactoryBase*>(
      static_cast<app_core::service_manager::IObjectState*>(automodeFactory.get()));
  // The casts above are unchecked: they hold because both creators are instantiated with
  // IObjectState as the interface and with a class built on AutomodeClientsFactoryBase. Another
  // creator has to keep to this. The settings go in before Verify and Init, so both already see
  // them.
  r = factory->SetAutomodeInfo(info);
  if (oqa::Failed(r)) return fail(texts.setupFailed, nullptr, r);
  oqa::objptr_t<app_core::service_manager::IObjectState> state;
  r = oqa::QueryInterfaceAs(automodeFactory.get(), state);
  if (oqa::Failed(r)) return fail(texts.stateFailed, texts.stateFailedShown, r);
  r = state->Verify(0);
  if (oqa::Failed(r)) return fail(texts.verifyFailed, nullptr, r);
  r = state->Init(0);
  if (oqa::Failed(r)) return fail(texts.initFailed, nullptr, r);
  // Only a check that the interface exists: the pointer is dropped at the end, and
  // ObtainInitClientFrom queries it again when it needs it.
  oqa::objptr_t<client::IZephInitializationClientFactory> init_factory;
  r = oqa::QueryInterfaceAs(automodeFactory.get(), init_factory);
  if (oqa::Failed(r))
    return fail("Can't query initialization client factory with error 0x", nullptr, r);
  OQA_TRACE(GetTracer(), kTraceInfo) << texts.tag << texts.done;
  return rc::kOk;
}

// The common last step for module and console clients: the factory object is asked for its
// initialization client interface, and that for the client. The done text is the only thing that
// tells the two apart in the log.
result_t BaseClientsLogic::ObtainInitClientFrom(
    oqa::IObject* factory_object, const client::InitializationClientParameters& parameters,
    const char* done_line) {
  oqa::objptr_t<client::IZephInitializationClientFactory> factory;
  result_t r = oqa::QueryInterfaceAs(factory_object, factory);
  if (oqa::Failed(r)) {
    ReportFailure("Can't query initialization client factory with error 0x", nullptr, r);
    return r;
  }
  oqa::objptr_t<client::IZephInitializationClient> client;
  r = factory->GetInitializationClient(parameters, 0, client.put());
  if (oqa::Failed(r)) {
    ReportFailure("Can't create initialization client with error 0x", nullptr, r);
    return r;
  }
  // Assigned last, so a failure above leaves the earlier value of initClient, and
  // IsInitClientInitialized does not change its answer.
  initClient = client;
  OQA_TRACE(GetTracer(), kTraceInfo) << CLIENTS_TAG << done_line;
  return rc::kOk;
}

// ---- the main client -----------------------------------------------------------------------

result_t BaseClientsLogic::InitializeClient(oqa::IServiceLocator* locator,
                                            const ProductInfo& product,
                                            const std::uint64_t& databases_time) {
  // The second stage, to be called after Init, which has set silentMode and made the matching
  // factory. Without that factory the chosen method answers kNotInitialized.
  try {
    if (locator == nullptr) return rc::kInvalidArgument;
    if (silentMode) {
      OQA_TRACE(GetTracer(), kTraceInfo) << CLIENTS_TAG "Initializing automode client...";
      return InitAutomodeMainClient(locator, product, databases_time);
    }
    OQA_TRACE(GetTracer(), kTraceInfo) << CLIENTS_TAG "Initializing module client...";
    return InitModuleMainClient(locator, product, databases_time);
  }
  BL_CATCH_ALL_RETURN(GetTracer(), CLIENTS_TAG, 742)
}

result_t BaseClientsLogic::InitModuleMainClient(oqa::IServiceLocator*, const ProductInfo& product,
                                                const std::uint64_t& databases_time) {
  try {
    // Both are needed: the factory to make the client, and the loaded module because the factory's
    // code is in it.
    if (moduleHandle == nullptr || !moduleFactory) return rc::kNotInitialized;
    return ObtainMainClient(moduleFactory.get(), product, databases_time,
                            "Main client has been initialized successfully");
  }
  BL_CATCH_ALL_RETURN(GetTracer(), CLIENTS_TAG, 646)
}

result_t BaseClientsLogic::InitAutomodeMainClient(oqa::IServiceLocator*, const ProductInfo& product,
                                                  const std::uint64_t& databases_time) {
  try {
    // The flag is checked again besides the factory, so that the method holds to silent mode even
    // when it is not reached through InitializeClient.
    if (!silentMode || !automodeFactory) return rc::kNotInitialized;
    return ObtainMainClient(automodeFactory.get(), product, databases_time,
                            "Automode client has been initialized successfully");
  }
  BL_CATCH_ALL_RETURN(GetTracer(), CLIENTS_TAG, 712)
}

result_t BaseClientsLogic::ObtainMainClient(oqa::IObject* factory_object,
                                            const ProductInfo& product,
                                            const std::uint64_t& databases_time,
                                            const char* done_line) {
  // The same factory object that made the initialization client is asked here for a different
  // interface, so one that lacks it fails only at this stage.
  oqa::objptr_t<client::IZephClientFactory> factory;
  result_t r = oqa::QueryInterfaceAs(factory_object, factory);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << CLIENTS_TAG "Can't query client factory with error 0x" << std::hex << r;
    return r;
  }
  client::ClientParameters parameters(GetAllocator());
  parameters.versionMajor = product.versionMajor;
  parameters.versionMinor = product.versionMinor;
  parameters.versionBuild = product.versionBuild;
  parameters.versionRevision = product.versionRevision;
  // The pointer is checked before its first character is read. A null or empty suffix leaves the
  // parameter at its default.
  if (product.versionSuffix != nullptr && product.versionSuffix[0] != u'\0') {
    parameters.versionSuffix.assign(product.versionSuffix);
  }
  // Zero means that the engine could not tell the time; converting it would present a real but
  // wrong date to the client.
  if (databases_time != 0) {
    oqa::datetime::FromFileTime(parameters.databasesTime,
                                static_cast<std::int64_t>(databases_time));
  }
  parameters.moduleFolder = moduleFolder;
  oqa::objptr_t<client::IZephClient> client;
  r = factory->GetClient(parameters, 0, client.put());
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << CLIENTS_TAG "Can't get client with error 0x" << std::hex << r;
    return r;
  }
  // From here on IsClientInitialized answers true and the main client's operations are forwarded.
  // A failure above leaves the earlier value in place.
  mainClient = client;
  OQA_TRACE(GetTracer(), kTraceInfo) << CLIENTS_TAG << done_line;
  return rc::kOk;
}

// ---- state and release ---------------------------------------------------------------------

bool BaseClientsLogic::IsInitClientInitialized() { return static_cast<bool>(initClient); }

// Tells whether the pointer is held and nothing about the client's own state; it turns false again
// after ReleaseClients.
bool BaseClientsLogic::IsClientInitialized() { return static_cast<bool>(mainClient); }

result_t BaseClientsLogic::GetClientRequester(IClientRequester** out) {
  if (out == nullptr) return rc::kInvalidArgument;
  if (*out != nullptr) return rc::kAlreadyDone;
  // Either client is enough, so a caller that needs a certain one has to check for it, as
  // BusinessLogic::GetClientRequester does.
  if (!initClient && !mainClient) return rc::kNotInitialized;
  *out = oqa::objptr_t<IClientRequester>(static_cast<IClientRequester*>(this)).detach();
  // What was handed out is this object itself under its requester interface, with a reference
  // added, so a held requester keeps the clients logic alive.
  return rc::kOk;
}

result_t BaseClientsLogic::Deinit() {
  try {
    OQA_TRACE(GetTracer(), kTraceInfo) << CLIENTS_TAG "Deinitializing...";
    // Clients and factories go, but the module stays loaded until the destructor closes it. Code
    // of a client that someone still references therefore remains mapped after this call.
    ReleaseClients();
    OQA_TRACE(GetTracer(), kTraceInfo) << CLIENTS_TAG "Done";
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), CLIENTS_TAG, 1113)
}

// ---- failure lines -------------------------------------------------------------------------

void BaseClientsLogic::ReportFailure(const char* log_text, const char* error_text, result_t code,
                                     bool with_code) {
  // With a code, the text must end in "0x": "error 0x" and kNotInitialized print as "error
  // 0x8000006b". The cast to unsigned matches what %x expects.
  if (with_code) {
    OQA_TRACE(GetTracer(), kTraceError) << CLIENTS_TAG << log_text << std::hex << code;
    std::fprintf(stderr, "%s%x\n", error_text != nullptr ? error_text : log_text,
                 static_cast<unsigned>(code));
  } else {
    OQA_TRACE(GetTracer(), kTraceError) << CLIENTS_TAG << log_text;
    std::fprintf(stderr, "%s\n", error_text != nullptr ? error_text : log_text);
  }
  // Flushed so that the line appears at once even if the stream has been given a buffer.
  std::fflush(stderr);
}

void BaseClientsLogic::ReportPathFailure(const char* text, const u16string_t& path,
                                         const char* rest, result_t code) {
  OQA_TRACE(GetTracer(), kTraceError)
      << CLIENTS_TAG << text << path.c_str() << rest << std::hex << code;
  // The path in the locale's encoding; a path the locale cannot show is left out.
  oqa::types::string_t shown;
  // Clearing drops whatever a failed conversion had already produced, so the message shows "<>"
  // and not half a path. The log line above has the full path in either case.
  if (oqa::Failed(oqa::text::Utf16ToMultiByte(path.begin(), path.end(), shown))) shown.clear();
  std::fprintf(stderr, "%s%s%s%x\n", text, shown.c_str(), rest, static_cast<unsigned>(code));
  std::fflush(stderr);
}

// ---- ClientsBusinessLogic ------------------------------------------------------------------

ClientsBusinessLogic::ClientsBusinessLogic(oqa::IServiceLocator* locator)
    : BaseClientsLogic(locator) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << "ClientsBusinessLogic " << static_cast<const void*>(this) << " was created";
}

// Runs before the base destructor and does the same work under the product's tag. The base then
// finds null pointers and no handle, so nothing is released or closed twice.
ClientsBusinessLogic::~ClientsBusinessLogic() {
  ReleaseClients();
  CloseModule(PRODUCT_CLIENTS_TAG);
  OQA_TRACE(GetTracer(), kTraceDebug)
      << "ClientsBusinessLogic " << static_cast<const void*>(this) << " was destroyed";
}

// Adds one interface to those of the base class and passes every other identifier on. The cast
// matters because the result is a void pointer: it must hold the address of the IZephPostAdClient
// part, which may differ from that of the object. No reference is added here.
void* ClientsBusinessLogic::FindInterface(oqa::iid_t iid) noexcept {
  if (iid == client::IZephPostAdClient::kIid) {
    return static_cast<client::IZephPostAdClient*>(this);
  }
  return BaseClientsLogic::FindInterface(iid);
}

result_t ClientsBusinessLogic::CreateAutomodeClientsFactory(const client::AutomodeInfo& info) {
  try {
    // A factory that is already held is kept, as the set-up would otherwise create into a member
    // in use.
    if (automodeFactory) return rc::kAlreadyDone;
    return SetUpAutomodeFactory(
        &client::CreateConsoleObject<client::ZephAutomodeClientsFactory,
                                     app_core::service_manager::IObjectState>,
        kProductAutomodeFactoryTexts, info);
  }
  BL_CATCH_ALL_RETURN(GetTracer(), PRODUCT_CLIENTS_TAG, 150)
}

result_t ClientsBusinessLogic::SchedulePostAdScan(const malware_scan::ScannerList& scanners) {
  try {
    // An empty list is refused before the client is looked at, so it gives kInvalidArgument
    // whether or not a client is held.
    if (scanners.empty()) return rc::kInvalidArgument;
    if (!IsClientInitialized()) return rc::kNotInitialized;
    OQA_TRACE(GetTracer(), kTraceInfo) << PRODUCT_CLIENTS_TAG "Scheduling post AD scan...";
    oqa::objptr_t<client::IZephPostAdClient> post_ad;
    // The interface is asked of the main client at each call and not kept. A client that does not
    // offer it makes the query fail, and that code goes back to the caller.
    result_t r = oqa::QueryInterfaceAs(mainClient.get(), post_ad);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PRODUCT_CLIENTS_TAG "Can't get post AD client interface with error 0x" << std::hex
          << r;
      return r;
    }
    r = post_ad->SchedulePostAdScan(scanners);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << PRODUCT_CLIENTS_TAG "Can't schedule post AD scan with error 0x" << std::hex << r;
      return r;
    }
    OQA_TRACE(GetTracer(), kTraceInfo) << PRODUCT_CLIENTS_TAG "Post AD scan has been scheduled";
    // Success codes of the client other than kOk are not passed on; the caller sees kOk for each
    // of them.
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), PRODUCT_CLIENTS_TAG, 191)
}

}  // namespace zeph::bl
