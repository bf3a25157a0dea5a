// The malware scan from end to end: the driver made with CreateAvsEngine over the product's
// root with libapp_core.so's engine, the shipped settings, the file-facts service and the cloud
// helper, running a folder scanner that scans each file as the custom-folder scanner does.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver_test_support.h"

namespace zeph::avs::test {
namespace {

// Scans every regular file of its target folder, in name order: the plain file factory, one
// I/O context per file and ScanIo with the settings manager's process settings.
class FolderScannerImpl : public ScriptedScannerImpl {
 public:
  oqa::result_t OpenIo(oqa::IServiceLocator* locator, const oqa::objptr_t<IAvsObject>* object,
                       oqa::IIO** io) override {
    return OpenWithPlainFileFactory(locator, object, io);
  }
  // Takes the file factory, the settings and the engine from the stage, and ends with the error of
  // the first one missing. After that a file that cannot be opened is skipped, and only a context
  // that cannot be made ends the folder early.
  oqa::result_t Scan(oqa::IServiceLocator* stage) override {
    // Counted before anything can fail, so ScanFolder can tell that the stage called the scanner
    // exactly once.
    ++scans;
    oqa::objptr_t<oqa::IFileFactory> files;
    oqa::result_t r =
        oqa::GetServiceAs(stage, zeph::ZephRootServiceLocator::kFileFactoryService, files);
    if (oqa::Failed(r)) return r;
    oqa::objptr_t<ISettingsManager> settings;
    r = oqa::GetServiceAs(stage, kSettingsManagerClassId, settings);
    if (oqa::Failed(r)) return r;
    AvengineSettings process;
    r = settings->GetAvengineSettings(&process);
    if (oqa::Failed(r)) return r;
    oqa::objptr_t<avengine::IEngine> engine;
    r = oqa::GetServiceAs(stage, avengine::kEngineServiceKey, engine);
    if (oqa::Failed(r)) return r;
    const std::string folder = Utf8(parameters.target.path);
    std::vector<std::string> paths;
    // The iterator does not go into subfolders, and this form of it throws if the folder does not
    // exist.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.is_regular_file()) paths.push_back(entry.path().string());
    }
    // The order of a directory iterator is unspecified; sorting gives the same order of log lines
    // and threats on each run.
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
      // Each byte becomes one UTF-16 unit, so the names used by these tests have to be plain
      // ASCII.
      const std::u16string wide(path.begin(), path.end());
      oqa::objptr_t<oqa::IIO> io;
      if (oqa::Failed(files->CreateFile(wide.c_str(), oqa::kAccessRead, 0, oqa::kOpenExisting, 0,
                                        io.put()))) {
        continue;
      }
      // Made inside the loop, so each file starts with a context of its own and nothing is carried
      // over from the file before.
      oqa::objptr_t<avengine::IIOScanContext> context;
      r = engine->CreateContext(stage, nullptr, avengine::IIOScanContext::kIid, context.put_void());
      if (oqa::Failed(r)) return r;
      // Path and process mode go in through the helper; the four remaining fields are copied from
      // the process settings read once before the loop.
      avengine::ScanIoSettings scan = avengine::test::MakeScanSettings(path, process.procmode);
      scan.type = process.type;
      scan.format = process.format;
      scan.hexelvl = process.hexelvl;
      scan.hscrlvl = process.hscrlvl;
      scan.hflag = process.hflag;
      // The result is not looked at, so a scan that fails leaves the remaining files to be
      // scanned.
      context->ScanIo(io.get(), &scan);
    }
    return oqa::rc::kOk;
  }
};
using FolderScanner = oqa::AutoObject<FolderScannerImpl>;

class ScanDriverEndToEndTest : public AvsEngineTest {
 protected:
  // The base part comes first because the locator built here borrows the fixture's allocator,
  // tracer and root. Those three are set before AddFileFacts is handed the locator.
  void SetUp() override {
    AvsEngineTest::SetUp();
    services_.allocator = &allocator_;
    services_.tracer = &tracer_;
    services_.parent = &root_;
    file_facts_ = AddFileFacts(services_);
    ASSERT_TRUE(file_facts_);
    services_.Add(::fwt::IFwtService::kIid, 0, static_cast<::fwt::IFwtService*>(&fwt_));
    services_.Add(RPN_Lib::IZephRpnHelper::kIid, 0, &rpn_);
    // Settings and samples live in separate folders, so the settings files are not scanned and do
    // not change the counts of finished scans.
    settings_folder_ = folder_ + "/settings";
    std::filesystem::create_directories(settings_folder_);
    scanned_ = folder_ + "/scanned";
    std::filesystem::create_directories(scanned_);
  }
  void TearDown() override {
    // The threats of an outcome keep their stage locator, and with it the stage's scanner.
    scanners_.clear();
    // The statistics records hold texts of the counting allocator.
    rpn_.ods.clear();
    rpn_.fa.clear();
    // The settings were made over services_, so they go before its entries are cleared. The base
    // is torn down last, as the locator borrows from it.
    settings_ = nullptr;
    services_.services.clear();
    file_facts_ = nullptr;
    AvsEngineTest::TearDown();
  }

  // One pass with a folder scanner per record over the scanned folder.
  void ScanFolder(int records, std::uint32_t max_size, ScanOutcome* outcome) {
    StartEngine();
    settings_ = std::make_unique<ShippedSettings>(services_, settings_folder_, max_size);
    // The scanners belong to the fixture and not to this call, because the threats handed back to
    // the test can keep a stage that still refers to them.
    std::vector<std::unique_ptr<FolderScanner>>& scanners = scanners_;
    std::vector<IScanner*> handed;
    oqa::types::vector_t<ScannerParameters> list;
    const std::u16string target(scanned_.begin(), scanned_.end());
    for (int i = 0; i < records; ++i) {
      scanners.push_back(std::make_unique<FolderScanner>());
      scanners.back()->parameters =
          Parameters(kOsScannerActive, kScannerCustom, nullptr, target.c_str());
      // Only a borrowed pointer; the vector may move its unique_ptrs while growing, but the
      // scanners themselves stay in place.
      handed.push_back(scanners.back().get());
      list.push_back(scanners.back()->parameters);
    }
    factory_.scanners = handed;
    factory_.next = 0;
    // Has to be in force before CreateAvsEngine, which makes no driver without a scanner factory.
    ScopedScannerFactory installed(&factory_);
    oqa::objptr_t<IAvsEngine> driver;
    ASSERT_EQ(CreateAvsEngine(&services_, &stop_, &notifier_, driver.put()), oqa::rc::kOk);
    EXPECT_EQ(driver->Scan(&list, outcome), oqa::rc::kOk);
    // The driver goes before the test looks at the outcome, so the threats in it must stand
    // without the driver.
    driver = nullptr;
    for (const auto& scanner : scanners) EXPECT_EQ(scanner->scans, 1);
  }
  std::string WriteScanned(const std::string& name, const std::string& bytes) {
    const std::string path = scanned_ + "/" + name;
    avengine::test::WriteFile(path, bytes);
    return path;
  }

  KeyedLocator services_;
  oqa::objptr_t<oqa::IObject> file_facts_;
  std::unique_ptr<ShippedSettings> settings_;
  FwtService fwt_;
  ZephRpnHelper rpn_;
  StopFlag stop_;
  DriverNotifier notifier_;
  ScriptedScannerFactory factory_;
  std::vector<std::unique_ptr<FolderScanner>> scanners_;
  std::string settings_folder_;
  std::string scanned_;
};

TEST_F(ScanDriverEndToEndTest, ACleanFolderLeavesTheOutcomeEmpty) {
  WriteScanned("a.txt", "plain text of the test\n");
  WriteScanned("b.bin", std::string(3000, 'b'));
  WriteScanned("c.cfg", "key=value\n");
  ScanOutcome outcome;
  // The limit is 400 MiB, that is 400 * 1048576 bytes, far above the 3000 bytes of the largest
  // file here.
  ScanFolder(1, 419430400, &outcome);
  EXPECT_EQ(Count("zph: avs: sl: Scan I/O finished with result 0x0"), 3) << AllLines();
  const int done = Find("zph: avs: rpnq: Done");
  // The cloud queue may only be done after the stage has finished waiting for its pended tasks. A
  // missing Done line gives a negative index and fails as well.
  EXPECT_GT(done, Find("zph: avs: sl: All pended async tasks ("));
  EXPECT_TRUE(outcome.threats.empty());
  EXPECT_FALSE(outcome.canceled);
  EXPECT_EQ(notifier_.Scanners(),
            (std::vector<std::string>{"created Custom 0", "started Custom 1 1"}));
}

// The marker stands between other bytes, so it has to be found inside the file, and the clean
// neighbour must add no threat.
TEST_F(ScanDriverEndToEndTest, ASampleBecomesOneThreatOnItsFile) {
  WriteScanned("clean.txt", "nothing to see\n");
  const std::string sample = WriteScanned("sample.bin", std::string("head ") + kMarker + " tail");
  ScanOutcome outcome;
  ScanFolder(1, 419430400, &outcome);
  ASSERT_EQ(outcome.threats.size(), 1u) << AllLines();
  const ThreatFacts facts = FactsOf(outcome.threats[0].get());
  EXPECT_EQ(facts.name, "Test.Marker");
  EXPECT_EQ(facts.path, sample);
  EXPECT_FALSE(Logged("is already found on the same object"));
  // The facts needed were read above; the threats, which keep their stage alive, are let go while
  // the fixture's services still exist.
  outcome.threats.clear();
}

// Two records make two stages over the same file. Both detect Test.Marker, but the second threat
// has the same name and object as the first, so it is logged and not added to the outcome.
TEST_F(ScanDriverEndToEndTest, TheSameFolderTwiceKeepsOneThreat) {
  const std::string sample = WriteScanned("sample.bin", std::string("head ") + kMarker + " tail");
  ScanOutcome outcome;
  ScanFolder(2, 419430400, &outcome);
  ASSERT_EQ(outcome.threats.size(), 1u) << AllLines();
  EXPECT_TRUE(
      Logged("zph: avs: callback: Threat <Test.Marker> is already found on the same "
             "object <" +
             sample + ">"))
      << AllLines();
  EXPECT_EQ(notifier_.Scanners(),
            (std::vector<std::string>{"created Custom 0", "created Custom 0", "started Custom 1 2",
                                      "started Custom 2 2"}));
  outcome.threats.clear();
}

// The large file has 2000 bytes plus the marker against a limit of 1000. Since the marker would be
// detected if the file were scanned, the empty outcome shows that it was left out, and the one
// finished scan is that of small.txt.
TEST_F(ScanDriverEndToEndTest, AFileAboveTheSettingsLimitIsNotScanned) {
  const std::string big = WriteScanned("big.bin", std::string(2000, 'x') + kMarker);
  WriteScanned("small.txt", "small");
  ScanOutcome outcome;
  ScanFolder(1, 1000, &outcome);
  EXPECT_TRUE(Logged("zph: avs: sl: File <" + big + "> is too big")) << AllLines();
  EXPECT_TRUE(outcome.threats.empty());
  EXPECT_EQ(Count("zph: avs: sl: Scan I/O finished with result 0x0"), 1);
}

}  // namespace
}  // namespace zeph::avs::test
