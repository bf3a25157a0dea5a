// The startup scanner end to end: the engine side's startup scanner, file factory and FWT
// backups of libapp_core.so over a fixture root the test makes (an enabled unit whose ExecStart=
// names a marked executable, a cron file, a profile script, an installed package), the scanning
// service's I/O proxies and the real engine. Restore and clean-up act inside the fixture only.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "deb_fixture.h"
#include "engine_stage.h"
#include "source/avs/scanners/startup_scanner.h"

namespace zeph::avs::test {
namespace {

using avengine::providers::test::kToolImage;

class StartupEndToEndTest : public IoScannerEndToEndTest {
 protected:
  void SetUp() override {
    IoScannerEndToEndTest::SetUp();
    scanner_.parameters = Parameters(kOsScannerActive, kScannerStartup);
    root_folder_ = RealFolder() + "/root";
    WriteFile("root/usr/bin/evil", std::string("#!/bin/sh\necho ") + kMarker + "\n");
    ::chmod((root_folder_ + "/usr/bin/evil").c_str(), 0755);
    WriteFile("root/usr/bin/clean-job", "#!/bin/sh\ntrue\n");
    WriteFile("root/usr/bin/greet", "#!/bin/sh\necho hello\n");
    WriteFile("root/usr/bin/tool", "a tool that a threat has rewritten");
    WriteFile("root/etc/systemd/system/evil.service",
              "[Unit]\nDescription=x\n[Service]\nExecStart=/usr/bin/evil --daemon\n");
    std::filesystem::create_directories(root_folder_ +
                                        "/etc/systemd/system/multi-user.target.wants");
    std::filesystem::create_symlink("/etc/systemd/system/evil.service", WantsLink());
    WriteFile("root/etc/crontab", "*/5 * * * * root /usr/bin/clean-job\n");
    WriteFile("root/etc/profile.d/greeting.sh", "/usr/bin/greet\n");
    const std::string fwt = avengine::providers::test::WriteInstalledTool(RealFolder(), kToolImage);
    StartEngine("<config><engine verdictCache=\"false\"/><roots fs=\"" + root_folder_ +
                "\" data=\"" + RealFolder() + "/data\"/><fwt " + fwt + "/></config>");
  }
  std::string WantsLink() const {
    return root_folder_ + "/etc/systemd/system/multi-user.target.wants/evil.service";
  }
  oqa::objptr_t<oqa::IIO> OpenStartupObject(IScanner* scanner, const std::string& path) {
    const std::u16string wide(path.begin(), path.end());
    const oqa::objptr_t<IAvsObject> object =
        MakeObject(&stage_, kObjectStartup, wide.c_str(), kScannerStartup);
    oqa::objptr_t<oqa::IIO> io;
    EXPECT_EQ(scanner->OpenIo(&io_stage_, &object, io.put()), oqa::rc::kOk) << AllLines();
    return io;
  }

  std::string root_folder_;
};

TEST_F(StartupEndToEndTest, TheMarkedExecutableIsFoundRestoredAroundAndItsUnitDisabled) {
  const oqa::objptr_t<IScanner> scanner = MakeScanner<StartupScanner>(
      &stage_, [this](auto& s) { return s.Init(scanner_.parameters, nullptr); });
  ASSERT_TRUE(scanner);
  UseAsStageScanner(scanner.get());
  ASSERT_EQ(scanner->Scan(&io_stage_), oqa::rc::kOk) << AllLines();
  EXPECT_TRUE(Logged("zph: startup: Scan finished with status 0x0")) << AllLines();
  const std::string evil = root_folder_ + "/usr/bin/evil";
  ASSERT_EQ(kept_.threats.size(), 1u) << AllLines();
  EXPECT_EQ(FactsOf(kept_.threats[0].get()).path, evil);
  EXPECT_EQ(kept_.threat_objects[0]->GetObjectType(), kObjectStartup);
  // The entries themselves and what they start were scanned, each as a startup object.
  std::vector<std::string> scanned;
  for (const auto& [path, type] : kept_.Started()) {
    scanned.push_back(path);
    EXPECT_EQ(type, kObjectStartup) << path;
  }
  for (const char* path : {"/usr/bin/evil", "/usr/bin/clean-job", "/usr/bin/greet", "/etc/crontab",
                           "/etc/profile.d/greeting.sh"}) {
    EXPECT_NE(std::find(scanned.begin(), scanned.end(), root_folder_ + path), scanned.end())
        << path;
  }

  oqa::objptr_t<oqa::IIO> io;
  ASSERT_EQ(scanner->OpenIo(&io_stage_, &kept_.threat_objects[0], io.put()), oqa::rc::kOk);
  std::string head(9, '\0');
  std::uint32_t read = 0;
  ASSERT_EQ(io->Read(head.data(), 9, &read), oqa::rc::kOk);
  EXPECT_EQ(head, "#!/bin/sh");
  const std::u16string wide_evil(evil.begin(), evil.end());
  const oqa::objptr_t<IAvsObject> file =
      MakeObject(&stage_, kObjectFile, wide_evil.c_str(), kScannerStartup);
  oqa::objptr_t<oqa::IIO> refused;
  EXPECT_EQ(scanner->OpenIo(&io_stage_, &file, refused.put()), oqa::rc::kInvalidArgument);
  EXPECT_TRUE(Logged("zph: startup: Invalid object type <File> for startup scanner"));

  // Restore: an I/O without a descriptor is passed over, an object without a backup is
  // reported failed, and the packaged tool after it is still put back from its package.
  const std::string tool = root_folder_ + "/usr/bin/tool";
  oqa::types::vector_t<oqa::objptr_t<oqa::IIO>> ios;
  ios.emplace_back();
  oqa::CreateSimpleObject<MemoryIoImpl>(ios.back(), nullptr, std::uint64_t{4});
  ios.push_back(OpenStartupObject(scanner.get(), evil));
  ios.push_back(OpenStartupObject(scanner.get(), tool));
  ASSERT_EQ(scanner->Restore(&io_stage_, &ios), oqa::rc::kOk) << AllLines();
  const std::vector<std::pair<std::uint32_t, std::string>> restored{
      {startup_scanner::kCleanupRestoreFailed, evil}, {startup_scanner::kCleanupRestored, tool}};
  EXPECT_EQ(io_stage_.notifications, restored);
  EXPECT_TRUE(Logged("zph: startup: Object <" + tool + "> was restored")) << AllLines();
  EXPECT_EQ(avengine::test::ReadWhole(tool), kToolImage);
  EXPECT_EQ(avengine::test::ReadWhole(evil), std::string("#!/bin/sh\necho ") + kMarker + "\n");

  // Clean-up disables the unit that starts the threat: its enabling link goes, the rest stays.
  io_stage_.notifications.clear();
  ios.clear();
  ios.push_back(io);
  ASSERT_EQ(scanner->Cleanup(&io_stage_, &ios), oqa::rc::kOk) << AllLines();
  EXPECT_TRUE(Logged("zph: startup: Cleanup finished with status 0x0"));
  struct stat st {};
  EXPECT_NE(::lstat(WantsLink().c_str(), &st), 0);
  EXPECT_EQ(::lstat((root_folder_ + "/etc/systemd/system/evil.service").c_str(), &st), 0);
  EXPECT_EQ(avengine::test::ReadWhole(root_folder_ + "/etc/crontab"),
            "*/5 * * * * root /usr/bin/clean-job\n");
  const std::vector<std::pair<std::uint32_t, std::string>> cleaned{
      {startup_scanner::kCleanupCured, WantsLink()}};
  EXPECT_EQ(io_stage_.notifications, cleaned);
  // The link's target text was saved inside the fixture before the link went.
  EXPECT_FALSE(std::filesystem::is_empty(RealFolder() + "/data/startup_backups"));
  ios.clear();
  io = nullptr;
}

}  // namespace
}  // namespace zeph::avs::test
