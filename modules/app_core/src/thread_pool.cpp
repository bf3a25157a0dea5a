// Thread pools with a bounded queue, and the runner that gives each runnable a thread of its own.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/threading/thread_pool.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/app_core/service_table.h"
#include "modules/app_core/services.h"

namespace app_core {
namespace {

using oqa::objptr_t;
using oqa::result_t;
namespace rc = oqa::rc;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;

#define POOL_TAG "zph: pool: "

using Strategy = oqa::CompositeServiceStrategy<oqa::ServiceStrategyAdapter<oqa::AllocatorProvider>,
                                               oqa::ServiceStrategyAdapter<oqa::TracerProvider>>;

// The most threads one pool may have.
constexpr std::uint32_t kMaxPoolThreads = 1024;

class ThreadPool;
// The pool whose worker the current thread is, so that Wait from a task fails instead of
// waiting for itself.
thread_local const ThreadPool* t_current_pool = nullptr;

class ThreadPool : public oqa::ObjectRootEx<Strategy>, public oqa::Implements<oqa::IThreadPool> {
 public:
  ThreadPool(oqa::IServiceLocator* locator, const oqa::ThreadPoolParameters& parameters)
      : ObjectRootEx(locator), queue_length_(parameters.queueLength) {
    try {
      for (std::uint32_t i = 0; i < parameters.threadCount; ++i) {
        workers_.emplace_back([this] { Work(); });
      }
    } catch (...) {
      Stop();
      throw;
    }
    OQA_TRACE(GetTracer(), kTraceDebug)
        << POOL_TAG "ThreadPool " << static_cast<const void*>(this) << " was created with "
        << parameters.threadCount << " threads";
  }

  ~ThreadPool() {
    Stop();
    OQA_TRACE(GetTracer(), kTraceDebug)
        << POOL_TAG "ThreadPool " << static_cast<const void*>(this) << " was destroyed";
  }

  result_t Submit(oqa::IRunnable* runnable, oqa::IObject*) override try {
    if (!runnable) return rc::kInvalidArgument;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return rc::kCancelled;
      if (queue_length_ != 0xffffffffu && queue_.size() >= queue_length_) {
        return rc::kInsufficientResources;
      }
      queue_.emplace_back(runnable);  // the pool's reference, taken only on acceptance
      ++pending_;
      queued_.store(queue_.size(), std::memory_order_relaxed);
      // A worker that looks for work before it sleeps takes it without being woken.
      if (sleeping_ == 0) return rc::kOk;
    }
    work_.notify_one();
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), POOL_TAG)

  result_t Wait() override try {
    if (t_current_pool == this) return rc::kInvalidState;
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return pending_ == 0; });
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), POOL_TAG)

  result_t CancelQueued() override try {
    Drop();
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), POOL_TAG)

 private:
  // Takes the queued runnables out and releases them without the lock: a release may run
  // code that submits again.
  void Drop() noexcept {
    std::deque<objptr_t<oqa::IRunnable>> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(queue_);
      queued_.store(0, std::memory_order_relaxed);
      pending_ -= dropped.size();
      if (pending_ == 0) idle_.notify_all();
    }
  }

  void Stop() noexcept {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    Drop();
    for (std::thread& worker : workers_) {
      if (!worker.joinable()) continue;
      // The last reference may go on a worker (a task that held its pool); that thread ends
      // by itself right after.
      if (worker.get_id() == std::this_thread::get_id()) {
        worker.detach();
      } else {
        worker.join();
      }
    }
  }

  // Looks for queued work a little while before the worker sleeps: a walk that hands over one
  // small object after another then costs no wake-up per object. Never blocks on the lock.
  bool TakeSoon(std::unique_lock<std::mutex>& lock) {
    constexpr auto kLook = std::chrono::microseconds(50);
    const auto until = std::chrono::steady_clock::now() + kLook;
    for (unsigned round = 0;; ++round) {
      if (queued_.load(std::memory_order_relaxed) != 0 && lock.try_lock()) {
        if (!queue_.empty() || stopping_) return true;
        lock.unlock();
      }
      if ((round & 63) == 63 && std::chrono::steady_clock::now() >= until) return false;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  }

  void Work() {
    t_current_pool = this;
    bool ran = false;
    for (;;) {
      objptr_t<oqa::IRunnable> task;
      {
        std::unique_lock lock(mutex_);
        if (ran && --pending_ == 0) idle_.notify_all();
        if (queue_.empty() && !stopping_) {
          lock.unlock();
          if (!TakeSoon(lock)) lock.lock();
        }
        ++sleeping_;
        work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --sleeping_;
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
        queued_.store(queue_.size(), std::memory_order_relaxed);
      }
      const result_t r = task->Run();
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), kTraceDebug) << POOL_TAG "Task ended with 0x" << std::hex << r;
      }
      task = nullptr;  // each task is released right after it ran
      ran = true;
    }
  }

  const std::uint32_t queue_length_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::deque<objptr_t<oqa::IRunnable>> queue_;
  std::uint64_t pending_ = 0;           // queued plus running
  std::uint32_t sleeping_ = 0;          // workers waiting for work_
  std::atomic<std::size_t> queued_{0};  // queue_'s length, for the workers that look for work
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

class ThreadPoolFactory : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                          public oqa::Implements<oqa::IThreadPoolFactory> {
 public:
  using ObjectRootEx::ObjectRootEx;

  result_t CreateThreadPool(const oqa::ThreadPoolParameters* parameters, oqa::IObject*,
                            oqa::IThreadPool** out) override try {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    if (!parameters || parameters->threadCount == 0 || parameters->queueLength == 0) {
      return rc::kInvalidArgument;
    }
    // A count from a settings file is outside input: creating threads until the system refuses
    // one would take the whole machine's task numbers from every other process for a while.
    if (parameters->threadCount > kMaxPoolThreads) {
      OQA_TRACE(GetTracer(), kTraceError) << POOL_TAG "A thread pool of " << parameters->threadCount
                                          << " threads is refused: at most " << kMaxPoolThreads;
      return rc::kInvalidArgument;
    }
    return oqa::CreateObject<ThreadPool>(GetServiceLocator(), oqa::IThreadPool::kIid,
                                         reinterpret_cast<void**>(out), *parameters);
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), POOL_TAG)
};

// ---- the runner -------------------------------------------------------------------------------

class Runner : public oqa::ObjectRootEx<Strategy>, public oqa::Implements<oqa::IRunner> {
 public:
  using ObjectRootEx::ObjectRootEx;

  ~Runner() {
    std::vector<Started> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(started_);
    }
    for (Started& s : all) Join(s);
  }

  result_t ReservedSlot3() override { return rc::kNotImplemented; }
  result_t ReservedSlot4() override { return rc::kNotImplemented; }
  result_t ReservedSlot5() override { return rc::kNotImplemented; }
  result_t ReservedSlot7() override { return rc::kNotImplemented; }

  result_t Start(oqa::IRunnable* runnable, oqa::IObject*) override try {
    if (!runnable) return rc::kInvalidArgument;
    std::lock_guard lock(mutex_);
    for (const Started& s : started_) {
      if (s.runnable.get() == runnable) return rc::kAlreadyDone;
    }
    Started s;
    s.runnable.copy_from(runnable);
    s.thread = std::thread([this, runnable] {
      const result_t r = runnable->Run();
      if (oqa::Failed(r)) {
        OQA_TRACE(GetTracer(), kTraceDebug) << POOL_TAG "Runnable ended with 0x" << std::hex << r;
      }
    });
    started_.push_back(std::move(s));
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), POOL_TAG)

  result_t Wait(oqa::IRunnable* runnable) override try {
    if (!runnable) return rc::kInvalidArgument;
    Started found;
    {
      std::lock_guard lock(mutex_);
      for (auto it = started_.begin(); it != started_.end(); ++it) {
        if (it->runnable.get() == runnable) {
          found = std::move(*it);
          started_.erase(it);
          break;
        }
      }
    }
    if (!found.runnable) return rc::kFalse;
    if (found.thread.get_id() == std::this_thread::get_id()) {
      OQA_TRACE(GetTracer(), kTraceError) << POOL_TAG "A runnable can't wait for itself";
      found.thread.detach();
      return rc::kInvalidState;
    }
    Join(found);
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), POOL_TAG)

 private:
  struct Started {
    objptr_t<oqa::IRunnable> runnable;  // held until waited for, so the pointer stays its name
    std::thread thread;
  };

  static void Join(Started& s) noexcept {
    if (!s.thread.joinable()) return;
    if (s.thread.get_id() == std::this_thread::get_id()) {
      s.thread.detach();
    } else {
      s.thread.join();
    }
  }

  std::mutex mutex_;
  std::vector<Started> started_;
};

}  // namespace

result_t CreateThreadPoolFactory(oqa::IServiceLocator* locator, oqa::IObject** out) {
  return CreateServiceObject<ThreadPoolFactory>(locator, out);
}

result_t CreateRunner(oqa::IServiceLocator* locator, oqa::IObject** out) {
  return CreateServiceObject<Runner>(locator, out);
}

}  // namespace app_core
