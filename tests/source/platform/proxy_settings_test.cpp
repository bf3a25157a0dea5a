// Tests of the proxy settings: configuration, resolution, and the scrambled credential cache.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "modules/api/app_core_services.h"
#include "platform_fixture.h"
#include "platform_test_support.h"
#include "service_test_support.h"
#include "source/platform/environment.h"
#include "source/platform/native_proxy_resolver.h"
#include "source/platform/proxy_settings.h"

namespace zeph {
namespace {

using network_services::ProxyEntry;
using network_services::ProxyList;
using oqa::objptr_t;
using oqa::types::u16string_t;
using oqa::types::vector_t;
using zeph::test::CountLines;
using zeph::test::HasLine;
using zeph::test::Utf8;
using zeph::test::Wide;
namespace rc = oqa::rc;

// Drives ProxySettingsImpl against fakes of the services it looks up. SetProxyConfig reads a file
// and registers a proxy source, exclusive if the file names a usable proxy and additional if not.
// ResolveProxy lists the entries and caches their credentials, and GetProxyCredentials searches
// that cache by host and port before it asks the requester. The counters in the fakes and the
// recorded trace show which way a call went. Two tests cover calls made while the user is still
// answering, from the same thread and from a second one.
constexpr char kPassword[] = "Pa55-w0rd";

// Scrambles with a marker and an XOR, so that a test sees that nothing plain is kept and that
// only what it scrambled comes back.
class FakeCryptorImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                        public oqa::Implements<app_core::IMemoryCryptor> {
 public:
  // The reserved slots exist to make the class complete. A call to one of them would come back as
  // kNotImplemented and not pass unnoticed.
  oqa::result_t ReservedSlot3() override { return rc::kNotImplemented; }
  oqa::result_t ReservedSlot4() override { return rc::kNotImplemented; }
  oqa::result_t ReservedSlot5() override { return rc::kNotImplemented; }
  oqa::result_t ReservedSlot6() override { return rc::kNotImplemented; }
  oqa::result_t ReservedSlot7() override { return rc::kNotImplemented; }
  oqa::result_t ReservedSlot8() override { return rc::kNotImplemented; }
  oqa::result_t ReservedSlot9() override { return rc::kNotImplemented; }
  // Writes the marker 0xa5 and then each byte XORed with 0x5c. The password "x" (0x78) becomes a5
  // 24, and empty input becomes the marker alone.
  oqa::result_t Encrypt(const std::uint8_t* begin, const std::uint8_t* end,
                        vector_t<std::uint8_t>* out) override {
    ++encrypts;
    // The forced failure comes before the output is touched, so the caller's buffer stays as it
    // was; the call is counted all the same.
    if (oqa::Failed(fail_encrypt)) return fail_encrypt;
    out->clear();
    out->push_back(0xa5);
    for (const std::uint8_t* p = begin; p != end; ++p) out->push_back(*p ^ 0x5c);
    return rc::kOk;
  }
  // Undoes Encrypt: the marker is checked and dropped and the XOR applied again, so a5 24 gives
  // 78. Plain bytes that were never scrambled fail unless they happen to start with the marker.
  oqa::result_t Decrypt(const std::uint8_t* begin, const std::uint8_t* end,
                        vector_t<std::uint8_t>* out, std::uint32_t) override {
    ++decrypts;
    if (oqa::Failed(fail_decrypt)) return fail_decrypt;
    // The test for an empty range has to come first, because reading the marker from it would go
    // past the end.
    if (begin == end || *begin != 0xa5) return rc::kInvalidSignature;
    out->clear();
    for (const std::uint8_t* p = begin + 1; p != end; ++p) out->push_back(*p ^ 0x5c);
    return rc::kOk;
  }
  std::atomic<int> encrypts{0};
  std::atomic<int> decrypts{0};
  // A failure code set here makes the calls fail until the test puts a success code back.
  oqa::result_t fail_encrypt = rc::kOk;
  oqa::result_t fail_decrypt = rc::kOk;
};

// Records which of the two registrations the settings chose. It keeps plain pointers without a
// reference, so they may be used only while the settings keep their detector alive.
class FakeRegistryImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                         public oqa::Implements<network_services::IProxySourceRegistry> {
 public:
  oqa::result_t SetExclusiveProxySource(network_services::IProxyDetector* detector) override {
    exclusive = detector;
    return answer;
  }
  oqa::result_t AddProxySource(network_services::IProxyDetector* detector) override {
    added = detector;
    return answer;
  }
  network_services::IProxyDetector* exclusive = nullptr;
  network_services::IProxyDetector* added = nullptr;
  // Returned by both registrations, so a test can let the registry refuse; the pointer is recorded
  // even then.
  oqa::result_t answer = rc::kOk;
};

// Offers both interfaces on one object, because the settings look up the provider and then query
// it for the invalidator.
class FakeProviderImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                         public oqa::Implements<network_services::IProxyProvider,
                                                network_services::IProxyCacheInvalidator> {
 public:
  oqa::result_t GetProxies(const char16_t*, ProxyList*) override { return rc::kOk; }
  oqa::result_t InvalidateCache() override {
    ++invalidations;
    return rc::kOk;
  }
  int invalidations = 0;
};

// A provider whose cache cannot be invalidated.
class BareProviderImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                         public oqa::Implements<network_services::IProxyProvider> {
 public:
  // The class lists no invalidator interface, so the lookup of the provider succeeds and the query
  // that follows it fails.
  oqa::result_t GetProxies(const char16_t*, ProxyList*) override { return rc::kOk; }
};

// Answers as scripted; `during` runs while the "user" answers.
class FakeRequesterImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                          public oqa::Implements<IProxyRequester> {
 public:
  oqa::result_t RequestProxyCredentials(const ProxyEntry* entry,
                                        ProxyCredentials* credentials) override {
    // Counted before `during` runs, so that another thread can watch the counter to learn that the
    // question is open.
    ++calls;
    asked_host = Utf8(entry->host);
    if (during) during();
    // Credentials are filled in for kOk alone; with kFalse or an error the structure is left as it
    // came.
    if (answer == rc::kOk) {
      credentials->userName = u16string_t(Wide(user).c_str());
      credentials->password = u16string_t(Wide(password).c_str());
    }
    return answer;
  }
  // Atomic because a test polls it while another thread is inside the request.
  std::atomic<int> calls{0};
  std::string asked_host;
  oqa::result_t answer = rc::kOk;
  std::string user = "bob";
  std::string password = kPassword;
  std::function<void()> during;
};

class ProxySettingsTest : public zeph::test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    locator_.allocator = &allocator_;
    locator_.tracer = &tracer_;
    locator_.Add(app_core::IMemoryCryptor::kIid, &cryptor_, 0);
    locator_.Add(network_services::IProxySourceRegistry::kIid, &registry_, 0);
    // The object has two interface bases. The cast picks the one that belongs to the id under
    // which it is registered.
    locator_.Add(network_services::IProxyProvider::kIid,
                 static_cast<network_services::IProxyProvider*>(&provider_), 0);
    locator_.Add(IProxyRequester::kIid, &requester_, 0);
    locator_.Add(oqa::IFileFactory::kIid, &files_, kPlainFileFactoryServiceKey);
    // Created after all services are in the locator, so that they can be found from the first
    // moment on.
    ASSERT_EQ(oqa::CreateObject<ProxySettingsImpl>(&locator_, IProxyAuthSettings::kIid,
                                                   settings_.put_void()),
              rc::kOk);
  }
  void TearDown() override {
    // The settings are released before the count is read, so that a block still live at that point
    // is a leak, for example in the credential cache.
    settings_ = nullptr;
    EXPECT_EQ(allocator_.live.load(), 0);
    TempFolderTest::TearDown();
  }

  // Configures the settings from a file with content; answers SetProxyConfig's result.
  oqa::result_t Configure(const std::string& content) {
    path_ = Write("proxy.dat", content).string();
    return settings_->SetProxyConfig(Wide(path_).c_str());
  }
  // Checks the result itself and returns the list even after an expected failure, so the caller
  // can verify that nothing was put into it.
  ProxyList Resolve(oqa::result_t expected = rc::kOk) {
    ProxyList list;
    const u16string_t url(u"https://cloud.example/check");
    EXPECT_EQ(settings_->ResolveProxy(&url, nullptr, nullptr, &list), expected);
    return list;
  }
  // Sets just the two fields that form the cache key. User name and password start empty, so any
  // text found there later came from the settings.
  static ProxyEntry Entry(const char16_t* host, std::uint16_t port) {
    ProxyEntry entry;
    entry.host = u16string_t(host);
    entry.port = port;
    return entry;
  }
  // Searches everything logged since the test began, so a line from an earlier step counts too.
  // Where the number of occurrences matters, use CountLines.
  bool Logged(const std::string& text) { return HasLine(tracer_.Lines(), text); }
  void ExpectNoPasswordInTrace() {
    for (const std::string& line : tracer_.Lines()) {
      EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    }
  }

  // The allocator and the tracer are declared ahead of the locator and the settings, which hold
  // pointers to them. Members are destroyed in reverse order, so these two go last.
  oqa::test::CountingAllocator allocator_;
  oqa::test::RecordingTracer tracer_;
  oqa::AutoObject<FakeCryptorImpl> cryptor_;
  oqa::AutoObject<FakeRegistryImpl> registry_;
  oqa::AutoObject<FakeProviderImpl> provider_;
  oqa::AutoObject<FakeRequesterImpl> requester_;
  zeph::test::FileFactory files_;
  zeph::test::ServiceLocator locator_;
  objptr_t<IProxyAuthSettings> settings_;
  std::string path_;
};

TEST_F(ProxySettingsTest, WithoutAFileNoProxyIsFound) {
  const std::string missing = (root_ / "proxy.dat").string();
  // A missing file is no error for the caller: the settings register as an additional source and
  // leave the network library free to use others.
  EXPECT_EQ(settings_->SetProxyConfig(Wide(missing).c_str()), rc::kOk);
  EXPECT_EQ(registry_.exclusive, nullptr);
  EXPECT_NE(registry_.added, nullptr);
  EXPECT_TRUE(
      Logged("zph: proxy: Can't open proxy config <" + missing + "> with error 0x80010102"));
  // Finding no proxy is a success with an empty list.
  EXPECT_TRUE(Resolve().empty());
  EXPECT_TRUE(Logged("zph: proxy: No proxy found"));
}

// A file that can be read but gives no proxy is handled like a missing one: a message, kOk and an
// additional source. A scrambling failure takes the same way.
TEST_F(ProxySettingsTest, UnusableFilesMakeAnAdditionalSource) {
  static const struct {
    const char* name;
    const char* content;
    std::uint64_t extra_size;
    oqa::result_t fail_encrypt;
    const char* line;
  } cases[] = {
      {"only comments", "# nothing\n", 0, rc::kOk, "Can't parse proxy data from config <"},
      {"empty", "", 0, rc::kOk, "Can't parse proxy data from config <"},
      {"scrambling fails", "server=h\nport=1\npassword=x", 0, rc::kUnexpected,
       "Can't encrypt proxy with error 0x80000040"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one settings object and one registry, so the pointers are cleared to make
    // each row prove its own registration.
    registry_.added = registry_.exclusive = nullptr;
    files_.extra_size = c.extra_size;
    cryptor_.fail_encrypt = c.fail_encrypt;
    EXPECT_EQ(Configure(c.content), rc::kOk);
    EXPECT_NE(registry_.added, nullptr);
    EXPECT_EQ(registry_.exclusive, nullptr);
    EXPECT_TRUE(Logged(std::string("zph: proxy: ") + c.line));
    // Scrambling works again before the resolution, so the empty list shows that the failed
    // configuration left no entry behind.
    cryptor_.fail_encrypt = rc::kOk;
    EXPECT_TRUE(Resolve().empty());
  }
  // In contrast to an unusable file, a refusal by the registry is handed to the caller.
  registry_.answer = rc::kAlreadyExists;
  EXPECT_EQ(Configure("# nothing"), rc::kAlreadyExists);
  EXPECT_TRUE(Logged("zph: proxy: Can't add proxy source with error 0x80010105"));
}

// A configuration that is no regular file or is over the limit registers nothing and fails, so
// that the start can name it; one at the limit is read.
TEST_F(ProxySettingsTest, OnlyRegularFilesUpToTheLimitAreRead) {
  const std::filesystem::path fifo = root_ / "fifo";
  // No writer ever opens this FIFO, so an ordinary blocking open for reading would hang the test.
  // The settings must recognize the file type without waiting.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string body = "server=proxy.lan\nport=3128\n";
  // The body has 27 bytes, and line feeds fill the rest up to exactly kProxyConfigLimit. The
  // parser skips empty lines, so the padding does not change the values.
  const std::filesystem::path limit =
      Write("limit.dat", body + std::string(kProxyConfigLimit - body.size(), '\n'));
  const std::filesystem::path large = Write("large.dat", body);
  // resize_file extends the file with zero bytes. Its first lines stay a valid configuration, so
  // size is the only ground for refusing it.
  std::filesystem::resize_file(large, kProxyConfigLimit + 1);
  static const struct {
    const char* name;
    std::filesystem::path path;
    oqa::result_t result;
    bool exclusive;
  } cases[] = {
      {"FIFO", fifo, rc::kNotRegularFile, false},
      {"device", "/dev/zero", rc::kNotRegularFile, false},
      {"one byte over the limit", large, rc::kFileIsTooBig, false},
      {"at the limit", limit, rc::kOk, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    registry_.added = registry_.exclusive = nullptr;
    EXPECT_EQ(settings_->SetProxyConfig(Wide(c.path.string()).c_str()), c.result);
    EXPECT_EQ(registry_.exclusive != nullptr, c.exclusive);
    // An additional source is expected only after a success that was not exclusive. For the
    // refused files both pointers therefore have to stay null.
    EXPECT_EQ(registry_.added == nullptr, oqa::Failed(c.result) || c.exclusive);
  }
}

TEST_F(ProxySettingsTest, ServerAndPortWithoutCredentials) {
  ASSERT_EQ(Configure("server=proxy.lan\nport=3128\n"), rc::kOk);
  EXPECT_EQ(registry_.added, nullptr);
  // Fatal, because the detector is dereferenced below.
  ASSERT_NE(registry_.exclusive, nullptr);
  // The file factory keeps the arguments of the open request, so a change in how the settings open
  // the file shows up here.
  EXPECT_EQ(files_.asked.access, 1u);
  EXPECT_EQ(files_.asked.share, 1u);
  EXPECT_EQ(files_.asked.disposition, 4u);
  EXPECT_EQ(files_.asked.flags, oqa::kOpenInputFile);

  // The network library asks through the detector it was given.
  ProxyList list;
  const u16string_t url(u"http://x/");
  ASSERT_EQ(registry_.exclusive->ResolveProxy(&url, nullptr, nullptr, &list), rc::kOk);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(Utf8(list[0].host), "proxy.lan");
  EXPECT_EQ(list[0].port, 3128);
  EXPECT_EQ(list[0].authMethod, 0u);
  EXPECT_EQ(list[0].kind, 1u);
  EXPECT_TRUE(list[0].userName.empty());
  EXPECT_TRUE(list[0].password.empty());
  EXPECT_TRUE(list[0].scrambledPassword.empty());
  EXPECT_TRUE(Logged("zph: proxy: Resolving proxy for URL <http://x/>..."));
  EXPECT_TRUE(Logged("zph: proxy: List of discovered proxies:"));
  EXPECT_TRUE(Logged("zph: proxy: 1) host <proxy.lan>, port <3128>, auth method <0x0>"));
  // An entry with empty credentials is kept out of the cache, so that it cannot answer a later
  // request with blanks.
  EXPECT_TRUE(Logged("zph: proxy: Skip proxy caching due empty creds"));
  EXPECT_EQ(registry_.exclusive->ReservedSlot4(), rc::kFalse);
}

TEST_F(ProxySettingsTest, ConfiguredCredentialsAreResolvedCachedAndNeverLogged) {
  ASSERT_EQ(Configure(std::string("server=Proxy.Lan\nport=8080\nusername=alice\npassword=") +
                      kPassword + "\n"),
            rc::kOk);
  // One call does two things here: it returns the password in plain form and stores the
  // credentials for later requests.
  ProxyList list = Resolve();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(Utf8(list[0].userName), "alice");
  EXPECT_EQ(Utf8(list[0].password), kPassword);
  EXPECT_TRUE(
      Logged("zph: proxy: Credentials were added to cache for proxy host <Proxy.Lan:8080>"));

  // The same host in another letter case: from the cache, without asking the user.
  ProxyEntry entry = Entry(u"proxy.LAN", 8080);
  ASSERT_EQ(settings_->GetProxyCredentials(nullptr, &entry), rc::kOk);
  EXPECT_EQ(Utf8(entry.userName), "alice");
  EXPECT_EQ(Utf8(entry.password), kPassword);
  EXPECT_EQ(requester_.calls.load(), 0);
  EXPECT_TRUE(Logged("zph: proxy: Cache auth provided"));

  // A second resolution does not cache twice.
  Resolve();
  // The second resolution finds the key in place and leaves the stored entry alone.
  EXPECT_TRUE(Logged("zph: proxy: Already cached"));

  // Another port is another proxy.
  ProxyEntry other = Entry(u"proxy.lan", 8081);
  ASSERT_EQ(settings_->GetProxyCredentials(nullptr, &other), rc::kOk);
  // Port 8081 misses the cache although the host matches, so the user is asked for the first time.
  EXPECT_EQ(requester_.calls.load(), 1);
  EXPECT_EQ(Utf8(other.userName), "bob");
  ExpectNoPasswordInTrace();
}

TEST_F(ProxySettingsTest, AskedOnceThenAnsweredFromTheCacheUntilInvalidated) {
  ProxyEntry entry = Entry(u"gate", 3128);
  entry.password = u16string_t(u"left over");
  ASSERT_EQ(settings_->GetProxyCredentials(nullptr, &entry), rc::kOk);
  EXPECT_EQ(Utf8(entry.userName), "bob");
  EXPECT_EQ(Utf8(entry.password), kPassword);
  EXPECT_TRUE(Logged("zph: proxy: Credentials were added for proxy host <gate:3128>"));
  // The upper-case host must find the entry stored for "gate". Three more requests leave the
  // counter at 1.
  for (int i = 0; i < 3; ++i) {
    ProxyEntry again = Entry(u"GATE", 3128);
    ASSERT_EQ(settings_->GetProxyCredentials(nullptr, &again), rc::kOk);
    EXPECT_EQ(Utf8(again.password), kPassword);
  }
  EXPECT_EQ(requester_.calls.load(), 1);

  ASSERT_EQ(settings_->InvalidateProxyCache(), rc::kOk);
  // One call empties two caches: the network library's, counted here, and the settings' own, which
  // the next request shows by asking the user again.
  EXPECT_EQ(provider_.invalidations, 1);
  EXPECT_TRUE(Logged("zph: proxy: Invalidate proxy cache done"));
  ProxyEntry after = Entry(u"gate", 3128);
  ASSERT_EQ(settings_->GetProxyCredentials(nullptr, &after), rc::kOk);
  EXPECT_EQ(requester_.calls.load(), 2);
  ExpectNoPasswordInTrace();
}

// The call counter runs through the whole test: 1 for "gate", whose refusal is cached, 3 after two
// failures for "other", 5 after a scrambling failure and a retry for "third", and 6 when "gate" is
// asked again after the invalidation.
TEST_F(ProxySettingsTest, RefusalsAreCachedFailuresAreNot) {
  requester_.answer = rc::kFalse;
  for (int i = 0; i < 3; ++i) {
    ProxyEntry entry = Entry(u"gate", 80);
    EXPECT_EQ(settings_->GetProxyCredentials(nullptr, &entry), rc::kCancelled);
    EXPECT_TRUE(entry.userName.empty());
  }
  EXPECT_EQ(requester_.calls.load(), 1);
  // Three passes give one refusal by the user and two answers from the cached refusal, all seen by
  // the caller as kCancelled.
  EXPECT_EQ(CountLines(tracer_.Lines(), "zph: proxy: User don't want to enter proxy credentials"),
            1);
  EXPECT_EQ(CountLines(tracer_.Lines(), "zph: proxy: Cached auth was canceled"), 2);

  requester_.answer = rc::kNotInitialized;
  for (int i = 0; i < 2; ++i) {
    ProxyEntry entry = Entry(u"other", 80);
    // An error from the requester reaches the caller unchanged and stores nothing, so the second
    // pass asks again.
    EXPECT_EQ(settings_->GetProxyCredentials(nullptr, &entry), rc::kNotInitialized);
  }
  EXPECT_EQ(requester_.calls.load(), 3);
  EXPECT_TRUE(Logged("zph: proxy: Can't get proxy credentials with error 0x8000006b"));

  // A scrambling failure caches nothing either.
  requester_.answer = rc::kOk;
  cryptor_.fail_encrypt = rc::kOutOfMemory;
  ProxyEntry entry = Entry(u"third", 80);
  // The user did answer, but the answer could not be scrambled for the cache. The whole request
  // fails, and the entry must not carry the password out.
  EXPECT_EQ(settings_->GetProxyCredentials(nullptr, &entry), rc::kOutOfMemory);
  EXPECT_TRUE(entry.password.empty());
  cryptor_.fail_encrypt = rc::kOk;
  EXPECT_EQ(settings_->GetProxyCredentials(nullptr, &entry), rc::kOk);
  EXPECT_EQ(requester_.calls.load(), 5);

  // After an invalidation the refused host is asked again.
  ASSERT_EQ(settings_->InvalidateProxyCache(), rc::kOk);
  ProxyEntry refused = Entry(u"gate", 80);
  EXPECT_EQ(settings_->GetProxyCredentials(nullptr, &refused), rc::kOk);
  EXPECT_EQ(requester_.calls.load(), 6);
}

// The network library's cache has to be invalidated first; the settings drop their own credentials
// only if that worked.
TEST_F(ProxySettingsTest, FailedInvalidationKeepsTheCredentialCache) {
  ProxyEntry entry = Entry(u"gate", 80);
  ASSERT_EQ(settings_->GetProxyCredentials(nullptr, &entry), rc::kOk);

  oqa::AutoObject<BareProviderImpl> bare;
  locator_.Remove(network_services::IProxyProvider::kIid);
  locator_.Add(network_services::IProxyProvider::kIid, &bare, 0);
  // The provider is found but has no invalidator. With no provider at all, below, the code is the
  // same and only the message tells the two cases apart.
  EXPECT_EQ(settings_->InvalidateProxyCache(), rc::kInterfaceNotSupported);
  EXPECT_TRUE(Logged("zph: proxy: Can't get proxy cache inval with error 0x80000001"));
  // Besides setting up the second case, this takes the local object out of the locator before it
  // goes out of scope.
  locator_.Remove(network_services::IProxyProvider::kIid);
  EXPECT_EQ(settings_->InvalidateProxyCache(), rc::kInterfaceNotSupported);
  EXPECT_TRUE(Logged("zph: proxy: Can't get proxy provider with error 0x80000001"));

  ProxyEntry again = Entry(u"gate", 80);
  ASSERT_EQ(settings_->GetProxyCredentials(nullptr, &again), rc::kOk);
  // Still the one question from the start, so both failed invalidations left the cached
  // credentials in place.
  EXPECT_EQ(requester_.calls.load(), 1);
}

TEST_F(ProxySettingsTest, EntriesAlreadyInTheListComeFirstAndAreOffered) {
  ASSERT_EQ(Configure("server=conf\nport=1\nusername=u\npassword=p"), rc::kOk);
  ProxyList list;
  // Stands for an entry that another source has put into the list before the settings are asked.
  ProxyEntry before = Entry(u"earlier", 9);
  before.userName = u16string_t(u"early");
  before.password = u16string_t(u"pw");
  before.authMethod = 0x1f;
  list.push_back(before);
  const u16string_t url(u"u");
  // The resolution appends to the caller's list and then works through all of it, so credentials
  // brought by earlier entries are cached too.
  ASSERT_EQ(settings_->ResolveProxy(&url, nullptr, nullptr, &list), rc::kOk);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(Utf8(list[0].host), "earlier");
  EXPECT_EQ(Utf8(list[1].host), "conf");
  EXPECT_TRUE(Logged("zph: proxy: 1) host <earlier>, port <9>, auth method <0x1f>"));
  EXPECT_TRUE(Logged("zph: proxy: 2) host <conf>, port <1>, auth method <0x0>"));
  ProxyEntry cached = Entry(u"earlier", 9);
  ASSERT_EQ(settings_->GetProxyCredentials(nullptr, &cached), rc::kOk);
  EXPECT_EQ(Utf8(cached.userName), "early");
  // The answer "early" came from the cache; the requester would have given "bob".
  EXPECT_EQ(requester_.calls.load(), 0);
}

TEST_F(ProxySettingsTest, UnscramblingFailureFailsTheResolution) {
  ASSERT_EQ(Configure("server=conf\nport=1\nusername=u\npassword=p"), rc::kOk);
  // Set after the configuration, which only scrambles. The failure therefore first appears when
  // the resolution needs the plain password, and it must return no half-filled entry.
  cryptor_.fail_decrypt = rc::kInvalidSignature;
  EXPECT_TRUE(Resolve(rc::kInvalidSignature).empty());
  EXPECT_TRUE(Logged("zph: proxy: Can't decrypt proxy with error 0x8000005a"));
}

// A call made on the thread that holds the cache lock while the user answers must not wait on
// itself.
TEST_F(ProxySettingsTest, CallsFromInsideTheQuestionDoNotDeadlock) {
  ASSERT_EQ(Configure("server=conf\nport=1\nusername=u\npassword=p"), rc::kOk);
  int nested = 0;
  requester_.during = [&] {
    // Keeps the callback from running its body again should one of the nested calls reach the
    // requester.
    if (nested++ != 0) return;
    Resolve();
    // The resolution just above has cached the credentials of "conf", so this request is a hit and
    // opens no second question.
    ProxyEntry inner = Entry(u"conf", 1);
    EXPECT_EQ(settings_->GetProxyCredentials(nullptr, &inner), rc::kOk);
    // This empties the cache while the outer question is still open. The outer answer is stored
    // after it, which is why the request for "outer" further down is still a hit.
    EXPECT_EQ(settings_->InvalidateProxyCache(), rc::kOk);
  };
  ProxyEntry entry = Entry(u"outer", 2);
  EXPECT_EQ(settings_->GetProxyCredentials(nullptr, &entry), rc::kOk);
  EXPECT_EQ(Utf8(entry.userName), "bob");
  ProxyEntry again = Entry(u"outer", 2);
  EXPECT_EQ(settings_->GetProxyCredentials(nullptr, &again), rc::kOk);
  EXPECT_EQ(requester_.calls.load(), 1);
}

// A second thread's request waits while the user answers the first, and then gets that answer.
TEST_F(ProxySettingsTest, SecondRequestWaitsForTheFirstAnswer) {
  std::atomic<bool> release{false};
  // Holds the first thread inside the requester until the main thread sets the flag, which gives
  // the second thread time to arrive.
  requester_.during = [&] {
    while (!release.load()) std::this_thread::yield();
  };
  // Each thread writes its own entry and result through references. They are declared before the
  // threads and read only after both joins, so no further locking is needed.
  ProxyEntry first = Entry(u"gate", 80);
  ProxyEntry second = Entry(u"gate", 80);
  oqa::result_t first_result = rc::kUnexpected;
  oqa::result_t second_result = rc::kUnexpected;
  std::thread a([&] { first_result = settings_->GetProxyCredentials(nullptr, &first); });
  while (requester_.calls.load() == 0) std::this_thread::yield();
  // Started only once the requester has been entered, so it is certain which thread asks and which
  // one waits.
  std::thread b([&] { second_result = settings_->GetProxyCredentials(nullptr, &second); });
  // Two such lines mean that both requests have entered the settings. The line has to be logged
  // before the cache lock is taken: the first thread holds that lock until the release, so
  // otherwise this loop would never end.
  while (CountLines(tracer_.Lines(), "Credentials are requested for proxy host <gate:80>") < 2) {
    std::this_thread::yield();
  }
  release = true;
  a.join();
  b.join();
  EXPECT_EQ(first_result, rc::kOk);
  EXPECT_EQ(second_result, rc::kOk);
  EXPECT_EQ(Utf8(second.password), kPassword);
  // One question served both threads: the second found the stored answer once it got the lock.
  EXPECT_EQ(requester_.calls.load(), 1);
}

TEST_F(ProxySettingsTest, InterfacesFactoryAndCallback) {
  // The settings refuse the detector interface although they register a detector with the
  // registry, so it cannot be reached by a query on them.
  static const struct {
    oqa::iid_t iid;
    oqa::result_t result;
  } cases[] = {
      {0, rc::kOk},
      {0xe7f4bab3, rc::kOk},
      {0x4081cb4f, rc::kOk},
      {network_services::IProxyDetector::kIid, rc::kInterfaceNotSupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iid);
    // Each row's reference is released at the end of its pass, so none is left for the allocator
    // check in TearDown.
    objptr_t<oqa::IObject> object;
    EXPECT_EQ(settings_->QueryInterface(c.iid, object.put_void()), c.result);
  }
  auto callback =
      oqa::QueryInterfaceAs<network_services::IProxyAuthenticationCallback>(settings_.get());
  ASSERT_TRUE(callback);
  ProxyEntry entry = Entry(u"gate", 80);
  ASSERT_EQ(callback->GetProxyCredentials(nullptr, &entry), rc::kOk);
  EXPECT_EQ(Utf8(entry.userName), "bob");
  callback = nullptr;

  objptr_t<oqa::IObjectFactory> factory;
  // An unknown class id is refused by the factory function itself, not later by CreateInstance.
  EXPECT_EQ(GetProxySettingsFactory(&locator_, 1, factory.put()), rc::kNotImplemented);
  ASSERT_EQ(GetProxySettingsFactory(&locator_, 0x979b2fe8, factory.put()), rc::kOk);
  objptr_t<network_services::IProxyAuthenticationCallback> made;
  // This makes a second settings object, separate from settings_. The local pointer releases it
  // when the test body ends, before TearDown counts live blocks.
  EXPECT_EQ(factory->CreateInstance(&locator_, 0x4081cb4f, made.put_void()), rc::kOk);
  EXPECT_TRUE(made);
}

TEST_F(ProxySettingsTest, NativeResolverKnowsNoProxy) {
  EXPECT_EQ(platform_lib::CreateNativeProxyResolver(nullptr, nullptr, nullptr),
            rc::kInvalidArgument);
  objptr_t<platform_lib::IProxyResolver> resolver;
  // With a locator and an output pointer given, the null second argument is accepted.
  ASSERT_EQ(platform_lib::CreateNativeProxyResolver(&locator_, nullptr, resolver.put()), rc::kOk);
  ProxyList list;
  list.push_back(Entry(u"kept", 1));
  // Not finding a proxy is reported as kNotFound, and the entry already in the caller's list must
  // survive.
  EXPECT_EQ(resolver->Resolve(nullptr, 1, &list), rc::kNotFound);
  EXPECT_EQ(list.size(), 1u);
  resolver = nullptr;

  objptr_t<platform_lib::IProxyResolver> bare;
  // The concrete type is needed to call Init, so the object is created without a query. After the
  // attach below, bare owns it and created is usable as long as bare holds it.
  oqa::Object<platform_lib::NativeProxyResolver, oqa::LocatorObjectFactory>* created = nullptr;
  ASSERT_EQ(oqa::CreateObjectNoQuery<platform_lib::NativeProxyResolver>(&locator_, &created),
            rc::kOk);
  bare.attach(created);
  // An object made this way has not had its Init call, so Resolve refuses to work.
  EXPECT_EQ(bare->Resolve(nullptr, 1, &list), rc::kNotInitialized);
  // The refused null leaves the object uninitialized, so a proper Init can still follow.
  EXPECT_EQ(created->Init(nullptr), rc::kInvalidArgument);
  objptr_t<oqa::IEnvironment> environment;
  ASSERT_EQ(platform_lib::CreateNativeEnvironment(&locator_, environment.put()), rc::kOk);
  EXPECT_EQ(created->Init(environment.get()), rc::kOk);
  // Init works once; a second call is refused even with the same environment.
  EXPECT_EQ(created->Init(environment.get()), rc::kAlreadyExists);
  EXPECT_TRUE(Logged("zph: linux proxy: NativeProxyResolver 0x"));
}

}  // namespace
}  // namespace zeph
