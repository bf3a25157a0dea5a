// The task manager: admits one scan task at a time, gives it a process-wide id, runs it on a
// pool of one thread and passes stop requests on to it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <map>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/threading/irunnable.h"
#include "component/oqa/threading/thread_pool.h"
#include "source/tasks/anomaly_detection_task.h"
#include "source/tasks/malware_scan_task.h"
#include "source/tasks/scan_observer.h"

namespace zeph::task {

// Wraps a task's runnable and records when its run has returned.
class TaskManagerProxyTask : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                             public oqa::Implements<oqa::IRunnable> {
 public:
  explicit TaskManagerProxyTask(oqa::IServiceLocator* locator);
  TaskManagerProxyTask(const TaskManagerProxyTask&) = delete;
  TaskManagerProxyTask& operator=(const TaskManagerProxyTask&) = delete;

  // 0x80000046 for none, 0x80000067 when a task is set already.
  oqa::result_t SetTask(oqa::IRunnable* task);
  // Runs the task, then sets the finished flag; nothing without a task.
  oqa::result_t Run() override;
  bool IsFinished() const noexcept { return finished_.load(); }

 protected:
  ~TaskManagerProxyTask() = default;

 private:
  oqa::objptr_t<oqa::IRunnable> task_;
  std::atomic<bool> finished_{false};
};

// Answers no interface of its own: the business logic calls it directly. Created through the
// locator's allocator as oqa::Object<TaskManager, oqa::LocatorObjectFactory>.
class TaskManager : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                    public oqa::Implements<oqa::IObject> {
 public:
  explicit TaskManager(oqa::IServiceLocator* locator);
  TaskManager(const TaskManager&) = delete;
  TaskManager& operator=(const TaskManager&) = delete;

  // mode is the product's operating-system type; creates the pool of one thread.
  oqa::result_t Init(const std::uint32_t& mode);
  // Initialises task with the next id and queues it; 0x80010105 while a task is still held. The
  // parameters go to the task's Init, which takes their scanner lists over.
  oqa::result_t AddMalwareScanTask(_MalwareScanParameters parameters, MalwareScanTask* task,
                                   oqa::IRunnable* runnable, ITaskController* controller,
                                   std::uint32_t* task_id);
  // The same admission for an anomaly-detection task; 0x8000005d unless the mode is 1 (the
  // running system). A running task of either kind blocks the other.
  oqa::result_t AddAnomalyDetectionTask(const AnomalyDetectionParameters& parameters,
                                        AnomalyDetectionTask* task, oqa::IRunnable* runnable,
                                        ITaskController* controller, std::uint32_t* task_id);
  oqa::result_t StopTask(const std::uint32_t& task_id);
  // Drops queued work, stops every task and waits for the pool; the manager takes no further
  // work afterwards.
  oqa::result_t StopAllTasks();

 protected:
  ~TaskManager();

 private:
  struct Entry {
    oqa::objptr_t<TaskManagerProxyTask> proxy;
    oqa::objptr_t<ITaskController> controller;
  };

  // The log texts of one task kind.
  struct AdmissionTexts;

  void PurgeFinished();
  // Takes the next id, initialises the task with init(id), wraps it and queues it.
  template <class InitTask>
  oqa::result_t Admit(const AdmissionTexts& texts, InitTask&& init, oqa::IRunnable* runnable,
                      ITaskController* controller, std::uint32_t* task_id);

  bool initialized_ = false;
  std::uint32_t mode_ = 0;
  pthread_rwlock_t lock_;
  bool lockCreated_ = false;
  bool stopping_ = false;
  oqa::objptr_t<oqa::IThreadPool> pool_;
  std::map<std::uint32_t, Entry> tasks_;
};

}  // namespace zeph::task
