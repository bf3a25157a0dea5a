// The scan I/O contexts: the danger of verdicts, detections of children on the top object,
// archives met twice, false alarms, the cure-stage answers and outcomes, the reports of pended
// objects and the order in which the real engine completes an archive's objects.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace zeph::avs::test {
namespace {

// Tests here work in two ways. Some call StartEngine and scan a written file through the proxy,
// then read the recorded callbacks and the log. The others play the engine's part by hand on a
// locator: BeginTop, OnScanBegin, the events, OnScanEnd and OnAsyncScanCompleted for each object,
// with a child completed before its top. The two helpers below build the property bags that the
// hand-played events need.
class ScanContextTest : public AvsEngineTest {
 protected:
  // Reports an archive event with its four properties for the object.
  oqa::result_t Archive(ScanIoContextServiceLocator* locator, FakeScanObject& object,
                        std::uint64_t hash, std::uint32_t category) {
    // The bag and the property values whose addresses it is given are locals of this call, so they
    // stay valid until OnScanEvent has returned and no longer.
    oqa::AutoObject<oqa::PropertyBag> bag;
    const oqa::PropertyValue h = oqa::PropertyValue::FromUInt64(hash);
    const oqa::PropertyValue offset = oqa::PropertyValue::FromInt64(0);
    const oqa::PropertyValue name = oqa::PropertyValue::FromString(oqa::types::string_t("zip"));
    const oqa::PropertyValue c = oqa::PropertyValue::FromUInt32(category);
    bag.SetProperty(avengine::kPropertyObjectHash, &h);
    bag.SetProperty(avengine::kPropertyObjectOffset, &offset);
    bag.SetProperty(avengine::kPropertyArchiveName, &name);
    bag.SetProperty(avengine::kPropertyArchiveCategory, &c);
    return locator->OnScanEvent(&object, avengine::kEventArchive, &bag);
  }
  // Plays an event by its number alone. Archive and packed events get the properties they need;
  // another kind, such as 7, 17 or 18, goes out with an empty bag.
  oqa::result_t Event(ScanIoContextServiceLocator* locator, FakeScanObject& object,
                      std::uint32_t kind) {
    // Hash 0 is not remembered, so an archive event sent from here cannot be taken for a repeated
    // archive and cancelled.
    if (kind == avengine::kEventArchive) return Archive(locator, object, 0, 1);
    oqa::AutoObject<oqa::PropertyBag> bag;
    if (kind == avengine::kEventPacked) {
      const oqa::PropertyValue name = oqa::PropertyValue::FromString(oqa::types::string_t("UPX"));
      const oqa::PropertyValue flags = oqa::PropertyValue::FromUInt32(0);
      bag.SetProperty(avengine::kPropertyArchiveName, &name);
      bag.SetProperty(avengine::kPropertyTransformerFlags, &flags);
    }
    return locator->OnScanEvent(&object, kind, &bag);
  }
};

// Each row is judged on a fresh locator and object. For status 0 the danger goes 0, 0, 1, 3 as the
// level goes from 0 to 3, while status 6 gives 4 at level 0 and at level 3 alike. The refused rows
// must leave no threat behind, yet still finish the object.
TEST_F(ScanContextTest, VerdictsGetTheDangerOfTheirStatusAndLevel) {
  static const struct {
    std::uint32_t status;
    std::uint32_t level;
    bool list;
    int danger;  // -1: refused as invalid
  } cases[] = {
      {0, 0, false, 0},  {0, 1, true, 0},   {4, 0, false, 0},  {0, 2, false, 1}, {3, 2, true, 2},
      {0, 3, false, 3},  {2, 3, true, 2},   {4, 7, false, 3},  {6, 0, false, 4}, {6, 3, true, 4},
      {5, 0, false, -1}, {7, 0, false, -1}, {9, 2, false, -1},
  };
  // The verdicts come with the completion, so the object is opened again to report them.
  const std::string path = WriteFile("verdict.txt", "judged");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "status " << c.status << " level " << c.level << (c.list ? " with list" : ""));
    // The record is shared by all rows, and the size checks below expect the events of one row
    // only.
    record_.Clear();
    ObjectRef<ScanIoContextServiceLocator> locator = MakeObjectLocator();
    BeginTop(locator.get(), path);
    FakeScanObject object(path, nullptr);
    // The list is out of order on purpose: the expected smallest value is 4, so taking the first
    // entry, 9, would fail the check further down.
    FakeVerdict verdict("Test.Verdict", c.status, c.level,
                        c.list ? std::vector<std::uint32_t>{9, 4} : std::vector<std::uint32_t>{});
    // The id fills all eight bytes, so a loss of its upper half on the way to the callback would
    // show.
    verdict.SetU64(avengine::kPropertyRecordId, 0x1122334455667788ull);
    verdict.SetU32(avengine::kPropertyRecordRevision, 5);
    verdict.SetU32(avengine::kPropertyVerdictFlags, 0x2);
    ScanObject(locator.get(), object, &verdict);
    const auto threats = record_.Of(CallbackEvent::kThreat);
    const auto finished = record_.Of(CallbackEvent::kFinished);
    // Must be fatal, as finished[0] is read in both branches below.
    ASSERT_EQ(finished.size(), 1u);
    // A refused verdict is logged and dropped, and the object ends as if nothing was found. The
    // row stops here because there is no threats[0] to look at.
    if (c.danger < 0) {
      EXPECT_TRUE(threats.empty());
      EXPECT_TRUE(Logged(" Invalid verdict status " + std::to_string(c.status) + " for context "));
      EXPECT_EQ(finished[0].status, static_cast<std::uint32_t>(kScanOk));
      continue;
    }
    ASSERT_EQ(threats.size(), 1u) << AllLines();
    const ThreatFacts& threat = threats[0].threat;
    EXPECT_EQ(threat.danger, static_cast<std::uint32_t>(c.danger));
    EXPECT_EQ(threat.name, "Test.Verdict");
    EXPECT_EQ(threat.curability, 1u);  // no curability property: incurable
    EXPECT_EQ(threat.detect.recordId, 0x1122334455667788ull);
    EXPECT_EQ(threat.detect.recordRevision, 5u);
    EXPECT_EQ(threat.detect.verdictValue, 3u);
    EXPECT_EQ(threat.detect.smallestListValue, c.list ? 4u : 0u);
    EXPECT_EQ(threat.detect.falseAlarmReason, 0u);
    EXPECT_EQ(threat.detect.verdictFlags, 0x2u);
    EXPECT_TRUE(threats[0].with_io);
    EXPECT_TRUE(Logged(" Scan I/O for path <" + path + "> has been opened"));
    // A silent detection reaches the callback but is not kept.
    const bool kept = c.danger < 4;
    // With {6, 3, list} the danger is 4: one threat event was seen above, but the finished report
    // has an empty list and the status kScanOk.
    EXPECT_EQ(finished[0].threats.size(), kept ? 1u : 0u);
    EXPECT_EQ(finished[0].status, kept ? static_cast<std::uint32_t>(kScanInfected)
                                       : static_cast<std::uint32_t>(kScanOk));
  }
}

// The marker sits in a member, so the engine reports the detection for the child's context, which
// hands it on to the top. The threat event therefore carries the archive's path, and only the
// archive's finished report is infected and lists the threat. Whoever wants the verdict on a file
// has to look at its top object, because the member itself finishes as kScanOk.
TEST_F(ScanContextTest, ChildDetectionBelongsToTheTopObject) {
  StartEngine();
  // One member is plain and one carries the marker, so the loop below can meet both a child
  // without a detection and the child that caused it.
  const std::string path = WriteArchive(
      "infected.zip", {{"readme.txt", "plain"}, {"payload.txt", std::string("x ") + kMarker}});
  ObjectRef<IoScanContextProxy> proxy = MakeIoProxy();
  // Finding a threat is no failure of the scan: the call answers kOk and the detection travels by
  // the callbacks alone.
  ASSERT_EQ(ScanFile(proxy.get(), path), oqa::rc::kOk);
  const auto threats = record_.Of(CallbackEvent::kThreat);
  ASSERT_EQ(threats.size(), 1u) << AllLines();
  EXPECT_EQ(threats[0].threat.name, "Test.Marker");
  EXPECT_EQ(threats[0].path, path);  // reported on the top object
  EXPECT_TRUE(Logged(" Bases detect on non-top context, retranslate it to top"));
  for (const CallbackEvent& e : record_.Of(CallbackEvent::kFinished)) {
    SCOPED_TRACE(e.path);
    if (e.path == path) {
      EXPECT_EQ(e.status, static_cast<std::uint32_t>(kScanInfected));
      ASSERT_EQ(e.threats.size(), 1u);
      EXPECT_EQ(e.threats[0].name, "Test.Marker");
    } else {
      EXPECT_EQ(e.status, static_cast<std::uint32_t>(kScanOk));  // the child's own status
      EXPECT_TRUE(e.threats.empty());
    }
  }
}

// The order is read from positions in the log: Find returns the index of the first matching line
// from a start index on, and a negative number when there is none. Expected are the two children's
// completions, then the end of the top's synchronous phase, then the top's own completion.
TEST_F(ScanContextTest, EngineCompletesChildrenInsideTheTopsSynchronousPhase) {
  StartEngine();
  const std::string path =
      WriteArchive("order.zip", {{"one.txt", "first"}, {"two.txt", "second"}}, false);
  ObjectRef<IoScanContextProxy> proxy = MakeIoProxy();
  ASSERT_EQ(ScanFile(proxy.get(), path), oqa::rc::kOk);
  // The inner search stops at the first line on a finished synchronous scan, which may be a
  // child's. The outer one goes on from there to the first line with the top's mark.
  const int top_end = Find("] (top)", Find(" Sync scan is done for object ["));
  // With a negative index the EXPECT_GT below would hold for nearly any line, so the test must
  // stop here.
  ASSERT_GE(top_end, 0) << AllLines();
  int children = 0;
  // The search resumes one line after the last hit; starting at the hit itself would find the same
  // line for ever.
  for (int at = Find(" Async scan phase is completed for child context"); at >= 0;
       at = Find(" Async scan phase is completed for child context", at + 1)) {
    EXPECT_LT(at, top_end);
    ++children;
  }
  // Guards the loop against checking nothing: if the text of the log line changed, it would run
  // zero times and pass.
  EXPECT_EQ(children, 2);
  EXPECT_GT(Find(" Async scan phase is completed for top context (sync, without detects)"),
            top_end);
  const auto finished = record_.Of(CallbackEvent::kFinished);
  // Two members and the archive make three reports, so none of them is reported twice.
  ASSERT_EQ(finished.size(), 3u);
  EXPECT_EQ(finished.back().path, path);  // the top is reported last, once
}

// First the real engine meets the same zip under two names in one tar, then the same situation is
// played by hand to see the exact answers. The memory of archive hashes has to reach across
// siblings, since neither copy contains the other.
TEST_F(ScanContextTest, TheSameArchiveTwiceBelowOneTopIsCancelled) {
  StartEngine();
  // The bytes are made once and stored under both names, so both members have the same hash.
  const std::string inner = ArchiveBytes({{"inside.txt", "inner member"}});
  const std::string path = WriteArchive("twice.tar", {{"a.zip", inner}, {"b.zip", inner}}, false);
  ObjectRef<IoScanContextProxy> proxy = MakeIoProxy();
  ASSERT_EQ(ScanFile(proxy.get(), path), oqa::rc::kOk);
  // The start events show which members were unpacked: inside.txt must start below a.zip and must
  // not start below b.zip.
  bool first_inner = false, second_inner = false;
  for (const CallbackEvent& e : record_.Of(CallbackEvent::kStarted)) {
    first_inner |= e.path == path + "//a.zip//inside.txt";
    second_inner |= e.path == path + "//b.zip//inside.txt";
  }
  EXPECT_TRUE(first_inner) << AllLines();
  EXPECT_FALSE(second_inner);
  // Both copies are still recognized as zip archives, so the second one is stopped after its type
  // is known and before its members are scanned. The outer tar does not match the line.
  EXPECT_EQ(Count(" Object is archive with type <zip>"), 2);

  // Played directly: the second archive of a hash answers 0x80000051; hash 0 is never kept.
  ObjectRef<ScanIoContextServiceLocator> locator = MakeObjectLocator();
  BeginTop(locator.get(), "/scan/top.tar");
  FakeScanObject top("/scan/top.tar", nullptr);
  FakeScanObject a("/scan/top.tar//a.zip", &top);
  ASSERT_EQ(locator->OnScanBegin(&top), oqa::rc::kOk);
  EXPECT_EQ(Archive(locator.get(), top, 0, 1), oqa::rc::kOk);
  EXPECT_EQ(Archive(locator.get(), top, 0, 1), oqa::rc::kOk);
  ASSERT_EQ(locator->OnScanBegin(&a), oqa::rc::kOk);
  EXPECT_EQ(Archive(locator.get(), a, 0x77, 1), oqa::rc::kOk);
  // The first archive is ended and completed before its twin begins, so the hash 0x77 has to
  // outlive the child that reported it.
  ASSERT_EQ(locator->OnScanEnd(&a), oqa::rc::kOk);
  ASSERT_EQ(locator->OnAsyncScanCompleted(&a.async, nullptr), oqa::rc::kOk);
  FakeScanObject c("/scan/top.tar//c.zip", &top);
  ASSERT_EQ(locator->OnScanBegin(&c), oqa::rc::kOk);
  EXPECT_EQ(Archive(locator.get(), c, 0x77, 1), oqa::rc::kCancelled);
  // A cancelled archive is still an object that has begun, so its end and its completion follow as
  // for the others, and both are answered with kOk.
  ASSERT_EQ(locator->OnScanEnd(&c), oqa::rc::kOk);
  ASSERT_EQ(locator->OnAsyncScanCompleted(&c.async, nullptr), oqa::rc::kOk);
  ASSERT_EQ(locator->OnScanEnd(&top), oqa::rc::kOk);
  ASSERT_EQ(locator->OnAsyncScanCompleted(&top.async, nullptr), oqa::rc::kOk);
}

// Events are played in order on one object, and a later event may raise its status but not lower
// it. The rows place packed and archive below corrupted, and corrupted below password protected.
// So archive followed by 7 ends as corrupted, while password protected followed by 7 stays
// password protected.
TEST_F(ScanContextTest, StatusesOnlyRise) {
  static const struct {
    const char* name;
    // The bare 7 is the event that on its own gives kScanCorrupted, as the row "corrupted alone"
    // shows.
    std::vector<std::uint32_t> events;
    std::uint32_t status;
  } cases[] = {
      // A container is known as one before it turns out to be broken: broken wins.
      {"corrupted after packed", {avengine::kEventPacked, 7}, kScanCorrupted},
      {"corrupted after archive", {avengine::kEventArchive, 7}, kScanCorrupted},
      {"corrupted after password", {avengine::kEventPasswordProtected, 7}, kScanPasswordProtected},
      {"corrupted alone", {7}, kScanCorrupted},
      {"packed after password",
       {avengine::kEventPasswordProtected, avengine::kEventPacked},
       kScanPasswordProtected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    record_.Clear();
    ObjectRef<ScanIoContextServiceLocator> locator = MakeObjectLocator();
    BeginTop(locator.get(), "/scan/ladder");
    FakeScanObject object("/scan/ladder", nullptr);
    ASSERT_EQ(locator->OnScanBegin(&object), oqa::rc::kOk);
    // An event that is too weak to change the status is accepted all the same; the answer does not
    // tell the caller that it had no effect.
    for (std::uint32_t kind : c.events) EXPECT_EQ(Event(locator.get(), object, kind), oqa::rc::kOk);
    ASSERT_EQ(locator->OnScanEnd(&object), oqa::rc::kOk);
    ASSERT_EQ(locator->OnAsyncScanCompleted(&object.async, nullptr), oqa::rc::kOk);
    const auto finished = record_.Of(CallbackEvent::kFinished);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].status, c.status);
  }
}

// The code, the limit and the object named with it form one set, taken from the first error. In
// the second row 0x80010105 comes without a limit, then 0x80000044 brings limit 1 and a name. The
// report must keep 0x80010105 with limit 0 and an empty object, not a mix of the two events.
TEST_F(ScanContextTest, AProcessingErrorKeepsTheFirstCodeWithItsLimitAndObject) {
  static const struct {
    const char* name;
    std::vector<std::uint32_t> codes;  // each a processing error event
    bool limited;                      // the first carries a limit and its object
    // The three expected fields of the finished report start here. Limit 0 and an empty object
    // stand for a first error that named no limit.
    oqa::result_t error;
    std::uint32_t limit;
    std::string object;
  } cases[] = {
      {"a depth limit",
       {0x80000044},
       true,
       static_cast<oqa::result_t>(0x80000044),
       1,
       "/scan/nest.zip/a.zip"},
      {"a read error, then a limit",
       {0x80010105, 0x80000044},
       false,
       static_cast<oqa::result_t>(0x80010105),
       0,
       ""},
      {"a limit without its properties",
       {0x80000044},
       false,
       static_cast<oqa::result_t>(0x80000044),
       0,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    record_.Clear();
    ObjectRef<ScanIoContextServiceLocator> locator = MakeObjectLocator();
    BeginTop(locator.get(), "/scan/nest.zip");
    FakeScanObject object("/scan/nest.zip", nullptr);
    ASSERT_EQ(locator->OnScanBegin(&object), oqa::rc::kOk);
    for (std::size_t i = 0; i < c.codes.size(); ++i) {
      oqa::AutoObject<oqa::PropertyBag> bag;
      const oqa::PropertyValue code = oqa::PropertyValue::FromUInt32(c.codes[i]);
      const oqa::PropertyValue kind = oqa::PropertyValue::FromUInt32(1);
      const oqa::PropertyValue name =
          oqa::PropertyValue::FromString(oqa::types::string_t("/scan/nest.zip/a.zip"));
      bag.SetProperty(avengine::kPropertyErrorCode, &code);
      // Events after the first carry a limit in any case, so a limit wrongly taken over from a
      // later error would be seen. The first carries one only where the row asks for it.
      if (c.limited || i > 0) {
        bag.SetProperty(avengine::kPropertyLimitKind, &kind);
        bag.SetProperty(avengine::kPropertyLimitObject, &name);
      }
      EXPECT_EQ(locator->OnScanEvent(&object, avengine::kEventProcessingError, &bag), oqa::rc::kOk);
    }
    ASSERT_EQ(locator->OnScanEnd(&object), oqa::rc::kOk);
    ASSERT_EQ(locator->OnAsyncScanCompleted(&object.async, nullptr), oqa::rc::kOk);
    const auto finished = record_.Of(CallbackEvent::kFinished);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].status, kScanProcessingError);
    EXPECT_EQ(finished[0].error, c.error);
    EXPECT_EQ(finished[0].limit, c.limit);
    EXPECT_EQ(finished[0].limitObject, c.object);
  }
}

// The file holds the marker that the engine detects, while its hash is listed as good. Both
// findings meet on one object, and the detection then goes out as a false alarm in place of a
// threat.
TEST_F(ScanContextTest, AllowListedDetectionIsAFalseAlarm) {
  // The same string is hashed for the list and written to the file; a difference of one byte would
  // leave a plain detection.
  const std::string content = std::string("allowed ") + kMarker;
  // Put into the bases before StartEngine, so the engine starts with the entry.
  bases_.files["hashes/allow.hsh"] =
      "sha256 " + avengine::test::Sha256Hex(content) + " good 3 Allowed.File\n";
  StartEngine();
  const std::string path = WriteFile("allowed.txt", content);
  ObjectRef<IoScanContextProxy> proxy = MakeIoProxy();
  ASSERT_EQ(ScanFile(proxy.get(), path), oqa::rc::kOk);
  EXPECT_TRUE(Logged(" False alarm has been detected")) << AllLines();
  const auto alarms = record_.Of(CallbackEvent::kFalseAlarm);
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms[0].threat.name, "Test.Marker");
  // Lies outside the range 0 to 4 that accepted verdicts get, so an alarm can be told from a
  // threat by its danger alone.
  EXPECT_EQ(alarms[0].threat.danger, 5u);
  EXPECT_EQ(alarms[0].threat.curability, 1u);
  EXPECT_EQ(alarms[0].threat.detect.falseAlarmReason, 1u);
  EXPECT_TRUE(alarms[0].with_io);
  // The alarm replaces the threat callback and does not come on top of it, and the file finishes
  // as kScanOk.
  EXPECT_TRUE(record_.Of(CallbackEvent::kThreat).empty());
  const auto finished = record_.Of(CallbackEvent::kFinished);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].status, static_cast<std::uint32_t>(kScanOk));
}

// A child's detection is answered and its cure events are played, but the single outcome is
// reported for the top. Failure is the starting point: with no cure events at all the result is
// kFailed. A cured child turns it into kResultCured only when the parent archive is of category 6,
// and a failure that came first cannot be undone.
TEST_F(ScanContextTest, CureStageAnswersAndReportsTheTopsOutcome) {
  enum Step { kDetect, kCured, kCureFailed };
  constexpr oqa::result_t kCure = avengine::kResultCure;
  constexpr oqa::result_t kNone = oqa::rc::kOk;
  constexpr std::uint32_t kFailed = kResultCureFailed;
  static const struct {
    const char* name;
    std::uint32_t curability;  // of the child's verdict
    bool category6;            // the child's parent archive
    // Played in this order on the child. An empty list means that OnCureBegin is not called, and
    // then the expected answer goes unused.
    std::vector<Step> steps;
    oqa::result_t answer;  // to the child's detection
    std::uint32_t result;
    bool incurable_line;
    bool not_accepted_line;
  } cases[] = {
      {"incurable child", 0, false, {kDetect}, kNone, kFailed, true, false},
      {"incurable, category 6", 0, true, {kDetect, kCured}, kCure, kResultCured, false, false},
      {"cured child in a plain archive", 1, false, {kDetect, kCured}, kCure, kFailed, false, false},
      {"cured child, category 6", 2, true, {kDetect, kCured}, kCure, kResultCured, false, false},
      {"a failure first", 1, true, {kDetect, kCureFailed, kCured}, kCure, kFailed, false, true},
      {"no cure events", 0, false, {}, kNone, kFailed, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    record_.Clear();
    // The two log checks below also expect lines to be absent. The first row writes the incurable
    // line, which would fail the second row if it were still there.
    tracer_.lines.clear();
    // The argument selects the cure stage; the other tests of this file leave it out.
    ObjectRef<ScanIoContextServiceLocator> locator = MakeObjectLocator(true);
    BeginTop(locator.get(), "/scan/cure.zip");
    FakeScanObject top("/scan/cure.zip", nullptr);
    FakeScanObject child("/scan/cure.zip//member.sh", &top);
    ASSERT_EQ(locator->OnScanBegin(&top), oqa::rc::kOk);
    // Has to come before the child's detection, because the answer depends on the parent:
    // curability 0 gets kNone below category 1 but kCure below category 6.
    ASSERT_EQ(Archive(locator.get(), top, 0x1, c.category6 ? 6 : 1), oqa::rc::kOk);
    ASSERT_EQ(locator->OnScanBegin(&child), oqa::rc::kOk);
    FakeVerdict verdict("Test.Cure", 0, 0);
    verdict.SetU32(avengine::kPropertyCurability, c.curability);
    for (Step step : c.steps) {
      if (step == kDetect) {
        // kCure tells the engine to go on with the cure. kNone, which is plain kOk, is expected
        // only for the incurable child in an ordinary archive, and it leaves the whole cure
        // failed.
        EXPECT_EQ(locator->OnCureBegin(&child, &verdict), c.answer);
      }
      if (step == kCured) {
        // Event 17 reports a cured object and event 18 below a failed cure. When 18 comes first,
        // 17 is still answered with kOk, but it only logs that the cure was not accepted.
        EXPECT_EQ(Event(locator.get(), child, 17), oqa::rc::kOk);
      }
      if (step == kCureFailed) {
        EXPECT_EQ(Event(locator.get(), child, 18), oqa::rc::kOk);
      }
    }
    ASSERT_EQ(locator->OnScanEnd(&child), oqa::rc::kOk);
    ASSERT_EQ(locator->OnAsyncScanCompleted(&child.async, nullptr), oqa::rc::kOk);
    ASSERT_EQ(locator->OnScanEnd(&top), oqa::rc::kOk);
    ASSERT_EQ(locator->OnAsyncScanCompleted(&top.async, nullptr), oqa::rc::kOk);
    EXPECT_EQ(Logged(" Incurable detect arrived in cure mode, entire cure failed"),
              c.incurable_line);
    EXPECT_EQ(Logged(" Object is cured, but not accepted due to cure failed state"),
              c.not_accepted_line);
    const auto started = record_.Of(CallbackEvent::kCureStarted);
    ASSERT_EQ(started.size(), 1u);  // the top object only
    EXPECT_EQ(started[0].path, "/scan/cure.zip");
    const auto results = record_.Of(CallbackEvent::kCureResult);
    // One result stands for the whole file, although the detection and the cure events all
    // belonged to the child.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].path, "/scan/cure.zip");
    EXPECT_EQ(results[0].action, static_cast<std::uint32_t>(kActionCure));
    EXPECT_EQ(results[0].result, c.result);
  }
}

// Counts the finished reports of a top and its child when one of them is pended. A pended top is
// reported a second time only if its late completion brings a detection. A pended child causes
// second reports for itself and for its top, even without one.
TEST_F(ScanContextTest, PendedObjectsAreReportedByTheTable) {
  static constexpr char kTop[] = "p.zip";
  static constexpr char kChild[] = "p.zip//m";
  // The path is relative to the test folder, and the count covers all finished reports for it in
  // one row.
  struct Expected {
    const char* path;
    std::size_t reports;
  };
  static const struct {
    const char* name;
    // The value 2 marks an object as pended: the rows that use it expect one addition to and one
    // removal from the notifier, the others none.
    std::uint32_t top_flags;
    std::uint32_t child_flags;
    bool late_detection;  // on the top's completion
    std::vector<Expected> reports;
    int pended;
  } cases[] = {
      {"nothing pended", 0, 0, false, {{kTop, 1}, {kChild, 1}}, 0},
      {"pended top without late detections", 2, 0, false, {{kTop, 1}, {kChild, 1}}, 1},
      {"pended top with a late detection", 2, 0, true, {{kTop, 2}, {kChild, 1}}, 1},
      {"pended child", 0, 2, false, {{kTop, 2}, {kChild, 2}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    record_.Clear();
    // These counters belong to the fixture and would otherwise add up over the rows.
    notifier_.added = 0;
    notifier_.removed = 0;
    ObjectRef<ScanIoContextServiceLocator> locator = MakeObjectLocator();
    const std::string top_path = WriteFile(kTop, "pended");
    BeginTop(locator.get(), top_path);
    FakeScanObject top(top_path, nullptr, c.top_flags);
    FakeScanObject child(top_path + "//m", &top, c.child_flags);
    ASSERT_EQ(locator->OnScanBegin(&top), oqa::rc::kOk);
    ASSERT_EQ(locator->OnScanBegin(&child), oqa::rc::kOk);
    ASSERT_EQ(locator->OnScanEnd(&child), oqa::rc::kOk);
    ASSERT_EQ(locator->OnScanEnd(&top), oqa::rc::kOk);
    // The asynchronous completions come later, the child's before the top's.
    ASSERT_EQ(locator->OnAsyncScanCompleted(&child.async, nullptr), oqa::rc::kOk);
    FakeVerdict late("Test.Late", 0, 0);
    ASSERT_EQ(locator->OnAsyncScanCompleted(&top.async, c.late_detection ? &late : nullptr),
              oqa::rc::kOk);
    const auto finished = record_.Of(CallbackEvent::kFinished);
    for (const Expected& e : c.reports) {
      std::size_t n = 0;
      // The comparison yields 0 or 1, so the sum is the number of reports for this path.
      for (const CallbackEvent& f : finished) n += f.path == folder_ + "/" + e.path;
      EXPECT_EQ(n, e.reports) << e.path;
    }
    // Each pended object is added once and removed once; an unequal pair would mean that a task
    // was left open or closed twice.
    EXPECT_EQ(notifier_.added.load(), c.pended);
    EXPECT_EQ(notifier_.removed.load(), c.pended);
    if (c.late_detection) {
      // The late verdict is visible only in the last report, the top's second one.
      EXPECT_EQ(finished.back().status, static_cast<std::uint32_t>(kScanInfected));
      EXPECT_EQ(finished.back().threats.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace zeph::avs::test
