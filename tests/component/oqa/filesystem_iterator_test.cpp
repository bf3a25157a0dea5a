// Tests of directory iteration and of examining files by path, inside a temporary folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "component/oqa/system/datetime.h"
#include "component/oqa/system/filesystem.h"
#include "filesystem_fixture.h"

namespace oqa::filesystem {
namespace {

using FilesystemIteratorTest = FilesystemTest;

TEST_F(FilesystemIteratorTest, WalksEveryEntryWithItsMode) {
  WriteFile(Path("file"));
  ASSERT_EQ(::mkdir(Path("dir").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("dir", Path("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  WriteFile(Path("\xc3\xa9t\xc3\xa9"));

  DirectoryIterator it;
  ASSERT_EQ(it.Open(types::string_t(root_.c_str())), rc::kOk);
  // The stored path carries a trailing separator that the caller did not give.
  EXPECT_EQ(std::string(it.path().c_str()), root_ + "/");
  std::map<std::u16string, std::uint32_t> seen;
  result_t r = rc::kOk;
  // Open already stands on the first entry, so the body runs before the first Next; a plain while
  // loop on Next would lose that entry.
  do {
    const types::u16string_t name = it.GetName();
    std::uint32_t mode = 0;
    ASSERT_EQ(it.GetEntryStatus(mode), rc::kOk);
    // Both ways of asking for the mode of the current entry must agree.
    EXPECT_EQ(it.StatCurrent(), mode);
    seen[std::u16string(name.data(), name.size())] = mode;
  } while ((r = it.Next()) == rc::kOk);
  // The end of the directory is reported as kFalse, which tells it apart from a read error that
  // would also end the loop.
  EXPECT_EQ(r, rc::kFalse);

  static const struct {
    const char16_t* name;
    mode_t type;
  } cases[] = {
      {u".", S_IFDIR},    {u"..", S_IFDIR},   {u"file", S_IFREG},          {u"dir", S_IFDIR},
      {u"link", S_IFLNK}, {u"fifo", S_IFIFO}, {u"\u00e9t\u00e9", S_IFREG},
  };
  // Five entries made above plus "." and "..", which the iterator does not filter out, give seven.
  EXPECT_EQ(seen.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.name)));
    // Checked before the lookup below, because operator[] would insert a missing name with mode 0.
    ASSERT_EQ(seen.count(c.name), 1u);
    // The link must report S_IFLNK although it leads to a directory, so modes describe the entry
    // itself.
    EXPECT_EQ(seen[c.name] & S_IFMT, c.type);
  }
  it.Close();
  EXPECT_TRUE(it.path().empty());
}

TEST_F(FilesystemIteratorTest, OpenStoresThePathWithOneSeparator) {
  static const struct {
    std::string given;
    std::string stored;
  } cases[] = {
      {"", "./"},
      {".", "./"},
      {"/tmp/", "/tmp/"},
      {"/tmp", "/tmp/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    DirectoryIterator it;
    // The directories are really opened, so the test relies on /tmp and the working directory
    // being readable.
    ASSERT_EQ(it.Open(types::string_t(c.given.c_str())), rc::kOk);
    EXPECT_EQ(std::string(it.path().c_str()), c.stored);
  }
}

TEST_F(FilesystemIteratorTest, OpenFailuresLeaveItClosed) {
  ForMissingAndNotDirectory("file", [](const std::string& path, result_t expected) {
    DirectoryIterator it;
    EXPECT_EQ(it.Open(types::string_t(path.c_str())), expected);
    EXPECT_TRUE(it.path().empty());
    // A failed Open leaves no current entry, and the name is then a null pointer.
    EXPECT_EQ(it.CurrentName(), nullptr);
  });
}

TEST_F(FilesystemIteratorTest, NamesThatAreNoUtf8ThrowBadCast) {
  // In order: a byte that UTF-8 does not use, a continuation byte without a lead, a lead byte
  // without its continuation, and a sequence for U+110000, just past the last code point U+10FFFF.
  static const char* const cases[] = {"\xff", "a\x80", "cut\xc3", "\xf4\x90\x80\x80"};
  for (const char* bad : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(bad)));
    ASSERT_EQ(::mkdir(Path("one").c_str(), 0700), 0);
    WriteFile(Path(std::string("one/") + bad));
    DirectoryIterator it;
    ASSERT_EQ(it.Open(types::string_t(Path("one").c_str())), rc::kOk);
    bool thrown = false;
    do {
      // CurrentName gives the raw bytes, so it can find the entry that GetName cannot convert. In
      // a do-while loop, continue jumps to the condition, so Next still advances.
      if (std::string(it.CurrentName()) != bad) continue;
      EXPECT_THROW(it.GetName(), std::bad_cast);
      thrown = true;
    } while (it.Next() == rc::kOk);
    // Guards against passing without having met the bad name at all.
    EXPECT_TRUE(thrown);
    it.Close();
    // The folder is emptied and removed so that the next round can create "one" again.
    ASSERT_EQ(::unlink(Path(std::string("one/") + bad).c_str()), 0);
    ASSERT_EQ(::rmdir(Path("one").c_str()), 0);
  }
}

TEST_F(FilesystemIteratorTest, GetFileTimesGivesFileTimesOfWholeSeconds) {
  WriteFile(Path("file"));
  // The nanoseconds must be dropped, not rounded: 999999999 would otherwise push the access time
  // to the next second.
  const timespec times[2] = {{1000000000, 999999999}, {1700000000, 5}};  // access, write
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("file").c_str(), times, 0), 0);
  FileStatus status{};
  ASSERT_EQ(GetFileTimes(types::string_t(Path("file").c_str()), status), rc::kOk);
  EXPECT_EQ(status.size, 1u);
  EXPECT_TRUE(S_ISREG(status.mode));
  EXPECT_EQ(status.last_access_time,
            1000000000 * datetime::kTicksPerSecond + datetime::kFileTimeOffset);
  EXPECT_EQ(status.last_write_time,
            1700000000 * datetime::kTicksPerSecond + datetime::kFileTimeOffset);
  // The change time cannot be set through utimensat, so the expected creation_time is taken from
  // lstat.
  struct stat st {};
  ASSERT_EQ(::lstat(Path("file").c_str(), &st), 0);
  EXPECT_EQ(status.creation_time,
            st.st_ctim.tv_sec * datetime::kTicksPerSecond + datetime::kFileTimeOffset);

  // The sevens are markers: a failed call must leave the caller's structure as it was.
  FileStatus untouched{7, 7, 7, 7, 7};
  EXPECT_EQ(GetFileTimes(types::string_t(Path("missing").c_str()), untouched), rc::kFileNotFound);
  EXPECT_EQ(untouched.size, 7u);
  EXPECT_EQ(untouched.mode, 7u);
}

TEST_F(FilesystemIteratorTest, StatTakesUtf16AndDescribesLinks) {
  // The link dangles, so a successful Stat proves that it was not followed.
  ASSERT_EQ(::symlink("nowhere", Path("\xc3\xa9").c_str()), 0);
  types::u16string_t path;
  // Widening byte by byte is correct only while the temporary root is plain ASCII.
  for (char c : root_) path.push_back(static_cast<char16_t>(c));
  path.append(u"/\u00e9");
  struct stat st {};
  ASSERT_EQ(Stat(path, &st), rc::kOk);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  path.append(u"x");
  EXPECT_EQ(Stat(path, &st), rc::kFileNotFound);
}

}  // namespace
}  // namespace oqa::filesystem
