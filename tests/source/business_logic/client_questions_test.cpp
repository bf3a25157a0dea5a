// Tests of the business logic's questions to its client: the language, the proxy credentials,
// the alerts, the exit request before a reboot, and what Init and Run tell the client.
#include <gtest/gtest.h>

#include "bl_test_support.h"
#include "source/platform/environment.h"

namespace zeph::bl::test {
namespace {

using zeph::test::RecordingClientImpl;

// Fixture in which one recording client plays both the initialisation client and the main client.
// Calls that reach it are appended to calls_ as text, and the log is read through HasLine and
// Lines, so a test can compare both sides of one question. SetUp starts neither client; a test
// does that through HoldClients or RunInit when it needs them.
class ClientQuestionsTest : public BlTest {
 protected:
  void SetUp() override {
    BlTest::SetUp();
    logic_ref_ = MakeTestClientsLogic(&front_, &clients_);
    client_.record = [this](const std::string& call) { calls_.push_back(call); };
    clients_->init = &client_;
    clients_->main = &client_;
    // The injection belongs to this one BusinessLogic object. Tests that reset logic_ must repeat
    // it before the next Init.
    Logic().injected = logic_ref_.get();
  }
  void TearDown() override {
    // Deinit runs first, while logic_ref_ still refers to the clients logic that was injected.
    if (logic_) (void)logic_->Deinit();
    BlTest::TearDown();
    logic_ref_ = nullptr;
  }
  // The clients logic holds its initialisation client, and the main client with `main`.
  void HoldClients(bool main) {
    ASSERT_TRUE(Logic().GetProductInfo());
    ASSERT_EQ(Logic().InitInitClient(false), rc::kOk);
    if (main) {
      ASSERT_EQ(Logic().InitClient(), rc::kOk);
    }
  }

  oqa::objptr_t<IBaseClientsLogic> logic_ref_;
  TestClientsLogic* clients_ = nullptr;
  oqa::AutoObject<RecordingClientImpl> client_;
  std::vector<std::string> calls_;
};

TEST_F(ClientQuestionsTest, TheClientsLanguageChoosesTheProductsLanguageOnce) {
  // The answer is compared without regard to case but is not trimmed: "RU" gives 2 and "ru", while
  // "RU " with its blank falls back to 1 and "en", as the empty answer and "de" do.
  static const struct {
    const char* answer;
    std::uint32_t language_id;
    const char16_t* localization;
  } cases[] = {
      {"ru", 2, u"ru"}, {"RU", 2, u"ru"}, {"RU ", 1, u"en"}, {"", 1, u"en"}, {"de", 1, u"en"},
  };
  ASSERT_TRUE(Logic().GetProductInfo());
  Logic().modFolder = U16(folder_);
  Logic().traceFolder = U16(folder_ + "/Traces");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // An id of 0 stands for a language not chosen yet. Without the reset the second case would
    // keep the first one's id and the client would not be asked.
    Logic().languageId = 0;
    client_.answers.language = c.answer;
    ASSERT_EQ(Logic().InitClientLanguage(&client_), rc::kOk);
    EXPECT_EQ(Logic().languageId, c.language_id);

    // The path variable follows it.
    oqa::AutoObject<ZephRootServiceLocator> root;
    oqa::objptr_t<IEnvironmentController> controller;
    ASSERT_EQ(oqa::GetServiceAs(static_cast<oqa::IServiceLocator*>(&root), 0, controller), rc::kOk);
    ASSERT_EQ(Logic().SetCommonPathVariables(controller.get()), rc::kOk);
    oqa::types::u16string_t localization;
    ASSERT_EQ(controller->ExpandEnvironmentVars(u"%Localization%", &localization), rc::kOk);
    EXPECT_EQ(localization, oqa::types::u16string_t(c.localization));
  }
  // The last case left the id at 1. The client now offers "ru", which would give 2, but it is not
  // asked: calls_ stays empty and the id stays 1.
  client_.answers.language = "ru";
  calls_.clear();
  EXPECT_EQ(Logic().InitClientLanguage(&client_), rc::kOk);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(Logic().languageId, 1u);
  EXPECT_TRUE(HasLine("zph: bl: Language was already initialized"));

  Logic().languageId = 0;
  EXPECT_EQ(Logic().InitClientLanguage(nullptr), rc::kInvalidArgument);
  EXPECT_TRUE(HasLine("zph: bl: Can't check client for help with error 0x80000046"));
}

TEST_F(ClientQuestionsTest, ProxyCredentialsReachTheCallerButNeverTheLog) {
  network_services::ProxyEntry entry;
  entry.host = U16("proxy.local");
  entry.port = 3128;
  ProxyCredentials credentials;
  EXPECT_EQ(Logic().RequestProxyCredentials(&entry, &credentials), rc::kNotInitialized);

  HoldClients(false);
  static const struct {
    const char* name;
    oqa::result_t answer;
    const char* user;
  } cases[] = {
      {"given", rc::kOk, "alice"},
      {"none given", rc::kFalse, "kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    client_.answers.proxyAnswer = c.answer;
    client_.answers.proxyUser = "alice";
    client_.answers.proxyPassword = "s3cr3t-pw";
    ProxyCredentials result;
    // Filled beforehand to show what kFalse does: the caller's own values stay in place, whereas
    // kOk replaces both.
    result.userName = U16("kept");
    result.password = U16("kept too");
    EXPECT_EQ(Logic().RequestProxyCredentials(&entry, &result), c.answer);
    EXPECT_EQ(calls_, std::vector<std::string>{"GetProxyCredentials proxy.local:3128"});
    EXPECT_EQ(result.userName, U16(c.user));
    EXPECT_EQ(result.password, U16(c.answer == rc::kOk ? "s3cr3t-pw" : "kept too"));
  }
  EXPECT_TRUE(HasLine("zph: bl: Proxy credentials for <proxy.local:3128> are answered with 0x0"));
  // Lines of both cases are searched. "s3cr3t" is only the front part of the password, so a line
  // holding a shortened password would be found too.
  for (const std::string& line : Lines()) {
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    EXPECT_EQ(line.find("alice"), std::string::npos) << line;
  }
}

TEST_F(ClientQuestionsTest, AlertsAndTheExitRequestNeedTheMainClient) {
  HoldClients(false);
  // With no main client the three alerts still answer kOk, but neither a log line nor a client
  // call may come of them.
  const std::size_t lines_before = Lines().size();
  EXPECT_EQ(Logic().ShowDefaultUpdateAlert(), rc::kOk);
  EXPECT_EQ(Logic().ShowUpdateAlert(), rc::kOk);
  EXPECT_EQ(Logic().ShowBasesCorruptedAlert(), rc::kOk);
  EXPECT_EQ(Lines().size(), lines_before);
  EXPECT_TRUE(calls_.empty());

  ASSERT_EQ(Logic().InitClient(), rc::kOk);
  EXPECT_TRUE(HasLine("zph: bl: Client has been initialized"));
  // The engine cannot be asked by this build: the databases' time is unknown.
  EXPECT_EQ(clients_->databasesTime, 0u);
  calls_.clear();
  EXPECT_EQ(Logic().ShowBasesCorruptedAlert(), rc::kOk);
  EXPECT_EQ(Logic().ShowUpdateAlert(), rc::kOk);
  const std::string app_link = zeph::test::Utf8(Logic().productInfo.appLink);
  const std::vector<std::string> expected = {"NotifyBasesCorrupted 0 " + app_link,
                                             "NotifyUpdateAvailable 16 "};
  EXPECT_EQ(calls_, expected);
  EXPECT_TRUE(HasLine("zph: bl: Bases corrupted alert is shown"));
  EXPECT_TRUE(HasLine("zph: bl: Update alert is shown"));

  calls_.clear();
  Logic().OnRebootComing();
  EXPECT_TRUE(HasLine("zph: bl: Reboot is coming. Send exit request to clients."));
  // One request is expected although client_ is held twice, as initialisation client and as main
  // client.
  EXPECT_EQ(calls_, std::vector<std::string>{"RequestExit"});
}

TEST_F(ClientQuestionsTest, InitShowsTheHelpAndTheCommandLineErrorToTheClient) {
  static const struct {
    const char* name;
    std::vector<std::string> args;
    oqa::result_t result;
    std::vector<std::string> tail;  // the calls after the help
  } cases[] = {
      {"help", {"-h"}, rc::kFalse, {}},
      {"error", {"-x"}, rc::kNotFound, {"ShowMessage 2 0", "SetInitializationStatus 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    // Each case needs a fresh logic. The old one gives back its base services before it is
    // dropped, and the clients logic is shut down as well, because it outlives the logic.
    if (logic_) (void)logic_->UnregisterBaseServices();
    logic_.reset();
    Logic().injected = logic_ref_.get();
    (void)clients_->Deinit();
    std::string out;
    EXPECT_EQ(RunInit(c.args, &out), c.result);
    ASSERT_GE(calls_.size(), 2u);
    EXPECT_EQ(calls_[0], "GetClientLanguage");
    // rfind with position 0 is a test for the prefix. An empty help message would be recorded as
    // "ShowHelp 0", which the next check rules out.
    EXPECT_EQ(calls_[1].rfind("ShowHelp ", 0), 0u);
    EXPECT_NE(calls_[1], "ShowHelp 0");
    // After the help, "-h" ends quietly with kFalse and no further call, while "-x" adds an error
    // message and status 2.
    EXPECT_EQ(std::vector<std::string>(calls_.begin() + 2, calls_.end()), c.tail);
  }
}

TEST_F(ClientQuestionsTest, InitReportsItsProgressAndWhereItStopped) {
  const std::string data = Path("D");
  std::string out;
  // No service-manager module lies next to the test program.
  EXPECT_EQ(RunInit({"-d", data}, &out), rc::kUnspecifiedPlatformError);
  // The trace stops after 40 percent, where the service manager is missed: an error message and
  // status 10 are the last calls. "not accepted" is the flag as it was handed to the client,
  // before its answer.
  const std::vector<std::string> expected = {
      "SetLoadPercentage 15 0",
      "GetClientLanguage",
      "SetLoadPercentage 25 0",
      "SetLoadPercentage 30 0",
      "ShowEula " + data + "/Legal notices not accepted",
      "SetLoadPercentage 35 0",
      "SetLoadPercentage 40 0",
      "ShowMessage 2 10",
      "SetInitializationStatus 10",
  };
  EXPECT_EQ(calls_, expected);
  EXPECT_TRUE(HasLine("zph: bl: EULA was accepted"));
  EXPECT_TRUE(Logic().cmdlineParameters.acceptEula);
}

TEST_F(ClientQuestionsTest, ALicenceNotAcceptedEndsInit) {
  // An empty `out` is found in any text, so the first case checks only the result, the last status
  // and the log line. The silent case must also print which switch is missing.
  static const struct {
    const char* name;
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {"declined", {}, ""},
      {"silent without the switch",
       {"-silent"},
       "Error: Missing parameter -accepteula! Exiting...\n\n"},
  };
  client_.answers.acceptEula = false;
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    if (logic_) {
      (void)logic_->UnregisterBaseServices();
      (void)logic_->ReleaseSingleInstance();
    }
    logic_.reset();
    Logic().injected = logic_ref_.get();
    (void)clients_->Deinit();
    std::vector<std::string> args = c.args;
    args.push_back("-d");
    args.push_back(Path("D" + std::to_string(index++)));
    std::string out;
    EXPECT_EQ(RunInit(args, &out), rc::kCancelled);
    EXPECT_NE(out.find(c.out), std::string::npos) << out;
    EXPECT_EQ(calls_.back(), "SetInitializationStatus 6");
    EXPECT_TRUE(HasLine("zph: bl: EULA wasn't accepted, exiting"));
  }
}

TEST_F(ClientQuestionsTest, RunHandsTheWorkerThreadToTheMainLoop) {
  HoldClients(true);
  calls_.clear();
  EXPECT_EQ(Logic().Run(), rc::kOk);
  // Run reports 100 percent and status 1 before it enters the main loop. "controller" tells that a
  // program controller was passed, and the two zeros are the sizes of the scanner lists.
  const std::vector<std::string> expected = {"SetLoadPercentage 100 0", "SetInitializationStatus 1",
                                             "DoMainLoop controller 0 0"};
  EXPECT_EQ(calls_, expected);
  EXPECT_TRUE(HasLine("zph: bl: Init complete"));

  client_.answers.mainLoop = rc::kAccessDenied;
  EXPECT_EQ(Logic().Run(), rc::kAccessDenied);
  EXPECT_TRUE(HasLine("zph: bl: Client main loop return error 0x80000045"));
}

TEST_F(ClientQuestionsTest, TheBusinessLogicAnswersTheControllerAndTheProxyRequester) {
  BusinessLogic& logic = Logic();
  // With several interface bases the addresses within one object can differ, so each is worked out
  // by static_cast and compared as void*.
  auto* controller = static_cast<client::IProgramController*>(&logic);
  auto* requester = static_cast<IProxyRequester*>(&logic);
  static const struct {
    oqa::iid_t iid;
    void* expected;
  } cases[] = {
      {0, controller},
      {client::IProgramController::kIid, controller},
      {IProxyRequester::kIid, requester},
      {IBaseClientsLogic::kIid, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iid);
    // Starts as a value that is not null, so a refusal has to write null itself to pass the check
    // below.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(requester->QueryInterface(c.iid, &out),
              c.expected != nullptr ? rc::kOk : rc::kInterfaceNotSupported);
    EXPECT_EQ(out, c.expected);
  }
  EXPECT_EQ(controller->PrepareToOsReboot(), rc::kOk);
  EXPECT_TRUE(HasLine("zph: bl: Prepare to OS reboot"));
}

}  // namespace
}  // namespace zeph::bl::test
