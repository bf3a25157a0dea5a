// The task manager over the thread-pool service of libapp_core.so: admission of one task at a
// time, the process-wide ids, stopping one task or all of them.
#include <atomic>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "source/tasks/task_manager.h"
#include "tasks_test_support.h"

namespace zeph::task::test {
namespace {

class TaskManagerTest : public ScanTaskTest {
 protected:
  void SetUp() override {
    ScanTaskTest::SetUp();
    oqa::Object<TaskManager, oqa::LocatorObjectFactory>* manager = nullptr;
    ASSERT_EQ(oqa::CreateObjectNoQuery<TaskManager>(&locator_, &manager), oqa::rc::kOk);
    manager_object_.attach(static_cast<oqa::IObject*>(manager));
    manager_ = manager;
  }
  void TearDown() override {
    manager_object_ = nullptr;  // stops and waits for what still runs
    held_.clear();
    ScanTaskTest::TearDown();
  }

  // A new, not yet initialised task that scans the scan folder and reports to the observer.
  TestScanTask* NewTask() {
    oqa::Object<TestScanTask, oqa::LocatorObjectFactory>* task = nullptr;
    EXPECT_EQ(oqa::CreateObjectNoQuery<TestScanTask>(&locator_, &task), oqa::rc::kOk);
    held_.emplace_back().attach(static_cast<oqa::IRunnable*>(task));
    return task;
  }
  AnomalyDetectionTask* NewAnomalyTask() {
    oqa::Object<AnomalyDetectionTask, oqa::LocatorObjectFactory>* task = nullptr;
    EXPECT_EQ(oqa::CreateObjectNoQuery<AnomalyDetectionTask>(&locator_, &task), oqa::rc::kOk);
    held_.emplace_back().attach(static_cast<oqa::IRunnable*>(task));
    return task;
  }
  oqa::result_t Add(TestScanTask* task, std::uint32_t* id) {
    return manager_->AddMalwareScanTask(parameters_, task, task, task, id);
  }
  // Admits task once the previous one has left the pool; a refusal while it is still held
  // consumes no id.
  oqa::result_t AddAfterPrevious(TestScanTask* task, std::uint32_t* id) {
    oqa::result_t r = oqa::rc::kAlreadyExists;
    for (int i = 0; i < 100000 && r == oqa::rc::kAlreadyExists; ++i) {
      r = Add(task, id);
      if (r == oqa::rc::kAlreadyExists) std::this_thread::yield();
    }
    return r;
  }

  TaskManager* manager_ = nullptr;
  oqa::objptr_t<oqa::IObject> manager_object_;
  std::vector<oqa::objptr_t<oqa::IRunnable>> held_;
};

TEST_F(TaskManagerTest, AdmitsOneTaskAtATimeWithProcessWideIds) {
  ASSERT_EQ(manager_->Init(1), oqa::rc::kOk);
  EXPECT_EQ(manager_->Init(1), oqa::rc::kAlreadyDone);
  parameters_.scanners.push_back(Custom(scan_folder_));
  parameters_.observers.push_back(oqa::objptr_t<malware_scan::IScanEventObserver>(&observer_));
  parameters_.disinfector.copy_from(&disinfector_);

  // The first task waits in OnTaskStart until the test lets it go on.
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  std::promise<void> finished;
  std::atomic<bool> once{false};
  observer_.hook = [gate, &finished, &once](const Heard& heard) {
    if (heard.name == "OnTaskStart") gate.wait();
    if (heard.name == "OnTaskFinish" && !once.exchange(true)) finished.set_value();
  };
  std::uint32_t first = 0;
  ASSERT_EQ(Add(NewTask(), &first), oqa::rc::kOk);
  std::ostringstream logged;
  logged << "zph: tm: Malware scan task was added with ID = 0x" << std::hex << first;
  EXPECT_TRUE(HasLine(logged.str()));

  std::uint32_t refused = 0;
  EXPECT_EQ(Add(NewTask(), &refused), oqa::rc::kAlreadyExists);
  EXPECT_TRUE(HasLine("zph: tm: Malware scan task is already running!"));
  EXPECT_EQ(refused, 0u);
  // A running malware scan blocks an anomaly detection just the same.
  AnomalyDetectionTask* anomaly = NewAnomalyTask();
  EXPECT_EQ(
      manager_->AddAnomalyDetectionTask(parameters_.observers, anomaly, anomaly, anomaly, &refused),
      oqa::rc::kAlreadyExists);
  EXPECT_TRUE(HasLine("zph: tm: Processing parameters for anomaly detection task"));
  EXPECT_EQ(refused, 0u);
  EXPECT_EQ(manager_->StopTask(first), oqa::rc::kOk);
  const std::uint32_t unknown = first + 9;
  EXPECT_EQ(manager_->StopTask(unknown), oqa::rc::kNotFound);
  EXPECT_TRUE(HasLine("zph: tm: Can't find task with ID = <" + std::to_string(unknown) + ">"));
  go.set_value();
  finished.get_future().wait();

  // After the first finished the next one follows it; a task that refuses Init consumes an id.
  _MalwareScanParameters saved = parameters_;
  parameters_.observers.clear();
  std::uint32_t failed = 0;
  EXPECT_EQ(AddAfterPrevious(NewTask(), &failed), oqa::rc::kInvalidArgument);
  EXPECT_TRUE(HasLine("zph: tm: Can't init malware scan object with error 0x80000046"));
  parameters_ = saved;
  std::uint32_t third = 0;
  ASSERT_EQ(AddAfterPrevious(NewTask(), &third), oqa::rc::kOk);
  EXPECT_EQ(third, first + 2);
  // The hook's state ends with this test: whatever still runs is stopped and waited for.
  EXPECT_EQ(manager_->StopAllTasks(), oqa::rc::kOk);
}

TEST_F(TaskManagerTest, AfterStopAllTasksNothingIsTakenAnyMore) {
  std::uint32_t id = 0;
  EXPECT_EQ(manager_->StopTask(1), oqa::rc::kInvalidArgument);
  EXPECT_EQ(manager_->StopAllTasks(), oqa::rc::kInvalidArgument);
  TestScanTask* task = NewTask();
  EXPECT_EQ(Add(task, &id), oqa::rc::kNotInitialized);
  AnomalyDetectionTask* anomaly = NewAnomalyTask();
  EXPECT_EQ(
      manager_->AddAnomalyDetectionTask(parameters_.observers, anomaly, anomaly, anomaly, &id),
      oqa::rc::kNotInitialized);
  ASSERT_EQ(manager_->Init(1), oqa::rc::kOk);
  EXPECT_EQ(manager_->AddMalwareScanTask(parameters_, task, nullptr, task, &id),
            oqa::rc::kInvalidArgument);
  EXPECT_EQ(manager_->StopAllTasks(), oqa::rc::kOk);
  int at = 0;
  for (const char* line : {"zph: tm: Cancel all queued tasks", "zph: tm: Stop all queued tasks",
                           "zph: tm: Waiting for queued tasks...", "zph: tm: Tasks are finished"}) {
    at = LineIndex(line, at);
    EXPECT_GE(at, 0) << line;
  }
  EXPECT_EQ(Add(task, &id), oqa::rc::kCancelled);
  EXPECT_EQ(
      manager_->AddAnomalyDetectionTask(parameters_.observers, anomaly, anomaly, anomaly, &id),
      oqa::rc::kCancelled);
  EXPECT_EQ(manager_->StopTask(1), oqa::rc::kCancelled);
  EXPECT_EQ(manager_->StopAllTasks(), oqa::rc::kCancelled);
}

TEST_F(TaskManagerTest, ModeZeroIsRefused) {
  EXPECT_EQ(manager_->Init(0), oqa::rc::kInvalidArgument);
}

// Anomaly detection runs on the running system only: another mode refuses it before anything
// else is looked at.
TEST_F(TaskManagerTest, AnomalyDetectionNeedsTheRunningSystem) {
  ASSERT_EQ(manager_->Init(2), oqa::rc::kOk);
  std::uint32_t id = 0;
  EXPECT_EQ(
      manager_->AddAnomalyDetectionTask(parameters_.observers, nullptr, nullptr, nullptr, &id),
      oqa::rc::kInvalidType);
  EXPECT_EQ(id, 0u);
}

}  // namespace
}  // namespace zeph::task::test
