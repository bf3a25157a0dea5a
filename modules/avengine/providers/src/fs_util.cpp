// Descriptor-based file-system helpers of the providers.
#include "fs_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "component/oqa/rtl/result.h"
#include "component/oqa/system/verified_object.h"
#include "component/oqa/text/conversion.h"

namespace avengine::providers {

namespace rc = oqa::rc;

// Converts paths between encodings, and opens, reads, replaces and lists files, working on open
// descriptors where a path could be redirected between two steps. PinParent splits a path and has
// OpenFolderNoFollow open its folder; ReplaceFileAt takes such a folder descriptor and entry name,
// along with the stat of the file to be replaced. ReplaceFileAt and WriteBackupFile both create a
// file under a name made with UniqueSuffix and fill it through WriteAll. ReadSmallFile and
// ReadSmallFileFd end in ReadAllFd, which enforces the size limit. UniqueFd holds the descriptors
// and closes them on early returns.
std::u16string PathToUtf16(std::string_view bytes) {
  oqa::types::u16string_t decoded;
  oqa::text::DecodeFileName(oqa::types::string_view(bytes.data(), bytes.size()), decoded);
  return std::u16string(decoded.data(), decoded.size());
}

std::string PathToBytes(std::u16string_view path) {
  oqa::types::string_t bytes;
  // A failed encoding throws, so no caller goes on with an empty or partial path.
  if (oqa::Failed(
          oqa::text::EncodeFileName(oqa::types::u16string_view(path.data(), path.size()), bytes))) {
    throw std::bad_alloc();
  }
  return std::string(bytes.data(), bytes.size());
}

// Setting fd_ to -1 makes a second reset harmless; otherwise it could close a number that has
// since been given to another file.
void UniqueFd::reset() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t cp = text[i];
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written
    // below as F0 9F 98 80. A surrogate without its partner stays as it is and takes the
    // three-byte branch.
    if (cp >= 0xd800 && cp < 0xdc00 && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
        text[i + 1] < 0xe000) {
      cp = 0x10000 + ((cp - 0xd800) << 10) + (text[i + 1] - 0xdc00);
      ++i;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }
  return out;
}

// Gives nullopt for a bad lead byte, a cut-off sequence, a wrong continuation byte or a value
// above 0x10ffff, never a partial result.
std::optional<std::u16string> ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0;
    std::size_t n = 0;
    if (c < 0x80) {
      cp = c, n = 1;
    } else if ((c & 0xe0) == 0xc0) {
      cp = c & 0x1f, n = 2;
    } else if ((c & 0xf0) == 0xe0) {
      cp = c & 0x0f, n = 3;
    } else if ((c & 0xf8) == 0xf0) {
      cp = c & 0x07, n = 4;
    } else {
      return std::nullopt;
    }
    // This check comes before the loop so that text[i + k] stays inside the view when the last
    // character is cut off.
    if (i + n > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xc0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (d & 0x3f);
    }
    if (cp > 0x10ffff) return std::nullopt;
    if (cp >= 0x10000) {
      // The reverse of the pairing in ToUtf8: 0x1F600 - 0x10000 = 0xF600, whose upper bits 0x3D
      // give D83D and lower ten bits 0x200 give DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xd800 + (cp >> 10));
      out += static_cast<char16_t>(0xdc00 + (cp & 0x3ff));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += n;
  }
  return out;
}

// "/a//b/./c/" gives a, b, c, and "/" gives an empty list, which is not a failure. Relative paths
// and any ".." part give nullopt, so the parts can be walked downwards only.
std::optional<std::vector<std::string>> SplitPath(std::string_view path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    const std::string_view part = path.substr(pos, next - pos);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    pos = next + 1;
  }
  return parts;
}

// Leaves one slash at the seam: "/mnt/" with "etc" gives "/mnt/etc", and "/" with "/etc" gives
// "/etc". A ".." in path is kept as it is.
std::string JoinPath(std::string_view root, std::string_view path) {
  std::string out(root);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out == "/") out.clear();
  if (path.empty() || path[0] != '/') out += '/';
  out += path;
  return out.empty() ? std::string("/") : out;
}

UniqueFd OpenFolderNoFollow(std::string_view path) {
  // The walk of every action on an object: no link but those only root can make.
  oqa::filesystem::VerifiedObject place;
  const oqa::result_t r = place.OpenFolderAt("/", path);
  if (oqa::Failed(r)) {
    // Callers see only an empty descriptor, so errno carries the reason that the walk met a
    // changed object.
    if (r == oqa::rc::kObjectChanged) errno = ELOOP;
    return UniqueFd();
  }
  return UniqueFd(place.ReleaseParent());
}

std::optional<PinnedParent> PinParent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // "/a/b" splits into folder "/a" and name "b", "/b" into "/" and "b". A path that ends in a
  // slash has no entry name and is refused with EINVAL. The entry itself is neither opened nor
  // checked for existence.
  if (slash == std::string_view::npos || slash + 1 >= path.size()) {
    errno = EINVAL;
    return std::nullopt;
  }
  PinnedParent pinned;
  pinned.name = std::string(path.substr(slash + 1));
  if (pinned.name == "." || pinned.name == "..") {
    errno = EINVAL;
    return std::nullopt;
  }
  pinned.folder = OpenFolderNoFollow(slash == 0 ? std::string_view("/") : path.substr(0, slash));
  if (!pinned.folder) return std::nullopt;
  if (::fstat(pinned.folder.get(), &pinned.folder_stat) != 0) return std::nullopt;
  return pinned;
}

std::optional<std::string> ResolveInRoot(const std::string& root, std::string_view path) {
  UniqueFd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return std::nullopt;
  struct open_how how {};
  // O_PATH only locates the object, so no read permission on it is needed and opening a device or
  // FIFO has no effect on it.
  how.flags = O_PATH | O_CLOEXEC;
  // RESOLVE_IN_ROOT makes absolute links and ".." count from root_fd: with root "/mnt", a link to
  // "/etc/x" leads to "/mnt/etc/x". A kernel without openat2 fails the call and gives nullopt.
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  std::string relative(path);
  UniqueFd fd(
      static_cast<int>(::syscall(SYS_openat2, root_fd.get(), relative.c_str(), &how, sizeof(how))));
  if (!fd) return std::nullopt;
  char buffer[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd.get());
  // The kernel's link for the descriptor holds the resolved path. readlink adds no terminating
  // NUL, so the string is built from n.
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof(buffer) - 1);
  if (n <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

bool ReadAllFd(int fd, std::string* out, std::size_t limit, std::size_t expected) {
  // One read of the expected size (and one more that finds the end); a file that grows
  // meanwhile, or one of the kernel's that tells no size, is read on to its end, within the limit.
  out->assign(expected > 0 ? std::min(expected, limit) + 1 : std::min<std::size_t>(4096, limit + 1),
              '\0');
  std::size_t have = 0;
  for (;;) {
    // The buffer may hold limit + 1 bytes, and the extra one tells a full file from one too long.
    // With limit 10, ten bytes leave one slot in which the next read finds the end; an eleventh
    // byte fills it and the read fails.
    if (have == out->size()) {
      if (out->size() > limit) break;
      out->resize(std::min(out->size() * 2, limit + 1));
    }
    const ssize_t n = ::read(fd, out->data() + have, out->size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) {
      out->resize(have);
      return true;
    }
    have += static_cast<std::size_t>(n);
  }
  out->clear();
  return false;
}

std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit) {
  // O_NONBLOCK keeps the open from waiting for a writer on a FIFO; ReadSmallFileFd then rejects it
  // as not regular.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  return ReadSmallFileFd(fd.get(), limit);
}

// Reads from the descriptor's current position and leaves closing it to the caller. A size of 0 is
// no proof of an empty file, so it is read all the same.
std::optional<std::string> ReadSmallFileFd(int fd, std::size_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto expected = static_cast<std::size_t>(st.st_size);
  if (expected > limit) return std::nullopt;
  std::string text;
  if (!ReadAllFd(fd, &text, limit, expected)) return std::nullopt;
  return text;
}

bool SameInode(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {

// The process id separates processes, and the counter separates calls that see the same clock
// value. At most 11 + 1 + 16 + 1 + 16 = 45 characters, which fit in text.
std::string UniqueSuffix() {
  static std::atomic<std::uint64_t> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  char text[64];
  std::snprintf(text, sizeof(text), "%d.%llx.%llx", static_cast<int>(::getpid()),
                static_cast<unsigned long long>(now),
                static_cast<unsigned long long>(counter.fetch_add(1)));
  return text;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the
    // other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Puts a new file in the place of the old one by rename, so readers see either the old or the new
// text. The name gets a new inode: after success, expected no longer matches it, and other hard
// links keep the old text.
oqa::result_t ReplaceFileAt(int folder, const std::string& name, const struct stat& expected,
                            std::string_view text) {
  struct stat now {};
  if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return rc::kNotFound;
  // Links are not followed, and the entry must still be the inode the caller looked at.
  if (!S_ISREG(now.st_mode) || !SameInode(now, expected)) return rc::kAccessDenied;
  // The temporary file lies in the same folder because a rename cannot cross file systems.
  const std::string temp = "." + name + ".quibl-" + UniqueSuffix();
  UniqueFd fd(
      ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return rc::kAccessDenied;
  // The owner is set before the mode since a change of owner can clear the set-id bits. The fsync
  // comes before the rename so that a crash does not leave the name on unwritten data.
  bool ok = WriteAll(fd.get(), text) && ::fchown(fd.get(), now.st_uid, now.st_gid) == 0 &&
            ::fchmod(fd.get(), now.st_mode & 07777) == 0 && ::fsync(fd.get()) == 0;
  fd.reset();
  if (ok) ok = ::renameat(folder, temp.c_str(), folder, name.c_str()) == 0;
  if (!ok) {
    ::unlinkat(folder, temp.c_str(), 0);
    return rc::kAccessDenied;
  }
  ::fsync(folder);
  return rc::kOk;
}

std::optional<std::string> WriteBackupFile(const std::string& folder, const std::string& stem,
                                           std::string_view bytes) {
  UniqueFd dir = OpenFolderNoFollow(folder);
  if (!dir) {
    // Missing folders are made private; existing ones are reached without following links.
    const auto parts = SplitPath(folder);
    if (!parts) return std::nullopt;
    dir = UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const std::string& part : *parts) {
      if (!dir) return std::nullopt;
      // A folder that exists already is fine; the open below then refuses it if it is a link or
      // not a folder.
      if (::mkdirat(dir.get(), part.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
      dir = UniqueFd(
          ::openat(dir.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    }
    if (!dir) return std::nullopt;
  }
  std::string safe;
  // The cut at 160 bytes leaves room for the suffix: 160 + 1 + 45 + 4 = 210, below the usual limit
  // of 255 for a name. Slashes are replaced so that the stem cannot lead into another folder.
  for (char c : stem.substr(0, 160)) safe += (c == '/' || c == '\0') ? '_' : c;
  const std::string name = safe + "." + UniqueSuffix() + ".bak";
  UniqueFd fd(::openat(dir.get(), name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::nullopt;
  // A backup counts only once it is on disk, so after a failed write or sync the partial file is
  // removed and no path is returned.
  if (!WriteAll(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
    fd.reset();
    ::unlinkat(dir.get(), name.c_str(), 0);
    return std::nullopt;
  }
  return folder + "/" + name;
}

std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return names;
  DIR* dir = ::fdopendir(fd.release());
  if (!dir) return names;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(e->d_name);
    }
  }
  ::closedir(dir);
  // readdir promises no order; sorting by bytes makes the result repeatable, with "10" before "9".
  // A folder that cannot be opened gives the same empty list as an empty one.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace avengine::providers
