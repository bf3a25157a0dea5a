// An HTTP/1.1 server on 127.0.0.1 for tests: port 0, scripted answers, delays and failures, a
// log of the requests it saw; it can stand as a proxy that wants credentials. It stops, and
// joins its threads, when it is destroyed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rpn::test {

struct LoopbackRequest {
  std::string method;
  std::string target;                          // as sent: origin form, or absolute through a proxy
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string Path() const;  // the target's path without the query, also for absolute targets
};

struct LoopbackReply {
  int status = 200;
  std::string body;
  std::vector<std::string> headers;  // extra "Name: value" lines
  int delay_ms = 0;                  // before answering; cut short when the server stops
  bool drop = false;                 // close the connection without an answer
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<LoopbackReply(const LoopbackRequest&)>;
  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // As a proxy: a request without "Proxy-Authorization: Basic <user:password>" gets 407.
  void RequireProxyCredentials(const std::string& user, const std::string& password);

  std::vector<LoopbackRequest> requests() const;
  int connections() const { return connections_.load(); }
  // Waits (bounded) until at least n requests were logged.
  bool WaitForRequests(std::size_t n, int timeout_ms) const;
  void Stop();

 private:
  void Accept();
  void Serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<LoopbackRequest> log_;
  std::string proxy_authorization_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// A statistics body back as named fields: "hdr.os_version" -> its JSON text.
std::map<std::string, std::string> DecodeStatBody(const std::string& body);

}  // namespace rpn::test
