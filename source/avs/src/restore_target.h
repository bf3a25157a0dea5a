// The place a quarantined file is put back to on the running system, reached from "/" one
// component at a time without following links, so that the file backed up, written, given its
// owner and attributes, or removed again, is the one at the recorded path and no other.
#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>

#include "component/oqa/rtl/result.h"

namespace zeph::avs {

// An open descriptor, closed with the object.
class RestoreDescriptor {
 public:
  RestoreDescriptor() noexcept = default;
  explicit RestoreDescriptor(int fd) noexcept : fd_(fd) {}
  RestoreDescriptor(RestoreDescriptor&& other) noexcept : fd_(other.release()) {}
  RestoreDescriptor& operator=(RestoreDescriptor&& other) noexcept;
  RestoreDescriptor(const RestoreDescriptor&) = delete;
  RestoreDescriptor& operator=(const RestoreDescriptor&) = delete;
  ~RestoreDescriptor();

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept;

 private:
  int fd_ = -1;
};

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
  explicit RestoreTarget(std::string path) : path_(std::move(path)) {}

  // Opens the folder that holds the file; create makes missing folders (mode 0755) on the way.
  // A link on the way is followed only when it and the folder holding it belong to root and
  // that folder is writable by nobody else.
  RestoreWalkEnd OpenFolder(bool create, oqa::result_t* code);

  // The file in the open folder, as lstat describes it: 0, 0x80010102 when nothing is there.
  oqa::result_t StatFile(struct stat* out) const noexcept;
  // Opens the existing regular file without following a final link (read only).
  oqa::result_t OpenExisting() noexcept;
  // Creates the file new and exclusive (mode 0600): a file that appeared meanwhile is never
  // opened or truncated.
  oqa::result_t CreateNew() noexcept;
  // Removes the file this object created, when the name still leads to it.
  oqa::result_t RemoveCreated() noexcept;

  int file() const noexcept { return file_.get(); }
  const struct stat& facts() const noexcept { return facts_; }
  bool created() const noexcept { return created_; }
  const std::string& path() const noexcept { return path_; }
  // The component where the walk stopped, for the log.
  const std::string& stopped_at() const noexcept { return stopped_at_; }
  const std::string& folder_path() const noexcept { return folder_path_; }

 private:
  std::string path_;
  std::string leaf_;
  std::string folder_path_;
  std::string stopped_at_;
  RestoreDescriptor folder_;
  RestoreDescriptor file_;
  struct stat facts_ {};
  bool created_ = false;
};

}  // namespace zeph::avs
