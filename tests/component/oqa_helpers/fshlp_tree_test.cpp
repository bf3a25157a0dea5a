// Tests of the folder-tree helpers: walking, copying and removing trees.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "component/oqa_helpers/fshlp.h"
#include "helpers_test_support.h"

namespace oqa_helpers {
namespace {

namespace fs = std::filesystem;
namespace rc = oqa::rc;
using test::HelpersTest;
using test::Narrow;
using test::ReadBytes;
using test::WriteBytes;

// Runs the walking, copying and deleting helpers on small real trees and then looks at the disk,
// the result code and the log. Most tests start from the same tree of two files, add the odd entry
// they are about, such as a link, a set-id file, a pipe or a name that is no UTF-8, and call one
// helper on it. A common thread is that links are handled as entries of their own and what they
// point to stays untouched. Log comparisons of the whole list need ClearLines() before the call.
class FolderTreeTest : public HelpersTest {
 protected:
  fshlp::Path P(const std::string& leaf) const { return fshlp::Path(Path16(leaf).c_str()); }

  // a/f1, a/b/f2
  void MakeSmallTree() {
    fs::create_directories(Path("a/b"));
    WriteBytes(Path("a/f1"), "one");
    WriteBytes(Path("a/b/f2"), "two");
  }

  // Collects the paths handed to the callback, which returns true each time to keep the walk
  // going. The result code is checked here against expected, so callers compare only the list; a
  // mismatch is recorded but the list is still returned.
  std::vector<std::string> Walk(const std::string& leaf, bool skip_dots,
                                oqa::result_t expected = rc::kOk) {
    std::vector<std::string> seen;
    EXPECT_EQ(fshlp::EnumerateDirectory(locator(), P(leaf), skip_dots,
                                        [&](const fshlp::Path& path) {
                                          seen.push_back(Narrow(path));
                                          return true;
                                        }),
              expected);
    // The file system gives entries in no fixed order. Expected lists must therefore be written in
    // byte order, where "a/." comes before "a/b/f2".
    std::sort(seen.begin(), seen.end());
    return seen;
  }
};

TEST_F(FolderTreeTest, WalkDeliversFilesButNotTheFoldersItEnters) {
  MakeSmallTree();
  EXPECT_EQ(Walk("a", true), (std::vector<std::string>{Path("a/b/f2"), Path("a/f1")}));
  // With the dots kept, each of the two folders adds "." and "..", so four entries join the two
  // files. The folder a/b itself is still not delivered.
  EXPECT_EQ(Walk("a", false),
            (std::vector<std::string>{Path("a/."), Path("a/.."), Path("a/b/."), Path("a/b/.."),
                                      Path("a/b/f2"), Path("a/f1")}));
}

TEST_F(FolderTreeTest, WalkNeverFollowsLinksAndStopsOnRequest) {
  MakeSmallTree();
  fs::create_directories(Path("outside"));
  WriteBytes(Path("outside/secret"), "s");
  // Leads out of the walked tree. The link must appear as a plain entry, and "outside/secret" must
  // not appear under it.
  fs::create_directory_symlink(Path("outside"), Path("a/link"));
  EXPECT_EQ(Walk("a", true),
            (std::vector<std::string>{Path("a/b/f2"), Path("a/f1"), Path("a/link")}));

  int calls = 0;
  // The first call makes the counter 1, and 1 < 1 is false, so the callback asks to stop at once.
  // That comes back as kCancelled, which tells a stopped walk from a finished one.
  EXPECT_EQ(fshlp::EnumerateDirectory(locator(), P("a"), true,
                                      [&](const fshlp::Path&) { return ++calls < 1; }),
            rc::kCancelled);
  EXPECT_EQ(calls, 1);
}

TEST_F(FolderTreeTest, WalkRefusesWhatIsNoFolder) {
  WriteBytes(Path("file"), "x");
  // Both cases log the same line and deliver nothing; only the result tells a file from a missing
  // path.
  static const struct {
    const char* leaf;
    oqa::result_t expected;
  } cases[] = {{"file", rc::kFalse}, {"missing", rc::kFileNotFound}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leaf);
    ClearLines();
    EXPECT_TRUE(Walk(c.leaf, true, c.expected).empty());
    EXPECT_EQ(Lines(),
              std::vector<std::string>{"zph: fshlp: Path <" + Path(c.leaf) + "> isn't directory!"});
  }
  // No folder "a" exists in this test, so kInvalidArgument instead of kFileNotFound shows that the
  // missing callback is noticed before the path is looked at.
  EXPECT_EQ(fshlp::EnumerateDirectory(locator(), P("a"), true, nullptr), rc::kInvalidArgument);
}

TEST_F(FolderTreeTest, NamesThatAreNoUtf8AreSkippedNotFatal) {
  MakeSmallTree();
  // The bytes 0xff and 0xfe can't occur in UTF-8, so this name has no UTF-16 form to hand to the
  // callback. The folder below has the same trouble one level deeper.
  WriteBytes(Path("a/bad\xff\xfe"), "bad");
  fs::create_directories(Path("a/b/sub\xff"));
  WriteBytes(Path("a/b/sub\xff/inner"), "inner");
  const auto seen = Walk("a", true);
  // Counts single entries, so the test asks that the good files on both levels arrive exactly once
  // despite their bad neighbours.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), Path("a/f1")), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), Path("a/b/f2")), 1);
  EXPECT_TRUE(HasLineContaining("has a name that isn't valid UTF-8, skipped"));

  ClearLines();
  EXPECT_EQ(fshlp::CopyDirectory(locator(), P("a"), P("copy"), 0), rc::kOk);
  EXPECT_EQ(ReadBytes(Path("copy/f1")), "one");
  EXPECT_EQ(ReadBytes(Path("copy/b/f2")), "two");
  EXPECT_FALSE(fs::exists(Path("copy/bad\xff\xfe")));
  EXPECT_TRUE(HasLineContaining("has a name that isn't valid UTF-8, skipped"));
}

TEST_F(FolderTreeTest, CopyDirectoryKeepsExistingFilesOnRequestAndDropsSetIdBits) {
  MakeSmallTree();
  WriteBytes(Path("a/setuid"), "su");
  // Sets both the set-user-id and set-group-id bits. It comes after the write, because writing to
  // a file can clear them.
  ASSERT_EQ(::chmod(Path("a/setuid").c_str(), 06755), 0);
  fs::create_symlink(Path("a/f1"), Path("a/link"));
  fs::create_directories(Path("dest"));
  WriteBytes(Path("dest/f1"), "kept");

  // Copies into a folder that already exists and merges with it: f1 is there and keeps its text,
  // while b/f2 is missing and gets added.
  EXPECT_EQ(fshlp::CopyDirectory(locator(), P("a"), P("dest"), fshlp::kCopyKeepExisting), rc::kOk);
  EXPECT_EQ(ReadBytes(Path("dest/f1")), "kept");
  EXPECT_EQ(ReadBytes(Path("dest/b/f2")), "two");
  EXPECT_FALSE(fs::exists(fs::symlink_status(Path("dest/link"))));  // links are skipped
  struct stat st {};
  ASSERT_EQ(::stat(Path("dest/setuid").c_str(), &st), 0);
  // The mask covers set-user-id, set-group-id and sticky, so none of the three may reach the copy.
  EXPECT_EQ(st.st_mode & 07000, 0u);

  // Without the flag the same copy replaces f1, which turns "kept" into "one".
  EXPECT_EQ(fshlp::CopyDirectory(locator(), P("a"), P("dest"), 0), rc::kOk);
  EXPECT_EQ(ReadBytes(Path("dest/f1")), "one");

  ClearLines();
  // A missing source folder gives kPathNotFound, whereas CopyFile answers kFileNotFound for a
  // missing file.
  EXPECT_EQ(fshlp::CopyDirectory(locator(), P("missing"), P("dest2"), 0), rc::kPathNotFound);
  EXPECT_EQ(Lines(), std::vector<std::string>{"zph: fshlp: Directory <" + Path("missing") +
                                              "> is absent (so nothing to copy)"});
}

TEST_F(FolderTreeTest, CopyFileCopiesLargeFilesWhole) {
  std::string big;
  // The length is odd, so it is no multiple of an even block size and a copy in blocks must also
  // handle a shorter last one. The content changes from byte to byte, so most shifted or lost
  // pieces would show.
  for (int i = 0; i < 100001; ++i) big.push_back(static_cast<char>(i * 13));
  WriteBytes(Path("big"), big);
  EXPECT_EQ(fshlp::CopyFile(locator(), P("big"), P("big.copy"), true), rc::kOk);
  EXPECT_EQ(ReadBytes(Path("big.copy")), big);
  // The last argument, true, forbids replacing a file. The first copy passed with it only because
  // the target did not exist yet.
  EXPECT_EQ(fshlp::CopyFile(locator(), P("big"), P("big.copy"), true), rc::kAlreadyExists);
  EXPECT_EQ(fshlp::CopyFile(locator(), P("missing"), P("x"), false), rc::kFileNotFound);
}

TEST_F(FolderTreeTest, CopyFileGoesOnAfterAShortRead) {
  // A pipe hands out what its writer has put in so far: each read here is short.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  // Needs a thread of its own, since opening a pipe for writing waits until the other side opens
  // it for reading, which CopyFile does below.
  std::thread writer([&] {
    const int fd = ::open(Path("fifo").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd == -1) return;
    const std::string piece(1000, 'p');
    for (int i = 0; i < 3; ++i) {
      if (::write(fd, piece.data(), piece.size()) != 1000) break;
      // The next piece goes in only once the reader has taken this one.
      int pending = 1;
      while (::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0) std::this_thread::yield();
    }
    ::close(fd);
  });
  const oqa::result_t r = fshlp::CopyFile(locator(), P("fifo"), P("out"), false);
  // Joined before the checks, as destroying a thread that was not joined ends the program. Three
  // pieces of 1000 bytes must give 3000, so a copy that took the first short read for the end
  // would stop at 1000.
  writer.join();
  EXPECT_EQ(r, rc::kOk);
  EXPECT_EQ(ReadBytes(Path("out")), std::string(3000, 'p'));
}

TEST_F(FolderTreeTest, DeleteDirectoryRemovesOnlyTheLinkToAFolder) {
  MakeSmallTree();
  fs::create_directory_symlink(Path("a"), Path("link"));
  EXPECT_EQ(fshlp::DeleteDirectory(locator(), P("link")), rc::kOk);
  // Uses symlink_status to ask about the link itself; a plain exists would follow it to the
  // folder.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Path("link"))));
  EXPECT_EQ(ReadBytes(Path("a/b/f2")), "two");
  EXPECT_TRUE(HasLine("zph: fshlp: Path <" + Path("link") + "> is symlink to directory"));

  ClearLines();
  EXPECT_EQ(fshlp::DeleteDirectory(locator(), P("a")), rc::kOk);
  EXPECT_FALSE(fs::exists(Path("a")));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"zph: fshlp: Path <" + Path("a") + "> is directory",
                                               "zph: fshlp: Path <" + Path("a") + "> is deleted"}));

  ClearLines();
  // Deleting what is already gone counts as success, so a caller may repeat the call.
  EXPECT_EQ(fshlp::DeleteDirectory(locator(), P("a")), rc::kOk);
  EXPECT_EQ(Lines(), std::vector<std::string>{"zph: fshlp: Path <" + Path("a") +
                                              "> is absent (so nothing to delete)"});

  // A link to a file, or a dangling one, is removed as itself too.
  WriteBytes(Path("f"), "f");
  fs::create_symlink(Path("f"), Path("flink"));
  fs::create_symlink(Path("nowhere"), Path("dangling"));
  EXPECT_EQ(fshlp::DeleteDirectory(locator(), P("flink")), rc::kOk);
  EXPECT_EQ(fshlp::DeleteDirectory(locator(), P("dangling")), rc::kOk);
  EXPECT_TRUE(fs::exists(Path("f")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Path("flink"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Path("dangling"))));
}

TEST_F(FolderTreeTest, DeleteTreeNormalizesThePath) {
  MakeSmallTree();
  // The path is reduced to "a/b" first, so only that folder goes and its sibling a/f1 stays.
  EXPECT_EQ(fshlp::DeleteTree(locator(), P("a//b/./")), rc::kOk);
  EXPECT_FALSE(fs::exists(Path("a/b")));
  EXPECT_TRUE(fs::exists(Path("a/f1")));
}

TEST_F(FolderTreeTest, DeleteFilesNowOrOnReboot) {
  MakeSmallTree();
  EXPECT_EQ(fshlp::DeleteFilesNowOrOnReboot(locator(), P("a")), rc::kOk);
  EXPECT_FALSE(fs::exists(Path("a")));
  EXPECT_TRUE(HasLine("zph: fshlp: All files in <" + Path("a") + "> were deleted without reboot"));

  // Nothing deleted and nothing can be scheduled: the failure is reported, not 0.
  ClearLines();
  // Differs from DeleteDirectory, which returns kOk for a missing path. Here the helper goes on to
  // the reboot step, logs its begin and end, and still returns the first failure.
  EXPECT_EQ(fshlp::DeleteFilesNowOrOnReboot(locator(), P("missing")), rc::kFileNotFound);
  EXPECT_TRUE(HasLine("zph: fshlp: Begin delete on reboot for <" + Path("missing") + ">"));
  EXPECT_TRUE(HasLine("zph: fshlp: End delete on reboot for <" + Path("missing") + ">"));
  EXPECT_EQ(fshlp::DeleteFileOnReboot(locator(), P("x")), rc::kNotImplemented);
}

}  // namespace
}  // namespace oqa_helpers
