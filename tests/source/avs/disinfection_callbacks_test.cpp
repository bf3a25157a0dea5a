// The cure, restore and clean-up callbacks: progress, the next action after a failed cure, the
// new threats that restore and clean-up results arrive on, and cure results from several
// threads at once.
#include <thread>

#include <gtest/gtest.h>

#include "source/avs/disinfection_callbacks.h"
#include "verification_test_support.h"

namespace zeph::avs {
namespace {

using test::Detection;
using test::FactsEnvironment;
using test::MakeDetection;
using test::Std;

using ThreatList = oqa::types::vector_t<oqa::objptr_t<IAvsThreat>>;

// The fixed times 111 and 222 are easy to recognise, so a test can tell a record that was passed
// on from one that was built anew.
ObjectDisinfectionResult CureRecord(std::uint32_t result) {
  ObjectDisinfectionResult record;
  record.startTime = 111;
  record.finishTime = 222;
  record.action = kActionCure;
  record.result = result;
  return record;
}

// The callback works on the threat list, the notifier and the progress counter through pointers.
// Tests declare the list before the callback, so the list is destroyed after it.
class CureCallbackTest : public ::testing::Test {
 protected:
  // The total is the divisor of the reported percentage. A failed creation or Init is recorded,
  // but the pointer is still returned.
  oqa::objptr_t<IObjectCureCallback> Make(ThreatList* threats, std::uint32_t total) {
    oqa::objptr_t<IObjectCureCallback> callback;
    EXPECT_EQ(oqa::CreateObject<CureCallback>(&env_.locator, callback), oqa::rc::kOk);
    EXPECT_EQ(
        static_cast<CureCallback*>(callback.get())->Init(&notifier_, threats, &progress_, total),
        oqa::rc::kOk);
    return callback;
  }
  // The list and the returned Detection refer to the same threat, so a test can watch through
  // either what the callback does to it. The actions are those the threat offers as a fallback.
  Detection Add(ThreatList& threats, const char16_t* path, std::vector<std::uint32_t> actions) {
    Detection d = MakeDetection(&env_.locator, path, kScannerCustom, 0, 0);
    for (const std::uint32_t action : actions) EXPECT_EQ(d.threat->AddAction(action), oqa::rc::kOk);
    threats.push_back(d.threat);
    return d;
  }

  FactsEnvironment env_;
  test::NotificationRecorder notifier_;
  // Counting starts at 1, not 0, so with a total of 5 the first cured object reports 2 * 100 / 5 =
  // 40.
  std::atomic<std::uint32_t> progress_{1};
};

// One callback handles the cases in order and its state carries over. Reordering the rows would
// change the expected progress and applied actions.
TEST_F(CureCallbackTest, CuredObjectsAdvanceTheProgressAndFailedOnesChooseTheNextAction) {
  ThreatList threats;
  Add(threats, u"/srv/one", {kActionRestore, kActionDelete});
  Add(threats, u"/srv/two", {kActionDelete});
  Add(threats, u"/srv/three", {});
  Add(threats, u"/srv/four", {kActionQuarantine});
  auto callback = Make(&threats, 5);
  // Cured and cure-on-reboot both count as success: the counter goes to 2 and 3 of 5, which gives
  // 40 and 60. A failure adds no entry. The third row fails an object cured before, and its
  // applied action stays at cure; /srv/three was never cured and stays at none.
  static const struct {
    const char16_t* path;
    std::uint32_t result;
    // Index into threats of the entry that the path should find.
    std::size_t threat;
    const char* line;  // behind "zph: avs: callback: "
    std::uint32_t applied;
    // After a failed cure restore is preferred to delete: /srv/one offers both and gets restore,
    // /srv/two has only delete, and /srv/three offers nothing and ends with skip.
    std::uint32_t pending;
    std::vector<std::uint32_t> progress;
  } cases[] = {
      {u"/srv/one", kResultCured, 0, "Object cured </srv/one>", kActionCure, kActionNone, {40}},
      {u"/srv/two",
       kResultCureOnReboot,
       1,
       "Object cured </srv/two>",
       kActionCure,
       kActionNone,
       {40, 60}},
      {u"/srv/one",
       kResultCureFailed,
       0,
       "Set restore action",
       kActionCure,
       kActionRestore,
       {40, 60}},
      {u"/srv/two",
       kResultProcessingError,
       1,
       "Set delete action",
       kActionCure,
       kActionDelete,
       {40, 60}},
      {u"/srv/three", kResultCureFailed, 2, "Set skip action", kActionNone, kActionSkip, {40, 60}},
      {u"/srv/four",
       kResultSkipped,
       3,
       "Object not cured </srv/four>",
       kActionNone,
       kActionSkip,
       {40, 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    // Lines and finished records are checked per case and cleared here. The progress list is left
    // alone, because each row expects its whole history.
    env_.ClearLines();
    notifier_.finished.clear();
    // A new detection with the same path stands for the object the engine reports. It is not the
    // one in the list, so the callback can only find the threat by its path.
    Detection object = MakeDetection(&env_.locator, c.path, kScannerCustom, 0, 0);
    const ObjectDisinfectionResult record = CureRecord(c.result);
    callback->OnCureResult(object.object.get(), &record);
    EXPECT_TRUE(env_.HasLine(std::string("zph: avs: callback: ") + c.line));
    EXPECT_EQ(threats[c.threat]->GetAppliedAction(), c.applied);
    EXPECT_EQ(threats[c.threat]->GetPendingAction(), c.pending);
    EXPECT_EQ(notifier_.progress, c.progress);
    // The record is passed on as received, on the matched threat.
    ASSERT_EQ(notifier_.finished.size(), 1u);
    EXPECT_EQ(notifier_.finished[0].threat.get(), threats[c.threat].get());
    // The record still says cure even where the callback has just chosen restore or delete. The
    // next action is kept on the threat only.
    EXPECT_EQ(notifier_.finished[0].result.action, static_cast<std::uint32_t>(kActionCure));
    EXPECT_EQ(notifier_.finished[0].result.result, c.result);
    EXPECT_EQ(notifier_.finished[0].result.startTime, 111);
  }
  // The initial 1 plus the two successful cures; the four other results did not move the counter.
  EXPECT_EQ(progress_.load(), 3u);
}

// Two entries share a path, and one result must settle only the first of them. The second keeps no
// pending action.
TEST_F(CureCallbackTest, OnlyTheFirstThreatOfAPathAndNothingWithoutOne) {
  ThreatList threats;
  Detection first = Add(threats, u"/srv/same", {kActionRestore});
  Detection second = Add(threats, u"/srv/same", {kActionRestore});
  auto callback = Make(&threats, 3);
  Detection object = MakeDetection(&env_.locator, u"/srv/same", kScannerCustom, 0, 0);
  const ObjectDisinfectionResult failed = CureRecord(kResultCureFailed);
  callback->OnCureResult(object.object.get(), &failed);
  EXPECT_EQ(first.threat->GetPendingAction(), static_cast<std::uint32_t>(kActionRestore));
  EXPECT_EQ(second.threat->GetPendingAction(), static_cast<std::uint32_t>(kActionNone));

  // Paths are compared with case, so this one matches no entry. Its result is dropped: the
  // finished count stays at the 1 from the failed cure, and even a cured result does not advance
  // the progress.
  Detection other = MakeDetection(&env_.locator, u"/srv/SAME", kScannerCustom, 0, 0);
  const ObjectDisinfectionResult cured = CureRecord(kResultCured);
  callback->OnCureResult(other.object.get(), &cured);
  EXPECT_EQ(notifier_.finished.size(), 1u);
  EXPECT_TRUE(notifier_.progress.empty());

  callback->OnCureStarted(object.object.get());
  // The list holds this single entry although a result was handled before, so the recorder does
  // not keep results among its events.
  EXPECT_EQ(notifier_.events, (std::vector<std::string>{"disinfection started 3"}));
}

// Each refused call has one bad argument, and none of them may leave the callback half
// initialised.
TEST_F(CureCallbackTest, InitRefusesWhatCannotWork) {
  ThreatList empty;
  ThreatList threats;
  Add(threats, u"/srv/one", {});
  oqa::objptr_t<IObjectCureCallback> callback;
  ASSERT_EQ(oqa::CreateObject<CureCallback>(&env_.locator, callback), oqa::rc::kOk);
  auto* raw = static_cast<CureCallback*>(callback.get());
  // A total of 0 is refused because the percentage is computed by dividing by it.
  EXPECT_EQ(raw->Init(&notifier_, &threats, &progress_, 0), oqa::rc::kInvalidArgument);
  EXPECT_EQ(raw->Init(&notifier_, &empty, &progress_, 2), oqa::rc::kInvalidArgument);
  EXPECT_EQ(raw->Init(nullptr, &threats, &progress_, 2), oqa::rc::kInvalidArgument);
  EXPECT_EQ(raw->Init(&notifier_, &threats, nullptr, 2), oqa::rc::kInvalidArgument);
  // Not initialised: results change nothing.
  Detection object = MakeDetection(&env_.locator, u"/srv/one", kScannerCustom, 0, 0);
  const ObjectDisinfectionResult cured = CureRecord(kResultCured);
  // The object's path is in the list, so the missing Init is the only reason why nothing is
  // reported.
  callback->OnCureStarted(object.object.get());
  callback->OnCureResult(object.object.get(), &cured);
  EXPECT_TRUE(notifier_.events.empty());
  EXPECT_TRUE(notifier_.finished.empty());
  // The earlier refusals do not use up the single Init: this call still succeeds, and only the one
  // after it is told that the work is done.
  EXPECT_EQ(raw->Init(&notifier_, &threats, &progress_, 2), oqa::rc::kOk);
  EXPECT_EQ(raw->Init(&notifier_, &threats, &progress_, 2), oqa::rc::kAlreadyDone);
  // This drops the last reference and destroys the callback, so raw must not be used after it.
  callback = nullptr;
  EXPECT_TRUE(env_.HasLineStarting("zph: avs: callback: CureCallback 0x"));
  const auto lines = env_.tracer.Lines();
  // The address in the line is not known beforehand, so the start and the ending are matched
  // separately, but on the same line.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("zph: avs: callback: CureCallback 0x", 0) == 0 &&
           line.find(" was destroyed") != std::string::npos;
  }));
}

// The callback is shared by three threads, and no result may be lost from the counter, the
// notifications or the threats.
TEST_F(CureCallbackTest, ResultsFromSeveralThreadsAreAllCounted) {
  constexpr int kThreats = 24;
  ThreatList threats;
  std::vector<Detection> objects;
  for (int i = 0; i < kThreats; ++i) {
    oqa::types::u16string_t path;
    oqa::text::MultiByteToUtf16(("/srv/t" + std::to_string(i)).c_str(), path);
    Add(threats, path.c_str(), {kActionDelete});
    objects.push_back(MakeDetection(&env_.locator, path.c_str(), kScannerCustom, 0, 0));
  }
  // With a total of 25 and a counter starting at 1, the 12 cured objects bring it to 13.
  auto callback = Make(&threats, kThreats + 1);
  std::vector<std::thread> workers;
  for (int t = 0; t < 3; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the workers
    // run.
    workers.emplace_back([&, t] {
      // Stepping by 3 from t splits the indexes without overlap: thread 0 takes 0, 3, 6 and so on,
      // so each object gets exactly one result.
      for (int i = t; i < kThreats; i += 3) {
        const ObjectDisinfectionResult record =
            CureRecord(i % 2 == 0 ? kResultCured : kResultCureFailed);
        callback->OnCureResult(objects[i].object.get(), &record);
      }
    });
  }
  // The checks below read the shared lists, so all workers must have ended first.
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(progress_.load(), 1u + kThreats / 2);
  EXPECT_EQ(notifier_.finished.size(), static_cast<std::size_t>(kThreats));
  ASSERT_EQ(notifier_.progress.size(), static_cast<std::size_t>(kThreats / 2));
  // Threads may deliver their percentages out of order, so the highest value is checked and not
  // the last: 13 * 100 / 25 = 52.
  EXPECT_EQ(*std::max_element(notifier_.progress.begin(), notifier_.progress.end()),
            (1u + kThreats / 2) * 100 / (kThreats + 1));
  for (int i = 0; i < kThreats; ++i) {
    EXPECT_EQ(threats[i]->GetPendingAction(), i % 2 == 0
                                                  ? static_cast<std::uint32_t>(kActionNone)
                                                  : static_cast<std::uint32_t>(kActionDelete));
  }
}

// Both callbacks wrap a result in a threat of their own, which carries the path and scanner type
// but no detection data.
TEST(RestoreCleanupCallbackTest, ResultsArriveOnNewThreatsWithoutNameOrHashes) {
  FactsEnvironment env;
  test::NotificationRecorder notifier;
  oqa::objptr_t<IObjectRestoreCallback> restore;
  ASSERT_EQ(oqa::CreateObject<RestoreCallback>(&env.locator, restore), oqa::rc::kOk);
  auto* restore_raw = static_cast<RestoreCallback*>(restore.get());
  // As with the cure callback, a refused Init can be repeated, and a successful one cannot.
  EXPECT_EQ(restore_raw->Init(nullptr), oqa::rc::kInvalidArgument);
  ASSERT_EQ(restore_raw->Init(&notifier), oqa::rc::kOk);
  EXPECT_EQ(restore_raw->Init(&notifier), oqa::rc::kAlreadyDone);

  Detection chosen = MakeDetection(&env.locator, u"/etc/cron.d/job", kScannerStartup, 0, 0);
  std::uint8_t md5[16];
  std::uint8_t sha256[32];
  // The source object gets hashes that are not zero, so the zeros expected below prove that they
  // were not copied to the new object.
  std::memset(md5, 0x5a, sizeof(md5));
  std::memset(sha256, 0x5a, sizeof(sha256));
  ASSERT_EQ(chosen.object->SetHashes(md5, sha256), oqa::rc::kOk);
  restore->OnRestoreStarted(chosen.object.get());
  EXPECT_TRUE(env.HasLine("zph: avs: callback: Begin object restore </etc/cron.d/job>"));
  EXPECT_EQ(notifier.events, (std::vector<std::string>{"disinfection started 4"}));
  ObjectDisinfectionResult record;
  record.startTime = 5;
  record.action = kActionRestore;
  record.result = kResultRestored;
  restore->OnRestoreResult(chosen.object.get(), &record);
  EXPECT_TRUE(
      env.HasLine("zph: avs: callback: Object restore </etc/cron.d/job> result <Restored>"));

  oqa::objptr_t<IObjectCleanupCallback> cleanup;
  ASSERT_EQ(oqa::CreateObject<CleanupCallback>(&env.locator, cleanup), oqa::rc::kOk);
  // A clean-up result brings only a path and a code, so the scanner type checked at the end has to
  // come from these parameters.
  const ScannerParameters parameters =
      test::Parameters(kOsScannerActive, kScannerStartup, nullptr, u"");
  ASSERT_EQ(static_cast<CleanupCallback*>(cleanup.get())->Init(parameters, &notifier),
            oqa::rc::kOk);
  cleanup->OnCleanupStarted();
  cleanup->OnCleanupResult(u"/etc/rc.local", kResultCured);
  EXPECT_TRUE(env.HasLine("zph: avs: callback: Object cleanup </etc/rc.local> result <Cured>"));
  // Without a path no object can be made. The failure is logged and nobody is notified, which is
  // why only two finished entries are expected later.
  cleanup->OnCleanupResult(nullptr, kResultDeleted);
  EXPECT_TRUE(env.HasLine("zph: avs: callback: Can't create new avs object with error 0x80000046"));
  // The closing record for the whole clean-up is not a result for an object and adds no finished
  // entry either.
  cleanup->OnCleanupFinished(&record);

  // A restored object keeps the action of its record and is a file. A clean-up result is always
  // reported with the delete action, here even with the result cured, and its object is generic.
  static const struct {
    const char16_t* path;
    std::uint32_t action;
    std::uint32_t result;
    std::uint32_t object_type;
  } expected[] = {
      {u"/etc/cron.d/job", kActionRestore, kResultRestored, kObjectFile},
      {u"/etc/rc.local", kActionDelete, kResultCured, kObjectGeneric},
  };
  ASSERT_EQ(notifier.finished.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    IAvsThreat* threat = notifier.finished[i].threat.get();
    // The chosen threat itself must stay out of the notification.
    EXPECT_NE(threat, chosen.threat.get());
    oqa::types::u16string_t name;
    ASSERT_EQ(threat->GetDetectName(&name), oqa::rc::kOk);
    EXPECT_TRUE(name.empty());
    EXPECT_EQ(threat->GetDangerLevel(), 0u);
    EXPECT_EQ(threat->GetCurability(), 1u);
    ExtendedDetectInfo info;
    // Set to 1 beforehand, so that the 0 below shows the call really wrote the record.
    info.recordId = 1;
    ASSERT_EQ(threat->GetExtendedDetectInfo(&info), oqa::rc::kOk);
    EXPECT_EQ(info.recordId, 0u);
    oqa::objptr_t<IAvsObject> object;
    ASSERT_EQ(threat->GetAvsObject(object.put()), oqa::rc::kOk);
    oqa::types::u16string_t path;
    ASSERT_EQ(object->GetPath(&path), oqa::rc::kOk);
    EXPECT_EQ(Std(path), expected[i].path);
    EXPECT_EQ(object->GetObjectType(), expected[i].object_type);
    EXPECT_EQ(object->GetScannerType(), kScannerStartup);
    // The hashes count as present although they are all zero. 32 bytes give the 64 zero digits
    // compared below.
    ASSERT_TRUE(object->HasHashes());
    std::uint8_t got[32];
    ASSERT_EQ(object->GetSha256(got), oqa::rc::kOk);
    EXPECT_EQ(test::HexOf(got, 32), std::string(64, '0'));
    EXPECT_EQ(notifier.finished[i].result.action, expected[i].action);
    EXPECT_EQ(notifier.finished[i].result.result, expected[i].result);
  }
  // The restore result keeps the start time it was given. The clean-up call passes no times, so
  // the callback has to supply its own, with the finish not before the start.
  EXPECT_EQ(notifier.finished[0].result.startTime, 5);
  EXPECT_GT(notifier.finished[1].result.startTime, 0);
  EXPECT_GE(notifier.finished[1].result.finishTime, notifier.finished[1].result.startTime);
}

}  // namespace
}  // namespace zeph::avs
