// rpn::HttpClient over libcurl: one easy handle per request, one worker with a multi handle for
// the asynchronous ones.
#include "modules/rpn/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/network_proxy.h"

namespace rpn {

using oqa::result_t;
namespace rc = oqa::rc;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceWarning;

// Carries out HTTP requests either on the calling thread, through Perform and Connect, or on one
// worker thread that Submit and Post feed. Each request is a Job that Configure checks and sets up
// before curl runs it, and Finish turns curl's result into a library code. The queues, the active_
// count and the stop flags are shared under mutex_, while transfers on the multi handle are driven
// by the worker alone. Shutdown refuses new work, waits for active_ to reach zero, cancels what is
// left and joins the worker.
#define HTTP_TAG "zph: rpn: "

namespace {

// Clients may be constructed on several threads at once; call_once makes the later ones wait until
// curl's global setup is done.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string ToUtf8(const oqa::types::u16string_t& text) {
  std::string out(oqa::text::Utf8LengthOfUtf16(text.begin(), text.end()), '\0');
  oqa::text::WriteUtf16AsUtf8(text.begin(), text.end(), out.data());
  return out;
}

// clear() only resets the length, so the bytes are overwritten first; volatile keeps the compiler
// from dropping writes nobody reads.
void Wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

// Folds ASCII letters only, whatever the locale: 'A' (65) becomes 'a' (97), and bytes of other
// characters stay as they are.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

struct UrlParts {
  std::string scheme;
  std::string host;
  bool userinfo = false;
};

// Splits off the lower-cased scheme and host, dropping the port and the brackets of an IPv6 host:
// "[::1]:80" gives "::1". When userinfo is set, host still holds text from before the '@' ("u@h"
// stays "u@h"), so callers must test userinfo before they use host.
bool SplitUrl(const std::string& url, UrlParts* parts) {
  const std::size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  parts->scheme = Lower(url.substr(0, colon));
  const std::size_t start = colon + 3;
  // The authority ends at the first of these characters, so an '@' or ':' in a path or query is
  // not taken for part of it.
  const std::size_t end = url.find_first_of("/?#", start);
  std::string authority =
      url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (authority.find('@') != std::string::npos) parts->userinfo = true;
  if (authority.empty()) return false;
  if (authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    parts->host = authority.substr(1, close - 1);
  } else {
    parts->host = authority.substr(0, authority.find(':'));
  }
  parts->host = Lower(parts->host);
  return !parts->host.empty();
}

}  // namespace

// Replaces whatever precedes the last '@' of the authority, so "u:p@h/x@y" is logged as
// "***@h/x@y". A URL without user information comes back unchanged.
std::string RedactUrl(const std::string& url) {
  const std::size_t colon = url.find("://");
  const std::size_t start = colon == std::string::npos ? 0 : colon + 3;
  const std::size_t end = url.find_first_of("/?#", start);
  const std::size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
  if (at == std::string::npos || at < start) return url;
  return url.substr(0, start) + "***@" + url.substr(at + 1);
}

// Judges the text alone and resolves no names. In host byte order the top octet of an IPv4 address
// is left after the shift, so the whole 127 block counts. Short forms such as "127.1" fail
// inet_pton and are not loopback; an IPv6 host must be given without brackets.
bool IsLoopbackHost(const std::string& host) {
  const std::string h = Lower(host);
  if (h == "localhost" || h == "::1") return true;
  in_addr addr{};
  if (inet_pton(AF_INET, h.c_str(), &addr) == 1) return (ntohl(addr.s_addr) >> 24) == 127;
  return false;
}

bool ParseConnectTo(const std::string& entry, std::string* host, std::string* target_host) {
  // HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT; either host may be empty or a [v6] address.
  std::vector<std::string> parts;
  std::size_t i = 0;
  // The <= lets a trailing ':' yield a last empty field, so "h:1:t:" has four parts. Reading up to
  // five is enough to notice an entry with too many, which the size check then refuses.
  while (i <= entry.size() && parts.size() < 5) {
    std::string part;
    if (i < entry.size() && entry[i] == '[') {
      const std::size_t close = entry.find(']', i);
      if (close == std::string::npos) return false;
      part = entry.substr(i + 1, close - i - 1);
      i = close + 1;
      // A bracketed host must end its field, so text between ']' and the next ':' is refused.
      if (i < entry.size() && entry[i] != ':') return false;
    } else {
      const std::size_t next = entry.find(':', i);
      part = entry.substr(i, next == std::string::npos ? std::string::npos : next - i);
      i = next == std::string::npos ? entry.size() : next;
    }
    parts.push_back(part);
    if (i >= entry.size()) break;
    ++i;  // the ':'
  }
  if (parts.size() != 4) return false;
  // An empty port is allowed. Limiting the others to five digits before std::stoul means the
  // conversion can't overflow: "65535" passes, "65536" doesn't.
  for (int p : {1, 3}) {
    const std::string& port = parts[p];
    if (port.empty()) continue;
    if (port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    if (std::stoul(port) > 65535) return false;
  }
  for (int p : {0, 2}) {
    for (char c : parts[p]) {
      // The cast keeps bytes above 127 from comparing as negative and being refused as control
      // characters.
      if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '@') return false;
    }
  }
  // Either output may be null, and neither is written unless the whole entry is valid.
  if (host) *host = parts[0];
  if (target_host) *target_host = parts[2];
  return true;
}

// Returns an empty string for an acceptable URL, otherwise the end of the sentence that Configure
// logs after "it". Plain http passes only if the host is loopback and no matching connect_to entry
// leads away from loopback.
std::string CheckUrl(const std::string& url, const std::vector<std::string>& connect_to) {
  UrlParts parts;
  if (!SplitUrl(url, &parts)) return "is not a URL";
  if (parts.userinfo) return "carries user information";
  if (parts.scheme == "https") return {};
  if (parts.scheme != "http") return "uses a scheme other than https";
  if (!IsLoopbackHost(parts.host)) return "is plain http to a host that is not loopback";
  for (const std::string& entry : connect_to) {
    std::string host, target;
    if (!ParseConnectTo(entry, &host, &target)) continue;  // refused by curl's own check
    // An entry with an empty host applies to every host, and an empty target keeps the original
    // one. Ports aren't compared, so an entry for another port still counts.
    if (!host.empty() && Lower(host) != parts.host) continue;
    if (!target.empty() && !IsLoopbackHost(target)) {
      return "is plain http redirected to a host that is not loopback";
    }
  }
  return {};
}

// curl holds pointers to the Job and to its request body, so a Job must stay at one address with
// its body untouched until the transfer ends.
struct HttpClient::Job {
  HttpRequest request;
  HttpResponse response;
  HttpDone done;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* connect_to = nullptr;
  std::size_t cap = 0;
  // Tells an abort by WriteBody from other write errors, which curl reports with the same code.
  bool over_cap = false;
  bool proxied = false;
  // Limits a request to one retry with credentials; a second 407 goes to the caller as the answer.
  bool credentials_given = false;
  network_services::ProxyEntry proxy;

  ~Job() {
    // The handle goes first because it still refers to both lists. Freeing a null list does
    // nothing.
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_slist_free_all(connect_to);
  }
};

namespace {

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* job = static_cast<HttpClient::Job*>(user);
  const std::size_t n = size * count;
  // Counts bytes as they arrive, so it also holds for answers that announce no length. With a cap
  // of 1000 and 900 bytes stored, a block of 100 is kept and one of 101 stops the transfer.
  if (job->response.body.size() + n > job->cap) {
    job->over_cap = true;
    return 0;  // curl stops with CURLE_WRITE_ERROR
  }
  job->response.body.append(data, n);
  return n;
}

}  // namespace

HttpClient::HttpClient(HttpSettings settings, oqa::IServiceLocator* locator, oqa::ITracer* tracer)
    : settings_(std::move(settings)), locator_(locator), tracer_(tracer) {
  GlobalInit();
  multi_ = curl_multi_init();
  if (!multi_) throw std::bad_alloc();
  // The thread starts last, because WorkerLoop reads multi_ straight away.
  worker_ = std::thread([this] { WorkerLoop(); });
}

HttpClient::~HttpClient() {
  // The worker has to be joined before the multi handle it uses is freed.
  Shutdown(std::chrono::milliseconds(2000));
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

// job.request must be complete before this call, since curl is given pointers into it. Callers
// report false as kAccessDenied, whatever the cause.
bool HttpClient::Configure(void* handle, Job& job, bool connect_only) {
  CURL* easy = static_cast<CURL*>(handle);
  UrlParts parts;
  // A bare TCP connection sends nothing, so only its address has to be sound.
  const std::string why = connect_only ? (!SplitUrl(job.request.url, &parts) || parts.userinfo
                                              ? std::string("is not a plain address")
                                              : std::string())
                                       : CheckUrl(job.request.url, settings_.connect_to);
  if (!why.empty()) {
    OQA_TRACE(tracer_, kTraceError)
        << HTTP_TAG "Refusing URL <" << RedactUrl(job.request.url) << ">: it " << why;
    return false;
  }
  SplitUrl(job.request.url, &parts);
  // Zero means the configured timeout. It also caps the connect phase: with 5000 ms for connecting
  // and 2000 ms for the request, connecting gets 2000 ms.
  const std::uint32_t timeout =
      job.request.timeout_ms ? job.request.timeout_ms : settings_.request_timeout_ms;
  bool ok = true;
  // One failed option is enough to refuse the request, so a transfer never starts with part of its
  // settings missing.
  auto set = [&ok](CURLcode c) { ok = ok && c == CURLE_OK; };
  set(curl_easy_setopt(easy, CURLOPT_URL, job.request.url.c_str()));
  set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, parts.scheme == "http" ? "http" : "https"));
  set(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
  if (!settings_.ca_file.empty()) {
    set(curl_easy_setopt(easy, CURLOPT_CAINFO, settings_.ca_file.c_str()));
  }
  set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(std::min(settings_.connect_timeout_ms, timeout))));
  set(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout)));
  if (!settings_.connect_to.empty()) {
    for (const std::string& entry : settings_.connect_to) {
      // On failure curl returns null and leaves the old list intact; the separate variable keeps
      // that list owned by the job.
      curl_slist* grown = curl_slist_append(job.connect_to, entry.c_str());
      if (!grown) return false;
      job.connect_to = grown;
    }
    set(curl_easy_setopt(easy, CURLOPT_CONNECT_TO, job.connect_to));
  }
  if (connect_only) {
    set(curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L));
  } else {
    job.cap = settings_.body_cap;
    set(curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(settings_.body_cap)));
    set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteBody));
    set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &job));
    // The empty "Expect:" removes the header curl may add to larger POSTs, which would make it
    // wait for an interim answer before sending the body.
    for (const std::string& h :
         {std::string("Accept: application/json"), "Content-Type: " + job.request.content_type,
          std::string("Expect:")}) {
      curl_slist* grown = curl_slist_append(job.headers, h.c_str());
      if (!grown) return false;
      job.headers = grown;
    }
    set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, job.headers));
    // curl doesn't copy the body, and a retry after 407 sends it again from the same place. The
    // explicit size allows zero bytes inside it.
    if (job.request.post) {
      set(curl_easy_setopt(easy, CURLOPT_POST, 1L));
      set(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, job.request.body.data()));
      set(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(job.request.body.size())));
    } else {
      set(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
    }
  }
  // The proxy is the product's answer for this URL, never the environment's.
  std::string proxy_url;
  if (auto provider = oqa::GetServiceAs<network_services::IProxyProvider>(locator_.get())) {
    network_services::ProxyList list;
    const std::u16string wide(job.request.url.begin(), job.request.url.end());
    if (oqa::Succeeded(provider->GetProxies(wide.c_str(), &list))) {
      for (const network_services::ProxyEntry& e : list) {
        // The first entry with a host wins; later ones are not tried if it fails.
        if (e.host.empty()) continue;
        job.proxy = e;
        // A ':' in the host means IPv6 and needs brackets: host "::1" with port 3128 becomes
        // "[::1]:3128".
        const std::string host = ToUtf8(e.host);
        proxy_url = "http://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) +
                    ":" + std::to_string(e.port);
        break;
      }
    }
  }
  // An empty proxy string is still handed to curl, because leaving the option unset would let it
  // read the environment variables.
  job.proxied = !proxy_url.empty();
  set(curl_easy_setopt(easy, CURLOPT_PROXY, proxy_url.c_str()));
  set(curl_easy_setopt(easy, CURLOPT_NOPROXY, ""));
  if (job.proxied) {
    set(curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP)));
    set(curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY)));
  }
  if (!ok) {
    OQA_TRACE(tracer_, kTraceError) << HTTP_TAG "Can't set up a request";
  }
  return ok;
}

// Asks the product for the proxy's credentials once; curl keeps its own copies.
bool HttpClient::AddProxyCredentials(Job& job) {
  if (!job.proxied || job.credentials_given) return false;
  // Set before asking, so a missing callback or a refusal also uses up the attempt.
  job.credentials_given = true;
  auto callback = oqa::GetServiceAs<network_services::IProxyAuthenticationCallback>(locator_.get());
  if (!callback) return false;
  network_services::ProxyEntry entry = job.proxy;
  const result_t r = callback->GetProxyCredentials(nullptr, &entry);
  if (oqa::Failed(r) || entry.userName.empty()) {
    OQA_TRACE(tracer_, kTraceWarning)
        << HTTP_TAG "No credentials for the proxy, error 0x" << std::hex << r;
    return false;
  }
  std::string user = ToUtf8(entry.userName);
  std::string password = ToUtf8(entry.password);
  const bool ok = curl_easy_setopt(job.easy, CURLOPT_PROXYUSERNAME, user.c_str()) == CURLE_OK &&
                  curl_easy_setopt(job.easy, CURLOPT_PROXYPASSWORD, password.c_str()) == CURLE_OK;
  Wipe(user);
  Wipe(password);
  // WriteBody appends, so the body of the 407 answer has to go before the second attempt.
  job.response = HttpResponse{};
  job.over_cap = false;
  return ok;
}

// Any HTTP answer is kOk, even a 404 or 500; callers must look at the status themselves.
result_t HttpClient::Finish(Job& job, int code) {
  if (code == CURLE_OK) {
    curl_easy_getinfo(job.easy, CURLINFO_RESPONSE_CODE, &job.response.status);
    OQA_TRACE(tracer_, kTraceDebug)
        << HTTP_TAG << (job.request.post ? "POST <" : "GET <") << RedactUrl(job.request.url)
        << (job.proxied ? "> through a proxy" : ">") << " answered HTTP "
        << static_cast<unsigned>(job.response.status);
    return rc::kOk;
  }
  // Comes before the general case because WriteBody's abort reaches here as an ordinary write
  // error.
  if (job.over_cap || code == CURLE_FILESIZE_EXCEEDED) {
    OQA_TRACE(tracer_, kTraceError)
        << HTTP_TAG "Answer of <" << job.request.url << "> is larger than "
        << static_cast<unsigned long long>(job.cap) << " bytes";
    return rc::kFileIsTooBig;
  }
  OQA_TRACE(tracer_, kTraceDebug) << HTTP_TAG "Request <" << job.request.url << "> failed: "
                                  << curl_easy_strerror(static_cast<CURLcode>(code));
  if (code == CURLE_OPERATION_TIMEDOUT) return rc::kOperationTimeout;
  return rc::kNetworkError;
}

result_t HttpClient::Perform(const HttpRequest& request, HttpResponse* response) {
  if (!response) return rc::kInvalidArgument;
  Job job;
  job.request = request;
  job.easy = curl_easy_init();
  if (!job.easy) return rc::kOutOfMemory;
  if (!Configure(job.easy, job, false)) return rc::kAccessDenied;
  CURLcode code = curl_easy_perform(job.easy);
  result_t r = Finish(job, code);
  // The retry reuses the same easy handle, so everything Configure set still applies.
  if (r == rc::kOk && job.response.status == 407 && AddProxyCredentials(job)) {
    code = curl_easy_perform(job.easy);
    r = Finish(job, code);
  }
  // On failure the caller's response is left as it was.
  if (r == rc::kOk) *response = std::move(job.response);
  return r;
}

result_t HttpClient::Connect(const std::string& url, std::uint32_t timeout_ms, void** handle) {
  if (!handle) return rc::kInvalidArgument;
  *handle = nullptr;
  auto job = std::make_unique<Job>();
  job->request.url = url;
  // The configured connect timeout is both default and ceiling: at 3000 ms, 0 and 10000 both give
  // 3000, while 500 stays 500.
  job->request.timeout_ms = std::min(timeout_ms ? timeout_ms : settings_.connect_timeout_ms,
                                     settings_.connect_timeout_ms);
  job->easy = curl_easy_init();
  if (!job->easy) return rc::kOutOfMemory;
  if (!Configure(job->easy, *job, true)) return rc::kAccessDenied;
  const CURLcode code = curl_easy_perform(job->easy);
  if (code != CURLE_OK) return Finish(*job, code);
  *handle = job.release();
  // The caller now owns the job behind the opaque handle and has to give it back through
  // CloseConnection.
  return rc::kOk;
}

// Accepts only a handle from Connect, once; null does nothing. Deleting the Job cleans up the easy
// handle and with it the connection.
void HttpClient::CloseConnection(void* handle) noexcept { delete static_cast<Job*>(handle); }

// curl lets other threads call this one function on a multi handle in use. A wakeup sent before
// the worker starts polling isn't lost: the next poll returns at once.
void HttpClient::Wake() { curl_multi_wakeup(static_cast<CURLM*>(multi_)); }

// After kOk, done runs once on the worker thread, with kCancelled if Shutdown gives up on it.
// After any other result it is never called.
result_t HttpClient::Submit(HttpRequest request, HttpDone done) {
  if (!done) return rc::kInvalidArgument;
  auto job = std::make_unique<Job>();
  job->request = std::move(request);
  job->done = std::move(done);
  job->easy = curl_easy_init();
  if (!job->easy) return rc::kOutOfMemory;
  if (!Configure(job->easy, *job, false)) return rc::kAccessDenied;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return rc::kCancelled;
    // active_ covers queued and running requests as well as posted tasks, so tasks also use up
    // room under this limit, though Post itself doesn't check it.
    if (active_ >= settings_.max_pending) return rc::kInsufficientResources;
    ++active_;
    incoming_.push_back(std::move(job));
  }
  Wake();
  return rc::kOk;
}

// fn runs on the worker and holds up all its transfers meanwhile. kOk means queued, not done: a
// cancelling shutdown drops tasks that haven't started.
result_t HttpClient::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return rc::kCancelled;
    ++active_;
    tasks_.push_back(std::move(fn));
  }
  Wake();
  return rc::kOk;
}

void HttpClient::WorkerLoop() {
  CURLM* multi = static_cast<CURLM*>(multi_);
  std::vector<std::unique_ptr<Job>> running;
  // done is called without the mutex, so it may call Submit or Post. The job is destroyed before
  // active_ drops, so when Shutdown sees zero no callback or transfer is left.
  auto complete = [this](std::unique_ptr<Job> job, result_t r) {
    try {
      job->done(r, job->response);
    } catch (...) {
      OQA_TRACE(tracer_, kTraceError) << HTTP_TAG "A completion failed";
    }
    job.reset();
    std::lock_guard lock(mutex_);
    --active_;
    idle_.notify_all();
  };
  for (;;) {
    std::deque<std::unique_ptr<Job>> fresh;
    std::deque<std::function<void()>> tasks;
    bool cancel = false;
    {
      std::lock_guard lock(mutex_);
      fresh.swap(incoming_);
      tasks.swap(tasks_);
      cancel = cancel_;
    }
    if (cancel) {
      // Running jobs must leave the multi handle before their easy handle is freed; fresh ones
      // were never added to it. A done that submits again here gets kCancelled, because stopping_
      // is already set.
      for (auto& job : running) {
        curl_multi_remove_handle(multi, job->easy);
        complete(std::move(job), rc::kCancelled);
      }
      for (auto& job : fresh) complete(std::move(job), rc::kCancelled);
      // Tasks are counted off without being run.
      for (std::size_t i = 0; i < tasks.size(); ++i) {
        std::lock_guard lock(mutex_);
        --active_;
      }
      std::lock_guard lock(mutex_);
      idle_.notify_all();
      return;
    }
    for (auto& fn : tasks) {
      try {
        fn();
      } catch (...) {
        OQA_TRACE(tracer_, kTraceError) << HTTP_TAG "A worker task failed";
      }
      std::lock_guard lock(mutex_);
      --active_;
      idle_.notify_all();
    }
    for (auto& job : fresh) {
      if (curl_multi_add_handle(multi, job->easy) != CURLM_OK) {
        complete(std::move(job), rc::kUnexpected);
        continue;
      }
      running.push_back(std::move(job));
    }
    int still = 0;
    curl_multi_perform(multi, &still);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = std::find_if(running.begin(), running.end(),
                             [&](const auto& j) { return j->easy == msg->easy_handle; });
      if (it == running.end()) continue;
      std::unique_ptr<Job> job = std::move(*it);
      running.erase(it);
      curl_multi_remove_handle(multi, job->easy);
      result_t r = Finish(*job, msg->data.result);
      // The handle was removed above because curl restarts a finished transfer only when it is
      // added anew. The job keeps its place in active_, and done waits for the second result.
      if (r == rc::kOk && job->response.status == 407 && AddProxyCredentials(*job) &&
          curl_multi_add_handle(multi, job->easy) == CURLM_OK) {
        running.push_back(std::move(job));
        continue;
      }
      complete(std::move(job), r);
    }
    {
      std::lock_guard lock(mutex_);
      if (stopping_ && running.empty() && incoming_.empty() && tasks_.empty() && !cancel_) {
        if (active_ == 0) return;
      }
    }
    // Sleeps until a socket is ready, curl has a timer due, Wake is called or a second has passed.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
}

// Must not be called from a completion or a task, as the worker would then wait for itself. A
// later call finds the thread already joined and returns.
void HttpClient::Shutdown(std::chrono::milliseconds wait) noexcept {
  {
    std::unique_lock lock(mutex_);
    if (!worker_.joinable()) return;
    // From here Submit and Post refuse work, so active_ can only fall.
    stopping_ = true;
    Wake();
    if (!idle_.wait_for(lock, wait, [this] { return active_ == 0; })) {
      OQA_TRACE(tracer_, kTraceWarning)
          << HTTP_TAG "Cancelling " << static_cast<unsigned long long>(active_)
          << " requests at shutdown";
      cancel_ = true;
    }
  }
  // The worker may be polling again by now, and this makes it see cancel_ without waiting out the
  // poll.
  Wake();
  worker_.join();
}

}  // namespace rpn
