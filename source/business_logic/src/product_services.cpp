// The framework's service manager, the product services registered around it and the scanning
// engine it creates.
#include "source/business_logic/product_services.h"

#include <dlfcn.h>

#include <ios>

#include "bl_internal.h"
#include "component/oqa/system/environment.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa_helpers/encrypted_io.h"
#include "component/oqa_helpers/file_object.h"
#include "component/oqa_helpers/md5.h"
#include "modules/api/avengine/engine_init.h"
#include "source/avs/module_info_provider.h"
#include "source/business_logic/business_logic.h"
#include "source/platform/exclude_paths.h"
#include "source/platform/machine_id_provider.h"
#include "source/platform/mount_points.h"
#include "source/platform/proxy_settings.h"
#include "source/rpn_helpers/objects_cache.h"
#include "source/rpn_helpers/rpn_facade.h"
#include "source/rpn_helpers/rpn_helper.h"
#include "source/rpn_helpers/rpn_permissions.h"
#include "source/stores/quarantine.h"
#include "source/stores/report_manager.h"
#include "source/stores/settings_manager.h"

// Loads the app_core module, has it create the service manager, then fills that manager from one
// constant table of factories. BusinessLogic steps hold the long-lived state (module handle,
// manager, engine) and pass the locator to the free functions in zeph::srv, which keep none.
// LoadServiceManager has to come first, since registration and InitEngine find what they need
// through the locator. The engine is initialised from inside its own creation, by a handler set
// just for that request. CheckBases then reads the engine's information to decide whether the
// bases are usable. ReleaseServiceManager drops the manager before it closes the module.
#define SRV_TAG "zph: srv: "

namespace zeph::srv {

using oqa::result_t;
namespace rc = oqa::rc;
using namespace bl::detail;

namespace {

// The interface ids of the rows, in the rows' order.
constexpr oqa::iid_t kDiskFactoryIids[] = {0x60c2a293};
constexpr oqa::iid_t kFileFactoryIids[] = {0x5e5d84c0};
constexpr oqa::iid_t kSettingsIids[] = {0x25263e37};
constexpr oqa::iid_t kQuarantineIids[] = {0x6a4f1c76};
constexpr oqa::iid_t kReportsIids[] = {0xb4b24c8c};
// The order inside a row matters: RegisterService asks the factory for the first id, here
// 0x06b550a8, and then registers that one object under the whole range. The first id therefore has
// to be one the factory can create.
constexpr oqa::iid_t kModuleInfoIids[] = {0x06b550a8, 0x3bf386b0, 0xc8dbc17d, 0x6274db84,
                                          0xf582f39b};
constexpr oqa::iid_t kMd5Iids[] = {0x9156751b};
constexpr oqa::iid_t kHashModeIids[] = {0xfba29e8e};
constexpr oqa::iid_t kProxyIids[] = {0xe7f4bab3, 0x4081cb4f};
constexpr oqa::iid_t kObjectsCacheIids[] = {0xfd330cce, 0x605283f3};
constexpr oqa::iid_t kPermissionsIids[] = {0x7da3819e, 0xfe47376c};
constexpr oqa::iid_t kMachineIdIids[] = {0xe619ee58, 0x0ac6c3da};
constexpr oqa::iid_t kRpnFacadeIids[] = {0xb2e20da6};
constexpr oqa::iid_t kRpnHelperIids[] = {0xcb1a15fb};
constexpr oqa::iid_t kExcludePathsIids[] = {0xfaefb395};
constexpr oqa::iid_t kMountPointsIids[] = {0x29820670};

// std::size takes the id count from the array itself, so a row stays right when an id is added,
// but iids must be a real array and not a pointer. The two names go only into trace lines, one for
// registration and one for unregistration; they differ for the proxy row.
#define PRODUCT_SERVICE_ROW(name, unregister_name, id, iids, getter) \
  { name, unregister_name, id, iids, std::size(iids), getter }

// Registration order; Deinit goes through it backwards.
constexpr ProductService kProductServices[] = {
    PRODUCT_SERVICE_ROW("IDiskFactory", "IDiskFactory", 0x119ee611, kDiskFactoryIids,
                        &oqa_helpers::GetDiskFactoryObjectFactory),
    PRODUCT_SERVICE_ROW("IFileFactory", "IFileFactory", 0xb21198d6, kFileFactoryIids,
                        &oqa_helpers::GetEncryptedXorByteFileFactoryObjectFactory),
    PRODUCT_SERVICE_ROW("ISettingsManager", "ISettingsManager", 0xde9b2f54, kSettingsIids,
                        &GetSettingsManagerFactory),
    PRODUCT_SERVICE_ROW("IQuarantineManager", "IQuarantineManager", 0x27c17ff3, kQuarantineIids,
                        &GetQuarantineManagerFactory),
    PRODUCT_SERVICE_ROW("IReportManager", "IReportManager", 0xae2a8b7f, kReportsIids,
                        &GetReportManagerFactory),
    PRODUCT_SERVICE_ROW("IModuleInfoProvider", "IModuleInfoProvider", 0x1f8f4f7b, kModuleInfoIids,
                        &module_info_provider::GetApplicationManagerFactory),
    PRODUCT_SERVICE_ROW("IHashMD5", "IHashMD5", 0xc4198457, kMd5Iids,
                        &md5_cache::GetHashMd5ObjectFactory),
    PRODUCT_SERVICE_ROW("IHashModeProvider", "IHashModeProvider", 0xa801d4cc, kHashModeIids,
                        &rpn_helpers::GetHashModeProviderFactory),
    PRODUCT_SERVICE_ROW("IProxyAuthentication", "IProxySettingsProvider", 0x979b2fe8, kProxyIids,
                        &GetProxySettingsFactory),
    PRODUCT_SERVICE_ROW("IObjectsCache", "IObjectsCache", 0x93f2f96b, kObjectsCacheIids,
                        &rpn_helpers::GetObjectsCacheFactory),
    PRODUCT_SERVICE_ROW("rpn::IPermissionsChecker", "rpn::IPermissionsChecker", 0x43c84382,
                        kPermissionsIids, &rpn_helpers::GetRpnPermissionsFactory),
    PRODUCT_SERVICE_ROW("IMachineIdProvider", "IMachineIdProvider", 0xe1dfadcf, kMachineIdIids,
                        &GetMachineIdProviderFactory),
    PRODUCT_SERVICE_ROW("avengine::IRpnFacade", "avengine::IRpnFacade", 0xa66850ae, kRpnFacadeIids,
                        &rpn_helpers::GetAmRpnFacadeFactory),
    PRODUCT_SERVICE_ROW("IZephRpnHelper", "IZephRpnHelper", 0xa3b4b3e0, kRpnHelperIids,
                        &RPN_Lib::GetRpnHelperFactory),
    PRODUCT_SERVICE_ROW("IExcludePathsManager", "IExcludePathsManager", 0xb0813a59,
                        kExcludePathsIids, &GetExcludePathsManagerFactory),
    PRODUCT_SERVICE_ROW("IMountPointsEnumerator", "IMountPointsEnumerator", 0xcf941249,
                        kMountPointsIids, &platform_lib::GetMountPointsEnumeratorFactory),
};

#undef PRODUCT_SERVICE_ROW

// Adding or dropping a row stops the build until this count is changed too, so the table cannot
// change size unnoticed.
static_assert(std::size(kProductServices) == 16);

// The engine's service id, for which the creation handler is set.
constexpr oqa::service_id_t kEngineServiceId = avengine::kEngineServiceKey;

// Returns an owning pointer. Callers keep it in a local for the whole function, because OQA_TRACE
// is handed only the raw pointer.
oqa::objptr_t<oqa::ITracer> TracerOf(oqa::IServiceLocator* locator) {
  return oqa::GetServiceAs<oqa::ITracer>(locator);
}

}  // namespace

// The span refers to the constant table, which lives as long as the program, so a caller may keep
// it.
std::span<const ProductService> ProductServices() noexcept { return kProductServices; }

// Works in three steps, each with its own trace line on failure: the getter yields a factory, the
// factory creates the object, and the registry takes the object under service_id and all the ids.
// The service is thus created at once and not on first use. Null arguments are turned down before
// the tracer is looked up, so that case leaves no trace line.
result_t RegisterService(oqa::IServiceLocator* locator, oqa::service_id_t service_id,
                         oqa::IidRange iids, FactoryGetter getter, const char* name) {
  if (locator == nullptr || getter == nullptr || name == nullptr) return rc::kInvalidArgument;
  const oqa::objptr_t<oqa::ITracer> tracer = TracerOf(locator);
  oqa::objptr_t<oqa::IObjectFactory> factory;
  result_t r = getter(locator, service_id, factory.put());
  // A getter that reports success but hands back nothing counts as a failure; otherwise the
  // CreateInstance call below would go through a null pointer. The created object gets the same
  // check.
  if (oqa::Succeeded(r) && !factory) r = rc::kUnexpected;
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer.get(), kTraceError)
        << SRV_TAG "Can't create factory for <" << name << "> with error 0x" << std::hex << r;
    return r;
  }
  oqa::objptr_t<oqa::IObject> object;
  // An empty range has no first id to read, so 0 is passed instead. For the objects cache row the
  // object is created as 0xfd330cce and then registered for both 0xfd330cce and 0x605283f3.
  const oqa::iid_t first = iids.first != iids.last ? *iids.first : 0;
  r = factory->CreateInstance(locator, first, object.put_void());
  if (oqa::Succeeded(r) && !object) r = rc::kUnexpected;
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer.get(), kTraceError)
        << SRV_TAG "Can't create <" << name << "> with error 0x" << std::hex << r;
    return r;
  }
  oqa::objptr_t<oqa::IServiceRegistry> registry;
  r = oqa::GetServiceAs(locator, 0, registry);
  if (oqa::Succeeded(r)) r = registry->RegisterService(service_id, iids, object.get());
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer.get(), kTraceError)
        << SRV_TAG "Can't register <" << name << "> with error 0x" << std::hex << r;
    return r;
  }
  OQA_TRACE(tracer.get(), kTraceInfo) << SRV_TAG "Service <" << name << "> was registered";
  return rc::kOk;
}

// One failed row does not stop the others: its result is dropped and the return value is kOk in
// any case. A service that could not be registered therefore shows up later, when something
// queries it, as InitEngine does with the settings manager.
result_t RegisterProductServices(oqa::IServiceLocator* locator) {
  for (const ProductService& row : kProductServices) {
    (void)RegisterService(locator, row.serviceId, row.Iids(), row.getter, row.logName);
  }
  // Has to follow the loop, because the controller is looked up through the locator and its
  // provider is one of the rows registered there. Neither a failed lookup nor a failed Init is
  // reported to the caller.
  oqa::objptr_t<IMachineIdProviderController> machine_id;
  if (oqa::Succeeded(oqa::GetServiceAs(locator, 0, machine_id))) (void)machine_id->Init();
  return rc::kOk;
}

// Only the service id selects what is removed; the name serves the trace lines. A null name is
// refused all the same, before the registry is touched.
result_t UnregisterService(oqa::IServiceLocator* locator, oqa::service_id_t service_id,
                           const char* name) {
  if (locator == nullptr || name == nullptr) return rc::kInvalidArgument;
  const oqa::objptr_t<oqa::ITracer> tracer = TracerOf(locator);
  oqa::objptr_t<oqa::IServiceRegistry> registry;
  result_t r = oqa::GetServiceAs(locator, 0, registry);
  if (oqa::Succeeded(r)) r = registry->UnregisterService(service_id);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer.get(), kTraceError)
        << SRV_TAG "Can't unregister service <" << name << "> with error 0x" << std::hex << r;
    return r;
  }
  OQA_TRACE(tracer.get(), kTraceInfo) << SRV_TAG "Service <" << name << "> was unregistered";
  return rc::kOk;
}

result_t UnregisterProductServices(oqa::IServiceLocator* locator) {
  // The index is tested before it is lowered, so with 16 rows the body sees 15 down to 0 and the
  // unsigned value is never used after wrapping. Going backwards removes the later services while
  // the earlier ones, which they may use, are still registered.
  for (std::size_t i = std::size(kProductServices); i-- != 0;) {
    const ProductService& row = kProductServices[i];
    (void)UnregisterService(locator, row.serviceId, row.unregisterName);
  }
  return rc::kOk;
}

// Prepares the settings, sets a temporary creation handler, requests the engine and removes the
// handler again. The out parameter is assigned only after all of that has succeeded; on a failure
// it keeps whatever the caller had in it.
result_t InitEngine(oqa::IServiceLocator* locator, oqa::objptr_t<avengine::IEngine>& out) {
  const oqa::objptr_t<oqa::ITracer> tracer = TracerOf(locator);
  oqa::ITracer* const log = tracer.get();
  oqa::objptr_t<ISettingsManager> settings;
  result_t r = oqa::GetServiceAs(locator, 0, settings);
  if (oqa::Failed(r)) {
    OQA_TRACE(log, kTraceError) << SRV_TAG "Can't query settings manager with error 0x" << std::hex
                                << r;
    return r;
  }
  oqa::objptr_t<oqa::IEnvironment> environment;
  r = oqa::GetServiceAs(locator, 0, environment);
  if (oqa::Failed(r)) {
    OQA_TRACE(log, kTraceError) << SRV_TAG "Can't query environment resolver with error 0x"
                                << std::hex << r;
    return r;
  }
  avengine::EngineSettings engine_settings;
  r = settings->GetEngineSettings(&engine_settings);
  if (oqa::Failed(r)) {
    OQA_TRACE(log, kTraceError) << SRV_TAG "Can't get avengine settings with error 0x" << std::hex
                                << r;
    return r;
  }
  // Pointers to the fields, not copies, so that the loop writes each expanded path back into
  // engine_settings. A new folder setting that may hold variables has to be added here to be
  // expanded.
  oqa::types::u16string_t* const paths[] = {
      &engine_settings.basesFolder, &engine_settings.basesCacheFolder,
      &engine_settings.productRootFolder, &engine_settings.dataFolder, &engine_settings.tempFolder};
  for (oqa::types::u16string_t* path : paths) {
    // The same string is both source and destination of the expansion, so the source is copied
    // first; otherwise the call could overwrite the text it is still reading.
    const oqa::types::u16string_t text(*path);
    (void)environment->ExpandEnvironmentVars(text.c_str(), path);
  }
  // The engine keeps what it learns between runs in the data folder given on the command line
  // when the bases' cache folder, inside the product folder, cannot be written.
  static constexpr char16_t kPersistentData[] = u"%ZephPersistentDataRoot%";
  // Replaces the data folder only when the variable gave a real value. An empty result is ignored,
  // and so is a text equal to the pattern, which means that nothing was substituted and would
  // otherwise name a folder "%ZephPersistentDataRoot%". It comes after the loop so that it
  // overrides the folder expanded there.
  oqa::types::u16string_t persistent;
  if (oqa::Succeeded(environment->ExpandEnvironmentVars(kPersistentData, &persistent)) &&
      !persistent.empty() && !(persistent == kPersistentData)) {
    engine_settings.dataFolder = persistent;
  }

  // The handler is a local object, so the manager must not keep its address beyond this function.
  // That is why it is set right before the engine is requested and reset to nullptr afterwards, on
  // the failed request as well. The settings must be final by this line, as they are handed over
  // here.
  oqa::AutoObject<EngineInitHandler> handler(locator, engine_settings);
  oqa::objptr_t<app_core::service_manager::IServiceManager> manager;
  r = oqa::GetServiceAs(locator, 0, manager);
  if (oqa::Failed(r)) {
    OQA_TRACE(log, kTraceError) << SRV_TAG "Can't query sm manager with error 0x" << std::hex << r;
    return r;
  }
  r = manager->SetServiceHandler(kEngineServiceId, &handler);
  if (oqa::Failed(r)) {
    OQA_TRACE(log, kTraceError) << SRV_TAG "Can't set engine handler with error 0x" << std::hex
                                << r;
    return r;
  }
  oqa::objptr_t<avengine::IEngine> engine;
  // Asks by the engine's own service id, the one the handler was set for. The handler has to be in
  // place before this request, since creating the service is what leads to OnServiceCreated and so
  // to the engine's Init.
  r = oqa::GetServiceAs(locator, avengine::kEngineServiceKey, engine);
  if (oqa::Failed(r)) {
    (void)manager->SetServiceHandler(kEngineServiceId, nullptr);
    OQA_TRACE(log, kTraceError) << SRV_TAG "Can't query engine with error 0x" << std::hex << r;
    return r;
  }
  r = manager->SetServiceHandler(kEngineServiceId, nullptr);
  if (oqa::Failed(r)) {
    OQA_TRACE(log, kTraceError) << SRV_TAG "Can't erase engine handler with error 0x" << std::hex
                                << r;
    return r;
  }
  out = std::move(engine);
  return rc::kOk;
}

}  // namespace zeph::srv

namespace zeph {

using oqa::result_t;
namespace rc = oqa::rc;
using namespace bl::detail;

EngineInitHandler::EngineInitHandler(oqa::IServiceLocator* locator,
                                     const avengine::EngineSettings& settings)
    : ObjectRootEx(locator), settings_(settings) {}

// Runs while the engine service is being created, before InitEngine has a pointer to it. It
// accepts only the engine's id and a non-null object, then finds IEngineInit on that object and
// passes it the settings given to the constructor. A failure is traced here and returned to the
// caller.
result_t EngineInitHandler::OnServiceCreated(oqa::service_id_t service_id, oqa::IObject* service) {
  if (GetServiceLocator() == nullptr) return rc::kNotInitialized;
  if (service_id != srv::kEngineServiceId || service == nullptr) return rc::kInvalidArgument;
  oqa::objptr_t<avengine::IEngineInit> init;
  result_t r = oqa::QueryInterfaceAs(service, init);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << SRV_TAG "Can't query engine init with error 0x" << std::hex << r;
    return r;
  }
  r = init->Init(&settings_);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << SRV_TAG "Can't engine init with error 0x" << std::hex << r;
    return r;
  }
  OQA_TRACE(GetTracer(), kTraceInfo) << SRV_TAG "Successfully init engine";
  return rc::kOk;
}

}  // namespace zeph

// ---- the business logic's steps ------------------------------------------------------------

namespace zeph::bl {

using oqa::result_t;
using oqa::types::u16string_t;
namespace rc = oqa::rc;
using namespace detail;

namespace {

// The service-manager module's export and ids.
constexpr char kModuleFactoryExport[] = "oqaGetObjectFactory";
using ModuleFactoryGetter = result_t (*)(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                         oqa::IObjectFactory** out);

// path + "/" + name, with a single "/" between them.
u16string_t JoinModFolder(const u16string_t& folder, const char16_t* name) {
  u16string_t path(folder);
  // An empty folder also gets the "/", so the result is then "/" plus the name. One trailing "/"
  // is reused, but several are kept as they are, which is why LoadServiceManager trims its folder
  // first.
  if (path.empty() || path.back() != u'/') path.push_back(u'/');
  path.append(name);
  return path;
}

}  // namespace

// Turns a module path without prefix or extension into the library's file name: "/opt/x/app_core"
// becomes "/opt/x/libapp_core.so", and a bare "app_core" becomes "libapp_core.so".
u16string_t MakeModuleFileName(const u16string_t& module_path) {
  u16string_t file(module_path.get_allocator());
  // The folder part keeps its last "/"; without one the name stands alone.
  std::size_t name_at = 0;
  // Searches from the end for the last "/". Counting i from size() down to 1 keeps the unsigned
  // index from passing zero, and i is then already the position after the slash: 7 for
  // "/opt/x/app_core".
  for (std::size_t i = module_path.size(); i != 0; --i) {
    if (module_path[i - 1] == u'/') {
      name_at = i;
      break;
    }
  }
  file.append(module_path.data(), name_at);
  file.append(u"lib");
  file.append(module_path.data() + name_at, module_path.size() - name_at);
  file.append(u".so");
  return file;
}

// Loads the module, creates the manager and registers the services, in that order. A failure
// returns at once without undoing earlier steps; the module handle and the manager stay in their
// members, where ReleaseServiceManager finds them.
result_t BusinessLogic::LoadServiceManager() {
  try {
    oqa::IServiceLocator* const locator = GetServiceLocator();
    oqa::objptr_t<app_core::service_manager::IServiceManagerCreator> creator;
    result_t r = rc::kOk;
    {
      u16string_t folder(modFolder);
      // A single separator before the file name, whatever the folder ends with.
      while (folder.size() > 1 && folder.back() == u'/') folder.resize(folder.size() - 1);
      const u16string_t file = MakeModuleFileName(JoinModFolder(folder, u"app_core"));
      // A handle left by an earlier call is used again. Each dlopen adds a reference that needs
      // its own dlclose, and ReleaseServiceManager closes just once.
      if (serviceManagerModule == nullptr) {
        oqa::types::string_t file8;
        // Only an absolute path: the loader's search path and the working folder play no part.
        if (oqa::Failed(oqa::text::Utf16ToUtf8(file.view(), file8)) || file8.empty() ||
            file8[0] != '/') {
          r = rc::kUnspecifiedPlatformError;
        } else {
          // RTLD_NOW resolves the symbols during loading, so a library with an unresolved function
          // fails here and not in the middle of a later call.
          serviceManagerModule = ::dlopen(file8.c_str(), RTLD_NOW);
          if (serviceManagerModule == nullptr) r = rc::kUnspecifiedPlatformError;
        }
      }
      // From here each step runs only if the ones before it succeeded, so a single trace line
      // below covers the whole chain from path to creator. The factory is released at the end of
      // this block, while the creator outlives it for the Create call.
      ModuleFactoryGetter getter = nullptr;
      if (oqa::Succeeded(r)) {
        getter = reinterpret_cast<ModuleFactoryGetter>(
            ::dlsym(serviceManagerModule, kModuleFactoryExport));
        if (getter == nullptr) r = rc::kUnspecifiedPlatformError;
      }
      oqa::objptr_t<oqa::IObjectFactory> factory;
      if (oqa::Succeeded(r)) {
        r = getter(locator, app_core::service_manager::kServiceManagerCreatorClassId,
                   factory.put());
        if (oqa::Succeeded(r) && !factory) r = rc::kUnexpected;
      }
      if (oqa::Succeeded(r)) {
        r = factory->CreateInstance(
            locator, app_core::service_manager::IServiceManagerCreator::kIid, creator.put_void());
        if (oqa::Succeeded(r) && !creator) r = rc::kUnexpected;
      }
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), kTraceError)
            << BL_TAG "Can't create qvm factory with error 0x" << std::hex << r;
        return r;
      }
    }

    QvmConfig config;
    config.instrumentalServicesModule = JoinModFolder(modFolder, u"libinstrumental_services.so");
    config.keyValueStorageModule = JoinModFolder(modFolder, u"libkey_value_storage.so");
    config.cacheFolder = JoinModFolder(modFolder, u"Bases/Cache");
    config.basesFolder = JoinModFolder(modFolder, u"Bases");
    config.settingsStore = JoinModFolder(modFolder, u"settings.kvdb");
    config.storage = JoinModFolder(modFolder, u"storage.kvdb");
    config.configFiles.push_back(QvmConfigFile{JoinModFolder(modFolder, u"config.qvm"), 0});
    config.locator = locator;
    config.moduleFolder = modFolder;
    oqa::objptr_t<app_core::service_manager::IServiceManager> manager;
    r = creator->Create(locator, &config, manager.put());
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << BL_TAG "Can't create qvm with error 0x" << std::hex << r;
      return r;
    }
    // Hands the reference over without changing the count. It is stored before any registration,
    // so that the manager can still be released through the member if one of the next steps fails.
    serviceManager.attach(manager.detach());

    r = InitDumpWriter(locator);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << BL_TAG "Can't register dump writer services into services manager with error 0x"
          << std::hex << r;
      return r;
    }
    r = srv::RegisterProductServices(locator);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << BL_TAG "Can't register main services into services manager with error 0x" << std::hex
          << r;
      return r;
    }
    r = RegisterExtraProductServices(locator);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << BL_TAG "Can't register product services into services manager with error 0x"
          << std::hex << r;
      return r;
    }
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), BL_TAG, 1744)
}

// Copes with a load that stopped halfway, as manager and module are checked separately, and does
// nothing when neither is there. The order is essential: the manager's code lies in the module, so
// its release must be finished before dlclose can unmap that code.
result_t BusinessLogic::ReleaseServiceManager() {
  if (serviceManager) {
    OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Releasing QVM...";
    oqa::objptr_t<oqa::IObject> manager = std::move(serviceManager);
    manager = nullptr;
    OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "QVM has been released";
  }
  if (serviceManagerModule != nullptr) {
    OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Closing QVM module...";
    void* const module = serviceManagerModule;
    // The member is cleared before the close, so a second call cannot close the same handle again.
    serviceManagerModule = nullptr;
    ::dlclose(module);
    OQA_TRACE(GetTracer(), kTraceInfo) << BL_TAG "Done";
  }
  return rc::kOk;
}

result_t BusinessLogic::UnregisterProductServices() {
  return srv::UnregisterProductServices(GetServiceLocator());
}

result_t BusinessLogic::InitEngine() {
  try {
    // Drops the reference to a former engine before a new one is requested. As srv::InitEngine
    // leaves its out parameter alone on failure, this also makes the member null after a failed
    // attempt.
    engine = nullptr;
    return srv::InitEngine(GetServiceLocator(), engine);
  }
  BL_CATCH_ALL_RETURN(GetTracer(), BL_TAG, 1811)
}

// Both outputs are written only on success, so callers have to set them beforehand or check the
// result. CheckBases does both.
result_t BusinessLogic::GetEngineInfo(std::uint64_t& value, std::uint64_t& databases_time) {
  try {
    oqa::objptr_t<avengine::IEngineInformation> information;
    result_t r = oqa::GetServiceAs(GetServiceLocator(), avengine::kEngineServiceKey, information);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << BL_TAG "Can't query avengine with error 0x" << std::hex << r;
      return r;
    }
    avengine::EngineInformation info;
    r = information->GetInfo(&info);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << BL_TAG "Can't get engine info with error 0x" << std::hex << r;
      return r;
    }
    value = info.basesTime;
    databases_time = info.basesTime2;
    return rc::kOk;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), BL_TAG, 1843)
}

// Leaves tracing to the caller. CheckBases takes a failure here the same way as an empty text:
// there is no read error to tell.
result_t BusinessLogic::GetBasesReadError(oqa::types::string_t& text) {
  oqa::objptr_t<avengine::IEngineInformation> information;
  const result_t r =
      oqa::GetServiceAs(GetServiceLocator(), avengine::kEngineServiceKey, information);
  if (oqa::Failed(r)) return r;
  return information->GetBasesReadError(&text);
}

// Ends in one of three ways: the query's own error when the engine gives no information, kOk when
// the second bases time is set, and kBasesCorrupted otherwise. OnBasesChecked is told the outcome
// on each of these paths, and before an alert is shown.
result_t BusinessLogic::CheckBases() {
  try {
    std::uint64_t value = 0;
    std::uint64_t databases_time = 0;
    const result_t r = GetEngineInfo(value, databases_time);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError)
          << BL_TAG "Can't query avengine with error 0x" << std::hex << r;
      OnBasesChecked(false);
      (void)ShowBasesCorruptedAlert();
      return r;
    }
    // Only the second time decides; the first is fetched but not looked at. Zero means that the
    // bases did not pass, whatever the first value is.
    if (databases_time != 0) {
      OnBasesChecked(true);
      return rc::kOk;
    }
    OnBasesChecked(false);
    // Bases the system would not let be read are not corrupted: the file and the cause are told.
    oqa::types::string_t unreadable;
    if (oqa::Succeeded(GetBasesReadError(unreadable)) && !unreadable.empty()) {
      OQA_TRACE(GetTracer(), kTraceError) << BL_TAG << unreadable.c_str();
      // The message is printed in silent runs too, and only the alert depends on the flag. The
      // result is the same kBasesCorrupted as for a mismatch, so a caller cannot tell the two
      // cases apart by the code.
      PrintErrorLine(unreadable.c_str());
      if (!cmdlineParameters.silent) (void)ShowBasesCorruptedAlert();
      return rc::kBasesCorrupted;
    }
    OQA_TRACE(GetTracer(), kTraceError) << BL_TAG "Databases hash mismatch";
    // A silent scan must not run on bases that failed their check: it could call every object
    // clean. With a window the user is told and the product goes on without the updater.
    (void)ShowBasesCorruptedAlert();
    return rc::kBasesCorrupted;
  }
  BL_CATCH_ALL_RETURN(GetTracer(), BL_TAG, 1872)
}

}  // namespace zeph::bl
