// The verified objects of the action path: a walk through directory descriptors that never
// follows a link, and the identity check of what it reaches.
#include "component/oqa/system/verified_object.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace oqa::filesystem {
namespace {

constexpr std::int64_t kNanoseconds = 1000000000;
constexpr int kLeafFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

result_t ErrnoResult(int error) noexcept {
  const result_t r = ResultFromErrno(error);
  return Failed(r) ? r : rc::kUnexpected;
}

void CloseFd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool SameInode(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The change a failed open of a folder of the path means: a link or no folder (ELOOP, ENOTDIR,
// EXDEV from a resolution that would leave the folder) or nothing (ENOENT).
bool FolderChanged(int error) noexcept {
  return error == ELOOP || error == ENOTDIR || error == EXDEV || error == ENOENT;
}

}  // namespace

const char* DescribeObjectChange(ObjectChange change) noexcept {
  switch (change) {
    case ObjectChange::kNone:
      return "";
    case ObjectChange::kPathChanged:
      return "a folder of its path was removed or replaced";
    case ObjectChange::kNotRegular:
      return "it is no longer a regular file";
    case ObjectChange::kOtherFile:
      return "another file is in its place";
    case ObjectChange::kContentChanged:
      return "its size, times or content changed";
    case ObjectChange::kOtherLinks:
      return "it has other hard links";
    case ObjectChange::kGone:
      return "it is no longer there";
  }
  return "";
}

FileIdentity IdentityOf(const struct stat& facts) noexcept {
  FileIdentity identity;
  identity.dev = facts.st_dev;
  identity.ino = facts.st_ino;
  identity.size = static_cast<std::uint64_t>(facts.st_size);
  identity.mtime = facts.st_mtim.tv_sec * kNanoseconds + facts.st_mtim.tv_nsec;
  identity.ctime = facts.st_ctim.tv_sec * kNanoseconds + facts.st_ctim.tv_nsec;
  return identity;
}

bool RelativeBelow(std::string_view root, std::string_view path,
                   std::string_view* relative) noexcept {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (root.empty() || root == "/") {
    if (path.empty() || path.front() != '/') return false;
    path.remove_prefix(1);
    *relative = path;
    return true;
  }
  if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
  path.remove_prefix(root.size());
  if (!path.empty() && path.front() != '/') return false;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  *relative = path;
  return true;
}

VerifiedObject::~VerifiedObject() { Close(); }

void VerifiedObject::Close() noexcept {
  CloseFd(fd_);
  CloseFd(parent_);
  name_.clear();
  facts_ = {};
}

result_t VerifiedObject::Refuse(ObjectChange change) noexcept {
  change_ = change;
  CloseFd(fd_);
  return rc::kObjectChanged;
}

result_t VerifiedObject::WalkToParent(std::string_view root, std::string_view path,
                                      bool create) noexcept {
  Close();
  change_ = ObjectChange::kNone;
  std::string_view relative;
  if (RelativeBelow(root, path, &relative) && relative.empty()) {
    // The root is the file itself (a scan of one file, a restore): its folder is what the user
    // named, opened as named.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return rc::kInvalidPathName;
    root = slash == 0 ? std::string_view("/") : path.substr(0, slash);
    RelativeBelow(root, path, &relative);
  } else if (relative.empty()) {
    root = "/";
    if (!RelativeBelow(root, path, &relative)) return rc::kInvalidPathName;
  }
  int dir = -1;
  try {
    std::string root8(root);
    while (root8.size() > 1 && root8.back() == '/') root8.pop_back();
    if (root8.empty()) root8 = "/";
    // The root is opened as named: a root longer than one call takes is opened from its
    // folder's descriptor.
    detail::PathAt at;
    result_t r = at.Open(root8.c_str());
    if (Failed(r)) return r;
    dir = calls_->OpenAt(at.fd(), at.leaf(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir < 0) return ErrnoResult(errno);

    std::string component;
    std::string_view rest = relative;
    std::string last;
    while (!rest.empty()) {
      const std::size_t slash = rest.find('/');
      const std::string_view part = rest.substr(0, slash);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        CloseFd(dir);
        return rc::kInvalidPathName;
      }
      if (!last.empty()) {
        int next = calls_->OpenDirectoryAt(dir, last.c_str());
        if (next < 0 && errno == ENOENT && create) {
          if (calls_->MakeDirectoryAt(dir, last.c_str(), folder_mode_) != 0 && errno != EEXIST) {
            const int error = errno;
            CloseFd(dir);
            return ErrnoResult(error);
          }
          next = calls_->OpenDirectoryAt(dir, last.c_str());
        }
        if (next < 0) {
          const int error = errno;
          CloseFd(dir);
          if (FolderChanged(error)) {
            change_ = ObjectChange::kPathChanged;
            return rc::kObjectChanged;
          }
          return ErrnoResult(error);
        }
        CloseFd(dir);
        dir = next;
      }
      last.assign(part);
    }
    if (last.empty()) {
      CloseFd(dir);
      return rc::kInvalidPathName;
    }
    parent_ = dir;
    name_ = std::move(last);
    return rc::kOk;
  } catch (...) {
    CloseFd(dir);
    return rc::kOutOfMemory;
  }
}

result_t VerifiedObject::Open(std::string_view root, std::string_view path, int access,
                              const FileIdentity* expected) noexcept {
  result_t r = WalkToParent(root, path, false);
  if (Failed(r)) return r;
  // Examined before the open, so that no device or FIFO is ever opened for an action.
  struct stat seen {};
  if (calls_->StatAt(parent_, name_.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Refuse(ObjectChange::kGone) : ErrnoResult(errno);
  }
  if (!S_ISREG(seen.st_mode)) return Refuse(ObjectChange::kNotRegular);
  fd_ = calls_->OpenAt(parent_, name_.c_str(), (access & O_ACCMODE) | kLeafFlags, 0);
  if (fd_ < 0) {
    const int error = errno;
    if (error == ELOOP || error == ENXIO || error == EISDIR) {
      return Refuse(ObjectChange::kNotRegular);
    }
    if (error == ENOENT) return Refuse(ObjectChange::kGone);
    return ErrnoResult(error);
  }
  if (calls_->Stat(fd_, &facts_) != 0) {
    r = ErrnoResult(errno);
    CloseFd(fd_);
    return r;
  }
  if (!S_ISREG(facts_.st_mode)) return Refuse(ObjectChange::kNotRegular);
  if (expected) {
    const FileIdentity now = IdentityOf(facts_);
    if (now.dev != expected->dev || now.ino != expected->ino) {
      return Refuse(ObjectChange::kOtherFile);
    }
    if (now.size != expected->size || now.mtime != expected->mtime ||
        now.ctime != expected->ctime) {
      return Refuse(ObjectChange::kContentChanged);
    }
  }
  return rc::kOk;
}

result_t VerifiedObject::Reopen(int access) noexcept {
  if (parent_ < 0 || fd_ < 0) return rc::kNotInitialized;
  const int fd = calls_->OpenAt(parent_, name_.c_str(), (access & O_ACCMODE) | kLeafFlags, 0);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP || error == ENXIO || error == EISDIR) {
      return Refuse(ObjectChange::kNotRegular);
    }
    if (error == ENOENT) return Refuse(ObjectChange::kGone);
    return ErrnoResult(error);
  }
  struct stat facts {};
  if (calls_->Stat(fd, &facts) != 0) {
    const result_t r = ErrnoResult(errno);
    ::close(fd);
    return r;
  }
  ObjectChange change = ObjectChange::kNone;
  if (!S_ISREG(facts.st_mode)) {
    change = ObjectChange::kNotRegular;
  } else if (!SameInode(facts, facts_)) {
    change = ObjectChange::kOtherFile;
  }
  if (change != ObjectChange::kNone) {
    ::close(fd);
    return Refuse(change);
  }
  CloseFd(fd_);
  fd_ = fd;
  facts_ = facts;
  return rc::kOk;
}

result_t VerifiedObject::Check() noexcept {
  if (parent_ < 0 || fd_ < 0) return rc::kNotInitialized;
  struct stat now {};
  if (calls_->StatAt(parent_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return ErrnoResult(errno);
    change_ = ObjectChange::kGone;
    return rc::kObjectChanged;
  }
  if (!SameInode(now, facts_)) {
    change_ = S_ISREG(now.st_mode) ? ObjectChange::kOtherFile : ObjectChange::kNotRegular;
    return rc::kObjectChanged;
  }
  return rc::kOk;
}

result_t VerifiedObject::CheckWritable() noexcept {
  if (fd_ < 0) return rc::kNotInitialized;
  struct stat now {};
  if (calls_->Stat(fd_, &now) != 0) return ErrnoResult(errno);
  if (now.st_nlink > 1) {
    change_ = ObjectChange::kOtherLinks;
    return rc::kObjectChanged;
  }
  return rc::kOk;
}

result_t VerifiedObject::Unlink() noexcept {
  const result_t r = Check();
  if (Failed(r)) return r;
  if (calls_->UnlinkAt(parent_, name_.c_str(), 0) != 0) return ErrnoResult(errno);
  return rc::kOk;
}

result_t VerifiedObject::Create(std::string_view path, mode_t mode, uid_t owner, gid_t group,
                                bool make_folders, mode_t folder_mode) noexcept {
  folder_mode_ = folder_mode;
  result_t r = WalkToParent("/", path, make_folders);
  if (Failed(r)) return r;
  fd_ = calls_->OpenAt(parent_, name_.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd_ < 0) {
    const int error = errno;
    return error == EEXIST ? rc::kAlreadyExists : ErrnoResult(error);
  }
  if (calls_->Stat(fd_, &facts_) != 0) {
    r = ErrnoResult(errno);
    CloseFd(fd_);
    return r;
  }
  // Owner first: a change of owner clears the set-id bits that the mode then puts back. A
  // caller without the right to give the file away keeps it as its own.
  if (owner != static_cast<uid_t>(-1) && ::fchown(fd_, owner, group) != 0 && errno != EPERM) {
    r = ErrnoResult(errno);
  }
  if (Succeeded(r) && ::fchmod(fd_, mode & 07777) != 0) r = ErrnoResult(errno);
  if (Failed(r)) {
    Unlink();
    CloseFd(fd_);
  }
  return r;
}

}  // namespace oqa::filesystem
