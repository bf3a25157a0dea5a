// The descriptor closer's thread and its hand-over.
#include "component/oqa_helpers/descriptor_closer.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace oqa_helpers {

// Sets up the hand-over: Close queues descriptors in waiting_ and Run closes them on its own
// thread. batch_ is kept between 1 and most_waiting, so a limit below kBatch can still reach the
// wake-up count. With most_waiting 0, Close closes each valid descriptor itself.
DescriptorCloser::DescriptorCloser(std::size_t most_waiting) noexcept
    : most_waiting_(most_waiting),
      batch_(std::max<std::size_t>(1, std::min(kBatch, most_waiting))) {
  try {
    waiting_.reserve(most_waiting_);
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Without the reserved room or the thread nothing may be queued, so Close falls back to
    // closing directly.
    stopped_ = true;
  }
}

DescriptorCloser::~DescriptorCloser() { Stop(); }

void DescriptorCloser::Close(int fd) noexcept {
  if (fd < 0) return;
  bool wake = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!stopped_ && waiting_.size() < most_waiting_) {
      waiting_.push_back(fd);  // within the room reserved: cannot throw
      // Equality, not >=, so one batch sends one wake-up; a smaller rest is collected when kLook
      // runs out.
      wake = waiting_.size() == batch_;
      fd = -1;
    }
  }
  if (fd >= 0) ::close(fd);
  if (wake) wake_.notify_one();
}

void DescriptorCloser::Stop() noexcept {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  // Without a thread, or after it ended: what still waits is closed here.
  std::vector<int> left;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    left.swap(waiting_);
  }
  for (const int fd : left) ::close(fd);
}

std::size_t DescriptorCloser::waiting() const noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  return waiting_.size();
}

void DescriptorCloser::Run() noexcept {
  std::vector<int> batch;
  batch.reserve(most_waiting_);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait_for(lock, kLook, [this] { return stopped_ || waiting_.size() >= batch_; });
    const bool stopped = stopped_;
    // The emptied vector goes back with its capacity, so push_back in Close keeps its reserved
    // room.
    batch.swap(waiting_);
    lock.unlock();
    for (const int fd : batch) ::close(fd);
    batch.clear();
    if (stopped) return;
    lock.lock();
  }
}

}  // namespace oqa_helpers
