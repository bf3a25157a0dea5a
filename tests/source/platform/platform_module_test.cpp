// The machine-id provider and the proxy settings over the real outside services of the built
// service-manager module: its runner, memory cryptor and proxy registry.
#include <dlfcn.h>

#include <cstring>

#include <gtest/gtest.h>

#include "app_core_test_support.h"
#include "modules/api/network_proxy.h"
#include "modules/api/service_manager.h"
#include "platform_fixture.h"
#include "platform_test_support.h"
#include "service_test_support.h"
#include "source/platform/machine_id_provider.h"
#include "source/platform/proxy_settings.h"

namespace zeph {
namespace {

using network_services::ProxyEntry;
using network_services::ProxyList;
using oqa::objptr_t;
using oqa::types::u16string_t;
using zeph::test::HasLine;
using zeph::test::Utf8;
using zeph::test::Wide;
namespace rc = oqa::rc;

using GetFactoryFn = oqa::result_t (*)(oqa::IServiceLocator*, oqa::clsid_t, oqa::IObjectFactory**);

// Never asked here: the credentials come from the configuration file.
class NoRequesterImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                        public oqa::Implements<IProxyRequester> {
 public:
  // Answers kFalse, which the settings treat as a user who gives no credentials and report as
  // kCancelled. The call count tells a cache hit from a question to the user.
  oqa::result_t RequestProxyCredentials(const ProxyEntry*, ProxyCredentials*) override {
    ++calls;
    return rc::kFalse;
  }
  int calls = 0;
};

// Loads the built module and lets its service manager fill root_locator_. The objects under test
// get locator_ instead, which has root_locator_ as its parent and adds the file factory and the
// requester.
class PlatformModuleTest : public zeph::test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // RTLD_NOW binds all symbols at load time, so an unresolved function fails here with a dlerror
    // text and not in the middle of a test.
    module_ = dlopen(QUIBL_APP_CORE_MODULE, RTLD_NOW);
    ASSERT_NE(module_, nullptr) << dlerror();
    auto get_factory = reinterpret_cast<GetFactoryFn>(dlsym(module_, "oqaGetObjectFactory"));
    ASSERT_NE(get_factory, nullptr);
    objptr_t<oqa::IObjectFactory> factory;
    // The manager is reached in three steps: the exported function gives a factory, the factory a
    // creator, and the creator builds the manager. Each step needs the pointer from the step
    // before, hence the fatal assertions.
    ASSERT_EQ(get_factory(&root_locator_, app_core::service_manager::kServiceManagerCreatorClassId,
                          factory.put()),
              rc::kOk);
    objptr_t<app_core::service_manager::IServiceManagerCreator> creator;
    ASSERT_EQ(factory->CreateInstance(&root_locator_, 0x24fa9501, creator.put_void()), rc::kOk);
    zeph::bl::QvmConfig config;
    config.moduleFolder = u16string_t(u"/nonexistent/mod");
    config.locator = &root_locator_;
    ASSERT_EQ(creator->Create(&root_locator_, &config, manager_.put()), rc::kOk);

    locator_.allocator = &env_.allocator;
    locator_.tracer = &env_.tracer;
    locator_.parent = &root_locator_;
    locator_.Add(oqa::IFileFactory::kIid, &files_, kPlainFileFactoryServiceKey);
    locator_.Add(IProxyRequester::kIid, &requester_, 0);
  }
  void TearDown() override {
    // The code behind the manager and the services in root_locator_ lives in the module, so both
    // are let go before dlclose. Releasing them later would call into unmapped code.
    manager_ = nullptr;
    root_locator_.Clear();
    // gtest runs TearDown even when SetUp stopped at a fatal assertion, so the handle may still be
    // null here.
    if (module_ != nullptr) {
      EXPECT_EQ(dlclose(module_), 0);
    }
    TempFolderTest::TearDown();
  }

  // The root locator takes the addresses of this environment's allocator and tracer, so env_ is
  // declared first and destroyed after it.
  oqa::test::TestEnvironment env_;
  app_core::test::RootLocator root_locator_{&env_.allocator, &env_.tracer};
  void* module_ = nullptr;
  objptr_t<app_core::service_manager::IServiceManager> manager_;
  zeph::test::FileFactory files_;
  oqa::AutoObject<NoRequesterImpl> requester_;
  zeph::test::ServiceLocator locator_;
};

TEST_F(PlatformModuleTest, MachineIdIsCalculatedOnTheRunner) {
  const std::string dbus = Write("machine-id", "00112233445566778899aabbccddeeff\n").string();
  const std::string absent = (root_ / "absent").string();
  midcalc::SystemFiles files;
  // Three of the four sources name a file that does not exist, which leaves the D-Bus file as the
  // one that can supply the id.
  files.mainboard_id = files.disk_serial_page = files.boot_id = absent.c_str();
  files.dbus_machine_id = dbus.c_str();
  midcalc::Identifiers identifiers(files);

  objptr_t<rpn::requirements::IMachineIdProvider> provider;
  ASSERT_EQ(oqa::CreateObject<MachineIdProviderImpl>(&locator_,
                                                     rpn::requirements::IMachineIdProvider::kIid,
                                                     provider.put_void(), &identifiers),
            rc::kOk);
  // Init belongs to a second interface of the same object and has to succeed before the id is read
  // through the first one.
  ASSERT_EQ(oqa::QueryInterfaceAs<IMachineIdProviderController>(provider.get())->Init(), rc::kOk);
  std::uint8_t id[16] = {};
  ASSERT_EQ(provider->GetMachineId(id), rc::kOk);
  static const std::uint8_t kExpected[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(std::memcmp(id, kExpected, 16), 0);
  // The text shows the bytes in memory order: 00 11 22 33 becomes 00112233, not 33221100 as in a
  // GUID whose first field is read as little-endian.
  EXPECT_TRUE(HasLine(env_.tracer.Lines(),
                      "zph: midprov: MachineID calculation finished successfully, id = "
                      "{00112233-4455-6677-8899-AABBCCDDEEFF}"));
}

TEST_F(PlatformModuleTest, NetworkLibraryGetsTheConfiguredProxyAndItsCredentials) {
  const std::string path =
      Write("proxy.dat", "server=proxy.lan\nport=3128\nusername=alice\npassword=Sekr1t-pw\n")
          .string();
  objptr_t<IProxyAuthSettings> settings;
  ASSERT_EQ(oqa::CreateObject<ProxySettingsImpl>(&locator_, IProxyAuthSettings::kIid,
                                                 settings.put_void()),
            rc::kOk);
  ASSERT_EQ(settings->SetProxyConfig(Wide(path).c_str()), rc::kOk);

  // The network library asks the settings, its only source, and hands out no credentials.
  auto provider = oqa::GetServiceAs<network_services::IProxyProvider>(&root_locator_);
  // This provider comes from the root locator, thus from the module. The settings registered
  // themselves with that module's proxy registry during SetProxyConfig, which is how the list
  // below gets its entry.
  ASSERT_TRUE(provider);
  ProxyList list;
  ASSERT_EQ(provider->GetProxies(u"https://cloud.example/x", &list), rc::kOk);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(Utf8(list[0].host), "proxy.lan");
  EXPECT_EQ(list[0].port, 3128);
  EXPECT_TRUE(list[0].password.empty());

  // The proxy asks for authentication: the credentials cached during the resolution come back
  // through the real cryptor.
  auto callback =
      oqa::QueryInterfaceAs<network_services::IProxyAuthenticationCallback>(settings.get());
  // Only host and port are filled in, since these two are the key of the credential lookup.
  ProxyEntry entry;
  entry.host = list[0].host;
  entry.port = list[0].port;
  ASSERT_EQ(callback->GetProxyCredentials(nullptr, &entry), rc::kOk);
  EXPECT_EQ(Utf8(entry.userName), "alice");
  EXPECT_EQ(Utf8(entry.password), "Sekr1t-pw");
  EXPECT_EQ(requester_.calls, 0);

  ASSERT_EQ(settings->InvalidateProxyCache(), rc::kOk);
  ProxyEntry after;
  after.host = list[0].host;
  after.port = list[0].port;
  // With the cache emptied the request goes on to requester_, whose kFalse comes back as
  // kCancelled.
  EXPECT_EQ(callback->GetProxyCredentials(nullptr, &after), rc::kCancelled);
  EXPECT_EQ(requester_.calls, 1);
  // Both locators write to the same tracer, so this search also covers what the module's services
  // log there.
  for (const std::string& line : env_.tracer.Lines()) {
    EXPECT_EQ(line.find("Sekr1t-pw"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace zeph
