// The anomaly report over folders of the test: the factory's folder check, run folders named
// after the local time, "report.txt" and the numbered copies; and the anomaly-detection task
// through the task manager into a factory registered in the product's root locator.
#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "source/reports/anomaly_report.h"
#include "source/tasks/anomaly_detection_task.h"
#include "source/tasks/task_manager.h"
#include "tasks_test_support.h"

namespace zeph::task::test {
namespace {

namespace fs = std::filesystem;

// The fixture adds an anomalies folder to the folder of ScanTaskTest and creates factories,
// managers and tasks on one shared locator. Two tests call the factory and the report directly and
// compare their answers with what lies on disk. The other two send a task through
// RunThroughManager and judge the trace, the events heard by observer_ and, after a scan, the run
// folder. Raw pointers handed out by NewManager and NewTask stay valid because manager_object_ and
// held_ own the objects, which TearDown lets go before the base fixture is taken down.
class AnomalyReportTest : public ScanTaskTest {
 protected:
  void SetUp() override {
    ScanTaskTest::SetUp();
    anomalies_ = folder_ + "/anomalies";
    fs::create_directories(anomalies_);
  }
  void TearDown() override {
    // The manager and the tasks were made on the base fixture's locator_, so they are dropped
    // before the base cleans up. The unregistering below also runs after tests that registered no
    // factory.
    manager_object_ = nullptr;
    held_.clear();
    UnregisterAnomalyReportFactory(&locator_);
    ScanTaskTest::TearDown();
  }

  oqa::objptr_t<IAnomalyDetectorReportFactory> NewFactory(oqa::result_t* init,
                                                          const std::string& folder) {
    oqa::Object<ZephAnomalyDetectorReportFactory, oqa::LocatorObjectFactory>* created = nullptr;
    EXPECT_EQ(oqa::CreateObjectNoQuery<ZephAnomalyDetectorReportFactory>(&locator_, &created),
              oqa::rc::kOk);
    oqa::objptr_t<IAnomalyDetectorReportFactory> factory;
    // The smart pointer takes the object before Init runs, so it is held even when Init refuses
    // the folder. The factory is returned in that case too; callers must look at *init to know
    // whether it is usable.
    factory.attach(static_cast<IAnomalyDetectorReportFactory*>(created));
    *init = created->Init(U16(folder));
    return factory;
  }

  // The run folders under the anomalies folder, sorted.
  std::vector<std::string> RunFolders() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(anomalies_)) {
      names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no particular order. Plain files would be listed as
    // well, since nothing above checks the kind of entry.
    std::sort(names.begin(), names.end());
    return names;
  }

  TaskManager* NewManager(std::uint32_t mode) {
    oqa::Object<TaskManager, oqa::LocatorObjectFactory>* manager = nullptr;
    EXPECT_EQ(oqa::CreateObjectNoQuery<TaskManager>(&locator_, &manager), oqa::rc::kOk);
    // The fixture holds one manager at a time: a second call replaces the first, and the pointer
    // returned earlier must not be used after that.
    manager_object_.attach(static_cast<oqa::IObject*>(manager));
    EXPECT_EQ(manager->Init(mode), oqa::rc::kOk);
    return manager;
  }

  AnomalyDetectionTask* NewTask() {
    oqa::Object<AnomalyDetectionTask, oqa::LocatorObjectFactory>* task = nullptr;
    EXPECT_EQ(oqa::CreateObjectNoQuery<AnomalyDetectionTask>(&locator_, &task), oqa::rc::kOk);
    // held_ keeps its reference until TearDown, so the returned pointer outlives the manager's own
    // use of the task. Growth of the vector moves only the smart pointers, not the tasks.
    held_.emplace_back().attach(static_cast<oqa::IRunnable*>(task));
    return task;
  }

  // Admits a new anomaly task reporting to the observer and waits for its end.
  oqa::result_t RunThroughManager(TaskManager* manager, std::uint32_t* id = nullptr) {
    std::promise<void> finished;
    // A second set_value on the promise would throw, so only the first OnTaskFinish gets through.
    std::atomic<bool> once{false};
    auto previous = observer_.hook;
    observer_.hook = [&](const Heard& heard) {
      // The hook a test installed still hears each event, and hears it before the end is
      // signalled; the stop during a scan relies on this.
      if (previous) previous(heard);
      if (heard.name == "OnTaskFinish" && !once.exchange(true)) finished.set_value();
    };
    AnomalyDetectionParameters observers;
    observers.push_back(oqa::objptr_t<malware_scan::IScanEventObserver>(&observer_));
    AnomalyDetectionTask* task = NewTask();
    std::uint32_t local = 0;
    // The previous task leaves the manager only once its run has returned.
    oqa::result_t r = oqa::rc::kAlreadyExists;
    // The number of tries is bounded, so a manager that never becomes free makes the call return
    // kAlreadyExists instead of spinning for ever.
    for (int i = 0; i < 100000 && r == oqa::rc::kAlreadyExists; ++i) {
      // The same object fills all three task arguments. The ID goes to local when the caller did
      // not ask for it.
      r = manager->AddAnomalyDetectionTask(observers, task, task, task, id ? id : &local);
      if (r == oqa::rc::kAlreadyExists) std::this_thread::yield();
    }
    // Only an admitted task is waited for; after a refusal no OnTaskFinish need come and the wait
    // could block for ever.
    if (oqa::Succeeded(r)) finished.get_future().wait();
    // The hook refers to locals of this call, so it must be replaced before they go out of scope.
    observer_.hook = previous;
    return r;
  }

  std::string anomalies_;
  oqa::objptr_t<oqa::IObject> manager_object_;
  std::vector<oqa::objptr_t<oqa::IRunnable>> held_;
};

TEST_F(AnomalyReportTest, FactoryMakesAFolderPerReportAndNumbersTheCopies) {
  oqa::result_t init = oqa::rc::kOk;
  NewFactory(&init, folder_ + "/missing");
  EXPECT_EQ(init, oqa::rc::kUnexpected);
  EXPECT_TRUE(HasLine("zeph: anomaly: Path <" + folder_ + "/missing> must be directory"));
  WriteBytes(folder_ + "/file", "x");
  NewFactory(&init, folder_ + "/file");
  EXPECT_EQ(init, oqa::rc::kUnexpected);
  NewFactory(&init, "");
  EXPECT_EQ(init, oqa::rc::kInvalidArgument);

  // The trailing slash is deliberate: the trace line checked below has a single slash between this
  // folder and the run folder.
  oqa::objptr_t<IAnomalyDetectorReportFactory> factory = NewFactory(&init, anomalies_ + "/");
  ASSERT_EQ(init, oqa::rc::kOk);
  EXPECT_EQ(factory->CreateReport(nullptr), oqa::rc::kInvalidArgument);
  // Two reports of one process, most often within one second: each its own folder.
  oqa::objptr_t<IAnomalyDetectorReport> reports[2];
  std::vector<std::string> copies;
  for (oqa::objptr_t<IAnomalyDetectorReport>& report : reports) {
    ASSERT_EQ(factory->CreateReport(report.put()), oqa::rc::kOk);
    for (int i = 0; i < 2; ++i) {
      oqa::objptr_t<oqa::IIO> copy;
      ASSERT_EQ(report->CreateQuarantineIo(copy.put()), oqa::rc::kOk);
      ASSERT_TRUE(copy);
    }
    oqa::objptr_t<oqa::IIO> io;
    ASSERT_EQ(report->GetReportIo(io.put()), oqa::rc::kOk);
    EXPECT_TRUE(io);
    EXPECT_EQ(report->OpenReportFolder(), oqa::rc::kNotImplemented);
    oqa::objptr_t<IAnomalyDetectorPostProcessing> post;
    ASSERT_EQ(oqa::QueryInterfaceAs(report.get(), post), oqa::rc::kOk);
    EXPECT_EQ(post->OpenReportFile(), oqa::rc::kNotImplemented);
  }
  std::vector<std::string> runs = RunFolders();
  ASSERT_EQ(runs.size(), 2u);
  // A name taken already: the folder of this second and of the next exist, so the report gets
  // the first free name of its second.
  for (std::time_t at = std::time(nullptr), end = at + 2; at < end; ++at) {
    std::tm local = {};
    localtime_r(&at, &local);
    char taken[32];
    std::strftime(taken, sizeof taken, "%Y.%m.%d_%H.%M.%S", &local);
    // create_directories accepts a folder that exists already, so it does not matter which names
    // the first two reports took. With 2024.05.01_09.07.03 and 2024.05.01_09.07.03_1 both present,
    // the next report of that second has to end in _2.
    fs::create_directories(anomalies_ + "/" + taken);
    fs::create_directories(anomalies_ + "/" + taken + "_1");
  }
  const std::vector<std::string> before = RunFolders();
  oqa::objptr_t<IAnomalyDetectorReport> third;
  ASSERT_EQ(factory->CreateReport(third.put()), oqa::rc::kOk);
  std::vector<std::string> added;
  // The new folder is found by comparing with the list taken before, as its second cannot be known
  // in advance.
  for (const std::string& run : RunFolders()) {
    if (std::find(before.begin(), before.end(), run) == before.end()) added.push_back(run);
  }
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].substr(added[0].size() - 2), "_2");
  EXPECT_TRUE(fs::exists(anomalies_ + "/" + added[0] + "/report.txt"));
  // The suffix is optional because the second report has _1 only if it fell into the same second
  // as the first. runs was read before the extra folders were made, so the loop sees just the two
  // reports.
  const std::regex name(R"(\d{4}\.\d{2}\.\d{2}_\d{2}\.\d{2}\.\d{2}(_1)?)");
  for (const std::string& run : runs) {
    SCOPED_TRACE(run);
    EXPECT_TRUE(std::regex_match(run, name));
    const std::string report = anomalies_ + "/" + run + "/report.txt";
    EXPECT_TRUE(
        HasLine("zeph: anomaly: Anomaly detector report <" + report + "> has been created"));
    EXPECT_EQ(fs::file_size(report), 0u);
    for (const auto& entry : fs::directory_iterator(anomalies_ + "/" + run)) {
      if (entry.path().filename() != "report.txt") copies.push_back(entry.path().filename());
    }
  }
  // The numbers go on across reports of the process: four copies in a row, each new and empty.
  std::sort(copies.begin(), copies.end());
  ASSERT_EQ(copies.size(), 4u);
  const std::regex copy_name(R"(anomaly(\d{4})\.zrq)");
  std::smatch first;
  // Earlier reports in the same process may have used up numbers, so the first one is read from
  // the name instead of being taken as 0. If it is 0003, the four copies must be 0003 to 0006.
  ASSERT_TRUE(std::regex_match(copies[0], first, copy_name));
  for (std::size_t i = 0; i < copies.size(); ++i) {
    EXPECT_EQ(copies[i],
              Utf8(AnomalyCopyName(static_cast<std::uint32_t>(std::stoul(first[1].str()) + i))));
  }
  // Four digits are the least width, not a limit: 0 is padded to 0000, while 10000 keeps its five
  // digits.
  EXPECT_EQ(Utf8(AnomalyCopyName(0)), "anomaly0000.zrq");
  EXPECT_EQ(Utf8(AnomalyCopyName(9999)), "anomaly9999.zrq");
  EXPECT_EQ(Utf8(AnomalyCopyName(10000)), "anomaly10000.zrq");
}

TEST_F(AnomalyReportTest, ReportRefusesAFolderThatIsNone) {
  oqa::Object<ZephAnomalyDetectorReport, oqa::LocatorObjectFactory>* created = nullptr;
  ASSERT_EQ(oqa::CreateObjectNoQuery<ZephAnomalyDetectorReport>(&locator_, &created), oqa::rc::kOk);
  oqa::objptr_t<IAnomalyDetectorReport> report;
  report.attach(static_cast<IAnomalyDetectorReport*>(created));
  oqa::objptr_t<oqa::IIO> io;
  // The report is created without the factory, so that it can be asked before Init.
  // OpenReportFolder then answers kNotInitialized, not the kNotImplemented that a ready report
  // gives.
  EXPECT_EQ(report->GetReportIo(io.put()), oqa::rc::kNotInitialized);
  EXPECT_EQ(report->OpenReportFolder(), oqa::rc::kNotInitialized);
  EXPECT_EQ(created->Init(U16(folder_ + "/none")), oqa::rc::kFileNotFound);
  EXPECT_TRUE(HasLine("zeph: anomaly: Anomaly report folder <" + folder_ + "/none> is invalid"));
  // A folder that holds a "report.txt" already.
  WriteBytes(anomalies_ + "/report.txt", "old");
  // The failed Init above does not use the object up: the same report is tried again and now gets
  // as far as the existing file.
  EXPECT_EQ(created->Init(U16(anomalies_)), oqa::rc::kAlreadyExists);
  // The old content must survive, so the report file may be neither truncated nor overwritten.
  EXPECT_EQ(ReadBytes(anomalies_ + "/report.txt"), "old");
}

TEST_F(AnomalyReportTest, TaskScansIntoARegisteredFactory) {
  ASSERT_EQ(RegisterAnomalyReportFactory(&locator_, U16(anomalies_)), oqa::rc::kOk);
  TaskManager* manager = NewManager(1);
  std::uint32_t id = 0;
  ASSERT_EQ(RunThroughManager(manager, &id), oqa::rc::kOk);
  EXPECT_TRUE(HasLine("zph: tm: Anomaly detection task was added with ID = 0x"));
  EXPECT_TRUE(HasLine("zph: anomaly: Anomaly detection task ID " + std::to_string(id) +
                      " is started with parameters:"));
  for (const char* line :
       {"Process <System memory>", "Process <Startup scan>", "Process <Boot scan>"}) {
    EXPECT_TRUE(HasLine(std::string("zph: anomaly: ") + line));
  }
  // The report answers kNotImplemented to OpenReportFolder. The task only traces that error and
  // still finishes with status 0.
  EXPECT_TRUE(HasLine("zph: anomaly: Can't open report folder with error 0x80000043"));
  EXPECT_TRUE(HasLine("zph: anomaly: Anomaly detection task ID " + std::to_string(id) +
                      " is finished with status 0x0"));
  EXPECT_EQ(observer_.Names(),
            (std::vector<std::string>{"OnTaskStart", "OnScanStarted", "OnScannerStarted",
                                      "OnScannerStarted", "OnScannerStarted", "OnScanFinished",
                                      "OnTaskFinish"}));
  // What the engine wrote went into the run folder.
  const std::vector<std::string> runs = RunFolders();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(ReadBytes(anomalies_ + "/" + runs[0] + "/report.txt"),
            "scanner 1\nscanner 2\nscanner 3\n");

  // Stopped during the scan: interrupted, status 0, the folder not opened.
  {
    // The first run's lines have to go, or its "Can't open report folder" would fail the
    // EXPECT_FALSE below. The lock is needed because a task's thread may be writing to the tracer,
    // and both lists are cleared under it so that they stay in step.
    std::lock_guard<std::mutex> lock(tracer_.mutex);
    tracer_.lines.clear();
    tracer_.levels.clear();
  }
  observer_.events.clear();
  observer_.hook = [&](const Heard& heard) {
    // The second task's ID is returned only by the admission, and the scan may start before that.
    // The hook therefore counts on IDs being consecutive, which the check of second confirms.
    if (heard.name == "OnScannerStarted") manager->StopTask(id + 1);
  };
  std::uint32_t second = 0;
  ASSERT_EQ(RunThroughManager(manager, &second), oqa::rc::kOk);
  EXPECT_EQ(second, id + 1);
  EXPECT_TRUE(HasLine("zph: anomaly: Anomaly detection was interrupted"));
  EXPECT_FALSE(HasLine("Can't open report folder"));
  EXPECT_TRUE(HasLine("is finished with status 0x0"));
  // The stop comes during the first scanner's notification, so the other two must not start.
  EXPECT_EQ(observer_.Of("OnScannerStarted").size(), 1u);

  // A failed scan stays failed although the folder cannot be shown.
  observer_.hook = nullptr;
  script_.anomaly_answer = oqa::rc::kUnspecifiedError;
  ASSERT_EQ(RunThroughManager(manager), oqa::rc::kOk);
  // The trace was not cleared, but the earlier runs ended with 0x0, so this status can only come
  // from the third run. It is the scan's own code, not the 0x80000043 of the folder.
  EXPECT_TRUE(HasLine("is finished with status 0x8000004b"));
}

TEST_F(AnomalyReportTest, TaskFailuresStillPairTheScanNotifications) {
  TaskManager* manager = NewManager(1);
  // No factory: the locator's code at once, no engine and no scan notification.
  ASSERT_EQ(RunThroughManager(manager), oqa::rc::kOk);
  // The manager's kOk speaks only for the admission; the task's failure shows in the trace and the
  // events.
  EXPECT_TRUE(HasLine("zph: anomaly: Can't get anomaly report factory with error 0x80000001"));
  EXPECT_EQ(script_.created, 0);
  EXPECT_EQ(observer_.Names(), (std::vector<std::string>{"OnTaskStart", "OnTaskFinish"}));

  // A factory that cannot create its report: the start, then the end of the scan.
  ASSERT_EQ(RegisterAnomalyReportFactory(&locator_, U16(anomalies_)), oqa::rc::kOk);
  // The factory checks its folder when it is set up, so the folder has to exist at registration
  // and is replaced only afterwards. A plain file under that name makes it impossible to create a
  // run folder inside.
  fs::remove_all(anomalies_);
  WriteBytes(anomalies_, "a file where the folder was");
  // Names lists everything heard since the last clearing, including the run without a factory.
  observer_.events.clear();
  ASSERT_EQ(RunThroughManager(manager), oqa::rc::kOk);
  EXPECT_TRUE(HasLine("zph: anomaly: Can't create anomaly report with error 0x"));
  // The scan's start is announced before the report is created, so its end must follow even though
  // no scanner ran.
  EXPECT_EQ(observer_.Names(), (std::vector<std::string>{"OnTaskStart", "OnScanStarted",
                                                         "OnScanFinished", "OnTaskFinish"}));

  // Refusals of the manager and of the task's own Init.
  AnomalyDetectionParameters none;
  AnomalyDetectionTask* task = NewTask();
  EXPECT_EQ(task->Init(1, none), oqa::rc::kInvalidArgument);
  std::uint32_t id = 0;
  // The list is empty here too, yet the answer is kInvalidType and not the kInvalidArgument of the
  // task's Init: a manager of mode 2 turns the task away before its parameters count. This call
  // also replaces the manager made at the top of the test.
  EXPECT_EQ(NewManager(2)->AddAnomalyDetectionTask(none, task, task, task, &id),
            oqa::rc::kInvalidType);
}

}  // namespace
}  // namespace zeph::task::test
