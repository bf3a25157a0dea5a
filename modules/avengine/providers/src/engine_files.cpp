// The engine side's file objects and its file and disk factories.
#include "engine_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ios>

#include "component/oqa/system/datetime.h"
#include "component/oqa/tracer/trace_stream.h"
#include "fs_util.h"

namespace avengine::providers {

namespace rc = oqa::rc;
using oqa::result_t;

// Provides the file and boot record objects that scans read and cures change. EngineFileImpl
// serves both through one interface, and OpenFile or OpenDisk must succeed before any I/O. Both
// open read-only and keep the inode facts seen at that moment. ChangeAccessMode reopens a file for
// writing, and DeleteIfSame unlinks it, only while its path still leads to the same folder and
// file. FileFactory and DiskFactory offer these objects as services, while OpenEngineFileFor can
// also ask for write access and set the root below which Delete works.
#define FF_TAG "zph: avengine: ff: "
#define BOOT_TAG "zph: avengine: boot: "

namespace {

// Matched against the start of names in <sys>/block. Devices such as loop0 or dm-0 match none of
// them and are left out of the boot scan.
constexpr const char* kDiskPrefixes[] = {"sd", "nvme", "vd", "xvd", "hd", "mmcblk"};

bool IsDiskName(const std::string& name) {
  return std::any_of(std::begin(kDiskPrefixes), std::end(kDiskPrefixes),
                     [&](const char* p) { return name.rfind(p, 0) == 0; });
}

// Only whole seconds are converted; the nanosecond part of the time is dropped.
std::uint64_t FileTime(const struct timespec& t) {
  return static_cast<std::uint64_t>(t.tv_sec) * oqa::datetime::kTicksPerSecond +
         oqa::datetime::kFileTimeOffset;
}

}  // namespace

// Lists each disk followed by its partitions. A record holds the name shown to callers, always
// below /dev, and the device actually opened, below roots.dev; the two differ when the roots point
// at a fixture tree.
std::vector<BootRecord> EnumerateBootRecords(const ProviderRoots& roots) {
  std::vector<BootRecord> records;
  const std::string block = JoinPath(roots.sys, "/block");
  for (const std::string& disk : ListFolder(block)) {
    if (!IsDiskName(disk)) continue;
    records.push_back({"/dev/" + disk, JoinPath(roots.dev, "/" + disk), 3});
    for (const std::string& part : ListFolder(block + "/" + disk)) {
      struct stat st {};
      const std::string marker = block + "/" + disk + "/" + part + "/partition";
      // sysfs gives a partition's folder a "partition" file. For disk sda this accepts sda1 and
      // passes over folders such as queue or holders.
      if (part.rfind(disk, 0) == 0 && ::stat(marker.c_str(), &st) == 0) {
        records.push_back({"/dev/" + part, JoinPath(roots.dev, "/" + part), 2});
      }
    }
  }
  return records;
}

EngineFileImpl::EngineFileImpl(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {
  // The result is not checked here; the property methods test bag_ and give kNotInitialized when
  // it is empty.
  oqa::CreatePropertyBag(nullptr, oqa::IPropertyBag::kIid, bag_.put_void());
}

EngineFileImpl::~EngineFileImpl() {
  // Deletion comes before the close: while fd_ is open the inode can't be freed and its number
  // given to a new file, so the identity check in DeleteIfSame stays meaningful.
  if (delete_on_close_) DeleteIfSame();
  if (fd_ >= 0) ::close(fd_);
}

const char* EngineFileImpl::Tag() const noexcept { return disk_ ? BOOT_TAG : FF_TAG; }

// Traces the reason with the path and gives kAccessDenied, so a caller can return the result
// directly.
result_t EngineFileImpl::Refuse(const char* what) {
  OQA_TRACE(GetTracer(), oqa::tracer::kTraceError) << Tag() << what << " <" << path_.c_str() << ">";
  return rc::kAccessDenied;
}

result_t EngineFileImpl::OpenFile(const std::string& path) {
  auto parent = PinParent(path);
  if (!parent) return errno == ENOENT ? rc::kNotFound : rc::kAccessDenied;
  // Opened by name inside the pinned folder, so a later change to the folders above can't redirect
  // it. O_NOFOLLOW makes a symbolic link in the last place fail.
  UniqueFd fd(::openat(parent->folder.get(), parent->name.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return errno == ENOENT ? rc::kNotFound : rc::kAccessDenied;
  // Folders, devices, sockets and pipes are refused. This also fills file_stat_, the identity that
  // later reopening and deletion are checked against.
  if (::fstat(fd.get(), &file_stat_) != 0 || !S_ISREG(file_stat_.st_mode)) {
    return rc::kAccessDenied;
  }
  // Reads must block like any file read; the flag only kept a FIFO from stalling the open.
  ::fcntl(fd.get(), F_SETFL, 0);
  // Set once nothing more can fail: the folder's identity is the second half of what
  // ChangeAccessMode and DeleteIfSame compare.
  folder_stat_ = parent->folder_stat;
  path_ = path;
  fd_ = fd.release();
  return rc::kOk;
}

// name is what GetName and the traces show; device is the path that is opened.
result_t EngineFileImpl::OpenDisk(const std::string& name, const std::string& device) {
  UniqueFd fd(::open(device.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno == ENOENT ? rc::kNotFound : rc::kAccessDenied;
  if (::fstat(fd.get(), &file_stat_) != 0) return rc::kAccessDenied;
  std::uint64_t size = 0;
  // A regular file may stand in for a device, as in a fixture tree. A block device has no useful
  // st_size, so its size comes from the BLKGETSIZE64 ioctl.
  if (S_ISREG(file_stat_.st_mode)) {
    size = static_cast<std::uint64_t>(file_stat_.st_size);
  } else if (!S_ISBLK(file_stat_.st_mode) || ::ioctl(fd.get(), BLKGETSIZE64, &size) != 0) {
    return rc::kAccessDenied;
  }
  disk_ = true;
  // The readable part is the smaller of the two: a device of 10240 bytes gives a window of 10240,
  // a large disk gives kBootRecordWindow.
  window_ = std::min(size, kBootRecordWindow);
  path_ = name;
  fd_ = fd.release();
  return rc::kOk;
}

result_t EngineFileImpl::Read(void* buffer, std::uint32_t size, std::uint32_t* read) try {
  if (!buffer && size) return rc::kInvalidArgument;
  if (read) *read = 0;
  std::uint64_t want = size;
  // Cuts a disk read at the window. With a window of 65536 and pos_ at 65000, a request for 4096
  // bytes becomes 536. The comparison comes first because window_ - pos_ is unsigned and would
  // wrap past the end.
  if (disk_) want = pos_ >= window_ ? 0 : std::min<std::uint64_t>(want, window_ - pos_);
  std::uint64_t got = 0;
  // pread may return fewer bytes than asked, so the loop runs until the request is met or the end
  // is reached. A short count with kOk therefore means the end.
  while (got < want) {
    const ssize_t n =
        ::pread(fd_, static_cast<char*>(buffer) + got, want - got, static_cast<off_t>(pos_ + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      // pos_ has not moved and *read is still 0, so bytes already copied into the buffer don't
      // count.
      return rc::kUnexpected;
    }
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  pos_ += got;
  if (read) *read = static_cast<std::uint32_t>(got);
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t EngineFileImpl::Write(const void* data, std::uint32_t size, std::uint32_t* written) try {
  if (written) *written = 0;
  // Needs an earlier ChangeAccessMode to write access; a disk never gets it.
  if (disk_ || !(access_ & oqa::kAccessWrite)) return rc::kAccessDenied;
  if (!data && size) return rc::kInvalidArgument;
  std::uint64_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd_, static_cast<const char*>(data) + done, size - done,
                               static_cast<off_t>(pos_ + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Unlike Read, an error keeps what was done: pos_ and *written cover the bytes that reached
      // the file, and the result below tells the caller that it was not all of them.
      break;
    }
    done += static_cast<std::uint64_t>(n);
  }
  pos_ += done;
  if (written) *written = static_cast<std::uint32_t>(done);
  return done == size ? rc::kOk : static_cast<result_t>(0x80000062);
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t EngineFileImpl::Seek(std::uint32_t origin, std::int64_t offset,
                              std::uint64_t* position) try {
  std::uint64_t size = 0;
  GetSize(&size);
  std::int64_t base = 0;
  if (origin == oqa::kSeekCurrent) {
    base = static_cast<std::int64_t>(pos_);
  } else if (origin == oqa::kSeekEnd) {
    base = static_cast<std::int64_t>(size);
  } else if (origin != oqa::kSeekBegin) {
    return rc::kInvalidArgument;
  }
  // The position may go back to 0 but not before it: from base 100, -100 gives 0 and -101 is
  // refused. Moving past the end is allowed, and a Read there returns 0 bytes.
  if (offset < 0 && -offset > base) return rc::kInvalidArgument;
  pos_ = static_cast<std::uint64_t>(base + offset);
  if (position) *position = pos_;
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t EngineFileImpl::GetPos(std::uint64_t* position) {
  if (!position) return rc::kInvalidArgument;
  *position = pos_;
  return rc::kOk;
}

result_t EngineFileImpl::GetSize(std::uint64_t* size) {
  if (!size) return rc::kInvalidArgument;
  // A disk reports its window, not its capacity, so a caller that reads up to the size, or seeks
  // from the end, stays inside the boot record.
  if (disk_) {
    *size = window_;
    return rc::kOk;
  }
  // Asked afresh instead of taken from file_stat_, because Write and SetSize can change the size
  // after the open.
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return rc::kUnexpected;
  *size = static_cast<std::uint64_t>(st.st_size);
  return rc::kOk;
}

result_t EngineFileImpl::SetSize(std::int64_t size) {
  if (disk_ || !(access_ & oqa::kAccessWrite)) return rc::kAccessDenied;
  if (size < 0) return rc::kInvalidArgument;
  // pos_ is left alone, so after a cut it may lie past the new end.
  return ::ftruncate(fd_, size) == 0 ? rc::kOk : rc::kAccessDenied;
}

result_t EngineFileImpl::Flush() {
  // Without write access this object has written nothing since its last reopen, so success is
  // returned without a sync.
  if (!(access_ & oqa::kAccessWrite)) return rc::kOk;
  return ::fsync(fd_) == 0 ? rc::kOk : rc::kUnexpected;
}

result_t EngineFileImpl::GetName(oqa::types::u16string_t* name) try {
  if (!name) return rc::kInvalidArgument;
  const std::u16string wide = PathToUtf16(path_);
  name->assign(wide.data(), wide.size());
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t EngineFileImpl::GetAttributes(std::uint32_t* attributes) {
  if (!attributes) return rc::kInvalidArgument;
  *attributes = file_stat_.st_mode;
  return rc::kOk;
}
result_t EngineFileImpl::GetCreationTime(std::uint64_t* time) {
  if (!time) return rc::kInvalidArgument;
  *time = FileTime(file_stat_.st_ctim);
  return rc::kOk;
}
// Taken from the facts saved at open, so a write made through this object doesn't show here;
// GetIdentity is the one that looks again.
result_t EngineFileImpl::GetLastWriteTime(std::uint64_t* time) {
  if (!time) return rc::kInvalidArgument;
  *time = FileTime(file_stat_.st_mtim);
  return rc::kOk;
}
result_t EngineFileImpl::GetLastAccessTime(std::uint64_t* time) {
  if (!time) return rc::kInvalidArgument;
  *time = FileTime(file_stat_.st_atim);
  return rc::kOk;
}
// The engine side changes no file facts: cures write contents only.
result_t EngineFileImpl::SetAttributes(std::uint32_t) { return rc::kNotSupported; }
result_t EngineFileImpl::SetCreationTime(const std::uint64_t*) { return rc::kNotSupported; }
result_t EngineFileImpl::SetLastWriteTime(const std::uint64_t*) { return rc::kNotSupported; }
result_t EngineFileImpl::SetLastAccessTime(const std::uint64_t*) { return rc::kNotSupported; }

result_t EngineFileImpl::GetIdentity(oqa::FileIdentity* identity) {
  if (!identity) return rc::kInvalidArgument;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return rc::kUnexpected;
  identity->dev = st.st_dev;
  identity->ino = st.st_ino;
  identity->size = static_cast<std::uint64_t>(st.st_size);
  // Seconds and nanoseconds are joined into one number, 5 s and 7 ns giving 5000000007, so two
  // changes within the same second can still differ.
  identity->mtime = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
  identity->ctime = st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec;
  return rc::kOk;
}

result_t EngineFileImpl::GetAccessMode(std::uint32_t* access) {
  if (!access) return rc::kInvalidArgument;
  *access = access_;
  return rc::kOk;
}

result_t EngineFileImpl::GetSupportedAccessModes(std::uint32_t* access) {
  if (!access) return rc::kInvalidArgument;
  *access = disk_ ? oqa::kAccessRead : oqa::kAccessReadWrite;
  return rc::kOk;
}

// Write access reopens the same inode through its folder as it stands now: a folder that became
// a link, or a file that was replaced, is refused rather than followed.
result_t EngineFileImpl::ChangeAccessMode(std::uint32_t access) try {
  // At least one of the read and write bits must be set, and no other bit may be.
  if (access == 0 || (access & ~oqa::kAccessReadWrite) != 0) return rc::kInvalidArgument;
  if (disk_ && (access & oqa::kAccessWrite)) {
    OQA_TRACE(GetTracer(), oqa::tracer::kTraceError) << BOOT_TAG "Disk writes are not supported";
    return rc::kAccessDenied;
  }
  // Asking for the mode already held does no reopening and no identity check.
  if (access == access_) return rc::kOk;
  auto parent = PinParent(path_);
  // The path is walked again and its folder compared with the one seen at open; the same path text
  // alone proves nothing.
  if (!parent || !SameInode(parent->folder_stat, folder_stat_)) {
    return Refuse("Folder changed since the file was opened, write access refused");
  }
  // A request for write alone still opens for both, because Read uses the same descriptor.
  const int flags = (access & oqa::kAccessWrite) ? O_RDWR : O_RDONLY;
  // O_NONBLOCK again, since a FIFO may have taken the file's place and must not stall the open
  // before its inode is compared.
  UniqueFd fd(::openat(parent->folder.get(), parent->name.c_str(),
                       flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !SameInode(st, file_stat_)) {
    return Refuse("File changed since it was opened, write access refused");
  }
  ::fcntl(fd.get(), F_SETFL, 0);
  ::close(fd_);
  // The old descriptor is given up only after every check has passed, so a refused change leaves
  // the object usable in its former mode. pos_ carries over, as reads and writes pass their offset
  // explicitly.
  fd_ = fd.release();
  access_ = access;
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t EngineFileImpl::DeleteIfSame() {
  auto parent = PinParent(path_);
  struct stat st {};
  // The order matters: the folder must be the one seen at open before the name inside it is looked
  // up. AT_SYMLINK_NOFOLLOW compares a link itself, so a link put in the file's place doesn't
  // match even when it points at the file.
  if (!parent || !SameInode(parent->folder_stat, folder_stat_) ||
      ::fstatat(parent->folder.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameInode(st, file_stat_)) {
    return Refuse("File changed since it was opened, not deleted");
  }
  // With flags 0 unlinkat removes a name that is not a folder. Other hard links to the inode stay.
  if (::unlinkat(parent->folder.get(), parent->name.c_str(), 0) != 0) {
    return Refuse("Can't delete file");
  }
  return rc::kOk;
}

result_t EngineFileImpl::Delete() try {
  // An empty root means that Delete is not offered; objects from OpenEngineFile and DiskFactory
  // are in that state.
  if (disk_ || deletion_root_.empty()) return rc::kNotSupported;
  // The closing '/' keeps the match on whole folder names: root "/mnt/a" covers "/mnt/a/x" but not
  // "/mnt/ab/x". Root "/" is kept as it is, since "//" would match no ordinary path.
  const std::string below = deletion_root_ == "/" ? "/" : deletion_root_ + "/";
  if (path_.compare(0, below.size(), below) != 0)
    return Refuse("File outside the root, not deleted");
  const result_t r = DeleteIfSame();
  // The file is gone, so the destructor must not try again and trace a refusal.
  if (oqa::Succeeded(r)) delete_on_close_ = false;
  return r;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t EngineFileImpl::GetProperty(std::uint32_t id, oqa::PropertyValue* value) {
  // Properties live in the bag; this class acts on just one of them, in SetProperty.
  return bag_ ? bag_->GetProperty(id, value) : rc::kNotInitialized;
}

result_t EngineFileImpl::SetProperty(std::uint32_t id, const oqa::PropertyValue* value) try {
  if (!value) return rc::kInvalidArgument;
  if (!bag_) return rc::kNotInitialized;
  // Delete-on-close is kept twice: in the member that the destructor reads and, through the call
  // below, in the bag so that GetProperty shows it. The tag is checked before as_bool is used.
  if (id == oqa::kDeleteOnCloseProperty) {
    if (value->tag() != oqa::PropertyValue::kBool) return rc::kInvalidArgument;
    if (disk_) return Refuse("Disks are never deleted");
    delete_on_close_ = value->as_bool();
  }
  return bag_->SetProperty(id, value);
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t EngineFileImpl::EnumProperties(oqa::IEnumProperties** out) {
  return bag_ ? bag_->EnumProperties(out) : rc::kNotInitialized;
}
result_t EngineFileImpl::GetCount(std::uint64_t* count) {
  return bag_ ? bag_->GetCount(count) : rc::kNotInitialized;
}

namespace {

using EngineFile = oqa::Object<EngineFileImpl, oqa::LocatorObjectFactory>;

class FileFactory : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                    public oqa::Implements<oqa::IFileFactory> {
 public:
  using ObjectRootEx::ObjectRootEx;

  // Opens existing regular files for reading; writes come later through ChangeAccessMode.
  result_t CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t,
                      std::uint32_t disposition, std::uint32_t, oqa::IIO** out) override try {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    if (!path || !*path) return rc::kInvalidArgument;
    // Any other access or disposition is refused outright instead of being lowered to a plain
    // read.
    if (access != oqa::kAccessRead || disposition != oqa::kOpenExisting) {
      OQA_TRACE(GetTracer(), oqa::tracer::kTraceError)
          << FF_TAG "Only existing files are opened, for reading";
      return rc::kNotSupported;
    }
    const result_t r = OpenEngineFile(GetServiceLocator(), PathToBytes(path), out);
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), oqa::tracer::kTraceError)
          << FF_TAG "Can't open file <" << ToUtf8(path).c_str() << "> with error 0x" << std::hex
          << r;
    }
    return r;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)
};

class DiskFactory : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                    public oqa::Implements<oqa::IDiskFactory> {
 public:
  using ObjectRootEx::ObjectRootEx;

  result_t OpenLogicalDrive(const char16_t* drive, std::uint32_t access, oqa::IIO** out) override {
    return Open(drive, access, 2, out);
  }
  result_t OpenPhysicalDrive(const char16_t* drive, std::uint32_t access, oqa::IIO** out) override {
    return Open(drive, access, 3, out);
  }

 private:
  // Only the boot records the boot scan names are opened; nothing is ever written to them.
  result_t Open(const char16_t* drive, std::uint32_t access, std::uint32_t type,
                oqa::IIO** out) try {
    if (!out) return rc::kInvalidArgument;
    *out = nullptr;
    if (!drive || !*drive) return rc::kInvalidArgument;
    if (access & oqa::kAccessWrite) {
      OQA_TRACE(GetTracer(), oqa::tracer::kTraceError) << BOOT_TAG "Disk writes are not supported";
      return rc::kAccessDenied;
    }
    const std::string name = ToUtf8(drive);
    for (const BootRecord& record : EnumerateBootRecords(CurrentRoots())) {
      // Name and type must both match a record listed at this moment, so "/dev/sda1", a partition,
      // is not found through OpenPhysicalDrive, and any other path ends in kNotFound.
      if (record.path != name || record.type != type) continue;
      EngineFile* object = nullptr;
      result_t r = oqa::CreateObjectNoQuery<EngineFileImpl>(GetServiceLocator(), &object);
      if (oqa::Failed(r)) return r;
      oqa::objptr_t<oqa::IIO> holder;
      // From here the holder owns the object: a failed OpenDisk releases it on return, and success
      // leaves the caller with the reference added below.
      holder.attach(static_cast<oqa::IIO*>(object));
      r = object->OpenDisk(record.path, record.device);
      if (oqa::Failed(r)) return r;
      *out = holder.get();
      (*out)->AddRef();
      return rc::kOk;
    }
    OQA_TRACE(GetTracer(), oqa::tracer::kTraceError)
        << BOOT_TAG "Not a boot record <" << name.c_str() << ">";
    return rc::kNotFound;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), BOOT_TAG)
};

}  // namespace

// Opens a file with the given access and deletion root. out must not be null, as it is cleared
// without a check, and it stays null on failure.
result_t OpenEngineFileFor(oqa::IServiceLocator* locator, const std::string& path,
                           std::uint32_t access, const std::string& deletion_root, oqa::IIO** out) {
  *out = nullptr;
  EngineFile* object = nullptr;
  result_t r = oqa::CreateObjectNoQuery<EngineFileImpl>(locator, &object);
  if (oqa::Failed(r)) return r;
  oqa::objptr_t<oqa::IIO> holder;
  holder.attach(static_cast<oqa::IIO*>(object));
  r = object->OpenFile(path);
  // The file is opened for reading first and then upgraded, so write access passes the same folder
  // and inode checks as a later ChangeAccessMode call.
  if (oqa::Succeeded(r) && (access & oqa::kAccessWrite)) r = object->ChangeAccessMode(access);
  if (oqa::Failed(r)) return r;
  // Set last, so only an object that is fully open can be deleted through Delete.
  object->AllowDeletionBelow(deletion_root);
  *out = holder.get();
  (*out)->AddRef();
  return rc::kOk;
}

result_t OpenEngineFile(oqa::IServiceLocator* locator, const std::string& path, oqa::IIO** out) {
  // The empty deletion root makes Delete answer kNotSupported for these objects.
  return OpenEngineFileFor(locator, path, oqa::kAccessRead, std::string(), out);
}

result_t CreateFileFactory(oqa::IServiceLocator* locator, oqa::IObject** out) {
  return oqa::CreateObject<FileFactory>(locator, oqa::IObject::kIid, reinterpret_cast<void**>(out));
}

result_t CreateDiskFactory(oqa::IServiceLocator* locator, oqa::IObject** out) {
  return oqa::CreateObject<DiskFactory>(locator, oqa::IObject::kIid, reinterpret_cast<void**>(out));
}

}  // namespace avengine::providers
