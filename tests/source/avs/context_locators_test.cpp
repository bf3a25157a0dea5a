// The stage service locators: what they answer, the engine facade's contexts and size limits,
// progress and stop requests, the count of asynchronous object scans, and the restore and
// cleanup notifications.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver_test_support.h"
#include "source/avs/context_locators.h"

namespace zeph::avs::test {
namespace {

// Records the kinds it is asked for and the objects its I/O contexts scan.
class KindEngineImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                       public oqa::Implements<avengine::IEngine> {
 public:
  // Implements both the I/O and the memory kind, so CreateContext can build the same class for
  // either and let QueryInterface decide.
  class ContextImpl
      : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
        public oqa::Implements<avengine::IIOScanContext, avengine::IKernelMemoryContext> {
   public:
    oqa::result_t ScanIo(oqa::IIO*, const avengine::ScanIoSettings*) override {
      ++engine->scans;
      return oqa::rc::kOk;
    }
    oqa::result_t Scan() override { return oqa::rc::kOk; }
    // Not owned. CreateContext sets it right after creation, and ScanIo uses it without a check,
    // so a context must not be used without it or after the engine is gone.
    KindEngineImpl* engine = nullptr;
  };
  oqa::result_t CreateContext(oqa::IServiceLocator*, oqa::IPropertyBag*, oqa::iid_t iid,
                              void** out) override {
    // Recorded before the context is built, so a kind that QueryInterface then refuses is listed
    // as well.
    kinds.push_back(iid);
    auto* context = oqa::ObjectCreator<ContextImpl, oqa::SimpleObjectFactory>::New();
    context->engine = this;
    const oqa::result_t r = context->QueryInterface(iid, out);
    // Drops the reference held since creation. On success the caller's reference from
    // QueryInterface keeps the context alive, and on a refusal this frees it.
    context->Release();
    return r;
  }
  std::vector<oqa::iid_t> kinds;
  int scans = 0;
};
using KindEngine = oqa::AutoObject<KindEngineImpl>;

// A scan callback whose stop answer and progress the test sees.
class StageScanCallbackImpl : public RecordingScanCallbackImpl {
 public:
  explicit StageScanCallbackImpl(RecordingCallbacks* record) : RecordingScanCallbackImpl(record) {}
  bool IsStopRequested() override { return stop; }
  void OnProgress(std::uint32_t percent) override { progress.push_back(percent); }
  // Read on each IsStopRequested call, so a test can change the answer while a stage is alive.
  bool stop = false;
  std::vector<std::uint32_t> progress;
};
using StageScanCallback = oqa::AutoObject<StageScanCallbackImpl>;

// Shared by the restore and cleanup recorders. A cleanup result has no action and stores 0, and
// the final cleanup record has no path and stores an empty string.
struct RestoreEvent {
  std::string path;
  std::uint32_t action;
  std::uint32_t result;
};

class RecordingRestoreCallbackImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                                     public oqa::Implements<IObjectRestoreCallback> {
 public:
  void OnRestoreStarted(IAvsObject*) override {}
  void OnRestoreResult(IAvsObject* object, const ObjectDisinfectionResult* result) override {
    // Copies the path and the numbers out, so the events do not depend on the object or the result
    // after the call.
    events.push_back({PathOf(object), result->action, result->result});
  }
  std::vector<RestoreEvent> events;
};
using RecordingRestoreCallback = oqa::AutoObject<RecordingRestoreCallbackImpl>;

class RecordingCleanupCallbackImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                                     public oqa::Implements<IObjectCleanupCallback> {
 public:
  void OnCleanupStarted() override {}
  void OnCleanupResult(const char16_t* path, std::uint32_t result) override {
    events.push_back({Utf8(oqa::types::u16string_t(path)), 0, result});
  }
  void OnCleanupFinished(const ObjectDisinfectionResult* result) override {
    finished.push_back({"", result->action, result->result});
  }
  std::vector<RestoreEvent> events;
  // Kept apart from events so a test can tell when the final record arrives, independent of the
  // single results.
  std::vector<RestoreEvent> finished;
};
using RecordingCleanupCallback = oqa::AutoObject<RecordingCleanupCallbackImpl>;

// Counts how often it is asked for each id.
class CountingParentImpl : public KeyedLocatorImpl {
 public:
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override {
    // Counts before forwarding, so failed requests count too. The service key is ignored: requests
    // for one id under different keys add up.
    ++asked[iid];
    return KeyedLocatorImpl::GetService(iid, key, out);
  }
  // Reading an id that was never asked for inserts 0, which lets the tests compare with zero
  // directly.
  std::map<oqa::iid_t, int> asked;
};
using CountingParent = oqa::AutoObject<CountingParentImpl>;

class ContextLocatorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_.allocator = &allocator_;
    parent_.tracer = &tracer_;
    // The engine is found only under its id together with its service key. One test removes this
    // entry again to see the facade fail.
    parent_.Add(avengine::IEngine::kIid, avengine::kEngineServiceKey, &engine_);
    ASSERT_EQ(CreateContextLocatorFactory(&parent_, factory_.put()), oqa::rc::kOk);
  }
  void TearDown() override {
    // The factory is a fixture member and would otherwise live past this check. Once it is
    // released, the allocator must have nothing live, so a leaked stage fails the test that leaked
    // it.
    factory_ = nullptr;
    EXPECT_EQ(allocator_.live.load(), 0);
  }
  // The context of a stage of the scanner with these types.
  ObjectProcessingContext Context(std::uint8_t type) {
    // Set before Init is given the scanner. All contexts share scanner_, so each call also
    // replaces the parameters seen through earlier ones.
    scanner_.parameters = Parameters(kOsScannerActive, type, nullptr, u"/scan");
    ObjectProcessingContext context;
    EXPECT_EQ(context.Init(&allocator_, &scanner_), oqa::rc::kOk);
    return context;
  }
  oqa::objptr_t<oqa::IServiceLocator> ScanStage(std::uint8_t type) {
    oqa::objptr_t<oqa::IServiceLocator> stage;
    EXPECT_EQ(
        factory_->CreateEnumContextLocator(&parent_, &scan_callback_, Context(type), stage.put()),
        oqa::rc::kOk);
    return stage;
  }
  // Searches all lines since the last clear. A test that runs several stages clears the tracer
  // between them, or an earlier stage could satisfy a later check.
  bool Logged(const std::string& needle) {
    for (const std::string& line : tracer_.Lines()) {
      if (line.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  // Returns whole lines in order, for checks on the exact wording and on how many there are.
  std::vector<std::string> LinesWith(const std::string& needle) {
    std::vector<std::string> out;
    for (const std::string& line : tracer_.Lines()) {
      if (line.find(needle) != std::string::npos) out.push_back(line);
    }
    return out;
  }

  // The allocator comes first and so is destroyed last, after everything that may hold its memory.
  // record_ has to stand before the two callbacks, which take its address.
  oqa::test::CountingAllocator allocator_;
  oqa::test::RecordingTracer tracer_;
  CountingParent parent_;
  KindEngine engine_;
  ScriptedScanner scanner_;
  RecordingCallbacks record_;
  StageScanCallback scan_callback_{&record_};
  RecordingCureCallback cure_callback_{&record_};
  oqa::objptr_t<IContextLocatorFactory> factory_;
};

TEST_F(ContextLocatorsTest, ServicesOfAScanStage) {
  MemoryIo refusing(1);  // answers only its own interfaces
  ObjectProcessingContext context = Context(kScannerCustom);
  // Lists an object under an id it does not implement, so the lookup finds the entry but the query
  // on it fails.
  ASSERT_TRUE(context.AddService(0x11112222, static_cast<oqa::IIO*>(&refusing)));
  oqa::objptr_t<oqa::IServiceLocator> stage;
  ASSERT_EQ(factory_->CreateEnumContextLocator(&parent_, &scan_callback_, context, stage.put()),
            oqa::rc::kOk);

  // The engine under its own key is the stage's facade, never the engine.
  oqa::objptr_t<avengine::IEngine> facade;
  ASSERT_EQ(oqa::GetServiceAs(stage.get(), avengine::kEngineServiceKey, facade), oqa::rc::kOk);
  EXPECT_NE(static_cast<void*>(facade.get()), static_cast<void*>(&engine_));
  EXPECT_EQ(static_cast<void*>(facade.get()),
            static_cast<void*>(oqa::QueryInterfaceAs<avengine::IEngine>(stage.get()).get()));
  // Neither creating the stage nor asking it for the engine reaches the parent. The real engine is
  // fetched only when the facade creates a context.
  EXPECT_EQ(parent_.asked[avengine::IEngine::kIid], 0);

  auto scanner = oqa::GetServiceAs<IScanner>(stage.get());
  EXPECT_EQ(static_cast<void*>(scanner.get()), static_cast<void*>(&scanner_));

  // An entry whose object refuses its id ends the search.
  void* out = &refusing;
  EXPECT_EQ(stage->GetService(0x11112222, 0, &out), oqa::rc::kInterfaceNotSupported);
  EXPECT_EQ(out, nullptr);
  // A listed entry is final: although its object refused, the parent is not tried as a fallback.
  EXPECT_EQ(parent_.asked[0x11112222], 0);

  // Anything else comes from the parent; the counters are reached only by QueryInterface.
  EXPECT_TRUE(oqa::GetServiceAs<oqa::ITracer>(stage.get()));
  // GetService passes this id on to the parent, which has no such service, although the stage
  // itself implements the interface.
  EXPECT_FALSE(oqa::GetServiceAs<IAsyncTasksWaiter>(stage.get()));
  EXPECT_TRUE(oqa::QueryInterfaceAs<IAsyncTasksWaiter>(stage.get()));
}

// The stage answers its allocator and tracer itself, without the parent, unless its services
// list either id: the listed entry answers then, as for any other id.
TEST_F(ContextLocatorsTest, AStageAnswersItsAllocatorAndTracerAfterItsListedServices) {
  oqa::objptr_t<oqa::IServiceLocator> plain = ScanStage(kScannerCustom);
  MemoryIo refusing(1);
  ObjectProcessingContext context = Context(kScannerCustom);
  ASSERT_TRUE(context.AddService(oqa::IAllocator::kIid, static_cast<oqa::IIO*>(&refusing)));
  oqa::objptr_t<oqa::IServiceLocator> listing;
  ASSERT_EQ(factory_->CreateEnumContextLocator(&parent_, &scan_callback_, context, listing.put()),
            oqa::rc::kOk);
  // Taken after both stages exist, so requests made while creating them do not count. From here on
  // the parent must not be asked for either id.
  const int allocator_asks = parent_.asked[oqa::IAllocator::kIid];
  const int tracer_asks = parent_.asked[oqa::ITracer::kIid];

  EXPECT_EQ(oqa::GetServiceAs<oqa::IAllocator>(plain.get()).get(), &allocator_);
  EXPECT_EQ(oqa::GetServiceAs<oqa::ITracer>(plain.get()).get(), &tracer_);
  void* out = &refusing;
  // The listed entry comes before the stage's own allocator, and its refusal is not replaced by
  // that allocator.
  EXPECT_EQ(listing->GetService(oqa::IAllocator::kIid, 0, &out), oqa::rc::kInterfaceNotSupported);
  EXPECT_EQ(out, nullptr);
  // Listing one of the two ids leaves the other alone: this stage still answers its own tracer.
  EXPECT_EQ(oqa::GetServiceAs<oqa::ITracer>(listing.get()).get(), &tracer_);
  EXPECT_EQ(parent_.asked[oqa::IAllocator::kIid], allocator_asks);
  EXPECT_EQ(parent_.asked[oqa::ITracer::kIid], tracer_asks);
}

TEST_F(ContextLocatorsTest, TheFacadeAsksTheEngineForItsKindOfContext) {
  oqa::objptr_t<oqa::IServiceLocator> stage = ScanStage(kScannerCustom);
  auto facade = oqa::QueryInterfaceAs<avengine::IEngine>(stage.get());
  ASSERT_TRUE(facade);
  oqa::objptr_t<avengine::IIOContext> io_context;
  // The caller asks for the general I/O kind, and a scan stage passes the request to the engine as
  // the scan kind.
  ASSERT_EQ(facade->CreateContext(stage.get(), nullptr, avengine::IIOContext::kIid,
                                  io_context.put_void()),
            oqa::rc::kOk);
  EXPECT_EQ(engine_.kinds, (std::vector<oqa::iid_t>{avengine::IIOScanContext::kIid}));
  // The scanner gets the proxy, which answers the kind it asked for.
  EXPECT_TRUE(oqa::QueryInterfaceAs<avengine::IIOScanContext>(io_context.get()));

  oqa::objptr_t<avengine::IKernelMemoryContext> memory;
  EXPECT_EQ(facade->CreateContext(stage.get(), nullptr, avengine::IKernelMemoryContext::kIid,
                                  memory.put_void()),
            oqa::rc::kOk);
  EXPECT_TRUE(oqa::QueryInterfaceAs<avengine::ICureKernelMemoryContext>(memory.get()));

  void* other = nullptr;
  EXPECT_EQ(facade->CreateContext(stage.get(), nullptr, 0x12345678, &other),
            oqa::rc::kNotSupported);
  EXPECT_EQ(other, nullptr);
  // Still the two kinds from above, so the unknown one was turned down by the facade before the
  // engine was asked.
  EXPECT_EQ(engine_.kinds.size(), 2u);
  EXPECT_EQ(facade->CreateContext(nullptr, nullptr, avengine::IIOContext::kIid, &other),
            oqa::rc::kInvalidArgument);

  // The stage already exists and has created contexts, yet the next call fails. The facade
  // therefore looks the engine up for each context and does not keep it from the first time.
  parent_.Remove(avengine::IEngine::kIid, avengine::kEngineServiceKey);
  EXPECT_EQ(facade->CreateContext(stage.get(), nullptr, avengine::IIOContext::kIid, &other),
            oqa::rc::kInterfaceNotSupported);
  EXPECT_TRUE(Logged("zph: avs: sl: Can't query avengine with error 0x80000001"));
}

TEST_F(ContextLocatorsTest, FileStagesLimitTheObjectSizeFromTheSettings) {
  const std::string folder = oqa::test::MakeTempFolder("zeph-avs-stage-settings");
  ASSERT_FALSE(folder.empty());
  struct Case {
    std::uint8_t type;
    bool with_settings;
    // True for the custom, startup and EFI types when settings exist. Memory and boot stages
    // ignore the limit, and so does a custom stage without settings.
    bool limited;
  };
  const Case cases[] = {{kScannerCustom, true, true}, {kScannerStartup, true, true},
                        {kScannerEfi, true, true},    {kScannerMemory, true, false},
                        {kScannerBoot, true, false},  {kScannerCustom, false, false}};
  // Twice the 1000 handed to the settings, so each stage that applies the limit has to refuse it.
  MemoryIo big(2000);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    std::unique_ptr<ShippedSettings> settings;
    if (c.with_settings) settings = std::make_unique<ShippedSettings>(parent_, folder, 1000);
    oqa::objptr_t<oqa::IServiceLocator> stage = ScanStage(c.type);
    // The engine counts over all cases, so only the difference tells whether this one reached it.
    const int scans = engine_.scans;
    // The same object serves every case, so it is rewound before each scan.
    big.position = 0;
    EXPECT_EQ(ScanThroughStage(stage.get(), &big, "/scan/big.bin"),
              c.limited ? avengine::kResultLimitReached : oqa::rc::kOk);
    // A limited object is refused before the engine's ScanIo runs, and not after a scan whose
    // result is thrown away.
    EXPECT_EQ(engine_.scans - scans, c.limited ? 0 : 1);
    EXPECT_EQ(Logged("zph: avs: sl: File </scan/big.bin> is too big"), c.limited);
    // The stage goes first and then the settings it was created with. The last case runs without
    // settings and needs those of the earlier cases to be gone.
    stage = nullptr;
    settings = nullptr;
    tracer_.lines.clear();
  }
  oqa::test::RemoveTempFolder(folder);
}

TEST_F(ContextLocatorsTest, ProgressAndStopRequests) {
  oqa::objptr_t<oqa::IServiceLocator> stage = ScanStage(kScannerStartup);
  auto progress = oqa::QueryInterfaceAs<startup_scanner::IProgressCallback>(stage.get());
  auto yield = oqa::QueryInterfaceAs<avengine::IYieldHandler>(stage.get());
  ASSERT_TRUE(progress && yield);
  // A total of zero would mean dividing by zero, so it is refused. The list checked below has two
  // entries, which shows that this call never reached the callback.
  EXPECT_EQ(progress->OnProgress(5, 0), oqa::rc::kInvalidArgument);
  EXPECT_EQ(progress->OnProgress(1, 4), oqa::rc::kOk);
  EXPECT_EQ(progress->OnProgress(2, 3), oqa::rc::kOk);
  // The percentage is rounded down: 1 of 4 gives 25, and 2 of 3 gives 66 and not 67.
  EXPECT_EQ(scan_callback_.progress, (std::vector<std::uint32_t>{25, 66}));
  EXPECT_EQ(yield->Yield(), oqa::rc::kOk);
  // The same yield handler changes its answer, so the callback is asked at each Yield and not just
  // once for the stage.
  scan_callback_.stop = true;
  EXPECT_EQ(yield->Yield(), oqa::rc::kCancelled);

  // A cure stage has no scan callback: no progress, and nothing stops it.
  oqa::objptr_t<oqa::IServiceLocator> cure;
  ASSERT_EQ(factory_->CreateCureContextLocator(&parent_, &cure_callback_, Context(kScannerCustom),
                                               cure.put()),
            oqa::rc::kOk);
  EXPECT_EQ(oqa::QueryInterfaceAs<startup_scanner::IProgressCallback>(cure.get())->OnProgress(1, 2),
            oqa::rc::kNotInitialized);
  EXPECT_EQ(oqa::QueryInterfaceAs<avengine::IYieldHandler>(cure.get())->Yield(), oqa::rc::kOk);
}

TEST_F(ContextLocatorsTest, WaitingForPendedTasks) {
  {
    oqa::objptr_t<oqa::IServiceLocator> stage = ScanStage(kScannerCustom);
    EXPECT_EQ(oqa::QueryInterfaceAs<IAsyncTasksWaiter>(stage.get())->WaitPendedTasks(),
              oqa::rc::kOk);
    // Comparing the whole list shows that this is the only line about pended tasks when none was
    // added.
    EXPECT_EQ(LinesWith("pended async task"),
              (std::vector<std::string>{"zph: avs: sl: All pended async tasks (0) has been done"}));
  }
  tracer_.lines.clear();
  {
    oqa::objptr_t<oqa::IServiceLocator> stage = ScanStage(kScannerCustom);
    auto counter = oqa::QueryInterfaceAs<IAsyncTaskNotifier>(stage.get());
    // Added before the thread starts and before the wait. Otherwise the wait could find no active
    // task and return at once.
    ASSERT_EQ(counter->AddPendedTask(), oqa::rc::kOk);
    // The sleep makes it likely that the wait is already blocking when the task is removed. If the
    // removal comes first, the results are the same, so the test does not depend on timing.
    std::thread engine([&counter] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      counter->RemovePendedTask();
    });
    EXPECT_EQ(oqa::QueryInterfaceAs<IAsyncTasksWaiter>(stage.get())->WaitPendedTasks(),
              oqa::rc::kOk);
    // Joined before the log is checked, so the thread's removal has finished, and before counter,
    // which it captures by reference, goes out of scope.
    engine.join();
    // The total counts every task added and does not fall, while active follows those still
    // running. One task gives 1 and 1 here, then 1 and 0 once it is removed.
    EXPECT_TRUE(Logged("zph: avs: sl: Add pended async task (total = 1, active = 1) for 0x"));
    EXPECT_TRUE(Logged("zph: avs: sl: Remove pended async task (total = 1, active = 0) for 0x"));
    EXPECT_TRUE(Logged("zph: avs: sl: All pended async tasks (1) has been done"));
  }
  tracer_.lines.clear();
  {
    oqa::objptr_t<oqa::IServiceLocator> stage = ScanStage(kScannerCustom);
    auto counter = oqa::QueryInterfaceAs<IAsyncTaskNotifier>(stage.get());
    ASSERT_EQ(counter->AddPendedTask(), oqa::rc::kOk);
    scan_callback_.stop = true;
    EXPECT_EQ(oqa::QueryInterfaceAs<avengine::IYieldHandler>(stage.get())->Yield(),
              oqa::rc::kCancelled);
    // Returns at once although a task is still active.
    EXPECT_EQ(oqa::QueryInterfaceAs<IAsyncTasksWaiter>(stage.get())->WaitPendedTasks(),
              oqa::rc::kOk);
    EXPECT_TRUE(Logged("zph: avs: sl: Scan was canceled, skip async tasks waiting"));
    // Leaving early must not be logged as if the tasks had completed.
    EXPECT_FALSE(Logged("has been done"));
    // Balances the add above, so the stage is not released with an active task on its count.
    counter->RemovePendedTask();
  }
}

TEST_F(ContextLocatorsTest, InvalidContextsAreRefused) {
  ObjectProcessingContext context = Context(kScannerCustom);
  // Init has just succeeded, so this field alone makes the context invalid.
  context.parameters.osScannerType = kOsScannerUnknown;
  oqa::objptr_t<oqa::IServiceLocator> stage;
  EXPECT_EQ(factory_->CreateEnumContextLocator(&parent_, &scan_callback_, context, stage.put()),
            oqa::rc::kInvalidArgument);
  EXPECT_TRUE(Logged("zph: avs: sl: Object processing context is invalid"));
  // Each refusal logs two lines: the shared reason, and one naming the kind of stage with the
  // error code that the factory returns.
  EXPECT_TRUE(Logged("zph: avs: sl: Can't init enum context SL with error 0x80000046"));
  RecordingRestoreCallback restore;
  EXPECT_EQ(factory_->CreateRestoreContextLocator(&parent_, &restore, context, stage.put()),
            oqa::rc::kInvalidArgument);
  EXPECT_TRUE(Logged("zph: avs: sl: Can't init restore context SL with error 0x80000046"));
  EXPECT_FALSE(stage);
  EXPECT_EQ(factory_->CreateEnumContextLocator(nullptr, &scan_callback_, context, stage.put()),
            oqa::rc::kInvalidArgument);
}

TEST_F(ContextLocatorsTest, RestoreNotifications) {
  RecordingRestoreCallback callback;
  oqa::objptr_t<oqa::IServiceLocator> stage;
  ASSERT_EQ(factory_->CreateRestoreContextLocator(&parent_, &callback, Context(kScannerStartup),
                                                  stage.put()),
            oqa::rc::kOk);
  // Both interfaces belong to one stage and must act alike. The second takes one more leading
  // argument, 77 below, which does not affect the outcome.
  auto notify = oqa::QueryInterfaceAs<startup_scanner::ICleanupNotifications>(stage.get());
  auto notify2 = oqa::QueryInterfaceAs<startup_scanner::ICleanupNotifications2>(stage.get());
  ASSERT_TRUE(notify && notify2);
  struct Case {
    std::uint32_t kind;
    oqa::result_t result;
    std::uint32_t reported;  // 0: the callback is not called
  };
  // Only kinds 4 and 5 mean something to a restore stage. The others return kUnexpected, and the
  // callback hears nothing of them.
  const Case cases[] = {{0, oqa::rc::kUnexpected, 0},       {1, oqa::rc::kUnexpected, 0},
                        {2, oqa::rc::kUnexpected, 0},       {3, oqa::rc::kUnexpected, 0},
                        {4, oqa::rc::kOk, kResultRestored}, {5, oqa::rc::kOk, kResultRestoreFailed},
                        {6, oqa::rc::kUnexpected, 0}};
  for (const bool second : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.kind);
      // Cleared for each case, so the check for exactly one event sees only the call just made.
      callback.events.clear();
      const oqa::result_t r = second ? notify2->Notify(77, c.kind, 9, u"/etc/x.desktop")
                                     : notify->Notify(c.kind, 9, u"/etc/x.desktop");
      EXPECT_EQ(r, c.result);
      if (c.reported == 0) {
        EXPECT_TRUE(callback.events.empty());
        continue;
      }
      ASSERT_EQ(callback.events.size(), 1u);
      EXPECT_EQ(callback.events[0].path, "/etc/x.desktop");
      EXPECT_EQ(callback.events[0].action, kActionRestore);
      EXPECT_EQ(callback.events[0].result, c.reported);
    }
  }
  // Kind 4 would be reported, so the refusal comes from the null path alone.
  EXPECT_EQ(notify->Notify(4, 0, nullptr), oqa::rc::kInvalidArgument);
}

TEST_F(ContextLocatorsTest, CleanupNotificationsAndTheFinalRecord) {
  RecordingCleanupCallback callback;
  {
    // The stage lives in an inner block and the callback outside it, because the final record is
    // sent when the stage is released and the callback must still exist then.
    oqa::objptr_t<oqa::IServiceLocator> stage;
    ASSERT_EQ(factory_->CreateCleanupContextLocator(&parent_, &callback, Context(kScannerStartup),
                                                    stage.put()),
              oqa::rc::kOk);
    auto notify = oqa::QueryInterfaceAs<startup_scanner::ICleanupNotifications>(stage.get());
    auto notify2 = oqa::QueryInterfaceAs<startup_scanner::ICleanupNotifications2>(stage.get());
    ASSERT_TRUE(notify && notify2);
    // Unlike a restore stage, cleanup accepts every kind from 0 to 5. Kinds 1, 3 and 5 are all
    // reported as a failed cure, so 5 gives a different result here than in a restore.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, kResultDeleted},    {1, kResultCureFailed}, {2, kResultCured},
        {3, kResultCureFailed}, {4, kResultRestored},   {5, kResultCureFailed}};
    for (const auto& [kind, result] : cases) {
      callback.events.clear();
      EXPECT_EQ(notify->Notify(kind, 0, u"/etc/y"), oqa::rc::kOk);
      EXPECT_EQ(notify2->Notify(1, kind, 0, u"/etc/y"), oqa::rc::kOk);
      // One event for each of the two interfaces, both with the same result.
      ASSERT_EQ(callback.events.size(), 2u) << kind;
      EXPECT_EQ(callback.events[0].result, result) << kind;
      EXPECT_EQ(callback.events[1].result, result) << kind;
    }
    EXPECT_EQ(notify->Notify(6, 0, u"/etc/y"), oqa::rc::kUnexpected);
    // This stage has no scan callback to ask, so nothing can stop it and Yield succeeds.
    EXPECT_EQ(oqa::QueryInterfaceAs<avengine::IYieldHandler>(stage.get())->Yield(), oqa::rc::kOk);
    // Twelve results have been reported, but the final record has to wait until the stage goes.
    EXPECT_TRUE(callback.finished.empty());
  }
  // Releasing the stage sends the record once. It carries the skip action and result 0, whatever
  // single results came before.
  ASSERT_EQ(callback.finished.size(), 1u);
  EXPECT_EQ(callback.finished[0].action, kActionSkip);
  EXPECT_EQ(callback.finished[0].result, 0u);
}

}  // namespace
}  // namespace zeph::avs::test
