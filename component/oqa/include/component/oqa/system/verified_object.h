// The one way an action reaches the object that was scanned: from a folder the user named (the
// scan root, or "/" for a system object) one component at a time without following a link, the
// last component opened with O_NOFOLLOW | O_NONBLOCK and checked with fstat to be the regular
// file that the scan saw (device, inode, size, modification and change times). The action then
// works through the descriptors it holds: the file's own for reading and writing, its parent's for
// the unlink. No call on this path takes the whole path, so any path length works, and a folder
// or file swapped since the scan is refused with the reason instead of acted on.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/result.h"
#include "component/oqa/system/filesystem.h"

namespace oqa::filesystem {

// Why an action refused its object; kNone when it did not.
enum class ObjectChange : std::uint32_t {
  kNone = 0,
  // A folder of its path is gone, is no folder or is a link.
  kPathChanged = 1,
  // A link, FIFO, device, socket or folder is in its place.
  kNotRegular = 2,
  // Another file is in its place (device or inode differ).
  kOtherFile = 3,
  // The same file, but its size, times or content changed.
  kContentChanged = 4,
  // It has other hard links, which a write would change too.
  kOtherLinks = 5,
  // Nothing is at its place any more.
  kGone = 6,
  // A folder of its path is a link that a walk from "/" may not follow.
  kUntrustedLink = 7,
};

// "a folder of its path was replaced", ...; empty for kNone.
const char* DescribeObjectChange(ObjectChange change) noexcept;

// The identity facts of a stat record (times in nanoseconds since 1970).
FileIdentity IdentityOf(const struct stat& facts) noexcept;
// A stat record of a regular file with those facts: IdentityOf gives them back.
struct stat RegularFileFacts(const FileIdentity& identity) noexcept;

class VerifiedObject {
 public:
  VerifiedObject() noexcept = default;
  explicit VerifiedObject(const FsCalls& calls) noexcept : calls_(&calls) {}
  VerifiedObject(const VerifiedObject&) = delete;
  VerifiedObject& operator=(const VerifiedObject&) = delete;
  ~VerifiedObject();

  // Opens path, which must lie below root (both as the kernel takes them, absolute; an empty root
  // or "/" walks from "/"; a path outside root too; a root that is the file itself stands for its
  // folder). The root itself is opened as named (its own links are the user's); every component
  // after it without following a link. access: O_RDONLY, O_WRONLY or O_RDWR.
  // expected: the identity kept at detection, or null for the regular-file check only. 0,
  // kObjectChanged (0x80010119) with change() telling why, or the mapped errno of a step that
  // failed otherwise. No FIFO, device or link is ever opened: the name is examined first.
  result_t Open(std::string_view root, std::string_view path, int access,
                const FileIdentity* expected) noexcept;
  // Opens the held name again in the verified parent with another access; refused
  // (kObjectChanged) when the name holds another file now. The old descriptor is closed.
  result_t Reopen(int access) noexcept;
  // Whether the name in the verified parent still holds the open file: 0 or kObjectChanged.
  result_t Check() noexcept;
  // Whether a write through the descriptor changes only this object: kObjectChanged
  // (kOtherLinks) for a file with other hard links, whose other names a write would change too.
  result_t CheckWritable() noexcept;
  // unlinkat of the name in the verified parent when it still holds the open file.
  result_t Unlink() noexcept;
  // Creates path anew for a restore: walked from "/" as OpenFolderOf does, the missing folders
  // made (0700 unless folder_mode says otherwise), then CreateHere write-only.
  result_t Create(std::string_view path, mode_t mode, uid_t owner, gid_t group, bool make_folders,
                  mode_t folder_mode = 0700) noexcept;

  // The two halves of Open and Create, for a caller that looks at the place between them.
  // Opens the folder that holds path's last component, walked from root as Open does. A walk
  // from "/" (a system object, a restore) passes a link only where no one but root can have
  // made it: the link belongs to root and sits in a folder that belongs to root and that no
  // group or other user may write (the system's aliases such as /bin -> usr/bin); any other link
  // is refused (kObjectChanged, kUntrustedLink) and stopped_at() names it. A walk from any other
  // root follows no link unless set_root_links was called. create makes missing folders with
  // folder_mode.
  result_t OpenFolderOf(std::string_view root, std::string_view path, bool create,
                        mode_t folder_mode = 0700) noexcept;
  // Opens the folder at path itself, walked as OpenFolderOf walks: parent() is that folder, name()
  // is empty.
  result_t OpenFolderAt(std::string_view root, std::string_view path) noexcept;
  // Hands the open folder's descriptor to the caller, who closes it; the object is closed.
  int ReleaseParent() noexcept;
  // Opens the name in the open folder as Open does.
  result_t OpenHere(int access, const FileIdentity* expected) noexcept;
  // Creates the name in the open folder with O_CREAT | O_EXCL | O_NOFOLLOW (nothing at the
  // place is ever opened or replaced: kAlreadyExists), then gives it mode, owner and group
  // through its descriptor (owner -1 leaves both).
  result_t CreateHere(int access, mode_t mode, uid_t owner, gid_t group) noexcept;
  void Close() noexcept;
  // Walks from a root other than "/" pass links as a walk from "/" does (the root of another
  // installed system, with its own /bin -> usr/bin): only links that no one but root can have
  // made, an absolute target taken from the walk's root, and no ".." above it.
  void set_root_links(bool on) noexcept { root_links_ = on; }

  bool is_open() const noexcept { return fd_ >= 0; }
  int fd() const noexcept { return fd_; }
  int parent_fd() const noexcept { return parent_; }
  const std::string& name() const noexcept { return name_; }
  // The folder component where the last walk stopped; empty when it reached its end.
  const std::string& stopped_at() const noexcept { return stopped_at_; }
  const struct stat& facts() const noexcept { return facts_; }
  ObjectChange change() const noexcept { return change_; }

 private:
  // Opens the folder that holds path's last component; name_ gets that component.
  result_t WalkToParent(std::string_view root, std::string_view path, bool create) noexcept;
  // Opens the folders of relative (its last component excepted) from dir, which it takes.
  result_t WalkFolders(int dir, std::string_view relative, bool create, bool system_links);
  // The component `name` in `dir` that is no folder: whether it is a link that may be passed,
  // and its target then.
  bool ReadTrustedLink(int dir, const std::string& name, std::string* target) const;
  result_t Refuse(ObjectChange change) noexcept;
  // The refusal or failure a failed open of the last name means.
  result_t RefuseOpen(int error) noexcept;

  const FsCalls* calls_ = &FsCalls::System();
  int parent_ = -1;
  int fd_ = -1;
  std::string name_;
  std::string stopped_at_;
  struct stat facts_ {};
  ObjectChange change_ = ObjectChange::kNone;
  mode_t folder_mode_ = 0700;
  bool root_links_ = false;
};

// Splits path below root: the part after root without its leading '/', or false when path does
// not start with root at a component boundary.
bool RelativeBelow(std::string_view root, std::string_view path,
                   std::string_view* relative) noexcept;

}  // namespace oqa::filesystem
