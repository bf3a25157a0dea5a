// The path coder, the p2p sender and requests through a proxy that wants credentials.
#include "rpn_test_support.h"

namespace rpn::test {
namespace {

namespace rc = oqa::rc;

TEST(CloudConfigTest, TheCloudElementOfTheModuleConfigOverridesTheSettings) {
  CloudSettings base;
  base.http.connect_timeout_ms = 5000;
  static const struct {
    const char* xml;
    const char* endpoint;
    std::uint32_t connect_ms;
    std::uint32_t request_ms;
    std::vector<std::string> connect_to;
    std::size_t notes;
  } cases[] = {
      {"<config/>", "", 5000, 15000, {}, 0},
      {"<config><cloud endpoint='https://cloud.test' connectTimeout='250' requestTimeout='900'"
       " caFile='/etc/ca.pem' connectTo='cloud.test:443:127.0.0.1:8443  b:1:c:2'/></config>",
       "https://cloud.test",
       250,
       900,
       {"cloud.test:443:127.0.0.1:8443", "b:1:c:2"},
       0},
      {"<config><cloud connectTimeout='0' requestTimeout='soon'/></config>",
       "",
       5000,
       15000,
       {},
       2},
      {"<config><cloud connectTimeout='9999999'/></config>", "", 5000, 15000, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    std::string error;
    auto config = app_core::ModuleConfig::Parse(c.xml, &error);
    ASSERT_TRUE(config) << error;
    std::vector<std::string> notes;
    const CloudSettings s = WithModuleConfig(base, *config, &notes);
    EXPECT_EQ(s.endpoint, c.endpoint);
    EXPECT_EQ(s.http.connect_timeout_ms, c.connect_ms);
    EXPECT_EQ(s.http.request_timeout_ms, c.request_ms);
    EXPECT_EQ(s.http.connect_to, c.connect_to);
    EXPECT_EQ(notes.size(), c.notes);
  }
}

TEST_F(CloudTest, PathCoderDropsTheUserName) {
  static const struct {
    const char16_t* path;
    std::uint32_t template_id;
    const char16_t* encoded;
  } cases[] = {
      {u"/home/alice/x", kPathTemplateHome, u"x"},
      {u"/home/alice/.config/a b", kPathTemplateHome, u".config/a b"},
      {u"/home/alice", kPathTemplateHome, u""},
      {u"/root/x", kPathTemplateRoot, u"x"},
      {u"/root", kPathTemplateRoot, u""},
      {u"/usr/bin/ls", kPathTemplateNone, u"/usr/bin/ls"},
      {u"/rooted/x", kPathTemplateNone, u"/rooted/x"},
      {u"/home/", kPathTemplateNone, u"/home/"},
      {u"", kPathTemplateNone, u""},
  };
  Apply();
  auto coder = Get<IFilePathCoder>();
  for (const auto& c : cases) {
    const std::u16string path(c.path);
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    std::uint32_t id = 99;
    oqa::types::u16string_t encoded;
    ASSERT_EQ(coder->EncodePath(path.data(), path.data() + path.size(), &id, &encoded), rc::kOk);
    EXPECT_EQ(id, c.template_id);
    EXPECT_EQ(std::u16string(encoded.begin(), encoded.end()), std::u16string(c.encoded));
  }
}

TEST_F(CloudTest, P2pSendsTheStreamWithItsNameAndMode) {
  settings.p2p_cap = 1024;
  Apply();
  MemoryIo io(std::string("\0\1binary", 8));
  ASSERT_EQ(Get<IP2pSender>()->Send(&io, "a b/c", kP2pModeFlagged), rc::kOk);
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(server->requests()[0].target, "/v1/p2p?name=a%20b%2Fc&mode=3");
  EXPECT_EQ(server->requests()[0].body, std::string("\0\1binary", 8));
  ASSERT_EQ(Get<IP2pSender>()->Send(&io, nullptr, kP2pModePlain), rc::kOk);
  EXPECT_EQ(server->requests()[1].target, "/v1/p2p?name=&mode=1");
  EXPECT_EQ(Get<IP2pSender>()->Send(&io, nullptr, 2), rc::kInvalidArgument);
  MemoryIo big(std::string(2048, 'x'));
  EXPECT_EQ(Get<IP2pSender>()->Send(&big, nullptr, kP2pModePlain), rc::kFileIsTooBig);
  checker.blocked.insert(FeatureId(kFeatureP2p));
  EXPECT_EQ(Get<IP2pSender>()->Send(&io, nullptr, kP2pModePlain), rc::kProhibited);
  EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(CloudTest, RequestsGoThroughTheProxyWithCredentialsKeptOutOfTheTrace) {
  Proxy proxy;
  proxy.port = server->port();
  proxy.user = u"alice";
  proxy.password = u"s3cr3t-Pw";
  server->RequireProxyCredentials("alice", "s3cr3t-Pw");
  locator.proxy = &proxy;
  settings.endpoint = "http://127.0.0.1:9";  // nobody listens there: only the proxy answers
  Apply();
  ASSERT_EQ(Get<IStatusProvider>()->GetStatus(), rc::kOk);
  EXPECT_EQ(proxy.asked, 1);
  const auto requests = server->requests();
  // Refused without credentials, then taken with them.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests.front().headers.count("proxy-authorization"), 0u);
  EXPECT_EQ(requests.back().target, "http://127.0.0.1:9/v1/status");
  EXPECT_EQ(requests.back().headers.count("proxy-authorization"), 1u);
  ASSERT_FALSE(env.tracer.Lines().empty());
  for (const std::string& line : env.tracer.Lines()) {
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace rpn::test
