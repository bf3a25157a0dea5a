// Both custom scanners from end to end through the scanning service: the driver made with
// CreateAvsEngine makes them with the product's scanner factory over the test's services and
// libapp_core.so's engine and providers; threats are copied into the quarantine of the test's
// own product folder and deleted, the clean-up going through the engine side's startup service.
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "custom_scan_doubles.h"
#include "scan_services_fixture.h"

namespace zeph::avs::test {
namespace {

namespace fs = std::filesystem;

class CustomEndToEndTest : public ScanServicesTest {
 protected:
  void SetUp() override {
    ScanServicesTest::SetUp();
    InstallScannerFactory();
  }
  void TearDown() override {
    outcome_.threats.clear();
    notifier_.finished.clear();
    driver_ = nullptr;
    ScanServicesTest::TearDown();
  }

  // The driver's scan of one custom target of the OS scanner type.
  void Scan(std::int32_t os_type, const std::string& target) {
    list_ = oqa::types::vector_t<ScannerParameters>();
    ScannerParameters parameters = Parameters(os_type, kScannerCustom);
    parameters.target.kind = 4;
    parameters.target.path = FileName16(target);
    list_.push_back(parameters);
    driver_ = nullptr;
    ASSERT_EQ(CreateAvsEngine(&services_, &stop_, &notifier_, driver_.put()), oqa::rc::kOk);
    ASSERT_EQ(driver_->Scan(&list_, &outcome_), oqa::rc::kOk);
  }
  oqa::result_t Disinfect(std::uint32_t action) {
    for (const oqa::objptr_t<IAvsThreat>& threat : outcome_.threats) {
      EXPECT_EQ(threat->SetPendingAction(action), oqa::rc::kOk);
    }
    notifier_.finished.clear();
    return driver_->Disinfect(&list_, &outcome_.threats);
  }
  // The threats' object paths as bytes, sorted.
  std::vector<std::string> ThreatPaths() {
    std::vector<std::string> paths;
    for (const oqa::objptr_t<IAvsThreat>& threat : outcome_.threats) {
      oqa::types::u16string_t path;
      EXPECT_EQ(threat->GetObjectPath(&path), oqa::rc::kOk);
      paths.push_back(FileBytes(path));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  // The original names of the quarantined objects as bytes, sorted.
  std::vector<std::string> QuarantinedNames() {
    std::vector<std::string> names;
    oqa::objptr_t<IQuarantineEnumerator> objects;
    EXPECT_EQ(quarantine_->Enumerate(objects.put()), oqa::rc::kOk);
    for (;;) {
      oqa::objptr_t<IQuarantineObject> object;
      if (!objects || objects->Next(object.put()) != oqa::rc::kOk) break;
      QuarantineBytes value;
      EXPECT_EQ(object->GetProperty(kQuarantineOriginalName, &value), oqa::rc::kOk);
      // UTF-16 with its terminating zero.
      std::u16string units(value.size() / 2, u'\0');
      std::memcpy(units.data(), value.data(), units.size() * 2);
      if (!units.empty() && units.back() == u'\0') units.pop_back();
      names.push_back(FileBytes(oqa::types::u16string_t(units.c_str())));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  StopFlag stop_;
  DriverNotifier notifier_;
  oqa::types::vector_t<ScannerParameters> list_;
  oqa::objptr_t<IAvsEngine> driver_;
  ScanOutcome outcome_;
};

// A marked file whose name is not UTF-8 is scanned and reported by its bytes, quarantined under
// them and deleted with another marked file; nothing else in the folder is touched.
TEST_F(CustomEndToEndTest, NameThatIsNotUtf8IsQuarantinedAndDeleted) {
  const std::string odd = scanned_ + "/bad\xff.bin";
  const std::string other = scanned_ + "/other.bin";
  avengine::test::WriteFile(odd, std::string("head ") + kMarker + " tail");
  avengine::test::WriteFile(other, std::string("other ") + kMarker);
  avengine::test::WriteFile(scanned_ + "/clean.txt", "clean");
  StartServices("<config><engine verdictCache=\"false\"/></config>");
  Scan(kOsScannerActive, scanned_);
  EXPECT_TRUE(Logged("zph: custom: Scan file <" + scanned_ + "/bad\\xFF.bin>")) << AllLines();
  ASSERT_EQ(ThreatPaths(), (std::vector<std::string>{odd, other})) << AllLines();

  EXPECT_EQ(Disinfect(kActionQuarantine), oqa::rc::kOk);
  EXPECT_EQ(QuarantinedNames(), (std::vector<std::string>{odd, other})) << AllLines();
  EXPECT_TRUE(fs::exists(odd));

  EXPECT_EQ(Disinfect(kActionDelete), oqa::rc::kOk);
  EXPECT_FALSE(fs::exists(odd)) << AllLines();
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(fs::exists(scanned_ + "/clean.txt"));
}

// Another installed system: its files are reached through the universal provider and named by
// their paths there; the link to a marked file of the running system is skipped, the FIFO ends at
// its open, and a deletion removes the marked files inside the fixture only.
TEST_F(CustomEndToEndTest, AnotherSystemIsScannedAndCleanedInsideItsRoot) {
  const std::string other = real_ + "/other";
  const std::string outside = real_ + "/outside";
  fs::create_directories(other + "/etc");
  fs::create_directories(other + "/usr/bin");
  fs::create_directories(other + "/home/u");
  fs::create_directories(outside);
  avengine::test::WriteFile(other + "/etc/hostname", "fixture\n");
  avengine::test::WriteFile(other + "/usr/bin/marked", std::string("MZ ") + kMarker);
  avengine::test::WriteFile(other + "/home/u/bad\xff.doc", "not UTF-8, clean");
  avengine::test::WriteFile(outside + "/planted", std::string("outside ") + kMarker);
  fs::create_symlink(outside, other + "/etc/alt");
  ASSERT_EQ(::mkfifo((other + "/home/u/fifo").c_str(), 0600), 0);
  StartServices("<config><engine verdictCache=\"false\"/><roots offline=\"" + other +
                "\"/></config>");
  Scan(kOsScannerOffline, "/");
  EXPECT_TRUE(Logged("zph: custom: Custom Scan for </> started")) << AllLines();
  EXPECT_TRUE(Logged("zph: custom: Skip symlink </etc/alt>"));
  EXPECT_TRUE(Logged("zph: custom: Can't open file </home/u/fifo> with error 0x"));
  EXPECT_TRUE(Logged("zph: custom: Scan file </home/u/bad\\xFF.doc>"));
  ASSERT_EQ(ThreatPaths(), (std::vector<std::string>{"/usr/bin/marked"})) << AllLines();

  EXPECT_EQ(Disinfect(kActionDelete), oqa::rc::kOk);
  EXPECT_EQ(QuarantinedNames(), (std::vector<std::string>{"/usr/bin/marked"})) << AllLines();
  EXPECT_FALSE(fs::exists(other + "/usr/bin/marked")) << AllLines();
  EXPECT_TRUE(fs::exists(outside + "/planted"));
  EXPECT_TRUE(fs::exists(other + "/etc/hostname"));
}

}  // namespace
}  // namespace zeph::avs::test
