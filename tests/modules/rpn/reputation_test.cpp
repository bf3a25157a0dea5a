// Hash reputation through the engine request target and the HIPS requester: batches, answers
// in order, asynchronous answers on the worker, permissions and broken replies.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "rpn_test_support.h"

namespace rpn::test {
namespace {

using oqa::result_t;
namespace rc = oqa::rc;

std::string Hex(const std::uint8_t* p, std::size_t n) {
  std::string s;
  char b[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// Answers every item "malware" named after its sha256's first 8 digits.
LoopbackReply NameAfterHash(const LoopbackRequest& request) {
  if (request.Path() != "/v1/reputation") return {200, R"({"status":"online"})"};
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  nlohmann::json items = nlohmann::json::array();
  for (const auto& item : body["items"]) {
    items.push_back({{"verdict", "malware"},
                     {"name", item["sha256"].get<std::string>().substr(0, 8)},
                     {"danger", 2},
                     {"group", 11},
                     {"policy", "00112233445566778899aabbccddeeff"}});
  }
  return {200, nlohmann::json{{"items", items}}.dump()};
}

engine::ReputationItem Item(unsigned i) {
  engine::ReputationItem item;
  item.flags = engine::kItemHasMd5 | engine::kItemHasSha256;
  item.size = 1000 + i;
  item.format = 7;
  for (int k = 0; k < 32; ++k) item.sha256[k] = static_cast<std::uint8_t>(i * 31 + k * 7);
  for (int k = 0; k < 16; ++k) item.md5[k] = static_cast<std::uint8_t>(i + k);
  return item;
}

TEST_F(CloudTest, EngineTargetSendsBatchesOfAHundredAndAnswersInOrder) {
  Apply();
  SetHandler(&NameAfterHash);
  std::vector<engine::ReputationItem> items;
  for (unsigned i = 0; i < 150; ++i) items.push_back(Item(i));
  std::vector<engine::ReputationAnswer> answers(items.size());
  engine::ReputationQuery query{150, 0, items.data(), answers.data()};
  ASSERT_EQ(Get<engine::IRequestTarget>()->Request("reputation", &query, 0, 0), rc::kOk);
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  static const std::size_t sizes[] = {100, 50};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].Path(), "/v1/reputation");
    const auto body = nlohmann::json::parse(requests[i].body);
    EXPECT_EQ(body["items"].size(), sizes[i]);
    EXPECT_EQ(body["items"][0]["size"], std::to_string(items[i * 100].size));
    EXPECT_EQ(body["items"][0]["md5"], Hex(items[i * 100].md5, 16));
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::string(answers[i].name), Hex(items[i].sha256, 32).substr(0, 8));
    EXPECT_EQ(answers[i].verdict, kVerdictMalware);
    EXPECT_EQ(answers[i].group, 11u);
  }
  // Known answers come from the data cache the product lends.
  ASSERT_EQ(Get<engine::IRequestTarget>()->Request("reputation", &query, 0, 0), rc::kOk);
  EXPECT_EQ(server->requests().size(), 2u);
  engine::StatusQuery status;
  EXPECT_EQ(Get<engine::IRequestTarget>()->Request2("status", &status, 0), rc::kOk);
  EXPECT_EQ(status.status, 0u);
  EXPECT_EQ(Get<engine::IRequestTarget>()->Request("unknown", &status, 0, 0), rc::kNotSupported);
}

TEST_F(CloudTest, BrokenReputationRepliesFailWithoutACrash) {
  static const struct {
    const char* name;
    std::string body;
    result_t expected;
  } cases[] = {
      {"malformed", R"({"items":[{"verdict":)", rc::kSyntaxError},
      {"wrong type", R"({"items":[{"verdict":1}]})", rc::kInvalidType},
      {"bad policy", R"({"items":[{"verdict":"clean","policy":"zz"}]})", rc::kInvalidType},
      {"group too big", R"({"items":[{"verdict":"clean","group":256}]})", rc::kInvalidType},
      {"too few", R"({"items":[]})", rc::kInvalidResult},
      {"over the cap", std::string(4096, ' ') + "{}", rc::kFileIsTooBig},
  };
  settings.http.body_cap = 2048;
  Apply();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetHandler([&c](const LoopbackRequest&) { return LoopbackReply{200, c.body}; });
    engine::ReputationItem item = Item(1);
    engine::ReputationAnswer answer;
    engine::ReputationQuery query{1, 0, &item, &answer};
    EXPECT_EQ(Get<engine::IRequestTarget>()->Request("reputation", &query, 0, 0), c.expected);
  }
}

TEST_F(CloudTest, SyncHipsRequestFillsPolicyAndGroup) {
  Apply();
  SetHandler(&NameAfterHash);
  const engine::ReputationItem item = Item(3);
  HipsRequest request;
  request.hashKind = kHashKindBoth;
  request.md5 = item.md5;
  request.sha256 = item.sha256;
  HipsResponse response;
  ASSERT_EQ(Get<IHipsRequester>()->RequestSync(&request, 0, &response), rc::kOk);
  static const std::uint8_t policy[16] = {0x00, 0x11, 0x22, 0x33, 11,   0x55, 0x66, 0x77,
                                          0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(std::memcmp(response.policy, policy, 16), 0);
  EXPECT_EQ(response.verdict, kVerdictMalware);
  EXPECT_EQ(response.name.size(), 8u);
  // MD5 only sends only the MD5.
  request.hashKind = kHashKindMd5;
  request.sha256 = nullptr;
  SetHandler([](const LoopbackRequest&) {
    return LoopbackReply{200, R"({"items":[{"verdict":"clean"}]})"};
  });
  ASSERT_EQ(Get<IHipsRequester>()->RequestSync(&request, 0, &response), rc::kOk);
  const auto body = nlohmann::json::parse(server->requests().back().body);
  EXPECT_FALSE(body["items"][0].contains("sha256"));
  EXPECT_EQ(response.policy[4], 255);  // no group
  request.md5 = nullptr;
  EXPECT_EQ(Get<IHipsRequester>()->RequestSync(&request, 0, &response), rc::kInvalidArgument);
}

class CountingCallbackImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                             public oqa::Implements<rvk::IHipsResponseCallback> {
 public:
  oqa::result_t OnResponse(std::int32_t result, const HipsResponse* response) override {
    std::lock_guard lock(mutex);
    ++calls;
    last = result;
    had_response = response != nullptr;
    thread = std::this_thread::get_id();
    return oqa::rc::kOk;
  }
  std::mutex mutex;
  int calls = 0;
  std::int32_t last = 0;
  bool had_response = false;
  std::thread::id thread;
};
using CountingCallback = oqa::AutoObject<CountingCallbackImpl>;

TEST_F(CloudTest, AsyncHipsRequestAnswersOnceOnTheWorkerAndFlushWaits) {
  Apply();
  SetHandler([](const LoopbackRequest& r) {
    LoopbackReply reply = NameAfterHash(r);
    reply.delay_ms = 200;
    return reply;
  });
  CountingCallback callback;
  const engine::ReputationItem item = Item(4);
  {
    // The request is the caller's and ends with the call.
    HipsRequest request;
    request.hashKind = kHashKindSha256;
    request.sha256 = item.sha256;
    ASSERT_EQ(Get<IHipsRequester>()->RequestAsync(&request, &callback), rc::kOk);
  }
  EXPECT_EQ(Get<IHipsRequester>()->Flush(), rc::kOk);
  std::lock_guard lock(callback.mutex);
  EXPECT_EQ(callback.calls, 1);
  EXPECT_EQ(callback.last, rc::kOk);
  EXPECT_TRUE(callback.had_response);
  EXPECT_NE(callback.thread, std::this_thread::get_id());
}

TEST_F(CloudTest, BlockedReputationReachesNoServer) {
  Apply();
  SetHandler(&NameAfterHash);
  const engine::ReputationItem item = Item(5);
  HipsRequest request;
  request.hashKind = kHashKindSha256;
  request.sha256 = item.sha256;
  CountingCallback callback;
  for (bool with_checker : {true, false}) {
    SCOPED_TRACE(with_checker);
    checker.blocked.insert(FeatureId(kFeatureReputation));
    locator.checker =
        with_checker ? static_cast<requirements::IPermissionsChecker*>(&checker) : nullptr;
    HipsResponse response;
    EXPECT_EQ(Get<IHipsRequester>()->RequestSync(&request, 0, &response), rc::kProhibited);
    EXPECT_EQ(Get<IHipsRequester>()->RequestAsync(&request, &callback), rc::kProhibited);
    engine::ReputationItem items[1] = {item};
    engine::ReputationAnswer answers[1];
    engine::ReputationQuery query{1, 0, items, answers};
    EXPECT_EQ(Get<engine::IRequestTarget>()->Request("reputation", &query, 0, 0), rc::kProhibited);
  }
  EXPECT_EQ(Get<IHipsRequester>()->Flush(), rc::kOk);
  EXPECT_EQ(callback.calls, 0);
  EXPECT_EQ(server->connections(), 0);
}

TEST_F(CloudTest, ShutdownWithRequestsInFlightEndsWithinTheBound) {
  auto threads = [] {
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task");
         it != std::filesystem::directory_iterator(); ++it) {
      ++n;
    }
    return n;
  };
  const std::size_t before = threads();
  Apply();
  SetHandler([](const LoopbackRequest&) { return LoopbackReply{200, "{}", {}, 20000}; });
  CountingCallback callback;
  const engine::ReputationItem item = Item(6);
  HipsRequest request;
  request.hashKind = kHashKindSha256;
  request.sha256 = item.sha256;
  ASSERT_EQ(Get<IHipsRequester>()->RequestAsync(&request, &callback), rc::kOk);
  ASSERT_TRUE(server->WaitForRequests(1, 5000));
  const auto start = std::chrono::steady_clock::now();
  locator.Clear();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  {
    std::lock_guard lock(callback.mutex);
    EXPECT_EQ(callback.calls, 1);
    EXPECT_EQ(callback.last, rc::kCancelled);
  }
  server->Stop();
  EXPECT_EQ(threads(), before - 1);  // the server's acceptor is gone too
}

}  // namespace
}  // namespace rpn::test
