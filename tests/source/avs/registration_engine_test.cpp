// Threat registration through the real engine: a file that a hash rule of the bases names is
// reported by the per-object locator to the registration callback, verified with its digests and
// registered once, also when a second per-object locator reports it again.
#include <string>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "source/avs/module_info_provider.h"
#include "source/avs/scan_callback.h"
#include "verification_test_support.h"

namespace zeph::avs::test {
namespace {

class RegistrationEngineTest : public AvsEngineTest {
 protected:
  void SetUp() override {
    AvsEngineTest::SetUp();
    // The services the verification asks for that the program, not libapp_core.so, registers:
    // the file-facts service and the settings manager; the system-critical object service is
    // scripted (no object is critical); the rest come from the product's root.
    services_.allocator = &allocator_;
    services_.tracer = &tracer_;
    services_.parent = &root_;
    file_facts_ = AddFileFacts(services_);
    settings_ = MakeSettings(&services_);
    ASSERT_TRUE(file_facts_ && settings_);
    services_.Add(zeph::ISettingsManager::kIid, zeph::kSettingsManagerClassId, settings_.get());
    services_.Add(::fwt::IFwtService::kIid, 0, static_cast<::fwt::IFwtService*>(&fwt_));
  }
  void TearDown() override {
    services_.services.clear();
    settings_ = nullptr;
    file_facts_ = nullptr;
    AvsEngineTest::TearDown();
  }

  // What the stage locator makes for one I/O scan context, reporting to callback.
  ObjectRef<IoScanContextProxy> MakeRegisteringProxy(IObjectScanCallback* callback,
                                                     ObjectRef<ScanIoContextServiceLocator>& held) {
    ObjectRef<IoScanContextProxy> proxy;
    EXPECT_EQ(ScanIoContextServiceLocator::Create(&stage_, held), oqa::rc::kOk);
    if (!held) return proxy;
    EXPECT_EQ(held->Init(&notifier_, callback, nullptr, scanner_.parameters), oqa::rc::kOk);
    oqa::objptr_t<avengine::IIOScanContext> context;
    EXPECT_EQ(engine_->CreateContext(held.get(), nullptr, avengine::IIOScanContext::kIid,
                                     context.put_void()),
              oqa::rc::kOk);
    EXPECT_EQ(IoScanContextProxy::Create(&stage_, proxy), oqa::rc::kOk);
    if (!proxy || !context) return nullptr;
    EXPECT_EQ(proxy->SetNotificationLocator(held.get()), oqa::rc::kOk);
    EXPECT_EQ(proxy->SetEngineContext(context.get()), oqa::rc::kOk);
    return proxy;
  }

  KeyedLocator services_;
  oqa::objptr_t<oqa::IObject> file_facts_;
  oqa::objptr_t<zeph::ISettingsManager> settings_;
  StopFlag stop_;
  NotificationRecorder task_;
  CloudRecorder cloud_;
  FwtService fwt_;
};

TEST_F(RegistrationEngineTest, AHashRuleDetectionIsVerifiedAndRegisteredOnce) {
  const std::string bytes = "a file of the test's own that a hash list names\n";
  const std::string path = WriteFile("listed.bin", bytes);
  bases_.files["hashes/test.hsh"] =
      "sha256 " + avengine::test::Sha256Hex(bytes) + " high 3 Test.Listed\n";
  StartEngine();
  ScanOutcome outcome;
  {
    oqa::objptr_t<IObjectScanCallback> callback;
    ASSERT_EQ(CreateScanCallback(&services_, IObjectScanCallback::kIid, callback.put_void()),
              oqa::rc::kOk);
    ASSERT_EQ(static_cast<ScanCallback*>(callback.get())->Init(&stop_, &task_, &cloud_, &outcome),
              oqa::rc::kOk);
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass);
      ObjectRef<ScanIoContextServiceLocator> locator;
      ObjectRef<IoScanContextProxy> proxy = MakeRegisteringProxy(callback.get(), locator);
      ASSERT_TRUE(proxy);
      EXPECT_EQ(ScanFile(proxy.get(), path), oqa::rc::kOk);
    }
  }
  const std::string md5 = ToolDigest("md5sum", path);
  const std::string sha256 = ToolDigest("sha256sum", path);
  ASSERT_EQ(md5.size(), 32u);
  const std::string verify = "zph: avs: Verify threat <Test.Listed> for object path <" + path + ">";
  const int first = Find(verify);
  ASSERT_GE(first, 0) << AllLines();
  EXPECT_GT(Find("zph: avs: MD5    for <" + path + "> is " + md5, first), first);
  EXPECT_GT(Find("zph: avs: SHA256 for <" + path + "> is " + sha256, first), first);
  const int added = Find("zph: avs: callback: New threat was added", first);
  EXPECT_GT(added, first) << AllLines();
  // The second report of the same file finds the first entry and keeps it.
  const int again = Find("> is already found on the same object <" + path + ">", added);
  EXPECT_GT(again, added) << AllLines();
  EXPECT_GT(Find("zph: avs: callback: New threat skipped due to less or equal curability", again),
            again);
  EXPECT_EQ(Count("zph: avs: callback: New threat was added"), 1);
  // Each report brings a scanned object of its own, whose digests are computed for it.
  EXPECT_EQ(Count("zph: avs: MD5    for <" + path + ">"), 2);

  ASSERT_EQ(outcome.threats.size(), 1u);
  const ThreatFacts facts = FactsOf(outcome.threats[0].get());
  EXPECT_EQ(facts.name, "Test.Listed");
  EXPECT_EQ(facts.path, path);
  oqa::objptr_t<IAvsObject> object;
  ASSERT_EQ(outcome.threats[0]->GetAvsObject(object.put()), oqa::rc::kOk);
  std::uint8_t digest[32];
  ASSERT_EQ(object->GetSha256(digest), oqa::rc::kOk);
  EXPECT_EQ(HexOf(digest, 32), sha256);
  EXPECT_TRUE(outcome.threats[0]->HasAction(kActionQuarantine));
  EXPECT_TRUE(outcome.threats[0]->HasAction(kActionDelete));
  EXPECT_EQ(cloud_.Calls().size(), 2u);  // one detection statistic per report
  outcome.threats.clear();
}

}  // namespace
}  // namespace zeph::avs::test
