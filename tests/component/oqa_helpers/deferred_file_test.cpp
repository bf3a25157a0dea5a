// Tests of the file objects whose open waits for the first use: what they answer before it,
// what the open refuses, and whose facts the object answers afterwards.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "helpers_test_support.h"

namespace oqa_helpers {
namespace {

namespace fs = std::filesystem;
namespace rc = oqa::rc;
using oqa::objptr_t;
using test::HelpersTest;
using test::WriteBytes;

// Counts the opens and fstats of the deferred open; before the first open, the test may change
// what stands at the name.
class CountingCalls : public oqa::filesystem::FsCalls {
 public:
  int OpenAt(int dir_fd, const char* name, int flags, mode_t mode) const noexcept override {
    ++opens;
    last_flags = flags;
    if (before_open) before_open();
    return FsCalls::OpenAt(dir_fd, name, flags, mode);
  }
  int Stat(int fd, struct stat* out) const noexcept override {
    ++stats;
    return FsCalls::Stat(fd, out);
  }
  mutable std::atomic<int> opens{0};
  mutable std::atomic<int> stats{0};
  mutable int last_flags = 0;
  std::function<void()> before_open;
};

oqa::FileIdentity IdentityOfPath(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return oqa::filesystem::IdentityOf(st);
}

bool SameIdentity(const oqa::FileIdentity& a, const oqa::FileIdentity& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime == b.mtime &&
         a.ctime == b.ctime;
}

class DeferredFileTest : public HelpersTest {
 protected:
  objptr_t<oqa::IIO> Deferred(const std::string& leaf, const oqa::FileIdentity& seen) {
    objptr_t<oqa::IIO> io;
    const std::u16string path = Path16(leaf);
    EXPECT_EQ(CreateDeferredFile(locator(), path.c_str(), seen, io.put(), calls_), rc::kOk);
    return io;
  }
  static oqa::FileIdentity IdentityOf(oqa::IIO* io, oqa::result_t expected = rc::kOk) {
    oqa::FileIdentity facts;
    auto identity = oqa::QueryInterfaceAs<oqa::IFileIdentity>(io);
    EXPECT_TRUE(identity);
    if (identity) {
      EXPECT_EQ(identity->GetIdentity(&facts), expected);
    }
    return facts;
  }
  CountingCalls calls_;
};

TEST_F(DeferredFileTest, IdentityAndSizeNeedNoOpen) {
  WriteBytes(Path("f"), "abcdef");
  const oqa::FileIdentity seen = IdentityOfPath(Path("f"));
  objptr_t<oqa::IIO> io = Deferred("f", seen);
  ASSERT_TRUE(io);
  EXPECT_TRUE(SameIdentity(IdentityOf(io.get()), seen));
  std::uint64_t size = 0;
  EXPECT_EQ(io->GetSize(&size), rc::kOk);
  EXPECT_EQ(size, 6u);
  // The name is the one given, without a look at the file either.
  objptr_t<oqa::IFileDescriptor> descriptor = oqa::QueryInterfaceAs<oqa::IFileDescriptor>(io.get());
  oqa::types::u16string_t name;
  ASSERT_EQ(descriptor->GetName(&name), rc::kOk);
  EXPECT_EQ(std::u16string(name.c_str()), Path16("f"));
  io = nullptr;
  EXPECT_EQ(calls_.opens, 0);
  EXPECT_EQ(calls_.stats, 0);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(DeferredFileTest, TheFirstReadOpensOnceWithoutFollowingOrWaiting) {
  WriteBytes(Path("f"), "abcdef");
  objptr_t<oqa::IIO> io = Deferred("f", IdentityOfPath(Path("f")));
  char buffer[4] = {};
  std::uint32_t read = 0;
  ASSERT_EQ(io->Read(buffer, 3, &read), rc::kOk);
  EXPECT_EQ(std::string(buffer, read), "abc");
  ASSERT_EQ(io->Read(buffer, 3, &read), rc::kOk);
  EXPECT_EQ(std::string(buffer, read), "def");
  std::uint64_t position = 0;
  EXPECT_EQ(io->Seek(oqa::kSeekBegin, 1, &position), rc::kOk);
  EXPECT_EQ(position, 1u);
  EXPECT_EQ(calls_.opens, 1);
  EXPECT_EQ(calls_.stats, 1);
  EXPECT_EQ(calls_.last_flags & (O_NOFOLLOW | O_NONBLOCK | O_ACCMODE), O_NOFOLLOW | O_NONBLOCK);
  // OpenNow of an open object changes nothing.
  auto deferred = oqa::QueryInterfaceAs<oqa::IDeferredFile>(io.get());
  ASSERT_TRUE(deferred);
  EXPECT_EQ(deferred->OpenNow(), rc::kOk);
  EXPECT_EQ(calls_.opens, 1);
  EXPECT_TRUE(Lines().empty());
}

// What stands at the name when the object is first used, in place of the regular file the walk
// saw: a link and a FIFO are refused (the FIFO without waiting for a writer), another regular
// file is read as itself and its facts are answered from then on.
TEST_F(DeferredFileTest, WhatReplacedTheFileSinceItWasSeenDecides) {
  WriteBytes(Path("target"), "elsewhere");
  const struct {
    const char* name;
    oqa::result_t expected;
    bool opened;
  } cases[] = {
      {"link", oqa::ResultFromErrno(ELOOP), false},
      {"fifo", rc::kInvalidPathName, false},
      {"other", rc::kOk, true},
      {"same", rc::kOk, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string leaf = std::string("f_") + c.name;
    WriteBytes(Path(leaf), "seen");
    const oqa::FileIdentity seen = IdentityOfPath(Path(leaf));
    const std::string kind = c.name;
    calls_.before_open = [&, leaf, kind] {
      if (kind == "same") return;
      fs::remove(Path(leaf));
      if (kind == "link") fs::create_symlink(Path("target"), Path(leaf));
      if (kind == "fifo") {
        ASSERT_EQ(::mkfifo(Path(leaf).c_str(), 0600), 0);
      }
      if (kind == "other") WriteBytes(Path(leaf), "another one");
    };
    ClearLines();
    objptr_t<oqa::IIO> io = Deferred(leaf, seen);
    auto deferred = oqa::QueryInterfaceAs<oqa::IDeferredFile>(io.get());
    ASSERT_TRUE(deferred);
    const oqa::result_t opened = deferred->OpenNow();
    calls_.before_open = nullptr;
    EXPECT_EQ(opened, c.expected);
    char buffer[16] = {};
    std::uint32_t read = 0;
    if (c.opened) {
      ASSERT_EQ(io->Read(buffer, sizeof buffer, &read), rc::kOk);
      EXPECT_EQ(std::string(buffer, read), kind == "other" ? "another one" : "seen");
      const oqa::FileIdentity now = IdentityOf(io.get());
      EXPECT_TRUE(SameIdentity(now, IdentityOfPath(Path(leaf))));
      EXPECT_EQ(SameIdentity(now, seen), kind == "same");
      EXPECT_TRUE(Lines().empty());
    } else {
      // Refused once, with the open's line, and every later use answers the same refusal.
      EXPECT_EQ(io->Read(buffer, sizeof buffer, &read), opened);
      EXPECT_EQ(read, 0u);
      EXPECT_EQ(deferred->OpenNow(), opened);
      IdentityOf(io.get(), rc::kNotInitialized);
      ASSERT_EQ(Lines().size(), 1u);
      EXPECT_EQ(Lines()[0].rfind("zph: ff: Can't create file <" + Path(leaf) +
                                     "> using a = 0x1, s = 0x30000, d = 0x4 with error 0x",
                                 0),
                0u)
          << Lines()[0];
      auto* object = static_cast<FileObjectImpl*>(io.get());
      EXPECT_EQ(object->deferredOpenResult(), opened);
    }
  }
}

}  // namespace
}  // namespace oqa_helpers
