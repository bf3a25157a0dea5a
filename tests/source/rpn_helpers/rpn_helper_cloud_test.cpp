// The cloud helper through the cloud library and its loopback server on 127.0.0.1, in the test
// binary's own network namespace: the connection check with its two hosts on port 80, hash
// requests, the p2p channel, the RPNQ task, and what the user's consent lets through.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "rpn_helpers_test_support.h"

namespace rpn_helpers::test {
namespace {

using rpn::test::LoopbackReply;
using rpn::test::LoopbackRequest;
using Lines = std::vector<std::string>;

// What asynchronous answers came, by the context they carry.
struct AsyncLog {
  // Guards the fields below, which Record fills when an answer is delivered while the test may be
  // waiting for them or reading them.
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  bool succeeded = false;
  RPN_Lib::HipsAnswer answer;

  // The context is the address of an AsyncLog carried as an integer, so the log has to outlive the
  // request. The tests call FlushRequests before their log goes out of scope. A null answer leaves
  // the stored one at its default.
  static void Record(bool succeeded, const RPN_Lib::HipsAnswer* answer, std::uint64_t context) {
    auto* log = reinterpret_cast<AsyncLog*>(static_cast<std::uintptr_t>(context));
    std::lock_guard lock(log->mutex);
    ++log->calls;
    log->succeeded = succeeded;
    if (answer) log->answer = *answer;
    log->changed.notify_all();
  }
  std::uint64_t context() { return reinterpret_cast<std::uintptr_t>(this); }
  // Gives up after ten seconds instead of hanging. An answer that came before the wait counts too,
  // and so do extra ones, which is why the tests compare calls with 1 afterwards.
  bool WaitFor(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return calls >= n; });
  }
};

TEST_F(CloudHelperTest, CheckStatusTestsBothHostsThenAsksTheStatus) {
  SetCheckHosts(u"127.0.0.1", u"127.0.0.2");
  static const struct {
    const char* name;
    bool first_listens;
    bool online;
    result_t result;
    Lines lines;
    // Stays 0 when the first host refuses, because the check ends there.
    int second_connections;
    // How often the status provider is looked up: once when both hosts answer, not at all when one
    // has failed.
    int status_asked;
  } cases[] = {
      {"online",
       true,
       true,
       rc::kOk,
       {"Success connect to <127.0.0.1:80>", "Success connect to <127.0.0.2:80>",
        "RPN status: online"},
       1,
       1},
      {"offline",
       true,
       false,
       rc::kInvalidState,
       {"Success connect to <127.0.0.1:80>", "Success connect to <127.0.0.2:80>",
        "RPN status: offline"},
       1,
       1},
      {"first host refuses",
       false,
       true,
       rc::kNetworkError,
       {"Can't make connection with error 0x80010116",
        "Can't connect to <127.0.0.1:80> with error 0x80010116"},
       0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(answers_mutex);
      online = c.online;
    }
    Renew();
    // Reset after Renew, so that lookups made while renewing are not counted for CheckStatus.
    product.ResetCounts();
    // Left empty in the refusing case, so that nothing listens on port 80 of the first host. The
    // second host listens in every case, so its 0 connections show that the helper stopped early.
    std::unique_ptr<TcpListener> first;
    if (c.first_listens) {
      first = std::make_unique<TcpListener>("127.0.0.1", 80);
      ASSERT_TRUE(first->ok());
    }
    TcpListener second("127.0.0.2", 80);
    ASSERT_TRUE(second.ok());
    const std::size_t mark = Mark();
    EXPECT_EQ(helper->CheckStatus(5000), c.result);
    EXPECT_EQ(HelperLinesSince(mark), c.lines);
    if (first) {
      EXPECT_EQ(first->Accepted(), 1);
    }
    EXPECT_EQ(second.Accepted(), c.second_connections);
    EXPECT_EQ(product.Asked(rpn::IStatusProvider::kIid), c.status_asked);
  }
}

// A lone digest is sent whatever the mode says, and the mode is not even looked up. With both
// digests the mode is looked up once, and the MD5 mode then leaves the SHA-256 out.
TEST_F(CloudHelperTest, HashKindFollowsTheDigestsAndTheHashMode) {
  static const struct {
    const char* name;
    bool md5, sha256;
    std::uint32_t mode;
    bool sends_md5, sends_sha256;
    int mode_asked;
  } cases[] = {
      {"MD5 alone", true, false, app_ctrl::kHashModeMd5Sha256, true, false, 0},
      {"SHA-256 alone", false, true, app_ctrl::kHashModeMd5, false, true, 0},
      {"both, MD5 mode", true, true, app_ctrl::kHashModeMd5, true, false, 1},
      {"both, both mode", true, true, app_ctrl::kHashModeMd5Sha256, true, true, 1},
  };
  std::uint8_t md5[16] = {0xa1};
  std::uint8_t sha256[32] = {0xb2};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++md5[1];  // a new hash each time: known answers come from the cache
    ++sha256[1];
    hash_mode.mode = c.mode;
    product.ResetCounts();
    const std::size_t seen = server->requests().size();
    RPN_Lib::HipsAnswer answer;
    EXPECT_EQ(
        helper->HipsRequestSync(c.md5 ? md5 : nullptr, c.sha256 ? sha256 : nullptr, 0, &answer),
        rc::kOk);
    EXPECT_EQ(product.Asked(app_ctrl::IHashModeProvider::kIid), c.mode_asked);
    const std::vector<LoopbackRequest> sent = RequestsSince(seen);
    // Stops the test here if the count is off, since sent[0] is read next.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Path(), "/v1/reputation");
    EXPECT_EQ(sent[0].body.find("\"md5\"") != std::string::npos, c.sends_md5) << sent[0].body;
    EXPECT_EQ(sent[0].body.find("\"sha256\"") != std::string::npos, c.sends_sha256) << sent[0].body;
  }
}

// In the second case the server's group 11 appears as 0b in the fifth byte of the policy, where
// the server sent 44, while the answer's group reads 3. Without a group, both the group and that
// byte are ff.
TEST_F(CloudHelperTest, AnswersCarryTheGroupAndThePolicy) {
  static const struct {
    const char* name;
    const char* item;
    std::uint32_t group;
    const char* line_tail;
  } cases[] = {
      {"no group", R"({"verdict":"clean"})", 255,
       ", group: 0xff, policy: 00000000ff0000000000000000000000"},
      {"group 11",
       R"({"verdict":"malware","group":11,"policy":"00112233445566778899aabbccddeeff"})", 3,
       ", group: 0x3, policy: 001122330b5566778899aabbccddeeff"},
  };
  std::uint8_t md5[16] = {0xc3};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++md5[1];
    {
      std::lock_guard lock(answers_mutex);
      reputation_item = c.item;
    }
    const std::size_t mark = Mark();
    RPN_Lib::HipsAnswer answer;
    ASSERT_EQ(helper->HipsRequestSync(md5, nullptr, 0, &answer), rc::kOk);
    EXPECT_EQ(answer.group, c.group);
    EXPECT_EQ(answer.extra, 0u);
    const Lines lines = HelperLinesSince(mark);
    ASSERT_EQ(lines.size(), 1u);
    char md5_text[33];
    // Each call writes two digits and a closing zero, hence the size of 3. The last one starts at
    // 30 and fills the 33 bytes exactly.
    for (int i = 0; i < 16; ++i) std::snprintf(md5_text + 2 * i, 3, "%02x", md5[i]);
    EXPECT_EQ(lines[0], std::string("Sync hips request succeeded for md5 ") + md5_text +
                            " sha256 " + c.line_tail);

    AsyncLog log;
    // Changed again, so that the asynchronous request is not answered from the cache with what the
    // synchronous one fetched.
    ++md5[1];
    ASSERT_EQ(helper->HipsRequestAsync(md5, nullptr, &AsyncLog::Record, log.context()), rc::kOk);
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_EQ(helper->FlushRequests(), rc::kOk);
    // Taken only after the flush: Record needs the same mutex, so holding it earlier could block
    // an answer that the flush waits for.
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.calls, 1);
    EXPECT_TRUE(log.succeeded);
    EXPECT_EQ(log.answer.group, c.group);
  }
}

TEST_F(CloudHelperTest, AsyncRequestAnswersOnceAlsoWithTheServerGone) {
  const std::uint8_t sha256[32] = {0xd4, 0x01};
  // With the server stopped the request is still accepted, and the failure arrives through the
  // callback with kNoGroup as its group.
  server->Stop();
  AsyncLog log;
  const std::size_t mark = Mark();
  ASSERT_EQ(helper->HipsRequestAsync(nullptr, sha256, &AsyncLog::Record, log.context()), rc::kOk);
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_EQ(helper->FlushRequests(), rc::kOk);
  std::lock_guard lock(log.mutex);
  EXPECT_EQ(log.calls, 1);
  EXPECT_FALSE(log.succeeded);
  EXPECT_EQ(log.answer.group, RPN_Lib::kNoGroup);
  const Lines lines = HelperLinesSince(mark);
  ASSERT_EQ(lines.size(), 1u);
  // A search that may match only at position 0, so it tests the start of the line. The gap after
  // "md5" is the digest that was not given, and d401 are the first two bytes of the SHA-256.
  EXPECT_EQ(lines[0].rfind("Async hips request failed for md5  sha256 d401", 0), 0u) << lines[0];
}

TEST_F(CloudHelperTest, P2pSendsTheStreamWithItsNameAndMode) {
  static const char kData[] = "hello";
  rpn::test::MemoryIo io("stream bytes");
  std::size_t seen = server->requests().size();
  std::size_t mark = Mark();
  // A null name is sent as an empty one. The last argument shows in the mode: false gives mode=1
  // here, and true gives mode=3 below.
  EXPECT_EQ(helper->SendP2p(nullptr, &io, false), rc::kOk);
  EXPECT_EQ(HelperLinesSince(mark), (Lines{"Sending <>", "Sending done with result 0x0"}));
  std::vector<LoopbackRequest> sent = RequestsSince(seen);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/p2p?name=&mode=1");
  EXPECT_EQ(sent[0].body, "stream bytes");

  seen = server->requests().size();
  mark = Mark();
  // The length of 5 leaves out the closing zero of kData.
  EXPECT_EQ(helper->SendP2pBuffer(u"report", kData, 5, true), rc::kOk);
  EXPECT_EQ(HelperLinesSince(mark), (Lines{"Sending <report>", "Sending done with result 0x0"}));
  sent = RequestsSince(seen);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/p2p?name=report&mode=3");
  EXPECT_EQ(sent[0].body, "hello");
}

TEST_F(CloudHelperTest, StatisticNeedAndTheRpnqTask) {
  EXPECT_TRUE(RPN_Lib::IsStatNeeded(&product, oqa::types::u16string_t(u"0xcaa50378")));
  EXPECT_EQ(helper->SetRpnqTaskState(true), rc::kOk);
  // The same key is needed before this change and not after it, so a changed consent counts for
  // the next question.
  SetConsent(kRpnStateReputationOnly);
  EXPECT_FALSE(RPN_Lib::IsStatNeeded(&product, oqa::types::u16string_t(u"0xcaa50378")));
}

// Nothing the user has not allowed reaches the server, and a refusal answers 0x80000066.
TEST_F(CloudHelperTest, ConsentDecidesWhatIsSent) {
  SetCheckHosts(u"127.0.0.1", u"127.0.0.2");
  static const char kData[] = "hello";
  static const struct {
    const char* name;
    std::uint32_t state;  // 0: never set
    // The expected result of each group of calls: the connection check, the hash requests, and the
    // RPNQ task with the two p2p sends.
    result_t status, reputation, statistics;
  } cases[] = {
      {"never set", 0, rc::kProhibited, rc::kProhibited, rc::kProhibited},
      {"everything", 1, rc::kOk, rc::kOk, rc::kOk},
      {"reputation only", 2, rc::kOk, rc::kOk, rc::kProhibited},
      {"nothing", 3, rc::kProhibited, rc::kProhibited, rc::kProhibited},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new checker for every level, so that "never set" is what it says.
    permissions = MakeService<IRpnPermissionSettings>(GetRpnPermissionsFactory,
                                                      RpnPermissionsImpl::kClassId, &product);
    ASSERT_TRUE(permissions);
    checker_face = oqa::QueryInterfaceAs<rpn::requirements::IPermissionsChecker>(permissions.get());
    // The new checker is in place and has its consent before Renew, so the renewed helper works
    // with the level under test.
    locator.checker = checker_face.get();
    if (c.state) SetConsent(c.state);
    Renew();
    TcpListener first("127.0.0.1", 80);
    TcpListener second("127.0.0.2", 80);
    ASSERT_TRUE(first.ok() && second.ok());
    const std::size_t seen = server->requests().size();
    const int connections = server->connections();
    const int temp_ios = temp_io.created;
    const std::size_t mark = Mark();

    EXPECT_EQ(helper->CheckStatus(5000), c.status);
    // The level is part of the hash, and the third byte sets the asynchronous request apart, so no
    // call here can be answered from an earlier one's cached result.
    std::uint8_t md5[16] = {0xe5, static_cast<std::uint8_t>(c.state)};
    RPN_Lib::HipsAnswer answer;
    EXPECT_EQ(helper->HipsRequestSync(md5, nullptr, 0, &answer), c.reputation);
    AsyncLog log;
    md5[2] = 1;
    EXPECT_EQ(helper->HipsRequestAsync(md5, nullptr, &AsyncLog::Record, log.context()),
              c.reputation);
    // A refusal is already the return value of the call, so waiting for a callback would only use
    // up the ten seconds.
    if (c.reputation == rc::kOk) {
      EXPECT_TRUE(log.WaitFor(1));
    }
    EXPECT_EQ(helper->FlushRequests(), rc::kOk);
    std::uint32_t verdict = 9;
    EXPECT_EQ(FacadeReputation(&verdict), c.reputation);
    EXPECT_EQ(helper->SetRpnqTaskState(true), c.statistics);
    rpn::test::MemoryIo io("stream");
    EXPECT_EQ(helper->SendP2p(u"name", &io, false), c.statistics);
    EXPECT_EQ(helper->SendP2pBuffer(u"name", kData, 5, false), c.statistics);

    int refusals = 0;
    for (const auto& [level, line] : LinesSince(mark)) {
      if (line.find("is not permitted") == std::string::npos) continue;
      ++refusals;
      EXPECT_EQ(level, oqa::tracer::kTraceInfo);
    }
    // One for CheckStatus, two for the hash requests, three for the RPNQ task and the p2p sends.
    // With nothing allowed that makes 1 + 2 + 3 = 6, with reputation only it is 3. The facade's
    // refusal is not part of the sum.
    const int product_refusals =
        (c.status != rc::kOk) + 2 * (c.reputation != rc::kOk) + 3 * (c.statistics != rc::kOk);
    EXPECT_EQ(refusals, product_refusals);
    const std::vector<LoopbackRequest> sent = RequestsSince(seen);
    // In the table a refused status goes with everything else being refused, so neither the server
    // nor the two check hosts may see a connection.
    if (c.status != rc::kOk) {
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(server->connections(), connections);
      EXPECT_EQ(first.Accepted() + second.Accepted(), 0);
    }
    if (c.statistics != rc::kOk) {
      // A refused p2p send must stop before it creates temporary storage, not merely before it
      // sends.
      EXPECT_EQ(temp_io.created - temp_ios, 0);
      for (const LoopbackRequest& r : sent) EXPECT_NE(r.Path(), "/v1/p2p");
    } else {
      int p2p = 0;
      for (const LoopbackRequest& r : sent) p2p += r.Path() == "/v1/p2p";
      // One from SendP2p and one from SendP2pBuffer.
      EXPECT_EQ(p2p, 2);
    }
  }
}

}  // namespace
}  // namespace rpn_helpers::test
