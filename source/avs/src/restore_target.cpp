// The restore target over the action path's verified walk: the folder reached from "/", the
// target file opened, created and removed again relative to it.
#include "restore_target.h"

#include <fcntl.h>

#include <cerrno>

namespace zeph::avs {
namespace {

constexpr mode_t kRestoreFolderMode = 0755;
constexpr mode_t kRestoreFileMode = 0600;

}  // namespace

RestoreWalkEnd RestoreTarget::OpenFolder(bool create, oqa::result_t* code) {
  using oqa::filesystem::ObjectChange;
  const std::string::size_type slash = path_.rfind('/');
  folder_path_ = slash == 0 ? std::string("/") : path_.substr(0, slash);
  created_ = false;
  *code = object_.OpenFolderOf("/", path_, create, kRestoreFolderMode);
  if (oqa::Succeeded(*code)) return RestoreWalkEnd::kReached;
  if (*code == oqa::rc::kObjectChanged) {
    const ObjectChange change = object_.change();
    *code = oqa::rc::kOk;
    return change == ObjectChange::kUntrustedLink ? RestoreWalkEnd::kRefusedLink
                                                  : RestoreWalkEnd::kMissing;
  }
  return RestoreWalkEnd::kFailed;
}

oqa::result_t RestoreTarget::StatFile(struct stat* out) const noexcept {
  if (object_.parent_fd() < 0) return oqa::rc::kNotInitialized;
  if (::fstatat(object_.parent_fd(), object_.name().c_str(), out, AT_SYMLINK_NOFOLLOW) == 0) {
    return oqa::rc::kOk;
  }
  return errno == ENOENT ? oqa::rc::kFileNotFound : oqa::ResultFromErrno(errno);
}

oqa::result_t RestoreTarget::OpenExisting() noexcept {
  created_ = false;
  const oqa::result_t r = object_.OpenHere(O_RDWR, nullptr);
  return r == oqa::rc::kObjectChanged ? oqa::rc::kInvalidPathName : r;
}

oqa::result_t RestoreTarget::CreateNew() noexcept {
  const oqa::result_t r =
      object_.CreateHere(O_RDWR, kRestoreFileMode, static_cast<uid_t>(-1), static_cast<gid_t>(-1));
  created_ = oqa::Succeeded(r);
  return r;
}

oqa::result_t RestoreTarget::RemoveCreated() noexcept {
  if (!created_) return oqa::rc::kOk;
  const oqa::result_t r = object_.Unlink();
  // A name that no longer holds the file made here is left to whoever put it there.
  if (oqa::Failed(r) && r != oqa::rc::kObjectChanged) return r;
  created_ = false;
  return oqa::rc::kOk;
}

}  // namespace zeph::avs
