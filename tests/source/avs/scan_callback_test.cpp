// The threat registration callback: one entry per operating-system object chosen by danger, scan
// area and curability, false alarms, the events passed on, concurrent registration, and the
// anomaly-detection callback.
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "source/avs/scan_callback.h"
#include "verification_test_support.h"

namespace zeph::avs {
namespace {

using test::Detection;
using test::FactsEnvironment;
using test::MakeDetection;
using test::MemoryIo;
using test::Std;

class ScanCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateScanCallback(&env_.locator, IObjectScanCallback::kIid, callback_.put_void()),
              oqa::rc::kOk);
    ASSERT_EQ(Callback()->Init(&stop_, &notifier_, &cloud_, &outcome_), oqa::rc::kOk);
  }
  void TearDown() override {
    callback_ = nullptr;
    outcome_.threats.clear();
  }
  ScanCallback* Callback() { return static_cast<ScanCallback*>(callback_.get()); }

  std::vector<std::string> EntryNames() {
    std::vector<std::string> names;
    for (const oqa::objptr_t<IAvsThreat>& threat : outcome_.threats) {
      oqa::types::u16string_t name;
      EXPECT_EQ(threat->GetDetectName(&name), oqa::rc::kOk);
      names.emplace_back(name.begin(), name.end());
    }
    return names;
  }

  FactsEnvironment env_;
  test::StopFlag stop_;
  test::NotificationRecorder notifier_;
  test::CloudRecorder cloud_;
  ScanOutcome outcome_;
  oqa::objptr_t<IObjectScanCallback> callback_;
};

TEST_F(ScanCallbackTest, OneEntryPerObject) {
  struct Step {
    const char16_t* path;
    std::uint8_t scanner;
    std::uint32_t danger;
    std::uint32_t curability;
    const char16_t* name;
    bool skipped;
  };
  static const struct {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> entries;
    std::vector<const char*> lines;  // behind "zph: avs: callback: "
  } cases[] = {
      {"more dangerous replaces in place",
       {{u"/srv/a", kScannerCustom, 2, 0, u"first", false},
        {u"/srv/a", kScannerCustom, 1, 0, u"second", false}},
       {"second"},
       {"Threat <first> is already found on the same object </srv/a>",
        "Old threat was be replaced"}},
      {"equally dangerous, more curable replaces",
       {{u"/srv/a", kScannerCustom, 1, 1, u"first", false},
        {u"/srv/a", kScannerCustom, 1, 0, u"second", false}},
       {"second"},
       {"Old threat was be replaced"}},
      {"equally dangerous, less curable is dropped",
       {{u"/srv/a", kScannerCustom, 1, 0, u"first", false},
        {u"/srv/a", kScannerCustom, 1, 1, u"second", true}},
       {"first"},
       {"New threat skipped due to less or equal curability"}},
      {"equal in both: the first stays",
       {{u"/srv/a", kScannerCustom, 1, 1, u"first", false},
        {u"/srv/a", kScannerCustom, 1, 1, u"second", true}},
       {"first"},
       {"New threat skipped due to less or equal curability", "Threat was registered"}},
      {"startup replaces custom whatever the curability",
       {{u"/srv/a", kScannerCustom, 1, 0, u"first", false},
        {u"/srv/a", kScannerStartup, 1, 1, u"second", false}},
       {"second"},
       {"Startup threat has higher priority", "Old threat was be replaced"}},
      {"custom after startup: the curability decides",
       {{u"/srv/a", kScannerStartup, 1, 0, u"first", false},
        {u"/srv/a", kScannerCustom, 1, 1, u"second", true},
        {u"/srv/b", kScannerStartup, 1, 1, u"third", false},
        {u"/srv/b", kScannerCustom, 1, 0, u"fourth", false}},
       {"first", "fourth"},
       {}},
      {"less dangerous startup is dropped",
       {{u"/srv/a", kScannerCustom, 0, 1, u"first", false},
        {u"/srv/a", kScannerStartup, 2, 0, u"second", true}},
       {"first"},
       {"New threat skipped due to less danger"}},
      {"keys differing in case are two objects",
       {{u"/srv/File", kScannerCustom, 1, 1, u"first", false},
        {u"/srv/file", kScannerCustom, 1, 1, u"second", false}},
       {"first", "second"},
       {"New threat was added"}},
      {"the order of first registration stays",
       {{u"/srv/a", kScannerCustom, 2, 1, u"first", false},
        {u"/srv/b", kScannerCustom, 2, 1, u"second", false},
        {u"/proc/memory", kScannerMemory, 2, 1, u"third", false},
        {u"/srv/a", kScannerCustom, 0, 1, u"fourth", false}},
       {"fourth", "second", "third"},
       {}},
      {"a false alarm as detection",
       {{u"/srv/a", kScannerCustom, 5, 0, u"first", true}},
       {},
       {"Can't verify threat with error 0x80000040"}},
      {"a silent detection",
       {{u"/srv/a", kScannerCustom, 4, 0, u"first", true}},
       {},
       {"Bases threat wasn't verified"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    outcome_.threats.clear();
    env_.ClearLines();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& step = c.steps[i];
      Detection d = MakeDetection(&env_.locator, step.path, step.scanner, step.danger,
                                  step.curability, step.name);
      MemoryIo io(32);
      bool skipped = !step.skipped;
      callback_->OnThreat(d.object.get(), &io, d.threat.get(), &skipped);
      EXPECT_EQ(skipped, step.skipped);
      for (const oqa::objptr_t<IAvsThreat>& entry : outcome_.threats) {
        EXPECT_NE(entry.get(), d.threat.get());  // the list holds copies
      }
    }
    EXPECT_EQ(EntryNames(), c.entries);
    for (const char* line : c.lines) {
      EXPECT_TRUE(env_.HasLine(std::string("zph: avs: callback: ") + line))
          << line << "\n"
          << ::testing::PrintToString(env_.tracer.Lines());
    }
  }
  EXPECT_TRUE(notifier_.events.empty());  // detections reach the task through the outcome only
}

TEST_F(ScanCallbackTest, EventsPassOnOnceInitialised) {
  Detection d = MakeDetection(&env_.locator, u"/srv/a", kScannerCustom, 0, 0);
  ObjectScanResult result;
  result.status = kScanInfected;
  callback_->OnObjectScanStarted(d.object.get());
  callback_->OnObjectScanStarted(nullptr);
  callback_->OnObjectScanFinished(d.object.get(), &result);
  callback_->OnObjectScanFinished(nullptr, &result);
  callback_->OnProgress(42);
  EXPECT_EQ(notifier_.events, (std::vector<std::string>{"scan started", "scan finished 7"}));
  EXPECT_EQ(notifier_.progress, (std::vector<std::uint32_t>{42}));
  EXPECT_FALSE(callback_->IsStopRequested());
  stop_.stop = true;
  EXPECT_TRUE(callback_->IsStopRequested());
  EXPECT_EQ(Callback()->Init(&stop_, &notifier_, &cloud_, &outcome_), oqa::rc::kAlreadyDone);

  // Not initialised: stop is answered, nothing passes and nothing is registered.
  oqa::objptr_t<IObjectScanCallback> fresh;
  ASSERT_EQ(CreateScanCallback(&env_.locator, 0, fresh.put_void()), oqa::rc::kOk);
  auto* raw = static_cast<ScanCallback*>(fresh.get());
  EXPECT_TRUE(fresh->IsStopRequested());
  fresh->OnProgress(1);
  fresh->OnObjectScanStarted(d.object.get());
  MemoryIo io(8);
  bool skipped = false;
  fresh->OnThreat(d.object.get(), &io, d.threat.get(), &skipped);
  EXPECT_TRUE(skipped);
  EXPECT_EQ(notifier_.progress.size(), 1u);
  for (const auto& args :
       {std::make_tuple(false, true, true, true), std::make_tuple(true, false, true, true),
        std::make_tuple(true, true, false, true), std::make_tuple(true, true, true, false)}) {
    EXPECT_EQ(
        raw->Init(std::get<0>(args) ? &stop_ : nullptr, std::get<1>(args) ? &notifier_ : nullptr,
                  std::get<2>(args) ? &cloud_ : nullptr, std::get<3>(args) ? &outcome_ : nullptr),
        oqa::rc::kInvalidArgument);
  }
  fresh = nullptr;
  void* none = &io;
  EXPECT_EQ(CreateScanCallback(&env_.locator, 0x12345678, &none), oqa::rc::kInterfaceNotSupported);
  EXPECT_EQ(none, nullptr);
  const auto lines = env_.tracer.Lines();
  const auto count_ending = [&](const char* end) {
    int n = 0;
    for (const std::string& line : lines) {
      n += line.rfind("zph: avs: callback: ScanCallback 0x", 0) == 0 &&
           line.size() > std::strlen(end) &&
           line.compare(line.size() - std::strlen(end), std::strlen(end), end) == 0;
    }
    return n;
  };
  EXPECT_EQ(count_ending(" was created"), 3);
  EXPECT_EQ(count_ending(" was destroyed"), 2);
}

TEST_F(ScanCallbackTest, FalseAlarmsAreNeverRegistered) {
  static const struct {
    const char* name;
    std::uint8_t scanner;
    bool with_io;
    std::uint32_t reason;
    bool hashed;
    bool sent;
    const char* line;  // behind "zph: avs: callback: "
  } cases[] = {
      {"memory, cloud good", kScannerMemory, false, 2, false, true,
       "Skip calc hashes for scanner type <Memory> for object </srv/good>"},
      {"boot, allow list", kScannerBoot, true, 1, false, false,
       "Skip calc hashes for scanner type <Boot> for object </srv/good>"},
      {"custom without I/O", kScannerCustom, false, 2, false, false, nullptr},
      {"custom, allow list", kScannerCustom, true, 1, true, false, nullptr},
      {"startup, cloud good", kScannerStartup, true, 2, true, true,
       "Detected object is good by RPN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.ClearLines();
    test::CloudRecorder cloud;
    test::NotificationRecorder notifier;
    oqa::objptr_t<IObjectScanCallback> callback;
    ASSERT_EQ(CreateScanCallback(&env_.locator, 0, callback.put_void()), oqa::rc::kOk);
    ASSERT_EQ(
        static_cast<ScanCallback*>(callback.get())->Init(&stop_, &notifier, &cloud, &outcome_),
        oqa::rc::kOk);
    Detection d = MakeDetection(&env_.locator, u"/srv/good", c.scanner, 5, 0);
    ExtendedDetectInfo info;
    info.falseAlarmReason = c.reason;
    ASSERT_EQ(d.threat->SetExtendedDetectInfo(&info), oqa::rc::kOk);
    MemoryIo io(16);
    callback->OnFalseAlarm(d.threat.get(), c.with_io ? &io : nullptr);
    EXPECT_TRUE(
        env_.HasLine("zph: avs: callback: Detect for object </srv/good> is false alarm "
                     "due to reason <" +
                     std::to_string(c.reason) + ">"));
    EXPECT_EQ(d.object->HasHashes(), c.hashed);
    const std::vector<test::CloudCall> calls = cloud.Calls();
    EXPECT_EQ(calls.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_TRUE(calls[0].fa);
      EXPECT_EQ(calls[0].value, 1);
    }
    if (c.line) {
      EXPECT_TRUE(env_.HasLine(std::string("zph: avs: callback: ") + c.line));
    }
    if (!c.with_io && c.scanner == kScannerCustom) {
      int told = 0;
      for (const std::string& line : env_.tracer.Lines()) {
        told += line.rfind("zph: avs: callback: ", 0) == 0 &&
                line.find("ScanCallback 0x") == std::string::npos;
      }
      EXPECT_EQ(told, 1);  // only the false-alarm line
    }
    EXPECT_TRUE(outcome_.threats.empty());
    EXPECT_TRUE(notifier.events.empty());
    callback = nullptr;
  }
}

TEST_F(ScanCallbackTest, ConcurrentDetectionsLeaveOneEntryPerKey) {
  constexpr int kKeys = 16;
  constexpr int kThreads = 3;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kKeys; ++i) {
          const int k = (i * (t + 1) + round) % kKeys;
          const std::string path = "/proc/shared/" + std::to_string(k);
          oqa::types::u16string_t wide;
          oqa::text::MultiByteToUtf16(path.c_str(), wide);
          Detection d = MakeDetection(&env_.locator, wide.c_str(), kScannerMemory,
                                      static_cast<std::uint32_t>((t + round) % 3), 0);
          bool skipped = false;
          callback_->OnThreat(d.object.get(), nullptr, d.threat.get(), &skipped);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(outcome_.threats.size(), static_cast<std::size_t>(kKeys));
  std::set<std::u16string> keys;
  for (const oqa::objptr_t<IAvsThreat>& threat : outcome_.threats) {
    UniversalPath id;
    ASSERT_EQ(threat->GetObjectOsId(&id), oqa::rc::kOk);
    keys.insert(Std(id.path));
    EXPECT_EQ(threat->GetDangerLevel(), 0u);  // the most dangerous detection of each key won
  }
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(kKeys));
  EXPECT_EQ(cloud_.Calls().size(), static_cast<std::size_t>(kKeys * kThreads * 2));
}

TEST(AnomalyDetectorCallbackTest, PassesEventsOnAndReportsEveryDetectionSkipped) {
  FactsEnvironment env;
  test::StopFlag stop;
  test::NotificationRecorder notifier;
  oqa::objptr_t<IObjectScanCallback> callback;
  ASSERT_EQ(oqa::CreateObject<AnomalyDetectorCallback>(&env.locator, callback), oqa::rc::kOk);
  auto* raw = static_cast<AnomalyDetectorCallback*>(callback.get());
  EXPECT_TRUE(callback->IsStopRequested());
  EXPECT_EQ(raw->Init(&stop, nullptr), oqa::rc::kInvalidArgument);
  ASSERT_EQ(raw->Init(&stop, &notifier), oqa::rc::kOk);
  EXPECT_EQ(raw->Init(&stop, &notifier), oqa::rc::kAlreadyDone);
  EXPECT_FALSE(callback->IsStopRequested());

  Detection d = MakeDetection(&env.locator, u"/srv/a", kScannerCustom, 0, 0);
  MemoryIo io(8);
  bool skipped = false;
  callback->OnThreat(d.object.get(), &io, d.threat.get(), &skipped);
  EXPECT_TRUE(skipped);
  callback->OnFalseAlarm(d.threat.get(), &io);
  callback->OnObjectScanStarted(d.object.get());
  ObjectScanResult result;
  callback->OnObjectScanFinished(d.object.get(), &result);
  callback->OnProgress(9);
  EXPECT_EQ(notifier.events, (std::vector<std::string>{"scan started", "scan finished 0"}));
  EXPECT_EQ(notifier.progress, (std::vector<std::uint32_t>{9}));
  EXPECT_FALSE(d.object->HasHashes());
  EXPECT_FALSE(env.HasLineStarting("zph: avs: Verify threat"));
}

}  // namespace
}  // namespace zeph::avs
