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

#include <QPushButton>
#include <QSignalSpy>

#include "BusinessLogicGuiOqa.h"
#include "DetailsManager.h"
#include "MainDlg.h"
#include "ModuleCheckingBox.h"
#include "QuarantineManager.h"
#include "ScanSettingsManager.h"
#include "component/oqa/rtl/error_handling/exception.h"
#include "dialog_test_support.h"
#include "guiManager.h"
#include "guiThread.h"
#include "gui_records.h"
#include "gui_test_support.h"
#include "scan_settings_support.h"
#include "source/business_logic/fake_stores.h"

namespace {

namespace rc = oqa::rc;
using zeph::malware_scan::ScannerList;

// What the loop asked of the controller, as words: "scan <n scanners>", "analysis", "stop <id>",
// "reboot".
class LoopControllerImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                           public oqa::Implements<zeph::client::IProgramController> {
 public:
  // The id is written and counted before the hook runs and before the result is chosen, so a
  // refused start uses up a number too. Ids start at 1 and are shared with the analysis tasks.
  oqa::result_t StartMalwareScanTask(const zeph::malware_scan::_TaskParameters& parameters,
                                     std::uintptr_t, std::uint32_t* taskId) override {
    observerSet = parameters.observer != nullptr && parameters.disinfector != nullptr;
    Record("scan " + std::to_string(parameters.scanners.size()));
    *taskId = ++lastId;
    // Runs on the loop's thread while the client is still inside the start call, so the client has
    // not yet seen the call return.
    if (duringStart) duringStart();
    return startResult;
  }
  // Unlike the scan start, this one has no hook; it only records, numbers the task and returns the
  // chosen result.
  oqa::result_t StartAnomalyDetectionTask(zeph::malware_scan::IScanEventObserver*& observer,
                                          std::uintptr_t, std::uint32_t* taskId) override {
    observerSet = observer != nullptr;
    Record("analysis");
    *taskId = ++lastId;
    return startResult;
  }
  // Only records the request. The task does not end by itself, so a test has to report its end
  // with Finish.
  oqa::result_t StopTask(const std::uint32_t& taskId) override {
    Record("stop " + std::to_string(taskId));
    return rc::kOk;
  }
  oqa::result_t PrepareToOsReboot() override {
    Record("reboot");
    return rc::kOk;
  }
  // Returns a copy made under the lock, since the loop's thread may be adding calls while the test
  // compares.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  void Record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(std::move(call));
  }

  // Guards `calls` only. The tests set `startResult` and `duringStart` before the loop starts or
  // while it waits for a command, so the loop does not read them at the same time.
  std::mutex mutex;
  std::vector<std::string> calls;
  std::uint32_t lastId = 0;
  oqa::result_t startResult = rc::kOk;
  bool observerSet = false;
  // Lets a test place an event, such as the task's end or a close, exactly between the request and
  // its return. Empty means that nothing happens there.
  std::function<void()> duringStart;
};

class ClientMainLoopTest : public quibgui_test::GuiTest {
 protected:
  void SetUp() override {
    // Takes a reference to the client, which TearDown gives back with Release.
    client = zeph::bl::BusinessLogicGuiOqa::CreateOrAddRefInstance(&env.locator);
    ASSERT_NE(client, nullptr);
  }
  void TearDown() override {
    // The future is valid only if no test has taken the result. In that case the loop may still
    // wait for a command, and it has to be told to leave before anything it uses goes away.
    if (loop.valid()) {
      client->Exit();
      loop.wait();
    }
    // Released after the loop has ended, because the loop's thread runs inside this object.
    if (client != nullptr) client->Release();
    // The manager outlives the test's allocator: it lets go of what the loop handed it.
    guiManager* gui = ICIDataSingleton<guiManager>::Instance();
    gui->SetScanSettingsManager<ScanSettingsManager::Wrapper>(nullptr);
    gui->SetQuarantineManager<CQuarantineManager::Wrapper>(nullptr);
  }
  void RunLoop() {
    // The async policy forces a thread of its own; a deferred call would not run until someone
    // asked for the result. Both scanner lists are empty, which is why the controller records
    // "scan 0".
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
      // rfind with position 0 matches only at the start, so a line that merely contains the tag is
      // left out.
      if (line.rfind(tag, 0) == 0) out.push_back(line.substr(tag.size()));
    }
    return out;
  }
  // Compares whole lines, so a text that is only part of a longer line does not count.
  std::size_t Count(const std::string& text) {
    const std::vector<std::string> lines = Lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
  }
  // Waits until the line has been written `times` times (the loop runs on its own thread).
  bool WaitFor(const std::string& text, std::size_t times = 1) {
    // Five seconds turn a loop that hangs into a failed check.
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
    // The search goes on behind the last match, so a text listed twice, such as the change to
    // Idle, has to be written twice.
    auto at = lines.begin();
    for (const std::string& text : expected) {
      at = std::find(at, lines.end(), text);
      if (at == lines.end()) return ::testing::AssertionFailure() << "missing or late: " << text;
      ++at;
    }
    return ::testing::AssertionSuccess();
  }
  // Reports the end of a task to the client on the caller's thread, as the real task's end would.
  oqa::result_t Finish(std::uint32_t id) {
    zeph::task::TaskIdentity task;
    task.id = id;
    return client->OnTaskFinish(&task);
  }
  // Taking the result leaves the future invalid, so TearDown does not try to end the loop again.
  // Call it once for each loop.
  oqa::result_t LoopResult() {
    EXPECT_EQ(loop.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return loop.get();
  }

  // Members are destroyed in reverse order, so the environment with its allocator, locator and
  // tracer outlives the controller and the future.
  quibgui_test::ScanEnvironment env;
  oqa::AutoObject<LoopControllerImpl> controller;
  zeph::bl::BusinessLogicGuiOqa* client = nullptr;
  std::future<oqa::result_t> loop;
};

TEST_F(ClientMainLoopTest, CommandsBeforeTheLoopAndExitBeforeTheFirstWait) {
  // Without a controller the call returns at once and does not start the loop.
  EXPECT_EQ(client->DoMainLoop(nullptr, ScannerList(), ScannerList()), rc::kInvalidArgument);
  // Before the loop runs the state is "Fail" and a start is dropped, not queued; the empty call
  // list below proves it.
  client->TaskStart(1);
  // An exit, in contrast, is remembered. The trace shows the flag as it was before the call, hence
  // the 0.
  client->Exit();
  // Runs on the test's own thread: with the exit already noted the loop returns without waiting
  // for anyone.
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
  // The test must see the loop waiting before it sends a command, because a start sent earlier
  // would be dropped.
  ASSERT_TRUE(WaitFor("DoMainLoop. Wait command"));
  client->OnActionButton(CCIActionButton::Stopping);  // state 2 does nothing
  client->OnActionButton(CCIActionButton::Start);
  ASSERT_TRUE(WaitFor("DoMainLoop. After scan wait command"));
  EXPECT_TRUE(controller.observerSet);
  client->TaskStart(1);  // dropped during a scan
  client->OnActionButton(CCIActionButton::Stop);
  EXPECT_TRUE(WaitFor("Sending StopTask(1) "));
  EXPECT_EQ(Finish(1), rc::kOk);
  // The second wait shows that the loop is idle again; the first was the one before the scan.
  ASSERT_TRUE(WaitFor("DoMainLoop. Wait command", 2));
  EXPECT_TRUE(
      InOrder({"DoMainLoop. Start", "State was changed to <Idle>", "DoMainLoop. Wait command",
               "DoMainLoop. next \"Scan\" ", "State was changed to <Scan>",
               "DoMainLoop. After scan wait command",
               "TaskStart. current state \"Scan\" next state \"Scan\" ",
               "TaskStop. current state \"Scan\" next state \"Scan\" ", "Sending StopTask(1) ",
               std::string("OnTaskFinish. (1) current state \"Scan\" next state \"Scan\" ") +
                   "m_isNeedToExit is 0",
               "DoMainLoop. After scan go to idle", "State was changed to <Idle>"}));

  // Type 2 goes to the analysis call, type 1 to the scan call.
  client->TaskStart(2);
  ASSERT_TRUE(WaitFor("DoMainLoop. After scan wait command", 2));
  EXPECT_TRUE(controller.observerSet);
  // The scan had id 1 and the counter is shared, so the analysis is task 2.
  Finish(2);
  ASSERT_TRUE(WaitFor("DoMainLoop. Wait command", 3));
  // Type 3 is refused by the client itself: the controller is not called, and the loop goes back
  // to waiting.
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
  controller.startResult = rc::kAlreadyExists;  // 0x80010105
  RunLoop();
  // The type also serves as the expected number of waits: the loop has waited once before the
  // first start and twice before the second.
  for (std::uint32_t type : {1U, 2U}) {
    ASSERT_TRUE(WaitFor("DoMainLoop. Wait command", type));
    client->TaskStart(type);
  }
  ASSERT_TRUE(WaitFor("DoMainLoop. Wait command", 3));
  EXPECT_EQ(Count("StartMalwareScan return error 0x80010105"), 2U);
  // The state changes to Scan only after an accepted start, so a refused one must not show it even
  // briefly.
  EXPECT_EQ(Count("State was changed to <Scan>"), 0U);
  // A close while the refused start was under way still leaves the loop.
  controller.duringStart = [this] { client->Exit(); };
  client->TaskStart(1);
  // No Finish is needed here: the start was refused, so there is no task whose end the loop should
  // await.
  EXPECT_EQ(LoopResult(), rc::kOk);
  EXPECT_EQ(Count("DoMainLoop. exiting"), 1U);
}

TEST_F(ClientMainLoopTest, ExitDuringAScanWaitsForTheTasksEnd) {
  RunLoop();
  ASSERT_TRUE(WaitFor("DoMainLoop. Wait command"));
  client->TaskStart(1);
  ASSERT_TRUE(WaitFor("DoMainLoop. After scan wait command"));
  // During a scan an exit asks for the task to stop and notes the wish to leave; the loop goes on
  // until the task reports its end.
  client->Exit();
  EXPECT_EQ(Count("Exit. current state \"Scan\" next state \"Scan\" m_isNeedToExit is 0"), 1U);
  // A zero timeout only polls: the loop must not have returned yet.
  EXPECT_EQ(loop.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  client->Exit();  // the second sends StopTask again
  // Read without waiting, because Exit sends the stop request on the caller's thread.
  EXPECT_EQ(controller.Calls(), (std::vector<std::string>{"scan 0", "stop 1", "stop 1"}));
  EXPECT_EQ(loop.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Only now may the loop leave, since the controller could still be using what the loop handed to
  // it.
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
  // The hook reports the end of task 1 from inside the start call. A loop that began to listen
  // only after the call returned would miss it and wait forever.
  client->TaskStart(1);
  ASSERT_TRUE(WaitFor("DoMainLoop. After scan go to idle"));
  ASSERT_TRUE(WaitFor("DoMainLoop. Wait command", 2));

  // The window closes while the start is under way: the loop stops the task once it has the id
  // and leaves after its end.
  controller.duringStart = [this] { client->Exit(); };
  // The second start is task 2. The close comes before the client knows that id, so the stop
  // request can be sent only after the start returns.
  client->TaskStart(1);
  ASSERT_TRUE(WaitFor("Sending StopTask(2) "));
  // The stop request alone does not end the loop; it still waits for the end of task 2.
  EXPECT_EQ(loop.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  Finish(2);
  EXPECT_EQ(LoopResult(), rc::kOk);
  EXPECT_EQ(controller.Calls(), (std::vector<std::string>{"scan 0", "scan 0", "stop 2"}));
  EXPECT_TRUE(InOrder({"DoMainLoop. After scan go to exit", "DoMainLoop. exiting"}));
}

TEST_F(ClientMainLoopTest, PostAdListScansFirstWithoutACommand) {
  ScannerList scanners(&env.allocator);
  scanners.emplace_back(&env.allocator);
  // One entry is enough to tell this list from the empty ones given to the loop: the controller
  // records "scan 1" instead of "scan 0".
  scanners.back().scannerType = 1;
  // Scheduled before the loop starts, so that its first pass finds the list.
  EXPECT_EQ(client->SchedulePostAdScan(scanners), rc::kOk);
  RunLoop();
  ASSERT_TRUE(WaitFor("DoMainLoop. After scan wait command"));
  EXPECT_EQ(Count("DoMainLoop. PostAD start scan"), 1U);
  // Zero waits so far: the first pass went straight to the scan.
  EXPECT_EQ(Count("DoMainLoop. Wait command"), 0U);
  Finish(1);
  // The list is used once. After the scan the loop waits for a command like any other loop.
  ASSERT_TRUE(WaitFor("DoMainLoop. Wait command"));  // later passes wait
  client->OsQueryReboot();
  EXPECT_EQ(controller.Calls(), (std::vector<std::string>{"scan 1", "reboot"}));
}

TEST_F(ClientMainLoopTest, AnExceptionEndsTheLoopWithItsCode) {
  controller.duringStart = [] {
    // Thrown on the loop's thread from inside the start call, the place where a failing controller
    // would raise it.
    throw oqa::ResultCodeException(__FILE__, __LINE__, rc::kOutOfMemory, u"no room");
  };
  RunLoop();
  ASSERT_TRUE(WaitFor("DoMainLoop. Wait command"));
  client->TaskStart(1);
  // The exception becomes the loop's return value. Had it escaped, taking the result from the
  // future would throw it again here.
  EXPECT_EQ(LoopResult(), rc::kOutOfMemory);
  const std::vector<std::string> lines = Lines();
  // The message sits somewhere behind a fixed beginning, so the two parts are looked for
  // separately.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("Exception caught at line 1332 => ", 0) == 0 &&
           line.find("no room") != std::string::npos;
  }));
}

}  // namespace

namespace {

// The notifications through the real scan panel and the manager's checking-details list.
class ClientNotificationsTest : public ClientMainLoopTest {
 protected:
  void SetUp() override {
    ClientMainLoopTest::SetUp();
    gui = ICIDataSingleton<guiManager>::Instance();
    // The client's notifications reach the panel through the manager, so the fixture's own panel
    // is registered there.
    gui->GetMainDlgManager().SetCheckingModule(&panel);
    details = gui->GetDetailsStore();
    ASSERT_NE(details, nullptr);
    details->Clear();
    if (details->GetHeadersCount() == 0) {
      details->InsertHeader(L"Event", -1);
      details->InsertHeader(L"Object", -1);
    }
  }
  void TearDown() override {
    // The panel belongs to the fixture, so its refresh thread is stopped first and the manager
    // lets go of it before the panel is destroyed.
    panel.StopRefresh();
    gui->GetMainDlgManager().SetCheckingModule(nullptr);
    details->Clear();
    ClientMainLoopTest::TearDown();
  }
  // Makes an object that has a path and nothing else, allocated from the test's environment.
  zeph::malware_scan::ObjectInfo Object(const char16_t* path) {
    zeph::malware_scan::ObjectInfo object(&env.allocator);
    object.path.path.assign(path);
    return object;
  }
  // The details lines as "text|object|icon|important".
  std::vector<std::string> DetailLines() {
    std::vector<std::string> out;
    for (int i = 0; i < details->GetLinesCount(); ++i) {
      const LineInfo line = details->GetLineInfo(i);
      std::string text;
      // Each cell is followed by a bar, then come the icon number and the mark: an unimportant
      // line with kind 1 reads "OK|/d/f|1|", an important one ends in "|!".
      for (const QByteArray& cell : line.cells) text += cell.toStdString() + "|";
      out.push_back(text + std::to_string(line.kind) + (line.important ? "|!" : "|"));
    }
    return out;
  }
  // Starts a task of the type through the loop, so that the notifications see its scan type.
  void StartTask(std::uint32_t type, std::size_t pass) {
    // One number serves both waits, which holds only while each earlier pass really reached its
    // scan. A refused start would add a wait without a scan and put the two counts out of step.
    ASSERT_TRUE(WaitFor("DoMainLoop. Wait command", pass));
    client->TaskStart(type);
    ASSERT_TRUE(WaitFor("DoMainLoop. After scan wait command", pass));
  }
  static QString Last(const QSignalSpy& spy) {
    return spy.isEmpty() ? QStringLiteral("<none>") : spy.last().at(0).toString();
  }

  guiManager* gui = nullptr;
  DetailsManager* details = nullptr;
  CCIModuleCheckingBox panel{nullptr};
};

TEST_F(ClientNotificationsTest, ScannerStatusLines) {
  const struct {
    // A count of 0 drops the "(n/m)" part, and a type without a name, here 7, leaves just that
    // part with its leading space.
    std::uint32_t type, number, count;
    const wchar_t* status;
  } cases[] = {{2, 2, 5, L"Startup scanner (2/5)"},
               {4, 1, 0, L"Custom folder scanner"},
               {7, 1, 3, L" (1/3)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    zeph::malware_scan::ScannerInfo scanner(&env.allocator);
    scanner.scannerType = c.type;
    // Called directly and without a running loop; these notifications do not need one.
    client->OnScannerStarted(scanner, c.number, c.count);
    EXPECT_EQ(panel.GetStatus(), c.status);
    panel.SetCheckingObject(L"/x", false);
    client->OnProgressCalculationStarted(scanner);
    EXPECT_EQ(panel.GetStatus(), L"Calculating count of files");
    EXPECT_EQ(panel.GetCheckingObject(), L"");
    // The client has to remember the last scanner line, since the end of the calculation brings
    // back the same status, numbers included.
    client->OnProgressCalculationFinished(scanner);
    EXPECT_EQ(panel.GetStatus(), c.status);
  }
}

TEST_F(ClientNotificationsTest, TitlesAndFlagsOfEachPhase) {
  QSignalSpy titles(&panel, &CCIModuleCheckingBox::SetTitle);
  // The same three notifications give different titles and flags depending on the type of the
  // running task, so each case goes through a real start.
  const struct {
    std::uint32_t type;
    const char *running, *stopping, *completed;
    unsigned long runFlags, stopFlags, doneFlags;
  } cases[] = {{1, "Scan in progress...", "Scan stops...", "Scan completed", 0x1306, 0x306, 0xf2},
               {2, "Analysis of the system in progress...", "Analysis of the system stops...",
                "Analysis of the system completed", 0x130a, 0x30a, 0xa}};
  RunLoop();
  // The loop's start brings the panel to its start page.
  ASSERT_TRUE(WaitFor("DoMainLoop. Wait command"));
  EXPECT_EQ(panel.GetVisualizationFlags(), 0x800UL);
  std::size_t pass = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    StartTask(c.type, pass);
    // The recording controller does not call the observers it receives, so the test sends each
    // notification itself.
    client->OnScanStarted(ScannerList(&env.allocator), false);
    EXPECT_EQ(Last(titles), QString::fromUtf8(c.running));
    EXPECT_EQ(panel.GetVisualizationFlags(), c.runFlags);
    client->OnScanFinishing(false);
    EXPECT_EQ(Last(titles), QString::fromUtf8(c.stopping));
    EXPECT_EQ(panel.GetVisualizationFlags(), c.stopFlags);
    client->OnScanFinished(false);
    EXPECT_EQ(Last(titles), QString::fromUtf8(c.completed));
    EXPECT_EQ(panel.GetVisualizationFlags(), c.doneFlags);
    // Each pass starts exactly one task, so the pass number is also the task's id.
    Finish(static_cast<std::uint32_t>(pass));
    ++pass;
  }
  // Sent after both tasks have ended; its titles do not name the kind of scan before it.
  client->OnDisinfectionStarted(false);
  EXPECT_EQ(Last(titles), QStringLiteral("Disinfection in progress..."));
  EXPECT_EQ(panel.GetVisualizationFlags(), 0x302UL);
  client->OnDisinfectionFinished(true);
  EXPECT_EQ(Last(titles), QStringLiteral("Disinfection completed"));
  EXPECT_EQ(panel.GetVisualizationFlags(), 0xf2UL);
  // The last two lines show that a disinfection finished with `true` ends the offer check at its
  // first test.
  EXPECT_TRUE(InOrder({"OnScanFinished (false)", "OnScanFinished (false)",
                       "OnDisinfectionFinished (true)", "AD enabled. skip ads"}));
}

TEST_F(ClientNotificationsTest, DetailsLinesAndCounters) {
  client->OnScanStarted(ScannerList(&env.allocator), false);
  const zeph::malware_scan::ObjectInfo object = Object(u"/d/f");
  // Ten result codes give eight lines: two of them are counted as explored but write nothing.
  for (std::uint8_t result = 0; result <= 9; ++result) {
    client->OnObjectScanStarted(object);
    zeph::malware_scan::ObjectScanResult scanned;
    scanned.result = result;
    client->OnObjectScanFinished(object, scanned);
  }
  // The count rises with each finished object, whether or not a line was written for it.
  EXPECT_EQ(panel.GetExploredCount(), 10U);
  EXPECT_EQ(panel.GetCheckingObject(), L"/d/f");
  EXPECT_EQ(DetailLines(),
            (std::vector<std::string>{"OK|/d/f|1|", "Processing error|/d/f|4|!", "OK|/d/f|1|",
                                      "File is password-protected|/d/f|3|", "OK|/d/f|1|",
                                      "OK|/d/f|1|", "File is password-protected|/d/f|3|",
                                      "Probably dangerous|/d/f|3|!"}));
  // Emptied so that the second list begins with the "Detect" line.
  details->Clear();

  zeph::malware_scan::ThreatInfo threat(&env.allocator);
  threat.object = Object(u"/d/t");
  client->OnThreatDetected(threat);
  EXPECT_EQ(panel.GetFoundCount(), 1U);
  client->OnDisinfectionStarted(false);
  // Thirteen codes give eight lines after "Detect"; the other five write none. Only three of them
  // count as neutralized and one as quarantined.
  for (std::uint8_t result = 0; result <= 12; ++result) {
    zeph::malware_scan::ObjectDisinfectionResult done;
    done.result = result;
    client->OnObjectDisinfectionFinished(threat, done);
  }
  EXPECT_EQ(DetailLines(),
            (std::vector<std::string>{
                "Detect|/d/t|2|!", "Disinfection error|/d/t|4|!", "Copied to quarantine|/d/t|5|!",
                "Quarantine error|/d/t|4|!", "Disinfected|/d/t|0|!", "Disinfection error|/d/t|4|!",
                "Deleted|/d/t|0|!", "Restored|/d/t|0|!", "Restore error|/d/t|4|!"}));
  EXPECT_EQ(panel.GetNeutralizedCount(), 3U);
  EXPECT_EQ(panel.GetQuarantinedCount(), 1U);
  // Disinfection results must not add to the number of scanned objects.
  EXPECT_EQ(panel.GetExploredCount(), 10U);
  // Three failures (processing error, failed cure, failed restore); settings are not asked.
  client->OnDisinfectionFinished(false);
  EXPECT_EQ(Count("CureFailed objects is 3. skip ads"), 1U);
  // This locator has no settings manager, so asking for it would leave this line. Its absence
  // proves that the failures were checked first.
  EXPECT_EQ(Count("Can't query settings manager with error 0x80000001"), 0U);
}

TEST_F(ClientNotificationsTest, OfferChecksFirstMatchWins) {
  client->OnScanStarted(ScannerList(&env.allocator), false);
  // Each finished scan or disinfection runs the offer checks and leaves one reason. This one stops
  // at the first check, because its argument is true.
  client->OnScanFinished(true);
  zeph::malware_scan::ThreatInfo threat(&env.allocator);
  client->OnThreatDetected(threat);
  // Now the threat reported above stops the check.
  client->OnScanFinished(false);
  client->OnDisinfectionStarted(false);
  // The disinfection ended without a cured object, so the reason moves on to the count of 0.
  client->OnDisinfectionFinished(false);
  zeph::malware_scan::ObjectDisinfectionResult deleted;
  deleted.result = zeph::malware_scan::kDisinfectDeleted;
  // A deleted object counts as cured, which lets the next check get as far as the settings.
  client->OnObjectDisinfectionFinished(threat, deleted);
  client->OnDisinfectionFinished(false);  // the test's locator has no settings manager
  client->MaybeScheduleOffers();          // noAds is clear: nothing
  EXPECT_TRUE(
      InOrder({"AD enabled. skip ads", "Threats found. skip ads", "Cured objects is 0. skip ads",
               "Can't query settings manager with error 0x80000001",
               "Error IsActiveDisinfection with status 0x80000001. skip ads"}));
  EXPECT_EQ(Count("initClientSettings::noAds is true"), 0U);
  zeph::client::InitializationClientParameters parameters(&env.allocator);
  parameters.noAds = true;
  client->SetInitializationParameters(parameters);
  client->MaybeScheduleOffers();
  client->MaybeScheduleOffers();
  // The second call writes the line again, so the client does not keep a mark of having answered
  // already.
  EXPECT_EQ(Count("initClientSettings::noAds is true"), 2U);
}

// Answers the active-disinfection setting the test chooses.
class NotificationAdSettingsImpl : public zeph::bl::test::FakeSettingsImpl {
 public:
  bool GetActiveDisinfection() override { return active; }
  bool active = false;
};

TEST_F(ClientNotificationsTest, OfferChecksOfTheNetworkAndTheActiveDisinfection) {
  oqa::AutoObject<NotificationAdSettingsImpl> settings;
  // The locator hands out this one extra object for the settings interface, so the checks can pass
  // the point where the previous test stopped.
  env.locator.extraIid = zeph::ISettingsManager::kIid;
  env.locator.extra = static_cast<zeph::ISettingsManager*>(&settings);
  // The user declines the network question: the cloud stays unavailable.
  guiThread window;
  gui->AttachGuiThread(&window);
  quibgui_test::SeenBox seen;
  // Armed before the call, because the question blocks the test's thread until it is answered.
  quibgui_test::AnswerNextBox(&seen, 1);
  EXPECT_EQ(client->NotifyNetworkUnavailable(), rc::kFalse);
  // The window is a local object, so the manager lets go of it before it is destroyed.
  gui->AttachGuiThread(nullptr);
  window.UnlockInputDlg();

  zeph::malware_scan::ThreatInfo threat(&env.allocator);
  threat.object = Object(u"/d/t");
  zeph::malware_scan::ObjectDisinfectionResult deleted;
  deleted.result = zeph::malware_scan::kDisinfectDeleted;
  // The order of the checks shows in the second and third cases: the network is unavailable in
  // both, but a needed active disinfection is reported first. Only when that setting is off does
  // the network become the reason.
  const struct {
    bool disinfection, activeDisinfection;
    const char* line;
  } cases[] = {{false, false, "NetworkIsUnavailable. skip ads"},
               {true, true, "AD needed. skip ads"},
               {true, false, "NetworkIsUnavailable. skip ads"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    settings.active = c.activeDisinfection;
    client->OnScanStarted(ScannerList(&env.allocator), false);
    if (c.disinfection) {
      client->OnDisinfectionStarted(false);
      // Without this cured object the check would stop earlier, at the count of 0.
      client->OnObjectDisinfectionFinished(threat, deleted);  // one cured object
      client->OnDisinfectionFinished(false);
    } else {
      client->OnScanFinished(false);
    }
    // The reason is the last thing written, so looking at the end of the trace also proves that no
    // further check followed.
    EXPECT_EQ(Lines().back(), c.line);
  }
  EXPECT_EQ(Count("initClientSettings::noAds is true"), 0U);
}

// The action button the window shows: stop while the scan runs, stop disabled once it stops
// (that state is kept as stop), start again after the reset.
TEST_F(ClientNotificationsTest, ActionButtonFollowsTheScan) {
  MainDlg window;
  // Registered again after the window is built, so that the manager holds the fixture's panel
  // during the steps.
  gui->GetMainDlgManager().SetCheckingModule(&panel);
  // A reference to the window's own button object, so each step sees its current state.
  const CCIActionButton& button = window.actionButton();
  const QPushButton* shown = window.findChild<QPushButton*>(QStringLiteral("btnMainAction"));
  ASSERT_NE(shown, nullptr);
  // The steps build on one another and must run in this order. State and enabled flag are checked
  // apart because "finishing" changes only the second.
  const struct {
    const char* step;
    std::function<void()> call;
    CCIActionButton::ButtonState state;
    bool enabled;
  } steps[] = {
      {"started", [&] { client->OnScanStarted(ScannerList(&env.allocator), false); },
       CCIActionButton::Stop, true},
      {"finishing", [&] { client->OnScanFinishing(false); }, CCIActionButton::Stop, false},
      {"reset", [&] { client->ResetCheckingModule(); }, CCIActionButton::Start, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    s.call();
    EXPECT_EQ(button.GetState(), s.state);
    EXPECT_EQ(shown->isEnabled(), s.enabled);
  }
}

TEST_F(ClientNotificationsTest, ThreatRowsAndTheChoiceWithoutAWindow) {
  namespace ms = zeph::malware_scan;
  oqa::types::vector_t<ms::ThreatInfo> threats(&env.allocator);
  threats.emplace_back(&env.allocator);
  // Points into the vector. The next emplace_back may move the elements, so this reference is not
  // used after it.
  ms::ThreatInfo& cure = threats.back();
  cure.detectName.assign(u"Test.Cure");
  cure.object = Object(u"/d/c");
  for (std::uint8_t a :
       {ms::kThreatActionSkip, ms::kThreatActionQuarantine, ms::kThreatActionCure}) {
    cure.actions.push_back(a);
  }
  cure.recommendedAction = ms::kThreatActionCure;
  cure.neutralizeAction = ms::kThreatActionCure;
  // Danger level and type are translated, not copied: 0 becomes 3 and 4 becomes 7 in the row.
  cure.dangerLevel = 0;
  cure.threatType = 4;
  std::fill(std::begin(cure.sha256), std::end(cure.sha256), std::uint8_t{0xab});
  threats.emplace_back(&env.allocator);
  ms::ThreatInfo& quarantine = threats.back();
  // This record lists no permitted actions, so nothing it names can be offered.
  quarantine.recommendedAction = ms::kThreatActionQuarantine;
  quarantine.neutralizeAction = ms::kThreatActionQuarantine;
  quarantine.selectedAction = ms::kThreatActionDelete;

  std::vector<ThreatInfoBlock> rows;
  ASSERT_TRUE(client->FillThreatInfoBlock(threats, rows));
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].detectName, L"Test.Cure");
  EXPECT_EQ(rows[0].objectName, L"/d/c");
  EXPECT_EQ(rows[0].dangerLevel, 3U);
  EXPECT_EQ(rows[0].threatKind, 7U);
  // Skip, quarantine and cure become 0, 1 and 3; number 2 is missing, which the IsActionAllowed
  // checks below use.
  EXPECT_EQ(rows[0].allowedActions, (std::vector<std::int64_t>{0, 1, 3}));
  EXPECT_EQ(rows[0].quarantineAllowed, 1);
  // The test gives the record no selected action; the row starts with 3, the same as the
  // recommended one.
  EXPECT_EQ(rows[0].selectedAction, 3);
  EXPECT_EQ(rows[0].recommendedAction, 3);
  EXPECT_EQ(rows[0].neutralizeAction, 3);
  EXPECT_TRUE(rows[0].IsActionAllowed(1));
  EXPECT_FALSE(rows[0].IsActionAllowed(2));
  ASSERT_EQ(rows[0].parameters.size(), 1U);
  EXPECT_EQ(rows[0].parameters[0].first, "SHA256:");
  std::string digits;
  // 32 bytes of 0xab give 64 upper-case digits.
  for (int i = 0; i < 32; ++i) digits += "AB";
  EXPECT_EQ(rows[0].parameters[0].second, digits);
  // The record's own choice, delete, does not carry over: with no action permitted the row starts
  // with -1, meaning nothing selected.
  EXPECT_EQ(rows[1].selectedAction, -1);
  EXPECT_EQ(rows[1].recommendedAction, -1);
  // Quarantine is not accepted as a neutralizing action; the row gets 0 and the client traces the
  // reason.
  EXPECT_EQ(rows[1].neutralizeAction, 0);
  EXPECT_FALSE(rows[1].IsActionAllowed(0));
  EXPECT_EQ(Count("neutralizeAction <Quarantine > is not supported"), 1U);

  // Without a window the dialog returns at once: each record takes its row's action.
  EXPECT_TRUE(client->SelectActions(threats));
  EXPECT_EQ(threats[0].selectedAction, ms::kThreatActionCure);
  // The earlier choice of delete is overwritten, so an action that was not offered cannot survive
  // the dialog.
  EXPECT_EQ(threats[1].selectedAction, ms::kThreatActionNotSelected);
  // The rows handed to the manager for the dialog are removed again afterwards.
  EXPECT_TRUE(gui->GetThreatInfoBlocks().empty());
  EXPECT_EQ(Count("Some of the detected objects to be processed. skip ads"), 1U);
  oqa::types::vector_t<ms::ThreatInfo> none(&env.allocator);
  // With no records there is nothing left to process, so the offer check goes further, up to the
  // missing settings.
  EXPECT_TRUE(client->SelectActions(none));
  EXPECT_EQ(Count("Error IsActiveDisinfection with status 0x80000001. skip ads"), 1U);
  // Without a window the question cannot be put to the user, and the answer is no.
  EXPECT_FALSE(client->RequestAdvancedDisinfection());
  client->SetExitButtonState(true);  // no window: nothing
  client->OnPrepareToOsReboot();
  EXPECT_TRUE(
      InOrder({"Can't query settings manager with error 0x80000001", "Can't create message box"}));
}

TEST_F(ClientNotificationsTest, PerObjectNotificationsNeverWaitForTheQtThread) {
  // The test's thread is the Qt thread: while it is held here, a notification that waited for
  // it would never return.
  client->OnScanStarted(ScannerList(&env.allocator), false);
  const zeph::malware_scan::ObjectInfo object = Object(u"/d/many");
  zeph::malware_scan::ThreatInfo threat(&env.allocator);
  threat.object = object;
  // Captures by reference, which holds because the test waits for the worker before its locals go
  // away.
  auto worker = std::async(std::launch::async, [&] {
    zeph::malware_scan::ObjectScanResult infected;
    infected.result = zeph::malware_scan::kScanResultInfected;
    zeph::malware_scan::ObjectDisinfectionResult skipped;
    // Large enough that a wait for each object would show even if it were short. The skipped
    // result is sent with its default code.
    for (std::uint32_t i = 0; i < 100000; ++i) {
      client->OnObjectScanStarted(object);
      client->OnProgress(i % 100);
      client->OnObjectScanFinished(object, infected);
      client->OnObjectDisinfectionStarted(object, nullptr);
      client->OnObjectDisinfectionFinished(threat, skipped);
    }
    // Sent once, and the found count below is 1: an infected result alone does not raise it.
    client->OnThreatDetected(threat);
  });
  // Waiting on the future does not run Qt events, so this thread really is blocked while the
  // worker runs.
  ASSERT_EQ(worker.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Read from the panel's stored counts, which are up to date although none of the queued signals
  // has been delivered.
  EXPECT_EQ(panel.GetExploredCount(), 100000U);
  EXPECT_EQ(panel.GetFoundCount(), 1U);
}

}  // namespace
