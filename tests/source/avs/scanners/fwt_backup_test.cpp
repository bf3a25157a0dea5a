// System-critical objects against a double of the engine side's FWT services: the two questions,
// reading a backup image, and restoring it over files in the test's folder, also with a failure
// at every step of the replacement.
#include "source/avs/scanners/fwt_backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "component/oqa_helpers/file_object.h"
#include "modules/api/providers/fwt.h"
#include "scanners_test_support.h"

namespace zeph::avs::test {
namespace {

// Widens byte by byte without decoding UTF-8, so the paths passed to it have to be ASCII, as the
// names made in this test are.
std::u16string WidePath(const std::string& path) {
  return std::u16string(path.begin(), path.end());
}

// Gives the digits alone, in lower case and without padding; the expected lines put the "0x" in
// front themselves.
std::string HexCode(oqa::result_t code) {
  std::ostringstream text;
  text << std::hex << static_cast<unsigned>(code);
  return text.str();
}

// The engine side's FWT service and backup provider with scripted answers.
class FwtDoubleImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                      public oqa::Implements<::fwt::IFwtService, ::fwt::IBackupProvider> {
 public:
  oqa::result_t Reserved3() override { return oqa::rc::kNotImplemented; }
  oqa::result_t Reserved4() override { return oqa::rc::kNotImplemented; }
  oqa::result_t IsFwtObject(oqa::IServiceLocator*, const char16_t*, bool* critical) override {
    // Counted before anything else, so that a test can prove that a refused call never got as far
    // as the service.
    ++questions;
    *critical = flag;
    // The flag and the answer are scripted apart, so a case can set the flag and still fail: the
    // caller then has to go by the answer.
    return answer;
  }
  oqa::result_t FindBackup(oqa::IServiceLocator*, const char16_t*, bool* found) override {
    ++questions;
    *found = flag;
    return answer;
  }
  // The image in memory, or (named) in the file backup_file that files opens: only such an I/O
  // tells its path.
  oqa::result_t GetBackup(oqa::IServiceLocator*, const char16_t*, oqa::IIO** out) override {
    // A scripted failure leaves the out pointer unwritten and makes no file.
    if (oqa::Failed(open_answer)) return open_answer;
    if (named) {
      // The temporary stream is destroyed at the end of this statement, which flushes and closes
      // the file before it is opened for reading below.
      std::ofstream(backup_file, std::ios::binary) << image;
      return files->CreateFile(WidePath(backup_file).c_str(), oqa::kAccessRead, oqa::kShareRead,
                               oqa::kOpenExisting, 0, out);
    }
    oqa::objptr_t<oqa::IIO> io;
    oqa::CreateSimpleObject<MemoryIoImpl>(io, nullptr, std::uint64_t{0});
    // The downcast holds because the object was created as a MemoryIoImpl just above; it is needed
    // to reach the data and the claimed size, which the interface doesn't show.
    auto* memory = static_cast<MemoryIoImpl*>(io.get());
    memory->data.assign(image.begin(), image.end());
    // The claimed size is independent of the data: 4 bytes claimed as 10 make an image that ends
    // early.
    memory->claimed_size = claimed;
    *out = io.detach();
    return oqa::rc::kOk;
  }

  // Shared by IsFwtObject and FindBackup; GetBackup goes by open_answer instead.
  oqa::result_t answer = oqa::rc::kOk;
  bool flag = false;
  int questions = 0;
  oqa::result_t open_answer = oqa::rc::kOk;
  std::string image;
  bool named = false;
  std::uint64_t claimed = 0;  // what the size is said to be, 0 for the image's size
  // Borrowed from the fixture, which keeps the owning pointer. It is needed only when named is
  // set.
  oqa::IFileFactory* files = nullptr;
  std::string backup_file;
};
using FwtDouble = oqa::AutoObject<FwtDoubleImpl>;

// One double stands behind both service interfaces in the environment's locator. Objects to
// restore lie in folder_, and each test scripts the double's public fields before it calls the
// code under test.
class FwtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = oqa::test::MakeTempFolder("fwt");
    Offer(true);
    ASSERT_EQ(oqa::CreateObject<oqa_helpers::FileFactoryImpl>(&env_.locator, files_), oqa::rc::kOk);
    // Kept apart from folder_, because tests compare the names in folder_ with exactly {"object"}
    // to show that no temporary file was left behind; an image lying there would spoil that check.
    backups_ = oqa::test::MakeTempFolder("fwt-backups");
    fwt_.files = files_.get();
    fwt_.backup_file = backups_ + "/image";
  }
  void TearDown() override {
    oqa::test::RemoveTempFolder(folder_);
    oqa::test::RemoveTempFolder(backups_);
  }

  // Erases both entries first, so it can be called again at any time in a test; with false the
  // locator is left with neither service.
  void Offer(bool on) {
    env_.locator.services.erase(::fwt::IFwtService::kIid);
    env_.locator.services.erase(::fwt::IBackupProvider::kIid);
    if (!on) return;
    // The cast picks the base that belongs to the interface, since the double derives from two of
    // them and their addresses within the object differ.
    env_.locator.services[::fwt::IFwtService::kIid] = static_cast<::fwt::IFwtService*>(&fwt_);
    env_.locator.services[::fwt::IBackupProvider::kIid] =
        static_cast<::fwt::IBackupProvider*>(&fwt_);
  }

  // The name may contain a subfolder, which has to exist already. The mode is set after the bytes
  // are written, because chmod isn't subject to the umask and a write can clear a set-user-ID bit.
  std::string WriteObject(const std::string& name, const std::string& bytes, mode_t mode) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }
  // The I/O stays on the file that was opened, even when its path is later given to another one;
  // the tests that swap names rely on this.
  oqa::objptr_t<oqa::IIO> Open(const std::string& path) {
    oqa::objptr_t<oqa::IIO> io;
    EXPECT_EQ(files_->CreateFile(WidePath(path).c_str(), oqa::kAccessRead, oqa::kShareRead,
                                 oqa::kOpenExisting, 0, io.put()),
              oqa::rc::kOk);
    return io;
  }
  // Opened at its end, so that the position gives the size to read; the file has to exist.
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }
  // Uses lstat, so a link found in the object's place would be reported as itself and not as the
  // file it leads to.
  static struct stat Status(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
  }
  // Hidden names are kept too, so a leftover temporary file shows up whatever it is called.
  std::set<std::string> FolderNames() const {
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder_.c_str())) {
      while (const dirent* entry = ::readdir(dir)) names.insert(entry->d_name);
      ::closedir(dir);
    }
    names.erase(".");
    names.erase("..");
    return names;
  }
  // Keeps just the lines with this prefix, in which the tests compare texts, so other traces don't
  // disturb them.
  std::vector<std::string> FwtLines() { return LinesWith(env_.tracer, "zph: fwt: "); }

  // Declared first and so destroyed last: files_ was created with this environment's locator and
  // is released before it.
  AvsEnvironment env_;
  FwtDouble fwt_;
  oqa::objptr_t<oqa::IFileFactory> files_;
  std::string folder_;
  std::string backups_;  // where the named images lie
};

TEST_F(FwtTest, QuestionsAnswerWhatTheServiceSays) {
  using Question = oqa::result_t (*)(oqa::IServiceLocator*, const char16_t*, bool*);
  static const struct {
    const char* name;
    // Both questions have the same signature, so one table can drive either through a pointer.
    Question ask;
    bool offered;
    // What the double returns, against the result expected from the function under test. The two
    // differ just in the cases where no service is offered and the double is never reached.
    oqa::result_t answer;
    bool flag;
    oqa::result_t result;
    std::vector<std::string> lines;
  } cases[] = {
      {"critical",
       &fwt::IsFwtObject,
       true,
       oqa::rc::kOk,
       true,
       oqa::rc::kOk,
       {"zph: fwt: Check object </etc/x>", "zph: fwt: Object is FWT"}},
      {"not critical",
       &fwt::IsFwtObject,
       true,
       oqa::rc::kOk,
       false,
       oqa::rc::kOk,
       {"zph: fwt: Check object </etc/x>", "zph: fwt: Object isn't FWT"}},
      {"no FWT service",
       &fwt::IsFwtObject,
       false,
       oqa::rc::kOk,
       false,
       oqa::rc::kInterfaceNotSupported,
       {"zph: fwt: Check object </etc/x>", "zph: fwt: Can't query FWT with error 0x80000001"}},
      {"failing FWT service",
       &fwt::IsFwtObject,
       true,
       oqa::rc::kAccessDenied,
       true,
       oqa::rc::kAccessDenied,
       {"zph: fwt: Check object </etc/x>",
        "zph: fwt: Can't check FWT status with error 0x80000045"}},
      {"backup found",
       &fwt::FindBackup,
       true,
       oqa::rc::kOk,
       true,
       oqa::rc::kOk,
       {"zph: fwt: Find backup for </etc/x>", "zph: fwt: Find backup result 1"}},
      {"no backup",
       &fwt::FindBackup,
       true,
       oqa::rc::kOk,
       false,
       oqa::rc::kOk,
       {"zph: fwt: Find backup for </etc/x>", "zph: fwt: Find backup result 0"}},
      {"no backup provider",
       &fwt::FindBackup,
       false,
       oqa::rc::kOk,
       false,
       oqa::rc::kInterfaceNotSupported,
       {"zph: fwt: Find backup for </etc/x>",
        "zph: fwt: Can't query FWT backup provider with error 0x80000001"}},
      {"failing backup provider",
       &fwt::FindBackup,
       true,
       oqa::rc::kNotFound,
       true,
       oqa::rc::kNotFound,
       {"zph: fwt: Find backup for </etc/x>", "zph: fwt: Can't find backup with error 0x8000004c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.tracer.lines.clear();
    Offer(c.offered);
    fwt_.answer = c.answer;
    fwt_.flag = c.flag;
    // Starts as the opposite of the scripted flag, so the comparison after a success proves that
    // the function wrote its answer.
    bool flag = !c.flag;
    EXPECT_EQ(c.ask(&env_.locator, u"/etc/x", &flag), c.result);
    // The whole list is compared, so an extra, missing or reordered line fails the case.
    EXPECT_EQ(FwtLines(), c.lines);
    // After a failure the value of the flag is left open, and callers shouldn't count on it.
    if (oqa::Succeeded(c.result)) {
      EXPECT_EQ(flag, c.flag);
    }
  }

  // Missing arguments are refused before the answer is touched or anything is asked.
  Offer(true);
  // The cases above have raised the counter, so it is cleared to count the refused calls alone.
  fwt_.questions = 0;
  for (const Question ask : {&fwt::IsFwtObject, &fwt::FindBackup}) {
    bool flag = true;
    EXPECT_EQ(ask(&env_.locator, u"", &flag), oqa::rc::kInvalidArgument);
    EXPECT_EQ(ask(&env_.locator, nullptr, &flag), oqa::rc::kInvalidArgument);
    EXPECT_EQ(ask(nullptr, u"/etc/x", &flag), oqa::rc::kInvalidArgument);
    EXPECT_EQ(ask(&env_.locator, u"/etc/x", nullptr), oqa::rc::kInvalidArgument);
    // The flag went in as true, so it would show if a refused call had reset it to false first.
    EXPECT_TRUE(flag);
  }
  EXPECT_EQ(fwt_.questions, 0);
}

TEST_F(FwtTest, BackupImageIsReadWholeWithinItsLimits) {
  static const struct {
    const char* name;
    std::uint64_t size;
    // Lets the upper limit be tested without a huge buffer: the case claims 0x3200001 bytes, one
    // more than the 50 MiB allowed, over a single byte of data.
    std::uint64_t claimed;
    bool named;
    oqa::result_t open;
    oqa::result_t result;
    // Null where the case has no particular last line to check.
    const char* line;  // the last line
  } cases[] = {
      {"named image", 70000, 0, true, 0, oqa::rc::kOk, nullptr},
      {"image without a descriptor", 4096, 0, false, 0, oqa::rc::kOk, nullptr},
      {"one byte too many", 1, fwt::kMaxBackupImageSize + 1, false, 0, oqa::rc::kInvalidSize,
       "zph: fwt: Invalid backup file size = 0x3200001"},
      {"empty image", 0, 0, true, 0, oqa::rc::kInvalidSize,
       "zph: fwt: Invalid backup file size = 0x0"},
      {"fewer bytes than promised", 4, 10, false, 0, oqa::rc::kInvalidResult,
       "zph: fwt: Image size check failed 0xa 0x4"},
      {"no backup", 4, 0, true, oqa::rc::kNotFound, oqa::rc::kNotFound,
       "zph: fwt: Can't open backup io with error 0x8000004c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.tracer.lines.clear();
    fwt_.image.assign(c.size, '\0');
    // Marks bytes at offsets 0, 4093, 8186 and so on with changing values (0, 125, 122). The step
    // is no multiple of a usual block size, so blocks that are lost, repeated or swapped while
    // reading don't compare equal.
    for (std::size_t i = 0; i < fwt_.image.size(); i += 4093) {
      fwt_.image[i] = static_cast<char>(i % 128);
    }
    fwt_.claimed = c.claimed;
    fwt_.named = c.named;
    fwt_.open_answer = c.open;
    oqa::types::vector_t<std::uint8_t> image(&env_.allocator);
    EXPECT_EQ(fwt::GetBackupImage(&env_.locator, u"/usr/bin/x", &image), c.result);
    const std::vector<std::string> lines = FwtLines();
    // Stops the test here if nothing was traced, since front() and back() below need at least one
    // line.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "zph: fwt: Get FWT backup image for </usr/bin/x>");
    const bool named_line =
        std::find(lines.begin(), lines.end(),
                  "zph: fwt: Backup I/O path is <" + fwt_.backup_file + ">") != lines.end();
    // The path line is due exactly when a named image was opened. The in-memory image has no path
    // to tell, and the "no backup" case is named but fails before there is an I/O.
    EXPECT_EQ(named_line, c.named && oqa::Succeeded(c.open));
    if (c.line) {
      EXPECT_EQ(lines.back(), c.line);
    }
    if (oqa::Succeeded(c.result)) {
      // Has to stop the test on a mismatch: the comparison below reads image.size() bytes from the
      // scripted image and would run past its end if the result were longer.
      ASSERT_EQ(image.size(), c.size);
      EXPECT_TRUE(std::equal(image.begin(), image.end(), fwt_.image.begin()));
    }
  }
}

TEST_F(FwtTest, RestoreReplacesTheFileUnderANewInode) {
  static const struct {
    const char* name;
    // The first case sits exactly on the size limit, which is still accepted. In the second, 12
    // bytes replace 100000, so any tail of the old object would show in the contents.
    std::uint64_t imageSize;
    std::uint64_t objectSize;
  } cases[] = {
      {"largest image", fwt::kMaxBackupImageSize, 7},
      {"object longer than its image", 12, 100000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.tracer.lines.clear();
    fwt_.image = std::string(c.imageSize, 'b');
    // The mode includes the set-user-ID bit, so that more than the plain permission bits has to be
    // carried over.
    const std::string path = WriteObject("object", std::string(c.objectSize, 'x'), 04751);
    // Giving a file away needs root; for other users the owner checks below compare the user's own
    // IDs.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
    }
    // Read after chown, which can itself drop the set-user-ID bit: the restored file is held to
    // what the object really had at the time of the call.
    const struct stat before = Status(path);
    const oqa::objptr_t<oqa::IIO> io = Open(path);
    ASSERT_EQ(fwt::RestoreBackupImage(&env_.locator, io.get()), oqa::rc::kOk);
    const struct stat after = Status(path);
    EXPECT_EQ(Contents(path), fwt_.image);
    // A different inode shows that a new file took the name and the old one wasn't overwritten in
    // place. The old file is still held open by io, so its number can't have been reused.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(FolderNames(), std::set<std::string>{"object"});
    const std::vector<std::string> lines = FwtLines();
    EXPECT_EQ(lines.front(), "zph: fwt: Restore backup image for file <" + path + ">...");
    EXPECT_EQ(lines.back(), "zph: fwt: Backup image was restored");
  }
}

// Fails the one step it is told to, with the errno a real failure would leave.
class FailingRestoreCalls : public fwt::RestoreSystemCalls {
 public:
  // Most steps make a call fail. Two don't: kNoProgress has a write succeed with 0 bytes, and
  // kSwapped has a status succeed with another inode number.
  enum Step {
    kWalk,
    kFolder,
    kStatus,
    kCreate,
    kWrite,
    kNoProgress,
    kOwner,
    kMode,
    kSync,
    kSwapped,
    kRename
  };
  explicit FailingRestoreCalls(Step step) : step_(step) {}

  // The root of the walk ("/") is opened by OpenAt, every folder below by OpenDirectoryAt.
  int OpenAt(int folder, const char* name, int flags, mode_t mode) const noexcept override {
    // OpenAt serves two steps, told apart by O_CREAT: with it the new image file is made, without
    // it the walk's starting folder is opened. Any other step matches neither kind and goes
    // through to the real call.
    const Step kind = (flags & O_CREAT) ? kCreate : kFolder;
    if (kind == step_) return Fail(kind == kCreate ? ENOSPC : EACCES);
    return RestoreSystemCalls::OpenAt(folder, name, flags, mode);
  }
  int OpenDirectoryAt(int folder, const char* name) const noexcept override {
    if (step_ == kWalk) return Fail(EACCES);
    return RestoreSystemCalls::OpenDirectoryAt(folder, name);
  }
  int StatAt(int folder, const char* name, struct stat* out, int flags) const noexcept override {
    // Calls are told apart by their count: the first can fail as the object's status, the second
    // can report a different inode. A further StatAt call in the restore would shift these numbers
    // and need changes here.
    ++stats_;
    if (step_ == kStatus && stats_ == 1) return Fail(ENOENT);
    const int r = RestoreSystemCalls::StatAt(folder, name, out, flags);
    // The real status is taken and just its inode number changed, so the name seems to belong to
    // another file while the folder stays as it is.
    if (step_ == kSwapped && stats_ == 2) ++out->st_ino;
    return r;
  }
  ssize_t Write(int fd, const void* data, std::size_t size) const noexcept override {
    if (step_ == kWrite) return Fail(EIO);
    // Not an error, so errno says nothing; the writer has to notice the missing progress itself,
    // or a loop that writes until all is done would never end.
    if (step_ == kNoProgress) return 0;
    return RestoreSystemCalls::Write(fd, data, size);
  }
  int ChangeOwner(int fd, uid_t owner, gid_t group) const noexcept override {
    return step_ == kOwner ? Fail(EPERM) : RestoreSystemCalls::ChangeOwner(fd, owner, group);
  }
  int ChangeMode(int fd, mode_t mode) const noexcept override {
    return step_ == kMode ? Fail(EPERM) : RestoreSystemCalls::ChangeMode(fd, mode);
  }
  int Sync(int fd) const noexcept override {
    return step_ == kSync ? Fail(EIO) : RestoreSystemCalls::Sync(fd);
  }
  int RenameAt(int folder, const char* from, const char* to) const noexcept override {
    return step_ == kRename ? Fail(EXDEV) : RestoreSystemCalls::RenameAt(folder, from, to);
  }

 private:
  // Behaves as a failing system call does, with -1 and errno set; the expected results are derived
  // from that errno, for example ENOSPC gives kOutOfSpace.
  static int Fail(int error) noexcept {
    errno = error;
    return -1;
  }
  Step step_;
  // Mutable because the overridden calls are const. It is never reset, so one object serves one
  // restore.
  mutable int stats_ = 0;
};

TEST_F(FwtTest, FailureAtAnyStepLeavesTheObjectAsItWas) {
  // These 32 bytes are the 0x20 in the expected line of the case without progress.
  fwt_.image = std::string(32, 'b');
  const std::string old_bytes = "the object as it was found, longer than its image";
  const std::string path = WriteObject("object", old_bytes, 0640);
  const struct stat before = Status(path);
  // One I/O serves all the cases, which works because each must leave the object in place; a case
  // that replaced it would make the later ones fail as well.
  const oqa::objptr_t<oqa::IIO> io = Open(path);
  // Not static, unlike the tables above, because some expected lines are built from this run's
  // path and from computed error codes.
  const struct {
    const char* name;
    FailingRestoreCalls::Step step;
    oqa::result_t result;
    std::string line;
  } cases[] = {
      {"walk", FailingRestoreCalls::kWalk, oqa::rc::kAccessDenied,
       "zph: fwt: Can't open folder of file with error 0x80000045"},
      {"folder", FailingRestoreCalls::kFolder, oqa::rc::kAccessDenied,
       "zph: fwt: Can't open folder of file with error 0x80000045"},
      {"status", FailingRestoreCalls::kStatus, oqa::ResultFromErrno(ENOENT),
       "zph: fwt: Can't get file status with error 0x" + HexCode(oqa::ResultFromErrno(ENOENT))},
      {"create", FailingRestoreCalls::kCreate, oqa::rc::kOutOfSpace,
       "zph: fwt: Can't create backup image file with error 0x80000062"},
      {"write", FailingRestoreCalls::kWrite, oqa::rc::kMediaError,
       "zph: fwt: Can't write backup image file with error 0x80000059"},
      {"write without progress", FailingRestoreCalls::kNoProgress, oqa::rc::kInvalidResult,
       "zph: fwt: Can't write 0x20 bytes into backup image (real count 0x0)"},
      {"owner", FailingRestoreCalls::kOwner, oqa::rc::kAccessDenied,
       "zph: fwt: Can't set owner and mode of backup image file with error 0x80000045"},
      {"mode", FailingRestoreCalls::kMode, oqa::rc::kAccessDenied,
       "zph: fwt: Can't set owner and mode of backup image file with error 0x80000045"},
      {"sync", FailingRestoreCalls::kSync, oqa::rc::kMediaError,
       "zph: fwt: Can't sync backup image file with error 0x80000059"},
      {"name given to another file", FailingRestoreCalls::kSwapped, oqa::rc::kAccessDenied,
       "zph: fwt: File <" + path + "> isn't the object to restore"},
      {"rename", FailingRestoreCalls::kRename, oqa::ResultFromErrno(EXDEV),
       "zph: fwt: Can't replace file with backup image with error 0x" +
           HexCode(oqa::ResultFromErrno(EXDEV))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.tracer.lines.clear();
    // Made anew for each case, so that the count of status calls starts at 0.
    const FailingRestoreCalls calls(c.step);
    EXPECT_EQ(fwt::RestoreBackupImage(&env_.locator, io.get(), calls), c.result);
    EXPECT_EQ(Contents(path), old_bytes);
    // The same bytes could also come from a copy put back; the unchanged inode shows that the
    // object itself was never replaced.
    EXPECT_EQ(Status(path).st_ino, before.st_ino);
    // Also covers the cases that fail after the image file was created, such as sync or rename:
    // that file has to be removed again.
    EXPECT_EQ(FolderNames(), std::set<std::string>{"object"});
    ASSERT_FALSE(FwtLines().empty());
    EXPECT_EQ(FwtLines().back(), c.line);
  }
}

// A folder of the object's path swapped for a link since the object was opened: the walk from
// "/" passes no link that a user can have made, so the file behind it keeps its bytes.
TEST_F(FwtTest, RestoreReachesNothingThroughASwappedFolder) {
  fwt_.image = "image";
  ASSERT_EQ(::mkdir((folder_ + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((folder_ + "/elsewhere").c_str(), 0755), 0);
  const std::string path = WriteObject("sub/object", "found", 0644);
  const std::string outside = WriteObject("elsewhere/object", "precious", 0644);
  // Opened before the folders change, so the I/O stays on the object that ends up in "moved".
  const oqa::objptr_t<oqa::IIO> io = Open(path);
  ASSERT_EQ(::rename((folder_ + "/sub").c_str(), (folder_ + "/moved").c_str()), 0);
  // From here on the old path leads to elsewhere/object, so a restore that simply followed the
  // path would replace that file.
  ASSERT_EQ(::symlink((folder_ + "/elsewhere").c_str(), (folder_ + "/sub").c_str()), 0);
  // Everyone may now write to the folder, as in /tmp, so a link in it counts as one that others
  // can have made, which is the refusal expected below.
  ASSERT_EQ(::chmod(folder_.c_str(), 01777), 0);
  EXPECT_EQ(fwt::RestoreBackupImage(&env_.locator, io.get()), oqa::rc::kObjectChanged);
  EXPECT_EQ(FwtLines().back(), "zph: fwt: Can't open folder of file <" + path +
                                   ">: a folder of its path is a link that others can have made "
                                   "<sub>");
  EXPECT_EQ(Contents(outside), "precious");
  // The object itself, now under its new folder name, must be untouched as well, though the I/O is
  // still open on it.
  EXPECT_EQ(Contents(folder_ + "/moved/object"), "found");
  // Takes the folder back to its owner alone before TearDown removes it.
  ASSERT_EQ(::chmod(folder_.c_str(), 0700), 0);
}

TEST_F(FwtTest, RestoreRefusesAnObjectItCannotVouchFor) {
  fwt_.image = "image";
  const std::string path = WriteObject("object", "found", 0644);
  const oqa::objptr_t<oqa::IIO> io = Open(path);
  // The name now belongs to another file than the one the I/O is open on.
  const std::string other = WriteObject("other", "someone else's", 0644);
  // The rename puts the other file's inode under the object's name, while io stays open on the old
  // file, which has no name any more. It also uses up the name "other", so one name is expected in
  // the folder below.
  ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
  EXPECT_EQ(fwt::RestoreBackupImage(&env_.locator, io.get()), oqa::rc::kAccessDenied);
  EXPECT_EQ(FwtLines().back(), "zph: fwt: File <" + path + "> isn't the object to restore");
  EXPECT_EQ(Contents(path), "someone else's");
  EXPECT_EQ(FolderNames(), std::set<std::string>{"object"});

  // An I/O that names no file, and missing arguments.
  MemoryIo bare(4);
  // The in-memory I/O has no file descriptor to offer, so there is nothing to tell which file
  // should be replaced.
  EXPECT_EQ(fwt::RestoreBackupImage(&env_.locator, &bare), oqa::rc::kInterfaceNotSupported);
  EXPECT_EQ(FwtLines().back(),
            "zph: fwt: Can't query file descriptor from I/O with error 0x80000001");
  EXPECT_EQ(fwt::RestoreBackupImage(nullptr, io.get()), oqa::rc::kInvalidArgument);
  EXPECT_EQ(fwt::RestoreBackupImage(&env_.locator, nullptr), oqa::rc::kInvalidArgument);

  // An image outside the limits leaves the object alone.
  for (const std::uint64_t claimed : {fwt::kMaxBackupImageSize + 1, std::uint64_t{0}}) {
    SCOPED_TRACE(claimed);
    // For a claimed size of 0 the image has to be really empty, because the double takes 0 to mean
    // the image's own size; the oversized case needs just one byte behind its claim.
    fwt_.image.assign(claimed ? 1 : 0, 'b');
    fwt_.claimed = claimed;
    // Opened afresh, because io is still on the file that lost its name and would be refused for
    // that; with this one the image's size is the reason for the refusal.
    const oqa::objptr_t<oqa::IIO> current = Open(path);
    EXPECT_EQ(fwt::RestoreBackupImage(&env_.locator, current.get()), oqa::rc::kInvalidSize);
    // The last line comes from the restore, which passes on the code of the failed image read:
    // 0x8000005c is the kInvalidSize checked above.
    EXPECT_EQ(FwtLines().back(), "zph: fwt: Can't get file backup with error 0x8000005c");
    EXPECT_EQ(Contents(path), "someone else's");
  }
}

}  // namespace
}  // namespace zeph::avs::test
