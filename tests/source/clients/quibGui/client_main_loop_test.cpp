// The graphical client's main loop over a recording program controller: the loop runs on a
// worker thread, the window's commands and the task's end come from the test's thread (or from
// inside the controller's start call), and the trace lines tell what happened in which order.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BusinessLogicGuiOqa.h"
#include "QuarantineManager.h"
#include "ScanSettingsManager.h"
#include "component/oqa/rtl/error_handling/exception.h"
#include "guiManager.h"
#include "gui_test_support.h"
#include "scan_settings_support.h"

namespace {

namespace rc = oqa::rc;
using zeph::malware_scan::ScannerList;

// What the loop asked of the controller, as words: "scan <n scanners>", "analysis", "stop <id>",
// "reboot".
class LoopControllerImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                           public oqa::Implements<zeph::client::IProgramController> {
 public:
  oqa::result_t StartMalwareScanTask(const zeph::malware_scan::_TaskParameters& parameters,
                                     std::uintptr_t, std::uint32_t* taskId) override {
    observerSet = parameters.observer != nullptr && parameters.disinfector != nullptr;
    Record("scan " + std::to_string(parameters.scanners.size()));
    *taskId = ++lastId;
    if (duringStart) duringStart();
    return startResult;
  }
  oqa::result_t StartAnomalyDetectionTask(zeph::malware_scan::IScanEventObserver*& observer,
                                          std::uintptr_t, std::uint32_t* taskId) override {
    observerSet = observer != nullptr;
    Record("analysis");
    *taskId = ++lastId;
    return startResult;
  }
  oqa::result_t StopTask(const std::uint32_t& taskId) override {
    Record("stop " + std::to_string(taskId));
    return rc::kOk;
  }
  oqa::result_t PrepareToOsReboot() override {
    Record("reboot");
    return rc::kOk;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  void Record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(std::move(call));
  }

  std::mutex mutex;
  std::vector<std::string> calls;
  std::uint32_t lastId = 0;
  oqa::result_t startResult = rc::kOk;
  bool observerSet = false;
  std::function<void()> duringStart;
};

class ClientMainLoopTest : public quibgui_test::GuiTest {
 protected:
  void SetUp() override {
    client = zeph::bl::BusinessLogicGuiOqa::CreateOrAddRefInstance(&env.locator);
    ASSERT_NE(client, nullptr);
  }
  void TearDown() override {
    if (loop.valid()) {
      client->Exit();
      loop.wait();
    }
    if (client != nullptr) client->Release();
    // The manager outlives the test's allocator: it lets go of what the loop handed it.
    guiManager* gui = ICIDataSingleton<guiManager>::Instance();
    gui->SetScanSettingsManager<ScanSettingsManager::Wrapper>(nullptr);
    gui->SetQuarantineManager<CQuarantineManager::Wrapper>(nullptr);
  }
  void RunLoop() {
    loop = std::async(std::launch::async, [this] {
      return client->DoMainLoop(&controller, ScannerList(&env.allocator),
                                ScannerList(&env.allocator));
    });
  }
  // Lines of the client, without its tag.
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    const std::string tag = "zeph: bl gui: ";
    for (const std::string& line : env.tracer.Lines()) {
      if (line.rfind(tag, 0) == 0) out.push_back(line.substr(tag.size()));
    }
    return out;
  }
  std::size_t Count(const std::string& text) {
    const std::vector<std::string> lines = Lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
  }
  // Waits until the line has been written `times` times (the loop runs on its own thread).
  bool WaitFor(const std::string& text, std::size_t times = 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Count(text) < times) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // The lines appear in this order (others may come between).
  ::testing::AssertionResult InOrder(const std::vector<std::string>& expected) {
    const std::vector<std::string> lines = Lines();
    auto at = lines.begin();
    for (const std::string& text : expected) {
      at = std::find(at, lines.end(), text);
      if (at == lines.end()) return ::testing::AssertionFailure() << "missing or late: " << text;
      ++at;
    }
    return ::testing::AssertionSuccess();
  }
  oqa::result_t Finish(std::uint32_t id) {
    zeph::task::TaskIdentity task;
    task.id = id;
    return client->OnTaskFinish(&task);
  }
  oqa::result_t LoopResult() {
    EXPECT_EQ(loop.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return loop.get();
  }

  quibgui_test::ScanEnvironment env;
  oqa::AutoObject<LoopControllerImpl> controller;
  zeph::bl::BusinessLogicGuiOqa* client = nullptr;
  std::future<oqa::result_t> loop;
};

TEST_F(ClientMainLoopTest, CommandsBeforeTheLoopAndExitBeforeTheFirstWait) {
  EXPECT_EQ(client->DoMainLoop(nullptr, ScannerList(), ScannerList()), rc::kInvalidArgument);
  client->TaskStart(1);
  client->Exit();
  EXPECT_EQ(
      client->DoMainLoop(&controller, ScannerList(&env.allocator), ScannerList(&env.allocator)),
      rc::kOk);
  EXPECT_TRUE(controller.Calls().empty());
  EXPECT_TRUE(InOrder({"TaskStart. current state \"Fail\" next state \"Fail\" ",
                       "Exit. current state \"Fail\" next state \"Fail\" m_isNeedToExit is 0",
                       "DoMainLoop. Start", "State was changed to <Idle>",
                       "State was changed to <Exit>", "DoMainLoop. exiting"}));
  EXPECT_EQ(Count("DoMainLoop. Wait command"), 0U);
}

TEST_F(ClientMainLoopTest, ScanStopIdleAnalysisUnsupportedAndExit) {
  RunLoop();
  ASSERT_TRUE(WaitFor("DoMainLoop. Wait command"));
  client->OnActionButton(CCIActionButton::Stopping);  // state 2 does nothing
  client->OnActionButton(CCIActionButton::Start);
  ASSERT_TRUE(WaitFor("DoMainLoop. After scan wait command"));
  EXPECT_TRUE(controller.observerSet);
  client->TaskStart(1);  // dropped during a scan
  client->OnActionButton(CCIActionButton::Stop);
  EXPECT_TRUE(WaitFor("Sending StopTask(1) "));
  EXPECT_EQ(Finish(1), rc::kOk);
  ASSERT_TRUE(WaitFor("DoMainLoop. Wait command", 2));
  EXPECT_TRUE(
      InOrder({"DoMainLoop. Start", "State was changed to <Idle>", "DoMainLoop. Wait command",
               "DoMainLoop. next \"Scan\" ", "State was changed to <Scan>",
               "DoMainLoop. After scan wait command",
               "TaskStart. current state \"Scan\" next state \"Scan\" ",
               "TaskStop. current state \"Scan\" next state \"Scan\" ", "Sending StopTask(1) ",
               "OnTaskFinish. (1) current state \"Scan\" next state \"Scan\" "
               "m_isNeedToExit is 0",
               "DoMainLoop. After scan go to idle", "State was changed to <Idle>"}));

  client->TaskStart(2);
  ASSERT_TRUE(WaitFor("DoMainLoop. After scan wait command", 2));
  EXPECT_TRUE(controller.observerSet);
  Finish(2);
  ASSERT_TRUE(WaitFor("DoMainLoop. Wait command", 3));
  client->TaskStart(3);
  ASSERT_TRUE(WaitFor("DoMainLoop. Wait command", 4));
  EXPECT_TRUE(InOrder({"Unsupported type of scan 3. Status 0x80000040",
                       "StartMalwareScan return error 0x80000040"}));
  client->Exit();
  EXPECT_EQ(LoopResult(), rc::kOk);
  EXPECT_TRUE(InOrder({"DoMainLoop. go to exit", "DoMainLoop. exiting"}));
  EXPECT_EQ(controller.Calls(), (std::vector<std::string>{"scan 0", "stop 1", "analysis"}));
}

TEST_F(ClientMainLoopTest, RefusedStartsGoBackToIdle) {
  controller.startResult = 0x80010105;
  RunLoop();
  for (std::uint32_t type : {1U, 2U}) {
    ASSERT_TRUE(WaitFor("DoMainLoop. Wait command", type));
    client->TaskStart(type);
  }
  ASSERT_TRUE(WaitFor("DoMainLoop. Wait command", 3));
  EXPECT_EQ(Count("StartMalwareScan return error 0x80010105"), 2U);
  EXPECT_EQ(Count("State was changed to <Scan>"), 0U);
}

TEST_F(ClientMainLoopTest, ExitDuringAScanWaitsForTheTasksEnd) {
  RunLoop();
  ASSERT_TRUE(WaitFor("DoMainLoop. Wait command"));
  client->TaskStart(1);
  ASSERT_TRUE(WaitFor("DoMainLoop. After scan wait command"));
  client->Exit();
  EXPECT_EQ(Count("Exit. current state \"Scan\" next state \"Scan\" m_isNeedToExit is 0"), 1U);
  EXPECT_EQ(loop.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  client->Exit();  // the second sends StopTask again
  EXPECT_EQ(controller.Calls(), (std::vector<std::string>{"scan 0", "stop 1", "stop 1"}));
  EXPECT_EQ(loop.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  Finish(1);
  EXPECT_EQ(LoopResult(), rc::kOk);
  EXPECT_TRUE(InOrder(
      {"DoMainLoop. After scan go to exit", "State was changed to <Exit>", "DoMainLoop. exiting"}));
  client->Exit();  // after the loop: nothing
  EXPECT_EQ(controller.Calls().size(), 3U);
}

TEST_F(ClientMainLoopTest, EndsAndExitsInsideTheStartCallAreNotMissed) {
  // The task ends before the start call returns: back to Idle, not left waiting.
  controller.duringStart = [this] { Finish(1); };
  RunLoop();
  ASSERT_TRUE(WaitFor("DoMainLoop. Wait command"));
  client->TaskStart(1);
  ASSERT_TRUE(WaitFor("DoMainLoop. After scan go to idle"));
  ASSERT_TRUE(WaitFor("DoMainLoop. Wait command", 2));

  // The window closes while the start is under way: the loop stops the task once it has the id
  // and leaves after its end.
  controller.duringStart = [this] { client->Exit(); };
  client->TaskStart(1);
  ASSERT_TRUE(WaitFor("Sending StopTask(2) "));
  EXPECT_EQ(loop.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  Finish(2);
  EXPECT_EQ(LoopResult(), rc::kOk);
  EXPECT_EQ(controller.Calls(), (std::vector<std::string>{"scan 0", "scan 0", "stop 2"}));
  EXPECT_TRUE(InOrder({"DoMainLoop. After scan go to exit", "DoMainLoop. exiting"}));
}

TEST_F(ClientMainLoopTest, PostAdListScansFirstWithoutACommand) {
  ScannerList scanners(&env.allocator);
  scanners.emplace_back(&env.allocator);
  scanners.back().scannerType = 1;
  EXPECT_EQ(client->SchedulePostAdScan(scanners), rc::kOk);
  RunLoop();
  ASSERT_TRUE(WaitFor("DoMainLoop. After scan wait command"));
  EXPECT_EQ(Count("DoMainLoop. PostAD start scan"), 1U);
  EXPECT_EQ(Count("DoMainLoop. Wait command"), 0U);
  Finish(1);
  ASSERT_TRUE(WaitFor("DoMainLoop. Wait command"));  // later passes wait
  client->OsQueryReboot();
  EXPECT_EQ(controller.Calls(), (std::vector<std::string>{"scan 1", "reboot"}));
}

TEST_F(ClientMainLoopTest, AnExceptionEndsTheLoopWithItsCode) {
  controller.duringStart = [] {
    throw oqa::ResultCodeException(__FILE__, __LINE__, rc::kOutOfMemory, u"no room");
  };
  RunLoop();
  ASSERT_TRUE(WaitFor("DoMainLoop. Wait command"));
  client->TaskStart(1);
  EXPECT_EQ(LoopResult(), rc::kOutOfMemory);
  const std::vector<std::string> lines = Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("Exception caught at line 1332 => ", 0) == 0 &&
           line.find("no room") != std::string::npos;
  }));
}

}  // namespace
