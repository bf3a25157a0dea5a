// Tests of the fshlp file-system helpers: names, status, whole files and secure folders.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "component/oqa_helpers/fshlp.h"
#include "helpers_test_support.h"

namespace oqa_helpers {
namespace {

namespace fs = std::filesystem;
namespace rc = oqa::rc;
using test::HelpersTest;
using test::Narrow;
using test::ReadBytes;
using test::ScopedEnv;
using test::WriteBytes;

// Checks the fshlp helpers from the outside, by result code, by output argument and by the exact
// lines they log, against real files in a folder that the fixture makes for each test. Expected
// values come either from tables walked row by row or from a direct system call on the same path.
// The recorder behind Lines() keeps adding up during a test, so a check of the whole log needs a
// ClearLines() just before the calls it covers. The later tests, on secure folders, set modes,
// owners and links first and then see whether a helper refuses, repairs or creates.
fshlp::Bytes BytesOf(const std::string& text) {
  fshlp::Bytes bytes;
  for (char c : text) bytes.push_back(static_cast<std::uint8_t>(c));
  return bytes;
}

class FshlpTest : public HelpersTest {
 protected:
  // Turns a leaf name into the UTF-16 path under this test's own folder. Path() gives the same
  // location as narrow text, for system calls and expected log lines.
  fshlp::Path P(const std::string& leaf) const { return fshlp::Path(Path16(leaf).c_str()); }
};

// Each call has just one bad argument, either a null locator or an empty path, so the result can
// be traced to that argument. The final check on Lines() holds for all of them together: refusing
// an argument at this stage leaves no trace in the log.
TEST_F(FshlpTest, NullLocatorAndEmptyPathAreInvalidWithoutALogLine) {
  struct stat st {};
  fshlp::Path out;
  bool a = false, b = false;
  EXPECT_EQ(fshlp::Stat(nullptr, u"/", &st), rc::kInvalidArgument);
  EXPECT_EQ(fshlp::Stat(locator(), u"", &st), rc::kInvalidArgument);
  EXPECT_EQ(fshlp::CheckPath(locator(), u"", &a, &b), rc::kInvalidArgument);
  EXPECT_EQ(fshlp::GetBaseDirectory(nullptr, u"/a", out), rc::kInvalidArgument);
  EXPECT_EQ(fshlp::CreateSecureDirectory(locator(), u"", 0, false), rc::kInvalidArgument);
  EXPECT_EQ(fshlp::OpenFolderInFileExplorer(locator(), u""), rc::kInvalidArgument);
  EXPECT_EQ(fshlp::GetTempDirectory(nullptr, out), rc::kInvalidArgument);
  fshlp::Bytes bytes;
  EXPECT_EQ(fshlp::ReadWholeFile(locator(), u"", bytes), rc::kInvalidArgument);
  EXPECT_EQ(fshlp::WriteNewFile(nullptr, u"/x", bytes), rc::kInvalidArgument);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(FshlpTest, BaseDirectoryAndFileName) {
  // The two helpers split at the last slash. For "/a/b/" the base is "/a/b" and nothing is left
  // for the name, so only the name fails; for "name" there is no slash, so only the base fails.
  // The root is its own base.
  static const struct {
    const char16_t* path;
    oqa::result_t base_result;
    const char* base;
    oqa::result_t name_result;
    const char* name;
  } cases[] = {
      {u"/a", rc::kOk, "/", rc::kOk, "a"},
      {u"/a/b", rc::kOk, "/a", rc::kOk, "b"},
      {u"/a/b/", rc::kOk, "/a/b", rc::kInvalidArgument, ""},
      {u"name", rc::kInvalidArgument, "", rc::kOk, "name"},
      {u"/", rc::kOk, "/", rc::kInvalidArgument, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    ClearLines();
    // Both outputs start with text in them, so the rows that expect an empty string prove that a
    // failing call clears its output and does not leave the old value.
    fshlp::Path base(u"stale");
    fshlp::Path name(u"stale");
    EXPECT_EQ(fshlp::GetBaseDirectory(locator(), c.path, base), c.base_result);
    EXPECT_EQ(Narrow(base), c.base);
    EXPECT_EQ(fshlp::GetFileName(locator(), c.path, name), c.name_result);
    EXPECT_EQ(Narrow(name), c.name);
  }
  // The table loop leaves the lines of its last row behind. They must go, because the comparison
  // below expects just the two lines of the two failing calls, in call order.
  ClearLines();
  fshlp::Path out;
  fshlp::GetBaseDirectory(locator(), u"name", out);
  fshlp::GetFileName(locator(), u"/a/", out);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "zph: fshlp: Can't get base directory for path <name> with error "
                         "0x80000046",
                         "zph: fshlp: Can't get filename for path </a/> with error 0x80000046"}));
}

// Only a leading "~/" is replaced, in place: a lone "~", "~user/x" and a tilde further inside stay
// as written and still succeed. An empty HOME counts as set, so "~/x" becomes "/x", while an unset
// HOME gives kNotFound and leaves the path untouched.
TEST_F(FshlpTest, ExpandHomeDirectory) {
  static const struct {
    const char* home;  // null: unset
    const char16_t* path;
    oqa::result_t expected;
    const char* result;
  } cases[] = {
      {"/home/u", u"~/x", rc::kOk, "/home/u/x"},
      {"/home/u", u"~", rc::kOk, "~"},
      {"/home/u", u"~user/x", rc::kOk, "~user/x"},
      {"/home/u", u"/abs/~/x", rc::kOk, "/abs/~/x"},
      {"", u"~/x", rc::kOk, "/x"},
      {nullptr, u"~/x", rc::kNotFound, "~/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    // Lives for one row, so HOME is back to its former value before the next row sets its own.
    ScopedEnv home("HOME", c.home ? std::optional<std::string>(c.home) : std::nullopt);
    fshlp::Path path(c.path);
    EXPECT_EQ(fshlp::ExpandHomeDirectory(locator(), path), c.expected);
    EXPECT_EQ(Narrow(path), c.result);
  }
}

TEST_F(FshlpTest, TempDirectoryPrefersTmpThenTemp) {
  static const struct {
    const char* tmp;
    const char* temp;
    const char* expected;
  } cases[] = {
      {nullptr, nullptr, "/tmp"},
      {"/t1", "/t2", "/t1"},
      {nullptr, "/t2", "/t2"},
      {"", "/t2", ""},  // set but empty counts as set
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.tmp ? c.tmp : "unset") << " " << (c.temp ? c.temp : "unset"));
    // Both variables are set or unset in every row, so values from the machine running the tests
    // can't decide the result, above all in the row that expects the "/tmp" fallback.
    ScopedEnv tmp("TMP", c.tmp ? std::optional<std::string>(c.tmp) : std::nullopt);
    ScopedEnv temp("TEMP", c.temp ? std::optional<std::string>(c.temp) : std::nullopt);
    fshlp::Path out;
    EXPECT_EQ(fshlp::GetTempDirectory(locator(), out), rc::kOk);
    EXPECT_EQ(Narrow(out), c.expected);
  }
}

TEST_F(FshlpTest, CheckPathDoesNotFollowLinks) {
  fs::create_directory(Path("dir"));
  WriteBytes(Path("file"), "x");
  // The target is never created. The link still has to be reported as existing, since the entry
  // itself is examined and not what it points to.
  fs::create_symlink(Path("nowhere"), Path("dangling"));
  // Points to a real folder, yet the table expects folder to be false: a link is reported as a
  // link only. Code that asks for a folder thereby refuses links to folders too.
  fs::create_directory_symlink(Path("dir"), Path("dirlink"));
  static const struct {
    const char* leaf;
    bool exists, folder, symlink;
  } cases[] = {
      {"dir", true, true, false},       {"file", true, false, false},
      {"dangling", true, false, true},  {"dirlink", true, false, true},
      {"missing", false, false, false}, {"missing/deeper", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leaf);
    // Each flag starts at the opposite of what the "missing" row expects, so a flag that the call
    // forgot to write shows up there. A missing path is an answer, not an error: the call returns
    // kOk with the flags false.
    bool exists = true, folder = true, symlink = true, local = false;
    EXPECT_EQ(fshlp::CheckPath(locator(), P(c.leaf), &exists, &folder, &symlink, &local), rc::kOk);
    EXPECT_EQ(exists, c.exists);
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(symlink, c.symlink);
    EXPECT_TRUE(local);
  }
  EXPECT_TRUE(Lines().empty());
}

TEST_F(FshlpTest, StatDeviceAndFileSystem) {
  WriteBytes(Path("f"), "12345");
  struct stat expected {};
  // The direct system call supplies the reference values, as inode and device numbers differ from
  // one machine and run to the next.
  ASSERT_EQ(::stat(Path("f").c_str(), &expected), 0);
  struct stat st {};
  EXPECT_EQ(fshlp::Stat(locator(), P("f"), &st), rc::kOk);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_EQ(st.st_ino, expected.st_ino);
  // A value other than zero, to show that the call really writes the output. It is set again
  // before the failing call below, where the id must come back as 0.
  std::uint64_t id = 7;
  EXPECT_EQ(fshlp::GetDeviceId(locator(), P("f"), &id), rc::kOk);
  EXPECT_EQ(id, static_cast<std::uint64_t>(expected.st_dev));
  struct statfs expected_fs {};
  ASSERT_EQ(::statfs(Path("f").c_str(), &expected_fs), 0);
  std::uint64_t type = 0;
  EXPECT_EQ(fshlp::GetFsType(locator(), P("f"), &type), rc::kOk);
  EXPECT_EQ(type, static_cast<std::uint64_t>(expected_fs.f_type));
  EXPECT_TRUE(Lines().empty());

  id = 7;
  EXPECT_EQ(fshlp::GetDeviceId(locator(), P("missing"), &id), rc::kFileNotFound);
  EXPECT_EQ(id, 0u);
  // Native error 2 is ENOENT, the errno value that is reported to the caller as kFileNotFound.
  EXPECT_EQ(Lines(), std::vector<std::string>{"zph: fshlp: Can't get stat for <" + Path("missing") +
                                              "> with native error 2"});
  ClearLines();
  struct statfs sfs {};
  EXPECT_EQ(fshlp::StatFs(locator(), P("missing"), &sfs), rc::kFileNotFound);
  EXPECT_EQ(Lines(), std::vector<std::string>{"zph: fshlp: Can't get statfs for <" +
                                              Path("missing") + "> with native error 2"});
  // Only the locator is checked: the empty path reaches stat.
  EXPECT_EQ(fshlp::GetDeviceId(locator(), u"", &id), rc::kFileNotFound);
}

TEST_F(FshlpTest, ChownAndSymlink) {
  WriteBytes(Path("own"), "x");
  // Giving a file the owner and group it already has needs no special rights, so the successful
  // case also runs for an ordinary user.
  const std::uint32_t uid = ::geteuid();
  const std::uint32_t gid = ::getegid();
  EXPECT_EQ(fshlp::Chown(locator(), P("own"), uid, gid), rc::kOk);
  EXPECT_EQ(fshlp::Chown(locator(), P("missing"), uid, gid), rc::kFileNotFound);
  EXPECT_TRUE(
      HasLine("zph: fshlp: Can't make chown for <" + Path("missing") + "> with native error 2"));

  // The link comes first and its target second, the reverse of the symlink system call. The
  // read_symlink check below would fail if the two were swapped.
  EXPECT_EQ(fshlp::MakeSymlink(locator(), P("link"), P("own")), rc::kOk);
  EXPECT_EQ(fs::read_symlink(Path("link")).string(), Path("own"));
  ClearLines();
  // The link exists by now. The system reports EEXIST, 17 or 0x11, and the log line carries it in
  // brackets behind the mapped result.
  EXPECT_EQ(fshlp::MakeSymlink(locator(), P("link"), P("own")), rc::kAlreadyExists);
  EXPECT_EQ(Lines(),
            std::vector<std::string>{"zph: fshlp: Can't make symlink from <" + Path("link") +
                                     "> to <" + Path("own") + "> with error 0x80010105 (0x11)"});
}

TEST_F(FshlpTest, WholeFiles) {
  // The length is given because the text has a zero byte inside: 9 + 9 characters for the two
  // lines, 1 for the zero and 3 for "bin" make 22. Without it the string would end after 18, and
  // the test would not show that zero bytes survive.
  const auto data = BytesOf(std::string("line one\nline two\n\0bin", 22));
  EXPECT_EQ(fshlp::WriteNewFile(locator(), P("w"), data), rc::kOk);
  EXPECT_TRUE(HasLine("zph: fshlp: File <" + Path("w") + "> has been created"));
  EXPECT_EQ(ReadBytes(Path("w")), std::string("line one\nline two\n\0bin", 22));
  // A second WriteNewFile on the same path must fail, as it never replaces a file. WriteFile below
  // does.
  EXPECT_EQ(fshlp::WriteNewFile(locator(), P("w"), data), rc::kAlreadyExists);
  EXPECT_TRUE(HasLineContaining("zph: fshlp: Can't create new file <" + Path("w") +
                                "> with error 0x80010105"));
  // Three bytes over the former 22: reading back exactly "new" proves that the old tail is cut
  // off.
  EXPECT_EQ(fshlp::WriteFile(locator(), P("w"), BytesOf("new")), rc::kOk);
  EXPECT_EQ(ReadBytes(Path("w")), "new");
  // An empty buffer is refused here, so WriteFile can't be used to empty a file.
  EXPECT_EQ(fshlp::WriteFile(locator(), P("w"), fshlp::Bytes()), rc::kInvalidArgument);

  fshlp::Bytes read;
  ClearLines();
  EXPECT_EQ(fshlp::ReadWholeFile(locator(), P("w"), read), rc::kOk);
  EXPECT_EQ(std::string(read.begin(), read.end()), "new");
  EXPECT_EQ(Lines(),
            std::vector<std::string>{"zph: fshlp: File <" + Path("w") + "> has been read"});
  // The buffer still holds "new" from the read above. ReadWholeFile wants an empty buffer and does
  // not clear one itself, so callers must pass a fresh one each time.
  EXPECT_EQ(fshlp::ReadWholeFile(locator(), P("w"), read), rc::kInvalidArgument);  // not empty

  WriteBytes(Path("empty"), "");
  fshlp::Bytes none;
  // An empty file is a success with no bytes, so callers can't take an empty buffer as a sign of
  // failure. It also leaves the buffer fit for the calls below.
  EXPECT_EQ(fshlp::ReadWholeFile(locator(), P("empty"), none), rc::kOk);
  EXPECT_TRUE(none.empty());

  ClearLines();
  EXPECT_EQ(fshlp::ReadWholeFile(locator(), P("missing"), none), rc::kFileNotFound);
  EXPECT_TRUE(
      HasLine("zph: fshlp: Can't open file <" + Path("missing") + "> with error 0x80010102"));
  // The locator stops answering for the file factory, even though it already holds one. The single
  // expected line shows that the helper gives up before it tries to open the file. Each test has
  // its own locator, so the switch needs no reset.
  locator_.offer_file_factory = false;
  ClearLines();
  EXPECT_EQ(fshlp::ReadWholeFile(locator(), P("w"), none), rc::kInterfaceNotSupported);
  EXPECT_EQ(Lines(),
            std::vector<std::string>{"zph: fshlp: Can't get file factory with error 0x80000001"});
}

TEST_F(FshlpTest, ReadWholeFileRefusesWhatOneReadCannotTake) {
  // Sparse, so it costs no disk: one byte past what a 32-bit read count can hold.
  { std::ofstream grow(Path("huge"), std::ios::binary); }
  // The shift is done in 64 bits, as a 32-bit one would not be defined. It gives 4294967296, which
  // is the 0x100000000 in the log line, against a 32-bit maximum of 4294967295.
  fs::resize_file(Path("huge"), (std::uint64_t{1} << 32));
  fshlp::Bytes data;
  EXPECT_EQ(fshlp::ReadWholeFile(locator(), P("huge"), data), rc::kFileIsTooBig);
  // The size is checked before the buffer is filled, so a refused file leaves it empty.
  EXPECT_TRUE(data.empty());
  EXPECT_TRUE(HasLine("zph: fshlp: Can't read 0x100000000 bytes from file <" + Path("huge") +
                      "> with error 0x80000078"));
  fs::remove(Path("huge"));
}

TEST_F(FshlpTest, PlatformStubsLogAndAnswerNotImplemented) {
  EXPECT_EQ(fshlp::OpenFolderInFileExplorer(locator(), u"/srv/x"), rc::kNotImplemented);
  EXPECT_EQ(fshlp::OpenFileWithOsHandler(locator(), u"/srv/y"), rc::kNotImplemented);
  // Filled with marks: total_bytes must still be 1 after the call, so the refusal leaves the
  // caller's structure alone.
  fshlp::VolumeSize size{1, 2};
  EXPECT_EQ(fshlp::GetVolumeSize(locator(), u"/", &size), rc::kNotImplemented);
  EXPECT_EQ(size.total_bytes, 1u);
  // Unlike its neighbours this one returns kOk and logs nothing, which is why the list below has
  // five lines: two for each open call and one for GetVolumeSize.
  EXPECT_EQ(fshlp::IsRemotePath(locator(), u"/net/share"), rc::kOk);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "zph: fshlp: Opening folder </srv/x> with OS file explorer...",
                         "zph: fshlp: Don't implemented for current platform",
                         "zph: fshlp: Opening file </srv/y> with OS handler...",
                         "zph: fshlp: Don't implemented for current platform",
                         "zph: fshlp: GetVolumeSize isn't implemented"}));
}

// The path is rewritten as text and needn't exist. In "a/../../b" the first ".." cancels "a" and
// the second has nothing left to cancel, so it stays: "../b". At the root a ".." simply vanishes.
// A leading "./" is kept, and a path that cancels out fully becomes ".", while an empty one stays
// empty.
TEST_F(FshlpTest, NormalizePath) {
  static const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"//a//b//", "/a/b"},
      {"/tmp/x/./y/../z", "/tmp/x/z"},
      {"a/../../b", "../b"},
      {"/../a", "/a"},
      {"./a", "./a"},
      {"a/..", "."},
      {"", ""},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    oqa::types::string_t path(c.in);
    fshlp::NormalizePath(path);
    EXPECT_EQ(std::string(path.c_str()), c.out);
  }
}

TEST_F(FshlpTest, Utf8ToUtf16) {
  // The old text must survive the invalid input below: on failure the output is left as it was,
  // unlike in GetBaseDirectory and GetFileName, which clear it.
  fshlp::Path out(u"keep");
  EXPECT_EQ(fshlp::Utf8ToUtf16("\xff\xfe", out), rc::kInvalidArgument);
  EXPECT_EQ(Narrow(out), "keep");
  EXPECT_EQ(fshlp::Utf8ToUtf16("\xf0\x9f\x98\x80", out), rc::kOk);  // a surrogate pair
  // Fatal on purpose, because the next line indexes into the string. The four bytes encode
  // U+1F600, which takes the two units 0xd83d and 0xde00.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], 0xd83d);
  // A null source counts as empty text: the call succeeds and clears what the output held.
  EXPECT_EQ(fshlp::Utf8ToUtf16(nullptr, out), rc::kOk);
  EXPECT_TRUE(out.empty());
}

class SecureDirectoryTest : public HelpersTest {
 protected:
  fshlp::Path P(const std::string& leaf) const { return fshlp::Path(Path16(leaf).c_str()); }
  // Gives the permission bits together with the set-id and sticky bits, without the file type. It
  // uses lstat, so for a link it would report the link and not the target. A path that is missing
  // records a test failure and yields 0.
  std::uint32_t ModeOf(const std::string& leaf) {
    struct stat st {};
    EXPECT_EQ(::lstat(Path(leaf).c_str(), &st), 0);
    return st.st_mode & 07777;
  }
};

TEST_F(SecureDirectoryTest, CreateSecureDirectoryCases) {
  fs::create_directory(Path("d0750"));
  // Set explicitly, because the mode create_directory gives depends on the umask of the process.
  fs::permissions(Path("d0750"), fs::perms(0750));
  fs::create_directory(Path("d0700"));
  fs::permissions(Path("d0700"), fs::perms(0700));
  fs::create_directory_symlink(Path("d0700"), Path("link"));
  WriteBytes(Path("file"), "x");
  // The rows share one folder and run in order, so a row may find what an earlier one made. In the
  // expected text 0x41c0 is the folder type 0x4000 plus 0x1c0, which is 0700 in octal.
  static const struct {
    const char* leaf;
    std::uint32_t access_flag;
    bool fail_if_exists;
    oqa::result_t expected;
    const char* line;  // a line that must be there, or null
  } cases[] = {
      {"d0750", 0, false, rc::kAlreadyExists, "Wrong attributes <%s>. Return status 0x80010105"},
      {"d0700", 0, false, rc::kOk, "Current attributes 0x41c0 (permissions 700)"},
      {"d0700", 2, false, rc::kOk, nullptr},  // any other flag behaves as 0
      {"d0700", 0, true, rc::kAlreadyExists, "Directory <%s> is existing already"},
      {"link", 0, false, rc::kInvalidPathName, "We do not support symlinks <%s>"},
      {"file", 0, false, rc::kInvalidPathName, "Path <%s> isn't directory"},
      {"new", 1, false, rc::kNotImplemented, "Unsupported access flag 0x1"},
      {"new", 0, false, rc::kOk, nullptr},
      {"a/b/c", 0, true, rc::kOk, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.leaf << " flag " << c.access_flag);
    ClearLines();
    EXPECT_EQ(fshlp::CreateSecureDirectory(locator(), P(c.leaf), c.access_flag, c.fail_if_exists),
              c.expected);
    if (c.line) {
      char line[512];
      // The table text serves as the format. Rows without a %s ignore the path passed along, as
      // printf functions do with surplus arguments.
      std::snprintf(line, sizeof(line), c.line, Path(c.leaf).c_str());
      EXPECT_TRUE(HasLine(std::string("zph: fshlp: ") + line)) << line;
    }
  }
  EXPECT_EQ(ModeOf("new"), 0700u);
  EXPECT_EQ(ModeOf("a/b/c"), 0700u);
  EXPECT_EQ(ModeOf("d0750"), 0750u);  // checked, never changed
  // Relies on "a/b/c" being the last row: the log is cleared at the start of each row, so only
  // that row's lines are still here. A row added after it would break this check.
  EXPECT_TRUE(HasLineContaining("Path <" + Path("a/b/c") +
                                "> , isExists 0, isFolder 0, bSymlink 0, bLocal 1"));

  // A relative name whose parent is empty cannot be created.
  ClearLines();
  // The name has no slash, so it has no base directory to create it in, the same case as "name" in
  // the base directory test.
  EXPECT_EQ(fshlp::CreateSecureDirectory(locator(), u"quibl_no_such_relative_dir", 0, false),
            rc::kInvalidArgument);
  // Looks in the working directory, which lies outside the fixture's folder and is not cleaned up
  // by it.
  EXPECT_FALSE(fs::exists("quibl_no_such_relative_dir"));
}

TEST_F(SecureDirectoryTest, MakeSecureDirectoryRepairsTheMode) {
  fs::create_directory(Path("open"));
  fs::permissions(Path("open"), fs::perms(0755));
  // The same kind of folder that CreateSecureDirectory turns down for its mode is put right here,
  // from 0755 to 0700, and the call succeeds. The log still shows the mode found before the
  // change: 0x41ed is 0x4000 plus octal 0755.
  EXPECT_EQ(fshlp::MakeSecureDirectory(locator(), P("open"), 0), rc::kOk);
  EXPECT_EQ(ModeOf("open"), 0700u);
  EXPECT_TRUE(HasLine("zph: fshlp: Wrong attributes <" + Path("open") + ">. Modify it"));
  EXPECT_TRUE(HasLine("zph: fshlp: Current attributes 0x41ed (permissions 755)"));

  ClearLines();
  EXPECT_EQ(fshlp::MakeSecureDirectory(locator(), P("fresh"), 0), rc::kOk);
  EXPECT_EQ(ModeOf("fresh"), 0700u);

  // A link to a folder is no folder: refused, and the target keeps its mode.
  fs::create_directory(Path("target"));
  fs::permissions(Path("target"), fs::perms(0755));
  fs::create_directory_symlink(Path("target"), Path("link"));
  EXPECT_EQ(fshlp::MakeSecureDirectory(locator(), P("link"), 0), rc::kInvalidPathName);
  // Changing the mode through a link would alter the folder behind it, so the unchanged 0755 is
  // the real point of this case.
  EXPECT_EQ(ModeOf("target"), 0755u);
  EXPECT_EQ(fshlp::MakeSecureDirectory(locator(), P("open"), 1), rc::kNotImplemented);
}

TEST_F(SecureDirectoryTest, MakeSecureDirectoryRepairsTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  fs::create_directory(Path("owned"));
  // The mode is already right, so the owner is the only thing left to repair.
  fs::permissions(Path("owned"), fs::perms(0700));
  ASSERT_EQ(::chown(Path("owned").c_str(), 65534, 65534), 0);
  EXPECT_EQ(fshlp::MakeSecureDirectory(locator(), P("owned"), 0), rc::kOk);
  struct stat st {};
  ASSERT_EQ(::stat(Path("owned").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_gid, ::getegid());
  EXPECT_TRUE(HasLine("zph: fshlp: Wrong owner <" + Path("owned") + ">. Modify it"));
  // CreateSecureDirectory only checks.
  ASSERT_EQ(::chown(Path("owned").c_str(), 65534, 65534), 0);
  EXPECT_EQ(fshlp::CreateSecureDirectory(locator(), P("owned"), 0, false), rc::kAlreadyExists);
  EXPECT_TRUE(HasLine("zph: fshlp: Wrong owner <" + Path("owned") + ">. Return status 0x80010105"));
}

TEST_F(SecureDirectoryTest, UniqueTempDirectories) {
  // The trailing slash is deliberate: the check for "//" below proves that joining the parts does
  // not double it.
  ScopedEnv tmp("TMP", root_.string() + "/");
  fshlp::Path first, second;
  ASSERT_EQ(fshlp::CreateUniqueTempDirectory(locator(), first), rc::kOk);
  ASSERT_EQ(fshlp::CreateUniqueTempDirectory(locator(), second), rc::kOk);
  EXPECT_NE(Narrow(first), Narrow(second));
  // The folder name is a random GUID in braces, with a slash at the end. The digit 4 is expected
  // third in the third group, not first, as in {01234567-89ab-cd4f-8012-3456789abcde}/.
  const std::regex form(root_.string() +
                        "/\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{2}4[0-9a-f]-[89ab][0-9a-f]{3}-"
                        "[0-9a-f]{12}\\}/");
  for (const auto& made : {Narrow(first), Narrow(second)}) {
    SCOPED_TRACE(made);
    EXPECT_TRUE(std::regex_match(made, form));
    EXPECT_EQ(made.find("//"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(made));
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }

  // Hides the earlier TMP value until the end of the test. The two objects are destroyed in
  // reverse order, so the value from before the test is what remains.
  ScopedEnv bad("TMP", Path("missing/deeper"));
  fshlp::Path out(u"stale");
  // The missing temporary folder is created on the way, as every secure folder's parents are.
  EXPECT_EQ(fshlp::CreateUniqueTempDirectory(locator(), out), rc::kOk);
  // A search with rfind from position 0 can match only at the start, so this asks whether the path
  // begins with the given text.
  EXPECT_EQ(Narrow(out).rfind(Path("missing/deeper/{"), 0), 0u);
}

}  // namespace
}  // namespace oqa_helpers
