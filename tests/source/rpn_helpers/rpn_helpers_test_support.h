// Test doubles of the product services the cloud helpers ask for, a locator that counts what it
// is asked, the five helper services made through their factories, and a fixture that runs them
// against the cloud library and its loopback server.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/rpn_requirements.h"
#include "rpn_test_support.h"
#include "source/platform/environment.h"
#include "source/platform/proxy_settings.h"
#include "source/platform/service_test_support.h"
#include "source/rpn_helpers/objects_cache.h"
#include "source/rpn_helpers/rpn_facade.h"
#include "source/rpn_helpers/rpn_helper.h"
#include "source/rpn_helpers/rpn_permissions.h"
#include "source/stores/settings_manager.h"

namespace rpn_helpers::test {

using oqa::objptr_t;
using oqa::result_t;
namespace rc = oqa::rc;

// Why the tests that open sockets cannot run here, or null: the binary enters a network namespace
// of its own before the first test.
const char* NetworkNamespaceProblem();

#define RPN_HELPERS_NEED_OWN_NETWORK()                                          \
  do {                                                                          \
    if (const char* problem = ::rpn_helpers::test::NetworkNamespaceProblem()) { \
      GTEST_SKIP() << problem;                                                  \
    }                                                                           \
  } while (false)

// The table locator of the platform tests, counting what it is asked by interface id; an id in
// `hidden` is answered as not offered, also when the parent has it.
class CountingLocatorImpl : public zeph::test::ServiceLocatorImpl {
 public:
  result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override {
    {
      std::lock_guard lock(mutex_);
      ++asked_[iid];
      if (hidden.count(iid)) {
        *out = nullptr;
        return rc::kInterfaceNotSupported;
      }
    }
    return ServiceLocatorImpl::GetService(iid, key, out);
  }
  int Asked(oqa::iid_t iid) {
    std::lock_guard lock(mutex_);
    return asked_[iid];
  }
  void ResetCounts() {
    std::lock_guard lock(mutex_);
    asked_.clear();
  }
  std::set<oqa::iid_t> hidden;

 private:
  std::mutex mutex_;
  std::map<oqa::iid_t, int> asked_;
};
using CountingLocator = oqa::AutoObject<CountingLocatorImpl>;

// The proxy settings' cache reset, counted.
class ProxyAuthSettingsImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                              public oqa::Implements<zeph::IProxyAuthSettings> {
 public:
  result_t SetProxyConfig(const char16_t*) override { return rc::kNotImplemented; }
  result_t InvalidateProxyCache() override {
    ++invalidations;
    return answer;
  }
  result_t GetProxyCredentials(void*, network_services::ProxyEntry*) override {
    return rc::kNotImplemented;
  }
  result_t ResolveProxy(const oqa::types::u16string_t*, void*, void*,
                        network_services::ProxyList*) override {
    return rc::kNotImplemented;
  }
  std::atomic<int> invalidations{0};
  result_t answer = rc::kOk;
};
using ProxyAuthSettings = oqa::AutoObject<ProxyAuthSettingsImpl>;

// A hash mode that the test sets.
class HashModeImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                     public oqa::Implements<app_ctrl::IHashModeProvider> {
 public:
  result_t GetHashMode(std::uint32_t* out) override {
    ++calls;
    if (oqa::Succeeded(answer)) *out = mode;
    return answer;
  }
  std::uint32_t mode = app_ctrl::kHashModeMd5Sha256;
  result_t answer = rc::kOk;
  std::atomic<int> calls{0};
};
using HashMode = oqa::AutoObject<HashModeImpl>;

// A stream in memory whose writes can come up short, and the factory of such streams.
class MemoryStreamImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                         public oqa::Implements<oqa::IIO> {
 public:
  explicit MemoryStreamImpl(std::uint32_t short_by) : short_by_(short_by) {}
  result_t Read(void* buffer, std::uint32_t size, std::uint32_t* read) override {
    const std::size_t n = std::min<std::size_t>(size, data_.size() - pos_);
    if (n) std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    *read = static_cast<std::uint32_t>(n);
    return rc::kOk;
  }
  result_t Write(const void* data, std::uint32_t size, std::uint32_t* written) override {
    const std::uint32_t n = size > short_by_ ? size - short_by_ : 0;
    data_.replace(pos_, std::min<std::size_t>(n, data_.size() - pos_),
                  static_cast<const char*>(data), n);
    pos_ += n;
    *written = n;
    return rc::kOk;
  }
  result_t Seek(std::uint32_t origin, std::int64_t offset, std::uint64_t* position) override {
    if (origin != oqa::kSeekBegin || offset < 0) return rc::kNotSupported;
    pos_ = std::min<std::size_t>(static_cast<std::size_t>(offset), data_.size());
    if (position) *position = pos_;
    return rc::kOk;
  }
  result_t GetPos(std::uint64_t* position) override {
    *position = pos_;
    return rc::kOk;
  }
  result_t GetSize(std::uint64_t* size) override {
    *size = data_.size();
    return rc::kOk;
  }
  result_t SetSize(std::int64_t) override { return rc::kNotSupported; }
  result_t Flush() override { return rc::kOk; }

 private:
  std::uint32_t short_by_;
  std::string data_;
  std::size_t pos_ = 0;
};

class TempIoFactoryImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                          public oqa::Implements<oqa::ITemporaryIoFactory> {
 public:
  result_t CreateTemporaryIo(oqa::IIO** out) override {
    ++created;
    objptr_t<oqa::IIO> io;
    const result_t r = oqa::CreateSimpleObject<MemoryStreamImpl>(io, nullptr, short_by);
    *out = io.detach();
    return r;
  }
  std::uint32_t short_by = 0;  // bytes every write leaves out
  std::atomic<int> created{0};
};
using TempIoFactory = oqa::AutoObject<TempIoFactoryImpl>;

// The settings manager as far as the hash mode goes; its other operations are not asked.
class SettingsManagerImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                            public oqa::Implements<zeph::ISettingsManager> {
 public:
  std::uint8_t GetHashMode() override {
    ++hash_mode_calls;
    return hash_mode;
  }
  std::uint8_t hash_mode = zeph::kHashModeMd5Sha256;
  std::atomic<int> hash_mode_calls{0};

  result_t Init(const zeph::bl::ProductInfo&, const char16_t*, const char16_t*, const char16_t*,
                bool, bool) override {
    return rc::kNotImplemented;
  }
  result_t GetEngineSettings(avengine::EngineSettings*) override { return rc::kNotImplemented; }
  result_t GetAvengineSettings(zeph::AvengineSettings*) override { return rc::kNotImplemented; }
  bool GetActiveDisinfection() override { return false; }
  result_t SetActiveDisinfection(bool) override { return rc::kNotImplemented; }
  bool GetRebootOnExit() override { return false; }
  result_t SetRebootOnExit() override { return rc::kNotImplemented; }
  result_t GetFormatsForCustomScan(oqa::types::vector_t<std::uint32_t>*) override {
    return rc::kNotImplemented;
  }
  std::uint32_t GetRpnPingTimeout() override { return 0; }
  result_t GetEnvironmentVariables(zeph::EnvironmentVariables*) override {
    return rc::kNotImplemented;
  }
  result_t GetDumpWriterSettings(zeph::DumpWriterSettings*) override { return rc::kNotImplemented; }
  std::uint32_t GetWaitBeforeReboot() override { return 0; }
  result_t GetQuarantineSettings(zeph::QuarantineSettings*) override { return rc::kNotImplemented; }
  result_t GetReportsSettings(zeph::ReportsSettings*) override { return rc::kNotImplemented; }
  result_t GetProductFolder(oqa::types::u16string_t*) override { return rc::kNotImplemented; }
  result_t GetDataFolder(oqa::types::u16string_t*) override { return rc::kNotImplemented; }
  std::uint32_t GetWaitBeforeAD() override { return 0; }
  result_t GetCustomScanThreadpoolSettings(zeph::CustomScanThreadpoolSettings*) override {
    return rc::kNotImplemented;
  }
  result_t GetScanMaxFileSize(std::uint32_t*) override { return rc::kNotImplemented; }
  result_t GetFileLimits(zeph::FileLimits*) override { return rc::kNotImplemented; }
  result_t GetRealTimeProtectionUrl(oqa::types::u16string_t*) override {
    return rc::kNotImplemented;
  }
  result_t GetUpdateUrl(oqa::types::u16string_t*) override { return rc::kNotImplemented; }
  result_t GetConfigUrl(oqa::types::u16string_t*) override { return rc::kNotImplemented; }
  std::uint32_t GetBasesObsoleteDays(bool) override { return 0; }
  result_t GetHelpUrl(oqa::types::u16string_t*) override { return rc::kNotImplemented; }
  bool IsSilentMode() override { return true; }
  result_t GetAvShowUrl(oqa::types::u16string_t*) override { return rc::kNotImplemented; }
  result_t SetAvShowUrl(const char16_t*) override { return rc::kNotImplemented; }
  bool GetLowScanPriority() override { return false; }
  result_t SetLowScanPriority(bool) override { return rc::kNotImplemented; }
  bool IsRunningUnderRoot() override { return true; }
  result_t GetAvShow(bool*) override { return rc::kNotImplemented; }
  result_t SetAvShow(bool) override { return rc::kNotImplemented; }
  result_t GetRefusedInput(oqa::types::string_t*) override { return rc::kNotImplemented; }
  result_t GetConfigError(oqa::types::string_t*) override { return rc::kNotImplemented; }
};
using SettingsManager = oqa::AutoObject<SettingsManagerImpl>;

// A TCP port that takes connections into its backlog; Accepted counts those that came.
class TcpListener {
 public:
  TcpListener(const char* address, std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::listen(fd_, 16) == 0;
  }
  ~TcpListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  bool ok() const { return ok_; }
  // The connections made so far (each closed at once).
  int Accepted() {
    for (int fd; (fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      ::close(fd);
      ++accepted_;
    }
    return accepted_;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  int accepted_ = 0;
};

// A machine id the test sets.
class MachineIdImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                      public oqa::Implements<rpn::requirements::IMachineIdProvider> {
 public:
  result_t GetMachineId(std::uint8_t id[16]) override {
    if (oqa::Succeeded(answer)) std::memcpy(id, bytes, sizeof bytes);
    return answer;
  }
  std::uint8_t bytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  result_t answer = rc::kOk;
};
using MachineId = oqa::AutoObject<MachineIdImpl>;

// A path coder that answers one template for every path.
class PathCoderImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                      public oqa::Implements<rpn::IFilePathCoder> {
 public:
  result_t EncodePath(const char16_t*, const char16_t*, std::uint32_t* template_id,
                      oqa::types::u16string_t* encoded) override {
    if (oqa::Failed(answer)) return answer;
    *template_id = answer_template;
    *encoded = u"coded/path";
    return rc::kOk;
  }
  std::uint32_t answer_template = 0;
  result_t answer = rc::kOk;
};
using PathCoder = oqa::AutoObject<PathCoderImpl>;

// A serializer that answers success with bytes of length 0.
class EmptySerializerImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                            public oqa::Implements<rpn::IBinarySerializer> {
 public:
  result_t Serialize(const void*, const oqa::SerObjDescriptor*, oqa::IAllocator* allocator,
                     std::uint8_t** bytes, std::uint32_t* size) override {
    *bytes = static_cast<std::uint8_t*>(allocator->Alloc(4));
    *size = 0;
    return rc::kOk;
  }
};
using EmptySerializer = oqa::AutoObject<EmptySerializerImpl>;

// Makes one object through a unit's factory getter and answers interface I of it.
template <class I>
objptr_t<I> MakeService(oqa::result_t (*getter)(oqa::IServiceLocator*, oqa::clsid_t,
                                                oqa::IObjectFactory**),
                        oqa::clsid_t clsid, oqa::IServiceLocator* locator,
                        result_t* result = nullptr) {
  objptr_t<oqa::IObjectFactory> factory;
  objptr_t<I> object;
  result_t r = getter(locator, clsid, factory.put());
  if (oqa::Succeeded(r)) r = factory->CreateInstance(locator, I::kIid, object.put_void());
  if (result) *result = r;
  return object;
}

// A trace line that contains text, or the empty text.
inline std::string FindLine(oqa::test::RecordingTracerImpl& tracer, const std::string& text) {
  for (const std::string& line : tracer.Lines()) {
    if (line.find(text) != std::string::npos) return line;
  }
  return {};
}

inline int CountLines(oqa::test::RecordingTracerImpl& tracer, const std::string& text) {
  int n = 0;
  for (const std::string& line : tracer.Lines()) n += line.find(text) != std::string::npos;
  return n;
}

// The five helper services and the product's doubles on one counting locator, whose parent is
// the cloud library's locator with the loopback server of E3's fixture. The library asks the
// permissions checker and the data cache made here.
class HelperTest : public rpn::test::CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    set_up_ = true;
    product.allocator = &env.allocator;
    product.tracer = &env.tracer;
    product.parent = &locator;
    ASSERT_EQ(zeph::EnvironmentController::Create(&product, environment.put()), rc::kOk);
    product.Add(oqa::IEnvironment::kIid, static_cast<oqa::IEnvironment*>(environment.get()));
    product.Add(zeph::IProxyAuthSettings::kIid, &proxy);
    product.Add(oqa::ITemporaryIoFactory::kIid, &temp_io);
    product.Add(app_ctrl::IHashModeProvider::kIid, &hash_mode);
    permissions = MakeService<IRpnPermissionSettings>(GetRpnPermissionsFactory,
                                                      RpnPermissionsImpl::kClassId, &product);
    ASSERT_TRUE(permissions);
    checker_face = oqa::QueryInterfaceAs<rpn::requirements::IPermissionsChecker>(permissions.get());
    locator.checker = checker_face.get();
    objects_cache =
        MakeService<rpn::IDataCache>(GetObjectsCacheFactory, ObjectsCacheImpl::kClassId, &product);
    ASSERT_TRUE(objects_cache);
    locator.cache = objects_cache.get();
    helper = MakeService<RPN_Lib::IZephRpnHelper>(RPN_Lib::GetRpnHelperFactory,
                                                  RPN_Lib::RpnHelperImpl::kClassId, &product);
    ASSERT_TRUE(helper);
    SetConsent(kRpnStateAll);
    Apply();
  }
  void TearDown() override {
    if (set_up_) CloudTest::TearDown();
  }

  void SetConsent(std::uint32_t state) { ASSERT_EQ(permissions->SetState(&state), rc::kOk); }
  void SetCheckHosts(const char16_t* first, const char16_t* second) {
    if (first) {
      ASSERT_EQ(environment->SetVariable(u"RpnCheckHost1", first), rc::kOk);
    }
    if (second) {
      ASSERT_EQ(environment->SetVariable(u"RpnCheckHost2", second), rc::kOk);
    }
  }
  // A new table of path variables (the table keeps the first value a name gets).
  void UseVariables(std::initializer_list<std::pair<const char16_t*, const char16_t*>> variables) {
    product.Remove(oqa::IEnvironment::kIid);
    environment = nullptr;
    ASSERT_EQ(zeph::EnvironmentController::Create(&product, environment.put()), rc::kOk);
    product.Add(oqa::IEnvironment::kIid, static_cast<oqa::IEnvironment*>(environment.get()));
    for (const auto& [name, value] : variables) {
      ASSERT_EQ(environment->SetVariable(name, value), rc::kOk);
    }
  }
  // Drops the library's services, so that the next ones see new settings and a new status.
  void Renew() {
    locator.Clear();
    Apply();
  }
  bool Traced(const std::string& text) { return !FindLine(env.tracer, text).empty(); }
  // Where the trace stands now, and the lines written since, each with its level.
  std::size_t Mark() { return env.tracer.Lines().size(); }
  std::vector<std::pair<std::uint32_t, std::string>> LinesSince(std::size_t mark) {
    std::lock_guard lock(env.tracer.mutex);
    std::vector<std::pair<std::uint32_t, std::string>> lines;
    for (std::size_t i = mark; i < env.tracer.lines.size(); ++i) {
      lines.emplace_back(env.tracer.levels[i], env.tracer.lines[i]);
    }
    return lines;
  }
  // The information, warning and error lines since mark that begin with the helper's tag,
  // without it.
  std::vector<std::string> HelperLinesSince(std::size_t mark) {
    std::vector<std::string> out;
    for (const auto& [level, line] : LinesSince(mark)) {
      if (level <= oqa::tracer::kTraceInfo && line.rfind(kHelperTag, 0) == 0) {
        out.push_back(line.substr(sizeof kHelperTag - 1));
      }
    }
    return out;
  }
  RPN_Lib::RpnHelperImpl& helper_impl() {
    return *static_cast<RPN_Lib::RpnHelperImpl*>(helper.get());
  }
  static constexpr char kHelperTag[] = "zph: rpnlib: ";

  CountingLocator product;
  objptr_t<zeph::IEnvironmentController> environment;
  ProxyAuthSettings proxy;
  TempIoFactory temp_io;
  HashMode hash_mode;
  objptr_t<IRpnPermissionSettings> permissions;
  objptr_t<rpn::requirements::IPermissionsChecker> checker_face;
  objptr_t<rpn::IDataCache> objects_cache;
  objptr_t<RPN_Lib::IZephRpnHelper> helper;

 private:
  bool set_up_ = false;
};

// HelperTest with the cloud library offline (no endpoint): nothing opens a socket.
class OfflineHelperTest : public HelperTest {
 protected:
  void SetUp() override {
    HelperTest::SetUp();
    settings.endpoint = "";
    Renew();
  }
};

// HelperTest with the loopback server answering as the cloud service does: a status, scripted
// reputation answers and statistics records taken; in the binary's own network namespace.
class CloudHelperTest : public HelperTest {
 protected:
  void SetUp() override {
    RPN_HELPERS_NEED_OWN_NETWORK();
    HelperTest::SetUp();
    SetHandler([this](const rpn::test::LoopbackRequest& request) {
      std::lock_guard lock(answers_mutex);
      if (request.Path() == "/v1/status") {
        return rpn::test::LoopbackReply{
            200, online ? R"({"status":"online"})" : R"({"status":"offline"})"};
      }
      if (request.Path() == "/v1/reputation") {
        return rpn::test::LoopbackReply{200, R"({"items":[)" + reputation_item + "]}"};
      }
      if (request.Path().rfind("/v1/stats/", 0) == 0)
        return rpn::test::LoopbackReply{stats_status, "{}"};
      return rpn::test::LoopbackReply{200, "{}"};
    });
  }
  // The requests the server saw since the count given, by path.
  std::vector<rpn::test::LoopbackRequest> RequestsSince(std::size_t count) {
    const std::vector<rpn::test::LoopbackRequest> all = server->requests();
    return std::vector<rpn::test::LoopbackRequest>(all.begin() + static_cast<std::ptrdiff_t>(count),
                                                   all.end());
  }
  // A facade request of one MD5 hash: its result, and the verdict in *verdict.
  result_t FacadeReputation(std::uint32_t* verdict) {
    const auto facade = MakeService<avengine::IRpnFacade>(GetAmRpnFacadeFactory,
                                                          AmRpnFacadeImpl::kClassId, &product);
    if (!facade) return rc::kUnexpected;
    rpn::engine::ReputationItem item;
    item.flags = rpn::engine::kItemHasMd5;
    item.md5[0] = 0x42;
    rpn::engine::ReputationAnswer answer;
    rpn::engine::ReputationQuery query;
    query.count = 1;
    query.items = &item;
    query.answers = &answer;
    const result_t r = facade->ForwardRequest("reputation", &query, 2000, 0);
    *verdict = answer.verdict;
    return r;
  }

  std::mutex answers_mutex;
  bool online = true;
  std::string reputation_item = R"({"verdict":"unknown"})";
  int stats_status = 200;  // the answer to a statistics record
};

}  // namespace rpn_helpers::test
