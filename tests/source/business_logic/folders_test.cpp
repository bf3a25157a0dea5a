// Tests of the product folders: which folder is used, which is refused, what is created or
// repaired, and the folders made afresh at every start.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bl_test_support.h"

namespace zeph::bl::test {
namespace {

using oqa::types::u16string_t;

// Uses lstat, so a link is judged by its own mode and not by its target's. The mask keeps the
// permission bits together with the set-id and sticky bits, so 01777 comes back whole. If the call
// fails, the zeroed struct yields 0 beside the reported failure.
std::uint32_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Keeps the file-creation mask known for the modes a test expects.
class FoldersTest : public BlTest {
 protected:
  void SetUp() override {
    BlTest::SetUp();
    // umask returns the previous mask, which is kept for TearDown. Under 022 a folder requested
    // with 0777 comes out as 0755, while 0700 passes unchanged.
    old_mask_ = ::umask(022);
  }
  // The mask belongs to the whole process, so leaving it changed would affect later tests in the
  // same run.
  void TearDown() override {
    ::umask(old_mask_);
    BlTest::TearDown();
  }
  mode_t old_mask_ = 0;
};

// Each case lays out one kind of entry, calls CheckFolder on it, then compares the result, the
// mode left behind and the logged line. The secure flag changes the outcome for loose modes:
// without it a 0770 folder is refused and stays 0770, with it a 0777 folder is accepted and
// brought down to 0700.
TEST_F(FoldersTest, CheckFolderUsesCreatesRepairsOrRefuses) {
  // Giving a folder to another user takes root's rights, so that one case depends on who runs the
  // test.
  const bool root = ::geteuid() == 0;
  static const struct {
    const char* name;
    const char* setup;  // "none", "folder", "link", "file", "foreign"
    std::uint32_t mode;
    bool secure;
    oqa::result_t result;
    std::uint32_t mode_after;  // 0: not checked
    const char* line;
  } cases[] = {
      {"missing", "none", 0, false, rc::kOk, 0700, "isExists 0, isFolder 0, bSymlink 0, bLocal 1"},
      {"own folder kept as it is", "folder", 0750, false, rc::kOk, 0750, "isExists 1, isFolder 1"},
      {"group-writable", "folder", 0770, false, rc::kInvalidPathName, 0770,
       "We do not support folders writable by other users <"},
      {"writable by all", "folder", 01777, false, rc::kInvalidPathName, 01777,
       "We do not support folders writable by other users <"},
      {"another user's", "foreign", 0700, false, rc::kInvalidPathName, 0700,
       "We do not support folders writable by other users <"},
      {"a link to a folder", "link", 0700, false, rc::kInvalidPathName, 0, "isn't directory"},
      {"a file", "file", 0600, false, rc::kInvalidPathName, 0600, "isn't directory"},
      {"secure: missing", "none", 0, true, rc::kOk, 0700, "Path <"},
      {"secure: repaired", "folder", 0777, true, rc::kOk, 0700, "Wrong attributes <"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string setup = c.setup;
    if (setup == "foreign" && !root) {
      // Prints a note and moves on, because GTEST_SKIP would return from the test and drop the
      // cases that follow.
      std::cout << "[ SKIPPED  ] " << c.name << ": needs root to give a folder away\n";
      continue;
    }
    // The counter gives every case a path of its own, so what one leaves behind can't influence
    // the next.
    const std::string path = Path("case" + std::to_string(index++));
    if (setup == "folder" || setup == "foreign") {
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
      // The mode is set by a separate chmod because mkdir applies the mask: 0770 requested under
      // 022 would become 0750, which is a mode the check accepts.
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
      if (setup == "foreign") {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
      }
    } else if (setup == "link") {
      ASSERT_EQ(::mkdir((path + ".target").c_str(), 0700), 0);
      // The target is a proper 0700 folder, so the refusal can only come from the path being a
      // link. The row's mode isn't applied in this branch.
      ASSERT_EQ(::symlink((path + ".target").c_str(), path.c_str()), 0);
    } else if (setup == "file") {
      WriteFile(path, "x");
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    }
    EXPECT_EQ(Logic().CheckFolder(U16(path), c.secure, 0), c.result);
    // The link case has 0 here, since ModeOf would report the mode of the link itself, which says
    // nothing about the folder.
    if (c.mode_after != 0) {
      EXPECT_EQ(ModeOf(path), c.mode_after);
    }
    EXPECT_TRUE(HasLine(c.line)) << AllLines();
  }
}

TEST_F(FoldersTest, PrepareFoldersMakesTheProductFoldersAndEmptiesTemp) {
  const std::string data = Path("D");
  ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
  // Temp exists with a file in it beforehand, while the other three folders are missing, so one
  // run covers both emptying and creating.
  ASSERT_EQ(::mkdir((data + "/Temp").c_str(), 0700), 0);
  WriteFile(data + "/Temp/left-over", "old");
  ASSERT_EQ(StartWith({"-d", data}), rc::kOk);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Logic().PrepareFolders(), rc::kOk);
  // Compares the whole output, so any further line on stdout during a successful preparation fails
  // the test.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Product folder <" + data + ">\n");
  for (const char* folder : {"Traces", "Quarantine", "Reports", "Temp"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(ModeOf(data + "/" + folder), 0700u);
  }
  EXPECT_FALSE(fs::exists(data + "/Temp/left-over"));
  EXPECT_EQ(Logic().traceFolder, U16(data + "/Traces"));
  EXPECT_EQ(Logic().tempFolder, U16(data + "/Temp"));
  // The program's own folder is the mod folder.
  const std::string program = fs::read_symlink("/proc/self/exe").parent_path().string();
  // The expected value comes from the running test binary's own location, not from the folder
  // passed with -d.
  EXPECT_EQ(Logic().modFolder, U16(program));
  EXPECT_TRUE(HasLine("zph: bl: Mod directory <" + program + ">"));
}

TEST_F(FoldersTest, FoldersThatCannotBeUsedStopThePreparationWithTheirLine) {
  static const struct {
    const char* name;
    const char* blocked;  // the entry below D that is made a file, or made writable by all
    bool make_file;
    const char* line;
    const char* log;
  } cases[] = {
      {"trace folder", "Traces", true, "Error: Create trace folder <",
       "Can't create trace directory <"},
      {"quarantine folder", "Quarantine", true, "Error: Create quarantine folder <",
       "Can't create quarantine directory <"},
      {"reports folder", "Reports", true, "Error: Create reports folder <",
       "Can't create reports directory <"},
      {"temp folder of others", "Temp", false, nullptr, "Can't create temp directory <"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous case's logic, so that its folders and state don't carry over into the
    // next start.
    logic_.reset();
    const std::string data = Path("D" + std::to_string(index++));
    ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
    const std::string blocked = data + "/" + c.blocked;
    if (c.make_file) {
      // A regular file under the folder's name can't be used as a directory, which makes the
      // preparation fail at exactly that folder.
      WriteFile(blocked, "x");
    } else {
      ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(blocked.c_str(), 0777), 0);
      // The file is there to show later that a refused Temp isn't emptied.
      WriteFile(blocked + "/kept", "x");
    }
    ASSERT_EQ(StartWith({"-d", data}), rc::kOk);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Logic().PrepareFolders(), rc::kInvalidPathName);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The temp case has no console line to expect, so only its log line is checked.
    if (c.line != nullptr) {
      EXPECT_NE(out.find(std::string(c.line) + blocked + "> with status 0x80010109\n"),
                std::string::npos)
          << out;
    }
    EXPECT_TRUE(HasLine(std::string(c.log) + blocked + "> with error 0x80010109")) << AllLines();
    if (!c.make_file) {
      // Refusal has to come before the clean-up: had Temp been emptied first, this file would be
      // gone.
      EXPECT_TRUE(fs::exists(blocked + "/kept"));
    }
  }
}

TEST_F(FoldersTest, TheProductFolderStartingWithTildeLiesInHome) {
  // Points HOME at the test's folder before the start, so "~/data" has to end up as "data" below
  // that folder.
  const ScopedEnv home("HOME", folder_);
  ASSERT_EQ(StartWith({"-d", "~/data"}), rc::kOk);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Logic().PrepareFolders(), rc::kOk);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Product folder <" + Path("data") + ">\n");
  // The test never creates "data" itself, so this also shows that a missing product folder is made
  // along with its subfolders.
  EXPECT_TRUE(fs::is_directory(Path("data/Traces")));
}

TEST_F(FoldersTest, TheLegalNoticesFolderIsMadeAfreshOrRefused) {
  static const struct {
    const char* name;
    const char* setup;  // "none", "folder", "open", "link"
    oqa::result_t result;
  } cases[] = {
      {"missing", "none", rc::kOk},
      {"left with files", "folder", rc::kOk},
      {"writable by all", "open", rc::kInvalidPathName},
      {"a link", "link", rc::kInvalidPathName},
  };
  ASSERT_TRUE(Logic().GetProductInfo());
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = Path("L" + std::to_string(index++));
    ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
    // Sets the folder directly on the logic, so the cases can share one instance and exercise this
    // step without preparing all the other folders.
    Logic().productFolder = U16(data);
    const std::string legal = data + "/Legal notices";
    const std::string setup = c.setup;
    const std::string target = data + ".target";
    if (setup == "folder" || setup == "open") {
      // Starts at 0700 although 0755 is expected afterwards, so a folder merely left in place
      // would be noticed.
      ASSERT_EQ(::mkdir(legal.c_str(), 0700), 0);
      WriteFile(legal + "/old.txt", "old");
      if (setup == "open") {
        // Needs its own chmod, as the mask would otherwise take away the write bits that cause the
        // refusal.
        ASSERT_EQ(::chmod(legal.c_str(), 0777), 0);
      }
    } else if (setup == "link") {
      ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
      WriteFile(target + "/kept.txt", "kept");
      ASSERT_EQ(::symlink(target.c_str(), legal.c_str()), 0);
    }
    EXPECT_EQ(Logic().RecreateLegalNoticesFolder(), c.result);
    if (c.result == rc::kOk) {
      EXPECT_EQ(ModeOf(legal), 0755u);
      // The old file must be gone, so an existing folder can't simply be accepted as it is.
      EXPECT_TRUE(fs::is_empty(legal));
      EXPECT_TRUE(HasLine("zph: bl: Folder <" + legal + "> is created"));
    } else {
      // Both refusals are reported as a failed deletion, so the logic stops there and doesn't go
      // on to create the folder.
      EXPECT_TRUE(HasLine("zph: bl: Can't delete folder <" + legal + "> with error 0x80010109"));
      if (setup == "open") {
        EXPECT_TRUE(fs::exists(legal + "/old.txt"));
      }
      if (setup == "link") {
        // The file behind the link must survive, which shows that deletion doesn't follow the link
        // into its target.
        EXPECT_EQ(ReadFile(target + "/kept.txt"), "kept");
      }
    }
  }
}

}  // namespace
}  // namespace zeph::bl::test
