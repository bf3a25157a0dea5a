// Statistics: a record walked through its descriptor, the senders, the statistic filter, the
// send-info updater and the RPNQ task that drains the queue.
#include <fstream>
#include <sstream>

#include "component/oqa/types/optional.h"
#include "rpn_test_support.h"

namespace rpn::test {
namespace {

using oqa::result_t;
namespace rc = oqa::rc;

// A record family that uses every kind of row.
struct Version {
  std::uint64_t id = 0;
  std::uint32_t revision = 0;
  std::uint64_t time = 0;
};
struct Header {
  oqa::types::string_t os;
};
struct Sample {
  Header header;  // the base record
  std::uint8_t flags = 0;
  Version version;
  std::uint8_t md5[4] = {};
  byte_vector_t blob;
  oqa::types::optional_t<std::uint64_t> position;
  oqa::types::optional_t<bool> connected;
  std::uint64_t big = 0;
  std::uint64_t when = 0;
  oqa::types::u16string_t name;
  bool pe = false;
  std::uint16_t small = 0;
  std::uint32_t medium = 0;
};

constexpr std::uint32_t kSampleId = 0x3fd7948a;

oqa::SerFieldDescriptor Row(oqa::SerFieldType type, const char* name, std::uint32_t offset,
                            std::uint64_t size, std::uint32_t flags = 0,
                            const void* link = nullptr) {
  oqa::SerFieldDescriptor row;
  row.type = static_cast<std::uint32_t>(type);
  row.name = name;
  row.offset = offset;
  row.size = size;
  row.flags = flags;
  row.link = link;
  return row;
}

oqa::SerFieldDescriptor End() {
  oqa::SerFieldDescriptor row;
  row.flags = oqa::kSerFieldEnd;
  return row;
}

oqa::SerTypeReference Ref(std::uint32_t flags, std::uint64_t size,
                          const oqa::SerObjDescriptor* const* cell) {
  oqa::SerTypeReference ref;
  ref.flags = flags;
  ref.size = size;
  ref.cell = cell;
  return ref;
}

using T = oqa::SerFieldType;
const oqa::SerFieldDescriptor kVersionRows[] = {
    Row(T::UInt64, "base_rec_id", offsetof(Version, id), 8),
    Row(T::UInt32, "base_rec_revision", offsetof(Version, revision), 4),
    Row(T::DateTime, "last_base_update_time", offsetof(Version, time), 8), End()};
const oqa::SerFieldDescriptor kHeaderRows[] = {
    Row(T::String8, "os_version", offsetof(Header, os), 48), End()};
const oqa::SerObjDescriptor kVersionDescriptor{
    0x7359c185,       0,
    "verdict_info_t", sizeof(Version),
    kVersionRows,     &oqa::SerObjDescriptorImpl<Version>::Instance()};
const oqa::SerObjDescriptor kHeaderDescriptor{
    0x26b69ac2,     0,           "CommonHeader",
    sizeof(Header), kHeaderRows, &oqa::SerObjDescriptorImpl<Header>::Instance()};
const oqa::SerObjDescriptor* const kVersionCell = &kVersionDescriptor;
const oqa::SerObjDescriptor* const kHeaderCell = &kHeaderDescriptor;
const oqa::SerTypeReference kBaseRef = Ref(oqa::kSerFieldBase, sizeof(Header), &kHeaderCell);
const oqa::SerTypeReference kNestedRef = Ref(oqa::kSerFieldNested, sizeof(Version), &kVersionCell);
const oqa::SerTypeReference kOptionalRef = Ref(0x22000000, 8, nullptr);
const oqa::SerFieldDescriptor kSampleRows[] = {
    Row(static_cast<T>(0x26b69ac2), nullptr, 0, 0, oqa::kSerFieldBase, &kBaseRef),
    Row(T::UInt8, "flags", offsetof(Sample, flags), 1),
    Row(static_cast<T>(0x7359c185), "verdict_info", offsetof(Sample, version), 0,
        oqa::kSerFieldNested, &kNestedRef),
    Row(T::UInt8, "object_md5", offsetof(Sample, md5), 4, oqa::kSerFieldFixedArray),
    Row(T::UInt8, "MachineId", offsetof(Sample, blob), 32, oqa::kSerFieldVector),
    Row(T::UInt64, "position", offsetof(Sample, position), 16, oqa::kSerFieldOptional,
        &kOptionalRef),
    Row(T::Bool, "ConnectedToVJN", offsetof(Sample, connected), 2, oqa::kSerFieldOptional,
        &kOptionalRef),
    Row(T::UInt64, "object_size", offsetof(Sample, big), 8),
    Row(T::DateTime, "RpnEnqueueTime", offsetof(Sample, when), 8),
    Row(T::String16, "object_name", offsetof(Sample, name), 48),
    Row(T::Bool, "object_is_pe", offsetof(Sample, pe), 1),
    Row(T::UInt16, "ProdLocalization", offsetof(Sample, small), 2),
    Row(T::UInt32, "action_id", offsetof(Sample, medium), 4),
    End()};
const oqa::SerObjDescriptor kSampleDescriptor{
    kSampleId,      0,           "RpnOdsDetectInfo",
    sizeof(Sample), kSampleRows, &oqa::SerObjDescriptorImpl<Sample>::Instance()};

Sample MakeSample() {
  Sample s;
  s.header.os = "Debian \"12\"";
  s.flags = 1;
  s.version = {0xfedcba9876543210ull, 7, 133515648000000000ull};
  s.md5[0] = 0xde;
  s.md5[3] = 0xef;
  for (std::uint8_t b : {0x01, 0xab, 0xff}) s.blob.push_back(b);
  s.position = 18446744073709551615ull;
  s.big = 1ull << 40;
  s.when = 116444736000000000ull;
  s.name = u"n\u00e9e.sh";
  s.pe = true;
  s.small = 690;
  s.medium = 4000000000u;
  return s;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RecordJsonTest, SampleMatchesTheGoldenFile) {
  const Sample sample = MakeSample();
  std::string golden = ReadFile(QUIBL_RPN_GOLDEN_DIR "/sample_record.json");
  while (!golden.empty() && (golden.back() == '\n')) golden.pop_back();
  EXPECT_EQ(SerializeRecord(&sample, &kSampleDescriptor), golden);
}

TEST_F(CloudTest, SerializerAllocatesThroughTheCallersAllocator) {
  Apply();
  const Sample sample = MakeSample();
  std::uint8_t* bytes = nullptr;
  std::uint32_t size = 0;
  auto serializer = Get<IBinarySerializer>();
  const int live = env.allocator.live;
  ASSERT_EQ(serializer->Serialize(&sample, &kSampleDescriptor, &env.allocator, &bytes, &size),
            rc::kOk);
  EXPECT_EQ(env.allocator.live, live + 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size),
            SerializeRecord(&sample, &kSampleDescriptor));
  env.allocator.Free(bytes);
  EXPECT_EQ(Get<IBinarySerializer>()->Serialize(&sample, nullptr, &env.allocator, &bytes, &size),
            rc::kInvalidArgument);
}

TEST_F(CloudTest, SyncSenderPostsTheBytesAndTheUpdaterRecordsTheTime) {
  Apply();
  const std::string text = R"({"a":1})";
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const oqa::types::u16string_t key = u"0x3fd7948a";
  ASSERT_EQ(Get<IStatisticsSender>()->SendAndCheckDelivery(kSampleId, {p, p + text.size()}, key),
            rc::kOk);
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(server->requests()[0].Path(), "/v1/stats/0x3fd7948a");
  EXPECT_EQ(server->requests()[0].body, text);
  EXPECT_EQ(Get<ISendInfoUpdaterEx>()->UpdateSendInfo(key), rc::kOk);
  {
    std::lock_guard lock(cache.mutex);
    ASSERT_EQ(cache.entries.count("rpn:sent:0x3fd7948a"), 1u);
    EXPECT_EQ(cache.entries["rpn:sent:0x3fd7948a"].first.size(), 8u);
  }
  checker.blocked.insert(kSampleId);
  EXPECT_EQ(Get<IStatisticsSender>()->SendAndCheckDelivery(kSampleId, {p, p + text.size()}, key),
            rc::kProhibited);
  EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(CloudTest, StatisticFilterAnswersZeroOnlyWhenOnlineAndAllowed) {
  static const struct {
    const char* name;
    const char* status;
    bool blocked;
    const char16_t* key;
    result_t expected;
  } cases[] = {
      {"online and allowed", "online", false, u"0x3fd7948a", rc::kOk},
      {"offline", "offline", false, u"0x3fd7948a", rc::kFalse},
      {"blocked", "online", true, u"0x3fd7948a", rc::kFalse},
      {"bad key", "online", false, u"ods", rc::kInvalidArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    locator.Clear();
    Apply();
    const std::string body = std::string(R"({"status":")") + c.status + "\"}";
    SetHandler([body](const LoopbackRequest&) { return LoopbackReply{200, body}; });
    checker.blocked.clear();
    if (c.blocked) checker.blocked.insert(kSampleId);
    EXPECT_EQ(Get<IStatisticFilterEx>()->IsStatNeeded(oqa::types::u16string_t(c.key)), c.expected);
    EXPECT_EQ(Get<IStatisticFilter>()->IsStatNeeded(oqa::types::u16string_t(c.key)), c.expected);
  }
}

TEST_F(CloudTest, QueuedSenderSendsACopyOfADestroyedRecord) {
  Apply();
  {
    auto* sample = new Sample(MakeSample());
    const RecordRequest request{sample, &kSampleDescriptor, nullptr};
    ASSERT_EQ(Get<IQueuedStatisticsSenderEx>()->Post(request, u"0x3fd7948a"), rc::kOk);
    sample->name = u"overwritten";
    delete sample;
  }
  ASSERT_TRUE(server->WaitForRequests(1, 5000));
  const auto request = server->requests()[0];
  EXPECT_EQ(request.Path(), "/v1/stats/0x3fd7948a");
  const auto fields = DecodeStatBody(request.body);
  EXPECT_EQ(fields.at("object_name"), "\"n\u00e9e.sh\"");
  EXPECT_EQ(fields.at("CommonHeader.os_version"), "\"Debian \\\"12\\\"\"");
  EXPECT_EQ(fields.at("verdict_info.base_rec_id"), "\"18364758544493064720\"");
  EXPECT_EQ(fields.at("ConnectedToVJN"), "null");
}

TEST_F(CloudTest, FullQueueDropsTheOldestWithACountedWarning) {
  settings.queue = 2;
  Apply();
  // The first record is held at the server while the next three wait in the queue.
  SetHandler([](const LoopbackRequest& r) {
    return LoopbackReply{
        200, "{}", {}, r.body.find("\"action_id\":0}") != std::string::npos ? 500 : 0};
  });
  for (std::uint32_t i = 0; i < 4; ++i) {
    Sample sample = MakeSample();
    sample.medium = i;
    ASSERT_EQ(
        Get<IQueuedStatisticsSender>()->Post({&sample, &kSampleDescriptor, nullptr}, u"0x3fd7948a"),
        rc::kOk);
    if (i == 0) {
      ASSERT_TRUE(server->WaitForRequests(1, 5000));
    }
  }
  ASSERT_TRUE(server->WaitForRequests(3, 5000));
  std::vector<std::string> actions;
  for (const auto& r : server->requests()) actions.push_back(DecodeStatBody(r.body)["action_id"]);
  EXPECT_EQ(actions, (std::vector<std::string>{"0", "2", "3"}));
  EXPECT_TRUE(TraceHas("Statistics queue is full; dropped the oldest record (1 dropped so far)"));
}

class StopEventsImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                       public oqa::Implements<app_core::task_manager::task::ITaskStopEvents> {
 public:
  explicit StopEventsImpl(LoopbackHttpServer* s) : server(s) {}
  oqa::result_t OnTaskStopped() override {
    ++calls;
    requests_seen = server->requests().size();
    return oqa::rc::kOk;
  }
  LoopbackHttpServer* server;
  std::atomic<int> calls{0};
  std::atomic<std::size_t> requests_seen{0};
};
using StopEvents = oqa::AutoObject<StopEventsImpl>;

TEST_F(CloudTest, RpnqTaskDrainsTheQueueThenReportsItsEnd) {
  settings.endpoint = "http://127.0.0.1:9";  // unreachable: records wait in the queue
  settings.http.connect_timeout_ms = 500;
  Apply();
  for (std::uint32_t i = 0; i < 3; ++i) {
    Sample sample = MakeSample();
    sample.medium = i;
    ASSERT_EQ(
        Get<IQueuedStatisticsSender>()->Post({&sample, &kSampleDescriptor, nullptr}, u"0x3fd7948a"),
        rc::kOk);
  }
  StopEvents events(server.get());
  auto run_task = [&] {
    oqa::objptr_t<oqa::IObjectFactory> factory;
    ASSERT_EQ(Get<IRpnqTaskSource>()->GetTaskFactory(kRpnqTaskClassId, factory.put()), rc::kOk);
    oqa::objptr_t<IRpnqTask> task;
    ASSERT_EQ(factory->CreateInstance(&locator, IRpnqTask::kIid, task.put_void()), rc::kOk);
    ASSERT_EQ(task->Start(kRpnqTaskClassId, &events), rc::kOk);
    EXPECT_EQ(task->Stop(), rc::kOk);
  };
  run_task();
  EXPECT_EQ(events.calls, 1);
  EXPECT_EQ(server->requests().size(), 0u);
  // Reachable again (connectTo moves the endpoint to the server): the kept records go out.
  locator.Clear();
  settings.http.connect_to = {"127.0.0.1:9:127.0.0.1:" + std::to_string(server->port())};
  Apply();
  for (std::uint32_t i = 0; i < 3; ++i) {
    Sample sample = MakeSample();
    sample.medium = i;
    ASSERT_EQ(
        Get<IQueuedStatisticsSender>()->Post({&sample, &kSampleDescriptor, nullptr}, u"0x3fd7948a"),
        rc::kOk);
  }
  run_task();
  EXPECT_EQ(events.calls, 2);
  EXPECT_EQ(events.requests_seen, 3u);
  checker.blocked.insert(FeatureId(kFeatureRpnq));
  oqa::objptr_t<oqa::IObjectFactory> factory;
  ASSERT_EQ(Get<IRpnqTaskSource>()->GetTaskFactory(kRpnqTaskClassId, factory.put()), rc::kOk);
  oqa::objptr_t<IRpnqTask> task;
  ASSERT_EQ(factory->CreateInstance(&locator, IRpnqTask::kIid, task.put_void()), rc::kOk);
  EXPECT_EQ(task->Start(kRpnqTaskClassId, &events), rc::kProhibited);
  EXPECT_EQ(events.calls, 2);
}

}  // namespace
}  // namespace rpn::test
