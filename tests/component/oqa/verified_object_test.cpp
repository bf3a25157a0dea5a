// The action path's verified objects: every race between the scan and an action, made at a chosen
// system call through the injected calls table, is refused with its reason and leaves the file
// outside the scanned folder byte-identical; paths of any length work.
#include "component/oqa/system/verified_object.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "filesystem_fixture.h"

namespace oqa::filesystem {
namespace {

// The real calls, with one change of the tree made once, right before the first call of the
// named kind ("dir" the open of a folder, "stat" the examination of the last name, "open" the open
// of the last name, "unlink") on the entry of that name.
class RacingCalls : public FsCalls {
 public:
  RacingCalls(std::string call, std::string name, std::function<void(int dir_fd)> change)
      : call_(std::move(call)), name_(std::move(name)), change_(std::move(change)) {}

  int OpenDirectoryAt(int dir_fd, const char* name) const noexcept override {
    Before("dir", dir_fd, name);
    return FsCalls::OpenDirectoryAt(dir_fd, name);
  }
  int StatAt(int dir_fd, const char* name, struct stat* out, int flags) const noexcept override {
    Before("stat", dir_fd, name);
    return FsCalls::StatAt(dir_fd, name, out, flags);
  }
  int OpenAt(int dir_fd, const char* name, int flags, mode_t mode) const noexcept override {
    Before("open", dir_fd, name);
    return FsCalls::OpenAt(dir_fd, name, flags, mode);
  }
  int UnlinkAt(int dir_fd, const char* name, int flags) const noexcept override {
    Before("unlink", dir_fd, name);
    return FsCalls::UnlinkAt(dir_fd, name, flags);
  }
  bool done() const { return done_; }

 private:
  void Before(const char* call, int dir_fd, const char* name) const {
    if (done_ || call_ != call || name_ != name) return;
    done_ = true;
    change_(dir_fd);
  }
  std::string call_;
  std::string name_;
  std::function<void(int)> change_;
  mutable bool done_ = false;
};

class VerifiedObjectTest : public FilesystemTest {
 protected:
  void SetUp() override {
    FilesystemTest::SetUp();
    ASSERT_EQ(::mkdir(Path("scan").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(Path("scan/dir").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(Path("outside").c_str(), 0700), 0);
    Write(Path("scan/dir/threat"), "THREAT");
    Write(Path("outside/threat"), "CLEAN OUTSIDE");
    ASSERT_EQ(::stat(Path("scan/dir/threat").c_str(), &seen_), 0);
    identity_ = IdentityOf(seen_);
  }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::string ReadFd(int fd) {
    std::string text(64, '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
  }
  // The folder dir of the scan moved away and a link to the outside folder in its place.
  std::function<void(int)> SwapFolder() {
    return [this](int) {
      ASSERT_EQ(::rename(Path("scan/dir").c_str(), Path("moved").c_str()), 0);
      ASSERT_EQ(::symlink(Path("outside").c_str(), Path("scan/dir").c_str()), 0);
    };
  }
  // The detected file moved away and `make` puts something else at its name.
  std::function<void(int)> SwapFile(std::function<void(const std::string&)> make) {
    return [this, make](int) {
      ASSERT_EQ(::rename(Path("scan/dir/threat").c_str(), Path("moved-threat").c_str()), 0);
      make(Path("scan/dir/threat"));
    };
  }

  struct stat seen_ {};
  FileIdentity identity_;
};

// A change between the scan and the open: refused with its reason within a second, nothing
// outside read or changed.
TEST_F(VerifiedObjectTest, OpenRefusesWhatChangedSinceTheScan) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    const char* call;
    const char* entry;
    std::function<void(int)> change;
    ObjectChange expected;
  };
  const Case cases[] = {
      {"folder swapped for a link", "dir", "dir", SwapFolder(), ObjectChange::kPathChanged},
      {"file swapped for a FIFO", "stat", "threat",
       SwapFile([](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }),
       ObjectChange::kNotRegular},
      {"FIFO after the examination", "open", "threat",
       SwapFile([](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }),
       ObjectChange::kNotRegular},
      {"file swapped for a link", "stat", "threat", SwapFile([this](const std::string& p) {
         ASSERT_EQ(::symlink(Path("outside/threat").c_str(), p.c_str()), 0);
       }),
       ObjectChange::kNotRegular},
      {"link after the examination", "open", "threat", SwapFile([this](const std::string& p) {
         ASSERT_EQ(::symlink(Path("outside/threat").c_str(), p.c_str()), 0);
       }),
       ObjectChange::kNotRegular},
      {"file swapped for another regular file", "stat", "threat",
       SwapFile([](const std::string& p) { Write(p, "THREAT"); }), ObjectChange::kOtherFile},
      {"file swapped for a hard link to an outside file", "open", "threat",
       SwapFile([this](const std::string& p) {
         ASSERT_EQ(::link(Path("outside/threat").c_str(), p.c_str()), 0);
       }),
       ObjectChange::kOtherFile},
      {"file rewritten", "open", "threat",
       [this](int) { Write(Path("scan/dir/threat"), "CHANGED!"); }, ObjectChange::kContentChanged},
      {"file removed", "stat", "threat",
       [this](int) { ASSERT_EQ(::unlink(Path("scan/dir/threat").c_str()), 0); },
       ObjectChange::kGone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const RacingCalls calls(c.call, c.entry, c.change);
    VerifiedObject object(calls);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(object.Open(Path("scan"), Path("scan/dir/threat"), O_RDWR, &identity_),
              rc::kObjectChanged);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(calls.done());
    EXPECT_EQ(object.change(), c.expected);
    EXPECT_FALSE(object.is_open());
    EXPECT_EQ(Read(Path("outside/threat")), "CLEAN OUTSIDE");
  }
  if (root) {
    SCOPED_TRACE("file swapped for a device node");
    TearDown();
    SetUp();
    const RacingCalls calls("stat", "threat", SwapFile([](const std::string& p) {
                              ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
                            }));
    VerifiedObject object(calls);
    EXPECT_EQ(object.Open(Path("scan"), Path("scan/dir/threat"), O_RDWR, &identity_),
              rc::kObjectChanged);
    EXPECT_EQ(object.change(), ObjectChange::kNotRegular);
  }
}

// Once open, the object is acted on only through its descriptors: a folder swapped afterwards
// leaves the unlink in the verified parent (the outside file stays), a name that holds another
// file is neither unlinked nor reopened, and a file with another hard link is not writable.
TEST_F(VerifiedObjectTest, ActionsAfterTheOpenGoThroughTheDescriptors) {
  {
    VerifiedObject object;
    ASSERT_EQ(object.Open(Path("scan"), Path("scan/dir/threat"), O_RDONLY, &identity_), rc::kOk);
    EXPECT_EQ(ReadFd(object.fd()), "THREAT");
    SwapFolder()(-1);
    ASSERT_EQ(object.Unlink(), rc::kOk);
    EXPECT_EQ(Read(Path("outside/threat")), "CLEAN OUTSIDE");
    EXPECT_NE(::access(Path("moved/threat").c_str(), F_OK), 0);
  }
  TearDown();
  SetUp();
  {
    VerifiedObject object;
    ASSERT_EQ(object.Open(Path("scan"), Path("scan/dir/threat"), O_RDONLY, &identity_), rc::kOk);
    SwapFile([this](const std::string& p) {
      ASSERT_EQ(::link(Path("outside/threat").c_str(), p.c_str()), 0);
    })(-1);
    EXPECT_EQ(object.Reopen(O_RDWR), rc::kObjectChanged);
    EXPECT_EQ(object.change(), ObjectChange::kOtherFile);
    EXPECT_EQ(Read(Path("outside/threat")), "CLEAN OUTSIDE");
  }
  TearDown();
  SetUp();
  {
    VerifiedObject object;
    ASSERT_EQ(object.Open(Path("scan"), Path("scan/dir/threat"), O_RDONLY, &identity_), rc::kOk);
    SwapFile([](const std::string& p) { Write(p, "OTHER"); })(-1);
    EXPECT_EQ(object.Unlink(), rc::kObjectChanged);
    EXPECT_EQ(object.change(), ObjectChange::kOtherFile);
    EXPECT_EQ(Read(Path("scan/dir/threat")), "OTHER");
  }
  TearDown();
  SetUp();
  {
    // A hard link of the detected file outside: the name may go, the content is never written.
    ASSERT_EQ(::link(Path("scan/dir/threat").c_str(), Path("outside/link").c_str()), 0);
    ASSERT_EQ(::stat(Path("scan/dir/threat").c_str(), &seen_), 0);
    identity_ = IdentityOf(seen_);
    VerifiedObject object;
    ASSERT_EQ(object.Open(Path("scan"), Path("scan/dir/threat"), O_RDWR, &identity_), rc::kOk);
    EXPECT_EQ(object.CheckWritable(), rc::kObjectChanged);
    EXPECT_EQ(object.change(), ObjectChange::kOtherLinks);
  }
}

// A restore never follows a link planted at any component, never replaces what is at the
// place, and creates missing folders.
TEST_F(VerifiedObjectTest, CreateFollowsNoLinkAndReplacesNothing) {
  ASSERT_EQ(::unlink(Path("scan/dir/threat").c_str()), 0);
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* path;
    result_t expected;
  };
  const Case cases[] = {
      {"link at the file's place",
       [this] {
         ASSERT_EQ(::symlink(Path("outside/threat").c_str(), Path("scan/dir/threat").c_str()), 0);
       },
       "scan/dir/threat", rc::kAlreadyExists},
      {"link at a folder of the path, in a folder others may write",
       [this] {
         ASSERT_EQ(::rename(Path("scan/dir").c_str(), Path("moved").c_str()), 0);
         ASSERT_EQ(::symlink(Path("outside").c_str(), Path("scan/dir").c_str()), 0);
         ASSERT_EQ(::chmod(Path("scan").c_str(), 01777), 0);
       },
       "scan/dir/threat", rc::kObjectChanged},
      {"a file at the place", [this] { Write(Path("scan/dir/threat"), "NEWER"); },
       "scan/dir/threat", rc::kAlreadyExists},
      {"missing folders", [] {}, "scan/new/deeper/threat", rc::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::chmod(Path("scan").c_str(), 0700);
    TearDown();
    SetUp();
    ASSERT_EQ(::unlink(Path("scan/dir/threat").c_str()), 0);
    c.plant();
    VerifiedObject object;
    EXPECT_EQ(object.Create(Path(c.path), 0640, ::geteuid(), ::getegid(), true), c.expected);
    EXPECT_EQ(Read(Path("outside/threat")), "CLEAN OUTSIDE");
    if (c.expected == rc::kOk) {
      ASSERT_EQ(::write(object.fd(), "BACK", 4), 4);
      struct stat facts {};
      ASSERT_EQ(::stat(Path(c.path).c_str(), &facts), 0);
      EXPECT_EQ(facts.st_mode & 07777, 0640u);
      EXPECT_EQ(Read(Path(c.path)), "BACK");
    }
  }
}

// A walk from "/" passes a link only where nobody but root can have made it (the system's
// aliases, /bin -> usr/bin): the link and its folder belong to root and no one else may write
// that folder. Any other link stops the restore with the link named, and nothing is written.
TEST_F(VerifiedObjectTest, CreatePassesOnlyLinksThatOnlyRootCanMake) {
  if (::geteuid() != 0) GTEST_SKIP() << "root owns the trusted links";
  struct Case {
    const char* name;
    mode_t folder_mode;  // of "scan", which holds the link
    uid_t link_owner;
    const char* target;
    bool followed;
  };
  const Case cases[] = {
      {"root's relative alias in a folder only root may write", 0755, 0, "dir", true},
      {"root's absolute alias", 0755, 0, nullptr, true},
      {"root's link in a folder its group may write", 0775, 0, "dir", false},
      {"root's link in a folder anyone may write", 01777, 0, "dir", false},
      {"another user's link in root's folder", 0755, 65534, "dir", false},
      {"an alias that climbs out of the folder", 0755, 0, "../outside", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_EQ(::unlink(Path("scan/dir/threat").c_str()), 0);
    ASSERT_EQ(::unlink(Path("outside/threat").c_str()), 0);
    const std::string target = c.target ? c.target : Path("scan/dir");
    ASSERT_EQ(::symlink(target.c_str(), Path("scan/alias").c_str()), 0);
    ASSERT_EQ(::lchown(Path("scan/alias").c_str(), c.link_owner, c.link_owner), 0);
    ASSERT_EQ(::chmod(Path("scan").c_str(), c.folder_mode), 0);
    VerifiedObject object;
    const result_t r = object.Create(Path("scan/alias/threat"), 0640, 0, 0, false);
    const std::string lands = std::string(c.target && c.target[0] == '.' ? "outside" : "scan/dir");
    if (c.followed) {
      ASSERT_EQ(r, rc::kOk);
      ASSERT_EQ(::write(object.fd(), "BACK", 4), 4);
      EXPECT_EQ(Read(Path(lands + "/threat")), "BACK");
    } else {
      EXPECT_EQ(r, rc::kObjectChanged);
      EXPECT_EQ(object.change(), ObjectChange::kUntrustedLink);
      EXPECT_EQ(object.stopped_at(), "alias");
      struct stat facts {};
      EXPECT_NE(::stat(Path("scan/dir/threat").c_str(), &facts), 0);
    }
    ::chmod(Path("scan").c_str(), 0700);
  }
}

// 25 folders of 200 bytes: a path far over the kernel's longest is opened, unlinked and created
// again, since no call takes the whole path.
TEST_F(VerifiedObjectTest, PathsOfAnyLengthWork) {
  std::string deep = Path("scan");
  int fd = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const std::string part(200, 'd');
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(::mkdirat(fd, part.c_str(), 0700), 0);
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    deep += "/" + part;
  }
  const int file = ::openat(fd, "threat", O_CREAT | O_WRONLY, 0600);
  ASSERT_EQ(::write(file, "DEEP", 4), 4);
  struct stat facts {};
  ASSERT_EQ(::fstat(file, &facts), 0);
  ::close(file);
  ::close(fd);
  deep += "/threat";
  ASSERT_GT(deep.size(), 5000u);
  const FileIdentity identity = IdentityOf(facts);
  {
    VerifiedObject object;
    ASSERT_EQ(object.Open(Path("scan"), deep, O_RDONLY, &identity), rc::kOk);
    EXPECT_EQ(ReadFd(object.fd()), "DEEP");
    ASSERT_EQ(object.Unlink(), rc::kOk);
  }
  {
    VerifiedObject object;
    EXPECT_EQ(object.Open(Path("scan"), deep, O_RDONLY, &identity), rc::kObjectChanged);
    EXPECT_EQ(object.change(), ObjectChange::kGone);
  }
  {
    VerifiedObject object;
    ASSERT_EQ(object.Create(deep, 0600, static_cast<uid_t>(-1), 0, false), rc::kOk);
    ASSERT_EQ(::write(object.fd(), "BACK", 4), 4);
  }
  {
    VerifiedObject object;
    ASSERT_EQ(object.Open("/", deep, O_RDONLY, nullptr), rc::kOk);
    EXPECT_EQ(ReadFd(object.fd()), "BACK");
  }
}

}  // namespace
}  // namespace oqa::filesystem
