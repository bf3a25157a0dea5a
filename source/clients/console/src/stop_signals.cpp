// The stop signals: their handler, the process's pipe and the watcher thread.
#include "source/clients/console/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <utility>

namespace zeph::client {

namespace {

// Written once before the handlers are installed, read by them.
std::atomic<int> stopSignalPipeWrite{-1};
std::atomic<int> stopSignalCount{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

// Only async-signal-safe calls: write and _exit.
void StopSignalHandler(int) {
  const int saved_errno = errno;
  if (stopSignalCount.fetch_add(1) >= 1) ::_exit(255);
  const int fd = stopSignalPipeWrite.load();
  if (fd >= 0) {
    const char byte = 1;
    (void)!::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

int InstallStopSignalsOnce() noexcept {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  stopSignalPipeWrite.store(ends[1]);
  struct sigaction action {};
  action.sa_handler = StopSignalHandler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM}) {
    if (::sigaction(signal, &action, nullptr) != 0) return -1;
  }
  // The pipe lives as long as the process: a handler may run at any time after this.
  return ends[0];
}

}  // namespace

int InstallStopSignals() noexcept {
  static std::once_flag once;
  static int read_end = -1;
  try {
    std::call_once(once, [] { read_end = InstallStopSignalsOnce(); });
  } catch (...) {
    return -1;
  }
  return read_end;
}

StopSignalWatcher::StopSignalWatcher(int fd, std::function<void()> on_signal)
    : fd_(fd), onSignal_(std::move(on_signal)) {
  if (fd_ < 0 || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  try {
    thread_ = std::thread([this] { Watch(); });
  } catch (...) {
    // Without the thread the signals are only not answered; the scan goes on.
  }
}

StopSignalWatcher::~StopSignalWatcher() {
  if (thread_.joinable()) {
    const char byte = 1;
    while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  for (const int end : wake_) {
    if (end >= 0) ::close(end);
  }
}

void StopSignalWatcher::Watch() {
  for (;;) {
    pollfd watched[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[1].revents != 0) return;
    if ((watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 &&
        (watched[0].revents & POLLIN) == 0) {
      return;
    }
    char bytes[16];
    const ssize_t n = ::read(fd_, bytes, sizeof bytes);
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      try {
        onSignal_();
      } catch (...) {
        // The callback logs its own failures; the next signal is still answered.
      }
    }
  }
}

}  // namespace zeph::client
