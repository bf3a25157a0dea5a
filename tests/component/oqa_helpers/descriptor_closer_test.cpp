// Tests of the descriptor closer: every descriptor handed over is closed, by the closer's thread
// or at once when it holds too many or was stopped, and none is left open once it stops.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "component/oqa_helpers/descriptor_closer.h"

namespace oqa_helpers {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

std::vector<int> OpenMany(std::size_t count) {
  std::vector<int> fds;
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    fds.push_back(fd);
  }
  return fds;
}

std::size_t CountOpen(const std::vector<int>& fds) {
  std::size_t open = 0;
  for (const int fd : fds) open += IsOpen(fd) ? 1 : 0;
  return open;
}

// Fewer than a batch, a batch and more, and more than may wait: all are closed by the time the
// closer stops, and never more than the bound wait.
TEST(DescriptorCloserTest, EveryDescriptorHandedOverIsClosedByTheStop) {
  for (const std::size_t count :
       {std::size_t{1}, DescriptorCloser::kBatch, DescriptorCloser::kMostWaiting * 3}) {
    SCOPED_TRACE(count);
    DescriptorCloser closer;
    const std::vector<int> fds = OpenMany(count);
    for (const int fd : fds) {
      closer.Close(fd);
      EXPECT_LE(closer.waiting(), DescriptorCloser::kMostWaiting);
    }
    closer.Stop();
    EXPECT_EQ(closer.waiting(), 0u);
    EXPECT_EQ(CountOpen(fds), 0u);
  }
}

// A bound smaller than a batch holds too; with none, each descriptor is closed as it comes.
TEST(DescriptorCloserTest, ASmallerBoundIsKept) {
  for (const std::size_t bound : {std::size_t{4}, std::size_t{0}}) {
    SCOPED_TRACE(bound);
    DescriptorCloser closer(bound);
    const std::vector<int> fds = OpenMany(100);
    for (const int fd : fds) {
      closer.Close(fd);
      EXPECT_LE(closer.waiting(), bound);
      if (bound == 0) {
        EXPECT_FALSE(IsOpen(fd));
      }
    }
    closer.Stop();
    EXPECT_EQ(CountOpen(fds), 0u);
  }
}

// A few descriptors do not wait for a whole batch: the thread looks on its own.
TEST(DescriptorCloserTest, AFewWaitingAreClosedWithoutAStop) {
  DescriptorCloser closer;
  const std::vector<int> fds = OpenMany(3);
  for (const int fd : fds) closer.Close(fd);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (CountOpen(fds) != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(CountOpen(fds), 0u);
}

// Once stopped, a descriptor is closed as it is handed over; a negative one is ignored.
TEST(DescriptorCloserTest, AStoppedCloserClosesAtOnce) {
  DescriptorCloser closer;
  closer.Stop();
  const std::vector<int> fds = OpenMany(2);
  closer.Close(fds[0]);
  EXPECT_FALSE(IsOpen(fds[0]));
  closer.Close(-1);
  EXPECT_EQ(closer.waiting(), 0u);
  EXPECT_TRUE(IsOpen(fds[1]));
  ::close(fds[1]);
}

// Several threads hand over at once: each descriptor is closed once and none is lost.
TEST(DescriptorCloserTest, DescriptorsFromSeveralThreadsAreAllClosed) {
  DescriptorCloser closer;
  std::vector<std::vector<int>> per_thread;
  for (int t = 0; t < 4; ++t) per_thread.push_back(OpenMany(200));
  std::vector<std::thread> threads;
  for (const std::vector<int>& fds : per_thread) {
    threads.emplace_back([&closer, &fds] {
      for (const int fd : fds) closer.Close(fd);
    });
  }
  for (std::thread& thread : threads) thread.join();
  closer.Stop();
  for (const std::vector<int>& fds : per_thread) EXPECT_EQ(CountOpen(fds), 0u);
}

}  // namespace
}  // namespace oqa_helpers
