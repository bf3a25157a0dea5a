// The folder tree as the custom scan's walk and count read it: each folder is opened from its
// parent's descriptor without following a link, entries are examined on that descriptor, a folder
// with the device and inode of one on the current path is a loop, and the depth-first order is
// kept on a stack of the walker's own, so neither the depth nor the path length is bounded by
// the thread's stack or by the kernel's longest path.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "component/oqa/rtl/result.h"
#include "component/oqa/system/filesystem.h"
#include "component/oqa/types/string.h"

namespace zeph::avs {

// One open folder of the current path.
struct TreeFolder {
  DIR* dir = nullptr;
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  oqa::types::u16string_t path;
  std::uint32_t depth = 0;
  // What the folder's loop recorded last, and whether it met its restore component.
  oqa::result_t status = 0;
  bool metRestore = false;
};

// The current path of a walk, its deepest folder last. Every system call on the tree goes
// through the calls table it is given, so that a test can change the tree between two of them.
class TreeStack {
 public:
  explicit TreeStack(const oqa::filesystem::FsCalls& calls = oqa::filesystem::FsCalls::System())
      : calls_(&calls) {}
  TreeStack(const TreeStack&) = delete;
  TreeStack& operator=(const TreeStack&) = delete;
  ~TreeStack();

  // Opens the root (a link to a folder is followed: the user named it). 0 or the failure.
  oqa::result_t OpenRoot(const oqa::types::u16string_t& path);
  // Opens the entry name of the deepest folder as a folder one level deeper, never through a
  // link. 0 or the failure (nothing is pushed then).
  oqa::result_t OpenChild(const char* name, const oqa::types::u16string_t& path);
  // Whether a folder of the current path has this device and inode.
  bool OnPath(dev_t device, ino_t inode) const noexcept;
  // Closes the deepest folder.
  void Pop() noexcept;

  bool empty() const noexcept { return folders_.empty(); }
  TreeFolder& top() noexcept { return folders_.back(); }

  // The entry name of the deepest folder: its mode and facts without following a link (0 and no
  // facts when it cannot be examined), and whether it is readable (0, else the failure).
  std::uint32_t EntryMode(const char* name, struct stat* facts) const noexcept;
  oqa::result_t EntryReadable(const char* name) const noexcept;

 private:
  oqa::result_t Push(int fd, const oqa::types::u16string_t& path, std::uint32_t depth);
  const oqa::filesystem::FsCalls* calls_;
  std::vector<TreeFolder> folders_;
};

// An entry read from the deepest folder.
struct TreeEntry {
  const char* name8 = nullptr;      // as the system gives it
  unsigned char type = DT_UNKNOWN;  // as the folder's listing gives it
  oqa::types::u16string_t name;
  oqa::types::u16string_t path;  // the folder joined with the name by one '/'
};

// Reads the next entry of the folder: 0 with the entry filled, 1 at the end (or when the read
// fails). The name is decoded losslessly; "." and ".." are passed over.
oqa::result_t ReadTreeEntry(TreeFolder& folder, TreeEntry& entry);

}  // namespace zeph::avs
