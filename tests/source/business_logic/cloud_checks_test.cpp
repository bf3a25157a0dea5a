// Tests of the checks around the outside components: the updatable services, the cloud ping with
// the user's answers, the statistics by cloud state, the bases check and the update check.
#include <gtest/gtest.h>

#include <ctime>

#include "bl_test_support.h"
#include "fake_stores.h"
#include "modules/api/app_core_services.h"
#include "modules/api/avengine/engine.h"
#include "modules/api/providers/fwt.h"
#include "source/rpn_helpers/rpn_helper.h"

namespace zeph::bl::test {
namespace {

using zeph::test::RecordingClientImpl;

// Represents the FWT service that the check of the updatable services looks for. It only has to be
// found under its interface, so its methods are marked FAKE_UNUSED.
class FakeFwtImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                    public oqa::Implements<fwt::IFwtService> {
 public:
  FAKE_UNUSED(oqa::result_t Reserved3(), rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t Reserved4(), rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t IsFwtObject(oqa::IServiceLocator*, const char16_t*, bool*),
              rc::kNotImplemented)
};

// As with the FWT fake, being registered is all that the second step asks of it.
class FakeSignatureImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                          public oqa::Implements<app_core::ISignatureProvider> {
 public:
  FAKE_UNUSED(oqa::result_t GetSignature(oqa::IIO*, std::uint32_t,
                                         const oqa::types::vector_t<std::uint8_t>*,
                                         app_core::SignatureRecord*),
              rc::kNotImplemented)
};

// Its answer decides the last step: kOk passes, kFalse counts as broken components, and an error
// code is handed on.
class FakeValidatorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                          public oqa::Implements<app_core::IRpnComponentValidator> {
 public:
  oqa::result_t Validate() override { return answer; }
  oqa::result_t answer = rc::kOk;
};

// Answers the pings from a script (then offline) and records the sends.
class FakeRpnHelperImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                          public oqa::Implements<RPN_Lib::IZephRpnHelper> {
 public:
  oqa::result_t CheckStatus(std::uint32_t timeout_ms) override {
    calls.push_back("CheckStatus " + std::to_string(timeout_ms));
    // `pings` counts only scripted answers. Once the script is used up the helper stays offline
    // and the counter stands still, so a case must script as many answers as the pings it expects.
    return pings < answers.size() ? answers[pings++] : rc::kInvalidState;
  }
  oqa::result_t SendPqkStat(const RPN_Lib::PqkStatInfo* info, bool sync) override {
    calls.push_back(std::string("SendPqkStat ") + (info->useRpn ? "1 " : "0 ") +
                    std::to_string(info->realAppId) + (sync ? " sync" : " async"));
    return rc::kOk;
  }
  oqa::result_t SetRpnqTaskState(bool start) override {
    calls.push_back(std::string("SetRpnqTaskState ") + (start ? "1" : "0"));
    return rc::kOk;
  }
  FAKE_UNUSED(oqa::result_t HipsRequestSync(const std::uint8_t*, const std::uint8_t*, std::uint32_t,
                                            RPN_Lib::HipsAnswer*),
              rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t HipsRequestAsync(const std::uint8_t*, const std::uint8_t*,
                                             RPN_Lib::HipsCallback, std::uint64_t),
              rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t FlushRequests(), rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t SendOdsStat(const RPN_Lib::OdsStatInfo*, bool), rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t SendFaStat(const RPN_Lib::FaStatInfo*, bool), rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t SendPmx2Stat(const RPN_Lib::Pmx2StatInfo*, bool), rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t SendP2pBuffer(const char16_t*, const void*, std::uint32_t, bool),
              rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t SendP2p(const char16_t*, oqa::IIO*, bool), rc::kNotImplemented)
  FAKE_UNUSED(oqa::result_t SendAdsStat(RPN_Lib::AdsStatus, bool), rc::kNotImplemented)

  std::vector<oqa::result_t> answers;
  std::size_t pings = 0;
  std::vector<std::string> calls;
};

class FakeEngineInfoImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                           public oqa::Implements<avengine::IEngineInformation> {
 public:
  oqa::result_t GetInfo(avengine::EngineInformation* info) override {
    // The size is noted before anything is written, because it is the caller's part of the
    // structure; the test expects 40.
    sizeSeen = info->size;
    // The two times get different values, so that a mix-up of the fields would show in
    // GetEngineInfo's results.
    info->basesTime = 0x1234;
    info->basesTime2 = databasesTime;
    return answer;
  }
  oqa::result_t GetBasesReadError(oqa::types::string_t* out) override {
    out->assign(readError.c_str());
    return rc::kOk;
  }
  std::uint64_t databasesTime = 0;
  // An empty text means that there was no error in reading the bases.
  std::string readError;
  oqa::result_t answer = rc::kOk;
  std::uint64_t sizeSeen = 0;
};

// A file time (100-ns ticks since 1601) of the given number of days and one hour ago.
std::uint64_t FileTimeDaysAgo(int days) {
  // The extra hour keeps the whole-day count steady while the test runs: 7 gives 7 days and 1
  // hour, still 7 full days. A negative number lies ahead, so -2 gives a time 47 hours in the
  // future.
  const std::int64_t seconds = static_cast<std::int64_t>(std::time(nullptr)) -
                               static_cast<std::int64_t>(days) * 86400 - 3600;
  // Turns Unix seconds into file time: 10000000 ticks to the second, plus the ticks between 1601
  // and 1970. Unix time 0 therefore becomes 116444736000000000.
  return static_cast<std::uint64_t>(seconds * 10000000 + 116444736000000000);
}

// Fixture that starts the business logic's initialisation client and lets a test offer fake
// services at root_. Offer registers a service and notes its id; TearDown takes back what is still
// noted. Fakes that are locals of a test must be withdrawn before they leave scope. Tests about
// alerts call InitClient themselves, because SetUp does not start the main client.
class CloudChecksTest : public BlTest {
 protected:
  void SetUp() override {
    BlTest::SetUp();
    logic_ref_ = MakeTestClientsLogic(&front_, &clients_);
    client_.record = [this](const std::string& call) { calls_.push_back(call); };
    clients_->init = &client_;
    clients_->main = &client_;
    Logic().injected = logic_ref_.get();
    ASSERT_TRUE(Logic().GetProductInfo());
    ASSERT_EQ(Logic().InitInitClient(false), rc::kOk);
  }
  void TearDown() override {
    for (const oqa::service_id_t id : registered_) (void)oqa::UnregisterService(&root_, id);
    if (logic_) (void)logic_->Deinit();
    BlTest::TearDown();
    logic_ref_ = nullptr;
  }
  template <class I>
  void Offer(I* object, oqa::service_id_t id) {
    // The service is registered under both the interface's iid and the service id. The id is noted
    // only after success, since a failed ASSERT leaves the function.
    ASSERT_EQ(oqa::RegisterService(&root_, I::kIid, id, object), rc::kOk);
    registered_.push_back(id);
  }
  // Does not touch registered_, so callers that withdraw one by one clear the list themselves.
  void Withdraw(oqa::service_id_t id) { (void)oqa::UnregisterService(&root_, id); }
  // Before the test's own fakes go.
  void WithdrawAll() {
    for (const oqa::service_id_t id : registered_) Withdraw(id);
    registered_.clear();
  }
  int Count(const std::string& text) {
    int n = 0;
    for (const std::string& line : Lines()) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  oqa::objptr_t<IBaseClientsLogic> logic_ref_;
  TestClientsLogic* clients_ = nullptr;
  oqa::AutoObject<RecordingClientImpl> client_;
  std::vector<std::string> calls_;
  std::vector<oqa::service_id_t> registered_;
};

TEST_F(CloudChecksTest, UpdatableServicesAreProvedInOrderAndTheValidatorDecides) {
  oqa::AutoObject<FakeFwtImpl> fwt;
  oqa::AutoObject<FakeSignatureImpl> signature;
  oqa::AutoObject<FakeValidatorImpl> validator;
  static const struct {
    const char* name;
    oqa::service_id_t missing;  // 0: all there
    oqa::result_t validation;
    oqa::result_t expected;
    // The check stops at its first failure, so the line naming that failure must be the newest
    // one.
    const char* last_line;
  } cases[] = {
      {"all there", 0, rc::kOk, rc::kOk, "zph: bl: All updatable OQA services are OK"},
      {"no FWT", 1, rc::kOk, rc::kInterfaceNotSupported,
       "zph: bl: Can't query FWT with error 0x80000001"},
      {"no GJW2", 2, rc::kOk, rc::kInterfaceNotSupported,
       "zph: bl: Can't query signature provider with error 0x80000001"},
      {"no validator", 3, rc::kOk, rc::kInterfaceNotSupported,
       "zph: bl: Can't query rpn component validator with error 0x80000001"},
      {"broken", 0, rc::kFalse, rc::kUnspecifiedError,
       "zph: bl: RPN updatable components are broken"},
      {"validation failed", 0, rc::kOutOfMemory, rc::kOutOfMemory,
       "zph: bl: Can't validate rpn components with error 0x80000041"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLines();
    if (c.missing != 1) Offer<fwt::IFwtService>(&fwt, 1);
    if (c.missing != 2) Offer<app_core::ISignatureProvider>(&signature, 2);
    if (c.missing != 3) Offer<app_core::IRpnComponentValidator>(&validator, 3);
    validator.answer = c.validation;
    EXPECT_EQ(Logic().CheckUpdatableServices(), c.expected);
    ASSERT_FALSE(Lines().empty());
    EXPECT_NE(Lines().back().find(c.last_line), std::string::npos) << AllLines();
    for (const oqa::service_id_t id : {1u, 2u, 3u}) Withdraw(id);
    registered_.clear();
  }
  // The steps of the good case, in order.
  Offer<fwt::IFwtService>(&fwt, 1);
  Offer<app_core::ISignatureProvider>(&signature, 2);
  Offer<app_core::IRpnComponentValidator>(&validator, 3);
  validator.answer = rc::kOk;
  ClearLines();
  ASSERT_EQ(Logic().CheckUpdatableServices(), rc::kOk);
  const std::vector<std::string> expected = {"Checking some updatable OQA services...",
                                             "1) Check FWT:",
                                             "=> FWT is OK",
                                             "2) Check GJW2:",
                                             "=> GJW2 is OK",
                                             "3) Check RPN:",
                                             "=> RPN is OK",
                                             "All updatable OQA services are OK"};
  // The counts are asserted equal first, because the loop indexes both lists together.
  ASSERT_EQ(Lines().size(), expected.size()) << AllLines();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NE(Lines()[i].find("zph: bl: " + expected[i]), std::string::npos) << Lines()[i];
  }
  // The fakes are locals of this test and would be gone by TearDown.
  WithdrawAll();
}

TEST_F(CloudChecksTest, ThePingAsksTheUserUntilTheServiceAnswersOrTheUserGivesUp) {
  FakeStores stores(&root_);
  // `pings` scripts the service and `user` the answers to the question after a failed ping: kOk
  // tries again, kFalse gives up, and an error ends the attempt. In the second case three failed
  // pings lead to three questions, answered again, again and skip, and PingRpn returns kFalse.
  static const struct {
    const char* name;
    std::uint32_t rpn_state;
    std::vector<oqa::result_t> pings;
    std::vector<oqa::result_t> user;
    oqa::result_t expected;
    std::size_t ping_count;
    int questions;
  } cases[] = {
      {"online at once", 1, {rc::kOk}, {}, rc::kOk, 1, 0},
      {"twice again, then skip",
       1,
       {rc::kInvalidState, rc::kInvalidState, rc::kInvalidState},
       {rc::kOk, rc::kOk, rc::kFalse},
       rc::kFalse,
       3,
       3},
      {"online on the second try", 2, {rc::kInvalidState, rc::kOk}, {rc::kOk}, rc::kOk, 2, 1},
      {"the question fails",
       1,
       {rc::kInvalidState},
       {rc::kNotImplemented},
       rc::kNotImplemented,
       1,
       1},
      {"cloud off", 3, {}, {}, rc::kFalse, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new helper for each case starts its script and its counter from zero.
    oqa::AutoObject<FakeRpnHelperImpl> helper;
    helper.answers = c.pings;
    Offer<RPN_Lib::IZephRpnHelper>(&helper, 0xa3b4b3e0);
    client_.answers.networkAnswers = c.user;
    Logic().cmdlineParameters.rpnState = c.rpn_state;
    ClearLines();
    calls_.clear();

    EXPECT_EQ(Logic().PingRpn(), c.expected);
    EXPECT_EQ(helper.pings, c.ping_count);
    int questions = 0;
    for (const std::string& call : calls_) questions += call == "NotifyNetworkUnavailable";
    EXPECT_EQ(questions, c.questions);
    // Each ping is framed by one line before and one after, so both counts equal the number of
    // pings.
    EXPECT_EQ(Count("zph: bl: Make RPN ping..."), static_cast<int>(c.ping_count));
    EXPECT_EQ(Count("zph: bl: RPN ping was finished with result 0x"),
              static_cast<int>(c.ping_count));
    // State 3 also ends in kFalse but asks nothing, so it is left out. When the user gives up, the
    // last question is the cancel and those before it were retries: 3 questions give 2 retry lines
    // and 1 cancel line.
    if (c.expected == rc::kFalse && c.rpn_state != 3) {
      EXPECT_EQ(Count("zph: bl: User wants to try ping again"), questions - 1);
      EXPECT_EQ(Count("zph: bl: User cancel network request"), 1);
    }
    if (c.rpn_state == 3) {
      EXPECT_TRUE(HasLine("zph: bl: RPN ping skipped due rpnstate setting"));
    }
    if (c.expected == rc::kNotImplemented) {
      EXPECT_TRUE(
          HasLine("zph: bl: Can't display network unavailable message with error 0x80000043"));
    }
    Withdraw(0xa3b4b3e0);
    registered_.clear();
  }
}

TEST_F(CloudChecksTest, ThePingNeedsTheSettingsAndTheHelper) {
  // The settings are asked for before the helper: with nothing registered the settings are missed,
  // and once FakeStores supplies them the helper is.
  EXPECT_EQ(Logic().PingRpn(), rc::kInterfaceNotSupported);
  EXPECT_TRUE(HasLine("zph: bl: Can't query settings manager with error 0x80000001"));
  FakeStores stores(&root_);
  EXPECT_EQ(Logic().PingRpn(), rc::kInterfaceNotSupported);
  EXPECT_TRUE(HasLine("zph: bl: Can't query RPN helper with error 0x80000001"));
}

TEST_F(CloudChecksTest, StatisticsFollowTheCloudState) {
  // State 1 sends both statistics, state 2 only switches the RPNQ task on, and state 3 sends
  // nothing. The `sent` lists also fix the order, RPNQ before PQK, as the two are called below.
  static const struct {
    std::uint32_t rpn_state;
    std::vector<std::string> sent;
    bool pqk_skipped;
    bool rpnq_skipped;
  } cases[] = {
      {1, {"SetRpnqTaskState 1", "SendPqkStat 1 2386 async"}, false, false},
      {2, {"SetRpnqTaskState 1"}, true, false},
      {3, {}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rpn_state);
    oqa::AutoObject<FakeRpnHelperImpl> helper;
    Offer<RPN_Lib::IZephRpnHelper>(&helper, 0xa3b4b3e0);
    Logic().cmdlineParameters.rpnState = c.rpn_state;
    Logic().cmdlineParameters.acceptEula = true;
    ClearLines();
    (void)Logic().SendRpnqStatistics();
    (void)Logic().SendPqkStatistics();
    EXPECT_EQ(helper.calls, c.sent);
    // For PQK either the skip line or the sending line is logged, never both, so the two checks
    // are opposites.
    EXPECT_EQ(HasLine("zph: bl: Send PQK statistic skipped due rpnstate setting"), c.pqk_skipped);
    EXPECT_EQ(HasLine("zph: bl: Send PQK statistic..."), !c.pqk_skipped);
    EXPECT_EQ(HasLine("zph: bl: Send RPNQ statistic skipped due rpnstate setting"), c.rpnq_skipped);
    if (!c.pqk_skipped) {
      EXPECT_TRUE(HasLine("zph: bl: Send PQK statistic was finished with status 0x0"));
    }
    Withdraw(0xa3b4b3e0);
    registered_.clear();
  }
  ClearLines();
  Logic().cmdlineParameters.rpnState = 1;
  // The helper was withdrawn at the end of the last case, so sending in state 1 now fails at the
  // query.
  EXPECT_EQ(Logic().SendPqkStatistics(), rc::kInterfaceNotSupported);
  EXPECT_TRUE(HasLine("zph: bl: Can't query RPN helper with error 0x80000001"));
}

TEST_F(CloudChecksTest, BasesThatFailedTheirCheckFailTheBasesStepAfterTheAlert) {
  // The corrupted-bases alert goes to the main client, so that client must be started first.
  ASSERT_EQ(Logic().InitClient(), rc::kOk);
  oqa::AutoObject<FakeEngineInfoImpl> info;
  std::uint64_t value = 0;
  std::uint64_t time = 0;

  // No engine to ask.
  EXPECT_EQ(Logic().CheckBases(), rc::kInterfaceNotSupported);
  EXPECT_TRUE(HasLine("zph: bl: Can't query avengine with error 0x80000001"));
  ASSERT_FALSE(calls_.empty());
  // An engine that cannot be asked raises the same alert as corrupted bases, though the result
  // code differs.
  EXPECT_EQ(calls_.back().rfind("NotifyBasesCorrupted ", 0), 0u);

  Offer<avengine::IEngineInformation>(&info, avengine::kEngineServiceKey);
  // CheckBases takes a time other than 0 as bases that passed. This one also differs from
  // basesTime, which tells `time` from `value` below.
  info.databasesTime = 0x01d0000000000000;
  calls_.clear();
  EXPECT_EQ(Logic().GetEngineInfo(value, time), rc::kOk);
  EXPECT_EQ(info.sizeSeen, 40u);
  EXPECT_EQ(value, 0x1234u);
  EXPECT_EQ(time, 0x01d0000000000000u);
  EXPECT_EQ(Logic().CheckBases(), rc::kOk);
  EXPECT_TRUE(calls_.empty());

  // A time of 0 is how the engine tells that the bases failed their check.
  info.databasesTime = 0;
  EXPECT_EQ(Logic().CheckBases(), rc::kBasesCorrupted);
  EXPECT_TRUE(HasLine("zph: bl: Databases hash mismatch"));
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].rfind("NotifyBasesCorrupted ", 0), 0u);

  // Bases that could not be read are told by the engine's line, not as corrupted; only the
  // window still has its alert.
  info.readError = "Can't read bases file </b/ozvbase.mft>: Permission denied";
  // The result is kBasesCorrupted either way. What differs is the alert: a silent run makes no
  // client call, a run with a window makes one.
  for (const bool silent : {true, false}) {
    SCOPED_TRACE(silent);
    Logic().cmdlineParameters.silent = silent;
    calls_.clear();
    ClearLines();
    EXPECT_EQ(Logic().CheckBases(), rc::kBasesCorrupted);
    EXPECT_TRUE(HasLine("zph: bl: Can't read bases file </b/ozvbase.mft>: Permission denied"));
    EXPECT_FALSE(HasLine("zph: bl: Databases hash mismatch"));
    EXPECT_EQ(calls_.size(), silent ? 0u : 1u);
  }
  info.readError.clear();

  // The engine's own error is returned as it is and logged as 0x80000043.
  info.answer = rc::kNotImplemented;
  EXPECT_EQ(Logic().GetEngineInfo(value, time), rc::kNotImplemented);
  EXPECT_TRUE(HasLine("zph: bl: Can't get engine info with error 0x80000043"));
  WithdrawAll();
}

TEST_F(CloudChecksTest, OldBasesRaiseTheUpdateAlertFromTheSettingsDaysOn) {
  ASSERT_EQ(Logic().InitClient(), rc::kOk);
  FakeStores stores(&root_);
  // The limit comes from the settings and counts inclusively: bases of 7 days raise the alert,
  // those of 6 days do not.
  stores.settings.obsoleteDays = 7;
  oqa::AutoObject<FakeEngineInfoImpl> info;
  Offer<avengine::IEngineInformation>(&info, avengine::kEngineServiceKey);
  // Two cases lie outside the count of days: a time in the future raises no alert, and a time of 0
  // raises one without an age.
  static const struct {
    const char* name;
    std::uint64_t time;
    bool alert;
    const char* line;
  } cases[] = {
      {"exactly the obsolete days", FileTimeDaysAgo(7), true,
       "zph: bl: Update check: Bases are out of date for 7 days"},
      {"a day less", FileTimeDaysAgo(6), false,
       "zph: bl: Update check: Bases are out of date for 6 days"},
      {"from the future", FileTimeDaysAgo(-2), false, "bases timestamp is 0x"},
      {"no timestamp", 0, true, "zph: bl: No current db timestamp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    info.databasesTime = c.time;
    ClearLines();
    calls_.clear();
    Logic().CheckForUpdates(false);
    EXPECT_TRUE(HasLine("zph: bl: Update check: net status is offline"));
    EXPECT_TRUE(HasLine(c.line)) << AllLines();
    // The line about obsolete bases belongs to a known age. With no timestamp the alert is still
    // raised, but explained by the "No current db timestamp" line.
    EXPECT_EQ(HasLine("zph: bl: Show product update alert due obsolete bases"),
              c.alert && c.time != 0);
    // Only the newest call is looked at, and an empty list is ruled out first because back() needs
    // an element.
    const bool alerted = !calls_.empty() && calls_.back().rfind("NotifyUpdateAvailable", 0) == 0;
    EXPECT_EQ(alerted, c.alert);
  }
  // The version as the check writes it.
  info.databasesTime = FileTimeDaysAgo(1);
  ClearLines();
  Logic().CheckForUpdates(false);
  EXPECT_TRUE(
      HasLine("zph: bl: Update check: current product version is 24.0.3.0(), bases "
              "timestamp is 0x"))
      << AllLines();

  // Silent runs make no check at all.
  Logic().cmdlineParameters.silent = true;
  ClearLines();
  // InitUpdater answers kOk although it skips its work, and the absence of an "Update check:" line
  // shows that no check ran.
  EXPECT_EQ(Logic().InitUpdater(), rc::kOk);
  EXPECT_TRUE(HasLine("zph: bl: Updater init is skipped due to silent mode"));
  EXPECT_FALSE(HasLine("Update check:"));
  WithdrawAll();
}

}  // namespace
}  // namespace zeph::bl::test
