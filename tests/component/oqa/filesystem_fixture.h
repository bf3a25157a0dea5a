// The temporary-folder fixture shared by the file-system helper tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "component/oqa/rtl/result.h"
#include "test_support.h"

namespace oqa::filesystem {

class FilesystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::MakeTempFolder("quibl-fs");
    ASSERT_FALSE(root_.empty());
  }
  // The removal under test is not trusted to clean up after itself.
  void TearDown() override { test::RemoveTempFolder(root_); }

  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }

  static void WriteFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_NE(fd, -1) << path;
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
  }

  // Builds nested directories below the root, each name 200 bytes long, until the path of the
  // deepest one is at least min_length bytes long; returns that path. The deepest directory
  // is created through descriptors, since its path is too long for the kernel.
  std::string MakeDeepDirectory(std::size_t min_length) const {
    std::string path = root_;
    int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_NE(fd, -1);
    for (char c = 'a'; path.size() < min_length; ++c) {
      const std::string name(200, c);
      EXPECT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
      const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
      EXPECT_NE(next, -1);
      ::close(fd);
      fd = next;
      path += "/" + name;
    }
    ::close(fd);
    return path;
  }

  // lstat of a path below the root: its mode, or 0 when it does not exist.
  mode_t ModeOf(const std::string& rel) const {
    struct stat st {};
    return ::lstat(Path(rel).c_str(), &st) == 0 ? st.st_mode : 0;
  }

  // Makes the regular file "file" and runs check(path, expected) on the two paths that lead to
  // no folder: "missing", which must answer rc::kFileNotFound, and not_directory (a path at or
  // through that file), which must answer rc::kPathNotFound.
  template <class Check>
  void ForMissingAndNotDirectory(const char* not_directory, Check check) {
    WriteFile(Path("file"));
    const struct {
      const char* rel;
      result_t expected;
    } cases[] = {
        {"missing", rc::kFileNotFound},
        {not_directory, rc::kPathNotFound},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.rel);
      check(Path(c.rel), c.expected);
    }
  }

  std::string root_;
};

}  // namespace oqa::filesystem
