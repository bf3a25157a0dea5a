// The built module libQuibGui.so loaded with dlopen: its two exports, the client factory and the
// faces of the graphical client it hands out, the trace they write, the reserved class that ends
// the process, and unloading.
#include <dlfcn.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "component/oqa/rtl/iobject_factory.h"
#include "component/oqa/rtl/result.h"
#include "dialog_test_support.h"
#include "source/business_logic/client_api/client_factories.h"
#include "source/business_logic/client_api/thread_switcher.h"
#include "source/business_logic/thread_switcher.h"
#include "source/tasks/scan_observer.h"
#include "test_support.h"

namespace {

namespace rc = oqa::rc;
using zeph::client::ClientParameters;
using zeph::client::InitializationClientParameters;
using zeph::client::IZephClient;
using zeph::client::IZephClientFactory;
using zeph::client::IZephInitializationClient;
using zeph::client::IZephInitializationClientFactory;

using GetFactory = oqa::result_t (*)(oqa::IServiceLocator*, oqa::clsid_t, oqa::IObjectFactory**);
using CanUnload = oqa::result_t (*)();

constexpr oqa::clsid_t kGuiFactoryClass = 0x8b0b9706;

// The module opened for one case; closed again at the end.
class LoadedModule {
 public:
  LoadedModule() : handle_(dlopen(QUIBGUI_MODULE, RTLD_NOW | RTLD_LOCAL)) {}
  ~LoadedModule() { Close(); }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  bool IsOpen() const { return handle_ != nullptr; }
  void Close() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
  }
  GetFactory getFactory() const {
    return reinterpret_cast<GetFactory>(dlsym(handle_, "oqaGetObjectFactory"));
  }
  CanUnload canUnload() const {
    return reinterpret_cast<CanUnload>(dlsym(handle_, "oqaCanUnloadModule"));
  }

 private:
  void* handle_;
};

// A thread switcher that keeps what is posted and never runs it.
class IdleSwitcherImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                         public oqa::Implements<zeph::IThreadSwitcher> {
 public:
  bool RunOnMainThread(const std::function<void()>&,
                       std::shared_ptr<zeph::thread_status>& status) override {
    status = std::make_shared<zeph::thread_status>();
    return true;
  }
};

// The framework's test locator, with a thread switcher when asked to lend one.
class ClientLocatorImpl : public oqa::test::TestLocatorImpl {
 public:
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override {
    if (iid == zeph::IThreadSwitcher::kIid && switcher != nullptr) {
      switcher->AddRef();
      *out = static_cast<zeph::IThreadSwitcher*>(switcher);
      return rc::kOk;
    }
    return TestLocatorImpl::GetService(iid, key, out);
  }
  zeph::IThreadSwitcher* switcher = nullptr;
};

// Allocator, tracer and switcher of one case, and what the module wrote.
struct ClientEnvironment {
  ClientEnvironment() {
    locator.allocator = &allocator;
    locator.tracer = &tracer;
    locator.switcher = &switcher;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(tracer.mutex);
    return tracer.lines;
  }
  long Count(const std::string& line) {
    const std::vector<std::string> lines = Lines();
    return std::count(lines.begin(), lines.end(), line);
  }
  long CountBanners() {
    static const std::regex banner(
        R"(^zeph: bl gui: compver: 24\.0\.3\.0 64-bit \([A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\)$)");
    const std::vector<std::string> lines = Lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return std::regex_match(line, banner); });
  }

  oqa::test::CountingAllocator allocator;
  oqa::test::RecordingTracer tracer;
  oqa::AutoObject<IdleSwitcherImpl> switcher;
  oqa::AutoObject<ClientLocatorImpl> locator;
};

template <class I>
I* Query(oqa::IObject* object, oqa::iid_t iid, oqa::result_t expected = rc::kOk) {
  void* out = &out;  // not null, so that a refusal must clear it
  EXPECT_EQ(object->QueryInterface(iid, &out), expected) << std::hex << iid;
  if (expected != rc::kOk) {
    EXPECT_EQ(out, nullptr) << std::hex << iid;
  }
  return static_cast<I*>(out);
}

// What the client answers: the face of each id, the same object behind all of them.
void ExpectClientFaces(oqa::IObject* client) {
  auto* observer = Query<zeph::malware_scan::IScanEventObserver>(client, 0);
  for (oqa::iid_t iid : {0xe0d3660eU, 0x641f3d6cU}) {
    oqa::IObject* face = Query<oqa::IObject>(client, iid);
    EXPECT_EQ(face, static_cast<zeph::task::ITaskEventObserver*>(observer)) << std::hex << iid;
    face->Release();
  }
  const oqa::iid_t own[] = {0xe04ea389, 0xd029b636, 0x187d741f, 0x9b818f81};
  for (oqa::iid_t iid : own) {
    oqa::IObject* face = Query<oqa::IObject>(client, iid);
    ASSERT_NE(face, nullptr);
    // Back to the observer from every face: one object.
    oqa::IObject* back = Query<oqa::IObject>(face, 0);
    EXPECT_EQ(back, static_cast<zeph::task::ITaskEventObserver*>(observer)) << std::hex << iid;
    back->Release();
    face->Release();
  }
  // The task controller has no identifier that QueryInterface answers; nor do the factory's.
  const oqa::iid_t refused[] = {0x12345678, 0xa141df9b, 0xd92eb389, 0xa04e6db0, 0x80077a33};
  for (oqa::iid_t iid : refused) Query<oqa::IObject>(client, iid, rc::kInterfaceNotSupported);
  observer->Release();
}

TEST(QuibGuiModule, ExportsFactoryAndClientAndTheModuleUnloads) {
  // Both orders of the getters; the second and third rounds load the module again in the same
  // process.
  const struct {
    const char* name;
    bool initializationFirst;
  } rounds[] = {{"initialisation client, then client", true},
                {"client alone", false},
                {"again, after a reload", true}};
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.name);
    ClientEnvironment env;
    LoadedModule module;
    ASSERT_TRUE(module.IsOpen()) << dlerror();
    ASSERT_NE(module.getFactory(), nullptr);
    ASSERT_NE(module.canUnload(), nullptr);
    EXPECT_EQ(module.canUnload()(), rc::kOk);

    for (oqa::clsid_t clsid : {0x12345678U, 0U, 0x8b0b9707U}) {
      auto* objectFactory = reinterpret_cast<oqa::IObjectFactory*>(&module);
      EXPECT_EQ(module.getFactory()(&env.locator, clsid, &objectFactory), rc::kNotImplemented);
      EXPECT_EQ(objectFactory, nullptr);
    }
    oqa::IObjectFactory* objectFactory = nullptr;
    ASSERT_EQ(module.getFactory()(&env.locator, kGuiFactoryClass, &objectFactory), rc::kOk);
    ASSERT_NE(objectFactory, nullptr);
    EXPECT_EQ(module.canUnload()(), rc::kFalse);

    void* refused = &refused;
    EXPECT_EQ(objectFactory->CreateInstance(&env.locator, 0x12345678, &refused),
              rc::kInterfaceNotSupported);
    EXPECT_EQ(refused, nullptr);
    // The refused factory is gone again: only the object factory lived.
    objectFactory->Release();
    EXPECT_EQ(module.canUnload()(), rc::kOk);
    ASSERT_EQ(module.getFactory()(&env.locator, kGuiFactoryClass, &objectFactory), rc::kOk);
    void* primary = nullptr;
    ASSERT_EQ(objectFactory->CreateInstance(&env.locator, 0, &primary), rc::kOk);
    auto* factory = static_cast<IZephClientFactory*>(primary);
    // Id 0 is the client-factory face itself.
    IZephClientFactory* asClientFactory = Query<IZephClientFactory>(factory, 0xa141df9b);
    EXPECT_EQ(asClientFactory, factory);
    asClientFactory->Release();
    objectFactory->Release();
    EXPECT_EQ(module.canUnload()(), rc::kFalse);  // the client factory still lives

    auto* state = Query<app_core::service_manager::IObjectState>(factory, 0xa04e6db0);
    for (std::uint32_t flags : {0U, 1U, 0xffffffffU}) {
      EXPECT_EQ(state->Verify(flags), rc::kOk);
      EXPECT_EQ(state->Init(flags), rc::kOk);
    }
    EXPECT_EQ(env.Count("zeph: bl gui: GuiClientFactory: Verify"), 3);
    EXPECT_EQ(env.Count("zeph: bl gui: GuiClientFactory: Init"), 3);
    state->Release();

    auto* initFactory = Query<IZephInitializationClientFactory>(factory, 0xd92eb389);
    InitializationClientParameters initParameters;
    initParameters.language = u"en";
    initParameters.moduleFolder = u"/opt/quibl";
    ClientParameters clientParameters;
    clientParameters.versionMajor = 24;
    clientParameters.moduleFolder = u"/opt/quibl";
    EXPECT_EQ(initFactory->GetInitializationClient(initParameters, 0, nullptr),
              rc::kInvalidArgument);
    EXPECT_EQ(factory->GetClient(clientParameters, 0, nullptr), rc::kInvalidArgument);
    EXPECT_EQ(env.CountBanners(), 0);  // no client made by a refused call

    IZephInitializationClient* initClient = nullptr;
    if (round.initializationFirst) {
      ASSERT_EQ(initFactory->GetInitializationClient(initParameters, 0, &initClient), rc::kOk);
      EXPECT_EQ(env.CountBanners(), 1);  // at construction
    }
    IZephClient* client = nullptr;
    ASSERT_EQ(factory->GetClient(clientParameters, 0, &client), rc::kOk);
    EXPECT_EQ(env.CountBanners(), 2);  // again at GetClient
    ExpectClientFaces(client);
    if (initClient != nullptr) {
      IZephClient* fromInit = Query<IZephClient>(initClient, IZephClient::kIid);
      EXPECT_EQ(fromInit, client);
      fromInit->Release();
      initClient->Release();
    }
    EXPECT_EQ(env.Count("zeph: bl gui: FinalRelease"), 0);
    client->Release();
    initFactory->Release();
    EXPECT_EQ(env.Count("zeph: bl gui: FinalRelease"), 0);  // the factory still holds it
    EXPECT_EQ(module.canUnload()(), rc::kFalse);
    factory->Release();

    EXPECT_EQ(env.Count("zeph: bl gui: FinalRelease"), 1);
    EXPECT_EQ(env.Count("zeph: bl gui: Destory gui client"), 1);
    const std::vector<std::string> lines = env.Lines();
    EXPECT_LT(std::find(lines.begin(), lines.end(), "zeph: bl gui: FinalRelease"),
              std::find(lines.begin(), lines.end(), "zeph: bl gui: Destory gui client"));
    EXPECT_EQ(module.canUnload()(), rc::kOk);
    EXPECT_EQ(env.allocator.live.load(), 0);
    module.Close();
    EXPECT_EQ(dlopen(QUIBGUI_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr);
  }
}

TEST(QuibGuiModule, WithoutAThreadSwitcherTheFactoryKeepsTheClient) {
  ClientEnvironment env;
  env.locator.switcher = nullptr;
  LoadedModule module;
  ASSERT_TRUE(module.IsOpen()) << dlerror();
  oqa::IObjectFactory* objectFactory = nullptr;
  ASSERT_EQ(module.getFactory()(&env.locator, kGuiFactoryClass, &objectFactory), rc::kOk);
  void* out = nullptr;
  ASSERT_EQ(
      objectFactory->CreateInstance(&env.locator, IZephInitializationClientFactory::kIid, &out),
      rc::kOk);
  objectFactory->Release();
  auto* factory = static_cast<IZephInitializationClientFactory*>(out);
  InitializationClientParameters parameters;
  IZephInitializationClient* client = nullptr;
  // The locator's refusal comes back; the client made for it stays with the factory and is
  // handed out by the next call.
  EXPECT_EQ(factory->GetInitializationClient(parameters, 0, &client), rc::kInterfaceNotSupported);
  EXPECT_EQ(client, nullptr);
  EXPECT_EQ(env.CountBanners(), 1);
  ASSERT_EQ(factory->GetInitializationClient(parameters, 0, &client), rc::kOk);
  EXPECT_EQ(env.CountBanners(), 1);
  client->Release();
  factory->Release();
  EXPECT_EQ(env.Count("zeph: bl gui: Destory gui client"), 1);
  EXPECT_EQ(module.canUnload()(), rc::kOk);
}

// Client factories of one load, made through the module's object factory.
std::vector<IZephClientFactory*> MakeFactories(const LoadedModule& module,
                                               oqa::IServiceLocator* locator, int count) {
  std::vector<IZephClientFactory*> factories;
  oqa::IObjectFactory* objectFactory = nullptr;
  if (module.getFactory()(locator, kGuiFactoryClass, &objectFactory) != rc::kOk) return factories;
  for (int i = 0; i < count; ++i) {
    void* out = nullptr;
    if (objectFactory->CreateInstance(locator, 0, &out) == rc::kOk) {
      factories.push_back(static_cast<IZephClientFactory*>(out));
    }
  }
  objectFactory->Release();
  return factories;
}

TEST(QuibGuiModule, FactoriesShareTheOneClientWhileItLives) {
  ClientEnvironment env;
  LoadedModule module;
  ASSERT_TRUE(module.IsOpen()) << dlerror();
  std::vector<IZephClientFactory*> factories = MakeFactories(module, &env.locator, 3);
  ASSERT_EQ(factories.size(), 3u);
  ClientParameters parameters;
  IZephClient* first = nullptr;
  IZephClient* second = nullptr;
  ASSERT_EQ(factories[0]->GetClient(parameters, 0, &first), rc::kOk);
  ASSERT_EQ(factories[1]->GetClient(parameters, 0, &second), rc::kOk);
  EXPECT_EQ(first, second);
  EXPECT_EQ(env.Count("zeph: bl gui: Destory gui client"), 0);
  EXPECT_EQ(env.CountBanners(), 3);  // one construction, two GetClient
  first->Release();
  second->Release();
  factories[0]->Release();
  factories[1]->Release();
  EXPECT_EQ(env.Count("zeph: bl gui: Destory gui client"), 1);

  // The last release forgot the client: the next acquisition makes a new one.
  IZephClient* third = nullptr;
  ASSERT_EQ(factories[2]->GetClient(parameters, 0, &third), rc::kOk);
  EXPECT_EQ(env.CountBanners(), 5);
  third->Release();
  factories[2]->Release();
  EXPECT_EQ(env.Count("zeph: bl gui: Destory gui client"), 2);
  EXPECT_EQ(module.canUnload()(), rc::kOk);
  EXPECT_EQ(env.allocator.live.load(), 0);
}

// What a refused creation leaves: only the object factory, nothing allocated.
TEST(QuibGuiModule, FailedCreationsLeaveNothingBehind) {
  const struct {
    const char* name;
    bool allocator;
    bool tracer;
    int failingAlloc;       // 1-based Alloc call that fails; 0 for none
    oqa::result_t factory;  // CreateInstance
    oqa::result_t client;   // GetInitializationClient, when the factory was made
  } cases[] = {
      {"no allocator", false, true, 0, rc::kInterfaceNotSupported, rc::kOk},
      {"no tracer", true, false, 0, rc::kInterfaceNotSupported, rc::kOk},
      {"no memory for the factory", true, true, 1, rc::kOutOfMemory, rc::kOk},
      {"no memory for the client", true, true, 2, rc::kOk, rc::kUnexpected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientEnvironment env;
    if (!c.allocator) env.locator.allocator = nullptr;
    if (!c.tracer) env.locator.tracer = nullptr;
    env.allocator.fail_at = c.failingAlloc;
    LoadedModule module;
    ASSERT_TRUE(module.IsOpen()) << dlerror();
    oqa::IObjectFactory* objectFactory = nullptr;
    ASSERT_EQ(module.getFactory()(&env.locator, kGuiFactoryClass, &objectFactory), rc::kOk);
    void* out = &out;
    EXPECT_EQ(
        objectFactory->CreateInstance(&env.locator, IZephInitializationClientFactory::kIid, &out),
        c.factory);
    if (c.factory == rc::kOk) {
      auto* factory = static_cast<IZephInitializationClientFactory*>(out);
      InitializationClientParameters parameters;
      IZephInitializationClient* client = nullptr;
      EXPECT_EQ(factory->GetInitializationClient(parameters, 0, &client), c.client);
      EXPECT_EQ(client, nullptr);
      EXPECT_EQ(env.CountBanners(), 0);
      factory->Release();
    } else {
      EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(module.canUnload()(), rc::kFalse);  // the object factory alone
    objectFactory->Release();
    EXPECT_EQ(module.canUnload()(), rc::kOk);
    EXPECT_EQ(env.allocator.live.load(), 0);
    if (c.failingAlloc != 0) {
      const std::vector<std::string> lines = env.Lines();
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("Exception during object construction: ", 0) == 0;
      }));
    }
  }
}

// Given an event on the Qt thread, answers the next box there with its first button.
class ModuleBoxAnswerer : public QObject {
 public:
  explicit ModuleBoxAnswerer(quibgui_test::SeenBox* seen) : seen_(seen) {}
  bool event(QEvent* event) override {
    if (event->type() != QEvent::User) return QObject::event(event);
    quibgui_test::AnswerNextBox(seen_, 0);
    return true;
  }

 private:
  quibgui_test::SeenBox* seen_;
};

// The program's way through the module with Qt running on the first thread (lent through the
// program's own switcher): a box answered, the initialisation window shown, the client released,
// which tears the runtime down; then nothing holds the module and it unloads.
TEST(QuibGuiModule, AfterAWholeRunWithItsWindowsTheModuleUnloads) {
  if (QCoreApplication::instance() != nullptr) {
    GTEST_SKIP() << "needs a process without an application";
  }
  ClientEnvironment env;
  env.locator.switcher = zeph::thread_switcher::Instance();
  LoadedModule module;
  ASSERT_TRUE(module.IsOpen()) << dlerror();
  quibgui_test::SeenBox seen;
  const zeph::thread_switcher::Entry run = [&](int, char**) {
    oqa::IObjectFactory* objectFactory = nullptr;
    EXPECT_EQ(module.getFactory()(&env.locator, kGuiFactoryClass, &objectFactory), rc::kOk);
    if (objectFactory == nullptr) return 1;
    void* out = nullptr;
    EXPECT_EQ(
        objectFactory->CreateInstance(&env.locator, IZephInitializationClientFactory::kIid, &out),
        rc::kOk);
    objectFactory->Release();
    auto* factory = static_cast<IZephInitializationClientFactory*>(out);
    if (factory == nullptr) return 1;
    InitializationClientParameters parameters;
    parameters.language = u"en";
    IZephInitializationClient* client = nullptr;
    EXPECT_EQ(factory->GetInitializationClient(parameters, 0, &client), rc::kOk);
    if (client != nullptr) {
      EXPECT_NE(qApp, nullptr);  // the module's application, on the first thread
      ModuleBoxAnswerer answerer(&seen);
      answerer.moveToThread(qApp->thread());
      QCoreApplication::postEvent(&answerer, new QEvent(QEvent::User));
      EXPECT_EQ(client->ShowMessage(zeph::client::kMessageError, zeph::client::MessageId(5)),
                rc::kOk);
      EXPECT_EQ(client->SetLoadPercentage(15, 0), rc::kOk);
      client->Release();
    }
    factory->Release();
    return 0;
  };
  EXPECT_EQ(zeph::thread_switcher::Run(run, 0, nullptr), 0);

  EXPECT_EQ(seen.title, QStringLiteral("Another instance of utility is running"));
  const std::vector<std::string> lines = env.Lines();
  for (const char* line : {"zeph: bl gui: qt thread init", "zeph: bl gui: Deinitialize. Begin",
                           "zeph: bl gui: qt thread exit", "zeph: bl gui: Destory gui client"}) {
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
  }
  EXPECT_EQ(QCoreApplication::instance(), nullptr);  // the runtime took its application down
  EXPECT_EQ(module.canUnload()(), rc::kOk);
  EXPECT_EQ(env.allocator.live.load(), 0);
  module.Close();
  EXPECT_EQ(dlopen(QUIBGUI_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(QuibGuiModuleDeathTest, ReservedClassEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        LoadedModule module;
        oqa::IObjectFactory* factory = nullptr;
        module.getFactory()(nullptr, 0xbad1bad1, &factory);
      },
      "");
}

}  // namespace
