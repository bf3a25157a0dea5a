// Tests of the clients logic as a door to its client: the forwarding of every client operation,
// the requester, the interface table, the post-AD scan, and the release.
#include <gtest/gtest.h>

#include <functional>

#include "bl_test_support.h"

namespace zeph::bl::test {
namespace {

using zeph::test::RecordingClientImpl;

// Fixture that drives the clients logic directly, with no BusinessLogic in between. SetUp leaves
// clients_->init and clients_->main unset, so a test begins without a client, and HoldClients
// brings both in. The recording client keeps what arrives in calls_, which is compared with the
// log lines of the same operation.
class ClientsLogicTest : public BlTest {
 protected:
  void SetUp() override {
    BlTest::SetUp();
    logic_ref_ = MakeTestClientsLogic(&front_, &clients_);
    client_.record = [this](const std::string& call) { calls_.push_back(call); };
  }
  void TearDown() override {
    logic_ref_ = nullptr;
    BlTest::TearDown();
  }
  void HoldClients() {
    // The pointers must be set before the two calls below, which take the clients from them and
    // make the logic hold them.
    clients_->init = &client_;
    clients_->main = &client_;
    ASSERT_EQ(clients_->Init(ProductInfo(), CmdlineParameters()), rc::kOk);
    ASSERT_EQ(clients_->InitializeClient(&front_, ProductInfo(), 0), rc::kOk);
  }

  oqa::objptr_t<IBaseClientsLogic> logic_ref_;
  TestClientsLogic* clients_ = nullptr;
  oqa::AutoObject<RecordingClientImpl> client_;
  std::vector<std::string> calls_;
};

// One operation of the client interfaces: how the clients logic is called, what it logs and what
// the client then gets.
struct Forwarded {
  // The name is more than a label: HasNoResult and the exception for GetProductInfo's result
  // compare it.
  const char* name;
  std::function<oqa::result_t(BaseClientsLogic&)> call;
  const char* line;
  const char* received;
};

std::vector<Forwarded> ForwardedOperations() {
  static const malware_scan::ScannerList kNoScanners;
  // The wrappers give operations of both kinds one signature. Those returning void are reported as
  // kOk, so the tests can compare results in one loop.
  const auto result = [](auto operation) {
    return [operation](BaseClientsLogic& logic) -> oqa::result_t { return operation(logic); };
  };
  const auto no_result = [](auto operation) {
    return [operation](BaseClientsLogic& logic) -> oqa::result_t {
      operation(logic);
      return rc::kOk;
    };
  };
  return {
      {"ShowMessage", result([](BaseClientsLogic& l) {
         return l.ShowMessage(client::kMessageError, client::kMessageCantInitServices);
       }),
       "zph: clients: Show message request is received", "ShowMessage 2 11"},
      {"ShowEula", result([](BaseClientsLogic& l) {
         bool accepted = false;
         return l.ShowEula(U16("/legal"), accepted);
       }),
       "zph: clients: Show EULA request is received", "ShowEula /legal not accepted"},
      {"SetLoadPercentage", result([](BaseClientsLogic& l) { return l.SetLoadPercentage(15, 0); }),
       "load notify: Initialization progress is 15%", "SetLoadPercentage 15 0"},
      {"GetClientLanguage", result([](BaseClientsLogic& l) {
         oqa::types::u16string_t language;
         return l.GetClientLanguage(language);
       }),
       "zph: clients: Get client language request is received", "GetClientLanguage"},
      {"SetInitializationStatus", result([](BaseClientsLogic& l) {
         return l.SetInitializationStatus(client::kStatusNotUniqueRun);
       }),
       "load notify: Initialization status is <NotUniqueRun>", "SetInitializationStatus 4"},
      {"SetInitializationStatus above the table", result([](BaseClientsLogic& l) {
         // 17 lies beyond the table of status names. The log then shows empty brackets, but the
         // number still goes to the client unchanged.
         return l.SetInitializationStatus(static_cast<client::InitializationStatus>(17));
       }),
       "load notify: Initialization status is <>", "SetInitializationStatus 17"},
      {"ShowHelp", result([](BaseClientsLogic& l) { return l.ShowHelp(help_message_t()); }),
       "load notify: Show help request is received", "ShowHelp 0"},
      {"ShowRebootRecommended",
       result([](BaseClientsLogic& l) { return l.ShowRebootRecommended(1); }),
       "zph: clients: Reboot recommended message (1)", "ShowRebootRecommended 1"},
      {"GetProxyCredentials", result([](BaseClientsLogic& l) {
         client::ProxyCredentials credentials;
         return l.GetProxyCredentials(U16("proxy:3128"), credentials);
       }),
       "zph: clients: Get proxy credentials request is received", "GetProxyCredentials proxy:3128"},
      {"NotifyNetworkUnavailable",
       result([](BaseClientsLogic& l) { return l.NotifyNetworkUnavailable(); }),
       "zph: clients: Network is unavailable", "NotifyNetworkUnavailable"},
      {"GetProductInfo", result([](BaseClientsLogic& l) { return l.GetProductInfo(nullptr); }),
       "zph: clients: Get product info request is received", "GetProductInfo"},
      {"NotifyUpdateAvailable",
       no_result([](BaseClientsLogic& l) { l.NotifyUpdateAvailable(16, U16("https://update")); }),
       "zph: clients: Update is available (16, <https://update>)",
       "NotifyUpdateAvailable 16 https://update"},
      {"RequestExit", no_result([](BaseClientsLogic& l) { l.RequestExit(); }),
       "zph: clients: Exit request is received", "RequestExit"},
      {"NotifyBasesCorrupted",
       no_result([](BaseClientsLogic& l) { l.NotifyBasesCorrupted(0, U16("https://bases")); }),
       "zph: clients: Bases are corrupted (0, <https://bases>)",
       "NotifyBasesCorrupted 0 https://bases"},
  };
}

// The operations that answer nothing when no client is held.
bool HasNoResult(const std::string& name) {
  // The names must be those of the entries wrapped in no_result above. Without a client these give
  // kOk and the others kNotInitialized.
  return name == "NotifyUpdateAvailable" || name == "RequestExit" || name == "NotifyBasesCorrupted";
}

TEST_F(ClientsLogicTest, WithoutAClientEveryOperationAnswersNotInitializedAndLogsNothing) {
  for (const Forwarded& f : ForwardedOperations()) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.call(*clients_), HasNoResult(f.name) ? rc::kOk : rc::kNotInitialized);
  }
  // The main loop is kept out of the table, because it logs two lines and the table's test allows
  // one line per operation.
  EXPECT_EQ(clients_->DoMainLoop(nullptr, malware_scan::ScannerList(), malware_scan::ScannerList()),
            rc::kNotInitialized);
  EXPECT_TRUE(calls_.empty());
  // Lines from elsewhere may be in the log, so only the two prefixes found in the table are ruled
  // out.
  for (const std::string& line : Lines()) {
    EXPECT_EQ(line.find("zph: clients: "), std::string::npos) << line;
    EXPECT_EQ(line.find("load notify: "), std::string::npos) << line;
  }

  client::IZephInitializationClient* init = nullptr;
  client::IZephClient* main = nullptr;
  EXPECT_EQ(clients_->GetInitializationClient(&init), rc::kNotFound);
  EXPECT_EQ(clients_->GetClient(&main), rc::kNotFound);
  EXPECT_EQ(clients_->GetInitializationClient(nullptr), rc::kInvalidArgument);
  IClientRequester* requester = nullptr;
  EXPECT_EQ(clients_->GetClientRequester(&requester), rc::kNotInitialized);
}

TEST_F(ClientsLogicTest, EveryOperationIsLoggedAndReachesTheClient) {
  HoldClients();
  for (const Forwarded& f : ForwardedOperations()) {
    SCOPED_TRACE(f.name);
    calls_.clear();
    // Logging and forwarding are counted per operation: one call to the client and one new line,
    // no more.
    const std::size_t lines_before = Lines().size();
    const oqa::result_t r = f.call(*clients_);
    // GetProductInfo is called with a null argument, so it may come back with an error. The call
    // and its log line are still required.
    EXPECT_TRUE(oqa::Succeeded(r) || std::string(f.name) == "GetProductInfo") << std::hex << r;
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0], f.received);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), lines_before + 1);
    EXPECT_EQ(lines.back(), f.line);
  }

  // The client refuses what is outside its tables; the answer comes back as it is.
  calls_.clear();
  // The clients logic does not stop the number itself: 18 is recorded by the client, and the
  // client's refusal is returned.
  EXPECT_EQ(clients_->ShowMessage(client::kMessageError, static_cast<client::MessageId>(18)),
            rc::kInvalidArgument);
  EXPECT_EQ(calls_, std::vector<std::string>{"ShowMessage 2 18"});

  // The main loop is framed by two lines.
  calls_.clear();
  malware_scan::ScannerList defaults;
  // One default scanner against an empty second list makes the counts 1 and 0 in the recorded
  // text, and the null controller shows as "none".
  defaults.push_back(malware_scan::ScannerInfo());
  EXPECT_EQ(clients_->DoMainLoop(nullptr, defaults, malware_scan::ScannerList()), rc::kOk);
  EXPECT_EQ(calls_, std::vector<std::string>{"DoMainLoop none 1 0"});
  const std::vector<std::string> lines = Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "zph: clients: Going to client main loop...");
  EXPECT_EQ(lines.back(), "zph: clients: Client finished main loop");
}

TEST_F(ClientsLogicTest, TheRequesterHandsOutTheHeldClientsUntilDeinit) {
  HoldClients();
  // The out pointer must come in as null. A value already there, here 1, is answered with
  // kAlreadyDone; after the reset the same call succeeds.
  IClientRequester* requester = reinterpret_cast<IClientRequester*>(1);
  EXPECT_EQ(clients_->GetClientRequester(&requester), rc::kAlreadyDone);
  requester = nullptr;
  ASSERT_EQ(clients_->GetClientRequester(&requester), rc::kOk);
  oqa::objptr_t<IClientRequester> held;
  held.attach(requester);
  EXPECT_EQ(static_cast<void*>(requester),
            static_cast<void*>(static_cast<IClientRequester*>(clients_)));

  oqa::objptr_t<client::IZephInitializationClient> first;
  oqa::objptr_t<client::IZephInitializationClient> second;
  // Asked twice to show that handing the client out does not use it up: both answers are the same
  // object.
  ASSERT_EQ(held->GetInitializationClient(first.put()), rc::kOk);
  ASSERT_EQ(held->GetInitializationClient(second.put()), rc::kOk);
  EXPECT_EQ(first.get(), static_cast<client::IZephInitializationClient*>(&client_));
  EXPECT_EQ(first, second);
  oqa::objptr_t<client::IZephClient> main;
  ASSERT_EQ(held->GetClient(main.put()), rc::kOk);
  EXPECT_EQ(main.get(), static_cast<client::IZephClient*>(&client_));

  // A second Deinit is allowed and answers kOk as well.
  EXPECT_EQ(clients_->Deinit(), rc::kOk);
  EXPECT_EQ(clients_->Deinit(), rc::kOk);
  oqa::objptr_t<client::IZephInitializationClient> after;
  // The requester outlives the clients. After Deinit it still answers, but with kNotFound instead
  // of a client.
  EXPECT_EQ(held->GetInitializationClient(after.put()), rc::kNotFound);
  EXPECT_FALSE(clients_->IsInitClientInitialized());
  EXPECT_FALSE(clients_->IsClientInitialized());
  EXPECT_TRUE(HasLine("zph: clients: Deinitializing..."));
}

TEST_F(ClientsLogicTest, AnswersTheInterfacesOfItsTable) {
  auto* object = static_cast<oqa::IObject*>(static_cast<IBaseClientsLogic*>(clients_));
  static const struct {
    oqa::iid_t iid;
    bool answered;
  } cases[] = {
      {0, true},
      {IBaseClientsLogic::kIid, true},
      {IClientRequester::kIid, true},
      {client::IZephInitializationClient::kIid, true},
      {client::IZephClient::kIid, true},
      {client::IZephPostAdClient::kIid, true},
      {client::IProgramController::kIid, false},
      {0x12345678, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iid);
    // Starts as 1, so the null expected after a refusal must have been written by QueryInterface.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(c.iid, &out),
              c.answered ? rc::kOk : rc::kInterfaceNotSupported);
    if (c.answered) {
      // A successful query hands out a reference, which is released here to keep the count
      // balanced.
      static_cast<oqa::IObject*>(out)->Release();
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
  void* by_default = nullptr;
  ASSERT_EQ(object->QueryInterface(0, &by_default), rc::kOk);
  // Iid 0 leads to the IBaseClientsLogic part of the object, compared by address since the class
  // has several bases.
  EXPECT_EQ(by_default, static_cast<void*>(static_cast<IBaseClientsLogic*>(clients_)));
  static_cast<oqa::IObject*>(by_default)->Release();
}

TEST_F(ClientsLogicTest, ThePostAdScanGoesToTheMainClientsOwnInterface) {
  malware_scan::ScannerList scanners;
  for (int i = 0; i < 3; ++i) scanners.push_back(malware_scan::ScannerInfo());
  // The empty list is refused before the client is looked for: with none held, it gives
  // kInvalidArgument and the filled list kNotInitialized.
  EXPECT_EQ(clients_->SchedulePostAdScan(malware_scan::ScannerList()), rc::kInvalidArgument);
  EXPECT_EQ(clients_->SchedulePostAdScan(scanners), rc::kNotInitialized);
  EXPECT_FALSE(HasLine("Scheduling post AD scan"));

  HoldClients();
  // The main client is held but does not offer the extra interface, which is a different failure
  // from having no client.
  client_.answers.postAd = false;
  EXPECT_EQ(clients_->SchedulePostAdScan(scanners), rc::kInterfaceNotSupported);
  EXPECT_TRUE(HasLine("zeph: clients: Can't get post AD client interface with error 0x80000001"));
  client_.answers.postAd = true;
  EXPECT_EQ(clients_->SchedulePostAdScan(scanners), rc::kOk);
  // calls_ was not cleared in between, so the single entry also shows that the refused attempt
  // never reached the client. Its 3 is the number of scanners.
  EXPECT_EQ(calls_, std::vector<std::string>{"SchedulePostAdScan 3"});
  EXPECT_TRUE(HasLine("zeph: clients: Scheduling post AD scan..."));
  EXPECT_TRUE(HasLine("zeph: clients: Post AD scan has been scheduled"));
}

TEST_F(ClientsLogicTest, ModulesAreTakenOnlyFromTheProgramsFolder) {
  // On Linux this link gives the running test program's own path, so the expected paths fit
  // wherever the tests are built.
  const std::string program = fs::read_symlink("/proc/self/exe").parent_path().string();
  // A bare name is placed in the program's folder. An absolute path is normalised first and must
  // then lie inside that folder: "/sub/./lib.so" becomes "/sub/lib.so", while "/../lib.so" leaves
  // the folder and is refused. The folder itself, with or without a slash at its end, is no
  // module. A relative path with a slash is refused too, even "./libQuibGui.so".
  static const struct {
    std::string path;
    oqa::result_t result;
    std::string resolved;
  } cases[] = {
      {"libQuibGui.so", rc::kOk, program + "/libQuibGui.so"},
      {program + "/libQuibGui.so", rc::kOk, program + "/libQuibGui.so"},
      {program + "/sub/./lib.so", rc::kOk, program + "/sub/lib.so"},
      {program + "/../lib.so", rc::kInvalidPathName, ""},
      {program, rc::kInvalidPathName, ""},
      {program + "/", rc::kInvalidPathName, ""},
      {"/usr/lib/libQuibGui.so", rc::kInvalidPathName, ""},
      {"sub/lib.so", rc::kInvalidPathName, ""},
      {"./libQuibGui.so", rc::kInvalidPathName, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    oqa::types::u16string_t resolved;
    EXPECT_EQ(clients_->ResolveModulePath(U16(c.path), resolved), c.result);
    if (c.result == rc::kOk) {
      EXPECT_EQ(resolved, U16(c.resolved));
    }
  }
}

}  // namespace
}  // namespace zeph::bl::test
