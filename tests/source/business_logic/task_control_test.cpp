// Tests of the client's commands as far as they go without a running scan: the refusals before
// anything is made, the reboot that blocks new tasks, the low scan priority every start hands
// on, and the task manager that is not there.
#include <gtest/gtest.h>

#include "bl_test_support.h"
#include "fake_stores.h"
#include "source/tasks/tasks_test_support.h"

namespace zeph::bl::test {
namespace {

// Exercises the start and stop commands on a fixture with complete scan parameters but no task
// manager, so a start that passes the earlier checks still ends in kNotInitialized. Since several
// refusals share a result code, the tests also read the log lines and the fake settings to see how
// far a call got. FakeStores is created on root_ before a start is called, because the starts read
// the reboot flag from its settings and write the scan priority to them.
class TaskControlTest : public BlTest {
 protected:
  void SetUp() override {
    BlTest::SetUp();
    ASSERT_EQ(StartWith({}), rc::kOk);
    // One default scanner is enough: a start refuses an empty list, and no test here gets as far
    // as scanning.
    scan_.scanners.push_back(malware_scan::ScannerInfo());
    scan_.observer = &observer_;
    scan_.disinfector = &disinfector_;
  }

  task::test::RecordingObserver observer_;
  oqa::AutoObject<task::test::ScriptedDisinfectorImpl> disinfector_;
  malware_scan::_TaskParameters scan_;
  std::uint32_t id_ = 0;
};

TEST_F(TaskControlTest, IncompleteStartsAreRefusedBeforeAnythingIsDone) {
  FakeStores stores(&root_);
  static const struct {
    const char* name;
    bool scanners;
    bool observer;
    bool disinfector;
  } cases[] = {
      {"no scanners", false, true, true},
      {"no observer", true, false, true},
      {"no disinfector", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that exactly one part is missing at a time.
    malware_scan::_TaskParameters parameters;
    if (c.scanners) parameters.scanners = scan_.scanners;
    parameters.observer = c.observer ? scan_.observer : nullptr;
    parameters.disinfector = c.disinfector ? scan_.disinfector : nullptr;
    // Drops the lines of SetUp, so an empty log shows that the refusal comes even before "Starting
    // malware scan task".
    ClearLines();
    EXPECT_EQ(Logic().StartMalwareScanTask(parameters, 0, &id_), rc::kInvalidArgument);
    EXPECT_TRUE(Lines().empty()) << AllLines();
  }
  malware_scan::IScanEventObserver* none = nullptr;
  EXPECT_EQ(Logic().StartAnomalyDetectionTask(none, 0, &id_), rc::kInvalidArgument);
  malware_scan::IScanEventObserver* observer = &observer_;
  // The observer is valid now, so the OS type alone causes kInvalidType. A malware scan start
  // accepts type 2.
  Logic().productInfo.osType = 2;
  EXPECT_EQ(Logic().StartAnomalyDetectionTask(observer, 0, &id_), rc::kInvalidType);
  EXPECT_TRUE(Lines().empty()) << AllLines();
  EXPECT_TRUE(stores.log.calls.empty());
}

TEST_F(TaskControlTest, AReasonToRebootBlocksBothStarts) {
  FakeStores stores(&root_);
  stores.settings.rebootOnExit = true;
  // A missing task manager gives kNotInitialized too; only the log line shows that the reboot was
  // the reason.
  EXPECT_EQ(Logic().StartMalwareScanTask(scan_, 0, &id_), rc::kNotInitialized);
  EXPECT_TRUE(HasLine("zph: bl: Can't start new malware task due to reboot"));
  malware_scan::IScanEventObserver* observer = &observer_;
  EXPECT_EQ(Logic().StartAnomalyDetectionTask(observer, 0, &id_), rc::kNotInitialized);
  EXPECT_TRUE(HasLine("zph: bl: Can't start new anomaly detection task due to reboot"));
  EXPECT_FALSE(HasLine("Starting"));
  EXPECT_TRUE(observer_.Events().empty());
}

TEST_F(TaskControlTest, EveryStartHandsOnTheLowPriorityAndNeedsTheTaskManager) {
  FakeStores stores(&root_);
  for (const bool low : {true, false}) {
    SCOPED_TRACE(low);
    Logic().cmdlineParameters.lowScanPriority = low;
    // Preset to the opposite value, so the comparison after the start holds only if the start
    // wrote the setting.
    stores.settings.lowScanPriority = !low;
    ClearLines();
    EXPECT_EQ(Logic().StartMalwareScanTask(scan_, 0, &id_), rc::kNotInitialized);
    EXPECT_EQ(stores.settings.lowScanPriority, low);
    EXPECT_TRUE(HasLine("zph: bl: Starting malware scan task"));
    EXPECT_TRUE(HasLine("zph: bl: Task manager object is invalid"));
  }
  // The fake setter now fails, and the start gives up with the setter's own code instead of going
  // on to the kNotInitialized of the missing task manager.
  stores.log.failures["settings.SetLowScanPriority"] = rc::kInvalidArgument;
  EXPECT_EQ(Logic().StartMalwareScanTask(scan_, 0, &id_), rc::kInvalidArgument);
  EXPECT_TRUE(HasLine("zph: bl: Can't set low scan priority with error 0x80000046"));

  // The loop already logged the task manager line, so it must go before StopTask can be shown to
  // log it.
  ClearLines();
  EXPECT_EQ(Logic().StopTask(1), rc::kNotInitialized);
  EXPECT_TRUE(HasLine("zph: bl: Stoping task ID <1>"));
  EXPECT_TRUE(HasLine("zph: bl: Task manager object is invalid"));
  // Nothing was left running: the observer heard nothing.
  EXPECT_TRUE(observer_.Events().empty());
}

TEST_F(TaskControlTest, TheOsTypeChoosesTheTaskClass) {
  FakeStores stores(&root_);
  static const struct {
    std::uint32_t osType;
    oqa::result_t result;
    const char* line;
  } cases[] = {
      {1, rc::kNotInitialized, "zph: bl: Task manager object is invalid"},
      {2, rc::kNotInitialized, "zph: bl: Task manager object is invalid"},
      {3, rc::kNotImplemented,
       "zph: bl: Can't create malware scan task object with error 0x80000043"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.osType);
    Logic().productInfo.osType = c.osType;
    ClearLines();
    // Type 3 answers kNotImplemented although the task manager is missing as well, so the task
    // object is made before the manager is needed.
    EXPECT_EQ(Logic().StartMalwareScanTask(scan_, 0, &id_), c.result);
    EXPECT_TRUE(HasLine(c.line)) << AllLines();
  }
}

TEST_F(TaskControlTest, WithoutAThreadPoolTheTaskManagerIsNotKept) {
  EXPECT_TRUE(oqa::Failed(Logic().CreateTaskManager()));
  EXPECT_TRUE(HasLine("zph: bl: Can't init task manager with error 0x"));
  // The failed creation must leave no half-made manager behind, so StopTask still finds none.
  EXPECT_EQ(Logic().StopTask(1), rc::kNotInitialized);
}

}  // namespace
}  // namespace zeph::bl::test
