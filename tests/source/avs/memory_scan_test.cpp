// Memory scanning: the memory proxy and its locator over the real engine's memory context on a
// child process of the test, the cure-stage choices, cure paths, nested locators and the memory
// objects' statuses and reports.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace zeph::avs::test {
namespace {

// A child of the test that holds what the test's heap held when it started (fork copies it),
// and waits to be killed; it runs nothing but async-signal-safe calls.
class MemoryHolder {
 public:
  // The pipe is a handshake: the parent blocks in read until the child has written its byte, so
  // when the constructor returns the child is running and its copy of the heap is complete.
  MemoryHolder() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_ = ::fork();
    // The child never leaves this branch. It ends through _exit or SIGKILL, so it runs no
    // destructors, no atexit handlers and no further tests on its copy of the process.
    if (pid_ == 0) {
      ::close(fds[0]);
      const char ready = 'r';
      if (::write(fds[1], &ready, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    char ready = 0;
    // The parent has already closed its own write end, so if fork failed or the child died early
    // no writer is left: read returns 0 and the expectation fails instead of blocking forever.
    EXPECT_EQ(::read(fds[0], &ready, 1), 1);
    ::close(fds[0]);
  }
  ~MemoryHolder() {
    // The check matters: after a failed fork pid_ is -1, and kill(-1, SIGKILL) would go to every
    // process the user may signal. waitpid then reaps the child so that no zombie stays behind.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  MemoryHolder(const MemoryHolder&) = delete;
  MemoryHolder& operator=(const MemoryHolder&) = delete;
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
};

// The tests go in at three depths: a whole scan through the proxy and the engine, a locator driven
// by hand from BeginObject to EndObject, and a bare memory object driven from Init to Finish. They
// read the outcome from record_ (callback events) and from the log lines.
class MemoryScanTest : public AvsEngineTest {
 protected:
  void SetUp() override {
    AvsEngineTest::SetUp();
    scanner_.parameters = Parameters(kOsScannerActive, kScannerMemory);
  }
  ObjectRef<ScanMemoryContextServiceLocator> MakeLocator(oqa::IServiceLocator* parent,
                                                         bool cure_stage) {
    ObjectRef<ScanMemoryContextServiceLocator> locator;
    EXPECT_EQ(ScanMemoryContextServiceLocator::Create(parent, locator), oqa::rc::kOk);
    if (locator) {
      // Exactly one callback is passed, and that picks the stage: cure_stage true gives a null
      // scan callback and the cure callback, false the reverse.
      EXPECT_EQ(locator->Init(cure_stage ? nullptr : &scan_callback_,
                              cure_stage ? &cure_callback_ : nullptr, scanner_.parameters),
                oqa::rc::kOk);
    }
    return locator;
  }
  // A memory object over a new scanned object of the stage's scanner, not yet initialised.
  ObjectRef<ScanMemoryObject> MakeMemoryObject(oqa::IServiceLocator* locator, const char16_t* path,
                                               oqa::objptr_t<IAvsObject>* object) {
    // The scanned object is made at the fixture's stage whatever locator is given; the locator
    // only decides the context of the memory object. The caller gets both, as it has to pass the
    // object to Init itself.
    EXPECT_EQ(CreateAvsObject(&stage_, U16(path), scanner_.parameters, kObjectSystemMemory,
                              object->put()),
              oqa::rc::kOk);
    ObjectRef<ScanMemoryObject> memory;
    EXPECT_EQ(CreateObjectRef<ScanMemoryObject>(locator, memory), oqa::rc::kOk);
    return memory;
  }
  // The flag and the name go together. A verdict that skips this call counts as having no named
  // fileless object, and its threat or cure is reported under the path of the memory object.
  static void Fileless(FakeVerdict& verdict, const std::string& name) {
    verdict.SetU32(avengine::kPropertyFilelessFlag, 1);
    verdict.SetText(avengine::kPropertyFilelessName, name);
  }
};

TEST_F(MemoryScanTest, MarkerInAChildProcessIsOneThreatOfTheMemoryObject) {
#if defined(__SANITIZE_THREAD__)
  // The child's readable shadow mappings use up the scan's memory budget before its heap.
  GTEST_SKIP() << "not under ThreadSanitizer";
#endif
  std::random_device random;
  std::string marker = "quibl-avs-memory-";
  for (int i = 0; i < 4; ++i) marker += std::to_string(random());
  bases_.files["rules/test.yar"] = MarkerRule("MemMarker", marker, "danger = \"low\"");
  MemoryHolder child;  // holds the marker: the fork copied this heap
  // The config names the child's pid, so the child has to exist before the engine starts; and the
  // child has to come after the marker, or its heap copy would lack it.
  StartEngine("<config><engine verdictCache=\"false\"/><memory pids=\"" +
              std::to_string(child.pid()) + "\"/></config>");
  ObjectRef<KernelMemoryContextProxy> proxy = MakeMemoryProxy();
  ASSERT_TRUE(proxy);
  ASSERT_EQ(proxy->Scan(), oqa::rc::kOk);

  std::ostringstream address;
  address << static_cast<const void*>(memory_locator_.get());
  EXPECT_TRUE(Logged("zph: avs: sl: sml: [" + address.str() +
                     "] Begin processing < System Memory> type: 0x1 smode: 0x0 format: 0xff "
                     "packers: 0x0 dmode: 0x1"))
      << AllLines();
  // Only this piece of the path is compared: a child with pid 4242 must give a path that holds "
  // (pid 4242)", while the part before it depends on where the test binary lies.
  const std::string fileless = " (pid " + std::to_string(child.pid()) + ")";
  const auto threats = record_.Of(CallbackEvent::kThreat);
  ASSERT_EQ(threats.size(), 1u) << AllLines();
  EXPECT_EQ(threats[0].path, "System Memory");  // reported by the memory object
  EXPECT_EQ(threats[0].threat.name, "Test.MemMarker");
  EXPECT_EQ(threats[0].threat.danger, 2u);  // low: level 2 with a list
  EXPECT_NE(threats[0].threat.path.find(fileless), std::string::npos) << threats[0].threat.path;
  EXPECT_TRUE(Logged("zph: avs: sl: Created fileless object <"));
  EXPECT_TRUE(Logged(" Detect has been processed"));
  const auto finished = record_.Of(CallbackEvent::kFinished);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].path, "System Memory");
  EXPECT_EQ(finished[0].status, static_cast<std::uint32_t>(kScanInfected));
  ASSERT_EQ(finished[0].threats.size(), 1u);
  EXPECT_TRUE(Logged("zph: avs: sl: smo: Object <System Memory> scaning has been finished"));
  EXPECT_TRUE(Logged(" processing has been finished"));
}

// An empty list takes any curable threat. Otherwise the fileless name must be listed, or the
// object's path "System Memory" when the verdict has no name. A chosen threat is answered with
// kResultCure and counts as failed unless OnCured follows before EndObject. Curability 0 starts no
// cure at all.
TEST_F(MemoryScanTest, CureStageCuresOnlyWhatTheListSelects) {
  static const struct {
    const char* name;
    std::vector<const char16_t*> cure_paths;
    const char* fileless;  // empty: no fileless object named
    std::uint32_t curability;
    // Whether the test plays the engine's success with OnCured. The first two cases differ in this
    // alone and end in kResultCureFailed and kResultCured.
    bool cured_event;
    oqa::result_t answer;
    const char* line;
    std::uint32_t result;  // reported when the fileless object's cure started; 0 for none
  } cases[] = {
      {"empty list, curable",
       {},
       "/bin/x (pid 11)",
       2,
       false,
       avengine::kResultCure,
       " Begin cure of </bin/x (pid 11)>",
       kResultCureFailed},
      {"cured by the engine",
       {},
       "/bin/x (pid 11)",
       2,
       true,
       avengine::kResultCure,
       " Begin cure of </bin/x (pid 11)>",
       kResultCured},
      {"listed",
       {u"/bin/x (pid 11)"},
       "/bin/x (pid 11)",
       1,
       true,
       avengine::kResultCure,
       " Begin cure of </bin/x (pid 11)>",
       kResultCured},
      {"unlisted",
       {u"/bin/y (pid 12)"},
       "/bin/x (pid 11)",
       2,
       false,
       avengine::kResultSkip,
       " Skip threat </bin/x (pid 11)> ",
       0},
      {"incurable",
       {},
       "/bin/x (pid 11)",
       0,
       false,
       oqa::rc::kOk,
       " Incurable detect is arrived in cure mode, entire cure failed",
       0},
      {"no fileless name, the object path listed",
       {u"System Memory"},
       "",
       2,
       false,
       avengine::kResultCure,
       " Begin cure of <>",
       kResultCureFailed},
      {"no fileless name, another path listed",
       {u"/bin/x (pid 11)"},
       "",
       2,
       false,
       avengine::kResultSkip,
       " Skip threat <> ",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    record_.Clear();
    // The lines have to go as well as the events: the first three cases expect the same " Begin
    // cure of" line, and an old one would satisfy a later case.
    tracer_.lines.clear();
    ObjectRef<ScanMemoryContextServiceLocator> locator = MakeLocator(&stage_, true);
    for (const char16_t* path : c.cure_paths) EXPECT_EQ(locator->AddCurePath(path), oqa::rc::kOk);
    ASSERT_EQ(locator->BeginObject(KernelMemoryContextProxy::SystemMemorySettings()), oqa::rc::kOk);
    FakeVerdict verdict("Test.Fileless", 0, 0);
    verdict.SetU32(avengine::kPropertyCurability, c.curability);
    if (*c.fileless) Fileless(verdict, c.fileless);
    // In the "unlisted" case the list holds "/bin/y (pid 12)" and the verdict names "/bin/x (pid
    // 11)": no match, so the answer is kResultSkip although the curability is 2.
    EXPECT_EQ(locator->OnDetect(&verdict), c.answer);
    EXPECT_TRUE(Logged(c.line)) << AllLines();
    if (c.cured_event) {
      EXPECT_EQ(locator->OnCured(), oqa::rc::kOk);
    }
    if (c.curability == 0) {
      EXPECT_TRUE(
          Logged(std::string("zph: avs: sl: smo: Object <") + c.fileless + "> cure is failed"));
    }
    ASSERT_EQ(locator->EndObject(), oqa::rc::kOk);
    const auto results = record_.Of(CallbackEvent::kCureResult);
    if (c.result == 0) {
      EXPECT_TRUE(results.empty());
      EXPECT_TRUE(record_.Of(CallbackEvent::kCureStarted).empty());
      continue;
    }
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].path, *c.fileless ? c.fileless : "System Memory");
    EXPECT_EQ(results[0].action, static_cast<std::uint32_t>(kActionCure));
    EXPECT_EQ(results[0].result, c.result);
  }
}

TEST_F(MemoryScanTest, CurePathIsStoredOnce) {
  ObjectRef<ScanMemoryContextServiceLocator> locator = MakeLocator(&stage_, true);
  ObjectRef<KernelMemoryContextProxy> proxy;
  ASSERT_EQ(KernelMemoryContextProxy::Create(&stage_, proxy), oqa::rc::kOk);
  ASSERT_EQ(proxy->SetMemoryLocator(locator.get()), oqa::rc::kOk);
  EXPECT_EQ(proxy->AddCurePath(u"/bin/x (pid 11)"), oqa::rc::kOk);
  EXPECT_EQ(proxy->AddCurePath(u"/bin/x (pid 11)"), oqa::rc::kOk);
  std::ostringstream address;
  address << static_cast<const void*>(locator.get());
  // Both calls answered kOk, so the caller cannot tell a repeated path from a new one; only the
  // count of log lines shows that the second was not stored.
  EXPECT_EQ(Count("zph: avs: sl: sml: [" + address.str() +
                  "] Add fileless path </bin/x (pid 11)> for cure"),
            1);
  // The one entry selects that name and no other.
  ASSERT_EQ(locator->BeginObject(KernelMemoryContextProxy::SystemMemorySettings()), oqa::rc::kOk);
  FakeVerdict other("Test.Other", 0, 0);
  other.SetU32(avengine::kPropertyCurability, 2);
  Fileless(other, "/bin/y (pid 12)");
  EXPECT_EQ(locator->OnDetect(&other), avengine::kResultSkip);
  FakeVerdict listed("Test.Listed", 0, 0);
  listed.SetU32(avengine::kPropertyCurability, 2);
  Fileless(listed, "/bin/x (pid 11)");
  EXPECT_EQ(locator->OnDetect(&listed), avengine::kResultCure);
  ASSERT_EQ(locator->EndObject(), oqa::rc::kOk);
}

// Status 0 takes the verdict's level as the danger, so 0/3 gives 3. Status 6 gives danger 4 even
// with level 0. Statuses 5 and 7 are refused: OnDetect still returns kOk to the engine, but no
// threat is reported, and the object finishes all the same.
TEST_F(MemoryScanTest, ScanStageThreatsByVerdict) {
  static const struct {
    std::uint32_t status;
    std::uint32_t level;
    int danger;  // -1: refused
  } cases[] = {{0, 0, 0}, {0, 3, 3}, {6, 0, 4}, {5, 0, -1}, {7, 1, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << "/" << c.level);
    record_.Clear();
    ObjectRef<ScanMemoryContextServiceLocator> locator = MakeLocator(&stage_, false);
    ASSERT_EQ(locator->BeginObject(KernelMemoryContextProxy::SystemMemorySettings()), oqa::rc::kOk);
    FakeVerdict verdict("Test.Memory", c.status, c.level);
    EXPECT_EQ(locator->OnDetect(&verdict), oqa::rc::kOk);
    EXPECT_TRUE(Logged("zph: avs: sl: No named fileless object"));
    ASSERT_EQ(locator->EndObject(), oqa::rc::kOk);
    const auto threats = record_.Of(CallbackEvent::kThreat);
    const auto finished = record_.Of(CallbackEvent::kFinished);
    ASSERT_EQ(finished.size(), 1u);
    if (c.danger < 0) {
      EXPECT_TRUE(threats.empty());
      EXPECT_TRUE(Logged(" Invalid verdict status " + std::to_string(c.status)));
      continue;
    }
    ASSERT_EQ(threats.size(), 1u);
    EXPECT_EQ(threats[0].threat.danger, static_cast<std::uint32_t>(c.danger));
    EXPECT_EQ(threats[0].threat.path, "System Memory");
    // A threat of danger 4 goes to OnThreat but is not listed in the finished result: status 6
    // gives one threat event and zero result threats.
    EXPECT_EQ(finished[0].threats.size(), c.danger < 4 ? 1u : 0u);
  }
}

TEST_F(MemoryScanTest, ChildLocatorPassesItsDetectionsAndCuresToTheTop) {
  ObjectRef<ScanMemoryContextServiceLocator> top = MakeLocator(&stage_, false);
  EXPECT_TRUE(Logged(" has been created as top SL"));
  // The parent decides the role: over the stage a locator is a top, over another memory locator it
  // is a child.
  ObjectRef<ScanMemoryContextServiceLocator> child = MakeLocator(top.get(), false);
  EXPECT_TRUE(Logged(" has been created as child SL"));
  EXPECT_FALSE(child->IsTop());

  oqa::objptr_t<oqa::IServiceLocator> link;
  EXPECT_EQ(top->GetParentContextLocator(link.put()), oqa::rc::kNotFound);
  ASSERT_EQ(child->GetTopContextLocator(link.put()), oqa::rc::kOk);
  EXPECT_EQ(link.get(), static_cast<oqa::IServiceLocator*>(top.get()));
  void* own = nullptr;
  ASSERT_EQ(child->GetService(IContextNotifications::kIid, 0x42, &own), oqa::rc::kOk);
  EXPECT_EQ(own, static_cast<IContextNotifications*>(child.get()));
  static_cast<oqa::IObject*>(own)->Release();
  void* asked = nullptr;
  ASSERT_EQ(child->GetService(oqa::IServiceLocator::kIid, 0, &asked), oqa::rc::kOk);
  EXPECT_NE(asked, static_cast<oqa::IServiceLocator*>(child.get()));
  static_cast<oqa::IObject*>(asked)->Release();
  EXPECT_EQ(child->RegisterRange(0x1000), oqa::rc::kOk);
  EXPECT_EQ(child->RegisterRange(0x1000), oqa::rc::kAlreadyDone);

  // The top's memory object reports what the child detects.
  ASSERT_EQ(top->BeginObject(KernelMemoryContextProxy::SystemMemorySettings()), oqa::rc::kOk);
  // Contexts nest: the top begins first and ends last, so it is still open when the child's events
  // are passed up.
  ASSERT_EQ(child->BeginObject(KernelMemoryContextProxy::SystemMemorySettings()), oqa::rc::kOk);
  FakeVerdict verdict("Test.Nested", 0, 0);
  EXPECT_EQ(child->OnDetect(&verdict), oqa::rc::kOk);
  EXPECT_TRUE(Logged(" Bases detect on non-top context, retranslate it to top"));
  // A cure below a parent in object state 0 counts as failed.
  EXPECT_EQ(child->OnCured(), oqa::rc::kOk);
  // Two lines show two steps: the child first turns the cure into a failure because of its parent,
  // then sends that failure, not the success, to the top.
  EXPECT_TRUE(Logged(" Object is cured, but converted to cure failed due to incurable parents"));
  EXPECT_TRUE(
      Logged("zph: avs: sl:  Object cure is failed on non-top context, retranslate it to "
             "top"));
  ASSERT_EQ(child->EndObject(), oqa::rc::kOk);
  ASSERT_EQ(top->EndObject(), oqa::rc::kOk);
  const auto threats = record_.Of(CallbackEvent::kThreat);
  ASSERT_EQ(threats.size(), 1u);
  EXPECT_EQ(threats[0].threat.name, "Test.Nested");
  // Summed over all finished events, so the test holds however many objects report, and a threat
  // listed both by the child and by the top would give 2.
  std::size_t with_threat = 0;
  for (const CallbackEvent& e : record_.Of(CallbackEvent::kFinished)) {
    with_threat += e.threats.size();
  }
  EXPECT_EQ(with_threat, 1u);
}

// In each case with two events the status of the first one stays: OnCorrupted after OnEncrypted
// leaves kScanEncrypted, and OnEncrypted after OnPasswordProtected leaves kScanPasswordProtected.
TEST_F(MemoryScanTest, MemoryObjectStatusOnlyRises) {
  enum Event { kEncrypted, kCorrupted, kPacked, kPassword, kCancelledError, kError };
  static const struct {
    const char* name;
    std::vector<Event> events;
    std::uint32_t status;
    // The object state is separate from the status: it is 1 just in the two cases with OnPacked,
    // even when a processing error holds the status.
    std::uint32_t state;
  } cases[] = {
      {"encrypted, then corrupted", {kEncrypted, kCorrupted}, kScanEncrypted, 0},
      {"cancelled error", {kCancelledError}, kScanOk, 0},
      {"processing error", {kError, kPacked}, kScanProcessingError, 1},
      {"packed, then corrupted", {kPacked, kCorrupted}, kScanPacked, 1},
      {"corrupted", {kCorrupted}, kScanCorrupted, 0},
      {"password", {kPassword, kEncrypted}, kScanPasswordProtected, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    record_.Clear();
    tracer_.lines.clear();
    oqa::objptr_t<IAvsObject> object;
    ObjectRef<ScanMemoryObject> memory = MakeMemoryObject(&stage_, u"System Memory", &object);
    ASSERT_TRUE(memory);
    EXPECT_TRUE(memory->IsInTopContext());
    // Finish needs Init first. After Init but before Start it succeeds and reports nothing, and
    // the object can still be started.
    EXPECT_EQ(memory->Finish(), oqa::rc::kNotInitialized);
    ASSERT_EQ(memory->Init(object.get(), &scan_callback_, nullptr), oqa::rc::kOk);
    EXPECT_EQ(memory->Finish(), oqa::rc::kOk);  // not started: nothing reported
    EXPECT_TRUE(record_.Events().empty());
    ASSERT_EQ(memory->Start(), oqa::rc::kOk);
    ASSERT_EQ(memory->Start(), oqa::rc::kOk);
    for (Event e : c.events) {
      switch (e) {
        case kEncrypted:
          EXPECT_EQ(memory->OnEncrypted(), oqa::rc::kOk);
          break;
        case kCorrupted:
          EXPECT_EQ(memory->OnCorrupted(), oqa::rc::kOk);
          break;
        case kPacked:
          EXPECT_EQ(memory->OnPacked(0, 0), oqa::rc::kOk);
          break;
        case kPassword:
          EXPECT_EQ(memory->OnPasswordProtected(), oqa::rc::kOk);
          break;
        case kCancelledError:
          EXPECT_EQ(memory->OnProcessingError(oqa::rc::kCancelled), oqa::rc::kOk);
          break;
        case kError:
          EXPECT_EQ(memory->OnProcessingError(oqa::rc::kAccessDenied), oqa::rc::kOk);
          break;
      }
    }
    std::uint32_t state = 9;
    ASSERT_EQ(memory->GetObjectState(&state), oqa::rc::kOk);
    EXPECT_EQ(state, c.state);
    ASSERT_EQ(memory->Finish(), oqa::rc::kOk);
    EXPECT_EQ(record_.Of(CallbackEvent::kStarted).size(), 1u);
    const auto finished = record_.Of(CallbackEvent::kFinished);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].status, c.status);
    EXPECT_TRUE(Logged("zph: avs: sl: smo: Object <System Memory> scaning has been finished"));
    // Logged also for a cancellation, which leaves the status.
    const bool error = c.events[0] == kCancelledError || c.events[0] == kError;
    // Checked both ways, present and absent; looking at the first event is enough because no case
    // has an error later.
    EXPECT_EQ(Logged("zph: avs: sl: smo: Object <System Memory> is processing error"), error);
  }
}

TEST_F(MemoryScanTest, MemoryObjectCureOutcome) {
  oqa::objptr_t<IAvsObject> object;
  ObjectRef<ScanMemoryObject> memory = MakeMemoryObject(&stage_, u"/bin/x (pid 11)", &object);
  ASSERT_TRUE(memory);
  // Init refuses an object without any callback, and the refusal does not spoil it: the second
  // Init on the same object succeeds.
  EXPECT_EQ(memory->Init(object.get(), nullptr, nullptr), oqa::rc::kInvalidArgument);
  ASSERT_EQ(memory->Init(object.get(), nullptr, &cure_callback_), oqa::rc::kOk);
  ASSERT_EQ(memory->Start(), oqa::rc::kOk);
  EXPECT_TRUE(Logged("zph: avs: sl: smo: Started cure of </bin/x (pid 11)>"));
  // Failure is final: the OnCured and OnCureSkipped that follow are accepted with kOk but change
  // nothing, and a single result, kResultCureFailed, is on record after Finish.
  EXPECT_EQ(memory->OnCureFailed(), oqa::rc::kOk);
  EXPECT_EQ(memory->OnCured(), oqa::rc::kOk);
  EXPECT_TRUE(Logged("> is cured, but not accepted due to cure failed state"));
  EXPECT_EQ(memory->OnCureSkipped(), oqa::rc::kOk);
  ASSERT_EQ(memory->Finish(), oqa::rc::kOk);
  const auto results = record_.Of(CallbackEvent::kCureResult);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].result, static_cast<std::uint32_t>(kResultCureFailed));
  EXPECT_TRUE(Logged("zph: avs: sl: smo: Object </bin/x (pid 11)> curing has been finished"));

  // Outside the top context the cure is neither started nor reported.
  ObjectRef<ScanMemoryContextServiceLocator> top = MakeLocator(&stage_, true);
  ObjectRef<ScanMemoryObject> nested;
  // Made over a memory locator instead of the stage, which is what puts it outside the top
  // context; the scanned object is the same as before.
  ASSERT_EQ(CreateObjectRef<ScanMemoryObject>(top.get(), nested), oqa::rc::kOk);
  EXPECT_FALSE(nested->IsInTopContext());
  ASSERT_EQ(nested->Init(object.get(), nullptr, &cure_callback_), oqa::rc::kOk);
  record_.Clear();
  ASSERT_EQ(nested->Start(), oqa::rc::kOk);
  EXPECT_TRUE(Logged(">. Skip sending OnObjectCureStarted for no top context"));
  ASSERT_EQ(nested->Finish(), oqa::rc::kOk);
  EXPECT_TRUE(record_.Events().empty());
}

}  // namespace
}  // namespace zeph::avs::test
