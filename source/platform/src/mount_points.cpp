// The mount-point snapshot: reading the table, examining every mount and sorting it into a class.
#include "source/platform/mount_points.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <ios>
#include <memory>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/system/filesystem.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "source/platform/sub_path.h"

namespace platform_lib {

using oqa::result_t;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;
using oqa::types::string_t;
using oqa::types::u16string_t;
using oqa::types::u16string_view;
using zeph::MountPointInfo;
using zeph::MountPointInfos;
namespace rc = oqa::rc;

namespace {

// Kernel and virtual file systems.
constexpr const char16_t* kKernelTypes[] = {
    u"binfmt_misc",
    u"bpf",
    u"cgroup",
    u"cgroup2",
    u"configfs",
    u"debugfs",
    u"devpts",
    u"dlmfs",
    u"efivarfs",
    u"fuse.gvfsd-fuse",
    u"fuse.portal",
    u"fuse.xrdp-chansrv",
    u"fuse.vmware-vmblock",
    u"fusectl",
    u"gvfs",
    u"hugetlbfs",
    u"mqueue",
    u"nfsd",
    u"nsfs",
    u"parsecfs",
    u"pipefs",
    u"proc",
    u"pstore",
    u"ramfs",
    u"rpc_pipefs",
    u"securityfs",
    u"selinuxfs",
    u"sysfs",
    u"tracefs",
    u"usbfs",
};
// InTable compares whole names, so ramfs, which stands in the kernel table and is tested first, is
// classed as kKernelSpecial and not as temporary.
constexpr const char16_t* kTemporaryTypes[] = {u"devtmpfs", u"tmpfs"};
// Tested ahead of the device rules, so an iso9660 image attached through a loop device is still
// classed as kCdRom.
constexpr const char16_t* kOpticalTypes[] = {u"iso9660", u"udf"};
constexpr const char16_t* kNetworkTypes[] = {
    u"9p",   u"ceph",  u"cifs",  u"fuse.smbnetfs", u"fuse.sshfs", u"fuse.vmhgfs-fuse",
    u"gfs2", u"ocfs2", u"pvfs2", u"sshfs",
};
constexpr const char16_t kAutofsType[] = u"autofs";
// Handed to IsUnder as a folder, not used as a name prefix.
constexpr const char16_t kLoopDevices[] = u"/dev/loop";
// Folders under which desktop sessions mount removable media.
constexpr const char16_t* kMediaFolders[] = {u"/run/media", u"/run/user", u"/media"};

// Log names for the classes. The class values double as bits of the mask in GetMountPoints, but a
// row here matches one exact value.
constexpr struct {
  std::uint32_t type;
  const char* name;
} kTypeNames[] = {
    {zeph::kVolume, "Volume"},
    {zeph::kRemovalVolume, "Removal volume"},
    {zeph::kCdRom, "CD-ROM"},
    {zeph::kFloppy, "Floppy"},
    {zeph::kNetworkShare, "NetworkShare"},
    {zeph::kKernelSpecial, "KernelSpecial"},
    {zeph::kImage, "Image"},
    {zeph::kTemporary, "Temporary"},
};

// N is deduced from the array, so a table can grow without a count to keep in step. Case is
// ignored but the whole name must match: "FUSE.SSHFS" finds "fuse.sshfs", while "fuse" alone does
// not.
template <std::size_t N>
bool InTable(const u16string_t& type, const char16_t* const (&table)[N]) noexcept {
  for (const char16_t* name : table) {
    if (type.compare_nocase(name) == 0) return true;
  }
  return false;
}

// The folder goes in as the parent and the tested path second; swapped, the call would ask whether
// the folder lies inside the path.
bool IsUnder(const u16string_t& path, const char16_t* folder) noexcept {
  const u16string_view parent(folder);
  return zeph::path::IsSubPath(parent.data(), parent.size(), path.data(), path.size(), 1);
}

// Whether options holds "bind" anywhere, ASCII letters folded (rbind, BIND).
bool HasBindOption(const u16string_t& options) noexcept {
  // Already in lower case, so the loop below folds just the character taken from the options.
  static constexpr char16_t kBind[] = u"bind";
  // The bound is written as a sum because size() is unsigned: with three characters, size() - 4
  // would wrap to a huge number, while 0 + 4 <= 3 simply ends the loop. For "rw,rbind" the size is
  // 8, start runs up to 4, and the match is found there.
  for (std::uint64_t start = 0; start + 4 <= options.size(); ++start) {
    std::uint64_t i = 0;
    for (; i < 4; ++i) {
      char16_t c = options[start + i];
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
      if (c != kBind[i]) break;
    }
    // i reaches 4 only when the inner loop ran out without a break, that is, when all four letters
    // matched.
    if (i == 4) return true;
  }
  return false;
}

// Owns one POSIX descriptor and closes it on every way out of the scope. Copying is deleted
// because two owners would close the same number twice, and the second close could hit a
// descriptor opened in between. A negative value, the answer of a failed open, may be stored;
// callers test get() and the destructor leaves it alone.
class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// Each failure of StatPath counts as absence, so a path that cannot be examined is treated like
// one that is not there.
bool PathExists(const char* path) noexcept {
  struct stat status;
  return oqa::Succeeded(oqa::filesystem::detail::StatPath(path, &status));
}

// Plain concatenation with no separator added: the tail must bring its own leading slash, as in
// "/sys" plus "/block".
string_t JoinSys(const char* root, const char* tail) {
  string_t path(root);
  path.append(tail);
  return path;
}

}  // namespace

// Compares for equality and does not test bits, so zero or a combination of classes gives
// "Invalid". The result points to a string literal: it stays valid for the life of the program and
// must not be freed.
const char* MountPointTypeName(std::uint32_t type) noexcept {
  for (const auto& row : kTypeNames) {
    if (row.type == type) return row.name;
  }
  return "Invalid";
}

// Stops at the first missing folder, so at most one warning is logged per call. ParseMountPoints
// ignores the answer and uses the call just for that warning; FindSysBlockDevice makes its own
// check before it relies on the folders.
bool CheckSysBlockFolders(oqa::IServiceLocator* locator, const char* sys_root) {
  for (const char* tail : {"/block", "/dev/block"}) {
    const string_t path = JoinSys(sys_root, tail);
    if (!PathExists(path.c_str())) {
      const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
      OQA_TRACE(tracer, kTraceWarning)
          << "zph: linux mp: Folder <" << path.c_str() << "> is not exists";
      return false;
    }
  }
  return true;
}

// The table is read during construction. Refresh needs sources_ for the paths and mount_points_ as
// its target, so it runs in the body, after the initialiser list has set both.
LinuxMountPointsEnumerator::LinuxMountPointsEnumerator(oqa::IServiceLocator* locator,
                                                       const MountTableSources& sources)
    : ObjectRootEx(locator), sources_(sources), mount_points_(GetAllocator()) {
  OQA_TRACE(GetTracer(), kTraceDebug) << "zph: linux mp: LinuxMountPointsEnumerator "
                                      << static_cast<const void*>(this) << " was created";
  // A failed read leaves the service alive with what the read left; it has logged why.
  (void)Refresh();
}

LinuxMountPointsEnumerator::~LinuxMountPointsEnumerator() {
  OQA_TRACE(GetTracer(), kTraceDebug) << "zph: linux mp: LinuxMountPointsEnumerator "
                                      << static_cast<const void*>(this) << " was destroyed";
}

string_t LinuxMountPointsEnumerator::SysPath(const char* tail) const {
  return JoinSys(sources_.sys_root, tail);
}

// Rebuilds the snapshot in place. IsMountPoint and GetMountPoints answer from this list and do not
// read the system again, so mounts made later stay unseen until the next call. No lock is taken
// here or in those two methods, so a refresh must not overlap a query from another thread.
result_t LinuxMountPointsEnumerator::Refresh() {
  mount_points_.clear();
  return ReadMountTable(mount_points_);
}

// Falls back on any failure of the primary table: one that cannot be read, one without mounts, or
// one that ParseMountPoints read but answered with kNotInitialized. Since ParseMountPoints clears
// the list first, rows of the two tables do not mix. When both fail, the list holds what the
// fallback left and the caller gets the fallback's error.
result_t LinuxMountPointsEnumerator::ReadMountTable(MountPointInfos& list) {
  oqa::ITracer* const tracer = GetTracer();
  result_t r = ParseMountPoints(sources_.primary, list);
  if (oqa::Succeeded(r)) return rc::kOk;
  OQA_TRACE(tracer, kTraceError) << "zph: linux mp: Can't read <" << sources_.primary
                                 << "> file with error 0x" << std::hex << static_cast<unsigned>(r);
  r = ParseMountPoints(sources_.fallback, list);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << "zph: linux mp: Can't read <" << sources_.fallback << "> file with error 0x" << std::hex
        << static_cast<unsigned>(r);
  }
  return r;
}

// The first matching rule wins, so the order carries meaning: file system type, then loop device,
// then bind and autofs, then the mount folder. A tmpfs on /run/user/1000 is therefore kTemporary
// and does not reach the removable check. A record that leaves through the bind or autofs rule has
// no mount_type at all, which ParseMountPoints and GetMountPoints both test for.
void LinuxMountPointsEnumerator::Classify(MountPointInfo& record) {
  const u16string_t& type = record.type.value;
  const u16string_t& device = record.device.value;
  const u16string_t& directory = record.directory.value;
  if (InTable(type, kKernelTypes)) return record.mount_type.Set(zeph::kKernelSpecial);
  if (InTable(type, kTemporaryTypes)) return record.mount_type.Set(zeph::kTemporary);
  if (InTable(type, kOpticalTypes)) return record.mount_type.Set(zeph::kCdRom);
  if (InTable(type, kNetworkTypes)) return record.mount_type.Set(zeph::kNetworkShare);
  // Only devices inside a /dev/loop folder; /dev/loop0 goes on to the rules below.
  if (IsUnder(device, kLoopDevices)) return record.mount_type.Set(zeph::kImage);
  // Bind mounts and the automounter show a tree that is mounted elsewhere or not yet.
  if (HasBindOption(record.options.value)) return;
  if (type.compare_nocase(kAutofsType) == 0) return;

  bool removable = false;
  // A media folder alone proves nothing, so the device is looked up as well. /dev/sdb1 on
  // /run/media/user/stick becomes kRemovalVolume if its disk reports itself removable; the same
  // device on /mnt ends as kVolume, because the lookup is made for these folders alone.
  for (const char16_t* folder : kMediaFolders) {
    if (!IsUnder(directory, folder)) continue;
    string_t device8(GetAllocator());
    // The order of the three tests matters: the lookup needs the converted name, and removable
    // counts only after a successful lookup. A failed conversion or lookup is not an error here;
    // the mount just falls through to kVolume.
    if (oqa::Succeeded(oqa::text::Utf16ToUtf8(device.view(), device8)) &&
        oqa::Succeeded(FindSysBlockDevice(device8.c_str(), removable)) && removable) {
      return record.mount_type.Set(zeph::kRemovalVolume);
    }
    // One matching folder is enough. Another one would ask the same question about the same
    // device.
    break;
  }
  record.mount_type.Set(zeph::kVolume);
}

// Reads one table into list, asks statfs about each mount and classifies it. Answers kOk for a
// table fit for use, kNotFound when it holds no mounts, and kNotInitialized when the rows are
// there but incomplete. In that last case list stays filled, so a caller that ignores the result
// can still use the rows.
result_t LinuxMountPointsEnumerator::ParseMountPoints(const char* path, MountPointInfos& list) {
  oqa::ITracer* const tracer = GetTracer();
  try {
    // Cleared before the first check, so a null path or an unreadable file leaves an empty list
    // and no rows from an earlier table.
    list.clear();
    if (!path) return rc::kInvalidArgument;
    (void)CheckSysBlockFolders(GetServiceLocator(), sources_.sys_root);

    mtab::MountEntries entries(GetAllocator());
    // An empty file is a success for ReadFile. It comes back with no entries and turns into
    // kNotFound after the loop.
    result_t r = mtab::ReadFile(GetServiceLocator(), path, entries);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << "zph: linux mp: Can't parse mountpoint file <" << path
                                     << "> with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
    OQA_TRACE(tracer, kTraceInfo) << "zph: linux mp: Processing " << entries.size()
                                  << " parsed mount points";

    for (mtab::MountEntry& entry : entries) {
      MountPointInfo record;
      // The strings are moved out because entries is local and its elements are not read again.
      record.directory = std::move(entry.directory);
      record.type = std::move(entry.type);
      record.device = std::move(entry.device);
      record.options = std::move(entry.options);

      string_t directory8(GetAllocator());
      // Left uninitialised on purpose of the flow below: it is read only in the branch where
      // statfs has succeeded.
      struct statfs facts;
      r = oqa::text::Utf16ToUtf8(record.directory.value.view(), directory8);
      // When the conversion failed, && skips statfs and r keeps the conversion error. Otherwise
      // errno is picked up straight after the call, before logging can overwrite it.
      if (oqa::Succeeded(r) && ::statfs(directory8.c_str(), &facts) != 0) {
        r = oqa::ResultFromErrno(errno);
      }
      if (oqa::Succeeded(r)) {
        // f_type is a signed type whose width depends on the architecture. Going through 32
        // unsigned bits first prevents sign extension: where it is a 32-bit int, 0x9123683E is
        // negative and would widen to 0xFFFFFFFF9123683E, giving another ID than on a 64-bit
        // system.
        const auto id = static_cast<std::uint64_t>(static_cast<std::uint32_t>(facts.f_type));
        OQA_TRACE(tracer, kTraceInfo)
            << "zph: linux mp: Mount point <" << record.directory.value.c_str()
            << "> with filesystem type <" << record.type.value.c_str() << "> has: ID <0x"
            << std::hex << id << ">, blocks <0x" << static_cast<std::uint64_t>(facts.f_blocks)
            << ">";
        record.filesystem_id.Set(id);
      } else {
        // A mount that cannot be examined is logged and kept without filesystem_id. The loop goes
        // on, and the missing ID is weighed after it.
        OQA_TRACE(tracer, kTraceError)
            << "zph: linux mp: Can't filesystem stat for <" << record.directory.value.c_str()
            << "> with error 0x" << std::hex << static_cast<unsigned>(r);
      }
      // Runs even when statfs failed, since the rules need just the fields of the table. The check
      // after the loop depends on this: it looks for records with a class but no ID.
      Classify(record);
      list.push_back(std::move(record));
    }

    // Each parsed entry is pushed whether or not statfs accepted it, so an empty list here means
    // that the parser delivered none.
    if (list.empty()) {
      OQA_TRACE(tracer, kTraceError) << "zph: linux mp: No one mount point hasn't been found";
      return rc::kNotFound;
    }

    // The table is trusted when every classified mount could be examined and at least one
    // mount is complete; bind and autofs mounts carry no class and do not count against it.
    OQA_TRACE(tracer, kTraceInfo) << "zph: linux mp: Mount points:";
    std::uint64_t logged = 0;
    bool examined_all = true;
    for (const MountPointInfo& record : list) {
      // With ext4 on "/" examined, a bind mount, and a cifs share that statfs refused, the share
      // has a class but no ID. examined_all turns false and the result is kNotInitialized,
      // although "/" is complete and counted in logged. Had the bind mount been the one refused,
      // the result would be kOk.
      if (record.mount_type.present && !record.filesystem_id.present) examined_all = false;
      if (!record.directory.present || !record.type.present || !record.filesystem_id.present ||
          !record.mount_type.present) {
        continue;
      }
      ++logged;
      OQA_TRACE(tracer, kTraceInfo)
          << "zph: linux mp:    " << logged << ") Mount point <" << record.directory.value.c_str()
          << ">, ID <" << record.type.value.c_str() << ", 0x" << std::hex
          << record.filesystem_id.value << ">, type <"
          << MountPointTypeName(record.mount_type.value) << ">";
    }
    return examined_all && logged != 0 ? rc::kOk : rc::kNotInitialized;
  }
  OQA_CATCH_ALL_RETURN(tracer, "zph: linux mp: ")
}

// Goes by device number and not by name: stat follows links, so a name such as
// /dev/disk/by-label/x leads to the same node as /dev/sdb1. The major and minor numbers select an
// entry in dev/block under the system root, realpath turns it into the long device path, and the
// climb along that path ends at the disk that owns a "removable" file. removable is meaningful
// only when the result is a success.
result_t LinuxMountPointsEnumerator::FindSysBlockDevice(const char* device, bool& removable) {
  oqa::ITracer* const tracer = GetTracer();
  removable = false;
  if (!device || device[0] == 0) return rc::kInvalidArgument;
  const string_t sys_block = SysPath("/block");
  // The first folder is needed for the flag and the second for the number lookup. Without both,
  // the question cannot be answered, which is told apart from a device that was not found.
  if (!PathExists(sys_block.c_str()) || !PathExists(SysPath("/dev/block").c_str())) {
    return rc::kNotSupported;
  }

  struct stat status;
  if (::stat(device, &status) != 0) {
    // Saved first, because the logging below may change errno before the result is built from it.
    const int error = errno;
    OQA_TRACE(tracer, kTraceError) << "zph: linux mp: Error getting stat for <" << device << "> "
                                   << "with native error " << error;
    return oqa::ResultFromErrno(error);
  }
  // The mask drops one bit of the file type, the one in which character (0x2000) and block devices
  // (0x6000) differ, so both give 0x2000 and pass. A regular file (0x8000) gives 0x8000 and a
  // directory (0x4000) gives 0, so both are refused. This also turns away mounts whose device
  // field happens to name an ordinary file or folder.
  if ((status.st_mode & 0xb000) != 0x2000) {
    OQA_TRACE(tracer, kTraceError) << "zph: linux mp: Path <" << device << "> is not devices ";
    return rc::kInvalidArgument;
  }
  OQA_TRACE(tracer, kTraceInfo) << "zph: linux mp: Stat <" << device << "> "
                                << "st_rdev  = 0x" << std::hex
                                << static_cast<std::uint64_t>(status.st_rdev) << " ";

  string_t link = SysPath("/dev/block/");
  // The entries are named in decimal as major:minor, so /dev/sdb1 with numbers 8 and 17 gives
  // "/dev/block/8:17" below the system root.
  link.append(std::to_string(major(status.st_rdev)).c_str());
  link.push_back(':');
  link.append(std::to_string(minor(status.st_rdev)).c_str());

  // Given a null buffer, realpath allocates the result with malloc, so it has to go back through
  // free and not through delete.
  const std::unique_ptr<char, decltype(&::free)> resolved(::realpath(link.c_str(), nullptr),
                                                          &::free);
  if (!resolved) {
    const int error = errno;
    OQA_TRACE(tracer, kTraceError)
        << "zph: linux mp: Error resolve symlink <" << link.c_str() << "> "
        << "with native error " << error;
    return oqa::ResultFromErrno(error);
  }

  // A partition resolves to .../block/<disk>/<partition>, a whole disk to .../block/<disk>:
  // walk up a few components until /sys/block lists one.
  string_t current(resolved.get());
  // For .../block/sdb/sdb1 the first round tries sdb1, which has no entry of its own in the block
  // folder; the second tries sdb and finds its flag file. The limit of four keeps the climb near
  // the device, away from unrelated parent folders.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (current.empty()) {
      OQA_TRACE(tracer, kTraceError) << "zph: linux mp: Long device path is empty";
      return rc::kNotFound;
    }
    const std::uint64_t slash = current.rfind('/');
    string_t candidate = slash == string_t::npos ? current : current.substr(slash + 1);
    // Cuts off the component just taken together with its slash, so the next round sees the
    // parent. Without a slash nothing is left, and the next round ends with kNotFound. candidate
    // was copied out before, so the cut does not affect it.
    current.resize(slash == string_t::npos ? 0 : slash);
    if (candidate.empty()) continue;
    string_t flag = sys_block;
    flag.push_back('/');
    flag.append(candidate);
    flag.append("/removable");
    if (PathExists(flag.c_str())) {
      OQA_TRACE(tracer, kTraceInfo) << "zph: linux mp: sys block device <" << device
                                    << "> is found for device <" << candidate.c_str() << ">";
      // The first flag file found decides. If it cannot be read, that error is returned and the
      // climb does not go on.
      return ReadRemovableFlag(flag.c_str(), removable);
    }
  }
  OQA_TRACE(tracer, kTraceWarning)
      << "zph: linux mp: Can't find sys block device for <" << device << "> devices";
  return rc::kNotFound;
}

// The kernel writes this attribute as text, "0" or "1" and a newline, so the first byte holds the
// whole answer. Failures leave removable false.
result_t LinuxMountPointsEnumerator::ReadRemovableFlag(const char* path, bool& removable) {
  oqa::ITracer* const tracer = GetTracer();
  removable = false;
  const Descriptor fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // errno still belongs to open here: the constructor of Descriptor makes no system call.
    const result_t r = oqa::ResultFromErrno(errno);
    OQA_TRACE(tracer, kTraceError) << "zph: linux mp: Can't open file <" << path << "> "
                                   << "with error 0x" << std::hex << static_cast<unsigned>(r);
    return r;
  }
  char flag = 0;
  const ssize_t got = ::pread(fd.get(), &flag, 1, 0);
  if (got < 0) {
    const result_t r = oqa::ResultFromErrno(errno);
    OQA_TRACE(tracer, kTraceError) << "zph: linux mp: Can't read <" << path << "> with error 0x"
                                   << std::hex << static_cast<unsigned>(r);
    return r;
  }
  // End of file before the first byte means that no value was given. It is reported as an error,
  // so that the caller does not mistake it for a fixed disk.
  if (got == 0) {
    OQA_TRACE(tracer, kTraceError) << "zph: linux mp: Read 0 bytes from <" << path << "> ";
    return rc::kUnexpected;
  }
  // Compares with the character '1', not the number 1.
  removable = flag == '1';
  return rc::kOk;
}

// Looks the path up in the snapshot by exact text. Links are not resolved and nothing is
// normalised, so "/mnt/" does not match a recorded "/mnt". kOk means that the question was
// answered; the answer itself is in is_mount_point.
result_t LinuxMountPointsEnumerator::IsMountPoint(const char16_t* path, bool* is_mount_point) {
  oqa::ITracer* const tracer = GetTracer();
  try {
    // Reset before the arguments are judged, so a caller that ignores the error of a null or empty
    // path reads false.
    if (is_mount_point) *is_mount_point = false;
    if (!path || path[0] == 0 || !is_mount_point) return rc::kInvalidArgument;
    const u16string_view wanted(path);
    for (const MountPointInfo& record : mount_points_) {
      if (record.directory.present && record.directory.value.view() == wanted) {
        OQA_TRACE(tracer, kTraceInfo) << "zph: linux mp: Path <" << path << "> is mount point";
        *is_mount_point = true;
        return rc::kOk;
      }
    }
    OQA_TRACE(tracer, kTraceInfo) << "zph: linux mp: Path <" << path << "> isn't mount point";
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(tracer, "zph: linux mp: ")
}

// Copies the records whose class shares a bit with mask, so kVolume | kNetworkShare selects both
// kinds. Bind and autofs mounts have no class and are left out whatever the mask. When nothing
// matches, the answer is kNotFound, not an empty success.
result_t LinuxMountPointsEnumerator::GetMountPoints(std::uint32_t mask, MountPointInfos* out) {
  oqa::ITracer* const tracer = GetTracer();
  try {
    if (!out) return rc::kInvalidArgument;
    out->clear();
    // Comes after the clear, so a zero mask also leaves the caller with an empty list.
    if (mask == 0) return rc::kInvalidArgument;
    OQA_TRACE(tracer, kTraceInfo) << "zph: linux mp: Retrieving OS mount points with mask 0x"
                                  << std::hex << mask << ":";
    std::uint64_t copied = 0;
    for (const MountPointInfo& record : mount_points_) {
      if (!record.directory.present || !record.mount_type.present) continue;
      const char* name = MountPointTypeName(record.mount_type.value);
      if ((record.mount_type.value & mask) != 0) {
        ++copied;
        OQA_TRACE(tracer, kTraceInfo)
            << "zph: linux mp:    " << copied << ") mount point <" << record.directory.value.c_str()
            << ">, type <" << name << ">";
        out->push_back(record);
      } else {
        OQA_TRACE(tracer, kTraceInfo)
            << "zph: linux mp: Skip mount point <" << record.directory.value.c_str()
            << "> due to type <" << name << ">";
      }
    }
    if (out->empty()) {
      OQA_TRACE(tracer, kTraceError) << "zph: linux mp: No one mount point hasn't been found";
      return rc::kNotFound;
    }
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(tracer, "zph: linux mp: ")
}

result_t GetMountPointsEnumeratorFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                         oqa::IObjectFactory** out) noexcept {
  return oqa::GetObjectFactoryFor<LinuxMountPointsEnumerator>(LinuxMountPointsEnumerator::kClassId,
                                                              locator, clsid, out);
}

}  // namespace platform_lib
