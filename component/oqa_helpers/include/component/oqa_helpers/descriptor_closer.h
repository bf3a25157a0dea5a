// Closes the descriptors handed to it on a thread of its own: the kernel's release of an open
// file costs the thread that closes it, and the scan threads, which read one file after another,
// then go on to the next one instead.
//
// Descriptors wait in batches of kBatch (or of the bound, when smaller) before the thread is
// woken; it also looks every kLook, so that none waits long. Past the bound of those waiting
// (kMostWaiting unless told), and once the closer is stopped, a descriptor is closed at once by
// the thread that hands it over.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace oqa_helpers {

class DescriptorCloser {
 public:
  static constexpr std::size_t kBatch = 32;
  static constexpr std::size_t kMostWaiting = 256;
  static constexpr std::chrono::milliseconds kLook{10};

  // Starts the thread; when it cannot be started, every descriptor is closed at once.
  explicit DescriptorCloser(std::size_t most_waiting = kMostWaiting) noexcept;
  ~DescriptorCloser();
  DescriptorCloser(const DescriptorCloser&) = delete;
  DescriptorCloser& operator=(const DescriptorCloser&) = delete;

  // Takes fd (an open descriptor the caller owns) and closes it.
  void Close(int fd) noexcept;
  // Closes every descriptor waiting and ends the thread; waits for both.
  void Stop() noexcept;
  // How many descriptors wait.
  std::size_t waiting() const noexcept;

 private:
  void Run() noexcept;

  const std::size_t most_waiting_;
  const std::size_t batch_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<int> waiting_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace oqa_helpers
