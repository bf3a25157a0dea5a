// Tests of the client's commands with the task manager running real tasks over a folder the test
// made: the observers of a scan in their order, the task id, the second start refused while the
// first runs, stopping it, the reports a scan writes, and the refusals once Deinit has stopped
// every task.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "bl_test_support.h"
#include "reports_test_support.h"
#include "source/reports/detailed_scan_report.h"
#include "source/reports/malware_scan_report.h"
#include "source/tasks/scan_progress_manager.h"
#include "source/tasks/task_malware_observer.h"

namespace zeph::bl::test {
namespace {

// Holds the notification a test names back until the test opens the gate, and tells when the
// client's observer has heard the task's end.
class NotificationGate {
 public:
  void Pass(const task::test::Heard& heard) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (heard.name == "OnTaskFinish") finished_ = true;
    if (heard.name == held_) {
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
    }
    changed_.notify_all();
  }
  void Hold(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = name;
  }
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void WaitFinished() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return finished_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string held_;
  bool entered_ = false;
  bool open_ = false;
  bool finished_ = false;
};

// The product business logic over the reports' fixture: a task manager with the pool of
// libapp_core.so, the real settings and report managers, and the scanning stand-in that walks
// the test's folder.
class TaskRunTest : public report::test::ReportsTest {
 protected:
  void SetUp() override {
    ReportsTest::SetUp();
    if (HasFatalFailure()) return;
    StartReportManager();
    logic_.emplace(static_cast<oqa::IServiceLocator*>(&reports_));
    ASSERT_TRUE(Logic().GetProductInfo());
    Logic().productFolder = U16(data_);
    ASSERT_EQ(Logic().CreateTaskManager(), rc::kOk);
    scan_.scanners.push_back(Custom(scan_folder_));
    scan_.observer = &observer_;
    scan_.disinfector = &disinfector_;
    observer_.hook = [this](const task::test::Heard& heard) { gate_.Pass(heard); };
  }
  void TearDown() override {
    if (logic_) {
      Logic().StopAllTasks();
      (void)Logic().UnregisterExtraProductServices(&reports_);
    }
    observer_.hook = nullptr;
    logic_.reset();
    ReportsTest::TearDown();
  }

  TestLogic& Logic() { return *logic_; }

  // The observers FillNotifiers gives a scan, by what they are.
  std::vector<std::string> ObserverKinds() {
    task::_MalwareScanParameters scan(Logic().GetAllocator());
    EXPECT_EQ(Logic().FillNotifiers(scan_, scan), rc::kOk);
    std::vector<std::string> kinds;
    for (const auto& observer : scan.observers) {
      malware_scan::IScanEventObserver* o = observer.get();
      if (o == &observer_) {
        kinds.push_back("client");
      } else if (dynamic_cast<tasks::TaskMalwareObserver*>(o) != nullptr) {
        kinds.push_back("logging");
      } else if (dynamic_cast<report::MalwareScanReport*>(o) != nullptr) {
        kinds.push_back("report");
      } else if (dynamic_cast<report::DetailedScanReport*>(o) != nullptr) {
        kinds.push_back("details");
      } else if (dynamic_cast<ScanProgressManager*>(o) != nullptr) {
        kinds.push_back("progress");
      } else {
        kinds.push_back("other");
      }
    }
    return kinds;
  }

  // The detailed reports under the product folder.
  std::vector<std::string> DetailsFiles() {
    std::vector<std::string> names;
    const std::string folder = data_ + "/Reports";
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("details_", 0) == 0) names.push_back(entry.path().string());
    }
    return names;
  }

  std::optional<oqa::AutoObject<TestLogic>> logic_;
  malware_scan::_TaskParameters scan_;
  NotificationGate gate_;
  std::uint32_t id_ = 0;
};

TEST_F(TaskRunTest, ObserversComeInTheirOrderAndTheDetailedReportOnlyWhenAsked) {
  EXPECT_EQ(ObserverKinds(), (std::vector<std::string>{"logging", "client", "report"}));
  Logic().cmdlineParameters.detailedReports = true;
  EXPECT_EQ(ObserverKinds(), (std::vector<std::string>{"logging", "client", "report", "details"}));

  // Without an active report and with no folder for the details, both reports are left out.
  reports_.reports = nullptr;
  Logic().productFolder = U16(folder_ + "/missing");
  EXPECT_EQ(ObserverKinds(), (std::vector<std::string>{"logging", "client"}));
}

TEST_F(TaskRunTest, ARunningScanHasItsIdRefusesASecondStartAndStops) {
  WriteScanFiles();
  gate_.Hold("OnTaskStart");
  ASSERT_EQ(Logic().StartMalwareScanTask(scan_, 0, &id_), rc::kOk);
  // Task ids count through the process, so the program's first task is 1.
  ASSERT_NE(id_, 0u);
  std::ostringstream added;
  added << "Malware scan task was added with ID = 0x" << std::hex << id_;
  EXPECT_TRUE(HasLine(added.str()));
  gate_.WaitEntered();

  std::uint32_t second = 0;
  EXPECT_EQ(Logic().StartMalwareScanTask(scan_, 0, &second), rc::kAlreadyExists);
  EXPECT_EQ(second, 0u);
  EXPECT_TRUE(HasLine("Malware scan task is already running!"));

  EXPECT_EQ(Logic().StopTask(id_), rc::kOk);
  EXPECT_TRUE(HasLine("zph: bl: Stoping task ID <" + std::to_string(id_) + ">"));
  gate_.Open();
  gate_.WaitFinished();
  // Stopped before its first file: nothing was scanned, nothing was asked.
  EXPECT_EQ(observer_.Of("OnTaskStop").size(), 1u);
  EXPECT_TRUE(observer_.Of("OnObjectScanStarted").empty());
  EXPECT_EQ(disinfector_.calls, 0);

  // Deinit's step: from then on every command that needs the task manager is refused.
  Logic().StopAllTasks();
  {
    std::lock_guard<std::mutex> lock(tracer_.mutex);
    tracer_.lines.clear();
  }
  EXPECT_EQ(Logic().StartMalwareScanTask(scan_, 0, &id_), rc::kNotInitialized);
  EXPECT_TRUE(HasLine("zph: bl: Task manager object is invalid"));
  EXPECT_EQ(Logic().StopTask(id_), rc::kNotInitialized);
}

TEST_F(TaskRunTest, AScanWithDetailsWritesBothReports) {
  WriteScanFiles();
  Logic().cmdlineParameters.detailedReports = true;
  Logic().cmdlineParameters.dontEncrypt = true;
  disinfector_.choose = [](malware_scan::ThreatInfo& t) {
    t.selectedAction = static_cast<std::uint8_t>(malware_scan::kThreatActionSkip);
  };
  bool logged_first = false;
  observer_.hook = [this, &logged_first](const task::test::Heard& heard) {
    if (heard.name == "OnTaskStart") logged_first = HasLine("scan notify: Task ID <");
    gate_.Pass(heard);
  };
  ASSERT_EQ(Logic().StartMalwareScanTask(scan_, 0, &id_), rc::kOk);
  gate_.WaitFinished();
  Logic().StopAllTasks();     // the task and its observers are released
  EXPECT_TRUE(logged_first);  // the logging observer heard the start before the client

  EXPECT_EQ(observer_.Of("OnTaskStart").size(), 1u);
  EXPECT_EQ(observer_.Of("OnObjectScanFinished").size(), 3u);
  EXPECT_EQ(observer_.Of("OnThreatDetected").size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(scan_folder_ + "/a_virus.com"));
  EXPECT_TRUE(HasLine("scan notify: Task ID <" + std::to_string(id_) + "> is started"));

  std::uint32_t blocks = 0;
  ASSERT_EQ(reports_.reports->GetActiveReport()->GetEventBlockCount(&blocks), rc::kOk);
  EXPECT_EQ(blocks, 1u);

  const std::vector<std::string> files = DetailsFiles();
  ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
  const std::string text = task::test::ReadBytes(files[0]);
  EXPECT_NE(text.find("EICAR-Test-File"), std::string::npos) << text;
}

// A progress file as a custom scan stopped inside its second folder leaves it.
std::string SavedProgress(const std::string& finished, const std::string& stopped_in,
                          const std::string& last_checked) {
  const auto entry = [](const std::string& status, const std::string& target,
                        const std::string& last) {
    std::string out = "    <Scanner type=\"Custom\" Status=\"" + status + "\" >\r\n" +
                      "        <TargetPath>" + target + "</TargetPath>\r\n";
    if (!last.empty()) out += "        <LastCheckedPath>" + last + "</LastCheckedPath>\r\n";
    return out + "    </Scanner>\r\n";
  };
  return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CustomScanProgress>\r\n" +
         entry("Finished", finished, "") + entry("InProgress", stopped_in, last_checked) +
         "</CustomScanProgress>\r\n";
}

TEST_F(TaskRunTest, AResumedCustomScanGoesOnWhereTheSavedProgressStopped) {
  const std::string first = folder_ + "/first";
  const std::string second = folder_ + "/second";
  for (const std::string& folder : {first, second}) {
    std::filesystem::create_directories(folder);
    for (const char* name : {"/1.txt", "/2.txt", "/3.txt"}) {
      task::test::WriteBytes(folder + name, "clean\n");
    }
  }
  const std::string progress = data_ + "/scanProgress.xml";
  const std::string saved = SavedProgress(first, second, second + "/2.txt");

  // Without "-customresume" the file goes and no manager is kept.
  task::test::WriteBytes(progress, saved);
  ASSERT_EQ(Logic().InitScanProgress(), rc::kOk);
  EXPECT_FALSE(std::filesystem::exists(progress));
  EXPECT_FALSE(Logic().scanProgressManager);

  // A file that cannot be read stays, and the start fails.
  Logic().productCmdlineParameters.customResume = true;
  task::test::WriteBytes(progress, "broken");
  EXPECT_TRUE(oqa::Failed(Logic().InitScanProgress()));
  EXPECT_TRUE(std::filesystem::exists(progress));
  EXPECT_TRUE(HasLine("zeph: bl: Can't init scan progress manager with error 0x"));

  task::test::WriteBytes(progress, saved);
  ASSERT_EQ(Logic().InitScanProgress(), rc::kOk);
  EXPECT_FALSE(std::filesystem::exists(progress));  // taken over
  ASSERT_TRUE(Logic().scanProgressManager);

  scan_.scanners.clear();
  for (const std::string& folder : {scan_folder_, first, second}) {
    scan_.scanners.push_back(Custom(folder));
  }
  EXPECT_EQ(ObserverKinds(), (std::vector<std::string>{"logging", "client", "report", "progress"}));

  ASSERT_EQ(Logic().StartMalwareScanTask(scan_, 0, &id_), rc::kOk);
  gate_.WaitFinished();
  Logic().StopAllTasks();
  using Resume = std::tuple<std::string, std::uint32_t, std::string>;
  EXPECT_EQ(
      script_.resumes,
      (std::vector<Resume>{{scan_folder_, 0, ""}, {first, 1, ""}, {second, 2, second + "/2.txt"}}));
  // The client's own list is not changed.
  for (const malware_scan::ScannerInfo& scanner : scan_.scanners) {
    EXPECT_EQ(scanner.target.resumeState, 0u);
  }
}

TEST_F(TaskRunTest, AnAnomalyDetectionTellsTheClientFirstAndLeavesItsRunFolder) {
  Logic().RegisterAnomalyReports();
  bool logged_first = true;
  observer_.hook = [this, &logged_first](const task::test::Heard& heard) {
    if (heard.name == "OnTaskStart") logged_first = HasLine("scan notify: Task ID <");
    gate_.Pass(heard);
  };
  malware_scan::IScanEventObserver* client = &observer_;
  ASSERT_EQ(Logic().StartAnomalyDetectionTask(client, 0, &id_), rc::kOk);
  EXPECT_TRUE(HasLine("zph: bl: Starting anomaly detection task"));
  gate_.WaitFinished();
  Logic().StopAllTasks();
  EXPECT_FALSE(logged_first);
  EXPECT_TRUE(HasLine("scan notify: Task ID <" + std::to_string(id_) + "> is started"));

  std::vector<std::string> runs;
  for (const auto& entry : std::filesystem::directory_iterator(data_ + "/Reports")) {
    if (entry.is_directory()) runs.push_back(entry.path().string());
  }
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(task::test::ReadBytes(runs[0] + "/report.txt").empty());

  // Once Deinit has stopped every task, an anomaly detection is refused too.
  EXPECT_EQ(Logic().StartAnomalyDetectionTask(client, 0, &id_), rc::kNotInitialized);
  EXPECT_TRUE(HasLine("zph: bl: Task manager object is invalid"));
}

}  // namespace
}  // namespace zeph::bl::test
