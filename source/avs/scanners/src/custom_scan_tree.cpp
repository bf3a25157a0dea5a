// The folder stack of the custom scan's walk and count.
#include "custom_scan_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "component/oqa/system/filesystem.h"
#include "component/oqa/text/conversion.h"
#include "scanner_support.h"

namespace zeph::avs {

TreeStack::~TreeStack() {
  while (!folders_.empty()) Pop();
}

oqa::result_t TreeStack::Push(int fd, const oqa::types::u16string_t& path, std::uint32_t depth) {
  struct stat facts {};
  if (calls_->Stat(fd, &facts) != 0) {
    const oqa::result_t r = LastErrnoFailure();
    ::close(fd);
    return r;
  }
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const oqa::result_t r = LastErrnoFailure();
    ::close(fd);
    return r;
  }
  TreeFolder folder;
  folder.dir = dir;
  folder.fd = fd;
  folder.device = facts.st_dev;
  folder.inode = facts.st_ino;
  folder.path = path;
  folder.depth = depth;
  folders_.push_back(std::move(folder));
  return oqa::rc::kOk;
}

oqa::result_t TreeStack::OpenRoot(const oqa::types::u16string_t& path) {
  oqa::types::string_t path8;
  oqa::result_t r = oqa::text::EncodeFileName(path.view(), path8);
  if (oqa::Failed(r)) return r;
  oqa::filesystem::detail::PathAt at;
  r = at.Open(path8.c_str());
  if (oqa::Failed(r)) return r;
  const int fd = calls_->OpenAt(at.fd(), at.leaf(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return LastErrnoFailure();
  return Push(fd, path, 0);
}

oqa::result_t TreeStack::OpenChild(const char* name, const oqa::types::u16string_t& path) {
  const TreeFolder& parent = folders_.back();
  const int fd = calls_->OpenDirectoryAt(parent.fd, name);
  if (fd < 0) return LastErrnoFailure();
  return Push(fd, path, parent.depth + 1);
}

bool TreeStack::OnPath(dev_t device, ino_t inode) const noexcept {
  for (const TreeFolder& folder : folders_) {
    if (folder.device == device && folder.inode == inode) return true;
  }
  return false;
}

void TreeStack::Pop() noexcept {
  if (folders_.empty()) return;
  ::closedir(folders_.back().dir);  // closes the descriptor too
  folders_.pop_back();
}

oqa::result_t ReadTreeEntry(TreeFolder& folder, TreeEntry& entry) {
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(folder.dir);
    if (!d) return oqa::rc::kFalse;
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    entry.name8 = d->d_name;
    entry.type = d->d_type;
    entry.name.clear();
    oqa::text::DecodeFileName(oqa::types::string_view(d->d_name, std::strlen(d->d_name)),
                              entry.name);
    entry.path = folder.path;
    oqa::filesystem::AppendPathComponent(entry.path, entry.name.c_str());
    return oqa::rc::kOk;
  }
}

std::uint32_t TreeStack::EntryMode(const char* name, struct stat* facts) const noexcept {
  *facts = {};
  if (calls_->StatAt(folders_.back().fd, name, facts, AT_SYMLINK_NOFOLLOW) != 0) {
    *facts = {};
    return 0;
  }
  return facts->st_mode;
}

oqa::result_t TreeStack::EntryReadable(const char* name) const noexcept {
  if (calls_->AccessAt(folders_.back().fd, name, R_OK, 0) == 0) return oqa::rc::kOk;
  return LastErrnoFailure();
}

}  // namespace zeph::avs
