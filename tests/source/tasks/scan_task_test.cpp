// The malware-scan task base driven through the test variant: a scan of a folder the test made,
// the notifications in their order, stopping, the client's answers, the threat records, failing
// observers and the custom-folder rule.
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "tasks_test_support.h"

namespace zeph::task::test {
namespace {

using malware_scan::ThreatInfo;

// Covers one whole run: scan, the client's choice, disinfection and the cloud summary. The first
// of the three files is the infected one, and the scan's notifications must all come before those
// of the disinfection.
TEST_F(ScanTaskTest, ScanOfAFolderReportsInOrderAndRemovesTheChosenThreat) {
  WriteScanFiles();
  // Taking over the neutralising action, which is Delete for this threat, is what carries it on to
  // the disinfection; with Skip the second half of the expected list would not be heard.
  disinfector_.choose = [](ThreatInfo& t) { t.selectedAction = t.neutralizeAction; };
  TestScanTask* task = MakeTask();
  ASSERT_EQ(InitTask(task), oqa::rc::kOk);
  EXPECT_EQ(task->Run(), oqa::rc::kOk);
  EXPECT_FALSE(HasLine("Can't"));

  // The order is compared exactly. The threat is reported between the start and the end of its own
  // object, and the chosen action only after OnScanFinished, because the client is asked about the
  // outcome of the whole scan.
  const std::vector<std::string> expected = {"OnTaskStart",
                                             "OnScanStarted",
                                             "OnScannerCreated",
                                             "OnScannerStarted",
                                             "OnProgressCalculationStarted",
                                             "OnProgressCalculationFinished",
                                             "OnObjectScanStarted",
                                             "OnThreatDetected",
                                             "OnObjectScanFinished",
                                             "OnObjectScanStarted",
                                             "OnObjectScanFinished",
                                             "OnObjectScanStarted",
                                             "OnObjectScanFinished",
                                             "OnProgress",
                                             "OnScanFinished",
                                             "OnActionSelected",
                                             "OnDisinfectionStarted",
                                             "OnObjectDisinfectionStarted",
                                             "OnObjectDisinfectionFinished",
                                             "OnDisinfectionFinished",
                                             "OnTaskFinish"};
  EXPECT_EQ(observer_.Names(), expected);
  for (const char* name :
       {"OnScanStarted", "OnScanFinished", "OnDisinfectionStarted", "OnDisinfectionFinished"}) {
    // The count is asserted first because the next line indexes the list. The flag is false here
    // since this is the ordinary pass and not the one of active disinfection.
    ASSERT_EQ(observer_.Of(name).size(), 1u) << name;
    EXPECT_FALSE(observer_.Of(name)[0].flag) << name;
  }
  const std::string virus = scan_folder_ + "/a_virus.com";
  const Heard threat = observer_.Of("OnThreatDetected").at(0);
  EXPECT_EQ(threat.text, "EICAR-Test-File");
  EXPECT_EQ(threat.neutralize, malware_scan::kThreatActionDelete);
  EXPECT_EQ(observer_.Of("OnObjectScanFinished").at(0).value, malware_scan::kScanResultInfected);
  EXPECT_EQ(observer_.Of("OnObjectScanFinished").at(1).value, malware_scan::kScanResultOk);
  EXPECT_EQ(observer_.Of("OnObjectScanStarted").at(0).text, virus);
  EXPECT_EQ(observer_.Of("OnObjectDisinfectionFinished").at(0).value,
            malware_scan::kDisinfectDeleted);

  // The hashes are those the system's tools print; they are read while the file exists.
  WriteBytes(folder_ + "/copy.com", TestVirusBytes());
  // The scanned file has been deleted by now, so the tools hash a new file written from the same
  // bytes.
  EXPECT_EQ(threat.md5, oqa::test::ToolDigest("md5sum", folder_ + "/copy.com"));
  EXPECT_EQ(threat.sha256, oqa::test::ToolDigest("sha256sum", folder_ + "/copy.com"));

  EXPECT_FALSE(std::filesystem::exists(virus));
  EXPECT_TRUE(std::filesystem::exists(scan_folder_ + "/b_clean.txt"));
  std::vector<std::string> copies;
  // Deleting a threat still leaves a copy in the quarantine folder: exactly one file is expected
  // there, with the original bytes unchanged.
  for (const auto& entry : std::filesystem::directory_iterator(script_.quarantine)) {
    copies.push_back(ReadBytes(entry.path().string()));
  }
  EXPECT_EQ(copies, std::vector<std::string>{TestVirusBytes()});
  EXPECT_EQ(disinfector_.buttons, (std::vector<bool>{true, true, false, false}));

  const int started = LineIndex("zph: mscan: Malware scan task ID 1 is started");
  // The index must be above 0 and not just found, because the separator line is looked up at the
  // index before it.
  ASSERT_GT(started, 0);
  const std::string separator = "zph: mscan: " + std::string(60, '=');
  EXPECT_EQ(tracer_.Lines()[started - 1], separator);
  EXPECT_EQ(tracer_.Lines()[started + 1], separator);
  // Each search begins at the line found before it, so the chain of comparisons below proves the
  // order of the log lines. A line that is not found gives a negative index, which breaks the
  // chain.
  const int scan = LineIndex("zph: mscan: Scan for task ID 1 is started with parameters:", started);
  const int send = LineIndex("zph: mscan: Send PMX2 statistic...", scan);
  const int sent = LineIndex("zph: mscan: Send PMX2 statistic was finished with status 0x0", send);
  const int disinfection =
      LineIndex("zph: mscan: Disinfection for task ID 1 is finished with status 0x0", sent);
  EXPECT_TRUE(scan > started && send > scan && sent > send && disinfection > sent);
  EXPECT_TRUE(HasLine("zph: mscan: Malware scan task ID 1 is finished with status 0x0"));
  EXPECT_TRUE(HasLine("zph: mscan: Malware scan task ID 1 is deinitialized"));
  ASSERT_EQ(cloud_.summaries.size(), 1u);
  // A scan that ran to its end reports 0 to the cloud; one that was stopped reports 1, even if its
  // disinfection then completes.
  EXPECT_EQ(cloud_.summaries[0].taskResult, 0);
  EXPECT_TRUE(cloud_.summaries[0].threatsFound);
  EXPECT_FALSE(cloud_.summaries[0].fullScan);
  EXPECT_TRUE(cloud_.syncs[0]);
}

// All three answers end without a disinfection and with the file in place, but only a refusal
// makes the run itself fail. An action number that cannot be converted, here 9, is logged and
// replaced by Skip, and the run still ends with kOk.
TEST_F(ScanTaskTest, ClientAnswersDecideWhatIsDisinfected) {
  static const struct {
    const char* name;
    bool answer;
    int choice;  // -1: leave the record's selected action as it is
    oqa::result_t status;
    std::vector<std::string> lines;
  } cases[] = {
      {"skip", true, malware_scan::kThreatActionSkip, oqa::rc::kOk, {}},
      {"refused",
       false,
       -1,
       oqa::rc::kUnspecifiedError,
       {"zph: mscan: Can't get actions from client"}},
      {"out of range",
       true,
       9,
       oqa::rc::kOk,
       {"zph: mscan: Can't convert selected action for <EICAR-Test-File> with error 0x80000046",
        "zph: mscan: Switch user selected action to <Skip>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteScanFiles();
    RecordingObserver observer;
    ScriptedDisinfector client;
    client.answer = c.answer;
    const int choice = c.choice;
    client.choose = [choice](ThreatInfo& t) {
      if (choice >= 0) t.selectedAction = static_cast<std::uint8_t>(choice);
    };
    // The order matters: the parameters are emptied so that nothing of the previous case stays,
    // MakeTask fills them again, and only then does this case's client replace the default one,
    // before Init reads them.
    parameters_ = _MalwareScanParameters();
    TestScanTask* task = MakeTask({&observer});
    parameters_.disinfector.copy_from(&client);
    ASSERT_EQ(InitTask(task), oqa::rc::kOk);
    EXPECT_EQ(task->Run(), c.status);
    EXPECT_EQ(client.calls, 1);
    EXPECT_TRUE(observer.Of("OnDisinfectionStarted").empty());
    EXPECT_TRUE(std::filesystem::exists(scan_folder_ + "/a_virus.com"));
    // Observers hear of an action only when the client answered. For the answer 9 they hear the
    // Skip that replaced it, not the number the client gave.
    EXPECT_EQ(observer.Of("OnActionSelected").size(), c.answer ? 1u : 0u);
    if (c.answer) {
      EXPECT_EQ(observer.Of("OnActionSelected")[0].value, malware_scan::kThreatActionSkip);
    }
    for (const std::string& line : c.lines) EXPECT_TRUE(HasLine(line)) << line;
    EXPECT_EQ(observer.Names().back(), "OnTaskFinish");
    // The task and the parameters hold pointers to the observer and client of this round, which
    // are locals, so both are let go before the loop body ends.
    task_ = nullptr;
    parameters_ = _MalwareScanParameters();
  }
  EXPECT_TRUE(std::filesystem::is_empty(script_.quarantine));
}

TEST_F(ScanTaskTest, ATaskWithoutABodyFinishesWithNotImplemented) {
  TestScanTask* task = MakeTask();
  // With this flag the run has no scan to do and ends with kNotImplemented. The start and finish
  // notifications still frame it, which makes it a short run for other tests that need only those
  // two.
  task->base_execute = true;
  ASSERT_EQ(InitTask(task), oqa::rc::kOk);
  EXPECT_EQ(task->Run(), oqa::rc::kNotImplemented);
  EXPECT_EQ(observer_.Names(), (std::vector<std::string>{"OnTaskStart", "OnTaskFinish"}));
  EXPECT_TRUE(HasLine("zph: mscan: Malware scan task ID 1 is finished with status 0x80000043"));
  // Once deinitialised the task runs, stops and delivers nothing more.
  const std::size_t lines = tracer_.Lines().size();
  // A finished task answers like one that was never initialised, so a task object serves for a
  // single run. The line count taken before shows that neither call writes to the log.
  EXPECT_EQ(task->Run(), oqa::rc::kNotInitialized);
  task->Stop();
  EXPECT_EQ(observer_.Names().size(), 2u);
  EXPECT_EQ(tracer_.Lines().size(), lines);
}

TEST_F(ScanTaskTest, InitRefusesIncompleteParameters) {
  TestScanTask* task = MakeTask();
  EXPECT_EQ(task->Init(1, 0, parameters_), oqa::rc::kInvalidArgument);
  // Each copy lacks just one thing, so a refusal can only come from that: the client here, then
  // the observers, then the scanners. The call above fails on its zero second argument alone.
  _MalwareScanParameters no_client = parameters_;
  no_client.disinfector = nullptr;
  EXPECT_EQ(task->Init(1, 1, no_client), oqa::rc::kInvalidArgument);
  _MalwareScanParameters no_observer = parameters_;
  no_observer.observers.clear();
  EXPECT_EQ(task->Init(1, 1, no_observer), oqa::rc::kInvalidArgument);
  _MalwareScanParameters no_scanner = parameters_;
  no_scanner.scanners.clear();
  EXPECT_EQ(task->Init(1, 1, no_scanner), oqa::rc::kInvalidArgument);
  // The same task object accepts complete parameters after four refusals, so a failed Init leaves
  // nothing behind that blocks a later one. Only a successful Init makes the next call answer
  // kAlreadyDone.
  ASSERT_EQ(InitTask(task), oqa::rc::kOk);
  EXPECT_EQ(InitTask(task), oqa::rc::kAlreadyDone);
}

TEST_F(ScanTaskTest, StopReachesEveryObserverInTurn) {
  std::vector<std::string> log;
  RecordingObserverImpl& first = extra_[0];
  RecordingObserverImpl& second = extra_[1];
  RecordingObserverImpl& third = extra_[2];
  first.label = "1";
  second.label = "2";
  third.label = "3";
  // All three observers write to one log under their own label, which makes the order between
  // observers visible. Their separate event lists could not show it.
  for (RecordingObserverImpl* o : {&first, &second, &third}) o->shared_log = &log;
  TestScanTask* task = MakeTask({&first, &second, &third});
  task->Stop();  // before Init: nothing
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(task->IsStopRequested());
  ASSERT_EQ(InitTask(task), oqa::rc::kOk);
  // One observer gets both OnTaskStop and OnScanFinishing before the next one hears anything: the
  // order is 1, 1, 2, 2, 3, 3 and not two rounds over the three.
  task->Stop();
  EXPECT_TRUE(task->IsStopRequested());
  EXPECT_EQ(log,
            (std::vector<std::string>{"1:OnTaskStop", "1:OnScanFinishing", "2:OnTaskStop",
                                      "2:OnScanFinishing", "3:OnTaskStop", "3:OnScanFinishing"}));
  EXPECT_FALSE(first.Of("OnScanFinishing")[0].flag);
  // Once active disinfection has begun, a further Stop is delivered again although one was already
  // requested, now with the flag set. Its OnScanFinishing is the second in the list, hence index 1
  // below.
  task->NotifyActiveDisinfectionStarted();
  task->Stop();
  EXPECT_TRUE(first.Of("OnScanFinishing")[1].flag);
  EXPECT_TRUE(HasLine("zph: mscan: Client wants to stop task"));
}

TEST_F(ScanTaskTest, StopDuringTheScanEndsItButNotTheDisinfection) {
  WriteScanFiles();
  disinfector_.choose = [](ThreatInfo& t) { t.selectedAction = t.neutralizeAction; };
  TestScanTask* task = MakeTask();
  // The stop comes from another thread while the pool thread delivers the first object's end.
  observer_.hook = [task](const Heard& heard) {
    // The check of IsStopRequested keeps the hook from stopping the task a second time should
    // another object's end still be delivered.
    if (heard.name == "OnObjectScanFinished" && !task->IsStopRequested()) {
      // The delivering thread waits in join until Stop has returned. If the delivery held a lock
      // that Stop needs, the two would wait for each other and the run would hang here.
      std::thread([task] { task->Stop(); }).join();
    }
  };
  ASSERT_EQ(InitTask(task), oqa::rc::kOk);
  // An interrupted scan is no failure: the run still returns kOk, and the interruption shows only
  // in the log line and in the summary's result.
  EXPECT_EQ(task->Run(), oqa::rc::kOk);
  EXPECT_TRUE(HasLine("zph: mscan: Scan was interrupted"));
  EXPECT_FALSE(HasLine("AD is stopped!"));
  ASSERT_EQ(cloud_.summaries.size(), 1u);
  EXPECT_EQ(cloud_.summaries[0].taskResult, 1);
  const std::vector<std::string> names = observer_.Names();
  // Only one of the three files was begun, so the stop takes effect before the next object starts.
  EXPECT_EQ(observer_.Of("OnObjectScanStarted").size(), 1u);
  // Gives the position of the first notification of that name, or the length of the list if it was
  // not heard.
  const auto at = [&](const char* name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  EXPECT_LT(at("OnTaskStop"), at("OnScanFinishing"));
  EXPECT_LT(at("OnScanFinishing"), at("OnScanFinished"));
  // The infected file was the first object, so its threat was already known when the stop came. It
  // is still offered to the client and removed after the scan has ended early.
  EXPECT_LT(at("OnScanFinished"), at("OnDisinfectionStarted"));
  EXPECT_LT(at("OnObjectDisinfectionFinished"), at("OnDisinfectionFinished"));
  EXPECT_EQ(names.back(), "OnTaskFinish");
  EXPECT_FALSE(std::filesystem::exists(scan_folder_ + "/a_virus.com"));
}

TEST_F(ScanTaskTest, AStopAfterTheTaskFinishedTellsNoObserverOfABreak) {
  WriteScanFiles();
  TestScanTask* task = MakeTask();
  // The product's shutdown stops every task it holds once the client has heard the end; the
  // task has not yet let its observers go then.
  observer_.hook = [task](const Heard& heard) {
    // Joining inside the hook makes Stop run and return while OnTaskFinish is still being
    // delivered, the moment when the run is over but the observers are still attached.
    if (heard.name == "OnTaskFinish") std::thread([task] { task->Stop(); }).join();
  };
  ASSERT_EQ(InitTask(task), oqa::rc::kOk);
  EXPECT_EQ(task->Run(), oqa::rc::kOk);
  const std::vector<std::string> names = observer_.Names();
  EXPECT_EQ(names.back(), "OnTaskFinish");
  // Had Stop still reached the observers, these notifications would come after OnTaskFinish, which
  // has to stay the last thing a client hears.
  EXPECT_TRUE(observer_.Of("OnTaskStop").empty());
  EXPECT_TRUE(observer_.Of("OnScanFinishing").empty());
  EXPECT_FALSE(HasLine("zph: mscan: Client wants to stop task"));
  EXPECT_FALSE(HasLine("zph: mscan: Scan was interrupted"));
}

TEST_F(ScanTaskTest, AThrowingObserverCostsOnlyItselfTheNotification) {
  RecordingObserverImpl& first = extra_[0];
  RecordingObserverImpl& second = extra_[1];
  // The observer that throws comes first in the list, so the second one hearing OnTaskStart shows
  // that the exception does not end the round.
  first.throw_on = "OnTaskStart";
  second.answer = oqa::rc::kAccessDenied;  // a failure code is ignored as well
  TestScanTask* task = MakeTask({&first, &second});
  task->base_execute = true;
  ASSERT_EQ(InitTask(task), oqa::rc::kOk);
  task->Run();
  EXPECT_EQ(second.Names(), (std::vector<std::string>{"OnTaskStart", "OnTaskFinish"}));
  // The throwing observer stays registered: it has OnTaskStart in its own list and hears
  // OnTaskFinish like the other.
  EXPECT_EQ(first.Names(), second.Names());
  const int line = LineIndex("zph: mscan: Exception caught at line ");
  ASSERT_GE(line, 0);
  // The log line carries a source line number that changes with edits, so only the fixed start,
  // the arrow and the exception's text are checked.
  EXPECT_NE(tracer_.Lines()[line].find(" => "), std::string::npos);
  EXPECT_NE(tracer_.Lines()[line].find("observer failed"), std::string::npos);
}

// The records' failures at the task's end: the detailed report's is kept apart from the other
// records', and one that could not be made comes with the parameters.
TEST_F(ScanTaskTest, RecordsThatCouldNotBeWrittenAreToldByWhichRecord) {
  // An observer's failure code does not stop the run, but it is kept in the task's identity: the
  // detailed report's in detailsStatus, that of the other record in recordStatus. In "details
  // only" recordStatus therefore stays kOk although an observer failed.
  static const struct {
    const char* name;
    oqa::result_t report;   // the scan report's answer
    oqa::result_t details;  // the detailed report's answer
    bool made;              // else the detailed report could not be made
    oqa::result_t record_status;
    oqa::result_t details_status;
  } cases[] = {
      {"both written", oqa::rc::kOk, oqa::rc::kOk, true, oqa::rc::kOk, oqa::rc::kOk},
      {"details only", oqa::rc::kOk, oqa::rc::kOutOfSpace, true, oqa::rc::kOk,
       oqa::rc::kOutOfSpace},
      {"both failed", oqa::rc::kAccessDenied, oqa::rc::kOutOfSpace, true, oqa::rc::kAccessDenied,
       oqa::rc::kOutOfSpace},
      {"details not made", oqa::rc::kOk, oqa::rc::kOk, false, oqa::rc::kOk, oqa::rc::kAccessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingObserverImpl& report = extra_[0];
    RecordingObserverImpl& details = extra_[1];
    // The two observers belong to the fixture and are used again in each case, so both answers are
    // set anew every time.
    report.answer = c.report;
    details.answer = c.details;
    parameters_ = _MalwareScanParameters();
    TestScanTask* task =
        MakeTask(c.made ? std::vector<RecordingObserverImpl*>{&observer_, &report, &details}
                        : std::vector<RecordingObserverImpl*>{&observer_, &report});
    // The detailed report is an ordinary observer that is also named in the parameters; this
    // second mention lets the task tell its failure from the others'. Without one, the status
    // given in the parameters is what the identity must show.
    parameters_.details = c.made ? &details : nullptr;
    parameters_.detailsStatus = c.made ? oqa::rc::kOk : oqa::rc::kAccessDenied;
    task->base_execute = true;
    ASSERT_EQ(InitTask(task), oqa::rc::kOk);
    task->Run();
    EXPECT_EQ(task->Identity().recordStatus, c.record_status);
    EXPECT_EQ(task->Identity().detailsStatus, c.details_status);
  }
}

// Either failure comes before the scan is announced, so observers hear the start and the finish of
// the task with nothing between, and no OnScanStarted is left without its end.
TEST_F(ScanTaskTest, PassesFailBeforeTheirNotificationsWhenTheyCannotStart) {
  static const struct {
    const char* name;
    oqa::result_t engine;
    bool fail_get_scanners;
    const char* line;
  } cases[] = {
      {"engine", oqa::rc::kAccessDenied, false,
       "zph: mscan: Can't create AVS engine with error 0x"},
      {"scanners", oqa::rc::kOk, true,
       "zph: mscan: Can't convert scan parameters with error 0x80000046"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingObserver observer;
    parameters_ = _MalwareScanParameters();
    TestScanTask* task = MakeTask({&observer});
    task->fail_get_scanners = c.fail_get_scanners;
    // Set in each round, so the second case runs with a working engine and can fail only on the
    // scanners.
    script_.create_answer = c.engine;
    ASSERT_EQ(InitTask(task), oqa::rc::kOk);
    EXPECT_TRUE(oqa::Failed(task->Run()));
    EXPECT_EQ(observer.Names(), (std::vector<std::string>{"OnTaskStart", "OnTaskFinish"}));
    EXPECT_TRUE(HasLine(c.line));
    task_ = nullptr;
    parameters_ = _MalwareScanParameters();
  }
  // A scan that never began sends no summary to the cloud.
  EXPECT_TRUE(cloud_.summaries.empty());
}

// ---- action selection over scripted threats ----------------------------------------------------

class SelectActionsTest : public ScanTaskTest {
 protected:
  void SetUp() override {
    ScanTaskTest::SetUp();
    task = MakeTask();
    // The reference moves out of the fixture's slot because some tests call MakeTask again, which
    // fills that slot. The task that the raw pointer names lives on through this member.
    held_ = std::move(task_);
    // Initialising without running leaves the task able to take the engine's callbacks and the
    // selection calls that the tests make directly.
    ASSERT_EQ(InitTask(task), oqa::rc::kOk);
  }
  void TearDown() override {
    // The task goes before the base fixture is torn down, since it still refers to the observers
    // and the client that belong there.
    held_ = nullptr;
    ScanTaskTest::TearDown();
  }
  // A custom-scanner object of the running system, with hashes, for a scripted threat.
  oqa::objptr_t<avs::IAvsObject> FileObject(const std::string& path,
                                            std::uint8_t scanner = avs::kScannerCustom) {
    avs::ScannerParameters p;
    p.osScannerType = avs::kOsScannerActive;
    p.scannerType = scanner;
    // The target is the scan folder whatever the object's own path is, which is why the records
    // below all name that folder as their target.
    p.target.path = U16(scan_folder_);
    oqa::objptr_t<avs::IAvsObject> object;
    EXPECT_EQ(avs::CreateAvsObject(
                  &locator_, U16(path), p,
                  scanner == avs::kScannerMemory ? avs::kObjectSystemMemory : avs::kObjectFile,
                  object.put()),
              oqa::rc::kOk);
    // Memory objects are given no hashes. For files the first byte of each hash is set and the
    // rest stay zero, so a record made from such an object must have md5[0] equal to 1.
    if (scanner != avs::kScannerMemory) {
      const std::uint8_t md5[16] = {1};
      const std::uint8_t sha256[32] = {2};
      object->SetHashes(md5, sha256);
    }
    return object;
  }
  TestScanTask* task = nullptr;
  oqa::objptr_t<oqa::IRunnable> held_;
};

// The record of an object is made when its scan begins and used again when the scan ends on the
// same thread; an end on another thread, a second end or ends out of turn make it afresh. Either
// way the observers hear the same record.
using ObjectRecordTest = SelectActionsTest;

TEST_F(ObjectRecordTest, ObserversHearTheSameRecordWhereverAnObjectsScanEnds) {
  struct Event {
    bool start;
    int object;
    bool elsewhere;  // delivered on a thread of its own
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
  };
  const Case cases[] = {
      {"begun and ended on one thread", {{true, 0, false}, {false, 0, false}}},
      {"ended on another thread", {{true, 0, false}, {false, 0, true}}},
      {"begun on another thread", {{true, 0, true}, {false, 0, false}}},
      {"a member inside its container",
       {{true, 0, false}, {true, 1, false}, {false, 1, false}, {false, 0, false}}},
      {"ended twice, the second time elsewhere",
       {{true, 0, false}, {false, 0, false}, {false, 0, true}}},
      {"ended out of turn",
       {{true, 0, false}, {true, 1, false}, {false, 0, false}, {false, 1, false}}},
  };
  const std::string paths[] = {scan_folder_ + "/one.bin", scan_folder_ + "/two.bin"};
  // The callbacks go through the notifier interface, the way the engine delivers them, and need no
  // running scan.
  auto* notifier = static_cast<avs::IEngineScanNotifier*>(task);
  avs::ObjectScanResult result;
  result.startTime = 1;
  result.finishTime = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    observer_.events.clear();
    // Each case gets objects of its own, so that it does not build on the objects whose scans were
    // reported in the case before.
    const oqa::objptr_t<avs::IAvsObject> objects[] = {FileObject(paths[0]), FileObject(paths[1])};
    std::vector<std::string> expected;
    for (const Event& e : c.events) {
      const auto deliver = [&] {
        if (e.start) {
          notifier->OnObjectScanStarted(objects[e.object].get());
        } else {
          notifier->OnObjectScanFinished(objects[e.object].get(), &result);
        }
      };
      if (e.elsewhere) {
        // The thread is joined at once, so the callbacks never overlap and the order heard is that
        // of the event list, whichever thread delivers.
        std::thread(deliver).join();
      } else {
        deliver();
      }
      // The start and the end of an object are expected with the same path, kind, scanner and
      // target. In "ended out of turn" object 0 ends while object 1 was begun last, and its end
      // must still name one.bin.
      expected.push_back(std::string(e.start ? "OnObjectScanStarted " : "OnObjectScanFinished ") +
                         paths[e.object] + " kind " + std::to_string(kUniversalPathFile) +
                         " scanner " + std::to_string(malware_scan::kScannerTypeCustom) +
                         " target " + scan_folder_);
    }
    std::vector<std::string> heard;
    for (const Heard& h : observer_.Events()) {
      heard.push_back(h.name + " " + h.text + " kind " + std::to_string(h.kind) + " scanner " +
                      std::to_string(h.scanner) + " target " + h.target);
    }
    EXPECT_EQ(heard, expected);
  }
  EXPECT_FALSE(HasLine("Can't"));
}

TEST_F(SelectActionsTest, ThreeCandidatesOfWhichTheSecondCannotBeDescribed) {
  ScriptedThreat one, two, three;
  one.name = "Test.One";
  two.name = "Test.Two";
  // The second threat cannot give its name, so no record can be made for it and the client is not
  // asked about it. It must not hold up the two others.
  two.fail_name = true;
  three.name = "Test.Three";
  three.active = true;
  avs::ScanOutcome outcome;
  for (ScriptedThreatImpl* t : {&one, &two, &three}) {
    t->object = FileObject(scan_folder_ + "/" + t->name);
    outcome.threats.push_back(oqa::objptr_t<avs::IAvsThreat>(t));
  }
  int entry = 0;
  disinfector_.choose = [&entry](ThreatInfo& t) {
    // The counter follows the records the client is shown, not the threats: Test.One gets Delete
    // as the first, and Test.Three gets Quarantine as the second because Test.Two was left out.
    t.selectedAction =
        entry++ == 0 ? malware_scan::kThreatActionDelete : malware_scan::kThreatActionQuarantine;
  };
  ThreatList disinfection;
  // Starts as true, so that the false expected below proves the call writes the result and does
  // not merely leave it.
  bool active = true;
  EXPECT_EQ(task->SelectActions(outcome, &disinfection, &active), oqa::rc::kOk);
  EXPECT_EQ(disinfector_.asked, (std::vector<std::string>{"Test.One", "Test.Three"}));
  EXPECT_EQ(one.pending, avs::kActionDelete);
  EXPECT_EQ(two.pending, avs::kActionNone);
  EXPECT_EQ(three.pending, avs::kActionQuarantine);
  // What is not Skip goes on to the disinfection, the undescribed threat with no action too.
  ASSERT_EQ(disinfection.size(), 3u);
  // The cast yields the interface pointer the list holds, so the comparison is one of identity:
  // the list keeps the threats themselves, in the order of the outcome.
  EXPECT_EQ(disinfection[0].get(), static_cast<avs::IAvsThreat*>(&one));
  EXPECT_EQ(disinfection[2].get(), static_cast<avs::IAvsThreat*>(&three));
  EXPECT_FALSE(active);  // quarantine of an active threat needs no active disinfection
  EXPECT_TRUE(HasLine("zph: mscan: Can't create threat object for <Test.Two> with error 0x"));
  EXPECT_EQ(observer_.Of("OnActionSelected").size(), 2u);

  // Cure for the active threat does; a threat with an action already chosen is no candidate.
  three.pending = avs::kActionNone;
  disinfector_.choose = [](ThreatInfo& t) { t.selectedAction = malware_scan::kThreatActionCure; };
  EXPECT_EQ(task->SelectActions(outcome, &disinfection, &active), oqa::rc::kOk);
  EXPECT_EQ(disinfector_.asked, std::vector<std::string>{"Test.Three"});
  EXPECT_TRUE(active);
}

// Three ways to end up with nothing to ask: no threats and only dismissed ones are normal and give
// kOk, while real threats of which none can be described give kUnexpected. In all three the list
// for disinfection stays empty.
TEST_F(SelectActionsTest, NoCandidatesNeverReachTheClient) {
  ScriptedThreat false_alarm;
  false_alarm.danger = 5;
  false_alarm.object = FileObject(scan_folder_ + "/x");
  ThreatList disinfection;
  bool active = false;
  avs::ScanOutcome empty;
  EXPECT_EQ(task->SelectActions(empty, &disinfection, &active), oqa::rc::kOk);
  EXPECT_TRUE(HasLine("zph: mscan: Threats weren't found during scan"));
  avs::ScanOutcome outcome;
  outcome.threats.push_back(oqa::objptr_t<avs::IAvsThreat>(&false_alarm));
  EXPECT_EQ(task->SelectActions(outcome, &disinfection, &active), oqa::rc::kOk);
  EXPECT_TRUE(HasLine("zph: mscan: Actual threats weren't found during scan"));
  // Danger 0 turns the same dismissed threat into a candidate, and the failing name then leaves
  // the client's list empty.
  false_alarm.danger = 0;
  false_alarm.fail_name = true;
  EXPECT_EQ(task->SelectActions(outcome, &disinfection, &active), oqa::rc::kUnexpected);
  EXPECT_TRUE(HasLine("zph: mscan: Threats list is empty unexpectedly"));
  EXPECT_EQ(disinfector_.calls, 0);
  EXPECT_TRUE(disinfection.empty());
}

TEST_F(SelectActionsTest, ThreatRecordsFromTheScanningServicesThreats) {
  // The recommendation follows the threat's default action for danger 0 and 1. At level 2 the skip
  // setting decides instead: Delete becomes Skip when it is on and "not selected" when it is off.
  // The setting leaves level 1 alone, where Quarantine stays although it is on.
  static const struct {
    const char* name;
    std::uint32_t danger;
    bool default_skip;
    std::uint32_t default_action;
    int recommended;  // -1: the record cannot be made
    std::uint8_t level;
  } cases[] = {
      {"high", 0, false, avs::kActionDelete, malware_scan::kThreatActionDelete, 0},
      {"medium", 1, true, avs::kActionQuarantine, malware_scan::kThreatActionQuarantine, 1},
      {"level 2 asks", 2, false, avs::kActionDelete, malware_scan::kThreatActionNotSelected, 1},
      {"level 2 skips", 2, true, avs::kActionDelete, malware_scan::kThreatActionSkip, 1},
      {"low", 3, false, 9, malware_scan::kThreatActionNotSelected, 2},
      {"level 4", 4, false, avs::kActionDelete, -1, 0},
  };
  RecordingObserverImpl& observer = extra_[0];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedThreat threat;
    threat.danger = c.danger;
    threat.default_action = c.default_action;
    // The unknown 7 stands between two valid actions, so finding Delete at index 1 shows that an
    // action that cannot be converted is dropped without ending the list.
    threat.actions = {avs::kActionSkip, 7, avs::kActionDelete};
    threat.threat_type = 8;
    threat.object = FileObject(scan_folder_ + "/f");
    parameters_ = _MalwareScanParameters();
    TestScanTask* t = MakeTask({&observer});
    // Set between MakeTask and Init, since the task takes its settings from the parameters given
    // to Init.
    parameters_.skipLowDanger = c.default_skip;
    ASSERT_EQ(InitTask(t), oqa::rc::kOk);
    ThreatInfo info;
    const oqa::result_t r = t->FillThreatInfo(&threat, &info);
    // A danger level outside the table makes the whole record fail, unlike an unknown action,
    // which costs only that action.
    if (c.recommended < 0) {
      EXPECT_EQ(r, oqa::rc::kInvalidArgument);
      EXPECT_TRUE(
          HasLine("zph: mscan: Can't convert detect type from avs threat with error 0x80000046"));
      continue;
    }
    ASSERT_EQ(r, oqa::rc::kOk);
    EXPECT_EQ(info.recommendedAction, c.recommended);
    EXPECT_EQ(info.dangerLevel, c.level);
    // Delete is the neutralising action in every case that gets a record, even where the
    // recommendation is Skip or not selected.
    EXPECT_EQ(info.neutralizeAction, malware_scan::kThreatActionDelete);
    EXPECT_EQ(info.actions.size(), 2u);  // 7 is left out, the others stay
    EXPECT_EQ(info.actions[1], malware_scan::kThreatActionDelete);
    EXPECT_EQ(info.threatType, 8u);
    EXPECT_EQ(info.md5[0], 1);
    EXPECT_EQ(info.object.scanner.scannerType, malware_scan::kScannerTypeCustom);
    EXPECT_EQ(Utf8(info.object.path.path), scan_folder_ + "/f");
  }
  EXPECT_TRUE(
      HasLine("zph: mscan: Can't convert threat action from avs threat with error 0x80000046"));

  // Memory objects keep zero hashes; the object has none to give.
  ScriptedThreat memory;
  // This part uses the fixture's own task again, after the loop has made others.
  memory.object = FileObject("System Memory", avs::kScannerMemory);
  ThreatInfo info;
  ASSERT_EQ(task->FillThreatInfo(&memory, &info), oqa::rc::kOk);
  // The hash has 32 bytes, so its hex form is 64 zeros.
  EXPECT_EQ(oqa::test::HexOf(info.sha256, sizeof info.sha256), std::string(64, '0'));
}

// Both threats arrive in one result, but only the one of danger 1 is announced; danger 5 is passed
// over without a log line being asked for. The object's end is reported once, after its threat.
TEST_F(SelectActionsTest, CallbacksThatCannotBeConvertedLoseTheirNotification) {
  ScriptedThreat low, dismissed;
  low.danger = 1;
  dismissed.danger = 5;
  low.object = FileObject(scan_folder_ + "/f");
  dismissed.object = low.object;
  avs::ObjectScanResult result;
  result.status = avs::kScanInfected;
  result.threats.push_back(oqa::objptr_t<avs::IAvsThreat>(&low));
  result.threats.push_back(oqa::objptr_t<avs::IAvsThreat>(&dismissed));
  task->OnObjectScanFinished(low.object.get(), &result);
  EXPECT_EQ(observer_.Names(),
            (std::vector<std::string>{"OnThreatDetected", "OnObjectScanFinished"}));
  // The values 9, 12 and 6 used from here on are the first ones past their conversion tables, so
  // each callback fails on the number alone.
  result.status = 9;
  task->OnObjectScanFinished(low.object.get(), &result);
  EXPECT_TRUE(HasLine("zph: mscan: Can't convert scan result with error 0x80000046"));
  avs::ObjectDisinfectionResult disinfection;
  disinfection.result = 12;
  task->OnObjectDisinfectionFinished(&low, &disinfection);
  EXPECT_TRUE(HasLine("zph: mscan: Can't convert disinfect result with error 0x80000046"));
  const std::uint32_t action = 6;
  task->OnObjectDisinfectionStarted(low.object.get(), &action);
  EXPECT_TRUE(HasLine("zph: mscan: Can't convert disinfect action with error 0x80000046"));
  // Still the two notifications of the first call. The result with status 9 carried the same
  // threats, so the status is converted before any threat is announced.
  EXPECT_EQ(observer_.Names().size(), 2u);
}

// ---- the custom-folder rule --------------------------------------------------------------------

TEST_F(SelectActionsTest, AddCustomScannerKeepsOneEntryPerFolderTree) {
  // A folder already covered by an entry is not added, and a new folder takes the place of the
  // entries below it: adding /home drops /home/user and /home/other and goes to the end, while the
  // boot entry stays. Whole path parts are compared, so /database is not under /data, and a slash
  // at the end makes no difference.
  static const struct {
    const char* name;
    std::vector<std::string> before;  // "boot" stands for a boot scanner's entry
    std::string added;
    std::vector<std::string> after;
    const char* line;
  } cases[] = {
      {"covered",
       {"/home"},
       "/home/user",
       {"/home"},
       "Custom scan </home/user> is already present option via </home>"},
      {"same", {"/home"}, "/home/", {"/home"}, "is already present option via </home>"},
      {"replaces",
       {"/home/user", "boot", "/home/other"},
       "/home",
       {"boot", "/home"},
       "Custom scan </home> replace option </home/other>"},
      {"no prefix", {"/data"}, "/mnt/data", {"/data", "/mnt/data"}, nullptr},
      {"no part", {"/data"}, "/database", {"/data", "/database"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParameterList list;
    for (const std::string& path : c.before) {
      avs::ScannerParameters p;
      p.osScannerType = avs::kOsScannerActive;
      // The boot entry has no path and must come through every replacement, since the rule
      // concerns custom folders only.
      p.scannerType = path == "boot" ? avs::kScannerBoot : avs::kScannerCustom;
      if (path != "boot") p.target.path = U16(path);
      list.push_back(p);
    }
    // These marks tell where an earlier scan stopped and have to travel with the folder into its
    // new entry.
    malware_scan::ScannerTarget resume;
    resume.resumeState = 2;
    resume.resumeClass = 4;
    resume.lastCheckedPath = U16(c.added + "/x");
    EXPECT_EQ(task->AddCustomScanner(UniversalPath{2, U16(c.added)}, avs::kOsScannerActive, &list,
                                     resume),
              oqa::rc::kOk);
    std::vector<std::string> after;
    for (const avs::ScannerParameters& p : list) {
      after.push_back(p.scannerType == avs::kScannerBoot ? "boot" : Utf8(p.target.path));
    }
    EXPECT_EQ(after, c.after);
    if (c.line) {
      EXPECT_TRUE(HasLine(c.line)) << c.line;
    }
    const avs::ScannerParameters& last = list[list.size() - 1];
    // True only where the folder was really added. For "/home/" the last entry is the older /home,
    // whose path differs as text, so the marks are not looked for there.
    if (Utf8(last.target.path) == c.added) {
      EXPECT_EQ(last.resumeState, 2u);
      EXPECT_EQ(Utf8(last.lastCheckedPath), c.added + "/x");
    }
  }
  // The folder is logged as processed even though it was found to be covered and got no entry.
  EXPECT_TRUE(HasLine("zph: mscan: Process <Custom scan> for path </home/user>"));
}

}  // namespace
}  // namespace zeph::task::test
