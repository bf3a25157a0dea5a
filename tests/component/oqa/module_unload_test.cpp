// A module that links the static framework keeps its own live-object counter and unloads.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "component/oqa/rtl/objbase.h"
#include "test_modules/probe_module.h"
#include "test_support.h"

namespace oqa {
namespace {

using GetObjectFactoryFn = result_t (*)(IServiceLocator*, clsid_t, IObjectFactory**);
using CanUnloadModuleFn = result_t (*)();

// Closes the module handle unless the test closed it itself.
class ModuleHandle {
 public:
  explicit ModuleHandle(void* handle) noexcept : handle_(handle) {}
  ~ModuleHandle() {
    if (handle_) ::dlclose(handle_);
  }
  ModuleHandle(const ModuleHandle&) = delete;
  ModuleHandle& operator=(const ModuleHandle&) = delete;
  void* get() const noexcept { return handle_; }
  int close() noexcept { return ::dlclose(std::exchange(handle_, nullptr)); }

 private:
  void* handle_;
};

bool IsLoaded(const char* path) {
  void* again = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (!again) return false;
  ::dlclose(again);  // drops the reference that RTLD_NOLOAD took
  return true;
}

TEST(ModuleUnloadTest, ModuleCountsItsOwnObjectsAndUnloadsWhenTheyAreGone) {
  const char* const path = OQA_PROBE_MODULE_PATH;
  ASSERT_FALSE(IsLoaded(path));
  const std::int32_t program_count = GetModuleObjectCount();
  ModuleHandle module(::dlopen(path, RTLD_NOW | RTLD_LOCAL));
  ASSERT_NE(module.get(), nullptr) << ::dlerror();
  auto get_factory =
      reinterpret_cast<GetObjectFactoryFn>(::dlsym(module.get(), "oqaGetObjectFactory"));
  auto can_unload =
      reinterpret_cast<CanUnloadModuleFn>(::dlsym(module.get(), "oqaCanUnloadModule"));
  ASSERT_NE(get_factory, nullptr);
  ASSERT_NE(can_unload, nullptr);
  EXPECT_EQ(can_unload(), rc::kOk);

  {
    test::TestEnvironment env;
    IObjectFactory* factory = reinterpret_cast<IObjectFactory*>(1);
    EXPECT_EQ(get_factory(&env.locator, test::kModuleProbeClass + 1, &factory),
              rc::kNotImplemented);
    EXPECT_EQ(factory, nullptr);
    ASSERT_EQ(get_factory(&env.locator, test::kModuleProbeClass, &factory), rc::kOk);
    objptr_t<IObjectFactory> held;
    held.attach(factory);
    EXPECT_EQ(can_unload(), rc::kFalse);

    objptr_t<test::IModuleProbe> probe;
    ASSERT_EQ(held->CreateInstance(&env.locator, test::IModuleProbe::kIid, probe.put_void()),
              rc::kOk);
    // The factory and the probe live in the module: its counter moves, the program's does not.
    EXPECT_EQ(probe->ModuleObjectCount(), 2);
    EXPECT_EQ(GetModuleObjectCount(), program_count);
    EXPECT_EQ(env.allocator.live.load(), 1);  // the probe took the caller's allocator

    probe = nullptr;
    EXPECT_EQ(env.allocator.live.load(), 0);
    EXPECT_EQ(can_unload(), rc::kFalse);  // the factory still lives
    held = nullptr;
  }
  EXPECT_EQ(can_unload(), rc::kOk);
  EXPECT_EQ(GetModuleObjectCount(), program_count);

  ASSERT_EQ(module.close(), 0) << ::dlerror();
  EXPECT_FALSE(IsLoaded(path)) << "the module stayed mapped after dlclose";
}

}  // namespace
}  // namespace oqa
