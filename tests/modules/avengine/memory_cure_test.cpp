// The memory cure: a detection in a child of the test that the program answers with a cure ends
// the child (SIGTERM, then SIGKILL after the grace), a skip spares it, and the termination
// policy refuses the system's and the session's processes; an anomaly run's memory lines.
#include <sys/wait.h>

#include <filesystem>
#include <sstream>

#include "action_test_support.h"
#include "engine_test_support.h"
#include "modules/avengine/termination.h"

namespace avengine::test {
namespace {

// Each byte becomes its hex digits and a space, so "qu" gives "71 75 ", the form a YARA hex string
// takes between its braces. The trailing space lets SetUp join the prefix and the suffix as two
// separate results.
std::string HexBytes(const std::string& text) {
  std::string hex;
  for (unsigned char c : text) hex += ToHex(&c, 1) + " ";
  return hex;
}

// A last line without a newline is still returned. An empty report gives no lines, so HasLine then
// fails instead of matching something.
std::vector<std::string> ReportLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadWhole(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The whole line must be equal, tabs included, so a report line with an extra field or another pid
// doesn't count.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The fixture writes two rules that match the same random suffix behind different prefixes. A test
// forks a child that calls HoldMarker, passes the child's pid to ScanMemory, and then reads the
// outcome from the locator, the engine's log and the child's exit status.
class MemoryCureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = oqa::test::MakeTempFolder("avengine-memcure");
    // The test process never holds a marker whole (its children are forked from it); a child
    // puts its marker together itself.
    suffix_ = RandomHex(16);
    bases_.folder = root_ + "/bases";
    // The two rules differ in their cure: Terminate declares one and Plain doesn't. The markers
    // are written as hex, so the rule text doesn't contain the bytes it looks for.
    bases_.files["rules/mem.yar"] =
        "rule Terminate { meta: threat = \"Test.Memory.Terminate\" cure = \"terminate\" "
        "strings: $m = { " +
        HexBytes(kTerminatePrefix) + HexBytes(suffix_) +
        "} condition: $m and object_type == 4 }\n"
        "rule Plain { meta: threat = \"Test.Memory.Plain\" danger = \"medium\" strings: $m = { " +
        HexBytes(kPlainPrefix) + HexBytes(suffix_) + "} condition: $m and object_type == 4 }\n";
    // The files must be on disk before ScanMemory makes the engine on this folder. A test that
    // adds a rule later has to call Write again.
    bases_.Write();
  }
  void TearDown() override {
    // ScanMemory leaves a config that names this test's pids, so an empty one is put in its place
    // for the tests that follow.
    UseConfig("<config/>");
    oqa::test::RemoveTempFolder(root_);
  }

  // Scans the memory of the given processes only. The grace lets a child of a sanitizer build on
  // a loaded machine end by SIGTERM (its exit unmaps a large shadow) before SIGKILL follows.
  void ScanMemory(RecordingLocator& locator, const std::vector<int>& pids) {
    std::string list;
    // The pids are joined by commas with none in front, so {12, 34} gives "12,34".
    for (int pid : pids) list += (list.empty() ? "" : ",") + std::to_string(pid);
    UseConfig("<config><memory terminateGrace=\"2000\" pids=\"" + list + "\"/></config>");
    engine_.Make(bases_.folder, "");
    oqa::objptr_t<IKernelMemoryContext> context;
    // A failed ASSERT returns from this helper only. The calling test runs on and then stops at
    // its own check of the detections.
    ASSERT_EQ(engine_.engine->CreateContext(&locator, nullptr, IKernelMemoryContext::kIid,
                                            context.put_void()),
              oqa::rc::kOk);
    EXPECT_EQ(context->Scan(), oqa::rc::kOk);
  }

  // The sleep binary copied under name into the test's folder.
  std::string Sleeper(const std::string& name) {
    // A copy has a path of its own, so a test can choose the name the engine sees, such as "sshd",
    // or unlink the file while it runs, without touching /bin/sleep. Mode 0755 is needed to
    // execute it.
    const std::string exe = root_ + "/" + name;
    WriteFile(exe, ReadWhole("/bin/sleep"), 0755);
    return exe;
  }

  // In a child: the marker of one of the rules, on the heap.
  std::string* HoldMarker(const char* prefix) const { return new std::string(prefix + suffix_); }

  // The suffix is shared, so the prefix alone decides which of the two rules a child matches.
  static constexpr const char* kTerminatePrefix = "quibl-cure-";
  static constexpr const char* kPlainPrefix = "quibl-plain-";
  std::string root_;
  std::string suffix_;
  BasesFolder bases_;
  EngineUnderTest engine_;
};

// Detections and other calls are dropped and the order is kept. Comparing the result with a list
// therefore checks the kind of each cure notification as well as their number.
std::vector<CallKind> CureCalls(RecordingLocator& locator) {
  std::vector<CallKind> kinds;
  for (const Call& c : locator.calls()) {
    if (c.kind == CallKind::kCured || c.kind == CallKind::kCureFailed ||
        c.kind == CallKind::kCureSkipped) {
      kinds.push_back(c.kind);
    }
  }
  return kinds;
}

// Each case forks a fresh child with the Terminate marker and changes only the answer to the
// detection and whether the child ignores SIGTERM. An answer of kOk is neither cure nor skip, so
// it must bring no cure notification at all.
TEST_F(MemoryCureTest, TheAnswerEndsOrSparesTheChild) {
  static const struct {
    const char* name;
    oqa::result_t answer;
    bool ignore_term;
    int signal;  // 0: the child still runs
    std::vector<CallKind> notified;
  } cases[] = {
      {"cure ends it by SIGTERM", kResultCure, false, SIGTERM, {CallKind::kCured}},
      {"a child ignoring SIGTERM ends by SIGKILL", kResultCure, true, SIGKILL, {CallKind::kCured}},
      {"skip spares it", kResultSkip, false, 0, {CallKind::kCureSkipped}},
      {"a scan stage's answer spares it", oqa::rc::kOk, false, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string* kept = nullptr;
    TestChild child([&] {
      // With SIGTERM ignored, the first signal has no effect and the child lives through the 2000
      // ms grace, so the case reaches SIGKILL. The handler is set before the marker is built.
      if (c.ignore_term) ::signal(SIGTERM, SIG_IGN);
      // The assignment happens in the forked child's copy of the variable. In the test process
      // kept stays null, which makes the delete at the end of the loop a no-op there.
      kept = HoldMarker(kTerminatePrefix);
    });
    RecordingLocator locator;
    // The lambda holds a reference to the loop's case. That works because the locator is made anew
    // in each pass and ends with it.
    locator.detect_answer = [&](const Call&) { return c.answer; };
    ScanMemory(locator, {child.pid()});
    const auto detections = locator.Detections();
    // The child holds the Terminate marker only, so the Plain rule must stay silent and exactly
    // one detection is expected.
    ASSERT_EQ(detections.size(), 1u) << engine_.AllLines();
    // A rule that declares the terminate cure is reported with curability 2. The Plain rule,
    // tested below, is reported with 0.
    EXPECT_EQ(detections[0].second.curability, 2u);
    EXPECT_EQ(CureCalls(locator), c.notified) << engine_.AllLines();
    if (c.signal == 0) {
      EXPECT_TRUE(child.Running());
    } else {
      const int status = child.Reap();
      // WTERMSIG has a meaning only for a process that ended by a signal, so that is asserted
      // first. A child that exited by itself fails here.
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), c.signal);
      EXPECT_TRUE(engine_.Logged(std::string(c.signal == SIGTERM ? "by SIGTERM" : "by SIGKILL")))
          << engine_.AllLines();
    }
    delete kept;
  }
}

// The locator asks for a cure here too, but the rule declares none. The request must end as
// kCureFailed, and the child must still run.
TEST_F(MemoryCureTest, ARuleWithoutTerminateIsIncurable) {
  std::string* kept = nullptr;
  TestChild child([&] { kept = HoldMarker(kPlainPrefix); });
  RecordingLocator locator;
  locator.detect_answer = [](const Call&) { return kResultCure; };
  ScanMemory(locator, {child.pid()});
  const auto detections = locator.Detections();
  ASSERT_EQ(detections.size(), 1u) << engine_.AllLines();
  EXPECT_EQ(detections[0].second.curability, 0u);
  EXPECT_EQ(CureCalls(locator), std::vector<CallKind>{CallKind::kCureFailed});
  EXPECT_TRUE(child.Running());
  delete kept;
}

TEST_F(MemoryCureTest, ProtectedProcessesAreRefused) {
  // A descendant that the test build would let go, but whose executable is protected; the rule
  // names it by its path.
  bases_.files["rules/named.yar"] =
      "rule Named { meta: threat = \"Test.Memory.Named\" cure = \"terminate\" "
      "condition: object_type == 4 and object_path matches /\\/sshd$/ }\n";
  // SetUp has already written the bases without this rule, so they are written again before
  // ScanMemory makes the engine.
  bases_.Write();
  const std::string exe = Sleeper("sshd");
  // The child runs the copied sleep binary and never builds a marker, so the path rule is the only
  // one that can match. Its 30 seconds keep it alive for the checks below.
  TestChild child(exe, "30");
  RecordingLocator locator;
  locator.detect_answer = [](const Call&) { return kResultCure; };
  ScanMemory(locator, {child.pid()});
  ASSERT_EQ(locator.Detections().size(), 1u) << engine_.AllLines();
  EXPECT_EQ(CureCalls(locator), std::vector<CallKind>{CallKind::kCureFailed});
  EXPECT_TRUE(engine_.Logged("zph: avengine: mem: Refused to terminate process " +
                             std::to_string(child.pid()) + " (" + exe + "): protected"))
      << engine_.AllLines();
  EXPECT_TRUE(child.Running());
  // The session and the system, for real: refused before anything is opened or signalled.
  for (int pid : {static_cast<int>(::getppid()), 1}) {
    SCOPED_TRACE(pid);
    // The facts come from the real /proc, so the refusal is tested on the processes as they are
    // and not on made-up values.
    const std::optional<ProcessFacts> facts = ReadProcessFacts("/proc", pid);
    ASSERT_TRUE(facts);
    oqa::test::RecordingTracer tracer;
    const TerminationPolicy policy = CurrentTerminationPolicy({});
    EXPECT_EQ(Terminate(policy, *facts, 200, &tracer), TerminateResult::kRefused);
    // Exactly one line means that the refusal is all that was traced, with no attempt at a signal
    // logged beside it.
    ASSERT_EQ(tracer.Lines().size(), 1u);
    // rfind with position 0 matches only at the start of the line, so comparing with 0 is a
    // starts-with test. The executable's path follows the bracket and is left open, because it
    // differs between machines.
    EXPECT_EQ(
        tracer.Lines()[0].rfind(
            "zph: avengine: mem: Refused to terminate process " + std::to_string(pid) + " (", 0),
        0u);
    EXPECT_NE(tracer.Lines()[0].find("): protected"), std::string::npos);
  }
}

// Owns one pidfd for a pass of the loop and closes it at the end of that pass, also when an ASSERT
// leaves the test early. A negative value, from a handle that couldn't be taken, is not closed.
struct TerminationTestFd {
  int fd;
  ~TerminationTestFd() {
    if (fd >= 0) ::close(fd);
  }
  int get() const { return fd; }
};

// The pidfd taken when the process was scanned is what ends it: a process that ended and was reaped
// since is reported as not the scanned one, and nothing is signalled; a live one is ended.
TEST(TerminationHandleTest, TheProcessIsEndedThroughThePidfdTakenAtItsScan) {
  TerminationPolicy policy = CurrentTerminationPolicy({});
  // The child is a direct descendant of the test, so this stricter policy still allows it to be
  // ended.
  policy.descendants_only = true;
  struct Case {
    const char* name;
    bool end_before;  // the child ends and is reaped between the scan and the cure
    TerminateResult expected;
  };
  const Case cases[] = {{"the scanned process", false, TerminateResult::kTerminated},
                        {"ended since its scan", true, TerminateResult::kFailed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestChild child([] {});
    // The handle is taken while the child is alive. A pidfd stays bound to that process even if
    // its pid number is later given to another one.
    const TerminationTestFd pidfd{ProcessHandleAt(child.pid())};
    ASSERT_GE(pidfd.get(), 0);
    // The facts are read before the child may be killed, so in the second case Terminate gets
    // facts that were true at the scan but no longer are.
    const std::optional<ProcessFacts> facts = ReadProcessFacts("/proc", child.pid());
    ASSERT_TRUE(facts);
    ASSERT_TRUE(ProcessHandleAlive(pidfd.get()));
    if (c.end_before) {
      ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
      // A killed process stays as a zombie until it is reaped. Reaping it here frees the pid,
      // which is the state the second case needs.
      child.Reap();
      EXPECT_FALSE(ProcessHandleAlive(pidfd.get()));
    }
    oqa::test::RecordingTracer tracer;
    EXPECT_EQ(Terminate(policy, *facts, pidfd.get(), 2000, &tracer), c.expected);
    if (!c.end_before) {
      // Terminate signals the child but leaves its exit status to the parent, so Reap can still
      // read which signal ended it.
      const int status = child.Reap();
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGTERM);
    } else {
      ASSERT_EQ(tracer.Lines().size(), 1u);
      EXPECT_NE(tracer.Lines()[0].find("is not the scanned one; not terminated"),
                std::string::npos);
    }
  }
}

// MayTerminate is tried on hand-made facts, so no process is touched. With self 500, a process is
// a descendant when 500 is among its ancestors: pid 600 with {500, 400, 300, 1} is one, and pid
// 700 with {1} is not.
TEST(TerminationPolicyTest, RefusesWhatTheSystemAndTheSessionNeed) {
  TerminationPolicy policy;
  policy.self = 500;
  policy.self_ancestors = {400, 300, 1};
  policy.protect = DefaultProtectedExecutables();
  // An entry with a full path protects that path alone: /opt/keep/daemon is refused, while
  // /tmp/daemon is allowed.
  policy.protect.insert("/opt/keep/daemon");
  policy.descendants_only = true;
  static const struct {
    const char* name;
    ProcessFacts facts;
    // Pid 700 appears twice with the same facts and differs only here: it is refused when only
    // descendants may be ended, and allowed otherwise.
    bool descendants_only;
    bool allowed;
  } cases[] = {
      {"a descendant", {600, "/tmp/miner", false, {500, 400, 300, 1}, 7}, true, true},
      {"the engine's own process", {500, "/usr/bin/quibl", false, {400, 300, 1}, 7}, true, false},
      {"its parent", {400, "/bin/bash", false, {300, 1}, 7}, false, false},
      {"an ancestor further up", {300, "/usr/bin/tmux", false, {1}, 7}, false, false},
      {"pid 1", {1, "/usr/lib/systemd/systemd", false, {}, 7}, false, false},
      {"a kernel thread", {2, "", true, {}, 7}, false, false},
      {"a kernel thread of high pid", {900, "", true, {2}, 7}, false, false},
      {"a protected name", {601, "/usr/sbin/sshd", false, {500, 1}, 7}, true, false},
      {"a protected name replaced by an upgrade",
       {602, "/usr/sbin/sshd (deleted)", false, {500, 1}, 7},
       true,
       false},
      {"a protected path", {603, "/opt/keep/daemon", false, {500, 1}, 7}, true, false},
      {"the same name elsewhere than the protected path",
       {604, "/tmp/daemon", false, {500, 1}, 7},
       true,
       true},
      {"a journal daemon",
       {605, "/usr/lib/systemd/systemd-journald", false, {500, 1}, 7},
       true,
       false},
      {"an X server", {606, "/usr/lib/xorg/Xorg", false, {500, 1}, 7}, true, false},
      {"a non-descendant in a test build", {700, "/tmp/miner", false, {1}, 7}, true, false},
      {"a non-descendant otherwise", {700, "/tmp/miner", false, {1}, 7}, false, true},
      {"no executable", {701, "", false, {500, 1}, 7}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    policy.descendants_only = c.descendants_only;
    EXPECT_EQ(MayTerminate(policy, c.facts), c.allowed);
  }
}

// After the name come the state, the parent as field 4, the flags as field 9 and the start time as
// field 22. The name may itself hold brackets and spaces, so it ends at the last closing bracket:
// "(a) (b) c) Z 3" gives state Z and parent 3. A line that is cut short, has no brackets or has a
// parent that isn't a number gives no result.
TEST(ProcStatTest, ReadsStateParentFlagsAndStartTime) {
  static const struct {
    const char* line;
    bool ok;
    char state;
    int ppid;
    std::uint32_t flags;
    std::uint64_t start;
  } cases[] = {
      {"42 (sleep) S 7 42 42 0 -1 4194560 97 0 0 0 0 0 0 0 20 0 1 0 123456 5 6", true, 'S', 7,
       4194560, 123456},
      {"2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 0 0 0 0 20 0 1 0 3 0 0", true, 'S', 0, 2129984,
       3},
      {"9 (a) (b) c) Z 3 9 9 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 77 0 0", true, 'Z', 3, 0, 77},
      {"9 (a) S 3 9", false, 0, 0, 0, 0},
      {"9 no parenthesis S 3", false, 0, 0, 0, 0},
      {"9 (a) S x 9 9 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 77 0 0", false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<ProcStat> stat = ParseProcStat(c.line);
    ASSERT_EQ(stat.has_value(), c.ok);
    // A refused line has no value to compare, and the optional must not be dereferenced.
    if (!c.ok) continue;
    EXPECT_EQ(stat->state, c.state);
    EXPECT_EQ(stat->ppid, c.ppid);
    EXPECT_EQ(stat->flags, c.flags);
    EXPECT_EQ(stat->start_time, c.start);
  }
}

TEST_F(MemoryCureTest, AnomalyRunReportsDeletedAndPreloadedExecutablesAndHits) {
  const std::string deleted = Sleeper("gone");
  TestChild gone(deleted, "30");
  // The file is unlinked while the child runs from it. The process goes on, and Linux then shows
  // its /proc exe link with " (deleted)" appended, which the expected line below includes.
  ASSERT_EQ(::unlink(deleted.c_str()), 0);
  const std::string preloading = Sleeper("preloading");
  // The array is writable because the environment is passed as char*. The null after it ends the
  // list, so this child starts with LD_PRELOAD as its only variable.
  char preload[] = "LD_PRELOAD=libc.so.6";
  char* env[] = {preload, nullptr};
  TestChild preloaded(preloading, "30", env);
  std::string* kept = nullptr;
  TestChild hit([&] { kept = HoldMarker(kPlainPrefix); });
  // The folder is made before the report is set up in it.
  std::filesystem::create_directories(root_ + "/report");
  AnomalyReport report(root_ + "/report");
  RecordingLocator locator;
  // The report is offered as a service under its interface id, which is what makes this scan an
  // anomaly run.
  locator.services[zeph::IAnomalyDetectorReport::kIid] =
      static_cast<zeph::IAnomalyDetectorReport*>(&report);
  ScanMemory(locator, {gone.pid(), preloaded.pid(), hit.pid()});
  const std::vector<std::string> lines = ReportLines(root_ + "/report/report.txt");
  auto name = [](const std::string& exe, int pid) {
    return exe + " (pid " + std::to_string(pid) + ")";
  };
  EXPECT_TRUE(HasLine(
      lines, "memory\t" + name(deleted + " (deleted)", gone.pid()) + "\tdeleted executable"))
      << ReadWhole(root_ + "/report/report.txt");
  EXPECT_TRUE(HasLine(
      lines, "memory\t" + name(preloading, preloaded.pid()) + "\tLD_PRELOAD in environment"));
  char exe[4096];
  // This child was forked and didn't start another program, so its executable is the test binary
  // itself, whose path is read here. readlink writes no terminating null, so the string is built
  // from the returned length.
  const ssize_t n =
      ::readlink(("/proc/" + std::to_string(hit.pid()) + "/exe").c_str(), exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(HasLine(lines, "memory\t" +
                                 name(std::string(exe, static_cast<std::size_t>(n)), hit.pid()) +
                                 "\tTest.Memory.Plain"));
  EXPECT_EQ(report.copies(), 0);
  delete kept;
}

}  // namespace
}  // namespace avengine::test
