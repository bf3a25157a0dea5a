// The library's rows in the built libapp_core.so: every service is found through the root
// locator, works offline with the default settings, and the module unloads with no thread left.
#include <dlfcn.h>

#include <filesystem>

#include "app_core_test_support.h"
#include "modules/api/rpn/cloud.h"
#include "modules/api/rpn/engine_target.h"
#include "modules/api/service_manager.h"

namespace rpn::test {
namespace {

using GetFactoryFn = oqa::result_t (*)(oqa::IServiceLocator*, oqa::clsid_t, oqa::IObjectFactory**);
using CanUnloadFn = oqa::result_t (*)();

std::size_t ThreadCount() {
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task");
       it != std::filesystem::directory_iterator(); ++it) {
    ++n;
  }
  return n;
}

TEST(RpnModuleTest, EveryServiceIsFoundAndOfflineWithoutAnEndpoint) {
  oqa::test::TestEnvironment env;
  app_core::test::RootLocator root(&env.allocator, &env.tracer);
  const std::size_t threads = ThreadCount();
  void* module = dlopen(QUIBL_APP_CORE_MODULE, RTLD_NOW);
  ASSERT_NE(module, nullptr) << dlerror();
  auto get_factory = reinterpret_cast<GetFactoryFn>(dlsym(module, "oqaGetObjectFactory"));
  auto can_unload = reinterpret_cast<CanUnloadFn>(dlsym(module, "oqaCanUnloadModule"));
  ASSERT_TRUE(get_factory && can_unload);
  {
    oqa::objptr_t<oqa::IObjectFactory> factory;
    ASSERT_EQ(get_factory(&root, 0x97e38358, factory.put()), oqa::rc::kOk);
    oqa::objptr_t<app_core::service_manager::IServiceManagerCreator> creator;
    ASSERT_EQ(factory->CreateInstance(&root, 0x24fa9501, creator.put_void()), oqa::rc::kOk);
    zeph::bl::QvmConfig config;
    config.locator = &root;
    oqa::objptr_t<app_core::service_manager::IServiceManager> manager;
    ASSERT_EQ(creator->Create(&root, &config, manager.put()), oqa::rc::kOk);

    static const struct {
      oqa::iid_t iid;
      oqa::service_id_t key;
    } cases[] = {
        {0x45416d49, 0}, {0x89aab616, 0xede8b8b2}, {0x4fb6db3f, 0}, {0x95ec534f, 0},
        {0x00775386, 0}, {0x0ff1d94d, 0},          {0x183fff00, 0}, {0xa791ce78, 0},
        {0xa94ea773, 0}, {0x239fc1db, 0},          {0x4093cb38, 0}, {0x2be8ab19, 0},
        {0x9533d518, 0}, {0x4c28270d, 0},          {0xa243fecc, 0}, {0xeafd34bf, 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << c.iid);
      oqa::objptr_t<oqa::IObject> service;
      EXPECT_EQ(root.GetService(c.iid, c.key, service.put_void()), oqa::rc::kOk);
    }
    oqa::objptr_t<oqa::IObject> none;
    EXPECT_EQ(root.GetService(0xc2523bbd, 0, none.put_void()), oqa::rc::kInterfaceNotSupported);

    auto status = oqa::GetServiceAs<IStatusProvider>(&root);
    ASSERT_TRUE(status);
    EXPECT_GT(status->GetStatus(), 0);
    auto target = oqa::GetServiceAs<engine::IRequestTarget>(&root);
    ASSERT_TRUE(target);
    engine::StatusQuery query;
    EXPECT_EQ(target->Request("status", &query, 0, 0), oqa::rc::kOk);
    EXPECT_EQ(query.status, 1u);
    status = nullptr;
    target = nullptr;
    manager = nullptr;
  }
  EXPECT_EQ(can_unload(), oqa::rc::kOk);
  root.Clear();
  EXPECT_EQ(dlclose(module), 0);
  EXPECT_EQ(ThreadCount(), threads);
}

}  // namespace
}  // namespace rpn::test
