// The walk from "/" to the restore target's folder, one component at a time, and the opening,
// creation and removal of the target file relative to that folder.
#include "restore_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <utility>
#include <vector>

namespace zeph::avs {
namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxRestoreLinkHops = 40;
constexpr mode_t kRestoreFolderMode = 0755;
constexpr mode_t kRestoreFileMode = 0600;

// Appends the components of text (split at '/') to the front of the queue, in order.
void PushRestoreComponents(const std::string& text, std::deque<std::string>& queue) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (start <= text.size()) {
    const std::string::size_type end = text.find('/', start);
    const std::string::size_type stop = end == std::string::npos ? text.size() : end;
    parts.push_back(text.substr(start, stop - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  queue.insert(queue.begin(), parts.begin(), parts.end());
}

// A link that may be followed: the link and the folder holding it belong to root, and nobody but
// root may change that folder (system links such as /bin -> usr/bin).
bool IsTrustedRestoreLink(int folder, const struct stat& link) noexcept {
  struct stat holder {};
  if (::fstat(folder, &holder) != 0) return false;
  return link.st_uid == 0 && holder.st_uid == 0 && (holder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

RestoreDescriptor& RestoreDescriptor::operator=(RestoreDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

RestoreDescriptor::~RestoreDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int RestoreDescriptor::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

RestoreWalkEnd RestoreTarget::OpenFolder(bool create, oqa::result_t* code) {
  *code = oqa::rc::kOk;
  folder_ = RestoreDescriptor();
  const std::string::size_type slash = path_.rfind('/');
  leaf_ = path_.substr(slash + 1);
  folder_path_ = slash == 0 ? std::string("/") : path_.substr(0, slash);

  std::vector<RestoreDescriptor> folders;
  folders.emplace_back(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folders.back().valid()) {
    *code = oqa::ResultFromErrno(errno);
    return RestoreWalkEnd::kFailed;
  }
  std::deque<std::string> queue;
  if (slash != 0) PushRestoreComponents(path_.substr(1, slash - 1), queue);
  int hops = 0;
  while (!queue.empty()) {
    const std::string name = std::move(queue.front());
    queue.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (folders.size() > 1) folders.pop_back();
      continue;
    }
    const int at = folders.back().get();
    RestoreDescriptor next(
        ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.valid()) {
      folders.push_back(std::move(next));
      continue;
    }
    const int error = errno;
    stopped_at_ = name;
    if (error == ENOENT) {
      if (!create) return RestoreWalkEnd::kMissing;
      if (::mkdirat(at, name.c_str(), kRestoreFolderMode) != 0 && errno != EEXIST) {
        *code = oqa::ResultFromErrno(errno);
        return RestoreWalkEnd::kFailed;
      }
      // Opened again: whatever is there now is checked as any other component.
      queue.push_front(name);
      continue;
    }
    if (error != ELOOP && error != ENOTDIR) {
      *code = oqa::ResultFromErrno(error);
      return RestoreWalkEnd::kFailed;
    }
    struct stat entry {};
    if (::fstatat(at, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      *code = oqa::ResultFromErrno(errno);
      return RestoreWalkEnd::kFailed;
    }
    if (!S_ISLNK(entry.st_mode)) {
      if (!create) return RestoreWalkEnd::kMissing;
      *code = oqa::rc::kInvalidPathName;
      return RestoreWalkEnd::kFailed;
    }
    if (!IsTrustedRestoreLink(at, entry) || ++hops > kMaxRestoreLinkHops) {
      return RestoreWalkEnd::kRefusedLink;
    }
    std::string target(static_cast<std::size_t>(entry.st_size) + 1, '\0');
    const ssize_t length = ::readlinkat(at, name.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
      *code = length < 0 ? oqa::ResultFromErrno(errno) : oqa::rc::kUnexpected;
      return RestoreWalkEnd::kFailed;
    }
    target.resize(static_cast<std::size_t>(length));
    if (target.front() == '/') folders.resize(1);
    PushRestoreComponents(target, queue);
  }
  stopped_at_.clear();
  folder_ = std::move(folders.back());
  return RestoreWalkEnd::kReached;
}

oqa::result_t RestoreTarget::StatFile(struct stat* out) const noexcept {
  if (!folder_.valid()) return oqa::rc::kNotInitialized;
  if (::fstatat(folder_.get(), leaf_.c_str(), out, AT_SYMLINK_NOFOLLOW) == 0) return oqa::rc::kOk;
  return errno == ENOENT ? oqa::rc::kFileNotFound : oqa::ResultFromErrno(errno);
}

oqa::result_t RestoreTarget::OpenExisting() noexcept {
  if (!folder_.valid()) return oqa::rc::kNotInitialized;
  RestoreDescriptor file(
      ::openat(folder_.get(), leaf_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return oqa::ResultFromErrno(errno);
  struct stat facts {};
  if (::fstat(file.get(), &facts) != 0) return oqa::ResultFromErrno(errno);
  if (!S_ISREG(facts.st_mode)) return oqa::rc::kInvalidPathName;
  facts_ = facts;
  file_ = std::move(file);
  created_ = false;
  return oqa::rc::kOk;
}

oqa::result_t RestoreTarget::CreateNew() noexcept {
  if (!folder_.valid()) return oqa::rc::kNotInitialized;
  RestoreDescriptor file(::openat(folder_.get(), leaf_.c_str(),
                                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                  kRestoreFileMode));
  if (!file.valid()) return oqa::ResultFromErrno(errno);
  if (::fstat(file.get(), &facts_) != 0) {
    const oqa::result_t r = oqa::ResultFromErrno(errno);
    ::unlinkat(folder_.get(), leaf_.c_str(), 0);
    return r;
  }
  file_ = std::move(file);
  created_ = true;
  return oqa::rc::kOk;
}

oqa::result_t RestoreTarget::RemoveCreated() noexcept {
  if (!created_ || !folder_.valid()) return oqa::rc::kOk;
  struct stat now {};
  if (::fstatat(folder_.get(), leaf_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? oqa::rc::kOk : oqa::ResultFromErrno(errno);
  }
  if (now.st_dev != facts_.st_dev || now.st_ino != facts_.st_ino) return oqa::rc::kOk;
  if (::unlinkat(folder_.get(), leaf_.c_str(), 0) != 0) return oqa::ResultFromErrno(errno);
  created_ = false;
  return oqa::rc::kOk;
}

}  // namespace zeph::avs
