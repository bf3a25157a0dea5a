// The watcher of the stop pipe: one call per byte, an end that needs no byte, a closed pipe and a
// callback that throws.
#include "source/clients/console/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace zeph::client {
namespace {

class StopSignalWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK), 0); }
  void TearDown() override {
    for (const int end : pipe_) {
      if (end >= 0) ::close(end);
    }
  }
  void Count() {
    const std::lock_guard<std::mutex> hold(lock_);
    ++calls_;
    changed_.notify_all();
  }
  void WaitFor(int calls) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return calls_ >= calls; });
  }
  int Calls() {
    const std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }

  int pipe_[2] = {-1, -1};
  std::mutex lock_;
  std::condition_variable changed_;
  int calls_ = 0;
};

TEST_F(StopSignalWatcherTest, EachByteIsOneCallUntilTheWatcherGoes) {
  {
    StopSignalWatcher watcher(pipe_[0], [this] {
      Count();
      // A failing callback does not end the watch.
      throw std::runtime_error("refused");
    });
    ASSERT_TRUE(watcher.Watching());
    ASSERT_EQ(::write(pipe_[1], "\1\1", 2), 2);
    WaitFor(2);
    ASSERT_EQ(::write(pipe_[1], "\1", 1), 1);
    WaitFor(3);
  }
  EXPECT_EQ(Calls(), 3);
  // Bytes that come after the watcher went are nobody's.
  ASSERT_EQ(::write(pipe_[1], "\1", 1), 1);
  EXPECT_EQ(Calls(), 3);
}

TEST_F(StopSignalWatcherTest, TheWatchEndsWithoutAByteOrWithTheWriterGone) {
  {
    StopSignalWatcher idle(pipe_[0], [this] { Count(); });
  }
  ::close(pipe_[1]);
  pipe_[1] = -1;
  {
    StopSignalWatcher closed(pipe_[0], [this] { Count(); });
  }
  StopSignalWatcher none(-1, [this] { Count(); });
  EXPECT_FALSE(none.Watching());
  EXPECT_EQ(Calls(), 0);
}

}  // namespace
}  // namespace zeph::client
