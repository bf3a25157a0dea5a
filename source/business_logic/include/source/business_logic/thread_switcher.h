// Runs the program's entry function on a worker thread and keeps the process's first thread free
// for the one function a client posts to it (the interface module's event loop).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "component/oqa/rtl/objbase.h"
#include "source/business_logic/client_api/thread_switcher.h"

namespace zeph {

// One object serves one process: the first thread calls RunEntry, which starts the worker, waits
// until a function is posted or the worker has finished, runs the posted function, joins the
// worker and answers its exit code. Instance() is the process's object; tests make their own.
//
// The switch mutex guards the posted-function slot and the worker-finished mark; the status
// mutex guards thread_status::busy; no code holds both.
class thread_switcher : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                        public oqa::Implements<IThreadSwitcher> {
 public:
  using Entry = std::function<int(int, char**)>;

  thread_switcher();
  ~thread_switcher();
  thread_switcher(const thread_switcher&) = delete;
  thread_switcher& operator=(const thread_switcher&) = delete;

  // The process's switcher, an automatic object: its reference operations do nothing.
  static IThreadSwitcher* Instance();
  // RunEntry on the process's switcher.
  static int Run(const Entry& entry, int argc, char** argv);

  // The exit code of entry, -1 when it threw an exception derived from std::exception or when
  // there is no entry (any other exception ends the process).
  int RunEntry(const Entry& entry, int argc, char** argv);

  bool RunOnMainThread(const std::function<void()>& fn,
                       std::shared_ptr<thread_status>& status) override;

 private:
  // What the worker runs and what it produced.
  struct MainFuncWrapper {
    const Entry* entry = nullptr;
    int argc = 0;
    char** argv = nullptr;
    int exitCode = -1;
  };

  void WorkerBody();

  MainFuncWrapper wrapper_;
  std::mutex switch_mutex_;
  std::condition_variable switch_condition_;
  std::function<void()> posted_;
  bool worker_finished_ = false;
  std::shared_ptr<thread_status> status_;
};

}  // namespace zeph
