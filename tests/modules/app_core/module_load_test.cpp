// Loads the built libapp_core.so as the program does, finds every outside service through the
// root locator, and unloads the module again.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_core_test_support.h"
#include "component/oqa/threading/thread_pool.h"
#include "modules/api/app_core_services.h"
#include "modules/api/network_proxy.h"
#include "modules/api/service_manager.h"

namespace app_core::test {
namespace {

using GetFactoryFn = oqa::result_t (*)(oqa::IServiceLocator*, oqa::clsid_t, oqa::IObjectFactory**);
using CanUnloadFn = oqa::result_t (*)();
using service_manager::IServiceHandler;
using service_manager::IServiceManager;
using service_manager::IServiceManagerCreator;

// Records what the service manager tells it.
class RecordingHandlerImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                             public oqa::Implements<IServiceHandler> {
 public:
  std::uint32_t GetFlags() override { return 1; }
  // Records the id first, then runs the hook, then gives the answer, so a creation that the
  // handler refuses is listed in created as well. The vector has no lock and relies on creations
  // not overlapping.
  oqa::result_t OnServiceCreated(oqa::service_id_t id, oqa::IObject* service) override {
    created.push_back(id);
    EXPECT_NE(service, nullptr);
    if (during) during();
    return answer;
  }
  oqa::result_t OnServiceReleased(oqa::service_id_t id, oqa::IObject*) override {
    released.push_back(id);
    return oqa::rc::kOk;
  }
  oqa::result_t answer = oqa::rc::kOk;
  // Runs inside the creation, on the thread that makes the service; empty means no extra step.
  std::function<void()> during;
  std::vector<oqa::service_id_t> created;
  std::vector<oqa::service_id_t> released;
};
using RecordingHandler = oqa::AutoObject<RecordingHandlerImpl>;

// The paths need not exist: the tests expect Create to succeed with them.
zeph::bl::QvmConfig MakeConfig(oqa::IServiceLocator* locator) {
  zeph::bl::QvmConfig config;
  config.moduleFolder = u"/nonexistent/mod";
  config.configFiles.push_back(zeph::bl::QvmConfigFile{u"/nonexistent/mod/config.qvm", 0});
  config.locator = locator;
  return config;
}

// The service manager of the loaded module, made as the program makes it.
void CreateManager(GetFactoryFn get_factory, oqa::IServiceLocator* root,
                   oqa::objptr_t<IServiceManager>& manager) {
  oqa::objptr_t<oqa::IObjectFactory> factory;
  // Fatal assertions only leave this function, which is why it returns void and callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(get_factory(root, 0x97e38358, factory.put()), oqa::rc::kOk);
  oqa::objptr_t<IServiceManagerCreator> creator;
  ASSERT_EQ(factory->CreateInstance(root, 0x24fa9501, creator.put_void()), oqa::rc::kOk);
  // The configuration ends with this function while the manager lives on in the caller.
  const zeph::bl::QvmConfig config = MakeConfig(root);
  ASSERT_EQ(creator->Create(root, &config, manager.put()), oqa::rc::kOk);
}

// Follows the module through its whole life. The unload answer is kOk before any object exists,
// kFalse while the manager lives, and kOk again once every reference is dropped.
TEST(ModuleLoadTest, ProgramSequenceFindsEveryServiceAndUnloads) {
  oqa::test::TestEnvironment env;
  RootLocator root(&env.allocator, &env.tracer);

  // RTLD_NOW resolves all functions at load, so a missing symbol fails here and not at some later
  // call.
  void* module = dlopen(QUIBL_APP_CORE_MODULE, RTLD_NOW);
  ASSERT_NE(module, nullptr) << dlerror();
  auto get_factory = reinterpret_cast<GetFactoryFn>(dlsym(module, "oqaGetObjectFactory"));
  auto can_unload = reinterpret_cast<CanUnloadFn>(dlsym(module, "oqaCanUnloadModule"));
  ASSERT_NE(get_factory, nullptr);
  ASSERT_NE(can_unload, nullptr);
  EXPECT_EQ(can_unload(), oqa::rc::kOk);

  {
    oqa::objptr_t<oqa::IObjectFactory> factory;
    // An unknown class id is refused and leaves the output empty.
    EXPECT_EQ(get_factory(&root, 0x12345678, factory.put()), oqa::rc::kNotImplemented);
    EXPECT_FALSE(factory);
    ASSERT_EQ(get_factory(&root, 0x97e38358, factory.put()), oqa::rc::kOk);
    oqa::objptr_t<IServiceManagerCreator> creator;
    ASSERT_EQ(factory->CreateInstance(&root, 0x24fa9501, creator.put_void()), oqa::rc::kOk);
    // The creator has to work without the factory that made it.
    factory = nullptr;

    oqa::objptr_t<IServiceManager> manager;
    {
      const zeph::bl::QvmConfig config = MakeConfig(&root);
      // A missing configuration is refused; the same creator must still serve the valid call that
      // follows.
      EXPECT_EQ(creator->Create(&root, nullptr, manager.put()), oqa::rc::kInvalidArgument);
      ASSERT_EQ(creator->Create(&root, &config, manager.put()), oqa::rc::kOk);
    }
    creator = nullptr;
    // Factory and creator are gone by now, so what keeps the module busy comes from the manager.
    EXPECT_EQ(can_unload(), oqa::rc::kFalse);

    // Pairs of interface id and key. One interface may stand under several keys, as 0x47eaa67d
    // does with 0 and 0x6332d8fd, and each pair is looked up on its own.
    static const struct {
      oqa::iid_t iid;
      oqa::service_id_t key;
    } cases[] = {
        {0x98ed8327, 0},
        {0x47eaa67d, 0},
        {0x47eaa67d, 0x6332d8fd},
        {0xfe5341d4, 0},
        {0x0bad44eb, 0},
        {0x898b9c28, 0},
        {0x009eafab, 0},
        {0xdabd6e50, 0},
        {0x7eec5f72, 0},
        {0x8a7079f3, 0},
        {0x83b126de, 0},
        {0xbcd29326, 0},
        {0x36515112, 0},
        // The engine-side providers.
        {0x326456fa, 0},
        {0x365c8c72, 0x9ce93f2d},
        {0x5e119f1b, 0},
        {0x5e119f1b, 0xa74b983c},
        {0x71c99220, 0},
        {0x7f75ec7a, 0},
        {0x8f59202f, 0},
        {0xb431a0a7, 0},
        {0xe45fd6f2, 0},
        {0x53498964, 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << c.iid << " key " << c.key);
      oqa::objptr_t<oqa::IObject> service;
      ASSERT_EQ(root.GetService(c.iid, c.key, service.put_void()), oqa::rc::kOk);
      EXPECT_NE(service.get(), nullptr);
      // The same singleton on every request.
      oqa::objptr_t<oqa::IObject> again;
      // The first reference is still held, so equal addresses mean the same object and not memory
      // used again.
      ASSERT_EQ(root.GetService(c.iid, c.key, again.put_void()), oqa::rc::kOk);
      EXPECT_EQ(service.get(), again.get());
    }
    oqa::objptr_t<oqa::IObject> none;
    // A known interface with an unknown key, then an unknown interface: both must come back as not
    // supported after registry and chain have been asked.
    EXPECT_EQ(root.GetService(0x47eaa67d, 0x11111111, none.put_void()),
              oqa::rc::kInterfaceNotSupported);
    EXPECT_EQ(root.GetService(0x5a3e9999, 0, none.put_void()), oqa::rc::kInterfaceNotSupported);

    // The invalidator is reachable from the provider, as the proxy settings ask for it.
    auto provider = oqa::GetServiceAs<network_services::IProxyProvider>(&root);
    ASSERT_TRUE(provider);
    EXPECT_TRUE(oqa::QueryInterfaceAs<network_services::IProxyCacheInvalidator>(provider.get()));
    provider = nullptr;

    // A service handed out before the manager goes keeps working after it.
    auto pools = oqa::GetServiceAs<oqa::IThreadPoolFactory>(&root);
    ASSERT_TRUE(pools);
    // Drops the test's last reference to the manager. The next line asks for a pair that the loop
    // above found, and must now miss.
    manager = nullptr;
    EXPECT_EQ(root.GetService(0x47eaa67d, 0, none.put_void()), oqa::rc::kInterfaceNotSupported);
    oqa::ThreadPoolParameters parameters;
    oqa::objptr_t<oqa::IThreadPool> pool;
    EXPECT_EQ(pools->CreateThreadPool(&parameters, nullptr, pool.put()), oqa::rc::kOk);
    // Pool and factory are released by hand, because any object left over would turn the unload
    // answer below into kFalse.
    pool = nullptr;
    pools = nullptr;
  }
  EXPECT_EQ(can_unload(), oqa::rc::kOk);
  // The registry and the chain go before the count, so that a remaining live allocation points to
  // a leak. All of this precedes dlclose, after which the module's code can no longer run.
  root.Clear();
  EXPECT_EQ(env.allocator.live.load(), 0);
  EXPECT_EQ(dlclose(module), 0);
  // RTLD_NOLOAD gives a handle only if the library is still in memory, so null proves that dlclose
  // really removed it.
  EXPECT_EQ(dlopen(QUIBL_APP_CORE_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(ModuleLoadTest, CreationHandlerRunsOnceInsideTheCreation) {
  oqa::test::TestEnvironment env;
  RootLocator root(&env.allocator, &env.tracer);
  void* module = dlopen(QUIBL_APP_CORE_MODULE, RTLD_NOW);
  ASSERT_NE(module, nullptr) << dlerror();
  auto get_factory = reinterpret_cast<GetFactoryFn>(dlsym(module, "oqaGetObjectFactory"));
  ASSERT_NE(get_factory, nullptr);
  {
    // Declared before the manager and so destroyed after it, even when a fatal assertion leaves
    // the block early.
    RecordingHandler handler;
    oqa::objptr_t<IServiceManager> manager;
    ASSERT_NO_FATAL_FAILURE(CreateManager(get_factory, &root, manager));
    // The manager is itself found as a service through the root locator, and a handler set through
    // that pointer applies to later requests.
    auto from_locator = oqa::GetServiceAs<IServiceManager>(&root);
    ASSERT_TRUE(from_locator);
    ASSERT_EQ(from_locator->SetServiceHandler(0x898b9c28, &handler), oqa::rc::kOk);
    from_locator = nullptr;

    // A failing handler fails the creation; the next request creates again.
    handler.answer = oqa::rc::kAccessDenied;
    oqa::objptr_t<oqa::IObject> hash;
    // The handler's own answer reaches the caller unchanged.
    EXPECT_EQ(root.GetService(0x898b9c28, 0, hash.put_void()), oqa::rc::kAccessDenied);
    handler.answer = oqa::rc::kOk;
    ASSERT_EQ(root.GetService(0x898b9c28, 0, hash.put_void()), oqa::rc::kOk);
    // Dropping the only outside reference must not end the service: the next request adds no entry
    // to created. The two entries checked below are the refused creation and the accepted one.
    hash = nullptr;
    ASSERT_EQ(root.GetService(0x898b9c28, 0, hash.put_void()), oqa::rc::kOk);
    EXPECT_EQ(handler.created, (std::vector<oqa::service_id_t>{0x898b9c28, 0x898b9c28}));
    hash = nullptr;
    // Other services are made without it.
    oqa::objptr_t<oqa::IObject> locker;
    ASSERT_EQ(root.GetService(0xdabd6e50, 0, locker.put_void()), oqa::rc::kOk);
    EXPECT_EQ(handler.created.size(), 2u);
    locker = nullptr;

    // Inside the creation the handler may ask for other services, but its own service is
    // refused instead of waiting for itself.
    ASSERT_EQ(manager->SetServiceHandler(0x009eafab, &handler), oqa::rc::kOk);
    // The starting values are the opposite of what is expected, so the checks fail if the hook
    // never runs.
    oqa::result_t own = oqa::rc::kOk;
    oqa::result_t other = oqa::rc::kUnexpected;
    handler.during = [&] {
      oqa::objptr_t<oqa::IObject> inner;
      // Goes back through the root locator on the creating thread, while the outer request for the
      // same service is still open.
      own = root.GetService(0x009eafab, 0, inner.put_void());
      inner = nullptr;
      other = root.GetService(0xfe5341d4, 0, inner.put_void());
    };
    oqa::objptr_t<oqa::IObject> cryptor;
    ASSERT_EQ(root.GetService(0x009eafab, 0, cryptor.put_void()), oqa::rc::kOk);
    EXPECT_EQ(own, static_cast<oqa::result_t>(0x8000006a));
    EXPECT_EQ(other, oqa::rc::kOk);
    // The hook refers to local variables by reference, so it is cleared once it has served.
    handler.during = nullptr;
    // With its handler removed, this service brings no release call later, which is why released
    // below lists only 0x898b9c28.
    ASSERT_EQ(manager->SetServiceHandler(0x009eafab, nullptr), oqa::rc::kOk);
    cryptor = nullptr;
    manager = nullptr;  // drops the handler's reference before the handler goes
    // One release for two creation calls: the refused creation never became a service to release.
    EXPECT_EQ(handler.released, (std::vector<oqa::service_id_t>{0x898b9c28}));
  }
  root.Clear();
  EXPECT_EQ(dlclose(module), 0);
}

// Threads that ask for a service while it is being made wait for that one creation; they, and
// every request after it from threads side by side, get the same object, and once the manager is
// gone none does.
TEST(ModuleLoadTest, ThreadsAskingAtOnceShareOneCreation) {
  oqa::test::TestEnvironment env;
  RootLocator root(&env.allocator, &env.tracer);
  void* module = dlopen(QUIBL_APP_CORE_MODULE, RTLD_NOW);
  ASSERT_NE(module, nullptr) << dlerror();
  auto get_factory = reinterpret_cast<GetFactoryFn>(dlsym(module, "oqaGetObjectFactory"));
  ASSERT_NE(get_factory, nullptr);
  {
    RecordingHandler handler;
    oqa::objptr_t<IServiceManager> manager;
    ASSERT_NO_FATAL_FAILURE(CreateManager(get_factory, &root, manager));
    ASSERT_EQ(manager->SetServiceHandler(0x898b9c28, &handler), oqa::rc::kOk);

    constexpr int kThreads = 6;
    // Each thread raises this before its request, and so does the one that ends up creating;
    // otherwise the hook would wait for a count it can't reach.
    std::atomic<int> asking{0};
    // The creation goes on until every thread has asked, and a while after.
    handler.during = [&] {
      while (asking.load() < kThreads) std::this_thread::yield();
      // A thread counts itself just before it calls GetService, so this pause gives the last ones
      // time to arrive while the creation is still open.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    // One slot per thread in each vector, so the threads write without a lock; the results are
    // checked after the join.
    std::vector<oqa::IObject*> got(kThreads, nullptr);
    std::vector<oqa::result_t> answers(kThreads, oqa::rc::kUnexpected);
    std::vector<int> same_later(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        oqa::objptr_t<oqa::IObject> service;
        ++asking;
        answers[i] = root.GetService(0x898b9c28, 0, service.put_void());
        got[i] = service.get();
        // The first reference stays held through the loop, so a match can't come from a reused
        // address. Six threads make 12000 such requests in all.
        for (int n = 0; n < 2000; ++n) {
          oqa::objptr_t<oqa::IObject> again;
          if (root.GetService(0x898b9c28, 0, again.put_void()) == oqa::rc::kOk &&
              again.get() == got[i]) {
            ++same_later[i];
          }
        }
      });
    }
    // After the join no thread can be inside the hook, so it may be cleared.
    for (std::thread& thread : threads) thread.join();
    handler.during = nullptr;
    for (int i = 0; i < kThreads; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(answers[i], oqa::rc::kOk);
      EXPECT_NE(got[i], nullptr);
      EXPECT_EQ(got[i], got[0]);
      EXPECT_EQ(same_later[i], 2000);
    }
    // One creation for the first requests and all the repeats together.
    EXPECT_EQ(handler.created, (std::vector<oqa::service_id_t>{0x898b9c28}));

    // The handler must hear of the release as the manager goes, while the module is still loaded.
    manager = nullptr;
    EXPECT_EQ(handler.released, (std::vector<oqa::service_id_t>{0x898b9c28}));
    oqa::objptr_t<oqa::IObject> after;
    // Any failure will do here, as long as the output stays null.
    EXPECT_NE(root.GetService(0x898b9c28, 0, after.put_void()), oqa::rc::kOk);
    EXPECT_EQ(after.get(), nullptr);
  }
  root.Clear();
  EXPECT_EQ(dlclose(module), 0);
}

}  // namespace
}  // namespace app_core::test
