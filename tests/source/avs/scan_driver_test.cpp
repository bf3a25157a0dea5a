// The scan driver with scripted scanners: the notifications and results of a pass, stop
// requests, failing scanners, the catalog cache preparation of each stage, the anomaly scan, and
// an engine that completes an object after the pass was stopped.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver_test_support.h"
#include "source/avs/context_locators.h"
#include "source/avs/rpn_helper.h"
#include "source/avs/scan_callback.h"

namespace zeph::avs::test {
namespace {

using Events = std::vector<std::string>;

// Each row leaves out one of the four arguments and passes the others, so each check is seen on
// its own.
TEST(ScanDriverCreationTest, NullArgumentsAreRefusedAndLeaveTheOutPointerAlone) {
  oqa::test::TestEnvironment env;
  StopFlag stop;
  DriverNotifier notifier;
  // An address that is only compared and not followed. It differs from null, so a call that
  // cleared the out pointer on failure would be noticed too.
  IAvsEngine* const sentinel = reinterpret_cast<IAvsEngine*>(0x1);
  struct Case {
    oqa::IServiceLocator* locator;
    IStopScan* stop;
    IEngineScanNotifier* notifier;
    bool out;
  };
  const Case cases[] = {{nullptr, &stop, &notifier, true},
                        {&env.locator, nullptr, &notifier, true},
                        {&env.locator, &stop, nullptr, true},
                        {&env.locator, &stop, &notifier, false}};
  for (const Case& c : cases) {
    IAvsEngine* out = sentinel;
    EXPECT_EQ(CreateAvsEngine(c.locator, c.stop, c.notifier, c.out ? &out : nullptr),
              oqa::rc::kInvalidArgument);
    EXPECT_EQ(out, sentinel);
  }
}

// No scanner factory is installed here, unlike in the passes below. Creation must then fail as a
// whole, leave the pointer empty and log the cause.
TEST(ScanDriverCreationTest, WithoutScannersTheDriverIsNotMade) {
  oqa::test::TestEnvironment env;
  StopFlag stop;
  DriverNotifier notifier;
  oqa::objptr_t<IAvsEngine> engine;
  EXPECT_EQ(CreateAvsEngine(&env.locator, &stop, &notifier, engine.put()),
            oqa::rc::kNotImplemented);
  EXPECT_FALSE(engine);
  bool logged = false;
  for (const std::string& line : env.tracer.Lines()) {
    // Compares the complete line, prefix and error code included, and not just a part of it.
    logged |= line == "zph: avs: Can't create scanner factory with error 0x80000043";
  }
  EXPECT_TRUE(logged);
}

// Only the types 1, 2 and 3 have an estimate; the others tried, up to the largest value 255, give
// 0. The same numbers return in the "created" events of the passes, such as "created Startup 80".
TEST(ScanDriverCreationTest, ScanTimeEstimatesByScannerType) {
  const std::pair<std::uint8_t, std::uint32_t> cases[] = {{0, 0}, {1, 4}, {2, 80}, {3, 8},
                                                          {4, 0}, {5, 0}, {6, 0},  {255, 0}};
  for (const auto& [type, estimate] : cases) {
    EXPECT_EQ(AvsEngine::ScanTimeEstimate(type), estimate) << static_cast<int>(type);
  }
}

// Walks a bare driver through its states. Before Init both scans are refused and must not touch
// what they were given. A refused Init does not use up the single run, so the complete call after
// it succeeds and only the one after that answers kAlreadyDone.
TEST_F(DriverTest, OperationsWaitForInitAndInitRunsOnce) {
  ObjectRef<AvsEngine> driver;
  ASSERT_EQ(CreateObjectRef(&locator_, driver), oqa::rc::kOk);
  ScanOutcome outcome;
  // Set to true beforehand, because a scan that wrote its default would make it false and so be
  // noticed.
  outcome.canceled = true;
  const oqa::types::vector_t<ScannerParameters> records = Records({kScannerBoot});
  EXPECT_EQ(driver->Scan(&records, &outcome), oqa::rc::kNotInitialized);
  EXPECT_TRUE(outcome.canceled);
  oqa::types::vector_t<oqa::ServiceEntry> services;
  bool canceled = true;
  EXPECT_EQ(driver->ScanAnomalies(&records, &services, &canceled), oqa::rc::kNotInitialized);
  EXPECT_TRUE(canceled);
  oqa::objptr_t<IContextLocatorFactory> locators;
  ASSERT_EQ(CreateContextLocatorFactory(&locator_, locators.put()), oqa::rc::kOk);
  oqa::objptr_t<IRpnHelperFactory> cloud;
  ASSERT_EQ(CreateRpnHelperFactory(&locator_, cloud.put()), oqa::rc::kOk);
  // The missing notifier makes this call invalid; the driver stays uninitialized and can still be
  // set up by the next call.
  EXPECT_EQ(driver->Init(&factory_, locators.get(), cloud.get(), &stop_, nullptr),
            oqa::rc::kInvalidArgument);
  EXPECT_EQ(driver->Init(&factory_, locators.get(), cloud.get(), &stop_, &notifier_), oqa::rc::kOk);
  EXPECT_EQ(driver->Init(&factory_, locators.get(), cloud.get(), &stop_, &notifier_),
            oqa::rc::kAlreadyDone);
}

// One pass over scripted scanners: what the notifier hears, the result and the outcome.
TEST_F(DriverTest, PassesOverScriptedScanners) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> types;
    // A refused scanner gets no event at all and does not count in the total: "started Memory 1
    // 2". An invalid one is announced as created and counts, but is not started. That is why Efi
    // follows Custom as "started Efi 2 3": the first number rises with the stages started, the
    // second is the number of scanners created.
    std::vector<int> made;     // per record: 1 made, 0 refused by the factory, -1 invalid
    bool stop_before = false;  // the task asked to stop before the first stage
    oqa::result_t result;
    Events events;
    const char* line;
    bool canceled;
  };
  const Case cases[] = {
      {"empty list",
       {},
       {},
       false,
       oqa::rc::kUnspecifiedError,
       {},
       "zph: avs: No scanners were created.",
       false},
      {"second not made",
       {kScannerMemory, kScannerStartup, kScannerBoot},
       {1, 0, 1},
       false,
       oqa::rc::kOk,
       {"created Memory 4", "created Boot 8", "started Memory 1 2", "started Boot 2 2"},
       "zph: avs: Can't create scanner <Startup> with error 0x80000042",
       false},
      {"second context invalid",
       {kScannerCustom, kScannerStartup, kScannerEfi},
       {1, -1, 1},
       false,
       oqa::rc::kOk,
       {"created Custom 0", "created Startup 80", "created Efi 0", "started Custom 1 3",
        "started Efi 2 3"},
       "zph: avs: Can't create object processing context",
       false},
      {"stop before the first stage",
       {kScannerBoot, kScannerCustom},
       {1, 1},
       true,
       oqa::rc::kOk,
       {"created Boot 8", "created Custom 0"},
       "zph: avs: Scan was canceled",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<ScriptedScanner>> held;
    std::vector<IScanner*> scanners;
    for (std::size_t i = 0; i < c.made.size(); ++i) {
      held.push_back(std::make_unique<ScriptedScanner>());
      held.back()->parameters = Parameters(kOsScannerActive, c.types[i], nullptr, u"/scan");
      // The scanner exists but refuses to give its parameters, so no context can be made for its
      // stage and the pass moves on to the next one.
      if (c.made[i] < 0) held.back()->parameters_result = oqa::rc::kNotInitialized;
      // A null entry makes the factory refuse the record at this position, so the list has to keep
      // one entry per record.
      scanners.push_back(c.made[i] == 0 ? nullptr : held.back().get());
    }
    MakeDriver(scanners);
    stop_.stop = c.stop_before;
    ScanOutcome outcome;
    // Starts as the opposite of what is expected, so Scan has to write the flag in every row, also
    // when it ends with an error for the empty list.
    outcome.canceled = !c.canceled;
    const oqa::types::vector_t<ScannerParameters> records = Records(c.types);
    EXPECT_EQ(engine_->Scan(&records, &outcome), c.result);
    EXPECT_EQ(notifier_.Scanners(), c.events);
    EXPECT_TRUE(Logged(c.line));
    EXPECT_EQ(outcome.canceled, c.canceled);
    EXPECT_TRUE(outcome.threats.empty());
    int scans = 0;
    for (std::size_t i = 0; i < held.size(); ++i) scans += held[i]->scans;
    int expected_scans = 0;
    // With a stop before the first stage no scanner may run, although all were created. Otherwise
    // only the entries with 1 are expected to run.
    if (!c.stop_before) {
      for (int made : c.made) expected_scans += made > 0 ? 1 : 0;
    }
    EXPECT_EQ(scans, expected_scans);
    // The scanners are owned by held and are destroyed at the end of this round, so the driver
    // that was given them is released first.
    engine_ = nullptr;
    notifier_.Clear();
    // The flag belongs to the fixture; left set, it would stop the pass of a following row before
    // its first stage.
    stop_.stop = false;
    tracer_.lines.clear();
  }
}

// The error of one stage is only logged. The pass goes on to the next scanner, answers kOk and is
// not marked as cancelled, so a caller learns of the failure from the log alone.
TEST_F(DriverTest, AFailingScanIsLoggedAndTheNextScannerRuns) {
  ScriptedScanner first;
  first.parameters = Parameters(kOsScannerActive, kScannerBoot);
  first.scan_result = oqa::rc::kAccessDenied;
  ScriptedScanner second;
  second.parameters = Parameters(kOsScannerActive, kScannerEfi);
  MakeDriver({&first, &second});
  ScanOutcome outcome;
  const oqa::types::vector_t<ScannerParameters> records = Records({kScannerBoot, kScannerEfi});
  EXPECT_EQ(engine_->Scan(&records, &outcome), oqa::rc::kOk);
  const int failed = Find("zph: avs: Scan was ended with error 0x80000045");
  ASSERT_GE(failed, 0);
  // The failed stage still waited for its asynchronous objects before the next one started.
  EXPECT_GT(Find("zph: avs: sl: All pended async tasks (0) has been done", failed), failed);
  EXPECT_EQ(second.scans, 1);
  EXPECT_FALSE(outcome.canceled);
  EXPECT_GT(Find("zph: avs: rpnq: Done"), failed);
}

// The scanner raises the stop flag in the middle of its own stage and then asks the stage's yield
// handler, which answers with the cancel code. The driver logs that code, skips the wait for
// pended tasks and does not start the second stage. Scan itself still answers kOk; the stop is
// visible only in outcome.canceled.
TEST_F(DriverTest, AStopDuringAStageEndsThePass) {
  ScriptedScanner first;
  first.parameters = Parameters(kOsScannerActive, kScannerCustom, nullptr, u"/scan");
  first.on_scan = [this](oqa::IServiceLocator* stage) {
    stop_.stop = true;
    auto yield = oqa::GetServiceAs<avengine::IYieldHandler>(stage);
    // Without a yield handler the stage would end with kUnexpected, and the check for the logged
    // 0x80000051 would fail.
    return yield ? yield->Yield() : oqa::rc::kUnexpected;
  };
  ScriptedScanner second;
  second.parameters = Parameters(kOsScannerActive, kScannerBoot);
  MakeDriver({&first, &second});
  ScanOutcome outcome;
  const oqa::types::vector_t<ScannerParameters> records = Records({kScannerCustom, kScannerBoot});
  EXPECT_EQ(engine_->Scan(&records, &outcome), oqa::rc::kOk);
  EXPECT_TRUE(Logged("zph: avs: Scan was ended with error 0x80000051"));
  EXPECT_TRUE(Logged("zph: avs: sl: Scan was canceled, skip async tasks waiting"));
  EXPECT_EQ(second.scans, 0);
  EXPECT_TRUE(outcome.canceled);
  // The cloud queue first takes the cancel request and then cancels; the second search starts at
  // the first hit to prove this order.
  const int canceling = Find("zph: avs: rpnq: Cancel request on shutdown has been setuped for 0x");
  ASSERT_GE(canceling, 0);
  EXPECT_GT(Find("zph: avs: rpnq: Canceling unknown...", canceling), canceling);
  // The total is still 2, because both scanners were created before the stop, but no event for a
  // second stage follows.
  EXPECT_EQ(notifier_.Scanners().back(), "started Custom 1 2");
}

// The decision on late completions: once Scan has returned, what the engine still completes
// of a stopped stage reaches neither the outcome nor the notifier.
TEST_F(DriverTest, CompletionsAfterAStoppedPassAreDropped) {
  // Takes the engine's place in the locator and holds its objects open until CompleteAll. It is a
  // local, so it has to be taken out of the locator again before the test ends.
  PendingEngine engine;
  locator_.Add(avengine::IEngine::kIid, avengine::kEngineServiceKey, &engine);
  MemoryIo io(64);
  ScriptedScanner scanner;
  scanner.parameters = Parameters(kOsScannerActive, kScannerCustom, nullptr, u"/scan");
  scanner.on_scan = [&](oqa::IServiceLocator* stage) {
    // The scan begins before the flag is raised, so one object is already pended when the stop
    // comes. Its result is returned in place of the cancel code, so the pass ends through the flag
    // and not through an error of the scanner.
    const oqa::result_t r = ScanThroughStage(stage, &io, "/scan/late.bin");
    stop_.stop = true;
    auto yield = oqa::GetServiceAs<avengine::IYieldHandler>(stage);
    EXPECT_EQ(yield->Yield(), oqa::rc::kCancelled);
    return r;
  };
  MakeDriver({&scanner});
  ScanOutcome outcome;
  const oqa::types::vector_t<ScannerParameters> records = Records({kScannerCustom});
  EXPECT_EQ(engine_->Scan(&records, &outcome), oqa::rc::kOk);
  EXPECT_TRUE(Logged("zph: avs: sl: Add pended async task (total = 1, active = 1) for 0x"));
  EXPECT_TRUE(Logged("zph: avs: sl: Scan was canceled, skip async tasks waiting"));
  // Taken after Scan has returned and before the late completion, so a single event that slips
  // through changes the size.
  const std::size_t events = notifier_.events.size();
  const std::size_t progress = notifier_.progress.size();

  FakeVerdict verdict("Test.Late", 1, 0);
  // Completes the held object with a detection, the case in which a threat could still reach an
  // outcome the caller already owns.
  engine.CompleteAll(&verdict);
  EXPECT_TRUE(outcome.threats.empty());
  EXPECT_EQ(notifier_.events.size(), events);
  EXPECT_EQ(notifier_.progress.size(), progress);
  EXPECT_TRUE(Logged("zph: avs: callback: Scan is over, object scan result is dropped"));
  engine_ = nullptr;
  // io is declared after engine and would be destroyed before it, so the objects kept by the
  // engine are dropped here by hand.
  engine.objects.clear();
  locator_.Remove(avengine::IEngine::kIid, avengine::kEngineServiceKey);
}

// Runs a memory, a custom and a boot stage and lists what each asks of the cache. With a converted
// folder the calls are explorer, disk with fs:/scan, explorer. If the conversion fails, the custom
// stage falls back to the explorer call and logs the error.
TEST_F(DriverTest, CatalogCacheOfEachStage) {
  struct Case {
    const char* name;
    bool manager;
    oqa::result_t conversion;
    // One entry per stage, in the order of the stages; empty when there is no manager to call.
    std::vector<std::string> calls;
    const char* line;
  };
  const Case cases[] = {
      {"no manager",
       false,
       oqa::rc::kOk,
       {},
       "zph: avs: Can't get catalogCacheManager with status 0x80000001"},
      {"folder converted",
       true,
       oqa::rc::kOk,
       {"explorer null", "disk fs:/scan", "explorer null"},
       nullptr},
      {"folder refused",
       true,
       oqa::rc::kUnexpected,
       {"explorer null", "explorer null", "explorer null"},
       "zph: avs: Error convert customScan path to FsUniquePath with status 0x80000040"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogCache cache;
    FolderConverter converter;
    converter.result = c.conversion;
    // Only the manager is left out in the first row. The converter is added in each one, so the
    // missing calls come from the manager alone.
    if (c.manager) locator_.Add(avengine::ICatalogCacheManager::kIid, 0, &cache);
    locator_.Add(avengine::IPathConverter::kIid, 0, &converter);
    ScriptedScanner memory;
    memory.parameters = Parameters(kOsScannerActive, kScannerMemory);
    ScriptedScanner custom;
    custom.parameters = Parameters(kOsScannerActive, kScannerCustom, nullptr, u"/scan");
    ScriptedScanner boot;
    boot.parameters = Parameters(kOsScannerActive, kScannerBoot);
    MakeDriver({&memory, &custom, &boot});
    ScanOutcome outcome;
    const oqa::types::vector_t<ScannerParameters> records =
        Records({kScannerMemory, kScannerCustom, kScannerBoot});
    EXPECT_EQ(engine_->Scan(&records, &outcome), oqa::rc::kOk);
    EXPECT_EQ(cache.calls, c.calls);
    if (c.line) {
      EXPECT_TRUE(Logged(c.line));
    }
    // The cache is a help and no condition: all three scanners run in each row, also without a
    // manager or with a refused folder.
    EXPECT_EQ(memory.scans + custom.scans + boot.scans, 3);
    // The cache, the converter and the scanners are locals of this round, so the driver is
    // released and the locator cleared before they go.
    engine_ = nullptr;
    locator_.Remove(avengine::ICatalogCacheManager::kIid, 0);
    locator_.Remove(avengine::IPathConverter::kIid, 0);
    tracer_.lines.clear();
  }
}

// The services passed in decide what a stage can do. With the report both scanners run. Without it
// the stages are still started and announced, but no scanner is called. An entry without an object
// stops each stage earlier, at its context, so nothing is started even though the report is in the
// list as well.
TEST_F(DriverTest, AnomalyStagesRunOnlyWhereTheReportIsOffered) {
  AnomalyReport report;
  struct Case {
    const char* name;
    bool with_report;
    bool null_entry;
    int scans;
    Events events;
  };
  const Case cases[] = {
      {"report offered",
       true,
       false,
       2,
       {"created Startup 80", "created Custom 0", "started Startup 1 2", "started Custom 2 2"}},
      {"no report",
       false,
       false,
       0,
       {"created Startup 80", "created Custom 0", "started Startup 1 2", "started Custom 2 2"}},
      {"entry without object", true, true, 0, {"created Startup 80", "created Custom 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedScanner startup;
    startup.parameters = Parameters(kOsScannerActive, kScannerStartup);
    ScriptedScanner custom;
    custom.parameters = Parameters(kOsScannerActive, kScannerCustom, nullptr, u"/scan");
    MakeDriver({&startup, &custom});
    oqa::types::vector_t<oqa::ServiceEntry> services;
    if (c.with_report) {
      oqa::ServiceEntry entry;
      entry.id = zeph::IAnomalyDetectorReport::kIid;
      // The report is declared outside the loop and so outlives the entries that refer to it in
      // each round.
      entry.object.copy_from(&report);
      services.push_back(std::move(entry));
    }
    // The id is arbitrary; what counts is the null object, placed after the valid report.
    if (c.null_entry) services.push_back(oqa::ServiceEntry{0x12345678, nullptr});
    // Starts as true, so the call has to clear it itself when no stop was asked for.
    bool canceled = true;
    const oqa::types::vector_t<ScannerParameters> records =
        Records({kScannerStartup, kScannerCustom});
    EXPECT_EQ(engine_->ScanAnomalies(&records, &services, &canceled), oqa::rc::kOk);
    EXPECT_FALSE(canceled);
    EXPECT_EQ(startup.scans + custom.scans, c.scans);
    EXPECT_EQ(notifier_.Scanners(), c.events);
    if (c.null_entry) {
      int invalid = 0;
      for (const std::string& line : tracer_.Lines()) {
        invalid += line == "zph: avs: Can't create object processing context";
      }
      // Once for each of the two stages: the first failure does not end the pass.
      EXPECT_EQ(invalid, 2);
    }
    // The anomaly scan neither dispatches cloud requests nor waits for pended tasks.
    EXPECT_FALSE(Logged("zph: avs: rpnq: "));
    EXPECT_FALSE(Logged("pended async tasks"));
    engine_ = nullptr;
    tracer_.lines.clear();
    notifier_.Clear();
  }
}

// An empty list is an error here as it is for Scan, and the flag is still written. A stop before
// the first stage is no error: the scanner is announced as created, not started, and only the flag
// tells of it.
TEST_F(DriverTest, AnomalyScanEdges) {
  ScriptedScanner boot;
  boot.parameters = Parameters(kOsScannerActive, kScannerBoot);
  MakeDriver({&boot});
  oqa::types::vector_t<oqa::ServiceEntry> services;
  bool canceled = true;
  const oqa::types::vector_t<ScannerParameters> none;
  EXPECT_EQ(engine_->ScanAnomalies(&none, &services, &canceled), oqa::rc::kUnspecifiedError);
  EXPECT_FALSE(canceled);
  stop_.stop = true;
  const oqa::types::vector_t<ScannerParameters> records = Records({kScannerBoot});
  // Puts the factory back to its first scanner, so this call is handed the boot scanner from the
  // start of the list.
  factory_.next = 0;
  EXPECT_EQ(engine_->ScanAnomalies(&records, &services, &canceled), oqa::rc::kOk);
  EXPECT_TRUE(canceled);
  EXPECT_TRUE(Logged("zph: avs: Scan was canceled"));
  EXPECT_EQ(notifier_.Scanners(), (Events{"created Boot 8"}));
  // Disinfection has no threats to work on.
  const oqa::types::vector_t<oqa::objptr_t<IAvsThreat>> threats;
  // The records are valid here, so the refusal comes from the empty threat list.
  EXPECT_EQ(engine_->Disinfect(&records, &threats), oqa::rc::kInvalidArgument);
}

}  // namespace
}  // namespace zeph::avs::test
