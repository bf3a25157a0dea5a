// Startup scan and clean-up over a fixture root: every entry and target scanned once, entries
// that start a threat disabled with backups first, and a swapped folder refused.
#include <climits>
#include <cstdlib>
#include <set>

#include "engine_files.h"
#include "modules/api/providers/scanners.h"
#include "providers_internal.h"
#include "providers_test_support.h"

namespace avengine::providers::test {
namespace {

// Builds a small Linux tree in a scratch directory whose startup entries launch two scripts and a
// library, then runs the startup scanner over it. SetUp writes the tree before it sets the roots,
// and the tests create the scanner after that. Tests that clean up scan first and pass the found
// objects to Cleanup on the same scanner. Outcomes are read from three places: what stage_
// recorded, the files left in the tree, and the backups under the data root.
const std::string kCrontab =
    "SHELL=/bin/sh\n*/5 * * * * root /usr/bin/evil --quiet\n0 1 * * * root /usr/bin/good\n";
const std::string kPreload = "/usr/lib/libevil.so\n";

class StartupScannerTest : public ProvidersTest {
 protected:
  void SetUp() override {
    ProvidersTest::SetUp();
    char buffer[PATH_MAX];
    // The canonical path matters because the tests compare reported paths as exact strings, which
    // a link in the scratch directory's own path could upset.
    ASSERT_TRUE(::realpath(dir_.c_str(), buffer));
    dir_ = buffer;
    Write("root/usr/bin/evil", "#!/bin/sh\necho evil\n", 0755);
    Write("root/usr/bin/good", "#!/bin/sh\necho good\n", 0755);
    Write("root/usr/lib/libevil.so", "ELF-ish");
    // The "-" before the command is systemd's mark for ignoring a failed exit; it and the argument
    // must both be stripped to arrive at /usr/bin/evil.
    Write("root/etc/systemd/system/evil.service",
          "[Unit]\nDescription=x\n[Service]\nExecStart=-/usr/bin/evil --serve\n");
    std::filesystem::create_directories(Path("root/etc/systemd/system/multi-user.target.wants"));
    // The target is absolute as seen from inside the fixture root, so it has to be resolved below
    // "root" and not against the host's own /etc.
    std::filesystem::create_symlink("/etc/systemd/system/evil.service",
                                    Path("root/etc/systemd/system/multi-user.target.wants/"
                                         "evil.service"));
    // Mode 0640 differs from the usual 0644, so the clean-up test can tell whether the rewritten
    // file kept its mode.
    Write("root/etc/crontab", kCrontab, 0640);
    Write("root/etc/cron.d/job", "@reboot root /usr/bin/evil\n");
    Write("root/etc/rc.local", "#!/bin/sh\n/usr/bin/good &\nexit 0\n", 0755);
    Write("root/etc/passwd",
          "root:x:0:0:root:/root:/bin/bash\nalice:x:1000:1000::/home/alice:/bin/bash\n");
    Write("root/home/alice/.bashrc", "export X=1\n/usr/bin/good\n");
    // %u is a desktop-entry field code, not part of the program's path.
    Write("root/etc/xdg/autostart/good.desktop", "[Desktop Entry]\nExec=/usr/bin/good %u\n");
    Write("root/etc/ld.so.preload", kPreload);
    // This line names a kernel module rather than a path, so the scan is expected to report the
    // file alone and no target for it.
    Write("root/etc/modules-load.d/extra.conf", "loop\n");
    SetRoots("fs=\"" + Path("root") + "\" data=\"" + Path("data") + "\"");
  }

  oqa::objptr_t<startup_scanner::IStartupScanner> MakeScanner() {
    oqa::objptr_t<startup_scanner::IStartupScanner> scanner;
    // EXPECT is used because gtest's ASSERT macros cannot return from a function that yields a
    // value.
    EXPECT_EQ(CreateStartupScanner(&env_.locator, reinterpret_cast<oqa::IObject**>(scanner.put())),
              0);
    return scanner;
  }
  void Scan(startup_scanner::IStartupScanner* scanner) {
    ProcessSettings settings;
    StartupScanRequest request;
    request.settings = &settings;
    ASSERT_EQ(scanner->Scan(&stage_, nullptr, &request), 0);
  }
  oqa::result_t Cleanup(startup_scanner::IStartupScanner* scanner,
                        const std::vector<std::string>& paths) {
    startup_scanner::IoList ios;
    for (const std::string& path : paths) {
      oqa::objptr_t<oqa::IIO> io;
      EXPECT_EQ(OpenEngineFile(&env_.locator, path, io.put()), 0) << path;
      ios.push_back(io);
    }
    CleanupRequest request;
    return scanner->Cleanup(&stage_, &ios, 0, &request);
  }
  // Returns the contents of the backups, or nothing when the folder was never made. Directory
  // order is unspecified, so callers must not rely on the order of the result.
  std::vector<std::string> Backups() {
    std::vector<std::string> contents;
    if (!std::filesystem::exists(Path("data/startup_backups"))) return contents;
    for (const auto& e : std::filesystem::directory_iterator(Path("data/startup_backups"))) {
      struct stat st {};
      ::stat(e.path().c_str(), &st);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
      contents.push_back(Read(e.path()));
    }
    return contents;
  }
};

// evil is started by the unit, crontab and cron.d/job, and good by four entries, yet each may
// appear once. The unit is expected under its own path, not under the link that enables it.
TEST_F(StartupScannerTest, ScansEveryEntryAndTargetOnce) {
  auto scanner = MakeScanner();
  Scan(scanner.get());
  static const char* const kExpected[] = {
      "root/etc/systemd/system/evil.service",
      "root/usr/bin/evil",
      "root/etc/crontab",
      "root/usr/bin/good",
      "root/etc/cron.d/job",
      "root/etc/rc.local",
      "root/home/alice/.bashrc",
      "root/etc/xdg/autostart/good.desktop",
      "root/etc/ld.so.preload",
      "root/usr/lib/libevil.so",
      "root/etc/modules-load.d/extra.conf",
  };
  const auto& objects = stage_.recording.objects;
  std::set<std::string> seen;
  for (const auto& o : objects) {
    EXPECT_TRUE(seen.insert(o.path).second) << "scanned twice: " << o.path;
    EXPECT_EQ(o.type, 5u) << o.path;
    EXPECT_EQ(o.procmode, 5u) << o.path;
  }
  for (const char* relative : kExpected) {
    SCOPED_TRACE(relative);
    EXPECT_TRUE(seen.count(Path(relative)));
  }
  // With paths already checked as distinct and all eleven expected ones looked up, an equal count
  // rules out extra objects.
  EXPECT_EQ(objects.size(), std::size(kExpected));
  ASSERT_FALSE(stage_.recording.progress.empty());
  EXPECT_EQ(stage_.recording.progress.back().first, stage_.recording.progress.back().second);
}

TEST_F(StartupScannerTest, CleanupDisablesEveryEntryNamingTheThreat) {
  auto scanner = MakeScanner();
  Scan(scanner.get());
  const std::string link = Path("root/etc/systemd/system/multi-user.target.wants/evil.service");
  ASSERT_EQ(Cleanup(scanner.get(), {Path("root/usr/bin/evil"), Path("root/usr/lib/libevil.so")}),
            0);

  // Two threats disable four entries. The unit is represented by its enabling link, and the count
  // check below excludes notifications for the unit file or the threats themselves.
  static const struct {
    const char* relative;
  } cases[] = {{"root/etc/systemd/system/multi-user.target.wants/evil.service"},
               {"root/etc/crontab"},
               {"root/etc/cron.d/job"},
               {"root/etc/ld.so.preload"}};
  const auto& notes = stage_.recording.notifications;
  ASSERT_EQ(notes.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    EXPECT_NE(
        std::find(notes.begin(), notes.end(), std::make_pair(std::uint32_t{2}, Path(c.relative))),
        notes.end());
  }
  std::error_code error;
  // is_symlink looks at the link itself; exists would follow its absolute target on the host and
  // could answer false with the link still there.
  EXPECT_FALSE(std::filesystem::is_symlink(link, error));
  EXPECT_TRUE(std::filesystem::exists(Path("root/etc/systemd/system/evil.service")));
  EXPECT_TRUE(std::filesystem::exists(Path("root/usr/bin/evil")));
  EXPECT_EQ(Read(Path("root/etc/crontab")),
            "SHELL=/bin/sh\n# quibl: disabled: */5 * * * * root /usr/bin/evil --quiet\n"
            "0 1 * * * root /usr/bin/good\n");
  EXPECT_EQ(Read(Path("root/etc/cron.d/job")), "# quibl: disabled: @reboot root /usr/bin/evil\n");
  // A cron line is kept as a comment, whereas the preload entry is expected to vanish entirely.
  EXPECT_EQ(Read(Path("root/etc/ld.so.preload")), "");
  struct stat st {};
  ASSERT_EQ(::stat(Path("root/etc/crontab").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  const auto backups = Backups();
  std::multiset<std::string> got(backups.begin(), backups.end());
  // The link's backup holds its target text, the others the whole original file. A multiset
  // compares them without order but still counts duplicates.
  const std::multiset<std::string> expected = {"/etc/systemd/system/evil.service", kCrontab,
                                               "@reboot root /usr/bin/evil\n", kPreload};
  EXPECT_EQ(got, expected);
}

TEST_F(StartupScannerTest, FolderSwappedForALinkIsNeverFollowed) {
  auto scanner = MakeScanner();
  Scan(scanner.get());
  // The planted file has the same bytes as the scanned one, so comparing contents could not reveal
  // the swap.
  Write("outside/job", "@reboot root /usr/bin/evil\n");
  std::filesystem::rename(Path("root/etc/cron.d"), Path("cron.d.moved"));
  std::filesystem::create_directory_symlink(Path("outside"), Path("root/etc/cron.d"));

  ASSERT_EQ(Cleanup(scanner.get(), {Path("root/usr/bin/evil")}), 0);
  const auto& notes = stage_.recording.notifications;
  // Searches for one notification instead of checking the count, because evil's other entries are
  // reported too. Cleanup itself still returns 0; the refusal shows up per entry.
  EXPECT_NE(std::find(notes.begin(), notes.end(),
                      std::make_pair(std::uint32_t{3}, Path("root/etc/cron.d/job"))),
            notes.end());
  EXPECT_EQ(Read(Path("outside/job")), "@reboot root /usr/bin/evil\n");
  EXPECT_EQ(Read(Path("cron.d.moved/job")), "@reboot root /usr/bin/evil\n");
}

TEST_F(StartupScannerTest, ObjectNamedByNoEntryIsReportedAsFailed) {
  auto scanner = MakeScanner();
  Scan(scanner.get());
  // Created after the scan, so no startup entry leads to it.
  Write("root/tmp/stray", "x");
  ASSERT_EQ(Cleanup(scanner.get(), {Path("root/tmp/stray")}), 0);
  ASSERT_EQ(stage_.recording.notifications.size(), 1u);
  EXPECT_EQ(stage_.recording.notifications[0], std::make_pair(3u, Path("root/tmp/stray")));
  EXPECT_TRUE(Backups().empty());
}

}  // namespace
}  // namespace avengine::providers::test
