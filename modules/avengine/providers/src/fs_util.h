// Descriptor-based file-system helpers of the providers: no-follow walks, pinned folders, text
// conversion and the safe replacement of a file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "component/oqa/rtl/result.h"

namespace avengine::providers {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  void reset() noexcept;
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

std::string ToUtf8(std::u16string_view text);
// Invalid UTF-8 gives nullopt.
std::optional<std::u16string> ToUtf16(std::string_view text);
// A file path as the kernel gives it, in the framework's lossless form: each byte outside a
// well-formed sequence becomes its escaped unit, so that no name is lost.
std::u16string PathToUtf16(std::string_view bytes);
// The bytes of such a path for the kernel, every escaped unit turned back into its byte.
std::string PathToBytes(std::u16string_view path);

// The components of an absolute path; empty components and "." are dropped. ".." is refused
// (nullopt), so a walk never climbs.
std::optional<std::vector<std::string>> SplitPath(std::string_view path);
std::string JoinPath(std::string_view root, std::string_view path);

// Opens the folder of the absolute path by the walk every action on an object takes
// (oqa::filesystem::VerifiedObject from "/": no link followed but those that only root can make,
// as /bin -> usr/bin). -1 with errno on failure (ELOOP for a refused link).
UniqueFd OpenFolderNoFollow(std::string_view path);

// The folder that holds a file, pinned, and the file's name in it.
struct PinnedParent {
  UniqueFd folder;
  std::string name;
  struct stat folder_stat {};
};
// errno is set when it fails.
std::optional<PinnedParent> PinParent(std::string_view path);

// Resolves path inside root as the kernel does for a process chrooted there (links included),
// and answers the real path of what it names; nullopt when it does not exist.
std::optional<std::string> ResolveInRoot(const std::string& root, std::string_view path);

// The names in a folder, sorted, without "." and ".."; none when it cannot be read.
std::vector<std::string> ListFolder(const std::string& path);

// Reads a whole small file (limit bytes at most) by path; nullopt when it cannot.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit = 1 << 20);
// The same for a file already open: nullopt unless it is a regular file of at most limit bytes.
std::optional<std::string> ReadSmallFileFd(int fd, std::size_t limit);
// Reads fd to its end into *out; false on an error or past limit bytes. `expected`, the size the
// file is thought to have, sizes the first read.
bool ReadAllFd(int fd, std::string* out, std::size_t limit, std::size_t expected = 0);

// Replaces the file `name` of the pinned folder with text: a temporary file with the old owner
// and mode is written and synced, then renamed over it. The file must still be the inode
// `expected` names (dev, ino). 0 or an error code.
oqa::result_t ReplaceFileAt(int folder, const std::string& name, const struct stat& expected,
                            std::string_view text);

// Writes a new file (0600) with the bytes into the folder at path, making the folder (0700)
// when missing; answers the file's path.
std::optional<std::string> WriteBackupFile(const std::string& folder, const std::string& stem,
                                           std::string_view bytes);

bool SameInode(const struct stat& a, const struct stat& b) noexcept;

}  // namespace avengine::providers
