// POSIX file-system helpers: examining, creating and removing paths of any length.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstddef>
#include <cstdint>

#include "component/oqa/rtl/result.h"
#include "component/oqa/types/string.h"

namespace oqa::filesystem {

// The system calls of every walk through directory descriptors (the tree removal, the custom
// scan's walk, the action path's verified objects), each relative to a directory descriptor
// (AT_FDCWD for a short root path). The real calls by default; a caller that needs to change the
// tree between one call and the next (a race test) passes a derived table instead.
class FsCalls {
 public:
  FsCalls() = default;
  FsCalls(const FsCalls&) = delete;
  FsCalls& operator=(const FsCalls&) = delete;
  virtual ~FsCalls() = default;

  // fstatat; 0 or -1 with errno set.
  virtual int StatAt(int dir_fd, const char* name, struct stat* out, int flags) const noexcept;
  // Opens one component as a directory without following a link (openat2 with
  // RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH where the kernel has it, else openat with O_NOFOLLOW):
  // a descriptor, or -1 with errno set.
  virtual int OpenDirectoryAt(int dir_fd, const char* name) const noexcept;
  // unlinkat; 0 or -1 with errno set.
  virtual int UnlinkAt(int dir_fd, const char* name, int flags) const noexcept;
  // openat with the flags as given; a descriptor, or -1 with errno set.
  virtual int OpenAt(int dir_fd, const char* name, int flags, mode_t mode) const noexcept;
  // fstat of a descriptor; 0 or -1 with errno set.
  virtual int Stat(int fd, struct stat* out) const noexcept;
  // faccessat; 0 or -1 with errno set.
  virtual int AccessAt(int dir_fd, const char* name, int mode, int flags) const noexcept;
  // mkdirat; 0 or -1 with errno set.
  virtual int MakeDirectoryAt(int dir_fd, const char* name, mode_t mode) const noexcept;
  // readlinkat; the length read, or -1 with errno set.
  virtual ssize_t ReadLinkAt(int dir_fd, const char* name, char* out,
                             std::size_t size) const noexcept;
  // getdents64 of a directory descriptor: the bytes of whole records read into out, 0 at the
  // directory's end, or -1 with errno set.
  virtual ssize_t ReadDirectory(int fd, void* out, std::size_t size) const noexcept;
  // fstatfs; 0 or -1 with errno set.
  virtual int StatFs(int fd, struct statfs* out) const noexcept;
  // The wall clock (CLOCK_REALTIME), the clock a file system's times are taken from.
  virtual struct timespec Now() const noexcept;
  // Whether faccessat(..., R_OK, 0) grants every regular file and directory of a file system
  // that leaves the decision to the mode (see ModeDecidesAccess), owned by a mapped user and
  // group: the real user is root with the capability to read past the mode in its effective and
  // permitted sets, in the first user namespace, and no active security module can refuse an
  // access check (no module beyond capability, yama, loadpin, safesetid, lockdown and landlock,
  // which checks opens, and BPF only while no security-module program is loaded). Anything not
  // known for sure answers false. Asked once per walk.
  virtual bool ReadGrantedWhateverTheMode() const noexcept;

  // The real calls.
  static const FsCalls& System() noexcept;
};

// Whether a file system of this type (statfs's f_type) leaves the access check to the mode
// bits and ACLs alone: ext2/3/4, XFS, Btrfs and tmpfs.
bool ModeDecidesAccess(std::int64_t type) noexcept;
// Whether a file system of this type keeps folder times that this kernel sets itself at each
// change of the folder's entries (the same local file systems): a network file system's times
// come from its server and may be cached.
bool KernelSetsFolderTimes(std::int64_t type) noexcept;
// The user and group id that a stat shows for an owner not mapped into this namespace.
inline constexpr std::uint32_t kOverflowId = 65534;

namespace detail {

// The longest path the kernel takes in one call, terminator not counted.
inline constexpr std::size_t kMaxDirectPath = 4095;

// A path in the form the *at() calls take. Short paths stay relative to AT_FDCWD and point at
// the caller's text; longer ones are walked directory by directory and end as a descriptor of
// the leaf's directory plus the leaf, kept in a buffer of their own.
class PathAt {
 public:
  PathAt() noexcept = default;
  PathAt(const PathAt&) = delete;
  PathAt& operator=(const PathAt&) = delete;
  ~PathAt();

  // 0, 0x80000041 when the buffer for a long path cannot be had, 0x80010102 when a 4096-byte
  // stretch holds no '/', or the mapped errno of a directory that cannot be opened.
  result_t Open(const char* path) noexcept;

  int fd() const noexcept { return fd_; }
  const char* leaf() const noexcept { return leaf_; }

 private:
  int fd_ = -1;
  const char* leaf_ = nullptr;
  char* buffer_ = nullptr;
};

// The tree removal's name for the table.
using TreeWalkCalls = FsCalls;

// RemoveDirectoryTree with the tree's system calls made through `calls`.
result_t RemoveDirectoryTree(const types::string_t& path, const TreeWalkCalls& calls) noexcept;

// Describes path as lstat would (a final link is not followed), for paths of any length.
result_t StatPath(const char* path, struct stat* out) noexcept;

}  // namespace detail

// What GetFileTimes reports. The times are file times (100-ns ticks since 1601) of whole
// seconds: creation from the status-change time, last write from the modification time.
struct FileStatus {
  std::uint64_t size;
  std::int64_t creation_time;
  std::int64_t last_write_time;
  std::int64_t last_access_time;
  std::uint32_t mode;
};

// lstat of a UTF-16 path; a failed conversion is returned as its code.
result_t Stat(types::u16string_view path, struct stat* out) noexcept;
// On failure the record is left alone. A time before 1601 throws datetime::TimeSystemError.
result_t GetFileTimes(const types::string_t& path, FileStatus& out);
// The same of an open descriptor (fstat), and of a stat record.
result_t GetDescriptorTimes(int fd, FileStatus& out);
result_t FileStatusOf(const struct stat& st, FileStatus& out);

// Removes a file (or a link, never its target).
result_t RemoveFile(const char* path) noexcept;
// Removes an empty directory.
result_t RemoveDirectory(const char* path) noexcept;

// Creates every missing directory of the path (mode 0777 under the umask). A link to a
// directory counts as that directory; an existing part that is no directory gives 0x80010109.
// The string is cut in place while the call works and is unchanged when it returns.
result_t CreateDirectories(types::string_t& path) noexcept;

// Removes a directory and everything below it, depth first. Links are removed, never entered,
// also when an entry turns into a link while the walk runs; a path that is itself a link loses
// only the link. The first entry that cannot be examined ends the call with its failure.
result_t RemoveDirectoryTree(const types::string_t& path) noexcept;

// Reads one directory's entries, "." and ".." included, in the order the system gives them.
class DirectoryIterator {
 public:
  DirectoryIterator() noexcept = default;
  DirectoryIterator(const DirectoryIterator&) = delete;
  DirectoryIterator& operator=(const DirectoryIterator&) = delete;
  ~DirectoryIterator() { Close(); }

  // An empty path means ".". 0 with the first entry current, 0x8000004c when the directory
  // yields no entry, or the failure; afterwards path() ends with '/'.
  result_t Open(const types::string_t& path) noexcept;
  // 0 with the next entry current, 1 at the end, or the read's failure.
  result_t Next() noexcept;
  // The current entry's name decoded from UTF-8; std::bad_cast when it is no valid UTF-8.
  types::u16string_t GetName() const;
  // The current entry's mode, a final link not followed; mode is left alone on failure.
  result_t GetEntryStatus(std::uint32_t& mode) const noexcept;
  // The current entry's mode, or 0 when it cannot be examined.
  std::uint32_t StatCurrent() const noexcept;
  void Close() noexcept;

  // The current entry's name as the system gives it.
  const char* CurrentName() const noexcept { return entry_ ? entry_->d_name : nullptr; }
  const types::string_t& path() const noexcept { return path_; }

 private:
  result_t OpenStream(const types::string_t& path) noexcept;

  DIR* dir_ = nullptr;
  dirent* entry_ = nullptr;
  types::string_t path_;
};

// Composing paths: an empty part leaves the path as it is; otherwise a '/' goes in between
// unless the path is empty or ends with one. The part itself is not examined.
void AppendPath(types::u16string_t& path, const types::u16string_t& part);
void AppendPath(types::u16string_t& path, const char16_t* part);
void AppendPathComponent(types::u16string_t& path, const char16_t* name);
// The part may be a piece of the path itself.
void AppendPathComponent(types::string_t& path, const types::string_t& name);
// Appends '/' unless the path ends with one; the empty path becomes "/".
void AppendSeparator(types::string_t& path);
// Everything before the last '/', "/" when that is the first character, empty without one.
types::u16string_view ParentPath(types::u16string_view path) noexcept;

}  // namespace oqa::filesystem
