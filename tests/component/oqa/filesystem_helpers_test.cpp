// Tests of the POSIX file-system helpers, each inside a temporary folder of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "component/oqa/system/filesystem.h"
#include "filesystem_fixture.h"

namespace oqa::filesystem {
namespace {

TEST_F(FilesystemTest, StatPathDescribesLinkItself) {
  WriteFile(Path("target"));
  ASSERT_EQ(::symlink("target", Path("link").c_str()), 0);
  struct stat st {};
  ASSERT_EQ(detail::StatPath(Path("link").c_str(), &st), rc::kOk);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(detail::StatPath(Path("target").c_str(), &st), rc::kOk);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(FilesystemTest, StatPathReportsMissingAndNotDirectory) {
  ForMissingAndNotDirectory("file/below", [](const std::string& path, result_t expected) {
    struct stat st {};
    EXPECT_EQ(detail::StatPath(path.c_str(), &st), expected);
  });
}

TEST_F(FilesystemTest, StatPathAroundTheKernelLimit) {
  const std::string deep = MakeDeepDirectory(4200);
  // Pad the leaf name so that the whole path has exactly the wanted length.
  for (std::size_t length : {std::size_t{4095}, std::size_t{4096}, std::size_t{4300}}) {
    SCOPED_TRACE(length);
    // Choose a parent short enough to leave room for a leaf of at most 255 bytes.
    std::string parent = deep;
    while (parent.size() + 2 > length) parent.resize(parent.rfind('/'));
    ASSERT_GE(length - parent.size() - 1, 1u);
    ASSERT_LE(length - parent.size() - 1, 255u);
    const std::string leaf(length - parent.size() - 1, 'f');
    const std::string path = parent + "/" + leaf;
    ASSERT_EQ(path.size(), length);

    struct stat st {};
    EXPECT_EQ(detail::StatPath(path.c_str(), &st), rc::kFileNotFound);

    // Create the leaf through a descriptor of its parent, then examine it by its long name.
    detail::PathAt at;
    ASSERT_EQ(at.Open(parent.c_str()), rc::kOk);
    const int dir = ::openat(at.fd(), at.leaf(), O_RDONLY | O_DIRECTORY);
    ASSERT_NE(dir, -1);
    ASSERT_EQ(::symlinkat("nowhere", dir, leaf.c_str()), 0);
    ::close(dir);

    ASSERT_EQ(detail::StatPath(path.c_str(), &st), rc::kOk);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
}

TEST_F(FilesystemTest, LongPathWithoutSeparatorIsNotFound) {
  const std::string path = "/" + std::string(5000, 'n');
  struct stat st {};
  EXPECT_EQ(detail::StatPath(path.c_str(), &st), rc::kFileNotFound);
}

TEST_F(FilesystemTest, RemoveFileAndDirectory) {
  WriteFile(Path("file"));
  ASSERT_EQ(::mkdir(Path("dir").c_str(), 0700), 0);
  WriteFile(Path("dir/inner"));
  ASSERT_EQ(::symlink(Path("dir").c_str(), Path("link").c_str()), 0);

  EXPECT_EQ(RemoveDirectory(Path("dir").c_str()), static_cast<result_t>(0x80060027));
  EXPECT_EQ(RemoveFile(Path("link").c_str()), rc::kOk);
  struct stat st {};
  EXPECT_EQ(::lstat(Path("dir/inner").c_str(), &st), 0);
  EXPECT_EQ(RemoveFile(Path("file").c_str()), rc::kOk);
  EXPECT_EQ(RemoveFile(Path("file").c_str()), rc::kFileNotFound);
  EXPECT_EQ(RemoveFile(Path("dir/inner").c_str()), rc::kOk);
  EXPECT_EQ(RemoveDirectory(Path("dir").c_str()), rc::kOk);
}

}  // namespace
}  // namespace oqa::filesystem
