// Tests of creating directory chains and removing whole trees, inside a temporary folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>

#include "component/oqa/system/filesystem.h"
#include "filesystem_fixture.h"

namespace oqa::filesystem {
namespace {

using FilesystemTreeTest = FilesystemTest;

result_t Create(const std::string& path) {
  types::string_t text(path.c_str());
  const result_t r = CreateDirectories(text);
  EXPECT_EQ(std::string(text.c_str(), text.size()), path) << "the path must come back unchanged";
  return r;
}

result_t RemoveTree(const std::string& path) {
  return RemoveDirectoryTree(types::string_t(path.c_str()));
}

TEST_F(FilesystemTreeTest, CreateDirectoriesMakesEveryMissingPart) {
  ASSERT_EQ(Create(Path("x/y/z")), rc::kOk);
  EXPECT_TRUE(S_ISDIR(ModeOf("x")));
  EXPECT_TRUE(S_ISDIR(ModeOf("x/y/z")));
  // Runs of separators and a trailing one are only separators.
  ASSERT_EQ(Create(Path("p//q///r/")), rc::kOk);
  EXPECT_TRUE(S_ISDIR(ModeOf("p/q/r")));
  // An existing chain is fine and changes nothing.
  const mode_t before = ModeOf("x/y/z");
  EXPECT_EQ(Create(Path("x/y/z")), rc::kOk);
  EXPECT_EQ(Create(root_), rc::kOk);
  EXPECT_EQ(ModeOf("x/y/z"), before);
}

TEST_F(FilesystemTreeTest, CreateDirectoriesRefusesPartsThatAreNoDirectory) {
  WriteFile(Path("a"));
  ASSERT_EQ(::symlink("a", Path("file-link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", Path("dangling").c_str()), 0);
  static const char* const cases[] = {"a/b/c", "a", "file-link/b", "dangling/b"};
  for (const char* rel : cases) {
    SCOPED_TRACE(rel);
    EXPECT_EQ(Create(Path(rel)), rc::kInvalidPathName);
  }
  EXPECT_TRUE(S_ISREG(ModeOf("a")));
  EXPECT_EQ(ModeOf("nowhere"), 0u);
}

TEST_F(FilesystemTreeTest, CreateDirectoriesFollowsALinkToADirectory) {
  ASSERT_EQ(::mkdir(Path("real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("real", Path("link").c_str()), 0);
  ASSERT_EQ(Create(Path("link/new/deeper")), rc::kOk);
  EXPECT_TRUE(S_ISDIR(ModeOf("real/new/deeper")));
  EXPECT_TRUE(S_ISLNK(ModeOf("link")));
}

TEST_F(FilesystemTreeTest, CreateDirectoriesBeyondTheKernelLimit) {
  const std::string deep = MakeDeepDirectory(4200);
  const std::string path = deep + "/one/two";
  ASSERT_EQ(Create(path), rc::kOk);
  struct stat st {};
  ASSERT_EQ(detail::StatPath(path.c_str(), &st), rc::kOk);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // And the tree goes again, long paths included.
  EXPECT_EQ(RemoveTree(Path(std::string(200, 'a'))), rc::kOk);
  EXPECT_EQ(ModeOf(std::string(200, 'a')), 0u);
}

TEST_F(FilesystemTreeTest, RemoveTreeUnlinksLinksWithoutEnteringThem) {
  // Outside the tree: a folder with content and a file, reached through links from inside.
  ASSERT_EQ(::mkdir(Path("outside").c_str(), 0700), 0);
  WriteFile(Path("outside/keep"));
  ASSERT_EQ(::mkdir(Path("outside/sub").c_str(), 0700), 0);
  WriteFile(Path("outside/sub/keep"));
  WriteFile(Path("outside-file"));

  ASSERT_EQ(::mkdir(Path("tree").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(Path("tree/d1").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(Path("tree/d1/d2").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(Path("tree/empty").c_str(), 0700), 0);
  WriteFile(Path("tree/f"));
  WriteFile(Path("tree/d1/f"));
  WriteFile(Path("tree/d1/d2/f"));
  ASSERT_EQ(::mkfifo(Path("tree/d1/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(Path("outside").c_str(), Path("tree/d1/to-outside").c_str()), 0);
  ASSERT_EQ(::symlink("../../outside-file", Path("tree/d1/to-file").c_str()), 0);
  ASSERT_EQ(::symlink("missing", Path("tree/dangling").c_str()), 0);

  EXPECT_EQ(RemoveTree(Path("tree")), rc::kOk);
  EXPECT_EQ(ModeOf("tree"), 0u);
  EXPECT_TRUE(S_ISREG(ModeOf("outside/keep")));
  EXPECT_TRUE(S_ISREG(ModeOf("outside/sub/keep")));
  EXPECT_TRUE(S_ISREG(ModeOf("outside-file")));
}

TEST_F(FilesystemTreeTest, RemoveTreeOfALinkRemovesOnlyTheLink) {
  ASSERT_EQ(::mkdir(Path("dir").c_str(), 0700), 0);
  WriteFile(Path("dir/keep"));
  ASSERT_EQ(::symlink("dir", Path("link").c_str()), 0);
  EXPECT_EQ(RemoveTree(Path("link")), rc::kOk);
  EXPECT_EQ(ModeOf("link"), 0u);
  EXPECT_TRUE(S_ISREG(ModeOf("dir/keep")));
  // A trailing slash does not make the link stand for its directory.
  ASSERT_EQ(::symlink("dir", Path("link2").c_str()), 0);
  EXPECT_EQ(RemoveTree(Path("link2//")), rc::kOk);
  EXPECT_EQ(ModeOf("link2"), 0u);
  EXPECT_TRUE(S_ISREG(ModeOf("dir/keep")));
  // A directory named with a trailing slash goes as usual.
  EXPECT_EQ(RemoveTree(Path("dir/")), rc::kOk);
  EXPECT_EQ(ModeOf("dir"), 0u);
}

TEST_F(FilesystemTreeTest, RemoveTreeFailures) {
  ForMissingAndNotDirectory("file", [](const std::string& path, result_t expected) {
    EXPECT_EQ(RemoveTree(path), expected);
  });
  EXPECT_TRUE(S_ISREG(ModeOf("file")));
  // The empty path would mean the working directory: refused.
  EXPECT_EQ(RemoveTree(""), rc::kFileNotFound);
}

// Swaps the entry named `victim` for a link to `target` right after the walk examined it.
class SwappingCalls : public detail::TreeWalkCalls {
 public:
  SwappingCalls(std::string victim, std::string target)
      : victim_(std::move(victim)), target_(std::move(target)) {}

  int StatAt(int dir_fd, const char* name, struct stat* out, int flags) const noexcept override {
    const int answer = FsCalls::StatAt(dir_fd, name, out, flags);
    if (!done_ && victim_ == name) {
      done_ = true;
      const std::string aside = std::string(name) + ".aside";
      EXPECT_EQ(::renameat(dir_fd, name, dir_fd, aside.c_str()), 0);
      EXPECT_EQ(::symlinkat(target_.c_str(), dir_fd, name), 0);
    }
    return answer;
  }
  bool done() const { return done_; }

 private:
  std::string victim_;
  std::string target_;
  mutable bool done_ = false;
};

result_t RemoveTree(const std::string& path, const detail::TreeWalkCalls& calls) {
  return detail::RemoveDirectoryTree(types::string_t(path.c_str()), calls);
}

TEST_F(FilesystemTreeTest, EntrySwappedForALinkIsNotEntered) {
  ASSERT_EQ(::mkdir(Path("outside").c_str(), 0700), 0);
  WriteFile(Path("outside/keep"));
  ASSERT_EQ(::mkdir(Path("tree").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(Path("tree/victim").c_str(), 0700), 0);
  WriteFile(Path("tree/victim/inner"));

  const SwappingCalls swap("victim", Path("outside"));
  // The swapped-in link is refused and stays, so the tree cannot go entirely.
  EXPECT_EQ(RemoveTree(Path("tree"), swap), static_cast<result_t>(0x80060000u | ENOTEMPTY));
  EXPECT_TRUE(swap.done());
  EXPECT_TRUE(S_ISREG(ModeOf("outside/keep")));
  EXPECT_TRUE(S_ISLNK(ModeOf("tree/victim")));
}

TEST_F(FilesystemTreeTest, RootSwappedForALinkIsNotEntered) {
  ASSERT_EQ(::mkdir(Path("outside").c_str(), 0700), 0);
  WriteFile(Path("outside/keep"));
  ASSERT_EQ(::mkdir(Path("tree").c_str(), 0700), 0);

  // The root is examined by its whole path; the table sees that path.
  const std::string root = Path("tree");
  const SwappingCalls swap(root, Path("outside"));
  // O_NOFOLLOW together with O_DIRECTORY refuses the link as "not a directory".
  EXPECT_EQ(RemoveTree(root, swap), rc::kPathNotFound);
  EXPECT_TRUE(swap.done());
  EXPECT_TRUE(S_ISREG(ModeOf("outside/keep")));
}

// A user other than root is never taken to read whatever the mode, nor is root in a child that
// gave up the capability to read past it; only the local file systems that leave the check to
// the mode are named.
TEST(ReadGrant, OnlyRootWithTheCapabilityMayBeGrantedReadWhateverTheMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change the user";
  for (const bool drop_user : {true, false}) {
    SCOPED_TRACE(drop_user);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (drop_user) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      } else {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (::syscall(SYS_capget, &header, data) != 0) ::_exit(2);
        data[0].effective &= ~(1u << CAP_DAC_READ_SEARCH);
        if (::syscall(SYS_capset, &header, data) != 0) ::_exit(2);
      }
      ::_exit(FsCalls::System().ReadGrantedWhateverTheMode() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  const std::pair<std::int64_t, bool> types[] = {
      {0xEF53, true},      {0x58465342, true}, {0x9123683E, true},
      {0x01021994, true},  {0x6969, false},    {0x65735546, false},
      {0x794c7630, false}, {0x9fa0, false},    {0xFF534D42, false}};
  for (const auto& [type, decides] : types) EXPECT_EQ(ModeDecidesAccess(type), decides) << type;
}

}  // namespace
}  // namespace oqa::filesystem
