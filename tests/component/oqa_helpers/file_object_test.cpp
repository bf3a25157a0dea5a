// Tests of the plain file factory and its file objects: dispositions, stream calls, file facts,
// access modes, delete-on-close and temporary files.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>

#include "helpers_test_support.h"

namespace oqa_helpers {
namespace {

namespace fs = std::filesystem;
namespace rc = oqa::rc;
using oqa::objptr_t;
using test::HelpersTest;
using test::ReadBytes;
using test::WriteBytes;

// Adds nothing to HelpersTest; it only gives the file tests a suite of their own. PlainFactory,
// Path, Path16, Lines and ClearLines are used here without being defined, so they come from the
// base class or its header.
class FileFactoryTest : public HelpersTest {};

// Open flags of the descriptor that the process holds on path, from /proc/self/fdinfo.
long OpenFlagsOf(const std::string& path) {
  // Looks a descriptor up by the path its /proc link points to, because an IIO does not hand out
  // its descriptor number. The first match wins, so the answer is only clear while the process has
  // a single descriptor open on path.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // The error_code overload keeps an entry that vanishes during the walk from throwing:
    // read_symlink then returns an empty path, which does not match and is skipped.
    if (fs::read_symlink(entry.path(), error).string() != path) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string key;
    while (info >> key) {
      if (key == "flags:") {
        std::string octal;
        info >> octal;
        // The kernel prints the flags in octal, hence base 8. The text 02000000, for example,
        // becomes 0x80000, which is O_CLOEXEC on x86 Linux.
        return std::stol(octal, nullptr, 8);
      }
    }
  }
  // Open flags are not negative, so -1 can stand for "no descriptor on this path". The mode test
  // relies on it to show that a file has been closed.
  return -1;
}

// The null path and the empty path are tried with disposition 4, the null result pointer with
// disposition 1. That last one would create the file, so the final exists check proves the
// arguments are refused before the disk is touched.
TEST_F(FileFactoryTest, RefusesMissingArgumentsWithoutALogLine) {
  auto factory = PlainFactory();
  const std::u16string path = Path16("x");
  objptr_t<oqa::IIO> io;
  EXPECT_EQ(factory->CreateFile(nullptr, 1, 1, 4, 0, io.put()), rc::kInvalidArgument);
  EXPECT_EQ(factory->CreateFile(u"", 1, 1, 4, 0, io.put()), rc::kInvalidArgument);
  EXPECT_EQ(factory->CreateFile(path.c_str(), 3, 1, 1, 0, nullptr), rc::kInvalidArgument);
  EXPECT_TRUE(Lines().empty());
  EXPECT_FALSE(fs::exists(Path("x")));
}

// Runs dispositions 1 to 5 against a missing and an existing file. The old content tells opening
// from truncating: "old" survives dispositions 2, 3 and 4, while 1 and 5 leave an empty file.
TEST_F(FileFactoryTest, DispositionTable) {
  static const struct {
    std::uint32_t disposition;
    bool exists_before;
    oqa::result_t expected;
    bool exists_after;
    const char* content_after;  // null: not looked at
    // The errno value expected at the end of the log line; 0 in the rows that succeed, where it is
    // not looked at.
    int native_error;
  } cases[] = {
      {1, false, rc::kOk, true, "", 0},
      {1, true, rc::kOk, true, "", 0},  // truncated
      {2, false, rc::kOk, true, "", 0},
      {2, true, rc::kAlreadyExists, true, "old", EEXIST},
      {3, false, rc::kOk, true, "", 0},
      {3, true, rc::kOk, true, "old", 0},
      {4, false, rc::kFileNotFound, false, nullptr, ENOENT},
      {4, true, rc::kOk, true, "old", 0},
      {5, false, rc::kFileNotFound, false, nullptr, ENOENT},
      {5, true, rc::kOk, true, "", 0},
  };
  auto factory = PlainFactory();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "disposition " << c.disposition << " exists " << c.exists_before);
    // A new leaf for each row, file0 to file9, so that no row finds a file left behind by an
    // earlier one.
    const std::string leaf = "file" + std::to_string(n++);
    if (c.exists_before) WriteBytes(Path(leaf), "old");
    ClearLines();
    objptr_t<oqa::IIO> io;
    const std::u16string path = Path16(leaf);
    EXPECT_EQ(factory->CreateFile(path.c_str(), 3, 1, c.disposition, 0, io.put()), c.expected);
    // A failed call must also leave the result pointer empty, not only return its code.
    EXPECT_EQ(static_cast<bool>(io), c.expected == rc::kOk);
    // Released before the checks, so that they see the file as it stands once the object is gone.
    io = nullptr;
    EXPECT_EQ(fs::exists(Path(leaf)), c.exists_after);
    if (c.content_after) {
      EXPECT_EQ(ReadBytes(Path(leaf)), c.content_after);
    }
    if (c.expected == rc::kOk) {
      EXPECT_TRUE(Lines().empty());
    } else {
      char expected[512];
      // The arguments are logged in another form than they are passed: share 1 appears as 0x10000.
      // For disposition 2 on an existing file the line ends in d = 0x2, the code of kAlreadyExists
      // and native error 0x11, which is EEXIST (17).
      std::snprintf(expected, sizeof(expected),
                    "zph: ff: Can't create file <%s> using a = 0x3, s = 0x10000, d = 0x%x with "
                    "error 0x%x (native error 0x%x)",
                    Path(leaf).c_str(), c.disposition, static_cast<unsigned>(c.expected),
                    c.native_error);
      EXPECT_EQ(Lines(), std::vector<std::string>{expected});
    }
  }
}

TEST_F(FileFactoryTest, InvalidDispositionsFailWithTheirLine) {
  auto factory = PlainFactory();
  // The two values just outside the valid range of 1 to 5.
  for (std::uint32_t disposition : {0u, 6u}) {
    SCOPED_TRACE(disposition);
    ClearLines();
    objptr_t<oqa::IIO> io;
    const std::u16string path = Path16("never");
    EXPECT_EQ(factory->CreateFile(path.c_str(), 0x13, 7, disposition, 0, io.put()),
              rc::kInvalidArgument);
    // An ASSERT, because the next check indexes Lines()[0] and must not run on an empty list.
    ASSERT_EQ(Lines().size(), 1u);
    // Access 0x13 logs as 0x7 (0x10 becomes 0x4), share 7 as 0x70000.
    EXPECT_NE(Lines()[0].find("using a = 0x7, s = 0x70000, d = 0x" + std::to_string(disposition) +
                              " with error 0x80000046 (native error 0x"),
              std::string::npos)
        << Lines()[0];
    EXPECT_FALSE(fs::exists(Path("never")));
  }
}

// Each file is missing and each call returns kFileNotFound; only the log line differs. The rows
// show that the quiet names match in upper or mixed case and also behind a directory, while
// other.dat is reported.
TEST_F(FileFactoryTest, MissingProductFilesAreQuiet) {
  static const struct {
    const char* leaf;
    bool logged;
  } cases[] = {
      {"QDB.STT", false},     {"QdbI386.stt", false},
      {"myproxy.dat", false}, {"missing_dir/qdb.stt", false},
      {"other.dat", true},
  };
  auto factory = PlainFactory();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leaf);
    ClearLines();
    objptr_t<oqa::IIO> io;
    const std::u16string path = Path16(c.leaf);
    EXPECT_EQ(factory->CreateFile(path.c_str(), 1, 1, 4, 0, io.put()), rc::kFileNotFound);
    EXPECT_EQ(!Lines().empty(), c.logged);
  }
  EXPECT_TRUE(HasLine("zph: ff: Can't create file <" + Path("other.dat") +
                      "> using a = 0x1, s = 0x10000, d = 0x4 with error 0x80010102 (native "
                      "error 0x2)"));
}

TEST_F(FileFactoryTest, NewFilesGetMode0660AndDescriptorsCloseOnExec) {
  // With a mask of 0 the mode on disk is exactly the one asked for. Under a common mask of 022 a
  // request for 0660 would show up as 0640. The mask belongs to the whole process, so it is put
  // back after the file is made.
  const mode_t old_mask = ::umask(0);
  auto factory = PlainFactory();
  objptr_t<oqa::IIO> io;
  const std::u16string path = Path16("new");
  ASSERT_EQ(factory->CreateFile(path.c_str(), 3, 1, 2, 0, io.put()), rc::kOk);
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(Path("new").c_str(), &st), 0);
  // Masking with 0777 drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  // Must be read while io still holds the file, since the entry in /proc goes away with the
  // descriptor.
  const long flags = OpenFlagsOf(Path("new"));
  ASSERT_NE(flags, -1);
  EXPECT_NE(flags & O_CLOEXEC, 0);
  io = nullptr;
  EXPECT_EQ(OpenFlagsOf(Path("new")), -1);  // the last release closed it
}

// One object goes through the calls in order, and each step depends on the position and size left
// by the one before. Expected failures come last, so that the empty log can be checked first.
TEST_F(FileFactoryTest, StreamOperations) {
  auto factory = PlainFactory();
  objptr_t<oqa::IIO> io;
  const std::u16string path = Path16("stream");
  ASSERT_EQ(factory->CreateFile(path.c_str(), 3, 1, 1, 0, io.put()), rc::kOk);
  std::uint32_t count = 0;
  ASSERT_EQ(io->Write("hello world", 11, &count), rc::kOk);
  EXPECT_EQ(count, 11u);
  std::uint64_t value = 0;
  EXPECT_EQ(io->GetPos(&value), rc::kOk);
  EXPECT_EQ(value, 11u);
  // From offset 6 the rest of "hello world" is "world": the read asks for 16 bytes, gets 5 and
  // still succeeds. The read after it finds nothing left and reports success with a count of 0.
  EXPECT_EQ(io->Seek(oqa::kSeekBegin, 6, nullptr), rc::kOk);
  char buffer[16] = {};
  EXPECT_EQ(io->Read(buffer, sizeof(buffer), &count), rc::kOk);
  EXPECT_EQ(std::string(buffer, count), "world");
  EXPECT_EQ(io->Read(buffer, sizeof(buffer), &count), rc::kOk);
  EXPECT_EQ(count, 0u);  // end of file
  // The offset counts from the end: 11 - 5 = 6, returned through the optional third argument,
  // which other calls leave null.
  EXPECT_EQ(io->Seek(oqa::kSeekEnd, -5, &value), rc::kOk);
  EXPECT_EQ(value, 6u);
  // Cuts the file to 5 bytes, below the current position of 6; the new size is read back through
  // GetSize.
  EXPECT_EQ(io->SetSize(5), rc::kOk);
  EXPECT_EQ(io->GetSize(&value), rc::kOk);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(io->Flush(), rc::kOk);
  // The count pointer is required for reading. This refusal is silent, as the empty log on the
  // next line shows, unlike the bad size and the bad seek below, which each log a line.
  EXPECT_EQ(io->Read(buffer, sizeof(buffer), nullptr), rc::kInvalidArgument);
  EXPECT_TRUE(Lines().empty());

  EXPECT_EQ(io->SetSize(-1), rc::kInvalidArgument);
  EXPECT_EQ(Lines(), std::vector<std::string>{"zph: ff: Can't set file size <" + Path("stream") +
                                              "> with error 0x80000046"});
  ClearLines();
  EXPECT_EQ(io->Seek(oqa::kSeekBegin, -1, nullptr), static_cast<oqa::result_t>(0x80000046));
  EXPECT_TRUE(HasLine("zph: ff: Can't seek file <" + Path("stream") + "> with error 0x80000046"));
}

// Every read starts where the seeks before it put the object, whether it was opened by the
// factory, at its first use or over a descriptor whose offset its caller also moves.
TEST_F(FileFactoryTest, ReadsStartWhereTheSeeksLeftTheFile) {
  WriteBytes(Path("f"), "0123456789");
  // One seek, the read that follows it and an optional move of the shared offset by the caller
  // after that read.
  struct Step {
    std::uint32_t origin;
    std::int64_t offset;  // then a read of `count` bytes must give `bytes`
    std::uint32_t count;
    const char* bytes;
    std::int64_t caller_moves_to;  // -1: the caller leaves its own descriptor alone
  };
  // The rows run in order on one object, so each starts where the last one ended. After "234" the
  // object stands at 5, and a seek of 1 from there gives 6 and reads "67". After "67" from 6 it
  // stands at 8 and the caller moves the offset to 1; the next seek to 8 must really happen,
  // because an object that skipped it as already done would read "12".
  static const Step kSteps[] = {
      {oqa::kSeekBegin, 0, 4, "0123", -1},
      {oqa::kSeekBegin, 4, 2, "45", -1},  // where it stands
      {oqa::kSeekBegin, 6, 2, "67", 1},
      {oqa::kSeekBegin, 8, 2, "89", -1},  // where it stood before the caller moved
      {oqa::kSeekBegin, 2, 3, "234", -1},
      {oqa::kSeekCurrent, 1, 2, "67", -1},
      {oqa::kSeekEnd, -2, 8, "89", -1},
      {oqa::kSeekBegin, 10, 4, "", -1},
      {oqa::kSeekBegin, 0, 3, "012", 9},
      {oqa::kSeekBegin, 3, 20, "3456789", 0},
  };
  // Stays open for the whole test: the third way of opening works over this descriptor, and the
  // steps move its offset with lseek.
  const int caller_fd = ::open(Path("f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(caller_fd, 0);
  const std::u16string path = Path16("f");
  // Three ways to get an object on the same file. The same steps run on each, so their results
  // must not depend on how the file was opened.
  const struct {
    const char* name;
    std::function<objptr_t<oqa::IIO>()> open;
  } kOpens[] = {
      {"factory, regular only",
       [&] {
         objptr_t<oqa::IIO> io;
         EXPECT_EQ(
             PlainFactory()->CreateFile(path.c_str(), 1, 1, 4, oqa::kOpenRegularOnly, io.put()),
             rc::kOk);
         return io;
       }},
      {"deferred",
       [&] {
         // The deferred object is given the identity of the file as it is now, taken with lstat
         // before the object is made.
         struct stat st {};
         EXPECT_EQ(::lstat(Path("f").c_str(), &st), 0);
         objptr_t<oqa::IIO> io;
         EXPECT_EQ(
             CreateDeferredFile(locator(), path.c_str(), oqa::filesystem::IdentityOf(st), io.put()),
             rc::kOk);
         return io;
       }},
      {"over the caller's descriptor",
       [&] {
         FileObjectImpl* file = nullptr;
         EXPECT_EQ(CreateFileObject(locator(), &file), rc::kOk);
         objptr_t<oqa::IIO> io;
         // After a failed creation there is nothing to attach; the empty pointer then trips the
         // ASSERT in the loop.
         if (!file) return io;
         // attach takes over the reference that CreateFileObject handed out, so io releases it.
         // Tests that keep the raw pointer call Release themselves.
         io.attach(static_cast<oqa::IIO*>(file));
         EXPECT_EQ(file->OpenDescriptor(caller_fd, path.c_str(), oqa::kAccessRead), rc::kOk);
         return io;
       }},
  };
  for (const auto& open : kOpens) {
    SCOPED_TRACE(open.name);
    objptr_t<oqa::IIO> io = open.open();
    ASSERT_TRUE(io);
    // Compared with the name in the table above, so the two texts must stay equal; if they drift
    // apart, the moves by the caller are silently left out.
    const bool shares_offset = std::string(open.name) == "over the caller's descriptor";
    for (const Step& step : kSteps) {
      SCOPED_TRACE(std::to_string(step.origin) + " " + std::to_string(step.offset));
      ASSERT_EQ(io->Seek(step.origin, step.offset, nullptr), rc::kOk);
      char buffer[32] = {};
      std::uint32_t count = 0;
      ASSERT_EQ(io->Read(buffer, step.count, &count), rc::kOk);
      EXPECT_EQ(std::string(buffer, count), step.bytes);
      std::uint64_t at = 0;
      ASSERT_EQ(io->GetPos(&at), rc::kOk);
      // The other two objects have an offset of their own that caller_fd cannot move. For the
      // shared one GetPos must report the new place: after lseek to 1 it answers 1, not the 8
      // where the last read ended.
      if (shares_offset && step.caller_moves_to >= 0) {
        ASSERT_EQ(::lseek(caller_fd, step.caller_moves_to, SEEK_SET), step.caller_moves_to);
        ASSERT_EQ(io->GetPos(&at), rc::kOk);
        EXPECT_EQ(at, static_cast<std::uint64_t>(step.caller_moves_to));
      }
    }
    // A failed seek leaves the object where it was.
    ASSERT_EQ(io->Seek(oqa::kSeekBegin, 5, nullptr), rc::kOk);
    // The object stands at 5 when this seek is refused, so the read below must still give "56".
    EXPECT_EQ(io->Seek(oqa::kSeekBegin, -1, nullptr), static_cast<oqa::result_t>(0x80000046));
    char buffer[4] = {};
    std::uint32_t count = 0;
    ASSERT_EQ(io->Read(buffer, 2, &count), rc::kOk);
    EXPECT_EQ(std::string(buffer, count), "56");
  }
  ::close(caller_fd);
}

TEST_F(FileFactoryTest, ShortWriteIsOutOfSpace) {
  auto factory = PlainFactory();
  objptr_t<oqa::IIO> io;
  const std::u16string path = Path16("short");
  ASSERT_EQ(factory->CreateFile(path.c_str(), 3, 1, 1, 0, io.put()), rc::kOk);
  // A file-size limit of 10 bytes makes the kernel store only part of a 20-byte write.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {
  }, old_action{};
  // A write that starts at the size limit raises SIGXFSZ, whose default action ends the process.
  // With the signal ignored such a write merely fails, and the test goes on.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  struct rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, so an unprivileged process may raise the
  // soft one back afterwards.
  small.rlim_cur = 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::uint32_t written = 0;
  // The result is kept and checked only after the limit and the signal action are restored, so
  // that neither affects anything the checks themselves write.
  const oqa::result_t r = io->Write("0123456789abcdefghij", 20, &written);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  EXPECT_EQ(r, rc::kOutOfSpace);
  // The count is filled in although the call fails: 10 bytes (0xa) of 20 (0x14) were stored, the
  // same numbers as in the log line.
  EXPECT_EQ(written, 10u);
  EXPECT_TRUE(HasLine("zph: ff: Only 0xa of 0x14 bytes has been written into file <" +
                      Path("short") + ">"));
}

// The object is created but not opened on anything. A read must then fail with an error code, and
// the log shows (null) where the path would be.
TEST_F(FileFactoryTest, OperationsWithoutADescriptorLogNullPath) {
  FileObjectImpl* object = nullptr;
  ASSERT_EQ(CreateFileObject(locator(), &object), rc::kOk);
  objptr_t<oqa::IIO> io;
  io.attach(static_cast<oqa::IIO*>(object));
  char buffer[4];
  std::uint32_t count = 0;
  EXPECT_EQ(io->Read(buffer, 4, &count), static_cast<oqa::result_t>(0x80010101));
  EXPECT_EQ(Lines(), std::vector<std::string>{
                         "zph: ff: Can't read from file <(null)> with error 0x80010101"});
}

TEST_F(FileFactoryTest, QueryInterfaceAnswersItsViews) {
  WriteBytes(Path("q"), "q");
  auto factory = PlainFactory();
  objptr_t<oqa::IIO> io;
  const std::u16string path = Path16("q");
  ASSERT_EQ(factory->CreateFile(path.c_str(), 1, 1, 4, 0, io.put()), rc::kOk);
  static const struct {
    oqa::iid_t iid;
    oqa::result_t expected;
  } cases[] = {
      {0, rc::kOk},
      {oqa::IIO::kIid, rc::kOk},
      {oqa::IFileDescriptor::kIid, rc::kOk},
      {oqa::IAccessModeController::kIid, rc::kOk},
      {oqa::IPropertyBag::kIid, rc::kOk},
      {oqa::IFileIdentity::kIid, rc::kOk},
      {oqa::IFileFactory::kIid, rc::kInterfaceNotSupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iid);
    // Starts as a non-null dummy, so the refused interface passes only if QueryInterface itself
    // sets the pointer to null.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(io->QueryInterface(c.iid, &out), c.expected);
    EXPECT_EQ(out != nullptr, c.expected == rc::kOk);
    // A successful query hands out a reference of its own, which has to be given back or the
    // object would outlive io.
    if (out) static_cast<oqa::IObject*>(out)->Release();
  }
}

TEST_F(FileFactoryTest, IdentityFollowsTheOpenFile) {
  WriteBytes(Path("id"), "abc");
  auto factory = PlainFactory();
  objptr_t<oqa::IIO> io;
  const std::u16string path = Path16("id");
  ASSERT_EQ(factory->CreateFile(path.c_str(), 3, 1, 4, 0, io.put()), rc::kOk);
  auto identity = oqa::QueryInterfaceAs<oqa::IFileIdentity>(io.get());
  ASSERT_TRUE(identity);
  oqa::FileIdentity before;
  ASSERT_EQ(identity->GetIdentity(&before), rc::kOk);
  struct stat st {};
  ASSERT_EQ(::stat(Path("id").c_str(), &st), 0);
  EXPECT_EQ(before.dev, st.st_dev);
  EXPECT_EQ(before.ino, st.st_ino);
  EXPECT_EQ(before.size, 3u);

  // A write changes the size and the change time: a cached verdict no longer matches.
  std::uint32_t written = 0;
  // A freshly opened file stands at offset 0, where the write would replace "a" and leave the size
  // at 3. From the end it grows the file to 4 bytes.
  ASSERT_EQ(io->Seek(oqa::kSeekEnd, 0, nullptr), rc::kOk);
  ASSERT_EQ(io->Write("d", 1, &written), rc::kOk);
  oqa::FileIdentity after;
  ASSERT_EQ(identity->GetIdentity(&after), rc::kOk);
  EXPECT_EQ(after.ino, before.ino);
  EXPECT_EQ(after.size, 4u);
  // Not strictly greater: file times advance in coarse ticks, so a write soon after the creation
  // can carry the same time.
  EXPECT_GE(after.mtime, before.mtime);
  EXPECT_EQ(identity->GetIdentity(nullptr), rc::kInvalidArgument);
}

TEST_F(FileFactoryTest, FileFactsAndTimes) {
  WriteBytes(Path("facts"), "12345");
  // Sets the mode explicitly, so that the expected 0640 does not depend on the umask the test runs
  // under.
  ASSERT_EQ(::chmod(Path("facts").c_str(), 0640), 0);
  auto factory = PlainFactory();
  objptr_t<oqa::IIO> io;
  const std::u16string path = Path16("facts");
  ASSERT_EQ(factory->CreateFile(path.c_str(), 1, 1, 4, 0, io.put()), rc::kOk);
  auto facts = oqa::QueryInterfaceAs<oqa::IFileDescriptor>(io.get());
  ASSERT_TRUE(facts);

  oqa::types::u16string_t name;
  EXPECT_EQ(facts->GetName(&name), rc::kOk);
  EXPECT_EQ(name, path.c_str());
  std::uint32_t mode = 0;
  EXPECT_EQ(facts->GetAttributes(&mode), rc::kOk);
  // The attributes are the full st_mode, file type included, though SetAttributes below is given
  // the permission bits alone.
  EXPECT_EQ(mode, S_IFREG | 0640u);
  EXPECT_EQ(facts->SetAttributes(0600), rc::kOk);
  EXPECT_EQ(facts->GetAttributes(&mode), rc::kOk);
  EXPECT_EQ(mode, S_IFREG | 0600u);
  std::uint64_t size = 0;
  EXPECT_EQ(facts->GetSize(&size), rc::kOk);
  EXPECT_EQ(size, 5u);

  // These times count 10,000,000 units to the second, and kOffset is their value at Unix second 0.
  // The stat check further down confirms it: the written time comes back as second 1600000000.
  constexpr std::uint64_t kOffset = 116444736000000000ull;
  const std::uint64_t write_time = kOffset + 1600000000ull * 10000000ull + 1234567;  // + 0.12 s
  const std::uint64_t access_time = kOffset + 1500000000ull * 10000000ull;
  // The access time is set first on purpose: the write-time setter that follows must leave it
  // alone, which is checked below.
  EXPECT_EQ(facts->SetLastAccessTime(&access_time), rc::kOk);
  EXPECT_EQ(facts->SetLastWriteTime(&write_time), rc::kOk);
  std::uint64_t got = 0;
  EXPECT_EQ(facts->GetLastWriteTime(&got), rc::kOk);
  EXPECT_EQ(got, write_time - 1234567);  // whole seconds only
  EXPECT_EQ(facts->GetLastAccessTime(&got), rc::kOk);
  EXPECT_EQ(got, access_time);  // the write-time setter kept it
  // Setting the creation time reports success but leaves the write time as it was. GetCreationTime
  // does not return the value set here either; it answers the whole seconds of st_ctim.
  EXPECT_EQ(facts->SetCreationTime(&access_time), rc::kOk);
  EXPECT_EQ(facts->GetLastWriteTime(&got), rc::kOk);
  EXPECT_EQ(got, write_time - 1234567);
  struct stat st {};
  ASSERT_EQ(::stat(Path("facts").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  EXPECT_EQ(facts->GetCreationTime(&got), rc::kOk);
  EXPECT_EQ(got, kOffset + static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 10000000ull);

  // A time before 1601 is refused.
  const std::uint64_t before_1601 = static_cast<std::uint64_t>(-2);
  EXPECT_EQ(facts->SetLastWriteTime(&before_1601), rc::kInvalidArgument);

  // The object is still open, yet the calls below fail with kFileNotFound, so the times are looked
  // up by path and not through the descriptor.
  fs::remove(Path("facts"));
  ClearLines();
  EXPECT_EQ(facts->GetLastWriteTime(&got), rc::kFileNotFound);
  EXPECT_EQ(Lines(), std::vector<std::string>{"zph: ff: Can't get last write time for file <" +
                                              Path("facts") + "> with error 0x80010102"});
  ClearLines();
  // The line speaks of getting the times although a setter was called: the setter first reads the
  // present times, and that step already fails.
  EXPECT_EQ(facts->SetLastAccessTime(&access_time), rc::kFileNotFound);
  EXPECT_EQ(Lines(), std::vector<std::string>{"zph: ff: Can't get times for file <" +
                                              Path("facts") + "> with error 0x80010102"});
}

TEST_F(FileFactoryTest, AccessModes) {
  WriteBytes(Path("mode"), "data");
  auto factory = PlainFactory();
  objptr_t<oqa::IIO> io;
  const std::u16string path = Path16("mode");
  ASSERT_EQ(factory->CreateFile(path.c_str(), 1, 1, 4, 0, io.put()), rc::kOk);
  auto access = oqa::QueryInterfaceAs<oqa::IAccessModeController>(io.get());
  ASSERT_TRUE(access);
  std::uint32_t value = 0;
  EXPECT_EQ(access->GetSupportedAccessModes(&value), rc::kOk);
  EXPECT_EQ(value, 0x13u);
  EXPECT_EQ(access->GetAccessMode(&value), rc::kOk);
  EXPECT_EQ(value, 1u);
  std::uint32_t count = 0;
  EXPECT_NE(io->Write("x", 1, &count), rc::kOk);  // opened read-only
  // Changing the mode reopens the file by its path with the new access. The position starts over,
  // so "X" replaces the first byte and "data" becomes "Xata".
  ASSERT_EQ(access->ChangeAccessMode(3), rc::kOk);
  EXPECT_EQ(access->GetAccessMode(&value), rc::kOk);
  EXPECT_EQ(value, 3u);
  EXPECT_EQ(io->Write("X", 1, &count), rc::kOk);  // reopened at offset 0
  io = nullptr;
  EXPECT_EQ(ReadBytes(Path("mode")), "Xata");

  objptr_t<oqa::IIO> again;
  ASSERT_EQ(factory->CreateFile(path.c_str(), 1, 1, 4, 0, again.put()), rc::kOk);
  access = oqa::QueryInterfaceAs<oqa::IAccessModeController>(again.get());
  // With the path gone the file cannot be reopened, even though the object had it open until now.
  // The failed change costs the object its old descriptor too, so reading no longer works.
  fs::remove(Path("mode"));
  ClearLines();
  EXPECT_EQ(access->ChangeAccessMode(3), rc::kFileNotFound);
  EXPECT_TRUE(HasLine("zph: ff: Can't change access mode for file <" + Path("mode") +
                      "> with error 0x80010102"));
  char buffer[4];
  EXPECT_NE(again->Read(buffer, 4, &count), rc::kOk);  // left closed
}

TEST_F(FileFactoryTest, DeleteOnClosePropertyRemovesAtTheLastRelease) {
  // The last row stores a number where a bool is expected: SetProperty accepts it, but the file is
  // not removed.
  static const struct {
    const char* name;
    oqa::PropertyValue value;
    bool removed;
  } cases[] = {
      {"true", oqa::PropertyValue::FromBool(true), true},
      {"false", oqa::PropertyValue::FromBool(false), false},
      {"not a bool", oqa::PropertyValue::FromUInt32(1), false},
  };
  auto factory = PlainFactory();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each row, because the first row removes it.
    WriteBytes(Path("doc"), "doc");
    objptr_t<oqa::IIO> io;
    const std::u16string path = Path16("doc");
    ASSERT_EQ(factory->CreateFile(path.c_str(), 1, 1, 4, 0, io.put()), rc::kOk);
    auto bag = oqa::QueryInterfaceAs<oqa::IPropertyBag>(io.get());
    ASSERT_TRUE(bag);
    EXPECT_EQ(bag->SetProperty(oqa::kDeleteOnCloseProperty, &c.value), rc::kOk);
    // io and bag are two references to one object, so dropping the first must not remove the file
    // yet.
    io = nullptr;
    EXPECT_TRUE(fs::exists(Path("doc")));  // the bag still holds the object
    bag = nullptr;
    EXPECT_EQ(!fs::exists(Path("doc")), c.removed);
  }
  EXPECT_TRUE(Lines().empty());
}

TEST_F(FileFactoryTest, DeleteOnCloseFailureIsLogged) {
  WriteBytes(Path("gone"), "x");
  auto factory = PlainFactory();
  objptr_t<oqa::IIO> io;
  const std::u16string path = Path16("gone");
  ASSERT_EQ(factory->CreateFile(path.c_str(), 1, 1, 4, 0, io.put()), rc::kOk);
  auto bag = oqa::QueryInterfaceAs<oqa::IPropertyBag>(io.get());
  const auto yes = oqa::PropertyValue::FromBool(true);
  bag->SetProperty(oqa::kDeleteOnCloseProperty, &yes);
  // Releases this reference early, so that dropping io below is the last release and triggers the
  // removal.
  bag = nullptr;
  // Takes the file away beforehand, so the removal at the last release has nothing to delete. A
  // release gives the test no result to check, which leaves the log line as the only sign of the
  // failure.
  fs::remove(Path("gone"));
  io = nullptr;
  EXPECT_EQ(Lines(), std::vector<std::string>{"zph: ff: Can't delete on close file <" +
                                              Path("gone") + "> with error 0x80010102"});
}

// Works on the same base fixture, whose environment_ and locator_ members the tests change to
// steer where temporary files go.
class TemporaryFileTest : public HelpersTest {};

TEST_F(TemporaryFileTest, MakeTemporaryCreatesAndRemovesAnEtmpFile) {
  FileObjectImpl* object = nullptr;
  ASSERT_EQ(CreateFileObject(locator(), &object), rc::kOk);
  objptr_t<oqa::IIO> io;
  io.attach(static_cast<oqa::IIO*>(object));
  std::uint32_t mode = 0;
  // Before anything is opened the object already reports mode 1; MakeTemporary raises it to 3,
  // which the write below needs.
  object->GetAccessMode(&mode);
  EXPECT_EQ(mode, 1u);
  ASSERT_EQ(object->MakeTemporary(), rc::kOk);
  object->GetAccessMode(&mode);
  EXPECT_EQ(mode, 3u);
  oqa::types::u16string_t name;
  object->GetName(&name);
  // Copies each UTF-16 unit into one char, which is right only while the path is plain ASCII.
  const std::string name8(name.begin(), name.end());
  EXPECT_TRUE(std::regex_match(name8, std::regex(root_.string() + "/etmp[A-Za-z0-9]{6}"))) << name8;
  EXPECT_TRUE(fs::exists(name8));
  EXPECT_TRUE(HasLine("zph: ff: TEMP filename is <" + name8 + ">"));
  std::uint32_t count = 0;
  EXPECT_EQ(io->Write("temp", 4, &count), rc::kOk);
  // No delete-on-close property was set here; a temporary file goes away with the last release by
  // itself.
  io = nullptr;
  EXPECT_FALSE(fs::exists(name8));
}

TEST_F(TemporaryFileTest, EnvironmentFailures) {
  // Each row breaks a different step: no resolver on offer, a resolver that returns an error, and
  // one that returns kOk but leaves the variable unresolved.
  static const struct {
    const char* name;
    bool offer_environment;
    bool resolve;
    oqa::result_t answer;
    oqa::result_t expected;
    const char* line;
  } cases[] = {
      {"no resolver", false, true, rc::kOk, rc::kInterfaceNotSupported,
       "zph: ff: Can't query environment resolver with error 0x80000001"},
      {"expansion fails", true, true, rc::kAccessDenied, rc::kAccessDenied,
       "zph: ff: Can't get environment var <%TempIODirectory%> with error 0x80000045"},
      {"unresolved", true, false, rc::kOk, rc::kNotInitialized,
       "zph: ff: Can't resolve environment var <%TempIODirectory%>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLines();
    // The fixture members keep their values between rows, so all three are set again each time.
    locator_.environment = c.offer_environment ? &environment_ : nullptr;
    environment_.resolve = c.resolve;
    environment_.answer = c.answer;
    FileObjectImpl* object = nullptr;
    ASSERT_EQ(CreateFileObject(locator(), &object), rc::kOk);
    EXPECT_EQ(object->MakeTemporary(), c.expected);
    // The object was not attached to a smart pointer, so its one reference is released by hand,
    // also after a failed MakeTemporary.
    static_cast<oqa::IIO*>(object)->Release();
    EXPECT_EQ(Lines(), std::vector<std::string>{c.line});
  }
  // None of the failures may leave a file behind.
  EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(TemporaryFileTest, EmptyFolderFallsBackToTmp) {
  // The value ends in a slash, while the pattern below allows only one before "etmp", so the
  // separator must not be doubled.
  test::ScopedEnv tmp("TMP", root_.string() + "/");
  // The resolver still answers, but with an empty folder; that is what makes MakeTemporary turn to
  // TMP.
  environment_.temp_folder.clear();
  FileObjectImpl* object = nullptr;
  ASSERT_EQ(CreateFileObject(locator(), &object), rc::kOk);
  ASSERT_EQ(object->MakeTemporary(), rc::kOk);
  oqa::types::u16string_t name;
  object->GetName(&name);
  const std::string name8(name.begin(), name.end());
  EXPECT_TRUE(std::regex_match(name8, std::regex(root_.string() + "/etmp.{6}"))) << name8;
  static_cast<oqa::IIO*>(object)->Release();
  EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(TemporaryFileTest, CreateTempFileReportsAMissingFolder) {
  oqa::types::u16string_t folder(test::U16(Path("missing")).c_str());
  EXPECT_EQ(CreateTempFile(u"etmp", folder), rc::kFileNotFound);
  // A failed call must leave the folder string as it was passed in.
  EXPECT_EQ(folder, test::U16(Path("missing")).c_str());
}

class DiskFactoryTest : public HelpersTest {};

// Covers both getters: each hands out an object factory only for its own class id, and that
// factory then makes the instance for a requested interface.
TEST_F(DiskFactoryTest, NothingIsImplementedAndGettersAnswerTheirIds) {
  objptr_t<oqa::IObjectFactory> maker;
  ASSERT_EQ(GetDiskFactoryObjectFactory(locator(), kDiskFactoryClassId, maker.put()), rc::kOk);
  objptr_t<oqa::IDiskFactory> disks;
  ASSERT_EQ(maker->CreateInstance(locator(), oqa::IDiskFactory::kIid, disks.put_void()), rc::kOk);
  objptr_t<oqa::IIO> io;
  EXPECT_EQ(disks->OpenLogicalDrive(u"/dev/sda1", 1, io.put()), rc::kNotImplemented);
  // Null arguments get the same answer as good ones, so no argument check comes before
  // kNotImplemented.
  EXPECT_EQ(disks->OpenPhysicalDrive(nullptr, 0, nullptr), rc::kNotImplemented);

  static const struct {
    oqa::clsid_t clsid;
    oqa::result_t expected;
  } cases[] = {
      {kFileFactoryClassId, rc::kOk},
      {kDiskFactoryClassId, rc::kNotImplemented},
      {0x12345678, rc::kNotImplemented},
  };
  // The file getter refuses the disk factory's id just like an unknown one and leaves the result
  // pointer empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clsid);
    objptr_t<oqa::IObjectFactory> factory;
    EXPECT_EQ(GetFileFactoryObjectFactory(locator(), c.clsid, factory.put()), c.expected);
    EXPECT_EQ(static_cast<bool>(factory), c.expected == rc::kOk);
  }
  objptr_t<oqa::IObjectFactory> files;
  ASSERT_EQ(GetFileFactoryObjectFactory(locator(), kFileFactoryClassId, files.put()), rc::kOk);
  objptr_t<oqa::IFileFactory> plain;
  EXPECT_EQ(files->CreateInstance(locator(), oqa::IFileFactory::kIid, plain.put_void()), rc::kOk);
  objptr_t<oqa::IObject> other;
  // The class id was right, but the interface is not one the file factory has, so the error is
  // kInterfaceNotSupported and not kNotImplemented.
  EXPECT_EQ(files->CreateInstance(locator(), oqa::IDiskFactory::kIid, other.put_void()),
            rc::kInterfaceNotSupported);
}

}  // namespace
}  // namespace oqa_helpers
