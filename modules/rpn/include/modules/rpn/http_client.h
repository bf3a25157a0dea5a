// rpn::HttpClient: HTTPS requests over libcurl, synchronous on the caller's thread or
// asynchronous on one worker thread, with the product's proxy and the configured limits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "component/oqa/rtl/objptr.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/tracer/itracer.h"

namespace rpn {

struct HttpSettings {
  std::uint32_t connect_timeout_ms = 5000;
  std::uint32_t request_timeout_ms = 15000;
  std::string ca_file;                  // empty: the system's certificate store
  std::vector<std::string> connect_to;  // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT"
  std::size_t body_cap = 1u << 20;      // largest response body taken
  std::size_t max_pending = 256;        // asynchronous requests queued or running
};

struct HttpRequest {
  bool post = false;
  std::string url;
  std::string body;
  std::string content_type = "application/json";
  std::uint32_t timeout_ms = 0;  // 0: the configured request time-out
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Called once on the worker thread; a result of 0 means an HTTP answer arrived (any status).
using HttpDone = std::function<void(oqa::result_t result, HttpResponse& response)>;

// Why a URL may not be used: empty when it may. Only https, plain http only to a loopback host
// (127.0.0.0/8, ::1, localhost) whose connect-to targets are loopback too, and no user
// information in the authority.
std::string CheckUrl(const std::string& url, const std::vector<std::string>& connect_to);
// Whether one connect-to entry is well formed.
bool ParseConnectTo(const std::string& entry, std::string* host, std::string* target_host);
bool IsLoopbackHost(const std::string& host);
// The URL with any user information replaced, for log lines.
std::string RedactUrl(const std::string& url);

class HttpClient {
 public:
  // locator gives the proxy provider and the proxy authentication callback; tracer may be null.
  HttpClient(HttpSettings settings, oqa::IServiceLocator* locator, oqa::ITracer* tracer);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // 0 with the answer; 0x80010116 unreachable, 0x80000221 timed out, 0x80000078 body over the
  // cap, 0x80000045 refused URL.
  oqa::result_t Perform(const HttpRequest& request, HttpResponse* response);
  // Queues the request for the worker; done is called exactly once unless this fails.
  oqa::result_t Submit(HttpRequest request, HttpDone done);
  // Runs fn on the worker thread (after the requests it is handling now).
  oqa::result_t Post(std::function<void()> fn);
  // A TCP connection (no request sent) to url's host and port within timeout_ms; the handle
  // is closed by CloseConnection.
  oqa::result_t Connect(const std::string& url, std::uint32_t timeout_ms, void** handle);
  static void CloseConnection(void* handle) noexcept;

  // Refuses new work, waits up to `wait` for what runs, then cancels the rest (each done gets
  // 0x80000051) and joins the worker.
  void Shutdown(std::chrono::milliseconds wait) noexcept;

  struct Job;

 private:
  void WorkerLoop();
  bool Configure(void* easy, Job& job, bool connect_only);
  bool AddProxyCredentials(Job& job);
  oqa::result_t Finish(Job& job, int curl_code);
  void Wake();

  HttpSettings settings_;
  oqa::objptr_t<oqa::IServiceLocator> locator_;
  oqa::ITracer* tracer_;
  void* multi_ = nullptr;

  std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<std::unique_ptr<Job>> incoming_;
  std::deque<std::function<void()>> tasks_;
  std::size_t active_ = 0;  // jobs queued, running or being finished
  bool stopping_ = false;
  bool cancel_ = false;
  std::thread worker_;
};

}  // namespace rpn
