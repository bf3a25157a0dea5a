// The thread switcher: the worker runs the entry function, the first thread serves one post.
#include "source/business_logic/thread_switcher.h"
#include "source/clients/console/console_output.h"

#include <cstdio>
#include <exception>
#include <thread>

namespace zeph {

thread_switcher::thread_switcher() : status_(std::make_shared<thread_status>()) {}

thread_switcher::~thread_switcher() = default;

IThreadSwitcher* thread_switcher::Instance() {
  static oqa::AutoObject<thread_switcher> instance;
  return &instance;
}

int thread_switcher::Run(const Entry& entry, int argc, char** argv) {
  return static_cast<thread_switcher*>(Instance())->RunEntry(entry, argc, argv);
}

int thread_switcher::RunEntry(const Entry& entry, int argc, char** argv) {
  wrapper_.entry = &entry;
  wrapper_.argc = argc;
  wrapper_.argv = argv;
  wrapper_.exitCode = -1;
  std::thread worker(&thread_switcher::WorkerBody, this);

  std::function<void()> fn;
  {
    std::unique_lock<std::mutex> lock(switch_mutex_);
    switch_condition_.wait(lock, [this] { return posted_ || worker_finished_; });
    // Taken out of the slot: a later post is kept there and never run.
    fn = std::move(posted_);
    posted_ = nullptr;
  }
  if (fn) {
    try {
      fn();
    } catch (const std::exception&) {
      // A failed loop still counts as served: its waiters are woken below.
    }
    fn = nullptr;
    const std::shared_ptr<thread_status> status = status_;
    std::lock_guard<std::mutex> lock(status->mutex);
    status->busy = false;
    status->condition.notify_all();
  }
  worker.join();
  return wrapper_.exitCode;
}

void thread_switcher::WorkerBody() {
  if (wrapper_.entry == nullptr) {
    client::WriteConsoleText("MainFuncWrapper: main thread pointer = nullptr\n");
  } else {
    try {
      // An empty callable throws std::bad_function_call, which lands here too.
      wrapper_.exitCode = (*wrapper_.entry)(wrapper_.argc, wrapper_.argv);
    } catch (const std::exception&) {
      // The exit code stays -1.
    }
  }
  std::lock_guard<std::mutex> lock(switch_mutex_);
  worker_finished_ = true;
  switch_condition_.notify_one();
}

bool thread_switcher::RunOnMainThread(const std::function<void()>& fn,
                                      std::shared_ptr<thread_status>& status) {
  std::lock_guard<std::mutex> lock(switch_mutex_);
  posted_ = fn;
  status = status_;
  switch_condition_.notify_one();
  return true;
}

}  // namespace zeph
