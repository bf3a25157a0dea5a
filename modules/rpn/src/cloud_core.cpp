// The library's shared state and the requests behind every service.
#include "cloud_core.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"

namespace rpn {

using oqa::objptr_t;
using oqa::result_t;
namespace rc = oqa::rc;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;

namespace {

// Keeps one shared Core alive for as long as somebody holds it, and carries out on it the requests
// for status, reputation, statistics and p2p streams. A request first passes Online, then Allowed
// for its feature, and only then reaches the HTTP client. Synchronous calls wait in Perform;
// asynchronous ones finish in callbacks on the client's worker thread, which update counters,
// queue and drains under mutex_ and wake waiters through changed_. Queued statistics leave one at
// a time: Pump submits a record and its completion starts the next.
std::mutex g_mutex;
CloudSettings g_settings;
// A weak reference: the Core goes with its last holder, and the next AcquireCore builds a new one.
std::weak_ptr<Core> g_core;

// True when no HTTP answer came at all. Callers take it as a sign that the cloud is offline,
// unlike a bad or refused answer.
bool IsTransportFailure(result_t r) { return r == rc::kNetworkError || r == rc::kOperationTimeout; }

std::string Utf8(const oqa::types::u16string_t& text) {
  std::string out(oqa::text::Utf8LengthOfUtf16(text.begin(), text.end()), '\0');
  oqa::text::WriteUtf16AsUtf8(text.begin(), text.end(), out.data());
  return out;
}

std::string HexId(std::uint32_t id) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%x", id);
  return buffer;
}

std::string HexBytes(const std::uint8_t* p, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[p[i] >> 4]);
    s.push_back(kDigits[p[i] & 15]);
  }
  return s;
}

std::string PercentEncode(const char* text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // A null text gives an empty string. Other bytes than unreserved ones are encoded singly, so "a
  // b" becomes "a%20b" and a multi-byte UTF-8 character becomes several escapes.
  for (const char* c = text; c && *c; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
        u == '.' || u == '_' || u == '~') {
      out.push_back(static_cast<char>(u));
    } else {
      out.push_back('%');
      out.push_back(kDigits[u >> 4]);
      out.push_back(kDigits[u & 15]);
    }
  }
  return out;
}

std::uint64_t NowFileTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Counts 100 ns ticks since 1601; the constant is the distance to the Unix epoch. One second and
  // 500 ns after that epoch gives 116444736010000005.
  return static_cast<std::uint64_t>(ts.tv_sec) * 10000000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 100u + 116444736000000000ull;
}

bool Success(const HttpResponse& response) {
  return response.status >= 200 && response.status < 300;
}

}  // namespace

// A record copied through its descriptor's helper; destroyed the same way.
struct Core::Queued {
  void* copy = nullptr;
  // Kept by pointer only, so the descriptor and its helper have to outlive the queued record.
  const oqa::SerObjDescriptor* descriptor = nullptr;
  objptr_t<oqa::IAllocator> allocator;
  oqa::types::u16string_t key;
  ~Queued() {
    // copy stays null when the helper could not create it, and then there is nothing to destroy or
    // free.
    if (copy) {
      descriptor->helper->Destroy(copy);
      allocator->Free(copy);
    }
  }
};

// Values missing from the element keep those of base. Just the two time-outs are checked here; the
// endpoint and the connect-to entries are checked when the Core is built.
CloudSettings WithModuleConfig(const CloudSettings& base, const app_core::ModuleConfig& config,
                               std::vector<std::string>* notes) {
  CloudSettings s = base;
  const app_core::ConfigElement& cloud = config.Element("cloud");
  if (const auto v = cloud.Get("endpoint")) s.endpoint = *v;
  if (const auto v = cloud.Get("caFile")) s.http.ca_file = *v;
  static const struct {
    const char* name;
    std::uint32_t HttpSettings::*field;
  } kTimeouts[] = {
      {"connectTimeout", &HttpSettings::connect_timeout_ms},
      {"requestTimeout", &HttpSettings::request_timeout_ms},
  };
  for (const auto& t : kTimeouts) {
    const auto v = cloud.Get(t.name);
    if (!v) continue;
    char* end = nullptr;
    errno = 0;
    const unsigned long ms = std::strtoul(v->c_str(), &end, 10);
    // Takes 1 to 600000 and nothing after the digits: "5000" passes, while "5000ms", "0" and ""
    // keep the base value. errno was cleared before the call because strtoul sets it only on
    // overflow.
    if (v->empty() || *end != '\0' || errno != 0 || ms == 0 || ms > 600000) {
      notes->push_back("Config <cloud." + std::string(t.name) + "> value <" + *v +
                       "> is not valid; default <" + std::to_string(s.http.*t.field) + "> is used");
      continue;
    }
    s.http.*t.field = static_cast<std::uint32_t>(ms);
  }
  if (const auto v = cloud.Get("connectTo")) {
    // The configured list replaces the base's instead of adding to it, so a blank value empties
    // it.
    s.http.connect_to.clear();
    std::size_t at = 0;
    while (at < v->size()) {
      const std::size_t begin = v->find_first_not_of(" \t\r\n", at);
      if (begin == std::string::npos) break;
      // The last entry has no blank after it, and min turns npos into the end of the string:
      // "a:1:b:2 c:3:d:4" gives the ranges 0 to 7 and 8 to 15.
      const std::size_t end = std::min(v->find_first_of(" \t\r\n", begin), v->size());
      s.http.connect_to.push_back(v->substr(begin, end - begin));
      at = end;
    }
  }
  return s;
}

void SetCloudSettings(const CloudSettings& settings) {
  std::lock_guard lock(g_mutex);
  g_settings = settings;
  // Holders of the current Core go on with the old settings; the next AcquireCore makes one with
  // the new settings.
  g_core.reset();
}

// The lock is held while the Core is built, so two first callers can't make two. Later callers
// share the Core made with the first caller's locator; their own is not used. If building throws,
// g_core is left as it was and the next call tries again.
std::shared_ptr<Core> AcquireCore(oqa::IServiceLocator* locator) {
  std::lock_guard lock(g_mutex);
  if (auto core = g_core.lock()) return core;
  std::vector<std::string> notes;
  auto core = std::make_shared<Core>(
      locator, WithModuleConfig(g_settings, *app_core::GetModuleConfig(), &notes));
  // The notes wait until here because the tracer comes with the Core.
  for (const std::string& note : notes) {
    OQA_TRACE(core->tracer(), kTraceWarning) << RPN_TAG << note;
  }
  g_core = core;
  return core;
}

// An empty or refused endpoint is not an error: the object is built without an HTTP client and its
// services work offline. Only a missing allocator throws.
Core::Core(oqa::IServiceLocator* locator, CloudSettings settings)
    : settings_(std::move(settings)), locator_(locator) {
  oqa::GetServiceAs(locator, 0, tracer_);
  oqa::GetServiceAs(locator, 0, allocator_);
  if (!allocator_) {
    throw oqa::ResultCodeException(__FILE__, __LINE__, rc::kNotInitialized, "no allocator");
  }
  while (!settings_.endpoint.empty() && settings_.endpoint.back() == '/') {
    settings_.endpoint.pop_back();
  }
  if (settings_.endpoint.empty()) return;
  const std::string why = CheckUrl(settings_.endpoint, settings_.http.connect_to);
  if (!why.empty()) {
    OQA_TRACE(tracer_, kTraceError)
        << RPN_TAG "Refusing cloud endpoint <" << RedactUrl(settings_.endpoint) << ">: it " << why;
    // The reason has just been logged, so Online need not add that no endpoint is configured.
    offline_said_ = true;
    return;
  }
  for (const std::string& entry : settings_.http.connect_to) {
    // One malformed entry turns the whole client off, rather than letting requests go to a host
    // the entry was meant to redirect.
    if (!ParseConnectTo(entry, nullptr, nullptr)) {
      OQA_TRACE(tracer_, kTraceError) << RPN_TAG "Refusing connectTo <" << entry << ">";
      offline_said_ = true;
      return;
    }
  }
  http_ = std::make_unique<HttpClient>(settings_.http, locator, tracer_.get());
  // Set last, so Online returning true implies that http_ exists.
  usable_ = true;
}

Core::~Core() {
  // Callbacks on the worker use this object through a raw pointer, so the worker has to be stopped
  // before any member goes. Sends cancelled here put their record back into queue_, which is why
  // the queue is cleared afterwards.
  if (http_) http_->Shutdown(std::chrono::milliseconds(2000));
  http_.reset();
  std::lock_guard lock(mutex_);
  queue_.clear();
}

bool Core::Online() noexcept {
  if (usable_) return true;
  // The exchange lets one caller log the message, once per Core, even when several threads arrive
  // together.
  if (!offline_said_.exchange(true)) {
    OQA_TRACE(tracer_, kTraceInfo) << RPN_TAG "Cloud endpoint is not configured; working offline";
  }
  return false;
}

// Blocks when in doubt: without a checker, or with any result other than kOk, kFalse included, the
// feature is off. The answer is not cached, so a change counts from the next request on.
bool Core::Allowed(std::uint32_t feature) noexcept {
  auto checker = oqa::GetServiceAs<requirements::IPermissionsChecker>(locator_.get());
  if (!checker) {
    OQA_TRACE(tracer_, kTraceDebug)
        << RPN_TAG "No permission checker; feature 0x" << std::hex << feature << " blocked";
    return false;
  }
  const result_t r = checker->CheckPermission(feature);
  if (r != rc::kOk) {
    OQA_TRACE(tracer_, kTraceDebug)
        << RPN_TAG "Feature 0x" << std::hex << feature << " blocked with 0x" << r;
    return false;
  }
  return true;
}

std::string Core::Url(const std::string& path) const { return settings_.endpoint + path; }

std::chrono::milliseconds Core::WaitBound() const {
  // The longest a request should take, plus a second of slack: 15000 + 5000 + 1000 = 21000 ms with
  // the default settings.
  return std::chrono::milliseconds(settings_.http.request_timeout_ms) +
         std::chrono::milliseconds(settings_.http.connect_timeout_ms) +
         std::chrono::milliseconds(1000);
}

// Takes mutex_ itself, so callers must not hold it. The steady clock keeps the age of the answer
// right when the system time is changed.
void Core::SetStatus(bool online) {
  std::lock_guard lock(mutex_);
  status_known_ = true;
  status_online_ = online;
  status_time_ = std::chrono::steady_clock::now();
}

// Gives kOk for online and kFalse for offline, unconfigured or blocked; an error code means that
// an answer came but could not be used, or that the request failed in another way.
result_t Core::Status() {
  if (!Online()) return rc::kFalse;
  if (!Allowed(FeatureId(kFeatureDiscovery))) return rc::kFalse;
  {
    std::lock_guard lock(mutex_);
    // Offline is remembered like online: with 60000 ms an answer is reused at 59999 ms and asked
    // for again at 60000. The lock is released before the request, so two threads with a stale
    // status may both ask.
    if (status_known_ && std::chrono::steady_clock::now() - status_time_ <
                             std::chrono::milliseconds(settings_.status_ttl_ms)) {
      return status_online_ ? rc::kOk : rc::kFalse;
    }
  }
  HttpRequest request;
  request.url = Url("/v1/status");
  HttpResponse response;
  result_t r = http_->Perform(request, &response);
  // Silence counts as an answer and is kept for the same time, which spares callers a time-out on
  // each call. Malformed answers below are not stored, so the next call asks again.
  if (IsTransportFailure(r)) {
    SetStatus(false);
    return rc::kFalse;
  }
  if (oqa::Failed(r)) return r;
  if (response.status != 200) {
    OQA_TRACE(tracer_, kTraceError)
        << RPN_TAG "Status answer with HTTP status " << static_cast<unsigned>(response.status);
    return rc::kInvalidResult;
  }
  bool online = false;
  r = ParseStatusBody(response.body, &online);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer_, kTraceError) << RPN_TAG "Bad status answer, error 0x" << std::hex << r;
    return r;
  }
  SetStatus(online);
  return online ? rc::kOk : rc::kFalse;
}

result_t Core::StartDiscovery() {
  if (!Online()) return rc::kFalse;
  if (!Allowed(FeatureId(kFeatureDiscovery))) return rc::kFalse;
  HttpRequest request;
  request.url = Url("/v1/status");
  // Capturing this is sound because the destructor stops the worker first. An unusable answer
  // leaves the stored status alone, as nobody waits for an error here.
  return http_->Submit(std::move(request), [this](result_t r, HttpResponse& response) {
    bool online = false;
    if (IsTransportFailure(r)) {
      SetStatus(false);
    } else if (oqa::Succeeded(r) && response.status == 200 &&
               oqa::Succeeded(ParseStatusBody(response.body, &online))) {
      SetStatus(online);
    }
  });
}

result_t Core::Connect(const RpnEndpoint* endpoint, std::uint32_t timeout_ms, void** handle) {
  if (!endpoint || !handle) return rc::kInvalidArgument;
  *handle = nullptr;
  if (!Online()) return rc::kNetworkError;
  if (!Allowed(FeatureId(kFeatureDiscovery))) return rc::kProhibited;
  const std::string host(endpoint->host.data(), endpoint->host.size());
  const std::string port(endpoint->port.data(), endpoint->port.size());
  // These characters would change how the URL built below is split, for example "user@host" or
  // "host/path".
  if (host.empty() || host.find_first_of("/@?#[] ") != std::string::npos || port.empty() ||
      port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
    return rc::kInvalidArgument;
  }
  const bool v6 = host.find(':') != std::string::npos;
  return http_->Connect("http://" + (v6 ? "[" + host + "]" : host) + ":" + port + "/", timeout_ms,
                        handle);
}

bool Core::CacheGet(const std::string& key, std::vector<std::uint8_t>* value) {
  auto cache = oqa::GetServiceAs<IDataCache>(locator_.get());
  if (!cache) return false;
  byte_vector_t k;
  for (char c : key) k.push_back(static_cast<std::uint8_t>(c));
  byte_vector_t v;
  std::int32_t tag = 0;
  // Anything but kOk is a miss, and so is a missing cache service; the caller then asks the cloud.
  if (cache->Get(k, v, tag) != rc::kOk) return false;
  value->assign(v.begin(), v.end());
  return true;
}

void Core::CachePut(const std::string& key, const void* data, std::size_t size, std::int32_t tag) {
  auto cache = oqa::GetServiceAs<IDataCache>(locator_.get());
  if (!cache) return;
  byte_vector_t k;
  for (char c : key) k.push_back(static_cast<std::uint8_t>(c));
  byte_vector_t v;
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) v.push_back(p[i]);
  // The result is dropped on purpose: a value that was not stored just costs another request
  // later.
  cache->Put(k, v, tag);
}

namespace {
std::string AnswerKey(const engine::ReputationItem& item) {
  // An item with both hashes is filed under its SHA-256 alone, so reading and writing have to go
  // through this function to agree. The 64 and 32 hex digits keep the two kinds of key apart.
  if (item.flags & engine::kItemHasSha256) return "rpn:rep:" + HexBytes(item.sha256, 32);
  return "rpn:rep:" + HexBytes(item.md5, 16);
}
}  // namespace

// Answers what it can from the cache and asks the cloud for the rest in batches. On an error some
// answers may already be filled in, so the result has to be checked before any is used.
result_t Core::Reputation(const engine::ReputationItem* items, std::size_t count,
                          engine::ReputationAnswer* answers, std::uint32_t timeout_ms) {
  if (count == 0) return rc::kOk;
  if (!items || !answers) return rc::kInvalidArgument;
  // Checks all items before the first request, as an item without a hash has no key and can't be
  // asked about.
  for (std::size_t i = 0; i < count; ++i) {
    if (!(items[i].flags & (engine::kItemHasMd5 | engine::kItemHasSha256))) {
      return rc::kInvalidArgument;
    }
  }
  if (!Online()) return rc::kNotReady;
  if (!Allowed(FeatureId(kFeatureReputation))) return rc::kProhibited;
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < count; ++i) {
    answers[i] = engine::ReputationAnswer{};
    std::vector<std::uint8_t> cached;
    if (CacheGet(AnswerKey(items[i]), &cached) &&
        cached.size() == sizeof(engine::ReputationAnswer)) {
      std::memcpy(&answers[i], cached.data(), cached.size());
      continue;
    }
    // Keeps the item's place in the caller's array, since the batches hold just the items that are
    // not cached.
    missing.push_back(i);
  }
  constexpr std::size_t kBatch = 100;
  // With 250 missing items the batches have 100, 100 and 50 entries.
  for (std::size_t first = 0; first < missing.size(); first += kBatch) {
    const std::size_t n = std::min(kBatch, missing.size() - first);
    std::vector<engine::ReputationItem> batch(n);
    for (std::size_t k = 0; k < n; ++k) batch[k] = items[missing[first + k]];
    HttpRequest request;
    request.post = true;
    request.url = Url("/v1/reputation");
    request.body = BuildReputationBody(batch.data(), n);
    // Applies to each batch, so a call with several batches may take several times as long; 0
    // selects the configured time-out.
    request.timeout_ms = timeout_ms;
    HttpResponse response;
    result_t r = http_->Perform(request, &response);
    if (IsTransportFailure(r)) SetStatus(false);
    if (oqa::Failed(r)) return r;
    if (response.status != 200) return rc::kInvalidResult;
    std::vector<engine::ReputationAnswer> got(n);
    r = ParseReputationBody(response.body, n, got.data());
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer_, kTraceError) << RPN_TAG "Bad reputation answer, error 0x" << std::hex << r;
      return r;
    }
    for (std::size_t k = 0; k < n; ++k) {
      // Answers come in the order of the batch: with missing = {2, 5}, got[1] belongs to
      // answers[5].
      answers[missing[first + k]] = got[k];
      // An unknown object may get a verdict soon, so that answer is not cached and the next call
      // asks again.
      if (got[k].verdict != kVerdictUnknown) {
        CachePut(AnswerKey(batch[k]), &got[k], sizeof got[k],
                 static_cast<std::int32_t>(got[k].verdict));
      }
    }
  }
  return rc::kOk;
}

bool Core::ToItem(const HipsRequest* request, engine::ReputationItem* item) {
  if (!request) return false;
  const bool md5 = request->hashKind == kHashKindMd5 || request->hashKind == kHashKindBoth;
  const bool sha = request->hashKind == kHashKindSha256 || request->hashKind == kHashKindBoth;
  // Each hash the kind announces needs its pointer; otherwise the memcpy below would read through
  // null.
  if ((!md5 && !sha) || (md5 && !request->md5) || (sha && !request->sha256)) return false;
  if (md5) {
    item->flags |= engine::kItemHasMd5;
    std::memcpy(item->md5, request->md5, 16);
  }
  if (sha) {
    item->flags |= engine::kItemHasSha256;
    std::memcpy(item->sha256, request->sha256, 32);
  }
  return true;
}

void Core::FillResponse(const engine::ReputationAnswer& answer, HipsResponse* response) {
  // The name may fill its array without a terminator, so the search stops at the array's size.
  const std::size_t n = strnlen(answer.name, sizeof answer.name);
  oqa::types::u16string_t name;
  oqa::text::Utf8ToUtf16(answer.name, answer.name + n, name);
  response->name = name;
  response->verdict = answer.verdict;
  response->danger = answer.danger;
  std::memcpy(response->policy, answer.policy, sizeof response->policy);
}

result_t Core::HipsSync(const HipsRequest* request, HipsResponse* response) {
  engine::ReputationItem item;
  if (!response || !ToItem(request, &item)) return rc::kInvalidArgument;
  engine::ReputationAnswer answer;
  const result_t r = Reputation(&item, 1, &answer, 0);
  if (oqa::Failed(r)) return r;
  FillResponse(answer, response);
  return rc::kOk;
}

// On success the callback gets exactly one answer, from the worker thread; on a failed return it
// gets none and the result says why.
result_t Core::HipsAsync(const HipsRequest* request, rvk::IHipsResponseCallback* callback) {
  engine::ReputationItem item;
  if (!callback || !ToItem(request, &item)) return rc::kInvalidArgument;
  if (!Online()) return rc::kNotReady;
  if (!Allowed(FeatureId(kFeatureReputation))) return rc::kProhibited;
  // The reference goes before the request counts as answered, so that a flush that returns
  // leaves nothing of the caller's behind on the worker.
  struct Pending {
    objptr_t<rvk::IHipsResponseCallback> callback;
  };
  // The callbacks copy their captures, so the reference sits in one shared place from which the
  // first call moves it out.
  auto pending = std::make_shared<Pending>();
  pending->callback.copy_from(callback);
  auto answer_once = [this, pending](result_t r, const engine::ReputationAnswer* answer) {
    objptr_t<rvk::IHipsResponseCallback> target = std::move(pending->callback);
    // A second call finds the reference gone and returns before the counter is touched, so a
    // request is counted down once.
    if (!target) return;
    HipsResponse response;
    if (answer) FillResponse(*answer, &response);
    target->OnResponse(r, oqa::Succeeded(r) && answer ? &response : nullptr);
    target = nullptr;
    std::lock_guard lock(mutex_);
    --hips_outstanding_;
    changed_.notify_all();
  };
  {
    std::lock_guard lock(mutex_);
    // Counted before it is queued, because the worker may answer before Submit or Post returns
    // here.
    ++hips_outstanding_;
  }
  std::vector<std::uint8_t> cached;
  result_t r;
  if (CacheGet(AnswerKey(item), &cached) && cached.size() == sizeof(engine::ReputationAnswer)) {
    engine::ReputationAnswer answer;
    std::memcpy(&answer, cached.data(), cached.size());
    // A cached answer also goes through the worker, so the callback does not run inside this call,
    // where the caller might hold its own locks.
    r = http_->Post([answer_once, answer] { answer_once(rc::kOk, &answer); });
  } else {
    HttpRequest http_request;
    http_request.post = true;
    http_request.url = Url("/v1/reputation");
    http_request.body = BuildReputationBody(&item, 1);
    r = http_->Submit(std::move(http_request),
                      [this, answer_once, item](result_t r, HttpResponse& response) {
                        if (IsTransportFailure(r)) SetStatus(false);
                        engine::ReputationAnswer answer;
                        // Each step runs only if the one before succeeded, so r ends as the first
                        // failure and answer is read only when it was parsed.
                        if (oqa::Succeeded(r) && response.status != 200) r = rc::kInvalidResult;
                        if (oqa::Succeeded(r)) r = ParseReputationBody(response.body, 1, &answer);
                        if (oqa::Succeeded(r) && answer.verdict != kVerdictUnknown) {
                          CachePut(AnswerKey(item), &answer, sizeof answer,
                                   static_cast<std::int32_t>(answer.verdict));
                        }
                        answer_once(r, oqa::Succeeded(r) ? &answer : nullptr);
                      });
  }
  // Nothing was queued, so no callback will come: the reference is dropped and the count taken
  // back here to keep HipsFlush from waiting in vain.
  if (oqa::Failed(r)) {
    pending->callback = nullptr;
    std::lock_guard lock(mutex_);
    --hips_outstanding_;
    changed_.notify_all();
  }
  return r;
}

// Waits until no request is outstanding, including those started by other threads meanwhile.
// Called from inside OnResponse it can only time out, as that request is counted down after the
// callback returns.
result_t Core::HipsFlush() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, WaitBound(), [this] { return hips_outstanding_ == 0; })
             ? rc::kOk
             : rc::kOperationTimeout;
}

// Sends the bytes as they are and at once, without the queue; begin equal to end sends an empty
// body. Any 2xx status is success.
result_t Core::SendStat(std::uint32_t type_id, const std::uint8_t* begin, const std::uint8_t* end) {
  if (!begin || end < begin) return rc::kInvalidArgument;
  if (!Online()) return rc::kNotReady;
  if (!Allowed(type_id)) return rc::kProhibited;
  HttpRequest request;
  request.post = true;
  request.url = Url("/v1/stats/" + HexId(type_id));
  request.body.assign(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
  HttpResponse response;
  const result_t r = http_->Perform(request, &response);
  if (IsTransportFailure(r)) SetStatus(false);
  if (oqa::Failed(r)) return r;
  return Success(response) ? rc::kOk : rc::kInvalidResult;
}

// Copies the record into the queue and returns without waiting, so kOk means queued, not sent.
result_t Core::PostStat(const RecordRequest& request, const oqa::types::u16string_t& key) {
  if (!request.record || !request.descriptor || !request.descriptor->helper) {
    return rc::kInvalidArgument;
  }
  if (!Online()) return rc::kNotReady;
  if (!Allowed(request.descriptor->typeId)) return rc::kProhibited;
  auto queued = std::make_shared<Queued>();
  queued->descriptor = request.descriptor;
  queued->allocator = allocator_;
  queued->key = key;
  // The caller's record lives only for this call.
  queued->copy = request.descriptor->helper->Create(request.record, allocator_.get());
  if (!queued->copy) return rc::kOutOfMemory;
  std::size_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    // A full queue gives up its oldest records. It is a loop because a record put back after a
    // failed send can take the queue one over the limit: at 1001 with a limit of 1000, two go
    // before the new one is added.
    while (settings_.queue && queue_.size() >= settings_.queue) {
      queue_.pop_front();
      dropped = ++dropped_;
    }
    if (settings_.queue == 0) return rc::kInsufficientResources;
    queue_.push_back(std::move(queued));
  }
  if (dropped) {
    OQA_TRACE(tracer_, kTraceWarning)
        << RPN_TAG "Statistics queue is full; dropped the oldest record ("
        << static_cast<unsigned long long>(dropped) << " dropped so far)";
  }
  // The result may be ignored: the record is queued already, and a later Pump takes it along.
  http_->Post([this] { Pump(); });
  return rc::kOk;
}

// Runs on the worker: one record in flight at a time, the next one from its completion.
void Core::Pump() {
  // Goes round again only when a record was discarded; once one is submitted, its completion
  // carries on.
  for (;;) {
    std::shared_ptr<Queued> next;
    {
      std::lock_guard lock(mutex_);
      // Tested and set under one lock, so of two pumps one takes a record and the other leaves;
      // the completion of the record in flight picks up what is left.
      if (in_flight_) return;
      if (queue_.empty()) break;
      next = queue_.front();
      queue_.pop_front();
      in_flight_ = true;
    }
    std::string body;
    // The permission may have been withdrawn since the record was queued. A record that is blocked
    // or can't be serialized is dropped, so that it does not hold up those behind it.
    bool ok = Allowed(next->descriptor->typeId);
    if (ok) {
      try {
        body = SerializeRecord(next->copy, next->descriptor);
      } catch (...) {
        oqa::HandleException(tracer_, RPN_TAG "Can't serialize a queued record: ");
        ok = false;
      }
    }
    if (!ok) {
      std::lock_guard lock(mutex_);
      in_flight_ = false;
      continue;
    }
    HttpRequest request;
    request.post = true;
    request.url = Url("/v1/stats/" + HexId(next->descriptor->typeId));
    request.body = std::move(body);
    const result_t r =
        http_->Submit(std::move(request), [this, next](result_t r, HttpResponse& response) {
          const bool sent = oqa::Succeeded(r) && Success(response);
          if (sent) UpdateSendInfo(next->key);
          bool stop = false;
          {
            std::lock_guard lock(mutex_);
            in_flight_ = false;
            // A record the service answered with an error status is not put back, since sending it
            // again could repeat for ever; just lost connections and cancelled requests keep
            // theirs, at the front to preserve the order.
            if (IsTransportFailure(r) || r == rc::kCancelled) {
              // Unreachable: keep the record for the next drain.
              queue_.push_front(next);
              stop = true;
            }
          }
          if (!sent && !stop) {
            OQA_TRACE(tracer_, kTraceWarning)
                << RPN_TAG "A statistics record was refused, error 0x" << std::hex << r
                << ", HTTP status " << std::dec << static_cast<unsigned>(response.status);
          }
          // Does not try again by itself, which would spin while the cloud is away. The drains are
          // ended with records still queued; the next PostStat or StartDrain pumps again.
          if (stop) {
            // A cancelled request says nothing about whether the cloud can be reached.
            if (r != rc::kCancelled) SetStatus(false);
            FinishDrains();
          } else {
            Pump();
          }
        });
    if (oqa::Failed(r)) {
      {
        std::lock_guard lock(mutex_);
        in_flight_ = false;
        // The completion will not run when Submit fails, so the record is put back and the flag
        // cleared here.
        queue_.push_front(next);
      }
      break;
    }
    return;
  }
  FinishDrains();
}

void Core::FinishDrains() {
  std::vector<std::shared_ptr<Drain>> finished;
  {
    std::lock_guard lock(mutex_);
    // A record is still on its way, and its completion will end the drains.
    if (in_flight_) return;
    // The list is taken over under the lock but the events are called without it, so a handler may
    // call back into this object.
    finished.swap(drains_);
  }
  for (auto& drain : finished) {
    objptr_t<app_core::task_manager::task::ITaskStopEvents> events = std::move(drain->events);
    if (events) events->OnTaskStopped();
    events = nullptr;
    std::lock_guard lock(mutex_);
    // Set after the event was delivered and released, so once WaitDrain returns kOk the handler is
    // no longer in use.
    drain->done = true;
    changed_.notify_all();
  }
}

result_t Core::StartDrain(const std::shared_ptr<Drain>& drain) {
  if (!Online()) {
    // Nothing can be sent: the task is over at once.
    objptr_t<app_core::task_manager::task::ITaskStopEvents> events = std::move(drain->events);
    if (events) events->OnTaskStopped();
    std::lock_guard lock(mutex_);
    drain->done = true;
    return rc::kOk;
  }
  if (!Allowed(FeatureId(kFeatureRpnq))) return rc::kProhibited;
  {
    std::lock_guard lock(mutex_);
    // Registered before the pump is posted, so that the worker finds the drain even if it runs at
    // once.
    drains_.push_back(drain);
  }
  const result_t r = http_->Post([this] { Pump(); });
  if (oqa::Failed(r)) {
    std::lock_guard lock(mutex_);
    // The caller learns of the failure from the result, so the drain is taken out and a later
    // FinishDrains does not report it.
    drains_.erase(std::remove(drains_.begin(), drains_.end(), drain), drains_.end());
  }
  return r;
}

result_t Core::WaitDrain(const std::shared_ptr<Drain>& drain) {
  std::unique_lock lock(mutex_);
  // Twice WaitBound, 42 seconds with the defaults, for the queue as a whole. A time-out just ends
  // the wait: the drain stays registered and still gets its event.
  const auto bound = WaitBound() * 2;
  return changed_.wait_for(lock, bound, [&] { return drain->done; }) ? rc::kOk
                                                                     : rc::kOperationTimeout;
}

result_t Core::UpdateSendInfo(const oqa::types::u16string_t& key) {
  const std::uint64_t now = NowFileTime();
  {
    std::lock_guard lock(mutex_);
    send_times_[std::u16string(key.begin(), key.end())] = now;
  }
  std::uint8_t bytes[8];
  // Writes the lowest byte first whatever the machine's byte order: 0x0102 is stored as 02 01 and
  // six zeros.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(now >> (8 * i));
  CachePut("rpn:sent:" + Utf8(key), bytes, sizeof bytes, 0);
  return rc::kOk;
}

// Only a malformed key is an error. Offline, blocked and failed status requests all give kFalse,
// so the caller skips the record instead of handling a failure.
result_t Core::StatNeeded(const oqa::types::u16string_t& key) {
  std::uint32_t type_id = 0;
  if (!ParseStatKey(key.begin(), key.end(), &type_id)) return rc::kInvalidArgument;
  if (!Online()) return rc::kFalse;
  if (!Allowed(type_id)) return rc::kFalse;
  const result_t r = Status();
  return r == rc::kOk ? rc::kOk : rc::kFalse;
}

result_t Core::SendP2p(oqa::IIO* io, const char* name, std::uint32_t mode) {
  if (!io || (mode != kP2pModePlain && mode != kP2pModeFlagged)) return rc::kInvalidArgument;
  if (!Online()) return rc::kNotReady;
  if (!Allowed(FeatureId(kFeatureP2p))) return rc::kProhibited;
  // Starts from the beginning wherever the caller left the stream.
  result_t r = io->Seek(oqa::kSeekBegin, 0, nullptr);
  if (oqa::Failed(r)) return r;
  HttpRequest request;
  request.post = true;
  request.content_type = "application/octet-stream";
  request.url = Url("/v1/p2p?name=" + PercentEncode(name) + "&mode=" + std::to_string(mode));
  std::vector<char> chunk(1u << 16);
  for (;;) {
    std::uint32_t got = 0;
    r = io->Read(chunk.data(), static_cast<std::uint32_t>(chunk.size()), &got);
    if (oqa::Failed(r)) return r;
    if (got == 0) break;
    // The body is collected in memory, so the limit is checked before each append: with the
    // default 33554432 bytes pass and one more fails, with nothing sent.
    if (request.body.size() + got > settings_.p2p_cap) {
      OQA_TRACE(tracer_, kTraceError)
          << RPN_TAG "P2p stream is larger than "
          << static_cast<unsigned long long>(settings_.p2p_cap) << " bytes";
      return rc::kFileIsTooBig;
    }
    request.body.append(chunk.data(), got);
  }
  HttpResponse response;
  r = http_->Perform(request, &response);
  if (IsTransportFailure(r)) SetStatus(false);
  if (oqa::Failed(r)) return r;
  return Success(response) ? rc::kOk : rc::kInvalidResult;
}

}  // namespace rpn
