// The custom scan of another installed system over a fixture root reached through the engine
// side's universal provider: what the walk scans and skips, the volume estimate and its failure,
// the count past its limit, an empty folder, Init, OpenIo and the factory's row, and a restore
// that never takes the running system's backup for the other system's file, and the action's
// walk from the other system's root through its links.
#include "source/avs/scanners/offline_custom_scanner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "component/oqa/system/verified_object.h"
#include "custom_scan_doubles.h"
#include "engine_test_support.h"
#include "modules/api/providers/fwt.h"
#include "modules/app_core/module_config.h"
#include "providers_internal.h"
#include "source/avs/scanners/scanner_factory.h"

namespace zeph::avs::test {
namespace {

std::int64_t g_offline_clock = 0;
// Each reading is 31 s after the one before: the second entry of a count is past its limit.
std::int64_t StridingOfflineClock() { return g_offline_clock += 31; }

// A restore stage: the restore notifications it heard, and a backup provider that holds one image
// for one path.
class OfflineRestoreStageImpl
    : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
      public oqa::Implements<oqa::IServiceLocator, startup_scanner::ICleanupNotifications,
                             ::fwt::IBackupProvider> {
 public:
  oqa::result_t GetService(oqa::iid_t iid, oqa::service_id_t key, void** out) override {
    if (iid == startup_scanner::ICleanupNotifications::kIid ||
        iid == ::fwt::IBackupProvider::kIid) {
      return QueryInterface(iid, out);
    }
    return parent->GetService(iid, key, out);
  }
  oqa::result_t Notify(std::uint32_t kind, std::uint32_t, const char16_t* path) override {
    heard.emplace_back(kind, FileBytes(oqa::types::u16string_t(path)));
    return oqa::rc::kOk;
  }
  oqa::result_t FindBackup(oqa::IServiceLocator*, const char16_t* path, bool* found) override {
    *found = FileBytes(oqa::types::u16string_t(path)) == backed_up;
    return oqa::rc::kOk;
  }
  oqa::result_t GetBackup(oqa::IServiceLocator*, const char16_t* path, oqa::IIO** out) override {
    if (FileBytes(oqa::types::u16string_t(path)) != backed_up) return oqa::rc::kNotFound;
    oqa::objptr_t<oqa::IIO> image;
    const oqa::result_t r =
        oqa::CreateSimpleObject<MemoryIoImpl>(image, nullptr, std::uint64_t{16});
    *out = image.detach();
    return r;
  }
  oqa::IServiceLocator* parent = nullptr;
  std::string backed_up;
  std::vector<std::pair<std::uint32_t, std::string>> heard;
};
using OfflineRestoreStage = oqa::AutoObject<OfflineRestoreStageImpl>;

class OfflineCustomScannerTest : public CustomScanFixture {
 protected:
  void SetUp() override {
    host_ = MakeRealTempFolder("offline");
    other_ = host_ + "/other";
    std::filesystem::create_directories(other_);
    PrepareStage();
    OfferOtherSystem(other_);
  }
  void TearDown() override {
    ReleaseStage();
    oqa::test::RemoveTempFolder(host_);
  }

  // A scanner of the other system's folder.
  OfflineCustomScanner& Make(const std::string& folder) {
    scanner_ = MakeScanner<OfflineCustomScanner>(&stage_, [&](OfflineCustomScanner& s) {
      auto provider =
          oqa::QueryInterfaceAs<avengine::IFileSystemProvider>(stage_.filesystems.get());
      return s.Init(provider.get(), UniversalPath{4, FileName16(folder)}, nullptr);
    });
    return *static_cast<OfflineCustomScanner*>(scanner_.get());
  }
  void WriteOther(const std::string& relative, const std::string& content = "clean") {
    const std::string path = other_ + relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteTreeFile(path, content);
  }
  std::string host_;
  std::string other_;
};

// The other system's tree: its files are scanned by their paths there, a link (to a marked file
// of the running system) is skipped, a FIFO ends at its open without blocking, a name that is
// not UTF-8 is scanned.
TEST_F(OfflineCustomScannerTest, WalkScansTheOtherSystemsFiles) {
  WriteOther("/etc/passwd");
  WriteOther("/usr/bin/tool");
  WriteOther("/usr/bin/marked", "MARKED");
  WriteOther("/home/u/doc");
  WriteOther("/home/u/bad\xff.bin", "MARKED too");
  WriteTreeFile(host_ + "/outside", "MARKED outside");
  std::filesystem::create_symlink(host_ + "/outside", other_ + "/etc/alt");
  ASSERT_EQ(::mkfifo((other_ + "/home/u/fifo").c_str(), 0600), 0);

  ASSERT_EQ(Make("/").Scan(&stage_), oqa::rc::kOk);
  EXPECT_TRUE(Has("zph: custom: Custom Scan for </> started"));
  EXPECT_TRUE(Has("zph: custom: Skip symlink </etc/alt>"));
  EXPECT_EQ(CountWith("zph: custom: Can't open file </home/u/fifo> with error 0x"), 1);
  EXPECT_TRUE(Has("zph: custom: Scan file </home/u/bad\\xFF.bin>"));
  EXPECT_EQ(Scanned(), (std::set<std::string>{"/etc/passwd", "/usr/bin/tool", "/usr/bin/marked",
                                              "/home/u/doc", "/home/u/bad\xff.bin"}));
  std::sort(stage_.detected.begin(), stage_.detected.end());
  EXPECT_EQ(stage_.detected, (std::vector<std::string>{"/home/u/bad\xff.bin", "/usr/bin/marked"}));
  // The root of the volume is estimated, then measured against the six files queued.
  EXPECT_TRUE(Has("zph: custom: Total custom tasks count is 0x6"));
  for (std::uint32_t mode : stage_.procmodes) EXPECT_EQ(mode, 1u);
  EXPECT_EQ(CountWith("zph: abs: "), 0);
}

// A root target is estimated from its volume's sizes; without them the stage fails unscanned.
TEST_F(OfflineCustomScannerTest, RootIsEstimatedFromItsVolume) {
  WriteOther("/a");
  WriteOther("/b/c");
  struct Case {
    oqa::result_t size_answer;
    oqa::result_t scan;
    std::vector<std::string> lines;
    std::size_t scanned;
  } cases[] = {
      {oqa::rc::kOk,
       oqa::rc::kOk,
       {"zph: custom: Total size of files on volume is 0x30000000, approximated file count is "
        "0xfba",
        "zph: custom: Approximated total objects count is 0xfba",
        "zph: custom: Total custom tasks count is 0x2"},
       2},
      {oqa::rc::kAccessDenied,
       oqa::rc::kAccessDenied,
       {"zph: custom: Can't get filesystem size info with error 0x80000045",
        "zph: custom: Can't get files count with error 0x80000045"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size_answer);
    ClearTracer(env_.tracer);
    stage_.scanned.clear();
    ScriptedFileSystems sizes;
    sizes.size.total_bytes = 0x40000000;
    sizes.size.free_bytes = 0x10000000;
    sizes.answer = c.size_answer;
    stage_.filesystems.copy_from(static_cast<avengine::IFileSystemProvider*>(&sizes));
    EXPECT_EQ(Make("/").Scan(&stage_), c.scan);
    for (const std::string& line : c.lines) EXPECT_TRUE(Has(line)) << line;
    EXPECT_EQ(stage_.scanned.size(), c.scanned);
    if (c.scanned == 0) {
      EXPECT_EQ(CountWith("zph: custom: Scan dir <"), 0);
    }
    scanner_ = nullptr;
    stage_.filesystems = nullptr;
  }
}

// A folder is counted: past 60 s the count so far times ten; a folder without files is empty and
// makes no pool.
TEST_F(OfflineCustomScannerTest, FolderIsCountedOrFoundEmpty) {
  WriteOther("/data/one");
  WriteOther("/data/two");
  WriteOther("/data/three");
  std::filesystem::create_directories(other_ + "/empty/sub");
  std::filesystem::create_symlink(other_ + "/data/one", other_ + "/empty/link");

  OfflineCustomScanner& counted = Make("/data");
  g_offline_clock = 0;
  counted.SetClock(&StridingOfflineClock);
  ASSERT_EQ(counted.Scan(&stage_), oqa::rc::kOk);
  EXPECT_EQ(CountWith("zph: custom: Timeout for recurse file counter"), 1);
  EXPECT_TRUE(Has("zph: custom: Approx count of files in dir </data> is 0xa"));
  EXPECT_EQ(stage_.scanned.size(), 3u);

  ClearTracer(env_.tracer);
  ASSERT_EQ(Make("/empty").Scan(&stage_), oqa::rc::kOk);
  EXPECT_TRUE(Has("zph: custom: Total count of files in dir </empty> is 0x0"));
  EXPECT_TRUE(Has("zph: custom: Directory is empty"));
  EXPECT_EQ(CountWith("zph: custom: Enumeration is completed"), 0);
  EXPECT_EQ(CountWith("zph: custom: Scan dir <"), 0);
}

// Init, the factory's row, OpenIo by the object's type, and the low-priority setting.
TEST_F(OfflineCustomScannerTest, InitOpenIoAndTheFactoryRow) {
  WriteOther("/etc/hosts", "127.0.0.1 localhost\n");
  oqa::result_t init = oqa::rc::kUnexpected;
  scanner_ = MakeScanner<OfflineCustomScanner>(
      &stage_,
      [](OfflineCustomScanner& s) {
        return s.Init(nullptr, UniversalPath{4, {}}, nullptr);
      },
      &init);
  EXPECT_EQ(init, oqa::rc::kInvalidArgument);

  oqa::objptr_t<IScannerFactory> factory;
  ASSERT_EQ(CreateScannerFactoryObject(&stage_, factory.put()), oqa::rc::kOk);
  const ScannerParameters empty = Parameters(kOsScannerOffline, kScannerCustom);
  oqa::objptr_t<IScanner> made;
  ASSERT_EQ(factory->CreateScanner(&empty, nullptr, made.put()), oqa::rc::kOk);
  EXPECT_EQ(made->GetOsScannerType(), kOsScannerOffline);
  EXPECT_EQ(made->GetScannerType(), kScannerCustom);
  ScannerParameters reported(&env_.allocator);
  ASSERT_EQ(made->GetParameters(&reported), oqa::rc::kOk);
  EXPECT_EQ(reported.osScannerType, kOsScannerOffline);
  EXPECT_TRUE(made->SupportsRestore());
  made = nullptr;
  factory = nullptr;

  OfflineCustomScanner& scanner = Make("/etc");
  struct Case {
    std::uint32_t type;
    oqa::result_t answer;
  } cases[] = {{kObjectFile, oqa::rc::kOk}, {kObjectMbr, oqa::rc::kInvalidArgument}};
  for (const Case& c : cases) {
    oqa::objptr_t<IAvsObject> object;
    ASSERT_EQ(CreateAvsObject(&stage_, FileName16("/etc/hosts"), ScannerParameters(), c.type,
                              object.put()),
              oqa::rc::kOk);
    oqa::objptr_t<oqa::IIO> io;
    EXPECT_EQ(scanner.OpenIo(&stage_, &object, io.put()), c.answer);
    if (oqa::Failed(c.answer)) continue;
    char bytes[9] = {};
    std::uint32_t read = 0;
    ASSERT_EQ(io->Read(bytes, 9, &read), oqa::rc::kOk);
    EXPECT_EQ(std::string(bytes, read), "127.0.0.1");
  }
  EXPECT_TRUE(Has("zph: custom: Invalid object type <MBR> for custom scanner"));

  // The low-priority setting does not touch this stage.
  stage_.settings.low_priority = true;
  ASSERT_EQ(scanner.Scan(&stage_), oqa::rc::kOk);
  EXPECT_EQ(stage_.scanned, (std::vector<std::string>{"/etc/hosts"}));
  EXPECT_EQ(CountWith("zph: abs: "), 0);
}

// The running system's backup of /etc/hosts is never written over the other system's file: the
// backup is looked up by the file's own path on this machine, where there is none.
TEST_F(OfflineCustomScannerTest, RestoreTakesNoBackupOfTheRunningSystem) {
  const std::string content = "10.0.0.1 other\n";
  WriteOther("/etc/hosts", content);
  OfflineCustomScanner& scanner = Make("/etc");
  OfflineRestoreStage restore;
  restore.parent = &stage_;
  restore.backed_up = "/etc/hosts";
  oqa::objptr_t<IAvsObject> object;
  ASSERT_EQ(CreateAvsObject(&stage_, FileName16("/etc/hosts"), ScannerParameters(), kObjectFile,
                            object.put()),
            oqa::rc::kOk);
  oqa::types::vector_t<oqa::objptr_t<oqa::IIO>> ios;
  ios.emplace_back();
  ASSERT_EQ(scanner.OpenIo(&stage_, &object, ios.back().put()), oqa::rc::kOk);
  EXPECT_EQ(scanner.Restore(&restore, &ios), oqa::rc::kOk);
  ios.clear();
  ASSERT_EQ(restore.heard.size(), 1u);
  EXPECT_EQ(restore.heard[0], (std::pair<std::uint32_t, std::string>{5, other_ + "/etc/hosts"}));
  EXPECT_EQ(avengine::test::ReadWhole(other_ + "/etc/hosts"), content);
  EXPECT_TRUE(
      Has("zph: custom: ================ Restore custom files =============================="));
}

// An action reaches the other system's file from that system's root: root's own links there (an
// alias, an absolute target, a ".." at the top) are taken inside the root and never outside it; a
// folder swapped for a link in a folder others may write is refused, and the outside file is
// never opened.
TEST_F(OfflineCustomScannerTest, ActionWalksFromTheOtherSystemsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "the links that pass must belong to root";
  namespace fs = std::filesystem;
  // The same names outside the other system, each with content that must never be read.
  const std::string outside = host_ + "/outside";
  fs::create_directories(outside);
  WriteTreeFile(outside + "/tool", "outside");
  ASSERT_EQ(::chmod(other_.c_str(), 0755), 0);
  WriteOther("/usr/bin/tool", "inside");
  WriteOther(outside + "/tool", "inside");
  WriteOther("/tool", "inside");
  ASSERT_EQ(::symlink("usr/bin", (other_ + "/bin").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (other_ + "/abs").c_str()), 0);
  ASSERT_EQ(::symlink("../../..", (other_ + "/usr/up").c_str()), 0);
  // A folder that anyone may write, whose folder is swapped for a link after the scan.
  WriteOther("/tmp/drop/tool", "inside");
  ASSERT_EQ(::chmod((other_ + "/tmp").c_str(), 01777), 0);
  OfflineCustomScanner& scanner = Make("/");
  struct Case {
    const char* name;
    const char* path;
    // The file the scan read, inside the other system.
    std::string scanned;
    bool swap;
    oqa::result_t answer;
  } cases[] = {
      {"the /bin alias", "/bin/tool", "/usr/bin/tool", false, oqa::rc::kOk},
      {"an absolute target", "/abs/tool", outside + "/tool", false, oqa::rc::kOk},
      {"a .. above the root", "/usr/up/tool", "/tool", false, oqa::rc::kOk},
      {"a folder swapped for a link", "/tmp/drop/tool", "/tmp/drop/tool", true,
       oqa::rc::kObjectChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    oqa::objptr_t<IAvsObject> object;
    ASSERT_EQ(CreateAvsObject(&stage_, FileName16(c.path), ScannerParameters(), kObjectFile,
                              object.put()),
              oqa::rc::kOk);
    // What the scan saw is the identity the action checks.
    struct stat seen {};
    ASSERT_EQ(::stat((other_ + c.scanned).c_str(), &seen), 0);
    const oqa::FileIdentity identity = oqa::filesystem::IdentityOf(seen);
    ASSERT_EQ(object->SetFileIdentity(&identity), oqa::rc::kOk);
    if (c.swap) {
      fs::rename(other_ + "/tmp/drop", other_ + "/tmp/moved");
      fs::create_directory_symlink(outside, other_ + "/tmp/drop");
    }
    oqa::objptr_t<oqa::IIO> io;
    ASSERT_EQ(scanner.OpenIo(&stage_, &object, io.put()), c.answer);
    if (oqa::Succeeded(c.answer)) {
      char bytes[16] = {};
      std::uint32_t read = 0;
      ASSERT_EQ(io->Read(bytes, sizeof bytes, &read), oqa::rc::kOk);
      EXPECT_EQ(std::string(bytes, read), "inside");
    } else {
      EXPECT_FALSE(io);
    }
    EXPECT_EQ(avengine::test::ReadWhole(outside + "/tool"), "outside");
  }
}

}  // namespace
}  // namespace zeph::avs::test
