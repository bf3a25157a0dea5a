// Tests of the thread pools and the runner: queue limits, waiting, cancelling and the release
// of each runnable after its run.
#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "app_core_test_support.h"
#include "component/oqa/threading/thread_pool.h"
#include "modules/app_core/services.h"

namespace app_core::test {
namespace {

using oqa::objptr_t;
namespace rc = oqa::rc;

// The counts live outside the tasks because a task deletes itself. They are atomic since tasks run
// and are released on pool threads while the test reads them.
struct TaskLog {
  std::atomic<int> ran{0};
  std::atomic<int> destroyed{0};
  std::atomic<int> destroyed_unrun{0};
};

// A runnable whose count starts at 0, like one that the pool's reference alone keeps alive.
class CountedTask final : public oqa::IRunnable {
 public:
  // The log is kept by reference and must outlive the task. Without a body the task only counts
  // its run.
  explicit CountedTask(TaskLog& log, std::function<void()> body = {})
      : log_(log), body_(std::move(body)) {}
  std::uint32_t AddRef() override { return ++refs_; }
  std::uint32_t Release() override {
    // The new count is kept in a local because no member may be read once the object has deleted
    // itself.
    const std::uint32_t left = --refs_;
    if (left == 0) {
      ++log_.destroyed;
      if (!ran_) ++log_.destroyed_unrun;
      delete this;
    }
    return left;
  }
  oqa::result_t QueryInterface(oqa::iid_t iid, void** out) override {
    if (iid != 0 && iid != oqa::IRunnable::kIid) return rc::kInterfaceNotSupported;
    AddRef();
    *out = static_cast<oqa::IRunnable*>(this);
    return rc::kOk;
  }
  oqa::result_t Run() override {
    if (body_) body_();
    // Set only after the body has returned, so a task counts as run when its work is finished, not
    // when it starts.
    ran_ = true;
    ++log_.ran;
    return rc::kOk;
  }

 private:
  // A private destructor rules out tasks on the stack and leaves Release as the one way to destroy
  // them.
  ~CountedTask() = default;
  TaskLog& log_;
  std::function<void()> body_;
  std::atomic<std::uint32_t> refs_{0};
  bool ran_ = false;
};

// Holds the pool's threads until opened.
struct Gate {
  std::promise<void> started;
  std::promise<void> open;
  // Must stay below open, whose future it takes while the members are initialised in order of
  // declaration.
  std::shared_future<void> opened = open.get_future().share();
  // The body refers to this gate, which has to outlive the task. It may run only once per gate,
  // because a second set_value on the same promise throws.
  std::function<void()> Body() {
    return [this] {
      started.set_value();
      opened.wait();
    };
  }
};

class ThreadPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    objptr_t<oqa::IObject> object;
    ASSERT_EQ(CreateThreadPoolFactory(&env_.locator, object.put()), rc::kOk);
    factory_ = oqa::QueryInterfaceAs<oqa::IThreadPoolFactory>(object.get());
    ASSERT_TRUE(factory_);
  }
  // A failed creation is recorded and gives back an empty pointer.
  objptr_t<oqa::IThreadPool> Pool(std::uint32_t threads, std::uint32_t queue) {
    const oqa::ThreadPoolParameters parameters{0, threads, queue, 100, true};
    objptr_t<oqa::IThreadPool> pool;
    EXPECT_EQ(factory_->CreateThreadPool(&parameters, nullptr, pool.put()), rc::kOk);
    return pool;
  }

  oqa::test::TestEnvironment env_;
  // Declared after the environment, so the factory is released first, while its locator still
  // exists.
  objptr_t<oqa::IThreadPoolFactory> factory_;
};

TEST_F(ThreadPoolTest, SubmitBeyondTheQueueIsRefusedWithoutTakingTheTask) {
  TaskLog log;
  Gate gate;
  auto pool = Pool(1, 2);
  ASSERT_EQ(pool->Submit(new CountedTask(log, gate.Body()), nullptr), rc::kOk);
  gate.started.get_future().wait();  // the one thread is busy, the queue is empty
  // Without the wait above, the gated task could still take one of the two queue places, and which
  // Submit is refused would depend on timing.
  ASSERT_EQ(pool->Submit(new CountedTask(log), nullptr), rc::kOk);
  ASSERT_EQ(pool->Submit(new CountedTask(log), nullptr), rc::kOk);
  auto* refused = new CountedTask(log);
  // The test's own reference keeps the task alive through the refusal, so the checks below can
  // tell that the pool did not keep it and the Release here is the last.
  refused->AddRef();
  EXPECT_EQ(pool->Submit(refused, nullptr), static_cast<oqa::result_t>(0x8000006c));
  EXPECT_EQ(log.destroyed.load(), 0);
  refused->Release();
  EXPECT_EQ(log.destroyed_unrun.load(), 1);
  gate.open.set_value();
  ASSERT_EQ(pool->Wait(), rc::kOk);
  // The gated task and the two queued ones ran; with the refused one, four tasks were destroyed.
  EXPECT_EQ(log.ran.load(), 3);
  EXPECT_EQ(log.destroyed.load(), 4);
}

TEST_F(ThreadPoolTest, WaitReturnsWhenEveryAcceptedTaskHasRunAndEachWasReleased) {
  static const struct {
    std::uint32_t threads;
    std::uint32_t queue;
    int tasks;
  } cases[] = {{1, 1, 1}, {3, 1000, 200}, {4, 0xffffffffu, 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threads);
    TaskLog log;
    auto pool = Pool(c.threads, c.queue);
    // The counter moves only when a task is accepted, so exactly the wanted number gets into the
    // pool whatever is refused between.
    for (int i = 0; i < c.tasks;) {
      const oqa::result_t r = pool->Submit(new CountedTask(log), nullptr);
      if (r == rc::kOk) {
        ++i;
      } else {
        ASSERT_EQ(r, rc::kInsufficientResources);  // a full queue: wait for room
        ASSERT_EQ(pool->Wait(), rc::kOk);
      }
    }
    ASSERT_EQ(pool->Wait(), rc::kOk);
    EXPECT_EQ(log.ran.load(), c.tasks);
    // Read without any further waiting, so the pool must drop its reference to a task before Wait
    // may count that task as done.
    EXPECT_EQ(log.destroyed.load(), c.tasks);  // released right after its run
    EXPECT_EQ(log.destroyed_unrun.load(), 0);
  }
}

TEST_F(ThreadPoolTest, CancelDropsTheTasksNotYetStarted) {
  TaskLog log;
  Gate gate;
  auto pool = Pool(1, 10);
  ASSERT_EQ(pool->Submit(new CountedTask(log, gate.Body()), nullptr), rc::kOk);
  gate.started.get_future().wait();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(pool->Submit(new CountedTask(log), nullptr), rc::kOk);
  ASSERT_EQ(pool->CancelQueued(), rc::kOk);
  // The gate is still closed, so the one thread cannot have taken any of the five; they must be
  // gone by the time CancelQueued returns.
  EXPECT_EQ(log.destroyed_unrun.load(), 5);
  gate.open.set_value();
  ASSERT_EQ(pool->Wait(), rc::kOk);
  EXPECT_EQ(log.ran.load(), 1);
  EXPECT_EQ(log.destroyed.load(), 6);
}

TEST_F(ThreadPoolTest, ReleasingThePoolDropsQueuedTasksAndJoinsRunningOnes) {
  TaskLog log;
  Gate gate;
  auto pool = Pool(1, 10);
  ASSERT_EQ(pool->Submit(new CountedTask(log, gate.Body()), nullptr), rc::kOk);
  gate.started.get_future().wait();
  ASSERT_EQ(pool->Submit(new CountedTask(log), nullptr), rc::kOk);
  // Opens the gate only once the release has dropped the queued task.
  std::thread opener([&] {
    while (log.destroyed_unrun.load() == 0) std::this_thread::yield();
    gate.open.set_value();
  });
  // Drops the last reference, which blocks until the running task ends, so another thread has to
  // open the gate. If the pool joined its thread before dropping the queue, the opener would never
  // see a dropped task and both would wait for ever.
  pool = nullptr;
  opener.join();
  EXPECT_EQ(log.ran.load(), 1);
  EXPECT_EQ(log.destroyed.load(), 2);
}

TEST_F(ThreadPoolTest, RefusesBadParametersAndWaitingFromItsOwnThread) {
  // The second field is the number of threads and the third the length of the queue; each is zero
  // in turn while the other is valid.
  const oqa::ThreadPoolParameters no_threads{0, 0, 10, 0, true};
  const oqa::ThreadPoolParameters no_queue{0, 1, 0, 0, true};
  // More threads than a pool may have is refused before one is made (a count from settings).
  const oqa::ThreadPoolParameters too_many{0, 4000000000u, 10, 0, true};
  objptr_t<oqa::IThreadPool> pool;
  EXPECT_EQ(factory_->CreateThreadPool(&no_threads, nullptr, pool.put()), rc::kInvalidArgument);
  EXPECT_EQ(factory_->CreateThreadPool(&no_queue, nullptr, pool.put()), rc::kInvalidArgument);
  EXPECT_EQ(factory_->CreateThreadPool(&too_many, nullptr, pool.put()), rc::kInvalidArgument);
  EXPECT_EQ(factory_->CreateThreadPool(nullptr, nullptr, pool.put()), rc::kInvalidArgument);

  TaskLog log;
  auto real = Pool(1, 1);
  std::atomic<oqa::result_t> inner{rc::kOk};
  // A task that waits for its own pool would wait for itself, so the call has to fail at once. The
  // result starts as kOk, so a task that never ran would fail the check too.
  ASSERT_EQ(real->Submit(new CountedTask(log, [&] { inner = real->Wait(); }), nullptr), rc::kOk);
  ASSERT_EQ(real->Wait(), rc::kOk);
  EXPECT_EQ(inner.load(), rc::kInvalidState);
  EXPECT_EQ(real->Submit(nullptr, nullptr), rc::kInvalidArgument);
}

TEST_F(ThreadPoolTest, RunnerWaitReturnsAfterTheRunHasReturned) {
  objptr_t<oqa::IObject> object;
  ASSERT_EQ(CreateRunner(&env_.locator, object.put()), rc::kOk);
  auto runner = oqa::QueryInterfaceAs<oqa::IRunner>(object.get());
  ASSERT_TRUE(runner);
  TaskLog log;
  Gate gate;
  auto* task = new CountedTask(log, gate.Body());
  // The test keeps a reference because it uses the pointer again after the runner has let go of
  // the task.
  task->AddRef();
  ASSERT_EQ(runner->Start(task, nullptr), rc::kOk);
  gate.started.get_future().wait();
  // The closed gate guarantees that the first run is still going on when the same runnable is
  // started again.
  EXPECT_EQ(runner->Start(task, nullptr), rc::kAlreadyDone);
  std::thread opener([&] { gate.open.set_value(); });
  ASSERT_EQ(runner->Wait(task), rc::kOk);
  EXPECT_EQ(log.ran.load(), 1);
  opener.join();
  EXPECT_EQ(runner->Wait(task), rc::kFalse);  // no longer held
  task->Release();
  // The test's reference was the last one, which shows that the runner had already released its
  // own.
  EXPECT_EQ(log.destroyed.load(), 1);

  // A runnable never waited for is joined and released with the runner.
  auto* late = new CountedTask(log);
  // Nobody but the runner holds this task, so the pointer must not be used after the start.
  ASSERT_EQ(runner->Start(late, nullptr), rc::kOk);
  runner = nullptr;
  // Both pointers refer to the same runner, so its end, with the join, comes only when the second
  // one is cleared.
  object = nullptr;
  EXPECT_EQ(log.ran.load(), 2);
  EXPECT_EQ(log.destroyed.load(), 2);
}

}  // namespace
}  // namespace app_core::test
