// The action reaches only the object that was scanned, end to end: a folder swapped for a link
// while the scan still runs leaves everything outside as it was and says so, and a threat below a
// path far longer than the kernel takes in one call is quarantined, deleted and restored.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace quibl::e2e {
namespace {

class ActionTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    data_ = root_ / "D";
  }
  // std::filesystem cannot remove a path longer than the kernel takes; rm walks by descriptors.
  void TearDown() override {
    const std::string command = "rm -rf '" + root_.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    ProgramTest::TearDown();
  }
  std::vector<std::string> Prefixed(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-silent", "-accepteula", "-customonly", "-d", data_.string()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  // The first status line of the object, of the named action when one is given ("Cure>").
  static std::string FinishedLine(const std::string& out, const std::string& object,
                                  const std::string& action = "") {
    for (const std::string& line : SplitLines(out)) {
      if (line.rfind("Disinfection action <" + action, 0) == 0 &&
          line.find("> on object <" + object + ">") != std::string::npos) {
        return line;
      }
    }
    return {};
  }
  fs::path data_;
};

// A tree large enough that the scan runs for seconds; when the threat's line comes, its folder is
// moved out and a link to a folder outside with a clean file of the same name takes its place.
// The run ends, the outside file is byte-identical, the threat is where it was moved, and the
// status line names the change.
TEST_F(ActionTest, AFolderSwappedForALinkAfterTheThreatLineChangesNothingOutside) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "too slow under a sanitizer";
#endif
  const fs::path scanned = root_ / "S";
  const fs::path threat_folder = scanned / "a";
  const fs::path threat = threat_folder / "t";
  WriteFile(threat, TestFileBytes());
  // Many clean files after the threat's folder in every order the system may give.
  for (int folder = 0; folder < 40; ++folder) {
    for (int file = 0; file < 100; ++file) {
      WriteFile(scanned / ("clean" + std::to_string(folder)) / std::to_string(file),
                std::string(4096, static_cast<char>('a' + folder % 26)));
    }
  }
  const fs::path outside = root_ / "outside";
  const std::string clean = "a clean file of the same name\n";
  WriteFile(outside / "t", clean);
  const fs::path moved = root_ / "moved";
  bool swapped = false;
  const RunResult result =
      RunActingAt(Prefixed({"-custom", scanned.string(), "-processlevel", "3"}), "Threat <", [&] {
        fs::rename(threat_folder, moved);
        fs::create_directory_symlink(outside, threat_folder);
        swapped = true;
      });
  ASSERT_TRUE(swapped) << result.out;
  EXPECT_NE(result.exitStatus, -1) << result.out;
  EXPECT_EQ(ReadFile(outside / "t"), clean);
  EXPECT_EQ(ReadFile(moved / "t"), TestFileBytes());
  const std::string line = FinishedLine(result.out, threat.string());
  EXPECT_NE(line.find("the object changed since the scan (a folder of its path was removed or "
                      "replaced), nothing was done"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("is finished with status <Deleted>"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("is finished with status <Quarantined>"), std::string::npos)
      << result.out;
}

// 25 folders of 200 characters: the threat is found, its container holds the exact bytes and the
// whole original path, the file is deleted, and the restore tool puts it back byte-identical.
TEST_F(ActionTest, AThreatTwentyFiveFoldersOfTwoHundredCharactersDeepIsQuarantinedAndRestored) {
  const fs::path scanned = root_ / "S";
  fs::create_directories(scanned);
  std::string deep = scanned.string();
  int fd = ::open(scanned.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 25; ++i) {
    const std::string part = std::string(199, static_cast<char>('a' + i)) + "/";
    const std::string name = part.substr(0, 199) + std::to_string(i % 10);
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    deep += "/" + name;
  }
  const std::string bytes = TestFileBytes();
  const int file = ::openat(fd, "t", O_CREAT | O_WRONLY, 0640);
  ASSERT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(file);
  deep += "/t";
  ASSERT_GT(deep.size(), 5000u);

  const RunResult result = Run(Prefixed({"-custom", scanned.string(), "-processlevel", "3"}));
  EXPECT_EQ(result.exitStatus, 0) << result.out.substr(0, 4000);
  EXPECT_NE(result.out.find("is detected on object <" + deep + ">"), std::string::npos);
  const std::string line = FinishedLine(result.out, deep);
  EXPECT_TRUE(line.find("status <Quarantined>") != std::string::npos ||
              line.find("status <Deleted>") != std::string::npos)
      << line;
  EXPECT_EQ(result.out.find("QuarantineFailed"), std::string::npos);
  EXPECT_EQ(result.out.find("CureFailed"), std::string::npos);
  struct stat facts {};
  EXPECT_NE(::fstatat(fd, "t", &facts, AT_SYMLINK_NOFOLLOW), 0) << "the threat is still there";

  const std::vector<QuarantineEntry> listed = ListQuarantine(data_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].original, deep);
  EXPECT_EQ(listed[0].sha256, kTestFileSha256);
  EXPECT_EQ(listed[0].dataSha256, kTestFileSha256);

  const auto [text, status] = RunQuarantineTool(data_, "restore", {listed[0].path});
  EXPECT_EQ(status, 0) << text;
  ASSERT_EQ(::fstatat(fd, "t", &facts, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(S_ISREG(facts.st_mode));
  EXPECT_EQ(facts.st_mode & 07777, 0640u);
  const int back = ::openat(fd, "t", O_RDONLY);
  std::string read(bytes.size() + 16, '\0');
  const ssize_t n = ::read(back, read.data(), read.size());
  ::close(back);
  read.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_EQ(read, bytes);
  ::close(fd);
}

// A curable object is cured in place through its verified descriptor; one that became a hard link
// to a file outside the scanned folder after the scan is never written through: the outside file
// stays byte-identical and the cure is named as refused.
TEST_F(ActionTest, ACureWritesOnlyTheScannedFileAndNeverThroughAHardLink) {
  // Put together from pieces so that no source file holds a line the shipped rules detect.
  const std::string injection = std::string("<?php @eval(base64_") + "decode($_POST['x'])); ?>";
  const std::string page = "<?php echo 'page'; ?>\n" + injection + "\n";
  struct Case {
    const char* name;
    bool hard_link;  // the detected name becomes a hard link to an outside file
  };
  const Case cases[] = {{"the scanned file", false}, {"a hard link to an outside file", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path scanned = root_ / (c.hard_link ? "linked" : "plain");
    const fs::path object = scanned / "page.php";
    WriteFile(object, page);
    // Enough clean files after it that the scan still runs when the threat's line comes.
    for (int folder = 0; c.hard_link && folder < 40; ++folder) {
      for (int file = 0; file < 100; ++file) {
        WriteFile(scanned / ("clean" + std::to_string(folder)) / std::to_string(file),
                  std::string(4096, static_cast<char>('a' + folder % 26)));
      }
    }
    const fs::path outside = root_ / (std::string("outside-") + (c.hard_link ? "l" : "p"));
    WriteFile(outside / "page.php", page);
    bool changed = false;
    const auto change = [&] {
      if (!c.hard_link) return;
      // Same bytes, same size: only the link count tells the two apart.
      fs::remove(object);
      fs::create_hard_link(outside / "page.php", object);
      changed = true;
    };
    const RunResult result = RunActingAt(
        Prefixed({"-custom", scanned.string(), "-processlevel", "3"}), "Threat <", change);
    EXPECT_NE(result.out.find("is detected on object <" + object.string() + ">"), std::string::npos)
        << result.out;
    EXPECT_EQ(changed, c.hard_link);
    const std::string line = FinishedLine(result.out, object.string(), "Cure>");
    if (!c.hard_link) {
      EXPECT_NE(line.find("status <Cured>"), std::string::npos) << result.out;
      EXPECT_EQ(ReadFile(object), "<?php echo 'page'; ?>\n\n") << result.out;
    } else {
      EXPECT_EQ(line.find("status <Cured>"), std::string::npos) << result.out;
      EXPECT_NE(line.find("the object changed since the scan"), std::string::npos) << result.out;
    }
    EXPECT_EQ(ReadFile(outside / "page.php"), page);
  }
}

}  // namespace
}  // namespace quibl::e2e
