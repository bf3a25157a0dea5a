// The cloud detection statistics: the records the helper fills from a threat and its object,
// the scan kinds, the engine's bases time, and what is sent when facts are missing.
#include <gtest/gtest.h>

#include "source/avs/rpn_helper.h"
#include "verification_test_support.h"

namespace zeph::avs {
namespace {

using test::Detection;
using test::FactsEnvironment;
using test::MakeDetection;
using test::Std;

// A threat whose detect name cannot be read; everything else is the wrapped threat's.
class NamelessThreatImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                           public oqa::Implements<IAvsThreat> {
 public:
  explicit NamelessThreatImpl(IAvsThreat* threat) : t(threat) {}
  bool IsInitialized() override { return true; }
  oqa::result_t Clone(IAvsThreat** out) override { return t->Clone(out); }
  oqa::result_t SetDetectName(const char16_t* name) override { return t->SetDetectName(name); }
  std::uint32_t GetAppliedAction() override { return t->GetAppliedAction(); }
  oqa::result_t SetAppliedAction(const std::uint32_t& a) override { return t->SetAppliedAction(a); }
  std::uint32_t GetPendingAction() override { return t->GetPendingAction(); }
  std::uint32_t GetRecommendedAction() override { return t->GetRecommendedAction(); }
  std::uint32_t GetDefaultAction(bool skip) override { return t->GetDefaultAction(skip); }
  oqa::result_t SetPendingAction(const std::uint32_t& a) override { return t->SetPendingAction(a); }
  oqa::result_t AddAction(const std::uint32_t& a) override { return t->AddAction(a); }
  bool HasAction(const std::uint32_t& a) override { return t->HasAction(a); }
  oqa::result_t RemoveAction(const std::uint32_t& a) override { return t->RemoveAction(a); }
  oqa::result_t GetActions(oqa::types::vector_t<std::uint32_t>* a) override {
    return t->GetActions(a);
  }
  oqa::result_t GetDetectName(oqa::types::u16string_t*) override { return oqa::rc::kAccessDenied; }
  std::uint32_t GetDangerLevel() override { return t->GetDangerLevel(); }
  oqa::result_t SetDangerLevel(const std::uint32_t& l) override { return t->SetDangerLevel(l); }
  std::uint32_t GetCurability() override { return t->GetCurability(); }
  oqa::result_t GetExtendedDetectInfo(ExtendedDetectInfo* i) override {
    return t->GetExtendedDetectInfo(i);
  }
  oqa::result_t SetExtendedDetectInfo(const ExtendedDetectInfo* i) override {
    return t->SetExtendedDetectInfo(i);
  }
  oqa::result_t GetDetectContextInfo(DetectContextInfo* i) override {
    return t->GetDetectContextInfo(i);
  }
  oqa::result_t SetDetectContextInfo(const DetectContextInfo* i) override {
    return t->SetDetectContextInfo(i);
  }
  oqa::result_t GetAvsObject(IAvsObject** o) override { return t->GetAvsObject(o); }
  oqa::result_t GetObjectPath(oqa::types::u16string_t* p) override { return t->GetObjectPath(p); }
  oqa::result_t GetObjectOsId(UniversalPath* id) override { return t->GetObjectOsId(id); }
  oqa::result_t GetObjectProperty(std::uint32_t id, ObjectPropertyValue* v) override {
    return t->GetObjectProperty(id, v);
  }
  bool IsActive() override { return t->IsActive(); }
  oqa::result_t SetActive() override { return t->SetActive(); }
  IAvsThreat* t;
};
using NamelessThreat = oqa::AutoObject<NamelessThreatImpl>;

class RpnHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.locator.Add(RPN_Lib::IZephRpnHelper::kIid, 0, &cloud_);
    env_.locator.Add(avengine::IEngineInformation::kIid, avengine::kEngineServiceKey, &engine_);
    ASSERT_EQ(CreateRpnHelperFactory(&env_.locator, factory_.put()), oqa::rc::kOk);
    ASSERT_EQ(factory_->CreateRpnHelper(&env_.active_detect, &env_.signatures, helper_.put()),
              oqa::rc::kOk);
  }

  FactsEnvironment env_;
  test::ZephRpnHelper cloud_;
  test::EngineInformation engine_;
  oqa::objptr_t<IRpnHelperFactory> factory_;
  oqa::objptr_t<IRpnHelper> helper_;
};

TEST_F(RpnHelperTest, OdsRecordsCarryTheFactsAndTheScanKind) {
  engine_.bases_time = 0x01da111122223333ull;
  static const struct {
    const char* name;
    std::uint8_t scanner;
    std::uint32_t danger;
    bool active_disinfection;
    bool zero_bases_time;
    std::uint32_t scan_kind;
    bool silent;
  } cases[] = {
      {"custom", kScannerCustom, 0, false, false, 6, false},
      {"boot", kScannerBoot, 1, false, false, 5, false},
      {"memory", kScannerMemory, 2, false, false, 5, false},
      {"startup", kScannerStartup, 3, false, false, 5, false},
      {"efi silent", kScannerEfi, 4, false, false, 5, true},
      {"unknown", kScannerUnknown, 0, false, false, 0xffffffff, false},
      {"custom, active disinfection", kScannerCustom, 4, true, false, 2, true},
      {"boot, active disinfection", kScannerBoot, 0, true, true, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(env_.settings->SetActiveDisinfection(c.active_disinfection), oqa::rc::kOk);
    Detection d = MakeDetection(&env_.locator, u"/srv/file", c.scanner, c.danger, 0, u"Bad.One");
    if (c.zero_bases_time) {
      ExtendedDetectInfo info;
      ASSERT_EQ(d.threat->GetExtendedDetectInfo(&info), oqa::rc::kOk);
      info.basesTime = 0;
      ASSERT_EQ(d.threat->SetExtendedDetectInfo(&info), oqa::rc::kOk);
    }
    cloud_.ods.clear();
    // The answer of the cloud library comes back unchanged.
    EXPECT_EQ(helper_->SendOdsStatistic(d.threat, d.object), cloud_.answer);
    ASSERT_EQ(cloud_.ods.size(), 1u);
    const RPN_Lib::OdsStatInfo& r = cloud_.ods[0];
    EXPECT_EQ(Std(r.detectName), u"Bad.One");
    EXPECT_EQ(Std(r.objectPath), u"/srv/file");
    EXPECT_EQ(r.silent, c.silent);
    EXPECT_EQ(r.actionId, c.scan_kind);
    EXPECT_EQ(r.baseRecordId, 0x1122334455667788ull);
    EXPECT_EQ(r.baseRecordRevision, 7u);
    EXPECT_EQ(r.baseRecordType, 1u);
    EXPECT_EQ(r.lastBaseUpdateTime, c.zero_bases_time ? engine_.bases_time : 0x01d9000000000000ull);
    // Facts the object does not hold go as zeros.
    EXPECT_EQ(r.objectSize, 0u);
    EXPECT_EQ(test::HexOf(r.md5, 16), std::string(32, '0'));
    EXPECT_FALSE(r.isPe);
    EXPECT_EQ(r.fileTypeEx, 0u);
  }
  EXPECT_EQ(cloud_.syncs, std::vector<bool>(sizeof(cases) / sizeof(cases[0]), false));
}

TEST_F(RpnHelperTest, FaRecordsAlwaysCarryScanKind2AndTheValue) {
  ASSERT_EQ(env_.settings->SetActiveDisinfection(false), oqa::rc::kOk);
  Detection d = MakeDetection(&env_.locator, u"/srv/good", kScannerCustom, 0, 0);
  const std::uint64_t size = 4096;
  ASSERT_EQ(d.object->SetUserData(&size), oqa::rc::kOk);
  std::uint8_t md5[16];
  std::uint8_t sha256[32];
  for (int i = 0; i < 32; ++i) sha256[i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 16; ++i) md5[i] = static_cast<std::uint8_t>(0xf0 + i);
  ASSERT_EQ(d.object->SetHashes(md5, sha256), oqa::rc::kOk);
  FormatInfo format;
  format.formatId = kFormatIdPe;
  ASSERT_EQ(d.object->SetFormatInfo(&format, 1), oqa::rc::kOk);
  for (const std::int32_t value : {1, 2}) {
    SCOPED_TRACE(value);
    cloud_.fa.clear();
    helper_->SendFaStatistic(d.threat, d.object, value);
    ASSERT_EQ(cloud_.fa.size(), 1u);
    const RPN_Lib::FaStatInfo& r = cloud_.fa[0];
    EXPECT_EQ(r.detectionMethod, 2u);  // the scan kind
    EXPECT_EQ(r.faType, static_cast<std::uint32_t>(value));
    EXPECT_EQ(r.objectSize, 4096u);
    EXPECT_EQ(test::HexOf(r.md5, 16), test::HexOf(md5, 16));
    EXPECT_EQ(test::HexOf(r.sha256, 32), test::HexOf(sha256, 32));
    EXPECT_TRUE(r.isPe);
    EXPECT_EQ(r.fileTypeEx, kFormatIdPe);
  }
  // Without engine information a base time of 0 stays 0, and the statistic still goes.
  env_.locator.Remove(avengine::IEngineInformation::kIid, avengine::kEngineServiceKey);
  ExtendedDetectInfo info;
  ASSERT_EQ(d.threat->SetExtendedDetectInfo(&info), oqa::rc::kOk);
  cloud_.fa.clear();
  helper_->SendFaStatistic(d.threat, d.object, 1);
  ASSERT_EQ(cloud_.fa.size(), 1u);
  EXPECT_EQ(cloud_.fa[0].lastBaseUpdateTime, 0u);
}

TEST_F(RpnHelperTest, UnreadableNameSendsNothing) {
  Detection d = MakeDetection(&env_.locator, u"/srv/file", kScannerCustom, 0, 0);
  NamelessThreat nameless(d.threat.get());
  oqa::objptr_t<IAvsThreat> threat;
  threat.copy_from(&nameless);
  EXPECT_EQ(helper_->SendOdsStatistic(threat, d.object), oqa::rc::kAccessDenied);
  EXPECT_EQ(helper_->SendFaStatistic(threat, d.object, 1), oqa::rc::kAccessDenied);
  EXPECT_EQ(env_.CountLines("zph: avs: rpn: Can't get threat name with error 0x80000045"), 2);
  EXPECT_TRUE(cloud_.ods.empty());
  EXPECT_TRUE(cloud_.fa.empty());
  EXPECT_EQ(helper_->SendOdsStatistic(threat, nullptr), oqa::rc::kInvalidArgument);

  env_.locator.Remove(zeph::ISettingsManager::kIid, zeph::kSettingsManagerClassId);
  EXPECT_EQ(helper_->SendOdsStatistic(d.threat, d.object), oqa::rc::kInterfaceNotSupported);
  EXPECT_TRUE(
      env_.HasLine("zph: avs: rpn: Can't query settings manager object with error 0x80000001"));
  EXPECT_TRUE(cloud_.ods.empty());
}

TEST_F(RpnHelperTest, InitOnceAndOnlyWithTheCloudHelper) {
  oqa::objptr_t<IRpnHelper> raw;
  ASSERT_EQ(oqa::CreateObject<RpnHelper>(&env_.locator, raw), oqa::rc::kOk);
  auto* helper = static_cast<RpnHelper*>(raw.get());
  Detection d = MakeDetection(&env_.locator, u"/srv/file", kScannerCustom, 0, 0);
  env_.ClearLines();
  EXPECT_EQ(helper->SendOdsStatistic(d.threat, d.object), oqa::rc::kNotInitialized);
  EXPECT_EQ(helper->SendFaStatistic(d.threat, d.object, 1), oqa::rc::kNotInitialized);
  EXPECT_TRUE(env_.tracer.Lines().empty());
  EXPECT_EQ(helper->Init(&env_.active_detect, nullptr), oqa::rc::kInvalidArgument);
  EXPECT_EQ(helper->Init(&env_.active_detect, &env_.signatures), oqa::rc::kOk);
  EXPECT_EQ(helper->Init(&env_.active_detect, &env_.signatures), oqa::rc::kAlreadyDone);

  IRpnHelper* none = nullptr;
  EXPECT_EQ(factory_->CreateRpnHelper(nullptr, &env_.signatures, &none), oqa::rc::kInvalidArgument);
  env_.locator.Remove(RPN_Lib::IZephRpnHelper::kIid, 0);
  EXPECT_EQ(factory_->CreateRpnHelper(&env_.active_detect, &env_.signatures, &none),
            oqa::rc::kInterfaceNotSupported);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(env_.HasLine("zph: avs: rpn: Can't query RPN lib helper with error 0x80000001"));
  EXPECT_TRUE(env_.HasLine("zph: avs: rpn: Can't init RPN helper object with error 0x80000001"));
  const auto lines = env_.tracer.Lines();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& line) {
                           return line.rfind("zph: avs: rpn: RpnHelper 0x", 0) == 0 &&
                                  line.find(" was destroyed") != std::string::npos;
                         }),
            lines.end());
}

}  // namespace
}  // namespace zeph::avs
