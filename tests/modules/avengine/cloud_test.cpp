// The cloud phase through a facade of the test: undetected executables and scripts pend and are
// completed by the dispatcher's requests with the cloud's verdict, batched by a hundred; a local
// detection the cloud calls clean is a false alarm; offline, without a facade or without a
// dispatcher nothing pends. One run goes through the cloud library to a loopback server.
#include <nlohmann/json.hpp>

#include "action_test_support.h"
#include "engine_test_support.h"
#include "modules/api/providers/format.h"
#include "rpn_test_support.h"

namespace avengine::test {
namespace {

using rpn::engine::ReputationAnswer;
using rpn::engine::ReputationItem;

// Runs scans whose cloud side is played by objects of the test. Offer puts the facade, dispatcher
// and hash mode into the RecordingLocator, and the context is made from that locator afterwards.
// An undetected executable or script ends its scan with flag 0x2 and a queued request; RunAll then
// runs the queue, the facade answers, and the completion brings the final verdict. A local
// detection is instead checked within the scan. The last fixture replaces the facade's own answers
// with the cloud library talking to a loopback server.
ReputationAnswer Answer(std::uint32_t verdict, const char* name = "") {
  ReputationAnswer a;
  a.verdict = verdict;
  std::snprintf(a.name, sizeof a.name, "%s", name);
  return a;
}

// The 7 identification bytes (magic, 64-bit, little-endian, version 1) and 57 zeros make 64, the
// size of a 64-bit ELF header. The literal is split after \x7f because the E that follows is a hex
// digit and would be read into the escape. The length is passed as a number, and the tail makes
// each object's hashes its own.
std::string Elf(const std::string& tail) {
  return std::string(
             "\x7f"
             "ELF\x02\x01\x01",
             7) +
         std::string(57, '\0') + tail;
}

class CloudPhaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = oqa::test::MakeTempFolder("avengine-cloud");
    // The false-alarm case scans the same bytes three times with different cloud answers, so a
    // verdict kept from one round must not decide the next.
    UseConfig("<config><engine verdictCache=\"false\"/></config>");
    marker_ = "quibl-local-" + RandomHex(8);
    engine_.MakeWith(root_ + "/bases", {{"rules/local.yar",
                                         "rule Local { meta: threat = "
                                         "\"Test.Local\" strings: $m = \"" +
                                             marker_ + "\" condition: $m }\n"}});
  }
  void TearDown() override {
    UseConfig("<config/>");
    oqa::test::RemoveTempFolder(root_);
  }

  // Passing false leaves that service out of the locator, which is how the cases without a facade
  // or a dispatcher are made. The hash mode is always offered.
  void Offer(RecordingLocator& locator, bool facade = true, bool dispatcher = true) {
    if (facade) locator.services[IRpnFacade::kIid] = static_cast<IRpnFacade*>(&facade_);
    if (dispatcher) {
      locator.services[IPendingRequestDispatcher::kIid] =
          static_cast<IPendingRequestDispatcher*>(&dispatcher_);
    }
    locator.services[app_ctrl::IHashModeProvider::kIid] =
        static_cast<app_ctrl::IHashModeProvider*>(&hash_mode_);
    // The same bit that Scan returns for an object left pending.
    locator.allowed_async_flags = 0x2;
  }

  // Scans the bytes as one file through the context; the AsyncObjectFlags of its OnScanEnd.
  std::uint32_t Scan(IIOScanContext* context, RecordingLocator& locator, const std::string& bytes,
                     std::string* path_out = nullptr) {
    // Each scan gets a path of its own, so its calls can be picked out of a locator that has
    // recorded many scans.
    const std::string path = root_ + "/files/" + std::to_string(files_++);
    WriteFile(path, bytes);
    if (path_out) *path_out = path;
    auto io = OpenCounting(path, nullptr);
    const ScanIoSettings settings = MakeScanSettings(path);
    EXPECT_EQ(context->ScanIo(io.get(), &settings), oqa::rc::kOk);
    // Stays all ones if no OnScanEnd came for the path, which equals neither 0 nor 0x2, so the
    // caller's expectation fails.
    std::uint32_t flags = ~0u;
    for (const Call& c : locator.calls()) {
      if (c.kind == CallKind::kEnd && c.path == path) flags = c.async_flags;
    }
    return flags;
  }

  // Returns null while the object has not completed. The pointer leads into the caller's vector,
  // which each call refills, so a result is good only until the next call with the same vector.
  static const Call* Completion(RecordingLocator& locator, const std::string& path,
                                std::vector<Call>* calls) {
    *calls = locator.calls();
    for (const Call& c : *calls) {
      if (c.kind == CallKind::kCompleted && c.path == path) return &c;
    }
    return nullptr;
  }

  std::string root_;
  std::string marker_;
  int files_ = 0;
  EngineUnderTest engine_;
  Facade facade_;
  Dispatcher dispatcher_;
  HashMode hash_mode_;
};

TEST_F(CloudPhaseTest, UndetectedExecutablesAndScriptsPendUntilTheCloudAnswers) {
  static const struct {
    const char* name;
    std::string bytes;
    std::uint32_t hash_mode;
    ReputationAnswer answer;
    bool pends;
    std::uint32_t format;
    const char* verdict;  // "": completed without one
  } cases[] = {
      {"an ELF the cloud calls malware", Elf(RandomHex(16)), app_ctrl::kHashModeMd5Sha256,
       Answer(rpn::kVerdictMalware, "Cloud.Test.Threat"), true, kFormatElf, "Cloud.Test.Threat"},
      {"an ELF the cloud calls clean", Elf(RandomHex(16)), app_ctrl::kHashModeMd5Sha256,
       Answer(rpn::kVerdictClean), true, kFormatElf, ""},
      {"a script the cloud does not know, MD5 only", "#!/bin/sh\necho " + RandomHex(16) + "\n",
       app_ctrl::kHashModeMd5, Answer(rpn::kVerdictUnknown), true, kFormatScript, ""},
      {"a text file", "plain text " + RandomHex(16) + "\n", app_ctrl::kHashModeMd5Sha256,
       Answer(rpn::kVerdictMalware, "never"), false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hash_mode_.mode = c.hash_mode;
    // The lambda holds a reference to the case, which stays valid because the table is static.
    facade_.answer = [&](const ReputationItem&) { return c.answer; };
    facade_.items.clear();
    RecordingLocator locator;
    Offer(locator);
    auto context = engine_.Context(&locator);
    std::string path;
    const std::uint32_t flags = Scan(context.get(), locator, c.bytes, &path);
    EXPECT_EQ(flags, c.pends ? 0x2u : 0u);
    std::vector<Call> calls;
    // Before the dispatcher runs, a pending object must have no completion, and any other object
    // must already have one.
    EXPECT_EQ(Completion(locator, path, &calls) == nullptr, c.pends);
    // The dispatcher is shared by all rounds, so a count of 1 or 0 also shows that the previous
    // RunAll emptied the queue.
    ASSERT_EQ(dispatcher_.queued(), c.pends ? 1u : 0u);
    dispatcher_.RunAll();
    ASSERT_TRUE(locator.WaitAllCompleted(5000));
    const Call* done = Completion(locator, path, &calls);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->verdict.present ? done->verdict.name : "", c.verdict);
    // The text file's prepared answer is malware, so a lookup made by mistake would show in the
    // verdict as well as in the facade's items.
    if (!c.pends) {
      EXPECT_TRUE(facade_.items.empty());
      continue;
    }
    EXPECT_EQ(dispatcher_.flags.back(), 0u);
    ASSERT_EQ(facade_.items.size(), 1u);
    const ReputationItem& item = facade_.items[0];
    EXPECT_EQ(item.format, c.format);
    EXPECT_EQ(item.size, c.bytes.size());
    // In MD5-only mode the SHA-256 field stays 32 zero bytes, written as 64 zeros, and the item's
    // flags must leave out its bit.
    EXPECT_EQ(ToHex(item.sha256, 32),
              c.hash_mode == app_ctrl::kHashModeMd5 ? std::string(64, '0') : Sha256Hex(c.bytes));
    EXPECT_EQ(item.flags, c.hash_mode == app_ctrl::kHashModeMd5
                              ? rpn::engine::kItemHasMd5
                              : rpn::engine::kItemHasMd5 | rpn::engine::kItemHasSha256);
  }
}

TEST_F(CloudPhaseTest, AHundredAndFiftyPendingObjectsMakeTwoRequests) {
  RecordingLocator locator;
  Offer(locator);
  auto context = engine_.Context(&locator);
  // Random tails give the 150 objects different contents, so each needs a lookup of its own.
  for (int i = 0; i < 150; ++i) EXPECT_EQ(Scan(context.get(), locator, Elf(RandomHex(16))), 0x2u);
  EXPECT_EQ(dispatcher_.queued(), 150u);
  dispatcher_.RunAll();
  ASSERT_TRUE(locator.WaitAllCompleted(5000));
  // Each object queued a request of its own, 150 in all, yet running them sends only two lookups,
  // of 100 and 50 items. Most of the queued requests therefore send none.
  const auto batches = facade_.Requests("reputation");
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].count, 100u);
  EXPECT_EQ(batches[1].count, 50u);
  EXPECT_EQ(facade_.Requests("status").size(), 1u);  // once for the context
}

TEST_F(CloudPhaseTest, ALocalDetectionTheCloudCallsCleanIsAFalseAlarm) {
  static const struct {
    const char* name;
    std::uint32_t verdict;
    bool false_alarm;
  } cases[] = {
      {"clean", rpn::kVerdictClean, true},
      {"unknown", rpn::kVerdictUnknown, false},
      {"malware", rpn::kVerdictMalware, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    facade_.answer = [&](const ReputationItem&) { return Answer(c.verdict); };
    // The facade outlives the rounds, so its list is cleared to make the single request expected
    // below this round's own.
    facade_.requests.clear();
    RecordingLocator locator;
    Offer(locator);
    auto context = engine_.Context(&locator);
    std::string path;
    // Flag 0 and an empty queue mean that the local detection did not pend: the cloud was asked,
    // with a timeout of 2000, before the scan ended.
    EXPECT_EQ(Scan(context.get(), locator, Elf(marker_), &path), 0u);
    std::vector<Call> calls;
    const Call* done = Completion(locator, path, &calls);
    ASSERT_NE(done, nullptr);
    // Only the clean answer removes the verdict; unknown leaves the local detection standing just
    // as malware does.
    EXPECT_EQ(done->verdict.present, !c.false_alarm);
    int false_alarms = 0;
    for (const Call& call : calls) {
      // A false alarm shows as a cure-begin call that still carries the local name, with status 7
      // and reason 2, while the completion has no verdict.
      if (call.kind != CallKind::kCureBegin) continue;
      ++false_alarms;
      EXPECT_EQ(call.verdict.status, 7u);
      EXPECT_EQ(call.verdict.false_alarm_reason, 2u);
      EXPECT_EQ(call.verdict.name, "Test.Local");
    }
    EXPECT_EQ(false_alarms, c.false_alarm ? 1 : 0);
    const auto asks = facade_.Requests("reputation");
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0].timeout, 2000u);
    EXPECT_EQ(dispatcher_.queued(), 0u);
  }
}

TEST_F(CloudPhaseTest, NothingPendsWithoutAnOnlineFacadeAndADispatcher) {
  static const struct {
    const char* name;
    bool online, facade, dispatcher;
    oqa::result_t dispatch_answer;
    bool drop;
    bool dispatched;
  } cases[] = {
      {"offline", false, true, true, oqa::rc::kOk, false, false},
      {"no facade", true, false, true, oqa::rc::kOk, false, false},
      {"no dispatcher", true, true, false, oqa::rc::kOk, false, false},
      {"a dispatcher shutting down", true, true, true, oqa::rc::kCancelled, false, true},
      {"a dispatcher that drops its requests", true, true, true, oqa::rc::kOk, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    facade_.online = c.online;
    facade_.requests.clear();
    // A dispatcher that answers kCancelled has still been called, so its flags list grows by one
    // although nothing is left to run.
    dispatcher_.answer = c.dispatch_answer;
    dispatcher_.flags.clear();
    RecordingLocator locator;
    Offer(locator, c.facade, c.dispatcher);
    auto context = engine_.Context(&locator);
    std::string path;
    Scan(context.get(), locator, Elf(RandomHex(16)), &path);
    // The requests go without being run, and the object must be completed all the same, without a
    // verdict.
    if (c.drop) dispatcher_.DropAll();
    std::vector<Call> calls;
    const Call* done = Completion(locator, path, &calls);
    ASSERT_NE(done, nullptr);  // complete when ScanIo returned, or when the request went
    EXPECT_FALSE(done->verdict.present);
    EXPECT_EQ(dispatcher_.flags.size(), c.dispatched ? 1u : 0u);
    EXPECT_TRUE(facade_.Requests("reputation").empty());
  }
}

// Through the cloud library's engine request target to a loopback server.
class CloudLibraryTest : public rpn::test::CloudTest {};

TEST_F(CloudLibraryTest, APendedObjectIsLookedUpByTheLibrary) {
  const std::string root = oqa::test::MakeTempFolder("avengine-cloud-library");
  UseConfig("<config><engine verdictCache=\"false\"/></config>");
  EngineUnderTest engine;
  engine.MakeWith(root + "/bases", {{"rules/test.yar", TestRule()}});
  Apply();
  // Any path but the lookup gets the online status. A lookup gets one entry per item, in the same
  // order, named after the first 8 digits of the item's SHA-256, so the detection's name proves
  // which hash was sent.
  SetHandler([](const rpn::test::LoopbackRequest& r) -> rpn::test::LoopbackReply {
    if (r.Path() != "/v1/reputation") return {200, R"({"status":"online"})"};
    // With these arguments a malformed body gives a discarded value instead of an exception.
    const auto body = nlohmann::json::parse(r.body, nullptr, false);
    nlohmann::json items = nlohmann::json::array();
    for (const auto& item : body["items"]) {
      items.push_back({{"verdict", "malware"},
                       {"name", "Cloud." + item["sha256"].get<std::string>().substr(0, 8)}});
    }
    return {200, nlohmann::json{{"items", items}}.dump()};
  });
  auto target = Get<rpn::engine::IRequestTarget>();
  ASSERT_TRUE(target);
  Facade facade;
  // The facade gets a bare pointer; target, declared before it, keeps the object alive for as long
  // as the facade is used.
  facade.target = target.get();
  Dispatcher dispatcher;
  RecordingLocator locator;
  locator.services[IRpnFacade::kIid] = static_cast<IRpnFacade*>(&facade);
  locator.services[IPendingRequestDispatcher::kIid] =
      static_cast<IPendingRequestDispatcher*>(&dispatcher);
  locator.allowed_async_flags = 0x2;
  // The random tail is what the request bodies are searched for below, so finding it would mean
  // that file contents had been sent.
  const std::string tail = RandomHex(16);
  const std::string bytes = Elf(tail);
  const std::string path = root + "/program";
  WriteFile(path, bytes);
  auto context = engine.Context(&locator);
  auto io = OpenCounting(path, nullptr);
  const ScanIoSettings settings = MakeScanSettings(path);
  ASSERT_EQ(context->ScanIo(io.get(), &settings), oqa::rc::kOk);
  ASSERT_EQ(dispatcher.queued(), 1u) << engine.AllLines();
  dispatcher.RunAll();
  ASSERT_TRUE(locator.WaitAllCompleted(5000));
  const auto detections = locator.Detections();
  ASSERT_EQ(detections.size(), 1u);
  EXPECT_EQ(detections[0].second.name, "Cloud." + Sha256Hex(bytes).substr(0, 8));
  // Without this flag the checks in the loop would pass when no lookup had reached the server at
  // all.
  bool looked_up = false;
  for (const auto& request : server->requests()) {
    if (request.Path() != "/v1/reputation") continue;
    looked_up = true;
    // Hashes, size and format only: the contents never leave.
    EXPECT_EQ(request.body.find(tail), std::string::npos);
    EXPECT_NE(request.body.find(Sha256Hex(bytes)), std::string::npos);
  }
  EXPECT_TRUE(looked_up);
  // The context is released first, while the configuration and folder it worked with are still in
  // place.
  context = nullptr;
  UseConfig("<config/>");
  oqa::test::RemoveTempFolder(root);
}

}  // namespace
}  // namespace avengine::test
