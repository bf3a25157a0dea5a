// Files whose clean verdict the real engine keeps, answered by the stage without an I/O: the
// scan callback sees the very object and result that a scan answered from the cache reports,
// and only the facts and stages the cache answers for are answered so.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component/oqa/system/verified_object.h"
#include "component/oqa_helpers/file_object.h"
#include "driver_test_support.h"
#include "source/avs/callbacks.h"
#include "source/avs/context_locators.h"

namespace zeph::avs::test {
namespace {

// All a scan callback can learn of a scanned object and its result.
struct SeenObject {
  std::string event;
  std::string path;
  std::uint32_t type = 0;
  std::uint8_t scanner = 0;
  std::uint64_t user_data = 0;
  bool marked = false;
  bool hashes = false;
  oqa::result_t identity = 0;
  std::uint32_t status = 0;
  oqa::result_t error = 0;
  std::uint32_t limit = 0;
  std::string limit_object;
  std::size_t threats = 0;
  bool timed = false;
  bool operator==(const SeenObject&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SeenObject& o) {
  return out << o.event << " " << o.path << " type " << o.type << " scanner "
             << static_cast<int>(o.scanner) << " data " << o.user_data << " marked " << o.marked
             << " status " << o.status << " error " << o.error << " threats " << o.threats;
}

class SeeingScanCallbackImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                               public oqa::Implements<IObjectScanCallback> {
 public:
  bool IsStopRequested() override { return false; }
  void OnObjectScanStarted(IAvsObject* object) override { seen.push_back(See("started", object)); }
  void OnThreat(IAvsObject* object, oqa::IIO*, IAvsThreat*, bool*) override {
    seen.push_back(See("threat", object));
  }
  void OnFalseAlarm(IAvsThreat*, oqa::IIO*) override { seen.push_back({"false alarm"}); }
  void OnObjectScanFinished(IAvsObject* object, const ObjectScanResult* result) override {
    SeenObject o = See("finished", object);
    o.status = result->status;
    o.error = result->error;
    o.limit = result->limit;
    o.limit_object.assign(result->limitObject.data(), result->limitObject.size());
    o.threats = result->threats.size();
    o.timed = result->startTime > 0 && result->finishTime >= result->startTime;
    seen.push_back(o);
  }
  void OnProgress(std::uint32_t) override {}

  std::vector<SeenObject> seen;

 private:
  static SeenObject See(const char* event, IAvsObject* object) {
    SeenObject o{event, PathOf(object)};
    o.type = object->GetObjectType();
    o.scanner = object->GetScannerType();
    object->GetUserData(&o.user_data);
    o.marked = object->IsMarked();
    o.hashes = object->HasHashes();
    oqa::FileIdentity identity;
    o.identity = object->GetFileIdentity(&identity);
    return o;
  }
};
using SeeingScanCallback = oqa::AutoObject<SeeingScanCallbackImpl>;

class KnownCleanTest : public AvsEngineTest {
 protected:
  void SetUp() override {
    AvsEngineTest::SetUp();
    StartEngine("<config><engine verdictCache=\"true\"/></config>");
    ASSERT_EQ(CreateContextLocatorFactory(&stage_, factory_.put()), oqa::rc::kOk);
    scanned_ = folder_ + "/scanned";
    ASSERT_TRUE(std::filesystem::create_directories(scanned_));
  }
  void TearDown() override {
    factory_ = nullptr;
    AvsEngineTest::TearDown();
  }

  oqa::objptr_t<oqa::IServiceLocator> Stage(IObjectScanCallback* scan, IObjectCureCallback* cure) {
    oqa::objptr_t<oqa::IServiceLocator> stage;
    const oqa::result_t r =
        scan ? factory_->CreateEnumContextLocator(&stage_, scan, Context(), stage.put())
             : factory_->CreateCureContextLocator(&stage_, cure, Context(), stage.put());
    EXPECT_EQ(r, oqa::rc::kOk);
    return stage;
  }
  // The context of a stage of the fixture's custom scanner.
  ObjectProcessingContext Context() {
    ObjectProcessingContext context;
    EXPECT_EQ(context.Init(&allocator_, &scanner_), oqa::rc::kOk);
    context.parameters = scanner_.parameters;
    return context;
  }
  // The file's facts as a walk sees them.
  static oqa::FileIdentity FactsOf(const std::string& path) {
    struct stat facts {};
    EXPECT_EQ(::lstat(path.c_str(), &facts), 0);
    return oqa::filesystem::IdentityOf(facts);
  }
  // The whole way: a file object opened on demand with the facts, scanned in a context.
  void ScanWholeWay(oqa::IServiceLocator* stage, const std::string& path) {
    oqa_helpers::FileObjectImpl* file = nullptr;
    ASSERT_EQ(oqa_helpers::CreateFileObject(stage, &file), oqa::rc::kOk);
    const std::u16string wide(path.begin(), path.end());
    ASSERT_EQ(file->OpenDeferred(wide.c_str(), FactsOf(path), oqa::filesystem::FsCalls::System()),
              oqa::rc::kOk);
    oqa::objptr_t<oqa::IIO> io;
    ASSERT_EQ(file->QueryInterface(oqa::IIO::kIid, io.put_void()), oqa::rc::kOk);
    file->Release();
    EXPECT_EQ(ScanThroughStage(stage, io.get(), path), oqa::rc::kOk);
  }
  static oqa::objptr_t<IKnownCleanObjects> Known(oqa::IServiceLocator* stage) {
    return oqa::QueryInterfaceAs<IKnownCleanObjects>(stage);
  }
  // What a scan thread asks of the stage for one file: the cache and the size bound of its run,
  // then the cache; kOk when the file would be reported clean unread, kFalse otherwise.
  static oqa::result_t HoldsCleanVerdict(const oqa::objptr_t<IKnownCleanObjects>& known,
                                         const oqa::FileIdentity& facts,
                                         const avengine::ScanIoSettings& settings) {
    oqa::objptr_t<avengine::IVerdictCacheQuery> cache;
    std::uint64_t max_size = 0;
    if (known->OpenVerdictCache(cache.put(), &max_size) != oqa::rc::kOk) return oqa::rc::kFalse;
    if (max_size != 0 && facts.size > max_size) return oqa::rc::kFalse;
    return cache->HoldsCleanVerdict(&facts, &settings) == oqa::rc::kOk ? oqa::rc::kOk
                                                                       : oqa::rc::kFalse;
  }

  oqa::objptr_t<IContextLocatorFactory> factory_;
  std::string scanned_;
};

TEST_F(KnownCleanTest, TheStageReportsAKeptCleanFileAsACachedScanDoes) {
  const std::string path = scanned_ + "/clean.txt";
  avengine::test::WriteFile(path, "nothing to see here\n");
  SeeingScanCallback callback;
  oqa::objptr_t<oqa::IServiceLocator> stage = Stage(&callback, nullptr);
  auto known = Known(stage.get());
  ASSERT_TRUE(known);
  const avengine::ScanIoSettings settings = avengine::test::MakeScanSettings(path);

  // Not kept before the file was scanned; scanned clean, it is.
  EXPECT_EQ(HoldsCleanVerdict(known, FactsOf(path), settings), oqa::rc::kFalse);
  ScanWholeWay(stage.get(), path);
  EXPECT_EQ(HoldsCleanVerdict(known, FactsOf(path), settings), oqa::rc::kOk);

  callback.seen.clear();
  ScanWholeWay(stage.get(), path);
  const std::vector<SeenObject> cached = callback.seen;
  ASSERT_EQ(cached.size(), 2u) << tracer_.Lines().size();
  callback.seen.clear();
  const std::u16string wide(path.begin(), path.end());
  ASSERT_EQ(known->ReportClean(&stage_, oqa::types::u16string_t(wide.c_str()), FactsOf(path).size,
                               settings),
            oqa::rc::kOk);
  EXPECT_EQ(callback.seen, cached);
  EXPECT_EQ(cached[1].status, kScanOk);
  EXPECT_EQ(cached[1].user_data, 20u);
  EXPECT_TRUE(cached[1].timed);
}

// Facts that changed, a mode the cache does not answer, a detection, a cure stage, an object
// above the stage's size bound and an engine gone: the whole way decides.
TEST_F(KnownCleanTest, OnlyWhatTheCacheAnswersIsKnownClean) {
  const std::string clean = scanned_ + "/clean.txt";
  const std::string sample = scanned_ + "/sample.bin";
  avengine::test::WriteFile(clean, "plain\n");
  avengine::test::WriteFile(sample, std::string("head ") + kMarker + " tail");
  SeeingScanCallback callback;
  oqa::objptr_t<oqa::IServiceLocator> stage = Stage(&callback, nullptr);
  auto known = Known(stage.get());
  ASSERT_TRUE(known);
  ScanWholeWay(stage.get(), clean);
  ScanWholeWay(stage.get(), sample);
  const avengine::ScanIoSettings custom = avengine::test::MakeScanSettings(clean);
  ASSERT_EQ(HoldsCleanVerdict(known, FactsOf(clean), custom), oqa::rc::kOk);

  EXPECT_EQ(HoldsCleanVerdict(known, FactsOf(sample), custom), oqa::rc::kFalse);
  EXPECT_EQ(HoldsCleanVerdict(known, FactsOf(clean), avengine::test::MakeScanSettings(clean, 8)),
            oqa::rc::kFalse);
  oqa::FileIdentity changed = FactsOf(clean);
  changed.mtime += 1;
  EXPECT_EQ(HoldsCleanVerdict(known, changed, custom), oqa::rc::kFalse);
  changed = FactsOf(clean);
  changed.size += 1;
  EXPECT_EQ(HoldsCleanVerdict(known, changed, custom), oqa::rc::kFalse);

  oqa::objptr_t<oqa::IServiceLocator> cure_stage = Stage(nullptr, &cure_callback_);
  auto cure_known = Known(cure_stage.get());
  ASSERT_TRUE(cure_known);
  EXPECT_EQ(HoldsCleanVerdict(cure_known, FactsOf(clean), custom), oqa::rc::kFalse);

  const std::string settings_folder = folder_ + "/settings";
  std::filesystem::create_directories(settings_folder);
  {
    KeyedLocator with_settings;
    with_settings.allocator = &allocator_;
    with_settings.tracer = &tracer_;
    with_settings.parent = &root_;
    ShippedSettings settings(with_settings, settings_folder, 3);
    StageLocator bounded;
    bounded.allocator = &allocator_;
    bounded.tracer = &tracer_;
    bounded.scanner = &scanner_;
    bounded.parent = &with_settings;
    oqa::objptr_t<oqa::IServiceLocator> small;
    ASSERT_EQ(factory_->CreateEnumContextLocator(&bounded, &callback, Context(), small.put()),
              oqa::rc::kOk);
    EXPECT_EQ(HoldsCleanVerdict(Known(small.get()), FactsOf(clean), custom), oqa::rc::kFalse);
  }

  // The engine is asked for each run: once it left, nothing is known.
  StageLocator orphan;
  orphan.allocator = &allocator_;
  orphan.tracer = &tracer_;
  orphan.scanner = &scanner_;
  oqa::objptr_t<oqa::IServiceLocator> alone;
  ASSERT_EQ(factory_->CreateEnumContextLocator(&orphan, &callback, Context(), alone.put()),
            oqa::rc::kOk);
  EXPECT_EQ(HoldsCleanVerdict(Known(alone.get()), FactsOf(clean), custom), oqa::rc::kFalse);
}

}  // namespace
}  // namespace zeph::avs::test
