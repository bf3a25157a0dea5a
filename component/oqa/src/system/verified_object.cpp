// The verified objects of the action path: a walk through directory descriptors that never
// follows a link, and the identity check of what it reaches.
#include "component/oqa/system/verified_object.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <utility>
#include <vector>

namespace oqa::filesystem {
namespace {

constexpr std::int64_t kNanoseconds = 1000000000;
// O_NOFOLLOW refuses a link as the last name, and O_NONBLOCK keeps the open of a FIFO from waiting
// for its other end. Both matter although the name is examined first, because the entry can be
// replaced between that look and the open.
constexpr int kLeafFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// The result is a failure for every errno, even one that ResultFromErrno does not map to a
// failure, so a caller that tests Failed() cannot take a failed call for a success.
result_t ErrnoResult(int error) noexcept {
  const result_t r = ResultFromErrno(error);
  return Failed(r) ? r : rc::kUnexpected;
}

// Leaves -1 behind, so closing the same member again does nothing and cannot hit a number the
// process has since reused.
void CloseFd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// An inode number is unique only within one file system, so the device has to match as well.
bool SameInode(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The change a failed open of a folder of the path means: a link or no folder (ELOOP, ENOTDIR,
// EXDEV from a resolution that would leave the folder) or nothing (ENOENT).
bool FolderChanged(int error) noexcept {
  // Other errors, such as EACCES or EMFILE, do not show that the folder was changed and are
  // reported as plain errors.
  return error == ELOOP || error == ENOTDIR || error == EXDEV || error == ENOENT;
}

}  // namespace

// The texts are literals: the caller must not free them. kNone and a value outside the enumeration
// both give an empty text.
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
    case ObjectChange::kUntrustedLink:
      return "a folder of its path is a link that others can have made";
  }
  return "";
}

// Each time becomes one count of nanoseconds, so 5 s and 7 ns give 5000000007 and two times
// compare as single integers.
FileIdentity IdentityOf(const struct stat& facts) noexcept {
  FileIdentity identity;
  identity.dev = facts.st_dev;
  identity.ino = facts.st_ino;
  identity.size = static_cast<std::uint64_t>(facts.st_size);
  identity.mtime = facts.st_mtim.tv_sec * kNanoseconds + facts.st_mtim.tv_nsec;
  identity.ctime = facts.st_ctim.tv_sec * kNanoseconds + facts.st_ctim.tv_nsec;
  return identity;
}

// The reverse of IdentityOf: passing the result back through it gives the same identity. Fields
// the identity does not hold, such as owner, link count and permission bits, stay zero and must
// not be read as facts.
struct stat RegularFileFacts(const FileIdentity& identity) noexcept {
  struct stat facts {};
  facts.st_mode = S_IFREG;
  facts.st_dev = static_cast<dev_t>(identity.dev);
  facts.st_ino = static_cast<ino_t>(identity.ino);
  facts.st_size = static_cast<off_t>(identity.size);
  facts.st_mtim.tv_sec = static_cast<time_t>(identity.mtime / kNanoseconds);
  facts.st_mtim.tv_nsec = static_cast<long>(identity.mtime % kNanoseconds);
  facts.st_ctim.tv_sec = static_cast<time_t>(identity.ctime / kNanoseconds);
  facts.st_ctim.tv_nsec = static_cast<long>(identity.ctime % kNanoseconds);
  return facts;
}

// Gives the part of path below root, purely by text. A path equal to root succeeds with an empty
// part; on false, *relative is left as it was, which WalkToParent relies on.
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
  // The match must end at a folder boundary: with root "/a/b", the path "/a/bc" leaves "c" and is
  // refused, while "/a/b//c" leaves "//c" and gives "c".
  if (!path.empty() && path.front() != '/') return false;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  *relative = path;
  return true;
}

VerifiedObject::~VerifiedObject() { Close(); }

// Keeps change_ and stopped_at_, so the reason for a refusal can still be read after the
// descriptors are gone.
void VerifiedObject::Close() noexcept {
  CloseFd(fd_);
  CloseFd(parent_);
  name_.clear();
  facts_ = {};
}

// An error that maps to a change also closes fd_ through Refuse; any other error leaves fd_ alone.
// After a failed Reopen the earlier descriptor may therefore still be open.
result_t VerifiedObject::RefuseOpen(int error) noexcept {
  // A link (O_NOFOLLOW), a FIFO without a writer or a device (O_NONBLOCK), a folder, or nothing.
  if (error == ELOOP || error == ENXIO || error == EISDIR) return Refuse(ObjectChange::kNotRegular);
  if (error == ENOENT) return Refuse(ObjectChange::kGone);
  return ErrnoResult(error);
}

// Only the file is closed. parent_ and name_ stay, so the same name can be tried again with
// OpenHere without a new walk.
result_t VerifiedObject::Refuse(ObjectChange change) noexcept {
  change_ = change;
  CloseFd(fd_);
  return rc::kObjectChanged;
}

// Ends with parent_ open on the folder of path and name_ holding its last part, which is not
// looked at. With root "/srv/data" and path "/srv/data/x/f", the root is opened, "x" is walked and
// "f" becomes name_. A path equal to the root starts from its own folder, and one outside the root
// is walked from "/".
result_t VerifiedObject::WalkToParent(std::string_view root, std::string_view path,
                                      bool create) noexcept {
  Close();
  change_ = ObjectChange::kNone;
  stopped_at_.clear();
  std::string_view relative;
  if (RelativeBelow(root, path, &relative) && relative.empty()) {
    // The root is the file itself (a scan of one file, a restore): its folder is what the user
    // named, opened as named.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return rc::kInvalidPathName;
    // For "/f" the slash is at 0 and the folder is "/" itself; for "/a/f" the folder is "/a".
    root = slash == 0 ? std::string_view("/") : path.substr(0, slash);
    RelativeBelow(root, path, &relative);
  } else if (relative.empty()) {
    // RelativeBelow failed and left relative empty, so the path is not below the root; only an
    // absolute path can be walked from "/".
    root = "/";
    if (!RelativeBelow(root, path, &relative)) return rc::kInvalidPathName;
  }
  int dir = -1;
  try {
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    const std::string root8(root.empty() ? std::string_view("/") : root);
    // The root is opened as named: a root longer than one call takes is opened from its
    // folder's descriptor.
    detail::PathAt at;
    result_t r = at.Open(root8.c_str());
    if (Failed(r)) return r;
    // No O_NOFOLLOW here, unlike the folders below: a root that is itself a link is followed.
    dir = calls_->OpenAt(at.fd(), at.leaf(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir < 0) return ErrnoResult(errno);
    // WalkFolders owns dir from here on and closes it, or keeps it as parent_.
    return WalkFolders(dir, relative, create, root_links_ || root8 == "/");
  } catch (...) {
    return rc::kOutOfMemory;
  }
}

// A link is accepted only when uid 0 owns both it and the folder that holds it, and neither group
// nor others may write to that folder. A link directly in a folder of mode 1777 is thus refused,
// even if root made it.
bool VerifiedObject::ReadTrustedLink(int dir, const std::string& name, std::string* target) const {
  struct stat link {};
  struct stat holder {};
  if (calls_->StatAt(dir, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISLNK(link.st_mode) || calls_->Stat(dir, &holder) != 0) {
    return false;
  }
  if (link.st_uid != 0 || holder.st_uid != 0 || (holder.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return false;
  }
  // One byte more than the reported size makes a cut-off target visible: for size 10 the buffer
  // holds 11, and a result of 11 means the target may be longer, so it is refused. An empty target
  // is refused too, so the caller may read its first character.
  target->assign(static_cast<std::size_t>(link.st_size) + 1, '\0');
  const ssize_t length = calls_->ReadLinkAt(dir, name.c_str(), target->data(), target->size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target->size()) return false;
  target->resize(static_cast<std::size_t>(length));
  return true;
}

// Opens one folder at a time, each relative to the descriptor of the one before, so renaming a
// folder already passed cannot redirect the rest of the walk. Takes ownership of dir: on success
// only the last folder stays open, as parent_, and on each handled failure all are closed.
result_t VerifiedObject::WalkFolders(int dir, std::string_view relative, bool create,
                                     bool system_links) {
  // As many links as the kernel follows in one path; as many folders kept open for the ".." of
  // a link's target.
  constexpr int kMaxLinkHops = 40;
  constexpr std::size_t kKeptFolders = 64;
  // A stack: the back is the folder reached so far, the front the one the walk began in.
  std::vector<int> folders{dir};
  const auto close_all = [&folders]() {
    for (int& fd : folders) CloseFd(fd);
    folders.clear();
  };
  const auto refuse_folder = [&](ObjectChange change, const std::string& name) {
    close_all();
    change_ = change;
    stopped_at_ = name;
    return rc::kObjectChanged;
  };
  try {
    std::deque<std::string> queue;
    // Puts the pieces of text before those still waiting. If "lib" in "lib/x/f" is a link to
    // "usr/lib", the queue holding "x" becomes "usr", "lib", "x". Empty pieces from doubled or
    // leading slashes are kept here and skipped by the loop.
    const auto push_front = [&queue](std::string_view text) {
      std::vector<std::string> parts;
      while (true) {
        const std::size_t slash = text.find('/');
        parts.emplace_back(text.substr(0, slash));
        if (slash == std::string_view::npos) break;
        text.remove_prefix(slash + 1);
      }
      queue.insert(queue.begin(), parts.begin(), parts.end());
    };
    push_front(relative);
    // The path as given names no "..": only a link's target may climb.
    for (const std::string& part : queue) {
      if (part == "..") {
        close_all();
        return rc::kInvalidPathName;
      }
    }
    while (!queue.empty() && (queue.back().empty() || queue.back() == ".")) queue.pop_back();
    // Nothing but slashes and dots was given, so there is no name to act on. Trailing ones alone
    // do no harm: "a/b/" still ends in "b".
    if (queue.empty()) {
      close_all();
      return rc::kInvalidPathName;
    }
    std::string last = std::move(queue.back());
    queue.pop_back();
    int hops = 0;
    while (!queue.empty()) {
      const std::string part = std::move(queue.front());
      queue.pop_front();
      if (part.empty() || part == ".") continue;
      // Going up returns to the descriptor kept on the stack instead of opening "..", whose
      // meaning changes if the folder is moved. At the first folder it has no effect, as ".." in
      // "/" has none.
      if (part == "..") {
        if (folders.size() > 1) {
          CloseFd(folders.back());
          folders.pop_back();
        }
        continue;
      }
      const int at = folders.back();
      int next = calls_->OpenDirectoryAt(at, part.c_str());
      if (next < 0 && errno == ENOENT && create) {
        // EEXIST means that someone else made the entry since the failed open. The second open
        // then decides whether it really is a folder that can be entered.
        if (calls_->MakeDirectoryAt(at, part.c_str(), folder_mode_) != 0 && errno != EEXIST) {
          const int error = errno;
          close_all();
          stopped_at_ = part;
          return ErrnoResult(error);
        }
        next = calls_->OpenDirectoryAt(at, part.c_str());
      }
      if (next < 0) {
        // Saved at once, because the calls below overwrite errno.
        const int error = errno;
        std::string target;
        if (system_links && (error == ELOOP || error == ENOTDIR || error == EXDEV)) {
          struct stat entry {};
          if (calls_->StatAt(at, part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
              S_ISLNK(entry.st_mode)) {
            // Every link counts against the limit, including those met inside another link's
            // target, so links that point at each other end in a refusal.
            if (++hops > kMaxLinkHops || !ReadTrustedLink(at, part, &target)) {
              return refuse_folder(ObjectChange::kUntrustedLink, part);
            }
            // An absolute target starts again at the first folder of the walk. Its leading slash
            // only yields an empty piece, which the loop skips.
            if (target.front() == '/') {
              while (folders.size() > 1) {
                CloseFd(folders.back());
                folders.pop_back();
              }
            }
            push_front(target);
            continue;
          }
        }
        if (FolderChanged(error)) return refuse_folder(ObjectChange::kPathChanged, part);
        close_all();
        stopped_at_ = part;
        return ErrnoResult(error);
      }
      folders.push_back(next);
      // Without links the stack is cut back to the newest folder after every step, so a path of
      // any depth holds one descriptor between steps.
      if (!system_links || folders.size() > kKeptFolders) {
        // Only a link's ".." goes back, and only a walk from "/" follows links: the folders
        // before are not needed (the first stays for a link's absolute target).
        CloseFd(folders[folders.size() - 2]);
        folders.erase(folders.end() - 2);
      }
    }
    parent_ = folders.back();
    // Taken off the list before close_all, which would otherwise close the descriptor that parent_
    // now holds.
    folders.pop_back();
    close_all();
    name_ = std::move(last);
    return rc::kOk;
  } catch (...) {
    close_all();
    return rc::kOutOfMemory;
  }
}

// Does not open the last name; OpenHere or CreateHere can act on it afterwards. folder_mode is
// used only for folders that the walk has to make.
result_t VerifiedObject::OpenFolderOf(std::string_view root, std::string_view path, bool create,
                                      mode_t folder_mode) noexcept {
  folder_mode_ = folder_mode;
  return WalkToParent(root, path, create);
}

result_t VerifiedObject::OpenFolderAt(std::string_view root, std::string_view path) noexcept {
  try {
    // The walk opens every folder before a last name: a name that is never looked at stands for
    // it.
    std::string inside(path);
    // With "/a/b" the walk sees "/a/b/-", so "b" is opened as a folder and becomes parent_. The
    // name is cleared afterwards, since "-" stands for no real entry.
    inside += "/-";
    const result_t r = WalkToParent(root, inside, false);
    name_.clear();
    return r;
  } catch (...) {
    return rc::kOutOfMemory;
  }
}

// The caller owns the returned descriptor and must close it; it is -1 when none was held. It is
// taken out before Close, which would close it.
int VerifiedObject::ReleaseParent() noexcept {
  const int fd = parent_;
  parent_ = -1;
  Close();
  return fd;
}

result_t VerifiedObject::Open(std::string_view root, std::string_view path, int access,
                              const FileIdentity* expected) noexcept {
  const result_t r = WalkToParent(root, path, false);
  return Failed(r) ? r : OpenHere(access, expected);
}

// Needs parent_ from an earlier walk. If expected is given, the file must still be the one
// recorded there, with the same size and times; with null any regular file will do.
result_t VerifiedObject::OpenHere(int access, const FileIdentity* expected) noexcept {
  if (parent_ < 0) return rc::kNotInitialized;
  CloseFd(fd_);
  // Examined before the open, so that no device or FIFO is ever opened for an action.
  struct stat seen {};
  if (calls_->StatAt(parent_, name_.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Refuse(ObjectChange::kGone) : ErrnoResult(errno);
  }
  if (!S_ISREG(seen.st_mode)) return Refuse(ObjectChange::kNotRegular);
  // Only the read/write mode of access is used, so a caller's O_CREAT or O_TRUNC has no effect
  // here.
  fd_ = calls_->OpenAt(parent_, name_.c_str(), (access & O_ACCMODE) | kLeafFlags, 0);
  if (fd_ < 0) {
    return RefuseOpen(errno);
  }
  // Facts are taken again from the descriptor, because the name may have been given to another
  // file since the first look.
  if (calls_->Stat(fd_, &facts_) != 0) {
    const result_t r = ErrnoResult(errno);
    CloseFd(fd_);
    return r;
  }
  if (!S_ISREG(facts_.st_mode)) return Refuse(ObjectChange::kNotRegular);
  if (expected) {
    const FileIdentity now = IdentityOf(facts_);
    // Identity comes before content, so a replaced file is reported as another file and not as a
    // changed one. The ctime check below also catches a rewrite whose mtime was set back.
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

// Opens the same file again with other access. The old descriptor stays open until the comparison
// is done: while it is held, the inode number cannot be given to a new file, so equal numbers mean
// the same file. Size and times are not compared; facts_ simply takes the new ones.
result_t VerifiedObject::Reopen(int access) noexcept {
  if (parent_ < 0 || fd_ < 0) return rc::kNotInitialized;
  const int fd = calls_->OpenAt(parent_, name_.c_str(), (access & O_ACCMODE) | kLeafFlags, 0);
  if (fd < 0) {
    return RefuseOpen(errno);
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

// Tells whether the name still leads to the open file; changed content does not matter here.
// Unlike Refuse, a mismatch leaves fd_ open.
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

// Reads the link count afresh, as a link may have been added since facts_ was taken. With a second
// name, writing would also change the file seen under that other name.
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

// Checks the name right before removing it. The open descriptor stays valid, so the content can
// still be read after the name is gone.
result_t VerifiedObject::Unlink() noexcept {
  const result_t r = Check();
  if (Failed(r)) return r;
  if (calls_->UnlinkAt(parent_, name_.c_str(), 0) != 0) return ErrnoResult(errno);
  return rc::kOk;
}

result_t VerifiedObject::Create(std::string_view path, mode_t mode, uid_t owner, gid_t group,
                                bool make_folders, mode_t folder_mode) noexcept {
  const result_t r = OpenFolderOf("/", path, make_folders, folder_mode);
  return Failed(r) ? r : CreateHere(O_WRONLY, mode, owner, group);
}

// O_EXCL fails on any existing entry, a link included, so nothing already there is opened or cut.
// The file starts as 0600 so that other users cannot open it before its owner and mode are set.
result_t VerifiedObject::CreateHere(int access, mode_t mode, uid_t owner, gid_t group) noexcept {
  if (parent_ < 0) return rc::kNotInitialized;
  CloseFd(fd_);
  fd_ = calls_->OpenAt(parent_, name_.c_str(),
                       (access & O_ACCMODE) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                       0600);
  if (fd_ < 0) {
    const int error = errno;
    return error == EEXIST ? rc::kAlreadyExists : ErrnoResult(error);
  }
  result_t r = rc::kOk;
  // These facts predate the changes of owner and mode below, so later checks may rely on their
  // device and inode but not on owner, mode or ctime.
  if (calls_->Stat(fd_, &facts_) != 0) {
    r = ErrnoResult(errno);
    // Without its facts the name cannot be checked to hold the file any more: left as made.
    CloseFd(fd_);
    return r;
  }
  // Owner first: a change of owner clears the set-id bits that the mode then puts back. A
  // caller without the right to give the file away keeps it as its own.
  if (owner != static_cast<uid_t>(-1) && ::fchown(fd_, owner, group) != 0 && errno != EPERM) {
    r = ErrnoResult(errno);
  }
  // The mask drops the file type bits, so a whole st_mode can be passed. Unlike the mode given to
  // open, this one is not reduced by the umask.
  if (Succeeded(r) && ::fchmod(fd_, mode & 07777) != 0) r = ErrnoResult(errno);
  if (Failed(r)) {
    // Must come before the close: Unlink checks the name against the open file and refuses without
    // fd_. The first error stays in r.
    Unlink();
    CloseFd(fd_);
  }
  return r;
}

}  // namespace oqa::filesystem
