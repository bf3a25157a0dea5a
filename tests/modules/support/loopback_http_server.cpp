// The tests' loopback HTTP server: one thread per connection (bounded), answers closed after
// each request.
#include "loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

namespace rpn::test {
namespace {

constexpr std::size_t kMaxBody = 64u << 20;
constexpr std::size_t kMaxConnections = 256;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

std::string Base64(const std::string& in) {
  static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16 |
                       static_cast<unsigned char>(in[i + 1]) << 8 |
                       static_cast<unsigned char>(in[i + 2]);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const unsigned v =
        static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8;
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}

// Reads until the headers end and the body is whole; false on a closed or broken connection.
bool ReadRequest(int fd, LoopbackRequest* request, const std::atomic<bool>& stopping) {
  std::string data;
  std::size_t header_end = std::string::npos;
  std::size_t need = 0;
  char buffer[65536];
  for (;;) {
    if (header_end != std::string::npos && data.size() >= header_end + 4 + need) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 200);
    if (stopping.load()) return false;
    if (ready <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
    if (header_end == std::string::npos) {
      header_end = data.find("\r\n\r\n");
      if (header_end == std::string::npos) continue;
      std::size_t line_end = data.find("\r\n");
      const std::string first = data.substr(0, line_end);
      const std::size_t s1 = first.find(' ');
      const std::size_t s2 = first.find(' ', s1 + 1);
      if (s1 == std::string::npos || s2 == std::string::npos) return false;
      request->method = first.substr(0, s1);
      request->target = first.substr(s1 + 1, s2 - s1 - 1);
      std::size_t pos = line_end + 2;
      while (pos < header_end) {
        const std::size_t e = data.find("\r\n", pos);
        const std::string line = data.substr(pos, e - pos);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
          std::string value = line.substr(colon + 1);
          while (!value.empty() && value.front() == ' ') value.erase(0, 1);
          request->headers[Lower(line.substr(0, colon))] = value;
        }
        pos = e + 2;
      }
      auto length = request->headers.find("content-length");
      need = length == request->headers.end() ? 0 : std::stoull(length->second);
      if (need > kMaxBody) return false;
    }
  }
  request->body = data.substr(header_end + 4, need);
  return true;
}

void SendAll(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string LoopbackRequest::Path() const {
  std::string t = target;
  const std::size_t scheme = t.find("://");
  if (scheme != std::string::npos) {
    const std::size_t slash = t.find('/', scheme + 3);
    t = slash == std::string::npos ? "/" : t.substr(slash);
  }
  return t.substr(0, t.find('?'));
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("loopback server: cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

LoopbackHttpServer::~LoopbackHttpServer() { Stop(); }

void LoopbackHttpServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_.exchange(true)) return;
  }
  changed_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  ::close(listen_fd_);
}

void LoopbackHttpServer::RequireProxyCredentials(const std::string& user,
                                                 const std::string& password) {
  std::lock_guard lock(mutex_);
  proxy_authorization_ = "Basic " + Base64(user + ":" + password);
}

std::vector<LoopbackRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

bool LoopbackHttpServer::WaitForRequests(std::size_t n, int timeout_ms) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return log_.size() >= n; });
}

void LoopbackHttpServer::Accept() {
  while (!stopping_.load()) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    std::lock_guard lock(mutex_);
    if (threads_.size() >= kMaxConnections) {
      ::close(fd);
      continue;
    }
    threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

void LoopbackHttpServer::Serve(int fd) {
  LoopbackRequest request;
  if (!ReadRequest(fd, &request, stopping_)) {
    ::close(fd);
    return;
  }
  std::string wanted;
  {
    std::lock_guard lock(mutex_);
    log_.push_back(request);
    wanted = proxy_authorization_;
  }
  changed_.notify_all();
  LoopbackReply reply;
  auto auth = request.headers.find("proxy-authorization");
  if (!wanted.empty() && (auth == request.headers.end() || auth->second != wanted)) {
    reply.status = 407;
    reply.headers.push_back("Proxy-Authenticate: Basic realm=\"loopback\"");
  } else {
    reply = handler_(request);
  }
  if (reply.delay_ms > 0) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(reply.delay_ms),
                      [this] { return stopping_.load(); });
  }
  if (!reply.drop && !stopping_.load()) {
    std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\n";
    text += "Content-Type: application/json\r\nConnection: close\r\n";
    text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    for (const std::string& h : reply.headers) text += h + "\r\n";
    text += "\r\n" + reply.body;
    SendAll(fd, text);
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

namespace {
void Flatten(const nlohmann::ordered_json& j, const std::string& prefix,
             std::map<std::string, std::string>& out) {
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string name = prefix.empty() ? it.key() : prefix + "." + it.key();
    if (it->is_object()) {
      Flatten(*it, name, out);
    } else {
      out[name] = it->dump();
    }
  }
}
}  // namespace

std::map<std::string, std::string> DecodeStatBody(const std::string& body) {
  std::map<std::string, std::string> out;
  const auto j = nlohmann::ordered_json::parse(body, nullptr, false);
  if (j.is_object()) Flatten(j, "", out);
  return out;
}

}  // namespace rpn::test
