// Tests of the thread switcher: the entry function's exit code, the one function the first thread
// serves, and the status that tells a client when it has returned.
#include "source/business_logic/thread_switcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

namespace zeph {
namespace {

namespace rc = oqa::rc;

using Switcher = oqa::AutoObject<thread_switcher>;

// Runs the switcher from both sides: RunEntry, called on the test's thread, has the entry function
// run on another thread while the caller waits to serve one function posted through
// RunOnMainThread. The poster and the served function share a thread_status, whose mutex guards
// busy and whose condition wakes the poster once the function is over. RunEntry answers the entry
// function's exit code, or -1 if that function throws or is empty.
TEST(ThreadSwitcherTest, AnswersTheEntryFunctionsExitCode) {
  static const struct {
    const char* name;
    thread_switcher::Entry entry;
    int expected;
  } cases[] = {
      {"zero", [](int, char**) { return 0; }, 0},
      {"one", [](int, char**) { return 1; }, 1},
      {"the argument count", [](int argc, char**) { return argc; }, 3},
      {"a standard exception", [](int, char**) -> int { throw std::runtime_error("x"); }, -1},
      {"an empty callable", thread_switcher::Entry(), -1},
  };
  char arg0[] = "quibl";
  char arg1[] = "-a";
  char arg2[] = "-b";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Switcher switcher;
    // None of these entry functions posts anything, so RunEntry must also return when the entry
    // function simply ends.
    EXPECT_EQ(switcher.RunEntry(c.entry, 3, argv), c.expected);
  }
}

TEST(ThreadSwitcherTest, TheFirstThreadRunsThePostedFunctionAndClearsBusy) {
  Switcher switcher;
  const std::thread::id first = std::this_thread::get_id();
  std::thread::id ran_on;
  std::shared_ptr<thread_status> status;
  const int code = switcher.RunEntry(
      [&](int, char**) {
        EXPECT_TRUE(switcher.RunOnMainThread(
            [&] {
              // The function reads status through a reference, so RunOnMainThread has to fill it
              // before the first thread can run the function.
              std::lock_guard<std::mutex> lock(status->mutex);
              status->busy = true;
              ran_on = std::this_thread::get_id();
            },
            status));
        // A client waits for its loop to end before it tears down what the loop uses.
        std::unique_lock<std::mutex> lock(status->mutex);
        // busy is also false before the function has begun, so the wait checks ran_on too; both
        // are set under the same mutex.
        status->condition.wait(lock, [&] { return !status->busy && ran_on != std::thread::id(); });
        return 7;
      },
      0, nullptr);
  EXPECT_EQ(code, 7);
  EXPECT_EQ(ran_on, first);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->busy);
}

TEST(ThreadSwitcherTest, OfTwoPostsBeforeTheFirstThreadWakesOnlyTheSecondRuns) {
  Switcher switcher;
  std::string ran;
  std::shared_ptr<thread_status> status;
  ASSERT_TRUE(switcher.RunOnMainThread([&] { ran += "first"; }, status));
  // The second post takes the place of the first instead of queueing behind it, so the result is
  // "second" and not "firstsecond".
  ASSERT_TRUE(switcher.RunOnMainThread([&] { ran += "second"; }, status));
  // The entry function returns at once, yet the function posted earlier is still run before
  // RunEntry returns.
  EXPECT_EQ(switcher.RunEntry([](int, char**) { return 0; }, 0, nullptr), 0);
  EXPECT_EQ(ran, "second");
}

TEST(ThreadSwitcherTest, APostAfterTheFirstThreadWokeIsNeverRun) {
  Switcher switcher;
  // Atomic because the first thread increments it while the entry function's thread reads it.
  std::atomic<int> runs{0};
  std::shared_ptr<thread_status> status;
  const int code = switcher.RunEntry(
      [&](int, char**) {
        switcher.RunOnMainThread([&] { ++runs; }, status);
        // Wait until the first thread has served the post, then post again.
        std::unique_lock<std::mutex> lock(status->mutex);
        status->condition.wait(lock, [&] { return runs.load() == 1; });
        lock.unlock();
        switcher.RunOnMainThread([&] { ++runs; }, status);
        return 0;
      },
      0, nullptr);
  EXPECT_EQ(code, 0);
  // RunEntry has returned by now, so the first thread can no longer pick up the second post and
  // the count stays at 1.
  EXPECT_EQ(runs.load(), 1);
}

TEST(ThreadSwitcherTest, APostedFunctionThatThrowsStillCountsAsServed) {
  Switcher switcher;
  std::shared_ptr<thread_status> status;
  const int code = switcher.RunEntry(
      [&](int, char**) {
        switcher.RunOnMainThread(
            [&] {
              {
                std::lock_guard<std::mutex> lock(status->mutex);
                status->busy = true;
              }
              throw std::runtime_error("loop failed");
            },
            status);
        std::unique_lock<std::mutex> lock(status->mutex);
        status->condition.wait(lock, [&] { return !status->busy; });
        return 5;
      },
      0, nullptr);
  // An exception from the posted function must not leave RunEntry or change its answer; the -1 is
  // for an entry function that throws.
  EXPECT_EQ(code, 5);
}

TEST(ThreadSwitcherTest, AnswersItsInterfaceOnly) {
  IThreadSwitcher* switcher = thread_switcher::Instance();
  ASSERT_NE(switcher, nullptr);
  EXPECT_EQ(switcher, thread_switcher::Instance());
  // Both calls answer 0 instead of a running count, so callers can't read a lifetime from them.
  EXPECT_EQ(switcher->AddRef(), 0u);
  EXPECT_EQ(switcher->Release(), 0u);
  for (const oqa::iid_t iid : {oqa::iid_t{0}, IThreadSwitcher::kIid}) {
    void* out = nullptr;
    EXPECT_EQ(switcher->QueryInterface(iid, &out), rc::kOk);
    EXPECT_EQ(out, static_cast<void*>(switcher));
  }
  // Starts as a valid pointer, so the null afterwards shows that a refused query clears the
  // output.
  void* out = switcher;
  EXPECT_EQ(switcher->QueryInterface(0x12345678, &out), rc::kInterfaceNotSupported);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace zeph
