// Tests of the thread lister: every thread stopped once, the callback's contract, restored state.
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <atomic>
#include <set>

#include "component/app_core/core_dumper/core_dumper.h"
#include "crash_test_support.h"

namespace app_core::test {
namespace {

using core_dumper::DetachThread;
using core_dumper::ListThreads;

// What a child reports back about one ListThreads call.
struct ListReport {
  // The report crosses the pipe as raw bytes, so it holds plain numbers and fixed arrays and no
  // pointers. The start value -2 differs from both 0 and -1, the results the tests look for, and
  // so marks a report that was never filled in.
  int result = -2;
  int error = 0;
  int count = 0;
  // CopyAndDetach stores at most 64 ids, while count keeps the full number.
  pid_t threads[64] = {};
  pid_t expected[64] = {};
  int expected_count = 0;
  int dumpable_after = -1;
};

// The argument is the ListReport that ListInChild passed to ListThreads, and what is stored here
// is read from that same object once the call returns.
int CopyAndDetach(void* argument, int count, const pid_t* threads, void*) {
  auto* report = static_cast<ListReport*>(argument);
  report->count = count;
  for (int i = 0; i < count && i < 64; ++i) report->threads[i] = threads[i];
  // This loop isn't limited to 64: each listed thread has to be detached before returning, or
  // ListThreads answers with an error.
  for (int i = count; i-- > 0;) DetachThread(threads[i]);
  return 0;
}

// Answers 0 like a successful callback, so the failure the test expects has to come from the
// lister noticing the threads still attached.
int LeaveAttached(void* argument, int count, const pid_t* threads, void* extra) {
  auto* report = static_cast<ListReport*>(argument);
  report->count = count;
  (void)threads;
  (void)extra;
  return 0;
}

// The count rises before the thread parks, which tells the creator that it is running. The loop is
// needed because pause returns after a handled signal.
void* Park(void* ready) {
  static_cast<std::atomic<int>*>(ready)->fetch_add(1);
  for (;;) ::pause();
  return nullptr;
}

// Runs ListThreads in a child with `extra_threads` parked threads.
ListReport ListInChild(int extra_threads, core_dumper::ListThreadsCallback callback,
                       bool clear_dumpable = false) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  RunInChild([&] {
    ListReport report;
    // Each forked child starts with its own copy at 0, because the parent never raises it.
    static std::atomic<int> ready{0};
    for (int i = 0; i < extra_threads; ++i) {
      pthread_t t;
      ::pthread_create(&t, nullptr, Park, &ready);
    }
    while (ready.load() < extra_threads) ::sched_yield();
    // Read only after all the extra threads have reported in and before the lister runs. The main
    // thread is among the entries, so three extra threads give four ids.
    for (const auto& e : fs::directory_iterator("/proc/self/task")) {
      report.expected[report.expected_count++] = std::stoi(e.path().filename().string());
    }
    // Cleared just before the call: a final value of 0 then shows that the earlier state came
    // back, not merely the usual 1.
    if (clear_dumpable) ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    report.result = ListThreads(&report, callback, nullptr);
    // errno is saved at once, since the prctl call below may overwrite it.
    report.error = report.result == 0 ? 0 : errno;
    report.dumpable_after = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    (void)!::write(fds[1], &report, sizeof report);
  });
  ::close(fds[1]);  // a child that died without an answer must not leave the read waiting
  ListReport report;
  // The report takes 532 bytes, which fits in the pipe while the parent still waits for the child.
  // An incomplete read falls back to the defaults, whose result of -2 fails the tests.
  if (::read(fds[0], &report, sizeof report) != static_cast<long>(sizeof report)) report = {};
  ::close(fds[0]);
  return report;
}

// Skips with the reason when this machine does not let the lister attach threads.
#define SKIP_WHEN_PTRACE_IS_FORBIDDEN(report)                                               \
  do {                                                                                      \
    if ((report).result == -1 && ((report).error == EPERM || (report).error == ECHILD)) {   \
      const std::string scope = ReadFile("/proc/sys/kernel/yama/ptrace_scope");             \
      GTEST_SKIP() << "skipped: the kernel forbids ptrace of this process's threads here (" \
                   << std::strerror((report).error) << ", Yama ptrace_scope "               \
                   << (scope.empty() ? std::string("absent") : scope.substr(0, 1)) << ")";  \
    }                                                                                       \
  } while (false)

TEST(ThreadListerTest, EveryThreadIsListedOnce) {
  // No extra threads tests the main thread alone; three must give a count of four.
  static const struct { int extra_threads; } cases[] = {{0}, {3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra_threads);
    const ListReport report = ListInChild(c.extra_threads, CopyAndDetach);
    SKIP_WHEN_PTRACE_IS_FORBIDDEN(report);
    ASSERT_EQ(report.result, 0) << std::strerror(report.error);
    // An assertion that stops the test, because the set below is built from the first count
    // entries of a 64-entry array.
    ASSERT_EQ(report.count, c.extra_threads + 1);
    const std::set<pid_t> listed(report.threads, report.threads + report.count);
    const std::set<pid_t> expected(report.expected, report.expected + report.expected_count);
    // A set drops repeats: four listed ids with one of them twice would leave a size of 3.
    EXPECT_EQ(listed.size(), static_cast<std::size_t>(report.count)) << "a thread twice";
    EXPECT_EQ(listed, expected);
  }
}

TEST(ThreadListerTest, ACallbackThatLeavesThreadsAttachedIsAnError) {
  const ListReport report = ListInChild(2, LeaveAttached);
  SKIP_WHEN_PTRACE_IS_FORBIDDEN(report);
  EXPECT_EQ(report.result, -1);
  EXPECT_EQ(report.error, EINVAL);
  // The two parked threads and the main one: the callback did run and saw them all before the call
  // failed.
  EXPECT_EQ(report.count, 3);
}

TEST(ThreadListerTest, TheDumpableFlagIsPutBack) {
  const ListReport report = ListInChild(1, CopyAndDetach, true);
  SKIP_WHEN_PTRACE_IS_FORBIDDEN(report);
  EXPECT_EQ(report.result, 0) << std::strerror(report.error);
  EXPECT_EQ(report.dumpable_after, 0);
  EXPECT_EQ(report.count, 2);
}

}  // namespace
}  // namespace app_core::test
