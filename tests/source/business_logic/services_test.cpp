// Tests of what the business logic sets up for the others: the base services with the path
// variables, the stores asked in their order, the saved scan progress, the exclusions and the
// reboot decision.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "bl_test_support.h"
#include "component/oqa/io/iio.h"
#include "fake_stores.h"
#include "source/business_logic/thread_switcher.h"
#include "source/platform/environment.h"

namespace zeph::bl::test {
namespace {

using oqa::types::u16string_t;

// Prepare takes the logic as far as its folders, and each test then runs the init step it is
// about. Tests that need only the product data call GetProductInfo instead and leave data_ empty.
class ServicesTest : public BlTest {
 protected:
  // Init up to the folders, with "-d D" and the extra arguments.
  void Prepare(std::vector<std::string> args = {}) {
    data_ = Path("D");
    // The data folder goes in front, so extra arguments follow it and an option with a value keeps
    // its value next to it.
    args.insert(args.begin(), {"-d", data_});
    ASSERT_EQ(StartWith(args), rc::kOk);
    ::testing::internal::CaptureStdout();
    // Standard output is captured around this step, so that what it prints does not mix with the
    // test report.
    ASSERT_EQ(Logic().PrepareFolders(), rc::kOk);
    (void)::testing::internal::GetCapturedStdout();
  }

  // Asks the environment service of the root, the one the logic fills, so the answer shows what
  // other components would get. The text is copied into a standard string for comparison.
  std::u16string Expand(const char16_t* text) {
    oqa::objptr_t<oqa::IEnvironment> environment;
    EXPECT_EQ(oqa::GetServiceAs(static_cast<oqa::IServiceLocator*>(&root_), 0, environment),
              rc::kOk);
    u16string_t out;
    EXPECT_EQ(environment->ExpandEnvironmentVars(text, &out), rc::kOk);
    return std::u16string(out.c_str());
  }

  // Returns the code instead of checking it, so that tests can also expect a failure. On success
  // the caller owns the reference and has to release it or pass a smart pointer's put().
  template <class I>
  oqa::result_t Lookup(oqa::service_id_t service, I** out) {
    return root_.GetService(I::kIid, service, reinterpret_cast<void**>(out));
  }

  std::string data_;
  FakeClientsLogic clients_;
};

TEST_F(ServicesTest, BaseServicesAndPathVariablesAreThereAfterInitBaseServices) {
  Prepare();
  // InitBaseServices refuses to run without a clients logic, so it is set first.
  Logic().UseClientsLogic(&clients_);
  ASSERT_EQ(Logic().RegisterThreadSwitcher(), rc::kOk);
  ASSERT_EQ(Logic().InitBaseServices(), rc::kOk);

  // A braced identifier has 32 hex digits, 4 hyphens and 2 braces, which makes 38 characters. Only
  // the length is checked here.
  EXPECT_EQ(Expand(u"%PCID%").size(), 38u);
  // The link leads to the running test binary, so the expected program folder is right wherever
  // the test was built.
  const std::string program = fs::read_symlink("/proc/self/exe").parent_path().string();
  const std::u16string temp(U16(data_ + "/Temp").c_str());
  // The values come from the data folder, the program's folder or fixed text. Mind that Data is
  // the program's folder here and not the one given with -d, while the temporary, trace and dump
  // folders do lie below that one. The last row expects its text back unexpanded.
  static const struct {
    const char16_t* variable;
    std::string value;
  } cases[] = {
      {u"%TEMP%", data_ + "/Temp"},
      {u"%TempIODirectory%", data_ + "/Temp"},
      {u"%Bases%", program + "/Bases"},
      {u"%BaseFolder%", program + "/Bases"},
      {u"%Data%", program},
      {u"%ProductRoot%", program},
      {u"%TraceRoot%", data_ + "/Traces"},
      {u"%DumpRoot%", data_ + "/Traces"},
      {u"%ProductType%", "quibl"},
      {u"%ProductVersion%", "24.0.3.0"},
      {u"%ProductTypeNumRpn%", "122"},
      {u"%Localization%", "en"},
      {u"%RpnConfigPackedFileName%", "rpn_quib_linux24.xms"},
      {u"%ZephPersistentDataRoot%", data_},
      {u"%HvqConfigPath%", "%HvqConfigPath%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Expand(c.variable), std::u16string(U16(c.value).c_str()));
  }

  // The position in this list is also the position in objects: thread switcher, temporary file
  // factory, proxy requester, client requester.
  static const oqa::service_id_t services[] = {0xcf4cf72d, 0x025856de, 0x46237942, 0xd45f529a};
  // Starts as nulls, so that the release loop can skip a lookup that failed.
  oqa::IObject* objects[4] = {};
  EXPECT_EQ(Lookup(services[0], reinterpret_cast<IThreadSwitcher**>(&objects[0])), rc::kOk);
  EXPECT_EQ(objects[0], static_cast<oqa::IObject*>(thread_switcher::Instance()));
  EXPECT_EQ(Lookup(services[1], reinterpret_cast<oqa::ITemporaryIoFactory**>(&objects[1])),
            rc::kOk);
  EXPECT_EQ(Lookup(services[2], reinterpret_cast<IProxyRequester**>(&objects[2])), rc::kOk);
  // The logic has several interfaces, so the cast goes by way of IProxyRequester to compare the
  // base of the very interface that was registered.
  EXPECT_EQ(objects[2], static_cast<oqa::IObject*>(static_cast<IProxyRequester*>(&Logic())));
  EXPECT_EQ(Lookup(services[3], reinterpret_cast<IClientRequester**>(&objects[3])), rc::kOk);
  EXPECT_EQ(objects[3], static_cast<oqa::IObject*>(static_cast<IClientRequester*>(&clients_)));
  // The references taken by the lookups are given back before the services are unregistered.
  for (oqa::IObject* object : objects) {
    if (object != nullptr) object->Release();
  }

  // Deinit takes them out again.
  EXPECT_EQ(Logic().UnregisterBaseServices(), rc::kOk);
  oqa::objptr_t<IClientRequester> gone;
  EXPECT_EQ(Lookup(0xd45f529a, gone.put()), rc::kInterfaceNotSupported);
  oqa::objptr_t<oqa::ITemporaryIoFactory> no_temp_io;
  EXPECT_EQ(Lookup(0x025856de, no_temp_io.put()), rc::kInterfaceNotSupported);
}

TEST_F(ServicesTest, BaseServicesNeedTheClientsLogicAndTheTempFolder) {
  Prepare();
  // The folders are ready and only the clients logic was never set, so that alone explains the
  // code.
  EXPECT_EQ(Logic().InitBaseServices(), rc::kNotInitialized);
  EXPECT_TRUE(HasLine("zph: bl: Clients logic object is invalid"));

  // A temporary folder that went away stops the start with its code.
  ASSERT_EQ(::rmdir((data_ + "/Temp").c_str()), 0);
  // Called by itself, since this test has no clients logic for InitBaseServices. The rmdir above
  // works only on an empty folder, so it also shows that nothing had been left in Temp.
  EXPECT_EQ(Logic().SetupBaseEnvironment(), rc::kPathNotFound);
  EXPECT_TRUE(
      HasLine("zeph: bl: Can't found temp directory <" + data_ + "/Temp> with error 0x80010103"));
}

TEST_F(ServicesTest, InitServicesAsksTheStoresInOrderAndStopsAtTheFirstFailure) {
  // The names are those under which the fake stores log their calls.
  static const std::vector<std::string> kOrder = {
      "settings.Init",
      "proxy.SetProxyConfig",
      "rpn.SetState",
      "settings.GetDumpWriterSettings",
      "settings.GetEnvironmentVariables",
      "quarantine.Init",
      "reports.Init",
  };
  // The empty name stands for the run without a failure. The two settings getters have no row, so
  // the test says nothing about what a failure there does.
  static const struct {
    const char* failing;
    const char* line;
  } cases[] = {
      {"", nullptr},
      {"settings.Init", "zph: bl: Can't init settings manager with error 0x80000046"},
      {"proxy.SetProxyConfig", "zph: bl: Can't set proxy config path with error 0x80000046"},
      {"rpn.SetState", "zph: bl: Can't set rpn permission state with error 0x80000046"},
      {"quarantine.Init", "zph: bl: Can't init backup manager with error 0x80000046"},
      {"reports.Init", "zph: bl: Can't init report manager with error 0x80000046"},
  };
  Prepare();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    // New stores for each case, so the log starts empty and the failure planted for the case
    // before is gone. The logic itself stays the same, which means InitServices has to bear being
    // called again.
    FakeStores stores(&root_);
    const std::string failing = c.failing;
    if (!failing.empty()) stores.log.failures[failing] = rc::kInvalidArgument;
    EXPECT_EQ(Logic().InitServices(), failing.empty() ? rc::kOk : rc::kInvalidArgument);
    std::vector<std::string> expected;
    // The expected calls run up to and including the failing one. For "rpn.SetState" these are
    // three: settings.Init, proxy.SetProxyConfig and rpn.SetState. The empty name matches no call,
    // so all seven remain.
    for (const std::string& call : kOrder) {
      expected.push_back(call);
      if (call == failing) break;
    }
    EXPECT_EQ(stores.log.calls, expected);
    if (c.line != nullptr) {
      EXPECT_TRUE(HasLine(c.line)) << AllLines();
    }
  }
}

TEST_F(ServicesTest, InitServicesHandsTheStoresTheFoldersAndSwitches) {
  const std::string proxy_file = Path("proxy.conf");
  WriteFile(proxy_file, "server=127.0.0.1\n");
  Prepare(
      {"-dontencrypt", "-silent", "-accepteula", "-rpnstate", "rep", "-proxyconfig", proxy_file});
  FakeStores stores(&root_);
  // What the settings store answers here must end up in the environment, where Expand finds it
  // below.
  stores.settings.variables = {{u"RpnCheckHost1", u"127.0.0.1"}};
  ASSERT_EQ(Logic().InitServices(), rc::kOk);

  EXPECT_EQ(stores.settings.productFolder, std::u16string(U16(data_).c_str()));
  // The settings store gets modFolder as its data folder, whereas the report store gets the folder
  // given with -d.
  EXPECT_EQ(stores.settings.dataFolder, std::u16string(Logic().modFolder.c_str()));
  EXPECT_EQ(stores.settings.language, u"en");
  EXPECT_TRUE(stores.settings.silent);
  // The addresses are compared: the store is given the logic's own record and not a copy.
  EXPECT_EQ(stores.settings.initProduct, &Logic().productInfo);
  EXPECT_EQ(stores.proxy.configPath, std::u16string(U16(proxy_file).c_str()));
  // The word "rep" becomes state 2; without the option the state is 1, as the next test shows.
  EXPECT_EQ(stores.rpn.state, 2u);
  EXPECT_EQ(Expand(u"%RpnCheckHost1%"), u"127.0.0.1");
  EXPECT_EQ(stores.quarantine.osType, 1u);
  EXPECT_EQ(stores.quarantine.baseFolder, std::u16string(U16(data_).c_str()));
  EXPECT_EQ(stores.quarantine.entryPrefix, u"QUIBLQ");
  EXPECT_EQ(stores.quarantine.objectPrefix, u"QUIBL");
  EXPECT_EQ(stores.reports.dataFolder, std::u16string(U16(data_).c_str()));
  EXPECT_FALSE(stores.reports.encrypt);
}

TEST_F(ServicesTest, TheDefaultProxyFileLiesInTheDefaultProductFolder) {
  // Set before Prepare, so that a default folder derived from HOME lies inside the test's own
  // folder.
  const ScopedEnv home("HOME", folder_);
  Prepare();
  FakeStores stores(&root_);
  ASSERT_EQ(Logic().InitServices(), rc::kOk);
  // Root gets a fixed system folder and other users one below HOME. The -d folder given by Prepare
  // does not move the proxy file.
  std::string folder = ::geteuid() == 0 ? "/var/opt/velmarund/Velmarund 24.0"
                                        : folder_ + "/velmarund/Velmarund 24.0";
  EXPECT_EQ(stores.proxy.configPath, std::u16string(U16(folder + "/proxy.dat").c_str()));
  EXPECT_TRUE(stores.reports.encrypt);
  EXPECT_EQ(stores.rpn.state, 1u);
}

TEST_F(ServicesTest, ASavedScanProgressGoesUnlessTheScanIsResumed) {
  Prepare();
  FakeStores stores(&root_);
  const std::string progress = data_ + "/scanProgress.xml";
  // The content is no progress that could be loaded. Without resuming that does not matter,
  // because the file is removed and Init succeeds.
  WriteFile(progress, "<progress/>");
  ASSERT_EQ(Logic().InitServices(), rc::kOk);
  EXPECT_FALSE(fs::exists(progress));

  // Resuming keeps a file it cannot load, and Init fails.
  WriteFile(progress, "<progress/>");
  // The switch is set in the parameters directly, after the command line has been read.
  Logic().productCmdlineParameters.customResume = true;
  EXPECT_TRUE(oqa::Failed(Logic().InitServices()));
  EXPECT_TRUE(fs::exists(progress));
  EXPECT_TRUE(HasLine("zeph: bl: Can't init scan progress manager with error 0x"));
}

TEST_F(ServicesTest, TheRebootDecisionComesFromTheSettingsOrTheSwitch) {
  ASSERT_TRUE(Logic().GetProductInfo());
  // No settings manager is registered yet, and a failed query counts as no reboot.
  EXPECT_FALSE(Logic().IsRebootNeeded());
  EXPECT_TRUE(HasLine("zeph: bl: Can't query settings manager with error 0x80000001"));

  FakeStores stores(&root_);
  EXPECT_FALSE(Logic().IsRebootNeeded());
  EXPECT_TRUE(HasLine("zeph: bl: Is reboot needed => false"));
  stores.settings.rebootOnExit = true;
  EXPECT_TRUE(Logic().IsRebootNeeded());
  EXPECT_TRUE(HasLine("zeph: bl: Is reboot needed => true"));

  // The settings still ask for a reboot, so the result alone would not tell which side decided.
  // The emptied log does: it stays empty because the switch answers before the settings are asked.
  stores.log.calls.clear();
  Logic().productCmdlineParameters.forceReboot = true;
  EXPECT_TRUE(Logic().IsRebootNeeded());
  EXPECT_TRUE(HasLine("zeph: bl: Is force reboot needed => true"));
  EXPECT_TRUE(stores.log.calls.empty());
}

// Records the masks it is given.
class FakeExcludePathsImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                             public oqa::Implements<IExcludePathsManager> {
 public:
  oqa::result_t AddSystemExcludeMask(const char16_t*, std::uint32_t) override {
    return rc::kNotImplemented;
  }
  oqa::result_t IsExcluded(const char16_t*, bool*) override { return rc::kNotImplemented; }
  oqa::result_t AddUserExcludeMask(const char16_t* mask, std::uint32_t flags) override {
    // Recorded before the answer is chosen, so a size of 1 means the first mask, and the refused
    // one is in the list too.
    masks.emplace_back(mask, flags);
    // A refused mask stops neither the others nor the start.
    return masks.size() == 1 ? rc::kInvalidArgument : rc::kOk;
  }
  std::vector<std::pair<std::u16string, std::uint32_t>> masks;
};

TEST_F(ServicesTest, TheCommandLinesExclusionsReachTheManagerInOrderAsPlainPaths) {
  ASSERT_TRUE(Logic().GetProductInfo());
  EXPECT_EQ(Logic().InitExcludePaths(), rc::kInterfaceNotSupported);
  EXPECT_TRUE(HasLine("zeph: bl: Can't query exclude paths manager with error 0x80000001"));

  // Local to the test while root_ belongs to the fixture, so it is unregistered at the end, before
  // it is destroyed.
  oqa::AutoObject<FakeExcludePathsImpl> manager;
  ASSERT_EQ(oqa::RegisterService(&root_, IExcludePathsManager::kIid, 0xb0813a59,
                                 static_cast<IExcludePathsManager*>(&manager)),
            rc::kOk);
  // Deliberately out of alphabetical order, so that sorting on the way to the manager would be
  // noticed.
  for (const char* folder : {"/srv/b", "/srv/a", "/home/c"}) {
    Logic().productCmdlineParameters.excludePaths.push_back(U16(folder));
  }
  EXPECT_EQ(Logic().InitExcludePaths(), rc::kOk);
  const std::vector<std::pair<std::u16string, std::uint32_t>> expected = {
      {u"/srv/b", 1}, {u"/srv/a", 1}, {u"/home/c", 1}};
  EXPECT_EQ(manager.masks, expected);
  (void)oqa::UnregisterService(&root_, 0xb0813a59);
}

}  // namespace
}  // namespace zeph::bl::test
