// The place a quarantined file is put back to on the running system, reached through the action
// path's verified walk from "/", so that the file backed up, written, given its owner and
// attributes, or removed again, is the one at the recorded path and no other.
#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>

#include "component/oqa/rtl/result.h"
#include "component/oqa/system/verified_object.h"

namespace zeph::avs {

// How the walk to the target's folder ended.
enum class RestoreWalkEnd {
  kReached,      // the folder is open
  kMissing,      // a folder on the way is missing or is no folder
  kRefusedLink,  // a link on the way that may not be followed
  kFailed,       // a system call failed (the result holds its code)
};

class RestoreTarget {
 public:
  // path: absolute, UTF-8, without empty, "." or ".." components (checked by the caller).
  explicit RestoreTarget(std::string path,
                         const oqa::filesystem::FsCalls& calls = oqa::filesystem::FsCalls::System())
      : path_(std::move(path)), object_(calls) {}

  // Opens the folder that holds the file; create makes missing folders (mode 0755) on the way.
  // A link on the way is followed only when no one but root can have made it (see
  // VerifiedObject::OpenFolderOf): a restore to /bin/x on a system where /bin -> usr/bin works,
  // a link planted in a folder a user may write never receives the data.
  RestoreWalkEnd OpenFolder(bool create, oqa::result_t* code);

  // The file in the open folder, as lstat describes it: 0, 0x80010102 when nothing is there.
  oqa::result_t StatFile(struct stat* out) const noexcept;
  // Opens the existing regular file without following a final link, read-write: the restore
  // writes through this descriptor.
  oqa::result_t OpenExisting() noexcept;
  // Creates the file new and exclusive (mode 0600, read-write): a file that appeared meanwhile is
  // never opened or truncated.
  oqa::result_t CreateNew() noexcept;
  // Removes the file this object created, when the name still leads to it.
  oqa::result_t RemoveCreated() noexcept;

  int file() const noexcept { return object_.fd(); }
  const struct stat& facts() const noexcept { return object_.facts(); }
  bool created() const noexcept { return created_; }
  const std::string& path() const noexcept { return path_; }
  // The component where the walk stopped, for the log.
  const std::string& stopped_at() const noexcept { return object_.stopped_at(); }
  const std::string& folder_path() const noexcept { return folder_path_; }

 private:
  std::string path_;
  std::string folder_path_;
  oqa::filesystem::VerifiedObject object_;
  bool created_ = false;
};

}  // namespace zeph::avs
