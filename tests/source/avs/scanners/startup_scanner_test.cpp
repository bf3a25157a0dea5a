// The startup scanner against doubles of the stage and of the engine side: Init and the
// parameters object, the restore of backup images over files in the test's folder, the clean-up
// request, and the opening of a startup object's file.
#include "source/avs/scanners/startup_scanner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "component/oqa_helpers/file_object.h"
#include "modules/api/providers/fwt.h"
#include "system_scan_doubles.h"

namespace zeph::avs::test {
namespace {

// The engine side's backup provider with one image, or a failure, per path.
class PathBackupsImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                        public oqa::Implements<::fwt::IBackupProvider> {
 public:
  oqa::result_t FindBackup(oqa::IServiceLocator*, const char16_t* path, bool* found) override {
    *found = images.count(Narrow(oqa::types::u16string_t(path))) != 0;
    return oqa::rc::kOk;
  }
  oqa::result_t GetBackup(oqa::IServiceLocator*, const char16_t* path, oqa::IIO** out) override {
    const auto it = images.find(Narrow(oqa::types::u16string_t(path)));
    if (it == images.end()) return oqa::rc::kNotFound;
    oqa::objptr_t<oqa::IIO> io;
    const oqa::result_t r = oqa::CreateSimpleObject<MemoryIoImpl>(io, nullptr, std::uint64_t{0});
    static_cast<MemoryIoImpl*>(io.get())->data.assign(it->second.begin(), it->second.end());
    *out = io.detach();
    return r;
  }
  std::map<std::string, std::string> images;
};
using PathBackups = oqa::AutoObject<PathBackupsImpl>;

class StartupScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stage_.allocator = &env_.allocator;
    stage_.tracer = &env_.tracer;
    stage_.Offer(startup_scanner::IStartupScanner::kIid, avengine::kScannerServiceKey, &service_);
    stage_.Offer(ISettingsManager::kIid, kSettingsManagerClassId, &settings_);
    stage_.Offer(oqa::IFileFactory::kIid, avengine::kScannerServiceKey, &files_);
    stage_.Offer(::fwt::IBackupProvider::kIid, 0, &backups_);
    scanner_ = MakeScanner<StartupScanner>(&env_.locator, [](StartupScanner&) { return 0; });
    ASSERT_TRUE(scanner_);
  }
  void TearDown() override {
    scanner_ = nullptr;
    EXPECT_EQ(env_.allocator.live.load(), 0);
  }
  StartupScanner& Startup() { return *static_cast<StartupScanner*>(scanner_.get()); }
  void InitActive() {
    ASSERT_EQ(Startup().Init(Parameters(kOsScannerActive, kScannerStartup), nullptr), oqa::rc::kOk);
  }
  std::vector<std::string> StartupLines() { return LinesWith(env_.tracer, "zph: startup: "); }
  std::vector<std::string> StartupErrors() { return ErrorLinesWith(env_.tracer, "zph: startup: "); }

  AvsEnvironment env_;
  RecordingLocator stage_;
  StartupServiceDouble service_;
  ScriptedSettings settings_;
  FileFactoryDouble files_;
  PathBackups backups_;
  oqa::objptr_t<IScanner> scanner_;
};

TEST_F(StartupScannerTest, InitKeepsTheOtherSystemsObjectAndNothingWorksBefore) {
  ASSERT_EQ(StartupLines().size(), 1u);
  EXPECT_TRUE(std::regex_match(StartupLines()[0],
                               std::regex("zph: startup: StartupScanner 0x[0-9a-f]+ was created")));
  EXPECT_EQ(scanner_->GetScannerType(), kScannerStartup);
  EXPECT_TRUE(scanner_->SupportsRestore());
  ScannerParameters parameters;
  EXPECT_EQ(scanner_->GetParameters(&parameters), oqa::rc::kNotInitialized);
  EXPECT_EQ(scanner_->Scan(&stage_), oqa::rc::kNotInitialized);
  const oqa::types::vector_t<CureItem> entries = MakeCureEntries(1);
  EXPECT_EQ(scanner_->Cure(&stage_, &entries, nullptr), oqa::rc::kNotInitialized);
  EXPECT_EQ(service_.heard.calls, 0);

  OsObject other;
  static const struct {
    const char* name;
    std::int32_t os_type;
    bool object;
    oqa::result_t result;
    bool reported;  // whether GetParameters hands out the object
  } cases[] = {
      {"unknown OS type", kOsScannerUnknown, true, oqa::rc::kInvalidArgument, false},
      {"offline without object", kOsScannerOffline, false, oqa::rc::kInvalidArgument, false},
      {"offline", kOsScannerOffline, true, oqa::rc::kOk, true},
      {"active with object", kOsScannerActive, true, oqa::rc::kOk, false},
      {"active drops the object", kOsScannerActive, false, oqa::rc::kOk, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Startup().Init(Parameters(c.os_type, kScannerStartup),
                             c.object ? static_cast<oqa::IObject*>(&other) : nullptr),
              c.result);
    if (oqa::Failed(c.result)) continue;
    ScannerParameters out;
    ASSERT_EQ(scanner_->GetParameters(&out), oqa::rc::kOk);
    EXPECT_EQ(out.osScannerType, c.os_type);
    EXPECT_EQ(out.scannerType, kScannerStartup);
    EXPECT_EQ(out.object.get(), c.reported ? static_cast<oqa::IObject*>(&other) : nullptr);
  }
}

TEST_F(StartupScannerTest, RestorePutsBackEachImageAndNotifiesEveryNamedObject) {
  InitActive();
  const std::string folder = oqa::test::MakeTempFolder("startup-restore");
  const std::string failing = folder + "/no-backup";
  const std::string restored = folder + "/restored";
  std::ofstream(failing) << "infected one";
  std::ofstream(restored) << "infected two, longer than the image";
  backups_.images[restored] = "clean";
  oqa::objptr_t<oqa::IFileFactory> files;
  ASSERT_EQ(oqa::CreateObject<oqa_helpers::FileFactoryImpl>(&env_.locator, files), oqa::rc::kOk);
  oqa::types::vector_t<oqa::objptr_t<oqa::IIO>> ios;
  ios.emplace_back();
  oqa::CreateSimpleObject<MemoryIoImpl>(ios.back(), nullptr, std::uint64_t{4});  // no descriptor
  for (const std::string& path : {failing, restored}) {
    ios.emplace_back();
    ASSERT_EQ(files->CreateFile(Widen(path).c_str(), oqa::kAccessRead, oqa::kShareRead,
                                oqa::kOpenExisting, 0, ios.back().put()),
              oqa::rc::kOk);
  }

  stage_.offer_notifications = true;
  ClearTracer(env_.tracer);
  EXPECT_EQ(scanner_->Restore(&stage_, &ios), oqa::rc::kOk);
  const std::vector<RecordingLocatorImpl::Notification> expected{
      {startup_scanner::kCleanupRestoreFailed, 2, failing},
      {startup_scanner::kCleanupRestored, 2, restored}};
  EXPECT_EQ(stage_.notifications, expected);
  EXPECT_EQ(
      StartupLines(),
      (std::vector<std::string>{
          "zph: startup: ================ Restore startups ==============================",
          "zph: startup: Restore started", "zph: startup: Object <" + restored + "> was restored",
          "zph: startup: Restore finished"}));
  std::ifstream in(restored);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "clean");
  std::ifstream old(failing);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "infected one");

  stage_.offer_notifications = false;
  ClearTracer(env_.tracer);
  EXPECT_EQ(scanner_->Restore(&stage_, &ios), oqa::rc::kInterfaceNotSupported);
  EXPECT_EQ(StartupErrors(),
            std::vector<std::string>{
                "zph: startup: Can't query restore notification with error 0x80000001"});
  const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>> none;
  EXPECT_EQ(scanner_->Restore(&stage_, &none), oqa::rc::kInvalidArgument);
  ios.clear();
  files = nullptr;
  oqa::test::RemoveTempFolder(folder);
}

TEST_F(StartupScannerTest, CleanupHandsACopyOfTheListToTheServiceAndAnswersItsResult) {
  InitActive();
  oqa::types::vector_t<oqa::objptr_t<oqa::IIO>> ios;
  for (int i = 0; i < 2; ++i) {
    ios.emplace_back();
    oqa::CreateSimpleObject<MemoryIoImpl>(ios.back(), nullptr, std::uint64_t{4});
  }
  static const struct {
    const char* name;
    bool service;
    bool settings;
    bool active_disinfection;
    oqa::result_t answer;
    oqa::result_t result;
    std::uint32_t flags;
    std::vector<std::string> lines;  // after the banner
  } cases[] = {
      {"active disinfection off",
       true,
       true,
       false,
       oqa::rc::kOk,
       oqa::rc::kOk,
       0,
       {"zph: startup: Cleanup started", "zph: startup: Cleanup finished with status 0x0"}},
      {"active disinfection on, the service fails",
       true,
       true,
       true,
       oqa::rc::kAccessDenied,
       oqa::rc::kAccessDenied,
       1,
       {"zph: startup: Cleanup started", "zph: startup: Cleanup finished with status 0x80000045"}},
      {"no startup scanner",
       false,
       true,
       false,
       oqa::rc::kOk,
       oqa::rc::kInterfaceNotSupported,
       0,
       {"zph: startup: Can't query startup scanner with error 0x80000001"}},
      {"no settings manager",
       true,
       false,
       false,
       oqa::rc::kOk,
       oqa::rc::kInterfaceNotSupported,
       0,
       {"zph: startup: Can't query settings manager with error 0x80000001"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stage_.services.clear();
    if (c.service) {
      stage_.Offer(startup_scanner::IStartupScanner::kIid, avengine::kScannerServiceKey, &service_);
    }
    if (c.settings) stage_.Offer(ISettingsManager::kIid, kSettingsManagerClassId, &settings_);
    settings_.active_disinfection = c.active_disinfection;
    service_.cleanups = 0;
    service_.cleanup_answer = c.answer;
    ClearTracer(env_.tracer);
    EXPECT_EQ(scanner_->Cleanup(&stage_, &ios), c.result);
    std::vector<std::string> expected{
        "zph: startup: ================ Cleanup startups ============================="};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(StartupLines(), expected);
    if (c.lines.size() == 1) {
      EXPECT_EQ(service_.cleanups, 0);
      continue;
    }
    ASSERT_EQ(service_.cleanups, 1);
    EXPECT_EQ(service_.cleanup_locator, &stage_);
    EXPECT_NE(service_.cleanup_list, &ios);
    EXPECT_EQ(service_.cleanup_ios, (std::vector<oqa::IIO*>{ios[0].get(), ios[1].get()}));
    EXPECT_EQ(service_.cleanup_reserved, 0u);
    EXPECT_EQ(service_.cleanup_size, 16u);
    EXPECT_EQ(service_.cleanup_flags, c.flags);
  }
  const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>> none;
  EXPECT_EQ(scanner_->Cleanup(&stage_, &none), oqa::rc::kInvalidArgument);
}

// A startup object's file is opened for reading as every action reaches its object: from "/"
// through the plain file factory's verified walk, which passes no link a user can have made.
TEST_F(StartupScannerTest, OpenIoOpensAStartupObjectsFileForReading) {
  InitActive();
  const std::string root = oqa::test::MakeTempFolder("startup-open");
  ASSERT_EQ(::mkdir((root + "/etc").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "/elsewhere").c_str(), 0755), 0);
  std::ofstream(root + "/etc/rc.local") << "startup";
  std::ofstream(root + "/elsewhere/rc.local") << "precious";
  const std::string object_path = root + "/etc/rc.local";
  const std::u16string path16(object_path.begin(), object_path.end());
  const std::string open_line = "zph: startup: Can't open file <" + object_path + "> with error ";
  oqa::objptr_t<oqa::IFileFactory> plain;
  ASSERT_EQ(oqa::CreateObject<oqa_helpers::FileFactoryImpl>(&env_.locator, plain), oqa::rc::kOk);
  struct Case {
    const char* name;
    std::uint32_t type;
    bool factory;
    std::function<void()> change;
    oqa::result_t result;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"startup object", kObjectStartup, true, [] {}, oqa::rc::kOk, {}},
      {"file object",
       kObjectFile,
       true,
       [] {},
       oqa::rc::kInvalidArgument,
       {"zph: startup: Invalid object type <File> for startup scanner"}},
      {"MBR object",
       kObjectMbr,
       true,
       [] {},
       oqa::rc::kInvalidArgument,
       {"zph: startup: Invalid object type <MBR> for startup scanner"}},
      {"no file factory",
       kObjectStartup,
       false,
       [] {},
       oqa::rc::kInterfaceNotSupported,
       {"zph: startup: Can't get file factory interface with error 0x80000001",
        open_line + "0x80000001"}},
      {"folder swapped for a link in a folder anyone may write",
       kObjectStartup,
       true,
       [&] {
         ASSERT_EQ(::rename((root + "/etc").c_str(), (root + "/moved").c_str()), 0);
         ASSERT_EQ(::symlink((root + "/elsewhere").c_str(), (root + "/etc").c_str()), 0);
         ASSERT_EQ(::chmod(root.c_str(), 01777), 0);
       },
       oqa::rc::kObjectChanged,
       {open_line + "0x80010119"}},
      {"file missing",
       kObjectStartup,
       true,
       [&] { ::unlink((root + "/etc").c_str()); },
       oqa::rc::kObjectChanged,
       {open_line + "0x80010119"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.locator.services.erase(oqa::IFileFactory::kIid);
    if (c.factory) env_.locator.services[oqa::IFileFactory::kIid] = plain.get();
    c.change();
    ClearTracer(env_.tracer);
    const oqa::objptr_t<IAvsObject> object =
        MakeObject(&env_.locator, c.type, path16.c_str(), kScannerStartup);
    oqa::objptr_t<oqa::IIO> io;
    EXPECT_EQ(scanner_->OpenIo(&stage_, &object, io.put()), c.result);
    EXPECT_EQ(static_cast<bool>(io), oqa::Succeeded(c.result));
    EXPECT_EQ(StartupErrors(), c.errors);
    if (io) {
      char bytes[16] = {};
      std::uint32_t read = 0;
      EXPECT_EQ(io->Read(bytes, sizeof bytes, &read), oqa::rc::kOk);
      EXPECT_EQ(std::string(bytes, read), "startup");
    }
  }
  env_.locator.services.erase(oqa::IFileFactory::kIid);
  std::ifstream in(root + "/elsewhere/rc.local");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
  ::chmod(root.c_str(), 0700);
  oqa::test::RemoveTempFolder(root);
}

}  // namespace
}  // namespace zeph::avs::test
