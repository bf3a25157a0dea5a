// The status provider, discovery and the transport's connection against the loopback server,
// and the offline answers without an endpoint.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "rpn_test_support.h"

namespace rpn::test {
namespace {

using oqa::result_t;
namespace rc = oqa::rc;

TEST_F(CloudTest, StatusAnswersFromTheServer) {
  static const struct {
    const char* name;
    int status;
    std::string body;
    std::size_t cap;
    bool positive;   // offline
    result_t fails;  // the failure, when not 0
  } cases[] = {
      {"online", 200, R"({"status":"online"})", 1 << 20, false, 0},
      {"offline", 200, R"({"status":"offline"})", 1 << 20, true, 0},
      {"malformed", 200, R"({"status":)", 1 << 20, false, rc::kSyntaxError},
      {"wrong type", 200, R"({"status":5})", 1 << 20, false, rc::kInvalidType},
      {"not an object", 200, R"(["online"])", 1 << 20, false, rc::kInvalidType},
      {"over the cap", 200,
       std::string(R"({"status":"online","pad":")") + std::string(5000, 'x') + "\"}", 1024, false,
       rc::kFileIsTooBig},
      {"server error", 500, "{}", 1 << 20, false, rc::kInvalidResult},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    locator.Clear();
    SetHandler([&c](const LoopbackRequest&) { return LoopbackReply{c.status, c.body}; });
    settings.http.body_cap = c.cap;
    Apply();
    const result_t r = Get<IStatusProvider>()->GetStatus();
    if (c.fails) {
      EXPECT_EQ(r, c.fails);
    } else if (c.positive) {
      EXPECT_GT(r, 0);
    } else {
      EXPECT_EQ(r, rc::kOk);
    }
  }
  for (const LoopbackRequest& r : server->requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.Path(), "/v1/status");
  }
}

// A port that nobody listens on: bound, then closed again.
std::uint16_t ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(CloudTest, ClosedPortIsOfflineWithinTheConnectTimeout) {
  settings.endpoint = "http://127.0.0.1:" + std::to_string(ClosedPort());
  settings.http.connect_timeout_ms = 1000;
  Apply();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_GT(Get<IStatusProvider>()->GetStatus(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST_F(CloudTest, NoEndpointIsOfflineAndOpensNoSocket) {
  settings.endpoint = "";
  Apply();
  EXPECT_GT(Get<IStatusProvider>()->GetStatus(), 0);
  EXPECT_GT(Get<IDiscovery>()->StartDiscovery(), 0);
  oqa::objptr_t<ITransport> transport;
  ASSERT_EQ(Get<ITransportFactory>(kTransportServiceKey)->CreateTransport(transport.put()),
            rc::kOk);
  RpnEndpoint endpoint;
  endpoint.host = "127.0.0.1";
  endpoint.port = std::to_string(server->port()).c_str();
  oqa::objptr_t<IConnection> connection;
  ASSERT_EQ(transport->CreateConnection(&endpoint, connection.put()), rc::kOk);
  oqa::objptr_t<IConnectionHandle> handle;
  EXPECT_LT(connection->Connect(handle.put(), 1000), 0);
  EXPECT_EQ(server->connections(), 0);
  int said = 0;
  for (const std::string& line : env.tracer.Lines()) {
    said += line == "zph: rpn: Cloud endpoint is not configured; working offline";
  }
  EXPECT_EQ(said, 1);
}

TEST_F(CloudTest, ConnectionReachesTheServerThroughConnectTo) {
  // The connectivity hosts are the helper's; connectTo sends them to the loopback server.
  settings.http.connect_to = {"check.invalid:80:127.0.0.1:" + std::to_string(server->port())};
  Apply();
  oqa::objptr_t<ITransport> transport;
  ASSERT_EQ(Get<ITransportFactory>(kTransportServiceKey)->CreateTransport(transport.put()),
            rc::kOk);
  static const struct {
    const char* host;
    const char* port;
    bool reachable;
  } cases[] = {
      {"check.invalid", "80", true},
      {"127.0.0.1", "1", false},
      {"bad/host", "80", false},
      {"check.invalid", "8x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    RpnEndpoint endpoint;
    endpoint.host = c.host;
    endpoint.port = c.port;
    oqa::objptr_t<IConnection> connection;
    ASSERT_EQ(transport->CreateConnection(&endpoint, connection.put()), rc::kOk);
    oqa::objptr_t<IConnectionHandle> handle;
    const result_t r = connection->Connect(handle.put(), 60000);
    EXPECT_EQ(oqa::Succeeded(r), c.reachable) << std::hex << r;
    EXPECT_EQ(static_cast<bool>(handle), c.reachable);
  }
}

TEST_F(CloudTest, DiscoveryRefreshesTheStatusInTheBackground) {
  Apply();
  SetHandler([](const LoopbackRequest&) { return LoopbackReply{200, R"({"status":"offline"})"}; });
  EXPECT_EQ(Get<IDiscovery>()->StartDiscovery(), rc::kOk);
  ASSERT_TRUE(server->WaitForRequests(1, 30000));
  // From now on a question that reaches the server fails: only the stored refresh answers.
  SetHandler([](const LoopbackRequest&) { return LoopbackReply{500, "{}"}; });
  // A generous limit for a loaded sanitizer run; the poll leaves the refreshing thread the core.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  result_t r = rc::kOk;
  while (std::chrono::steady_clock::now() < deadline) {
    r = Get<IStatusProvider>()->GetStatus();
    if (r >= 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(r, 0);
}

TEST_F(CloudTest, PlainHttpToAnotherHostIsRefused) {
  static const struct {
    const char* endpoint;
    std::vector<std::string> connect_to;
    const char* line;
  } cases[] = {
      {"http://cloud.example.net", {}, "is plain http to a host that is not loopback"},
      {"ftp://127.0.0.1", {}, "uses a scheme other than https"},
      {"http://localhost:1",
       {"localhost:1:cloud.example.net:80"},
       "is plain http redirected to a host that is not loopback"},
      {"https://user:secret@cloud.example.net", {}, "carries user information"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    locator.Clear();
    settings.endpoint = c.endpoint;
    settings.http.connect_to = c.connect_to;
    Apply();
    EXPECT_GT(Get<IStatusProvider>()->GetStatus(), 0);
    EXPECT_TRUE(TraceHas(c.line));
  }
  for (const std::string& line : env.tracer.Lines())
    EXPECT_EQ(line.find("secret"), std::string::npos);
  EXPECT_EQ(server->connections(), 0);
}

TEST_F(CloudTest, BlockedOrMissingCheckerKeepsTheStatusOffline) {
  Apply();
  checker.blocked.insert(FeatureId(kFeatureDiscovery));
  EXPECT_GT(Get<IStatusProvider>()->GetStatus(), 0);
  locator.checker = nullptr;
  EXPECT_GT(Get<IStatusProvider>()->GetStatus(), 0);
  EXPECT_EQ(server->connections(), 0);
}

}  // namespace
}  // namespace rpn::test
