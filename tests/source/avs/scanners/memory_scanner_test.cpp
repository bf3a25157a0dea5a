// The memory scanner against doubles of the stage's engine facade and of the memory context it
// creates: the switches in the creation bag, the cure paths, the refusals and the failure lines.
#include "source/avs/scanners/memory_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/api/avengine/engine.h"
#include "scanners_test_support.h"
#include "source/avs/avs_threat.h"

namespace zeph::avs::test {
namespace {

// What the engine double saw and what its contexts answer.
struct MemoryEngineScript {
  // One CreateContext call as the engine double saw it. The locator is a bare pointer kept only to
  // be compared by address. The flags are widened to 64 bits, which loses the type they were
  // stored with, so flagsTag keeps that type beside them: the tests expect an unsigned value from
  // Scan and a signed one from Cure.
  struct Creation {
    oqa::IServiceLocator* locator = nullptr;
    oqa::iid_t kind = 0;
    bool hasFlags = false;
    std::uint32_t flagsTag = 0;
    std::int64_t flags = 0;
  };
  // Grows before createResult is looked at, so a refused creation is recorded too. Tests that
  // expect exactly one creation per round clear it first.
  std::vector<Creation> creations;
  // Holds each path offered, including the one that AddCurePath refuses.
  std::vector<std::u16string> curePaths;
  int scans = 0;
  oqa::result_t createResult = oqa::rc::kOk;
  oqa::result_t scanResult = oqa::rc::kOk;
  // Chooses the class of the next context. With false the context has only the plain scan
  // interface, so a query for the cure interface on it fails.
  bool offerCure = true;
  std::size_t failAddAt = 0;  // the 1-based AddCurePath call that fails, 0 for none
  // Returned only by the call that failAddAt picks. With failAddAt at 0 it is never used, because
  // the count it is compared with is at least 1 by then.
  oqa::result_t addResult = oqa::rc::kOk;
};

// A context that can scan but not cure: it implements IKernelMemoryContext alone. It reports into
// the script of the engine double and does not own it, so the engine must outlive the context.
class ScanOnlyMemoryContextImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                                  public oqa::Implements<avengine::IKernelMemoryContext> {
 public:
  explicit ScanOnlyMemoryContextImpl(MemoryEngineScript* script) : script_(script) {}
  oqa::result_t Scan() override {
    ++script_->scans;
    return script_->scanResult;
  }

 private:
  MemoryEngineScript* script_;
};

// A context that answers for both interfaces, the plain one by way of the cure one. That lets a
// caller create it under the plain kind and query the cure interface afterwards, which is the
// route the cure tests expect.
class CureMemoryContextImpl
    : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
      public oqa::Implements<
          avengine::ICureKernelMemoryContext,
          oqa::Via<avengine::IKernelMemoryContext, avengine::ICureKernelMemoryContext>> {
 public:
  explicit CureMemoryContextImpl(MemoryEngineScript* script) : script_(script) {}
  oqa::result_t Scan() override {
    ++script_->scans;
    return script_->scanResult;
  }
  // The path is stored before the answer is chosen, so the size of the list is the 1-based number
  // of this call. With failAddAt at 2, the first call sees size 1 and returns kOk, the second sees
  // size 2 and returns addResult. Clearing curePaths therefore restarts the count.
  oqa::result_t AddCurePath(const char16_t* path) override {
    script_->curePaths.emplace_back(path);
    return script_->curePaths.size() == script_->failAddAt ? script_->addResult : oqa::rc::kOk;
  }

 private:
  MemoryEngineScript* script_;
};

class MemoryEngineImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                         public oqa::Implements<avengine::IEngine> {
 public:
  // Records the request, then either returns the scripted failure or builds the context that
  // offerCure asks for. The request is stored first so that tests can also inspect creations that
  // end in an error.
  oqa::result_t CreateContext(oqa::IServiceLocator* locator, oqa::IPropertyBag* bag,
                              oqa::iid_t kind, void** out) override {
    MemoryEngineScript::Creation creation;
    creation.locator = locator;
    creation.kind = kind;
    oqa::PropertyValue value;
    // A null bag and a bag without the property both leave hasFlags false. The tests tell this
    // apart from a property that is present with the value 0.
    if (bag && oqa::Succeeded(bag->GetProperty(avengine::kPropertyMemoryContextFlags, &value))) {
      creation.hasFlags = true;
      creation.flagsTag = value.tag();
      // The getter is picked by the stored tag; a tag other than kInt32 is read as unsigned.
      creation.flags = value.tag() == oqa::PropertyValue::kInt32 ? value.get<std::int32_t>()
                                                                 : value.get<std::uint32_t>();
    }
    script.creations.push_back(creation);
    // Leaves before out is written, so on a scripted failure the caller's pointer keeps the value
    // it had.
    if (oqa::Failed(script.createResult)) return script.createResult;
    oqa::objptr_t<avengine::IKernelMemoryContext> context;
    oqa::result_t r = oqa::rc::kOk;
    if (script.offerCure) {
      r = oqa::CreateSimpleObject<CureMemoryContextImpl>(context, nullptr, &script);
    } else {
      r = oqa::CreateSimpleObject<ScanOnlyMemoryContextImpl>(context, nullptr, &script);
    }
    *out = context.detach();
    // The reference now belongs to the caller, since detach gave it up without releasing it.
    return r;
  }
  // Contexts keep the address of this member. A test may assign a whole new script to reset it, as
  // that changes the contents and not the address.
  MemoryEngineScript script;
};
using MemoryEngine = oqa::AutoObject<MemoryEngineImpl>;

// A threat whose object path is scripted; nothing else of it is asked.
class ScriptedPathThreatImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                               public oqa::Implements<IAvsThreat> {
 public:
  // The path is kept as a pointer and not copied, so it must outlive the threat. The tests pass
  // string literals.
  ScriptedPathThreatImpl(const char16_t* path, oqa::result_t answer)
      : path_(path), answer_(answer) {}
  bool IsInitialized() override { return true; }
  oqa::result_t Clone(IAvsThreat**) override { return oqa::rc::kNotImplemented; }
  oqa::result_t SetDetectName(const char16_t*) override { return oqa::rc::kNotImplemented; }
  std::uint32_t GetAppliedAction() override { return 0; }
  oqa::result_t SetAppliedAction(const std::uint32_t&) override { return oqa::rc::kNotImplemented; }
  std::uint32_t GetPendingAction() override { return 0; }
  std::uint32_t GetRecommendedAction() override { return 0; }
  std::uint32_t GetDefaultAction(bool) override { return 0; }
  oqa::result_t SetPendingAction(const std::uint32_t&) override { return oqa::rc::kNotImplemented; }
  oqa::result_t AddAction(const std::uint32_t&) override { return oqa::rc::kNotImplemented; }
  bool HasAction(const std::uint32_t&) override { return false; }
  oqa::result_t RemoveAction(const std::uint32_t&) override { return oqa::rc::kNotImplemented; }
  oqa::result_t GetActions(oqa::types::vector_t<std::uint32_t>*) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t GetDetectName(oqa::types::u16string_t*) override {
    return oqa::rc::kNotImplemented;
  }
  std::uint32_t GetDangerLevel() override { return 0; }
  oqa::result_t SetDangerLevel(const std::uint32_t&) override { return oqa::rc::kNotImplemented; }
  std::uint32_t GetCurability() override { return 0; }
  oqa::result_t GetExtendedDetectInfo(ExtendedDetectInfo*) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t SetExtendedDetectInfo(const ExtendedDetectInfo*) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t GetDetectContextInfo(DetectContextInfo*) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t SetDetectContextInfo(const DetectContextInfo*) override {
    return oqa::rc::kNotImplemented;
  }
  oqa::result_t GetAvsObject(IAvsObject**) override { return oqa::rc::kNotImplemented; }
  oqa::result_t GetObjectPath(oqa::types::u16string_t* path) override {
    // The output is written only on success, so a scripted failure leaves the caller's string as
    // it was.
    if (oqa::Succeeded(answer_)) *path = path_;
    return answer_;
  }
  oqa::result_t GetObjectOsId(UniversalPath*) override { return oqa::rc::kNotImplemented; }
  oqa::result_t GetObjectProperty(std::uint32_t, ObjectPropertyValue*) override {
    return oqa::rc::kNotImplemented;
  }
  bool IsActive() override { return true; }
  oqa::result_t SetActive() override { return 1; }

 private:
  const char16_t* path_;
  oqa::result_t answer_;
};

using ThreatList = oqa::types::vector_t<oqa::objptr_t<IAvsThreat>>;
using IoList = oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>;

// Wires the settings manager and the engine double into one locator, from which the scanner under
// test gets both. Members are destroyed in reverse order, so env_, declared first, outlives the
// settings manager made from its locator.
class MemoryScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manager is made through the locator first and registered in it afterwards. If that
    // fails, the ASSERT ends SetUp and googletest skips the test body.
    settings_ = MakeSettingsManager(&env_.locator);
    ASSERT_TRUE(settings_);
    env_.locator.services[ISettingsManager::kIid] = settings_.get();
    env_.locator.services[avengine::IEngine::kIid] = &engine_;
    // One default entry is enough to get past the argument check of Cure, which refuses an empty
    // entry list.
    entries_.emplace_back();
  }

  // Init runs inside the callback with the given OS type and object. The null default suits the
  // active system; the offline type is refused without an object. A test that needs the result of
  // Init itself calls MakeScanner with a result pointer instead.
  oqa::objptr_t<IScanner> Make(std::int32_t os_type, oqa::IObject* object = nullptr) {
    return MakeScanner<MemoryScanner>(&env_.locator, [&](MemoryScanner& scanner) {
      return scanner.Init(Parameters(os_type, kScannerMemory), object);
    });
  }

  // Changes the shared settings manager, so a scanner made earlier meets the new values at its
  // next operation. An ASSERT that fails here leaves only this helper, not the calling test.
  void Switches(bool active_disinfection, bool low_priority) {
    ASSERT_EQ(settings_->SetActiveDisinfection(active_disinfection), oqa::rc::kOk);
    ASSERT_EQ(settings_->SetLowScanPriority(low_priority), oqa::rc::kOk);
  }

  // Appends to threats_, whose order is the order in which Cure is expected to hand over the
  // paths. A failing answer makes a threat whose path cannot be read.
  void AddThreat(const char16_t* path, oqa::result_t answer = oqa::rc::kOk) {
    oqa::objptr_t<IAvsThreat> threat;
    ASSERT_EQ(oqa::CreateSimpleObject<ScriptedPathThreatImpl>(threat, nullptr, path, answer),
              oqa::rc::kOk);
    threats_.push_back(threat);
  }

  // Collects the scanner's lines since the start of the test. Nothing here clears the tracer
  // between table rows, so the tests look at the end of the list.
  std::vector<std::string> MemoryLines() { return LinesWith(env_.tracer, "zph: memory: "); }

  AvsEnvironment env_;
  MemoryEngine engine_;
  oqa::objptr_t<ISettingsManager> settings_;
  oqa::types::vector_t<CureItem> entries_;
  ThreatList threats_;
};

// The callback returns kOk without calling Init, which leaves a live but uninitialized scanner.
// The scanner type and restore support are still answered, and the OS type reads as unknown.
TEST_F(MemoryScannerTest, EveryOperationWaitsForInit) {
  const oqa::objptr_t<IScanner> scanner =
      MakeScanner<MemoryScanner>(&env_.locator, [](MemoryScanner&) { return oqa::rc::kOk; });
  ASSERT_TRUE(scanner);
  EXPECT_EQ(scanner->GetOsScannerType(), kOsScannerUnknown);
  EXPECT_EQ(scanner->GetScannerType(), kScannerMemory);
  EXPECT_FALSE(scanner->SupportsRestore());
  ScannerParameters parameters;
  IoList ios;
  // One null element makes the list non-empty, so the refusal comes from the lack of Init and not
  // from the check for an empty list.
  ios.emplace_back();
  oqa::objptr_t<IAvsObject> object;
  oqa::IIO* io = nullptr;
  static const char* const kOperations[] = {"GetParameters", "Scan",    "Cure",
                                            "Restore",       "Cleanup", "OpenIo"};
  // The order must match kOperations, which names the failing entry. Some arguments would give
  // another answer after Init: Cure with no threats returns kOk, and OpenIo with a null object
  // returns kInvalidArgument. The expected kNotInitialized thus also fixes that the Init check
  // comes first.
  const oqa::result_t answers[] = {
      scanner->GetParameters(&parameters),
      scanner->Scan(&env_.locator),
      scanner->Cure(&env_.locator, &entries_, &threats_),
      scanner->Restore(&env_.locator, &ios),
      scanner->Cleanup(&env_.locator, &ios),
      scanner->OpenIo(&env_.locator, &object, &io),
  };
  for (std::size_t i = 0; i < std::size(answers); ++i) {
    SCOPED_TRACE(kOperations[i]);
    EXPECT_EQ(answers[i], oqa::rc::kNotInitialized);
  }
  // The engine is registered, so an empty list shows that Scan and Cure stopped before asking it
  // for a context.
  EXPECT_TRUE(engine_.script.creations.empty());
}

// An object is required and kept for the offline type only. For the active type it is accepted,
// but GetParameters then reports null.
TEST_F(MemoryScannerTest, InitKeepsTheOtherSystemsObject) {
  oqa::test::RefCountingAllocator object;
  static const struct {
    const char* name;
    std::int32_t osType;
    bool withObject;
    oqa::result_t result;
    bool reportsObject;
  } cases[] = {
      {"unknown OS type", kOsScannerUnknown, false, oqa::rc::kInvalidArgument, false},
      {"offline without the object", kOsScannerOffline, false, oqa::rc::kInvalidArgument, false},
      {"offline with the object", kOsScannerOffline, true, oqa::rc::kOk, true},
      {"active with the object", kOsScannerActive, true, oqa::rc::kOk, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeded with a value that no row expects, so a result that was never written fails the
    // comparison.
    oqa::result_t r = oqa::rc::kUnexpected;
    {
      // The scanner and the reported parameters live in an inner scope. Both may hold a reference
      // to the object, and both must be gone before the count is checked below.
      const oqa::objptr_t<IScanner> scanner = MakeScanner<MemoryScanner>(
          &env_.locator,
          [&](MemoryScanner& s) {
            return s.Init(Parameters(c.osType, kScannerMemory), c.withObject ? &object : nullptr);
          },
          &r);
      EXPECT_EQ(r, c.result);
      ScannerParameters reported;
      const oqa::result_t got = scanner->GetParameters(&reported);
      if (oqa::Failed(c.result)) {
        EXPECT_EQ(got, oqa::rc::kNotInitialized);
        // Skips the reference check too, which loses nothing: the rows that fail pass no object.
        continue;
      }
      ASSERT_EQ(got, oqa::rc::kOk);
      EXPECT_EQ(reported.osScannerType, c.osType);
      EXPECT_EQ(reported.scannerType, kScannerMemory);
      EXPECT_EQ(reported.object.get(), c.reportsObject ? &object : nullptr);
      EXPECT_EQ(scanner->GetOsScannerType(), c.osType);
    }
    EXPECT_EQ(object.refs.load(), 0u);
  }
}

// Works on the concrete class because Init has to run twice on one scanner. The offline Init
// raises the object's count to 1, and the active Init without an object brings it back to 0 while
// the scanner is still alive.
TEST_F(MemoryScannerTest, InitAgainDropsTheHeldObject) {
  oqa::test::RefCountingAllocator object;
  oqa::Object<MemoryScanner, oqa::LocatorObjectFactory>* created = nullptr;
  ASSERT_EQ(oqa::CreateObjectNoQuery<MemoryScanner>(&env_.locator, &created), oqa::rc::kOk);
  ASSERT_EQ(created->Init(Parameters(kOsScannerOffline, kScannerMemory), &object), oqa::rc::kOk);
  EXPECT_EQ(object.refs.load(), 1u);
  ASSERT_EQ(created->Init(Parameters(kOsScannerActive, kScannerMemory), nullptr), oqa::rc::kOk);
  EXPECT_EQ(object.refs.load(), 0u);
  EXPECT_EQ(created->GetOsScannerType(), kOsScannerActive);
  // The raw pointer from CreateObjectNoQuery has no smart pointer around it, so its reference is
  // released by hand.
  created->Release();
}

// Active disinfection contributes 1 and low priority 2, so both together give 3. With both off the
// property is expected to be absent, not zero.
TEST_F(MemoryScannerTest, ScanPutsTheSwitchesIntoTheCreationBag) {
  static const struct {
    bool activeDisinfection;
    bool lowPriority;
    bool hasFlags;
    std::uint32_t flags;
  } cases[] = {
      {false, false, false, 0},
      {false, true, true, 2},
      {true, true, true, 3},
      {true, false, true, 1},
  };
  // One scanner serves all four rows, so the switches must be read at each Scan and not kept from
  // Init.
  const oqa::objptr_t<IScanner> scanner = Make(kOsScannerActive);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "AD " << c.activeDisinfection << ", low " << c.lowPriority);
    Switches(c.activeDisinfection, c.lowPriority);
    engine_.script.creations.clear();
    ASSERT_EQ(scanner->Scan(&env_.locator), oqa::rc::kOk);
    ASSERT_EQ(engine_.script.creations.size(), 1u);
    const auto& creation = engine_.script.creations[0];
    // The locator passed to Scan must reach the engine as the same object. The cast gives both
    // sides the same pointer type for the comparison.
    EXPECT_EQ(creation.locator, static_cast<oqa::IServiceLocator*>(&env_.locator));
    EXPECT_EQ(creation.kind, avengine::IKernelMemoryContext::kIid);
    EXPECT_EQ(creation.hasFlags, c.hasFlags);
    if (c.hasFlags) {
      EXPECT_EQ(creation.flagsTag, oqa::PropertyValue::kUInt32);
      EXPECT_EQ(creation.flags, c.flags);
    }
  }
  // The scan counter is not cleared with the creations, so it adds up to one scan for each of the
  // four rows.
  EXPECT_EQ(engine_.script.scans, 4);
  const std::vector<std::string> lines = MemoryLines();
  // Guards the index arithmetic below: with fewer than three lines the unsigned subtraction would
  // wrap round.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3],
            "zph: memory: ================ Scan system memory ========================");
  EXPECT_EQ(lines[lines.size() - 2], "zph: memory: Scan started");
  EXPECT_EQ(lines.back(), "zph: memory: Scan finished with status 0x0");
}

// Each row breaks one step in the order of the work: engine, settings manager, context, scan. The
// error must be both returned and written in the last line.
TEST_F(MemoryScannerTest, ScanFailuresAreLoggedAndAnswered) {
  static const struct {
    const char* name;
    bool engine;
    bool settings;
    oqa::result_t createResult;
    oqa::result_t scanResult;
    oqa::result_t result;
    const char* line;
  } cases[] = {
      {"no engine", false, true, 0, 0, oqa::rc::kInterfaceNotSupported,
       "zph: memory: Can't query avengine with error 0x80000001"},
      {"no settings manager", true, false, 0, 0, oqa::rc::kInterfaceNotSupported,
       "zph: memory: Can't query settings manager with error 0x80000001"},
      {"no context", true, true, oqa::rc::kNotSupported, 0, oqa::rc::kNotSupported,
       "zph: memory: Can't create avengine context with error 0x80000042"},
      {"cancelled scan", true, true, 0, oqa::rc::kCancelled, oqa::rc::kCancelled,
       "zph: memory: Scan finished with status 0x80000051"},
  };
  const oqa::objptr_t<IScanner> scanner = Make(kOsScannerActive);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilt for each row from the fixture's own objects. The same scanner fails without a
    // service and gets further once it is back, so it must look both up at each Scan.
    env_.locator.services.clear();
    if (c.engine) env_.locator.services[avengine::IEngine::kIid] = &engine_;
    if (c.settings) env_.locator.services[ISettingsManager::kIid] = settings_.get();
    // Both results are set in each row, so an earlier row's failure does not carry over.
    engine_.script.createResult = c.createResult;
    engine_.script.scanResult = c.scanResult;
    EXPECT_EQ(scanner->Scan(&env_.locator), c.result);
    EXPECT_EQ(MemoryLines().back(), c.line);
  }
}

// Low priority is on in both rounds yet must not show in the bag. With it alone there are no flags
// at all, where Scan would store 2; with active disinfection the value is 1, where Scan would
// store 3.
TEST_F(MemoryScannerTest, CureHandsEveryThreatPathToTheCureContext) {
  AddThreat(u"/usr/bin/miner (pid 41)");
  AddThreat(u"/tmp/.x/bot (pid 42)");
  const oqa::objptr_t<IScanner> scanner = Make(kOsScannerActive);
  for (const bool active_disinfection : {false, true}) {
    SCOPED_TRACE(active_disinfection ? "active disinfection" : "no active disinfection");
    Switches(active_disinfection, true);
    engine_.script.creations.clear();
    // Without this the second round would compare against four paths instead of two.
    engine_.script.curePaths.clear();
    ASSERT_EQ(scanner->Cure(&env_.locator, &entries_, &threats_), oqa::rc::kOk);
    ASSERT_EQ(engine_.script.creations.size(), 1u);
    const auto& creation = engine_.script.creations[0];
    // The context is created under the plain kind; the cure interface is reached by a query on the
    // result.
    EXPECT_EQ(creation.kind, avengine::IKernelMemoryContext::kIid);
    EXPECT_EQ(creation.hasFlags, active_disinfection);
    if (active_disinfection) {
      // Signed here, while Scan stores the same property as unsigned.
      EXPECT_EQ(creation.flagsTag, oqa::PropertyValue::kInt32);
      EXPECT_EQ(creation.flags, 1);
    }
    EXPECT_EQ(engine_.script.curePaths,
              (std::vector<std::u16string>{u"/usr/bin/miner (pid 41)", u"/tmp/.x/bot (pid 42)"}));
  }
  // One scan per Cure call: however many paths were added, the context runs once for all of them.
  EXPECT_EQ(engine_.script.scans, 2);
  const std::vector<std::string> lines = MemoryLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3],
            "zph: memory: ================ Cure system memory ========================");
  EXPECT_EQ(lines[lines.size() - 2], "zph: memory: Cure started");
  EXPECT_EQ(lines.back(), "zph: memory: Cure finished with status 0x0");
}

// An empty threat list is a success that ends after the banner line, before a context is created.
// An empty entry list or a null locator is an error, even when there is a threat to cure.
TEST_F(MemoryScannerTest, CureWithoutThreatsRunsNoContext) {
  const oqa::objptr_t<IScanner> scanner = Make(kOsScannerActive);
  EXPECT_EQ(scanner->Cure(&env_.locator, &entries_, &threats_), oqa::rc::kOk);
  EXPECT_TRUE(engine_.script.creations.empty());
  EXPECT_EQ(engine_.script.scans, 0);
  EXPECT_EQ(MemoryLines().back(),
            "zph: memory: ================ Cure system memory ========================");
  oqa::types::vector_t<CureItem> no_entries;
  AddThreat(u"/bin/x (pid 1)");
  EXPECT_EQ(scanner->Cure(&env_.locator, &no_entries, &threats_), oqa::rc::kInvalidArgument);
  EXPECT_EQ(scanner->Cure(nullptr, &entries_, &threats_), oqa::rc::kInvalidArgument);
  EXPECT_TRUE(engine_.script.creations.empty());
}

// A failure at any of these steps ends Cure with that step's error, and the context's Scan must
// not run.
TEST_F(MemoryScannerTest, CureStopsAtTheFirstFailure) {
  static const struct {
    const char* name;
    // What the first of the three threats answers for its path; the other two always have one.
    oqa::result_t firstPath;
    bool offerCure;
    std::size_t failAddAt;
    oqa::result_t result;
    // Paths the context was offered, the refused one included. When the second of three is
    // refused, /a and /b are listed and /c is never offered.
    std::vector<std::u16string> added;
    // Compared as a whole, including the trailing space in the last row.
    const char* line;
  } cases[] = {
      {"first threat without a path",
       oqa::rc::kNotInitialized,
       true,
       0,
       oqa::rc::kNotInitialized,
       {},
       "zph: memory: Can't get path of threat with status 0x8000006b"},
      {"second path refused",
       oqa::rc::kOk,
       true,
       2,
       oqa::rc::kAccessDenied,
       {u"/a (pid 5)", u"/b (pid 6)"},
       "zph: memory: Can't add threat path </b (pid 6)> with status 0x80000045"},
      {"context that cannot cure",
       oqa::rc::kOk,
       false,
       0,
       oqa::rc::kInterfaceNotSupported,
       {},
       "zph: memory: Can't query ICureKernelMemoryContext "},
  };
  const oqa::objptr_t<IScanner> scanner = Make(kOsScannerActive);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    threats_.clear();
    AddThreat(u"/a (pid 5)", c.firstPath);
    AddThreat(u"/b (pid 6)");
    AddThreat(u"/c (pid 7)");
    // A fresh script sets the scan count to zero and empties the path list, from which failAddAt
    // counts its calls.
    engine_.script = MemoryEngineScript();
    engine_.script.offerCure = c.offerCure;
    engine_.script.failAddAt = c.failAddAt;
    engine_.script.addResult = oqa::rc::kAccessDenied;
    EXPECT_EQ(scanner->Cure(&env_.locator, &entries_, &threats_), c.result);
    EXPECT_EQ(engine_.script.curePaths, c.added);
    EXPECT_EQ(engine_.script.scans, 0);
    EXPECT_EQ(MemoryLines().back(), c.line);
  }
}

// Restore and Cleanup check their arguments before they refuse the operation: a null locator or an
// empty list gives kInvalidArgument, and only a well-formed call gets kNotSupported. The single
// element of the list is null, so the refusal does not depend on its content.
TEST_F(MemoryScannerTest, RestoreCleanupAndOpenIoAreRefused) {
  const oqa::objptr_t<IScanner> scanner = Make(kOsScannerActive);
  IoList empty;
  IoList one;
  one.emplace_back();
  static const struct {
    const char* name;
    bool withLocator;
    bool withList;
    oqa::result_t result;
  } cases[] = {
      {"no locator", false, true, oqa::rc::kInvalidArgument},
      {"empty list", true, false, oqa::rc::kInvalidArgument},
      {"a list", true, true, oqa::rc::kNotSupported},
  };
  // Taken before the calls because these refusals are expected to log nothing, unlike OpenIo
  // below, which writes a line.
  const std::size_t lines_before = MemoryLines().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    oqa::IServiceLocator* locator = c.withLocator ? &env_.locator : nullptr;
    const IoList* list = c.withList ? &one : &empty;
    EXPECT_EQ(scanner->Restore(locator, list), c.result);
    EXPECT_EQ(scanner->Cleanup(locator, list), c.result);
  }
  EXPECT_EQ(MemoryLines().size(), lines_before);

  oqa::objptr_t<IAvsObject> object;
  ASSERT_EQ(CreateAvsObject(&env_.locator, U16(u"System Memory"),
                            Parameters(kOsScannerActive, kScannerMemory), kObjectSystemMemory,
                            object.put()),
            oqa::rc::kOk);
  oqa::IIO* io = reinterpret_cast<oqa::IIO*>(&object);  // any non-null value: it must be cleared
  // Even with a valid memory object there is nothing to open, and the output must be set to null
  // along with the error.
  EXPECT_EQ(scanner->OpenIo(&env_.locator, &object, &io), oqa::rc::kNotImplemented);
  EXPECT_EQ(io, nullptr);
  EXPECT_EQ(MemoryLines().back(), "zph: memory: Can't open io by design");
  const oqa::objptr_t<IAvsObject> none;
  // The object behind the pointer is null here, which counts as a bad argument just as a null
  // output pointer does.
  EXPECT_EQ(scanner->OpenIo(&env_.locator, &none, &io), oqa::rc::kInvalidArgument);
  EXPECT_EQ(scanner->OpenIo(&env_.locator, &object, nullptr), oqa::rc::kInvalidArgument);
}

}  // namespace
}  // namespace zeph::avs::test
