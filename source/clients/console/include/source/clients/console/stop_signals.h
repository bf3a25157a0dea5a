// SIGINT and SIGTERM as stop requests of the running scan. A handler may do next to nothing
// safely, so it only writes one byte into a pipe of the process; a watcher thread reads it and
// asks for the stop as the window's Stop does. A second signal ends the process at once with the
// exit status of a failure (255).
#pragma once

#include <functional>
#include <thread>

namespace zeph::client {

// Installs the handlers of SIGINT and SIGTERM on the first call of the process and answers the
// read end of the pipe they write into, or -1 when the pipe or a handler cannot be had (the
// signals then keep their default action). The handlers stay for the rest of the process.
int InstallStopSignals() noexcept;

// Calls on_signal on a thread of its own once for every byte that can be read from fd (a
// non-blocking descriptor), until it is destroyed; the destructor wakes and joins the thread.
class StopSignalWatcher {
 public:
  StopSignalWatcher(int fd, std::function<void()> on_signal);
  ~StopSignalWatcher();
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

  // Whether the thread runs; false when no thread or wake-up pipe could be had.
  bool Watching() const noexcept { return thread_.joinable(); }

 private:
  void Watch();

  int fd_;
  int wake_[2] = {-1, -1};
  std::function<void()> onSignal_;
  std::thread thread_;
};

}  // namespace zeph::client
