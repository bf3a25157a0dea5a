// The engine as the program reaches it: the built module is loaded, the creation handler inits
// the engine on temp bases, and the engine information and a scan go through the module.
#include <dlfcn.h>

#include "app_core_test_support.h"
#include "engine_test_support.h"
#include "modules/api/service_manager.h"

namespace avengine::test {
namespace {

using GetFactoryFn = oqa::result_t (*)(oqa::IServiceLocator*, oqa::clsid_t, oqa::IObjectFactory**);
using CanUnloadFn = oqa::result_t (*)();
using app_core::service_manager::IServiceHandler;
using app_core::service_manager::IServiceManager;
using app_core::service_manager::IServiceManagerCreator;

// Inits the engine inside its creation, as the program's handler does.
class InitHandlerImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                        public oqa::Implements<IServiceHandler> {
 public:
  std::uint32_t GetFlags() override { return 1; }
  // Any service other than the engine is refused. The count goes up before Init runs, so it shows
  // how often the engine was created, even if Init fails.
  oqa::result_t OnServiceCreated(oqa::service_id_t id, oqa::IObject* service) override {
    if (id != kEngineServiceKey) return oqa::rc::kInvalidArgument;
    oqa::objptr_t<IEngineInit> init;
    const oqa::result_t r = service->QueryInterface(0x2fa97741, init.put_void());
    if (oqa::Failed(r)) return r;
    ++inits;
    return init->Init(&settings);
  }
  oqa::result_t OnServiceReleased(oqa::service_id_t, oqa::IObject*) override {
    return oqa::rc::kOk;
  }
  // Must be filled in before the engine is first asked for, because Init reads it while the
  // service is being created.
  EngineSettings settings;
  int inits = 0;
};
using InitHandler = oqa::AutoObject<InitHandlerImpl>;

// The built module is loaded, its factory gives a service manager, and the first request for the
// engine makes the manager create it and call the handler. References to the module's objects have
// to be gone before the module is asked whether it can be unloaded.
TEST(EngineModuleTest, ProgramStartsTheEngineThroughTheModule) {
  const std::string root = oqa::test::MakeTempFolder("avengine-module");
  BasesFolder bases;
  bases.folder = root + "/bases";
  bases.files["rules/test.yar"] = TestRule();
  // One rule and one hash record are written. Both the log line and the record count of 2 below
  // depend on this.
  bases.files["hashes/test.hsh"] = "sha256 " + Sha256Hex(TestSample()) + " high 3 Test.EICAR\n";
  bases.Write();
  WriteFile(root + "/mod/config.qvm", "<config><engine verdictCache=\"false\"/></config>");
  const std::string sample = root + "/eicar.com";
  WriteFile(sample, TestSample());

  oqa::test::TestEnvironment env;
  app_core::test::RootLocator locator(&env.allocator, &env.tracer);
  // RTLD_NOW resolves the module's symbols at once, so a missing one fails here with a message and
  // not later in the middle of a call.
  void* module = dlopen(QUIBL_APP_CORE_MODULE, RTLD_NOW);
  ASSERT_NE(module, nullptr) << dlerror();
  auto get_factory = reinterpret_cast<GetFactoryFn>(dlsym(module, "oqaGetObjectFactory"));
  auto can_unload = reinterpret_cast<CanUnloadFn>(dlsym(module, "oqaCanUnloadModule"));
  ASSERT_NE(get_factory, nullptr);
  {
    oqa::objptr_t<IServiceManager> manager;
    {
      // The factory and the creator are needed only to make the manager, so this inner block
      // releases them early.
      oqa::objptr_t<oqa::IObjectFactory> factory;
      ASSERT_EQ(get_factory(&locator, 0x97e38358, factory.put()), oqa::rc::kOk);
      oqa::objptr_t<IServiceManagerCreator> creator;
      ASSERT_EQ(factory->CreateInstance(&locator, 0x24fa9501, creator.put_void()), oqa::rc::kOk);
      zeph::bl::QvmConfig config;
      const std::string mod = root + "/mod";
      // Each char is widened by itself, which is right for the plain ASCII path of the temp
      // folder.
      const std::u16string mod16(mod.begin(), mod.end());
      config.moduleFolder = oqa::types::u16string_t(mod16.data(), mod16.size());
      config.locator = &locator;
      ASSERT_EQ(creator->Create(&locator, &config, manager.put()), oqa::rc::kOk);
    }
    InitHandler handler;
    handler.settings = MakeSettings(bases.folder, root + "/cache");
    // The handler has to be registered before the first GetService, since that call creates the
    // engine and needs its Init.
    ASSERT_EQ(manager->SetServiceHandler(kEngineServiceKey, &handler), oqa::rc::kOk);
    oqa::objptr_t<IEngine> engine;
    ASSERT_EQ(locator.GetService(IEngine::kIid, kEngineServiceKey, engine.put_void()),
              oqa::rc::kOk);
    // The handler is a local object, so it is taken out of the manager once the engine exists. The
    // engine stays in service without it.
    ASSERT_EQ(manager->SetServiceHandler(kEngineServiceKey, nullptr), oqa::rc::kOk);
    // One creation means one Init.
    EXPECT_EQ(handler.inits, 1);

    bool loaded = false;
    for (const std::string& line : env.tracer.Lines()) {
      if (line.find("zph: avengine: Bases <ozvbase.mft> version <1.2.3> loaded: <1> rules, <1> "
                    "hash records") != std::string::npos) {
        loaded = true;
      }
    }
    EXPECT_TRUE(loaded);

    oqa::objptr_t<IEngineInformation> info;
    ASSERT_EQ(locator.GetService(IEngineInformation::kIid, kEngineServiceKey, info.put_void()),
              oqa::rc::kOk);
    EngineInformation record;
    ASSERT_EQ(info->GetInfo(&record), oqa::rc::kOk);
    // A Windows file time in units of 100 nanoseconds: 11644473600 is the number of seconds from
    // its epoch to the Unix epoch, and 1767323045 is the Unix time of the test bases.
    const std::uint64_t t = (11644473600ull + 1767323045ull) * 10000000ull;
    EXPECT_EQ(record.size, 40u);
    EXPECT_EQ(record.basesTime, t);
    EXPECT_EQ(record.basesTime2, t);
    EXPECT_EQ(record.recordCount, 2u);

    oqa::objptr_t<oqa::IObject> cache;
    EXPECT_EQ(locator.GetService(ICatalogCacheManager::kIid, 0, cache.put_void()), oqa::rc::kOk);

    // The scan gets a locator of its own, so the detections recorded are those of this context.
    RecordingLocator recording;
    oqa::objptr_t<IIOScanContext> context;
    ASSERT_EQ(engine->CreateContext(&recording, nullptr, IIOScanContext::kIid, context.put_void()),
              oqa::rc::kOk);
    auto io = OpenCounting(sample, nullptr);
    const ScanIoSettings settings = MakeScanSettings(sample);
    EXPECT_EQ(context->ScanIo(io.get(), &settings), oqa::rc::kOk);
    recording.ExpectAllCompleted();
    const auto detections = recording.Detections();
    ASSERT_EQ(detections.size(), 1u);
    EXPECT_EQ(detections[0].second.name, "Test.EICAR");
    // From here on the references are dropped by hand, the manager last. The objects' code lives
    // in the module, so they must be destroyed while it is still loaded.
    recording.Reset();
    context = nullptr;
    io = nullptr;
    engine = nullptr;
    info = nullptr;
    cache = nullptr;
    manager = nullptr;
  }
  // The module agrees to be unloaded once its objects are released, so a reference left over above
  // would show here.
  EXPECT_EQ(can_unload(), oqa::rc::kOk);
  // The locator outlives the block and may still refer to services, so it is cleared before
  // dlclose removes their code.
  locator.Clear();
  EXPECT_EQ(dlclose(module), 0);
  oqa::test::RemoveTempFolder(root);
}

// Loads the bases that ship with the program instead of test ones. The count is checked only from
// below, so adding records doesn't break the test, while losing them to fewer than 9 does.
TEST(EngineModuleTest, ShippedBasesLoadBesideTheModule) {
  const std::string root = oqa::test::MakeTempFolder("avengine-shipped");
  EngineUnderTest engine;
  engine.Make(QUIBL_BASES_DIR, root + "/cache");
  EXPECT_TRUE(engine.Logged("zph: avengine: Bases <ozvbase.mft> version <")) << engine.AllLines();
  const EngineInformation info = engine.Info();
  EXPECT_NE(info.basesTime, 0u);
  EXPECT_GE(info.recordCount, 9u);
  oqa::test::RemoveTempFolder(root);
}

}  // namespace
}  // namespace avengine::test
