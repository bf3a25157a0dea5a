// The built module libQuibGui.so loaded with dlopen: its two exports, the reserved class that
// ends the process, and unloading.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "component/oqa/rtl/iobject_factory.h"
#include "component/oqa/rtl/result.h"

namespace {

using GetFactory = oqa::result_t (*)(oqa::IServiceLocator*, oqa::clsid_t, oqa::IObjectFactory**);
using CanUnload = oqa::result_t (*)();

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

TEST(QuibGuiModule, ExportsAnswerAndTheModuleUnloads) {
  for (int round = 0; round < 2; ++round) {  // a second load in the same process is clean too
    SCOPED_TRACE(round);
    LoadedModule module;
    ASSERT_TRUE(module.IsOpen()) << dlerror();
    ASSERT_NE(module.getFactory(), nullptr);
    ASSERT_NE(module.canUnload(), nullptr);
    EXPECT_EQ(module.canUnload()(), oqa::rc::kOk);
    const oqa::clsid_t others[] = {0x12345678, 0, 0x8b0b9707};
    for (oqa::clsid_t clsid : others) {
      oqa::IObjectFactory* factory = reinterpret_cast<oqa::IObjectFactory*>(&module);
      EXPECT_EQ(module.getFactory()(nullptr, clsid, &factory), oqa::rc::kNotImplemented);
      EXPECT_EQ(factory, nullptr);
    }
    module.Close();
    EXPECT_EQ(dlopen(QUIBGUI_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr);
  }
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
