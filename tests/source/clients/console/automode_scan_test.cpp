// The console client's scan: the main loop against a scripted controller, the notifications with
// their counters, lines and summaries, the post-AD list, and the threat actions by process level.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "console_test_support.h"
#include "source/tasks/scan_observer.h"

namespace zeph::client::test {
namespace {

namespace ms = malware_scan;

constexpr char kBanner[] = "=================================";

// Each fragment occurs in text, each after the one before.
void ExpectInOrder(const std::string& text, std::initializer_list<std::string> fragments) {
  // The search goes on behind the last match, so one piece of text cannot satisfy two fragments.
  // With "ab" and "b", the text "ab" fails and "abb" passes.
  std::size_t next = 0;
  for (const std::string& fragment : fragments) {
    const std::size_t at = text.find(fragment, next);
    if (at == std::string::npos) {
      ADD_FAILURE() << "\"" << fragment << "\" is missing or out of order in:\n" << text;
      // Stops at the first miss, as there is no position from which the order of the remaining
      // fragments could be judged.
      return;
    }
    next = at + fragment.size();
  }
}

// Starts no task: records what it was given and plays `script` on the client, on a thread of its
// own (as the task's pool thread) or on the caller's.
class ScriptedController : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                           public oqa::Implements<IProgramController> {
 public:
  // Destroying a std::thread that is still joinable ends the process, so the script's thread is
  // joined first. This also makes releasing the controller wait for the script's end.
  ~ScriptedController() {
    if (player.joinable()) player.join();
  }

  result_t StartMalwareScanTask(const ms::_TaskParameters& parameters, std::uintptr_t,
                                std::uint32_t* task_id) override {
    // Counted before the answer is decided, so a refused start counts too.
    ++starts;
    scanners.clear();
    for (const ms::ScannerInfo& scanner : parameters.scanners) {
      // Copied into a string of its own, so that a case can compare the paths after the main loop
      // has returned and its parameters are gone.
      scanners.emplace_back(scanner.target.path.c_str());
    }
    skipLowDanger = parameters.skipLowDanger;
    observer = parameters.observer;
    disinfector = parameters.disinfector;
    // A refused start neither writes a task id nor plays the script, so the client gets no
    // notification at all and must end the loop from this code alone.
    if (oqa::Failed(answer)) return answer;
    *task_id = 7;
    // Inline, the whole script, including the task's finish, has run before the client gets its
    // answer from this call. On a thread, the notifications can arrive while the client is already
    // waiting.
    if (inline_script) {
      script(observer);
    } else {
      // Assigning to a std::thread that is still joinable ends the process, so one controller can
      // play only one script on a thread.
      player = std::thread([this] { script(observer); });
    }
    return rc::kOk;
  }
  result_t StartAnomalyDetectionTask(ms::IScanEventObserver*&, std::uintptr_t,
                                     std::uint32_t*) override {
    return rc::kNotImplemented;
  }
  result_t StopTask(const std::uint32_t& id) override {
    stopped.push_back(id);
    // Runs on the thread that called StopTask, not on the script's, so state shared with the
    // script needs a lock.
    if (on_stop) on_stop();
    return rc::kOk;
  }
  result_t PrepareToOsReboot() override { return rc::kOk; }

  result_t answer = rc::kOk;
  bool inline_script = false;
  // The shortest script a main loop can end with: only the finish, with the id 7 that
  // StartMalwareScanTask handed out.
  std::function<void(ms::IScanEventObserver*)> script = [](ms::IScanEventObserver* o) {
    const task::TaskIdentity task{7, 1};
    o->OnTaskFinish(&task);
  };
  int starts = 0;
  std::vector<std::uint32_t> stopped;  // the ids StopTask was called with
  std::function<void()> on_stop;
  std::vector<std::u16string> scanners;
  bool skipLowDanger = false;
  // Recorded for comparison only; no reference is taken, so neither pointer keeps the client
  // alive.
  ms::IScanEventObserver* observer = nullptr;
  ms::IThreatDisinfector* disinfector = nullptr;
  std::thread player;
};

class AutomodeScanTest : public ConsoleTest {
 protected:
  void SetUp() override {
    // Created through the initialization interface, which holds the reference; client_ is a
    // borrowed view of the same object, used for the methods that interface does not offer.
    ASSERT_EQ(oqa::CreateObject<ZephAutomodeClient>(Locator(), init_), rc::kOk);
    client_ = static_cast<ZephAutomodeClient*>(init_.get());
    ASSERT_EQ(oqa::CreateSimpleObject<ScriptedController>(controller_object_), rc::kOk);
    controller_ = static_cast<ScriptedController*>(controller_object_.get());
    // The process's own SIGINT and SIGTERM stay as they are; a case hands in its pipe.
    client_->SetStopSignalSource(-1);
  }
  void TearDown() override {
    // The controller goes first: its destructor joins the script's thread, which calls into the
    // client. Released the other way round, the client could be gone while the script still uses
    // it.
    controller_object_ = nullptr;
    init_ = nullptr;
    EXPECT_EQ(env_.allocator.live.load(), 0);
  }

  // CreateScanTaskEndEvent is what enables the client. Until then the main loop answers
  // kNotInitialized and notifications are ignored, and one call serves one main loop.
  void Enable(std::int32_t level, bool ad = false) {
    AutomodeInfo info;
    info.silent = true;
    info.adInSilent = ad;
    info.processLevel = level;
    ASSERT_EQ(client_->CreateScanTaskEndEvent(info), rc::kOk);
  }
  ms::ScannerInfo Custom(const char16_t* path) {
    ms::ScannerInfo scanner(env_.locator.allocator);
    scanner.osScannerType = 1;
    scanner.scannerType = ms::kScannerTypeCustom;
    scanner.target.path = oqa::types::u16string_t(path, env_.locator.allocator);
    return scanner;
  }
  ms::ScannerList List(std::initializer_list<const char16_t*> paths) {
    ms::ScannerList list(env_.locator.allocator);
    for (const char16_t* path : paths) list.push_back(Custom(path));
    return list;
  }
  // neutralize is the action SelectActions takes over when the process level admits the threat.
  // The recommended and selected actions start as not selected, so a case can tell whether the
  // client chose anything.
  ms::ThreatInfo Threat(const char16_t* path, std::uint8_t danger, std::uint8_t neutralize) {
    ms::ThreatInfo threat(env_.locator.allocator);
    threat.detectName = oqa::types::u16string_t(u"Test.EICAR", env_.locator.allocator);
    threat.object.path.path = oqa::types::u16string_t(path, env_.locator.allocator);
    threat.dangerLevel = danger;
    threat.neutralizeAction = neutralize;
    threat.recommendedAction = ms::kThreatActionNotSelected;
    threat.selectedAction = ms::kThreatActionNotSelected;
    return threat;
  }
  ms::ObjectInfo Object(const char16_t* path) {
    ms::ObjectInfo object(env_.locator.allocator);
    object.path.path = oqa::types::u16string_t(path, env_.locator.allocator);
    return object;
  }
  // Runs the main loop over the list and answers its result with what it printed.
  result_t Loop(const ms::ScannerList& scanners, std::string& out) {
    // Starts as a failure, so the helper cannot report success unless DoMainLoop really returned
    // it.
    result_t r = rc::kUnexpected;
    out = StdoutOf([&] { r = client_->DoMainLoop(controller_, scanners, scanners); });
    return r;
  }

  oqa::objptr_t<IZephInitializationClient> init_;
  ZephAutomodeClient* client_ = nullptr;
  oqa::objptr_t<IProgramController> controller_object_;
  ScriptedController* controller_ = nullptr;
};

TEST_F(AutomodeScanTest, TheMainLoopRunsOneScanAndWaitsForItsEnd) {
  // The client is not enabled yet, so a valid controller and list are still refused.
  ASSERT_EQ(client_->DoMainLoop(controller_, List({u"/c"}), List({})), rc::kNotInitialized);
  Enable(kProcessLevelSkipAll);
  // The refusal does not use up the end event: the loop below still runs with the same Enable.
  EXPECT_EQ(client_->DoMainLoop(nullptr, List({u"/c"}), List({})), rc::kInvalidArgument);

  // Plays a full pass in the task's order, from the task's start to its finish, with two objects.
  // They give the "Processed: 2" expected below.
  controller_->script = [this](ms::IScanEventObserver* o) {
    const task::TaskIdentity task{7, 1};
    o->OnTaskStart(&task);
    o->OnScanStarted(List({u"/c"}), false);
    for (const char16_t* path : {u"/c/a", u"/c/b"}) {
      o->OnObjectScanStarted(Object(path));
      o->OnObjectScanFinished(Object(path), ms::ObjectScanResult{});
    }
    o->OnScanFinished(false);
    o->OnTaskFinish(&task);
  };
  std::string out;
  EXPECT_EQ(Loop(List({u"/c"}), out), rc::kOk);
  EXPECT_EQ(controller_->starts, 1);
  EXPECT_EQ(controller_->scanners, std::vector<std::u16string>{u"/c"});
  // At the level that skips all threats the task is told to skip low dangers; at
  // kProcessLevelDisinfectAll it is not, as the case with the early finish checks.
  EXPECT_TRUE(controller_->skipLowDanger);
  // The client hands itself to the task in both roles. The casts matter: the two interfaces are
  // different bases of one object and may have different addresses.
  EXPECT_EQ(controller_->observer, static_cast<ms::IScanEventObserver*>(client_));
  EXPECT_EQ(controller_->disinfector, static_cast<ms::IThreatDisinfector*>(client_));
  // Two clean objects print nothing of their own on the console. Their start and end go to the log
  // only, so the output is just the heading and the summary.
  const std::string expected = std::string(kBanner) + "\nScan is started\n" + kBanner + "\n" +
                               kBanner +
                               "\nScan is finished with results:\n\tProcessed: 2\n"
                               "\tProcessing errors: 0\n\tDetected: 0\n\tPassword protected: 0\n"
                               "\tCorrupted: 0\n" +
                               kBanner + "\n";
  EXPECT_EQ(out, expected);
  // "Start main loop" appears under both tags, "zeph" and "zph"; the rest of the loop is logged
  // under "zph". The wait line shows the task id as 0x7, the start and finish lines as <7>.
  for (const char* line :
       {"zeph: automode: Start main loop", "zph: automode: Start main loop",
        "zph: automode: Wait for malware scan task 0x7", "zph: automode: Scan task <7> is started",
        "zph: automode: scan notify:Scan is started",
        "zph: automode: scan notify: Custom folder scanner will be executed for path </c>",
        "zph: automode: scan notify: Start scan of object </c/a>",
        "zph: automode: scan notify: End scan of object </c/b> with result <Ok>",
        "zph: automode: Scan task <7> is finished",
        "zph: automode: Wait on end event has been ended with result 0x0",
        "zph: automode: Exit from main loop with code 0x0", "zph: automode: Begin deinitialization",
        "zph: automode: End deinitialization"}) {
    EXPECT_TRUE(HasLine(line)) << line << "\n" << AllLines();
  }
  // The end event served this one main loop.
  std::string again;
  // Without a new Enable the second loop is refused before it reaches the controller, so the
  // number of starts stays at 1.
  EXPECT_EQ(Loop(List({u"/c"}), again), rc::kNotInitialized);
  EXPECT_EQ(controller_->starts, 1);
}

// A byte in the stop pipe, as the handler of SIGINT writes it: the console says so, the running
// task is asked to stop, no active-disinfection pass is agreed to, and the loop ends cancelled
// once the task has finished with its summary.
TEST_F(AutomodeScanTest, AStopSignalStopsTheTaskAndTheLoopEndsCancelled) {
  // Active disinfection is switched on here, so the refusal checked below must come from the stop
  // and not from the settings.
  Enable(kProcessLevelSkipAll, true);
  int stop_pipe[2] = {-1, -1};
  // The pipe stands in for the one a signal handler would write to, so no real signal has to be
  // raised in the test process.
  ASSERT_EQ(::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK), 0);
  client_->SetStopSignalSource(stop_pipe[0]);
  std::mutex lock;
  std::condition_variable stopped;
  bool stop_asked = false;
  // Called from StopTask on the client's side, while the script waits on its own thread. The flag
  // is set under the lock, so the script cannot miss the wake-up between its check and its wait.
  controller_->on_stop = [&] {
    const std::lock_guard<std::mutex> hold(lock);
    stop_asked = true;
    stopped.notify_all();
  };
  // Starts as true, the value that would fail the case, so only a real answer from the client can
  // make it false.
  bool ad_agreed = true;
  controller_->script = [&](ms::IScanEventObserver* o) {
    const task::TaskIdentity task{7, 1};
    o->OnTaskStart(&task);
    o->OnScanStarted(List({u"/c"}), false);
    o->OnObjectScanStarted(Object(u"/c/a"));
    o->OnObjectScanFinished(Object(u"/c/a"), ms::ObjectScanResult{});
    // Written only after one object has been scanned, so the summary has something to count and
    // the loop has a running task to stop.
    ASSERT_EQ(::write(stop_pipe[1], "\1", 1), 1);
    {
      std::unique_lock<std::mutex> hold(lock);
      // Holds the task open until the client has asked for the stop, so the finish below cannot
      // overtake it. The predicate also covers a stop that was asked before the wait began.
      stopped.wait(hold, [&] { return stop_asked; });
    }
    o->OnTaskStop(&task);
    o->OnScanFinishing(false);
    o->OnScanFinished(false);
    // Asked after the scan's end but before the task's finish, while the loop is still waiting for
    // the task.
    ad_agreed = client_->RequestAdvancedDisinfection();
    o->OnTaskFinish(&task);
  };
  std::string out;
  EXPECT_EQ(Loop(List({u"/c"}), out), rc::kCancelled);
  // Exactly one stop, for the id that the start handed out.
  EXPECT_EQ(controller_->stopped, std::vector<std::uint32_t>{7});
  EXPECT_FALSE(ad_agreed);
  // The summary comes after the stop message, which shows that a stopped task still reports what
  // it had done: one object.
  ExpectInOrder(out, {"Scan is started\n", "Stopping\u2026\n", "Scan is finished with results:\n",
                      "\tProcessed: 1\n"});
  EXPECT_TRUE(HasLine("zph: automode: Stop of the scan is asked by a signal"));
  EXPECT_TRUE(HasLine("zph: automode: Exit from main loop with code 0x80000051"));
  ::close(stop_pipe[0]);
  ::close(stop_pipe[1]);
}

TEST_F(AutomodeScanTest, AFinishBeforeTheWaitEndsItAtOnce) {
  Enable(kProcessLevelDisinfectAll);
  // The finish now arrives inside the start call, before the client begins to wait. The end event
  // has to remember it, or the wait would never end.
  controller_->inline_script = true;
  std::string out;
  EXPECT_EQ(Loop(List({u"/c"}), out), rc::kOk);
  EXPECT_FALSE(controller_->skipLowDanger);
  // The default script sends no scan notification, so there is neither a heading nor a summary to
  // print.
  EXPECT_EQ(out, "");
  EXPECT_TRUE(HasLine("zph: automode: Exit from main loop with code 0x0"));
}

TEST_F(AutomodeScanTest, AScanThatCannotStartIsReportedAndEndsTheLoop) {
  Enable(kProcessLevelSkipAll);
  controller_->answer = rc::kInvalidArgument;
  std::string out;
  EXPECT_EQ(Loop(List({u"/c"}), out), rc::kInvalidArgument);
  // The error goes to the console as well as to the log, with the controller's own code, which is
  // also what the loop returns.
  EXPECT_EQ(out, std::string(kErrorWord) + "Can't start malware scan task with error 0x80000046\n");
  EXPECT_TRUE(HasLine("zph: automode: Can't start malware scan task with error 0x80000046"));
  // No wait was begun. As no task runs, nothing would ever signal its end.
  EXPECT_EQ(CountLines("zph: automode: Wait for"), 0);
}

TEST_F(AutomodeScanTest, AFailedRunSaysWhyOnceAndEndsWithItsFirstFailure) {
  // How the task ended, what could not be written, and the disinfection results of its threats
  // (action, result, chosen action).
  struct Disinfected {
    std::uint8_t action;
    std::uint8_t result;
    std::uint8_t chosen;
  };
  static const struct {
    const char* name;
    result_t status;
    result_t record;
    std::vector<Disinfected> disinfected;
    std::vector<std::string> errors;
    // What the main loop must return. The task's own status comes before failed actions, as the
    // last case shows; failed actions alone give kUnspecifiedError.
    result_t answer;
    result_t details = rc::kOk;  // the detailed report's record
  } cases[] = {
      {"clean", rc::kOk, rc::kOk, {}, {}, rc::kOk},
      {"a scanner ended with an error",
       static_cast<result_t>(0x80000151),
       rc::kOk,
       {},
       {"Scan was ended with error 0x80000151"},
       static_cast<result_t>(0x80000151)},
      {"no path left",
       rc::kPathNotFound,
       rc::kOk,
       {},
       {"Not one of the paths to scan could be scanned"},
       rc::kPathNotFound},
      {"the report not written",
       rc::kOk,
       rc::kOutOfSpace,
       {},
       {"The scan report could not be written to the data folder: no space left"},
       rc::kOutOfSpace},
      {"the detailed report not made",
       rc::kOk,
       rc::kOk,
       {},
       {"The detailed report could not be written to the data folder: error 0x80000045"},
       rc::kAccessDenied,
       rc::kAccessDenied},
      {"both reports not written",
       rc::kOk,
       rc::kOutOfSpace,
       {},
       {"The scan report could not be written to the data folder: no space left",
        "The detailed report could not be written to the data folder: no space left"},
       rc::kOutOfSpace,
       rc::kOutOfSpace},
      // A failed copy before a chosen delete is told by the delete's own result.
      {"actions failed",
       rc::kOk,
       rc::kOk,
       {{ms::kThreatActionQuarantine, ms::kDisinfectQuarantineFailed, ms::kThreatActionDelete},
        {ms::kThreatActionDelete, ms::kDisinfectProcessingError, ms::kThreatActionDelete},
        {ms::kThreatActionCure, ms::kDisinfectCureFailed, ms::kThreatActionCure},
        {ms::kThreatActionQuarantine, ms::kDisinfectQuarantineFailed, ms::kThreatActionQuarantine},
        {ms::kThreatActionDelete, ms::kDisinfectDeleted, ms::kThreatActionDelete}},
       {"The chosen action failed for 3 threats, left in place"},
       rc::kUnspecifiedError},
      {"both",
       static_cast<result_t>(0x80000151),
       rc::kOk,
       {{ms::kThreatActionCure, ms::kDisinfectCureFailed, ms::kThreatActionCure}},
       {"Scan was ended with error 0x80000151",
        "The chosen action failed for 1 threat, left in place"},
       static_cast<result_t>(0x80000151)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The end event serves one main loop, so each case needs a new client and controller. Calling
    // TearDown by hand also checks each case for leaks, and the framework's own calls still pair
    // up around the loop.
    TearDown();
    SetUp();
    Enable(kProcessLevelDisinfectAll);
    controller_->script = [&](ms::IScanEventObserver* o) {
      task::TaskIdentity task{7, 1};
      o->OnDisinfectionStarted(false);
      // A failure counts only when the chosen action itself failed. In "actions failed" the first
      // entry is a quarantine copy that failed before a chosen delete, and the last one succeeded,
      // so 3 of the 5 are reported.
      for (const Disinfected& d : c.disinfected) {
        ms::ThreatInfo threat = Threat(u"/c/t", 0, d.chosen);
        threat.selectedAction = d.chosen;
        ms::ObjectDisinfectionResult result;
        result.action = d.action;
        result.result = d.result;
        o->OnObjectDisinfectionFinished(threat, result);
      }
      // The task's status, the report's status and the detailed report's status travel separately
      // in the identity, so each can fail alone and gets its own error line.
      task.status = c.status;
      task.recordStatus = c.record;
      task.detailsStatus = c.details;
      o->OnTaskFinish(&task);
    };
    std::string out;
    EXPECT_EQ(Loop(List({u"/c"}), out), c.answer);
    std::vector<std::string> errors;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      // True for a line that does not begin with the error word. The disinfection notifications
      // print lines too, and those are not part of this comparison.
      if (line.rfind(kErrorWord, 0) != 0) continue;
      line.erase(0, std::string(kErrorWord).size());
      // The code's name, where it has one, follows in parentheses.
      errors.push_back(line.substr(0, line.find(" (")));
    }
    EXPECT_EQ(errors, c.errors) << out;
  }
}

TEST_F(AutomodeScanTest, AnObjectLeftOutIsNamedWithItsCause) {
  Enable(kProcessLevelSkipAll);
  static const struct {
    const char* name;
    std::uint8_t result;
    std::uint8_t cause;
    result_t error;
    int system_error;
    // Shown in parentheses only when it differs from the scanned object: "/o.zip//a.zip" is added
    // to the line for "/o.zip", while "/o.zip" itself or an empty name is not.
    const char16_t* cause_object;
    // The exact console line without its line break; an empty string means that nothing may be
    // printed.
    const char* line;
  } cases[] = {
      {"a depth limit naming its member", ms::kScanResultProcessingError, ms::kScanCauseDepth, 0, 0,
       u"/o.zip//a.zip",
       "Object </o.zip> is not fully scanned: archives nested deeper than the "
       "archive depth limit (/o.zip//a.zip)"},
      {"a limit naming the object itself", ms::kScanResultProcessingError, ms::kScanCauseMembers, 0,
       0, u"/o.zip",
       "Object </o.zip> is not fully scanned: more archive members than the member count limit"},
      {"a limit on an infected archive", ms::kScanResultInfected, ms::kScanCauseRatio, 0, 0, u"",
       "Object </o.zip> is not fully scanned: an archive member above the compression ratio "
       "limit"},
      {"the scan's size limit", ms::kScanResultProcessingError, ms::kScanCauseFileSize, 0, 0, u"",
       "Object </o.zip> is not fully scanned: larger than the scan's maxFileSize"},
      {"a read error", ms::kScanResultProcessingError, ms::kScanCauseError,
       static_cast<result_t>(0x80000062), 0, u"",
       "Object </o.zip> is not fully scanned: error 0x80000062 (Out of space)"},
      {"a missing path", ms::kScanResultProcessingError, ms::kScanCauseTarget, 0, ENOENT, u"",
       "Path </o.zip> is not scanned: No such file or directory"},
      {"a path that is a link", ms::kScanResultProcessingError, ms::kScanCauseTargetLink, 0, 0, u"",
       "Path </o.zip> is not scanned: a symbolic link, which is not followed"},
      {"corrupted", ms::kScanResultCorrupted, ms::kScanCauseCorrupted, 0, 0, u"",
       "Object </o.zip> is not fully scanned: corrupted or truncated"},
      {"a clean object", ms::kScanResultOk, ms::kScanCauseNone, 0, 0, u"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ms::ObjectScanResult result;
    // The cause decides the wording even when the result is no error: an infected archive that hit
    // the ratio limit is still told to be not fully scanned.
    result.result = c.result;
    result.cause = c.cause;
    result.error = c.error;
    result.systemError = c.system_error;
    result.causeObject = oqa::types::u16string_t(c.cause_object, env_.locator.allocator);
    // Calls the notification alone, without a scan's start before it, so the captured output is
    // this one line or nothing.
    const std::string out =
        StdoutOf([&] { client_->OnObjectScanFinished(Object(u"/o.zip"), result); });
    EXPECT_EQ(out, *c.line == '\0' ? std::string() : std::string(c.line) + "\n");
  }
  // A quarantine copy refused for the size names both sizes and the setting.
  ms::ThreatInfo threat = Threat(u"/big", 0, ms::kThreatActionQuarantine);
  ms::ObjectDisinfectionResult refused;
  refused.action = ms::kThreatActionQuarantine;
  refused.result = ms::kDisinfectQuarantineFailed;
  refused.error = rc::kBufferTooSmall;
  // 12582912 is 12 times 1048576 and the limit 10485760 is 10 times that, so the object is 12 MiB
  // against 10 MiB allowed.
  refused.size = 12582912;
  refused.sizeLimit = 10485760;
  const std::string out = StdoutOf([&] { client_->OnObjectDisinfectionFinished(threat, refused); });
  // Searched for rather than compared whole, because other output comes before it. The leading
  // line break makes sure that the message starts a line of its own.
  EXPECT_NE(out.find("\nObject </big> is not quarantined: its size 12582912 bytes is above the "
                     "quarantine limit 10485760 bytes (QuarantineSettings maxFileSize)\n"),
            std::string::npos)
      << out;
}

TEST_F(AutomodeScanTest, AScheduledPostAdListReplacesTheGivenOne) {
  // Before Enable the list is refused and not stored.
  EXPECT_EQ(client_->SchedulePostAdScan(List({u"/ad"})), rc::kNotInitialized);
  Enable(kProcessLevelSkipAll);
  EXPECT_EQ(client_->SchedulePostAdScan(List({u"/ad", u"/ad2"})), rc::kOk);
  // An empty list is refused and the stored one kept.
  EXPECT_EQ(client_->SchedulePostAdScan(List({})), rc::kInvalidArgument);
  std::string out;
  EXPECT_EQ(Loop(List({u"/c"}), out), rc::kOk);
  // The loop was given /c but the controller got the two stored paths, so the scheduled list
  // replaces the given one and is not added to it.
  EXPECT_EQ(controller_->scanners, (std::vector<std::u16string>{u"/ad", u"/ad2"}));
  for (const char* line : {"zeph: automode: Scheduling post AD scan...",
                           "zeph: automode: Post AD scan has been scheduled",
                           "zeph: automode:    Scan with AD parameters"}) {
    EXPECT_TRUE(HasLine(line)) << line;
  }
}

TEST_F(AutomodeScanTest, TheNotificationsCountAndPrint) {
  // Before the client is enabled every notification is ignored.
  const task::TaskIdentity task{3, 1};
  std::string out = StdoutOf([&] {
    client_->OnTaskFinish(&task);
    client_->OnScanStarted(List({u"/c"}), false);
    client_->OnThreatDetected(Threat(u"/c/t", 0, 2));
    client_->OnScanFinished(false);
  });
  EXPECT_EQ(out, "");
  // The client logged nothing either: early notifications leave no trace on the console or in the
  // log.
  EXPECT_EQ(CountLines("zph: automode: "), 0) << AllLines();

  Enable(kProcessLevelDisinfectAll);
  out = StdoutOf([&] {
    client_->OnScanStarted(List({}), true);
    // Every scan result once: processed counts them all, the four outcomes one each.
    for (std::uint8_t result = ms::kScanResultOk; result <= ms::kScanResultInfected; ++result) {
      // The start is what raises the processed counter, whatever the result is later. The nine
      // results from Ok to Infected therefore give "Processed: 9".
      client_->OnObjectScanStarted(Object(u"/o"));
      ms::ObjectScanResult scan;
      scan.result = result;
      client_->OnObjectScanFinished(Object(u"/o"), scan);
    }
    const ms::ThreatInfo threat = Threat(u"/c/t", 0, 2);
    client_->OnThreatDetected(threat);
    // Action 2 prints as Quarantine. Action 6 has no name here, and the line is still printed,
    // with empty brackets.
    for (const std::uint8_t action : {std::uint8_t{2}, std::uint8_t{6}}) {
      client_->OnActionSelected(threat, &action);
    }
    client_->OnScanFinished(true);
    client_->OnDisinfectionStarted(false);
    // Quarantine is counted by its outcome only; every result once, RestoreFailed and 12 by none.
    for (std::uint8_t result = ms::kDisinfectSkipped; result <= 12; ++result) {
      // Only the Quarantined result is paired with the quarantine action; the other results come
      // with Cure.
      const std::uint8_t action =
          result == ms::kDisinfectQuarantined ? ms::kThreatActionQuarantine : ms::kThreatActionCure;
      client_->OnObjectDisinfectionStarted(Object(u"/c/t"), &action);
      // Of the 13 results from 0 to 12, one belongs to the quarantine action and is left out of
      // the processed count, which gives "Processed: 12" below.
      client_->OnObjectDisinfectionFinished(threat, ms::ObjectDisinfectionResult{action, result});
    }
    client_->OnDisinfectionFinished(false);
    client_->OnActiveDisinfectionStarted();
    // Reaches the log but not the console: the expected output ends with the active disinfection
    // line.
    client_->OnPrepareToOsReboot();
  });
  const std::vector<std::string> lines = SplitLines(out);
  // The complete console output in order, so an extra line fails the case as much as a missing
  // one.
  std::vector<std::string> expected = {
      kBanner,
      "AD scan is started",
      kBanner,
      // An object whose result says it was not fully scanned is named, without a cause by the
      // name of its result.
      "Object </o> is not fully scanned: ProcessingError",
      "Object </o> is not fully scanned: Corrupted",
      "Object </o> is not fully scanned: PasswordProtected",
      "Threat <Test.EICAR> is detected on object </c/t>",
      "Action <Quarantine> is selected for threat <Test.EICAR> on object </c/t>",
      "Action <> is selected for threat <Test.EICAR> on object </c/t>",
      kBanner,
      "AD scan is finished with results:",
      "\tProcessed: 9",
      "\tProcessing errors: 1",
      "\tDetected: 1",
      "\tPassword protected: 1",
      "\tCorrupted: 1",
      kBanner,
      kBanner,
      "Disinfection is started",
      kBanner,
  };
  // Each of the 13 results prints a status line, including those that no counter takes up. The
  // name comes from the same function for every value, so the table need not repeat it.
  for (std::uint8_t result = 0; result <= 12; ++result) {
    const char* action = result == ms::kDisinfectQuarantined ? "Quarantine" : "Cure";
    expected.push_back(std::string("Disinfection action <") + action +
                       "> for threat <Test.EICAR> on object </c/t> is finished with status <" +
                       ms::GetDisinfectResultName(result) + ">");
  }
  expected.push_back(kBanner);
  for (const char* row :
       {"Disinfection is finished with results:", "\tProcessed: 12", "\tProcessing errors: 1",
        "\tSkipped: 1", "\tQuarantined: 1", "\tQuarantine failed: 1", "\tCured: 1",
        "\tCure failed: 1", "\tCure on reboot: 1", "\tDeleted: 1", "\tDelete on reboot: 1",
        "\tRestored: 1", "\tRestore on reboot: 1"}) {
    expected.push_back(row);
  }
  expected.push_back(kBanner);
  expected.push_back("Active Disinfection is started");
  EXPECT_EQ(lines, expected) << out;
  EXPECT_TRUE(
      HasLine("zph: automode: scan notify: Disinfection of object </c/t> is started with "
              "action <Quarantine>"));
  EXPECT_TRUE(HasLine("zph: automode: scan notify: Machine is preparing to go to reboot"));
  EXPECT_TRUE(
      HasLine("zph: automode: scan notify: Threat <Test.EICAR> is detected on object "
              "</c/t>"));
  // A new pass starts its counters afresh.
  (void)StdoutOf([&] { client_->OnScanStarted(List({}), false); });
  // The counter stood at 9 after the first pass, so 0 shows that starting a scan resets it.
  EXPECT_EQ(client_->ScanCounters().processed, 0u);
}

// The pool's threads start their objects at once: every start is counted.
TEST_F(AutomodeScanTest, ObjectsStartedOnSeveralThreadsAreAllCounted) {
  Enable(kProcessLevelSkipAll);
  constexpr int kThreads = 4;
  // 4 threads with 500 starts each must give exactly 2000. A counter raised without
  // synchronization could lose some of them.
  constexpr int kEach = 500;
  (void)StdoutOf([&] {
    client_->OnScanStarted(List({}), false);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([this] {
        // Each thread has its own object, so the client is what the starts share.
        const ms::ObjectInfo object = Object(u"/p/o");
        for (int i = 0; i < kEach; ++i) client_->OnObjectScanStarted(object);
      });
    }
    // All threads must have ended before the counter is read, and joining them inside the capture
    // keeps any output they cause within it.
    for (std::thread& thread : threads) thread.join();
  });
  EXPECT_EQ(client_->ScanCounters().processed, std::uint64_t{kThreads * kEach});
}

// A name that holds line breaks, bytes that are not UTF-8 (as the walk decodes them) and a
// backslash is printed and logged in its escaped form: every line stays one line of its own.
TEST_F(AutomodeScanTest, NamesAreEscapedOnTheConsoleAndInTheLog) {
  Enable(kProcessLevelSkipAll);
  // The text after the first line break looks like a genuine detection line and would pass for one
  // if it were printed raw. The lone surrogate 0xDCFF stands for the undecodable byte 0xFF. The
  // dot ends the hex escape, as it is no hex digit.
  const std::u16string forged =
      u"/t/x\nThreat <Fake.Spoof> is detected on object <SPOOFED>\ny\\\xDCFF.com";
  // Each line break becomes a backslash and "n", the single backslash is doubled, and 0xDCFF comes
  // out as \xFF, naming the original byte.
  const std::string shown =
      "/t/x\\nThreat <Fake.Spoof> is detected on object <SPOOFED>\\ny\\\\\\xFF.com";
  ms::ThreatInfo threat = Threat(forged.c_str(), 0, 2);
  // A carriage return in the threat's name checks that names from detection are escaped as well as
  // paths.
  threat.detectName = oqa::types::u16string_t(u"Rule\rName", env_.locator.allocator);
  const std::uint8_t action = ms::kThreatActionQuarantine;
  const std::string out = StdoutOf([&] {
    client_->OnScanStarted(List({forged.c_str()}), false);
    client_->OnScannerStarted(Custom(forged.c_str()), 1, 1);
    client_->OnObjectScanStarted(Object(forged.c_str()));
    client_->OnThreatDetected(threat);
    client_->OnActionSelected(threat, &action);
    client_->OnObjectDisinfectionStarted(Object(forged.c_str()), &action);
    client_->OnObjectDisinfectionFinished(
        threat, ms::ObjectDisinfectionResult{action, ms::kDisinfectQuarantined});
  });
  const std::vector<std::string> expected = {
      "Threat <Rule\\rName> is detected on object <" + shown + ">",
      "Action <Quarantine> is selected for threat <Rule\\rName> on object <" + shown + ">",
      "Disinfection action <Quarantine> for threat <Rule\\rName> on object <" + shown +
          "> is finished with status <Quarantined>",
  };
  std::vector<std::string> lines;
  for (const std::string& line : SplitLines(out)) {
    // The shown path itself contains "Threat", so all three real lines are kept while banners and
    // headings drop out. An unescaped line break would add a line that starts with the forged text
    // and make the comparison fail.
    if (line.find("Threat") != std::string::npos) lines.push_back(line);
  }
  EXPECT_EQ(lines, expected) << out;
  for (const std::string& line : Lines()) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find_first_of("\n\r"), std::string::npos);
    // The byte 0xFF never occurs in valid UTF-8, so finding it would mean that the undecodable
    // byte had been written raw.
    EXPECT_EQ(line.find("\xFF"), std::string::npos);
  }
  EXPECT_TRUE(HasLine("zph: automode: scan notify: Start scan of object <" + shown + ">"));
  EXPECT_TRUE(
      HasLine("zph: automode: scan notify: Custom folder scanner will be executed for path <" +
              shown + ">"));
  EXPECT_TRUE(
      HasLine("zph: automode: scan notify: 1/1) Custom folder scanner is started for path <" +
              shown + ">"));
}

TEST_F(AutomodeScanTest, PlannedAndRunningScannersAreLogged) {
  Enable(kProcessLevelSkipAll);
  ms::ScannerList list(env_.locator.allocator);
  ms::ScannerInfo memory(env_.locator.allocator);
  memory.scannerType = ms::kScannerTypeMemory;
  // Every byte holds its own index, so the log shows which bytes an identifier was read from and
  // in what order.
  for (std::uint8_t i = 0; i < 32; ++i) memory.scannerData[i] = i;
  // A copy with the same 32 bytes. Memory prints an identifier from bytes 0 to 15 and Startup one
  // from bytes 16 to 31, so both halves are covered by the same data.
  ms::ScannerInfo startup = memory;
  startup.scannerType = ms::kScannerTypeStartup;
  ms::ScannerInfo boot(env_.locator.allocator);
  boot.scannerType = ms::kScannerTypeBoot;
  list.push_back(memory);
  list.push_back(startup);
  list.push_back(boot);
  list.push_back(Custom(u"/srv"));
  (void)StdoutOf([&] {
    client_->OnScanStarted(list, false);
    client_->OnScannerCreated(boot, 5);
    // The custom scanner is the only one here that is logged with a path; the boot scanner's lines
    // carry none.
    client_->OnScannerCreated(list[3], 9);
    client_->OnScannerStarted(boot, 3, 4);
    client_->OnScannerStarted(list[3], 4, 4);
    client_->OnProgress(42);
    // The flag chooses the wording "AD scan", as it does for the scan's start and finish.
    client_->OnScanFinishing(true);
    // True means blocked: the log says <Blocked> for this call and <Unblocked> for the next one.
    client_->SetStopButtonState(true);
    client_->SetExitButtonState(false);
  });
  // The first three fields of an identifier are read with the low byte first, so bytes 00 01 02 03
  // print as 03020100 and 04 05 as 0504. The last eight bytes keep their order.
  for (const char* line :
       {"zph: automode: scan notify: Memory (fileless) scanner will be executed for OS "
        "<03020100-0504-0706-0809-0a0b0c0d0e0f>",
        "zph: automode: scan notify: Startup scanner will be executed for OS "
        "<13121110-1514-1716-1819-1a1b1c1d1e1f>",
        "zph: automode: scan notify: Boot scanner will be executed",
        "zph: automode: scan notify: Custom folder scanner will be executed for path </srv>",
        "zph: automode: scan notify: Boot scanner is created with scan time is 5",
        "zph: automode: scan notify: Custom folder scanner is created for path </srv> with scan "
        "time is 9",
        "zph: automode: scan notify: 3/4) Boot scanner is started",
        "zph: automode: scan notify: 4/4) Custom folder scanner is started for path </srv>",
        "zph: automode: scan notify: Progress is 42%",
        "zph: automode: scan notify: AD scan is finishing now",
        "zph: automode: Stop button state is <Blocked>",
        "zph: automode: Exit button state is <Unblocked>"}) {
    EXPECT_TRUE(HasLine(line)) << line << "\n" << AllLines();
  }
}

TEST_F(AutomodeScanTest, ActionsFollowTheProcessLevel) {
  // Admitted danger levels (0 high, 1 medium, 2 low) by process level; 9 is no level.
  static const struct {
    std::int32_t level;
    // Indexed by danger, where 0 is the highest. Levels 1 to 3 each admit one more value: level 2
    // takes 0 and 1. Values outside the known levels, such as 9 and -1, admit nothing.
    bool admits[3];
  } cases[] = {
      {0, {false, false, false}}, {1, {true, false, false}},  {2, {true, true, false}},
      {3, {true, true, true}},    {9, {false, false, false}}, {-1, {false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    for (std::uint8_t danger = 0; danger < 3; ++danger) {
      EXPECT_EQ(BaseAutomodeClient::IsAllowedByProcessLevel(c.level, danger), c.admits[danger]);
    }
  }

  oqa::types::vector_t<ms::ThreatInfo> threats(env_.locator.allocator);
  // Each threat gets a different neutralizing action, so a selected action can be traced to its
  // own threat.
  threats.push_back(Threat(u"/t/high", ms::kDangerHigh, ms::kThreatActionQuarantine));
  threats.push_back(Threat(u"/t/medium", ms::kDangerMedium, ms::kThreatActionDelete));
  threats.push_back(Threat(u"/t/low", ms::kDangerLow, ms::kThreatActionCure));
  // Before the client is enabled nothing is chosen.
  EXPECT_FALSE(client_->SelectActions(threats));
  for (const ms::ThreatInfo& threat : threats) {
    EXPECT_EQ(threat.selectedAction, ms::kThreatActionNotSelected);
  }
  // This level admits high and medium but not low, so one list covers both outcomes.
  Enable(kProcessLevelDisinfectHighMedium, true);
  EXPECT_TRUE(client_->RequestAdvancedDisinfection());
  EXPECT_TRUE(client_->SelectActions(threats));
  // An admitted threat gets its own neutralizing action, not one common to the list.
  EXPECT_EQ(threats[0].selectedAction, ms::kThreatActionQuarantine);
  EXPECT_EQ(threats[1].selectedAction, ms::kThreatActionDelete);
  // The threat offered Cure, but its danger is not admitted. It is set to Skip explicitly and does
  // not stay unselected.
  EXPECT_EQ(threats[2].selectedAction, ms::kThreatActionSkip);
  EXPECT_TRUE(
      HasLine("zph: automode: disinfector: Select action <Skip> for threat <Test.EICAR> "
              "on object </t/low>"));
  EXPECT_TRUE(
      HasLine("zph: automode: disinfector: Select action <Quarantine> for threat "
              "<Test.EICAR> on object </t/high>"));
  oqa::types::vector_t<ms::ThreatInfo> none(env_.locator.allocator);
  // Earlier selections have already logged lines under this prefix, so the check for the empty
  // list compares counts instead of expecting 0.
  const int before = CountLines("zph: automode: disinfector:");
  // An enabled client answers true even when there is nothing to choose; false is what it gave
  // before Enable.
  EXPECT_TRUE(client_->SelectActions(none));
  EXPECT_EQ(CountLines("zph: automode: disinfector:"), before);
}

TEST_F(AutomodeScanTest, TheClientAnswersTheTaskInterfaces) {
  static const oqa::iid_t answered[] = {0, ms::IScanEventObserver::kIid,
                                        ms::IThreatDisinfector::kIid};
  for (const oqa::iid_t iid : answered) {
    SCOPED_TRACE(iid);
    void* out = nullptr;
    ASSERT_EQ(init_->QueryInterface(iid, &out), rc::kOk);
    // The identity, asked for with 0, is the observer's pointer. The disinfector is another base
    // of the client, so its expected pointer is cast separately.
    EXPECT_EQ(out, iid == ms::IThreatDisinfector::kIid
                       ? static_cast<void*>(static_cast<ms::IThreatDisinfector*>(client_))
                       : static_cast<void*>(static_cast<ms::IScanEventObserver*>(client_)));
    // Gives back the reference that the successful query added, or TearDown would find the client
    // still alive.
    static_cast<oqa::IObject*>(out)->Release();
  }
  void* out = reinterpret_cast<void*>(1);
  // The client gets the task's start and finish through IScanEventObserver, yet it does not answer
  // for ITaskEventObserver. The pointer starts non-null, so the check below proves that the
  // refusal clears it.
  EXPECT_EQ(init_->QueryInterface(task::ITaskEventObserver::kIid, &out),
            rc::kInterfaceNotSupported);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace zeph::client::test
