// POSIX file-system helpers: long paths through directory descriptors, never following links.
#include "component/oqa/system/filesystem.h"

#include <fcntl.h>
#include <linux/bpf.h>
#include <linux/capability.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <typeinfo>
#include <utility>

#include "component/oqa/system/datetime.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/types/vector.h"

namespace oqa::filesystem {

int FsCalls::StatAt(int dir_fd, const char* name, struct stat* out, int flags) const noexcept {
  return ::fstatat(dir_fd, name, out, flags);
}

int FsCalls::OpenDirectoryAt(int dir_fd, const char* name) const noexcept {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#ifdef SYS_openat2
  // Kernels before 5.6 lack openat2: the first ENOSYS sends every later call to openat.
  // Only a single component goes through it: a whole path (a short root) keeps openat's meaning.
  static std::atomic<bool> no_openat2{false};
  if (!no_openat2.load(std::memory_order_relaxed) && std::strchr(name, '/') == nullptr) {
    struct open_how how {};
    how.flags = kFlags;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    const long fd = ::syscall(SYS_openat2, dir_fd, name, &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
    no_openat2.store(true, std::memory_order_relaxed);
  }
#endif
  return ::openat(dir_fd, name, kFlags);
}

int FsCalls::UnlinkAt(int dir_fd, const char* name, int flags) const noexcept {
  return ::unlinkat(dir_fd, name, flags);
}

int FsCalls::OpenAt(int dir_fd, const char* name, int flags, mode_t mode) const noexcept {
  return ::openat(dir_fd, name, flags, mode);
}

int FsCalls::Stat(int fd, struct stat* out) const noexcept { return ::fstat(fd, out); }

int FsCalls::AccessAt(int dir_fd, const char* name, int mode, int flags) const noexcept {
  return ::faccessat(dir_fd, name, mode, flags);
}

int FsCalls::MakeDirectoryAt(int dir_fd, const char* name, mode_t mode) const noexcept {
  return ::mkdirat(dir_fd, name, mode);
}

ssize_t FsCalls::ReadLinkAt(int dir_fd, const char* name, char* out,
                            std::size_t size) const noexcept {
  return ::readlinkat(dir_fd, name, out, size);
}

ssize_t FsCalls::ReadDirectory(int fd, void* out, std::size_t size) const noexcept {
  return ::getdents64(fd, out, size);
}

int FsCalls::StatFs(int fd, struct statfs* out) const noexcept { return ::fstatfs(fd, out); }

struct timespec FsCalls::Now() const noexcept {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

namespace {

// The first line of a small system file, without its line break; empty when it cannot be read.
std::string FirstLine(const char* path) noexcept {
  try {
    std::FILE* file = std::fopen(path, "re");
    if (!file) return {};
    char line[256];
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!read) return {};
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  } catch (...) {
    return {};
  }
}

// Whether the id map (/proc/self/uid_map or gid_map) is the first namespace's: every id as
// itself.
bool IdentityIdMap(const char* path) noexcept {
  const std::string line = FirstLine(path);
  unsigned long long inside = 1, outside = 1, count = 0;
  char tail = 0;
  return std::sscanf(line.c_str(), "%llu %llu %llu %c", &inside, &outside, &count, &tail) == 3 &&
         inside == 0 && outside == 0 && count == 4294967295ull;
}

bool RootReadsPastTheMode() noexcept {
  if (::getuid() != 0 || ::geteuid() != 0) return false;
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  constexpr unsigned kBit = 1u << CAP_DAC_READ_SEARCH;
  return (data[0].effective & kBit) != 0 && (data[0].permitted & kBit) != 0;
}

// Whether a BPF program of the security-module type is loaded (or that cannot be told).
bool SecurityProgramLoaded() noexcept {
  std::uint32_t id = 0;
  for (int left = 1 << 16; left > 0; --left) {
    bpf_attr next{};
    next.start_id = id;
    if (::syscall(SYS_bpf, BPF_PROG_GET_NEXT_ID, &next, sizeof next) != 0) return errno != ENOENT;
    id = next.next_id;
    bpf_attr by_id{};
    by_id.prog_id = id;
    const int fd =
        static_cast<int>(::syscall(SYS_bpf, BPF_PROG_GET_FD_BY_ID, &by_id, sizeof by_id));
    if (fd < 0) {
      if (errno == ENOENT) continue;  // unloaded since it was listed
      return true;
    }
    bpf_prog_info info{};
    bpf_attr get{};
    get.info.bpf_fd = static_cast<std::uint32_t>(fd);
    get.info.info_len = sizeof info;
    get.info.info = reinterpret_cast<std::uint64_t>(&info);
    const long got = ::syscall(SYS_bpf, BPF_OBJ_GET_INFO_BY_FD, &get, sizeof get);
    ::close(fd);
    if (got != 0 || info.type == BPF_PROG_TYPE_LSM) return true;
  }
  return true;
}

// Whether every active security module is one that never refuses an access check.
bool NoModuleRefusesAccess() noexcept {
#if defined(__x86_64__) || defined(__aarch64__)
  constexpr long kListModules = 461;  // lsm_list_modules, Linux 6.8
  std::uint64_t ids[64] = {};
  std::uint32_t size = sizeof ids;
  const long count = ::syscall(kListModules, ids, &size, 0);
  if (count < 0) return false;
  bool bpf = false;
  for (long i = 0; i < count && i < 64; ++i) {
    switch (ids[i]) {
      case 100:  // capability
      case 105:  // yama
      case 106:  // loadpin
      case 107:  // safesetid
      case 108:  // lockdown
      case 110:  // landlock: checks opens, never an access check
        break;
      case 109:
        bpf = true;
        break;
      default:
        return false;
    }
  }
  return !bpf || !SecurityProgramLoaded();
#else
  return false;
#endif
}

}  // namespace

static_assert(kOverflowId == 65534);

bool FsCalls::ReadGrantedWhateverTheMode() const noexcept {
  return RootReadsPastTheMode() && IdentityIdMap("/proc/self/uid_map") &&
         IdentityIdMap("/proc/self/gid_map") && FirstLine("/proc/sys/fs/overflowuid") == "65534" &&
         FirstLine("/proc/sys/fs/overflowgid") == "65534" && NoModuleRefusesAccess();
}

bool KernelSetsFolderTimes(std::int64_t type) noexcept { return ModeDecidesAccess(type); }

bool ModeDecidesAccess(std::int64_t type) noexcept {
  switch (static_cast<std::uint32_t>(type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0x01021994:  // tmpfs
      return true;
    default:
      return false;
  }
}

const FsCalls& FsCalls::System() noexcept {
  static const FsCalls calls;
  return calls;
}

namespace detail {
namespace {

constexpr std::size_t kChunk = kMaxDirectPath + 1;

result_t LastErrno() noexcept { return ResultFromErrno(errno); }

void CloseDescriptor(int fd) noexcept {
  if (fd != -1 && fd != AT_FDCWD) ::close(fd);
}

}  // namespace

PathAt::~PathAt() {
  CloseDescriptor(fd_);
  ::operator delete[](buffer_, std::nothrow);
}

result_t PathAt::Open(const char* path) noexcept {
  CloseDescriptor(std::exchange(fd_, -1));
  leaf_ = nullptr;

  const std::size_t length = std::strlen(path);
  if (length <= kMaxDirectPath) {
    fd_ = AT_FDCWD;
    leaf_ = path;
    return rc::kOk;
  }

  if (!buffer_) buffer_ = new (std::nothrow) char[kChunk];
  if (!buffer_) return rc::kOutOfMemory;

  int dir = AT_FDCWD;
  std::size_t pos = 0;
  while (length - pos > kMaxDirectPath) {
    std::memcpy(buffer_, path + pos, kChunk);
    char* slash = static_cast<char*>(::memrchr(buffer_, '/', kChunk));
    if (!slash) {
      CloseDescriptor(dir);
      return rc::kFileNotFound;
    }
    *slash = '\0';
    const int next = ::openat(dir, buffer_, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (next == -1) {
      const result_t r = LastErrno();
      CloseDescriptor(dir);
      return r;
    }
    CloseDescriptor(dir);
    dir = next;
    pos += static_cast<std::size_t>(slash - buffer_) + 1;
  }
  std::memcpy(buffer_, path + pos, length - pos + 1);
  fd_ = dir;
  leaf_ = buffer_;
  return rc::kOk;
}

result_t StatPath(const char* path, struct stat* out) noexcept {
  PathAt at;
  const result_t r = at.Open(path);
  if (Failed(r)) return r;
  if (::fstatat(at.fd(), at.leaf(), out, AT_SYMLINK_NOFOLLOW) != 0) return LastErrno();
  return rc::kOk;
}

}  // namespace detail

namespace {

result_t UnlinkPath(const char* path, int flags) noexcept {
  detail::PathAt at;
  const result_t r = at.Open(path);
  if (Failed(r)) return r;
  if (::unlinkat(at.fd(), at.leaf(), flags) != 0) return ResultFromErrno(errno);
  return rc::kOk;
}

// stat (following a final link) for paths of any length.
result_t StatFollow(const char* path, struct stat* out) noexcept {
  detail::PathAt at;
  const result_t r = at.Open(path);
  if (Failed(r)) return r;
  if (::fstatat(at.fd(), at.leaf(), out, 0) != 0) return ResultFromErrno(errno);
  return rc::kOk;
}

result_t MakeDirectory(const char* path) noexcept {
  detail::PathAt at;
  const result_t r = at.Open(path);
  if (Failed(r)) return r;
  if (::mkdirat(at.fd(), at.leaf(), 0777) != 0) return ResultFromErrno(errno);
  return rc::kOk;
}

bool IsDotOrDotDot(const char* name) noexcept {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

std::int64_t FileTimeOfSeconds(std::int64_t seconds) {
  datetime::datetime_t time = 0;
  datetime::FromPosix(seconds, 0, time);
  return datetime::ToFileTime(time);
}

// Ends the text at `at` for as long as the object lives and puts the byte back afterwards.
class TemporaryCut {
 public:
  TemporaryCut(char* text, std::size_t at) noexcept : place_(text + at), saved_(*place_) {
    *place_ = '\0';
  }
  ~TemporaryCut() { *place_ = saved_; }
  TemporaryCut(const TemporaryCut&) = delete;
  TemporaryCut& operator=(const TemporaryCut&) = delete;

 private:
  char* place_;
  char saved_;
};

}  // namespace

result_t RemoveFile(const char* path) noexcept { return UnlinkPath(path, 0); }

result_t RemoveDirectory(const char* path) noexcept { return UnlinkPath(path, AT_REMOVEDIR); }

result_t Stat(types::u16string_view path, struct stat* out) noexcept {
  types::string_t narrow;
  const result_t r = text::EncodeFileName(path, narrow);
  if (Failed(r)) return r;
  return detail::StatPath(narrow.c_str(), out);
}

result_t GetFileTimes(const types::string_t& path, FileStatus& out) {
  struct stat st {};
  const result_t r = detail::StatPath(path.c_str(), &st);
  if (Failed(r)) return r;
  return FileStatusOf(st, out);
}

result_t GetDescriptorTimes(int fd, FileStatus& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return detail::LastErrno();
  return FileStatusOf(st, out);
}

result_t FileStatusOf(const struct stat& st, FileStatus& out) {
  FileStatus status{};
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.creation_time = FileTimeOfSeconds(st.st_ctim.tv_sec);
  status.last_write_time = FileTimeOfSeconds(st.st_mtim.tv_sec);
  status.last_access_time = FileTimeOfSeconds(st.st_atim.tv_sec);
  status.mode = st.st_mode;
  out = status;
  return rc::kOk;
}

result_t CreateDirectories(types::string_t& path) noexcept {
  char* const text = path.data();
  const std::size_t length = path.size();

  // The deepest part that exists: creation starts after it.
  std::size_t start = 0;
  for (std::size_t end = length; end != 0;) {
    struct stat st {};
    result_t r = rc::kOk;
    {
      TemporaryCut cut(text, end);
      r = detail::StatPath(text, &st);
      if (Succeeded(r) && S_ISLNK(st.st_mode)) {
        struct stat target {};
        if (Failed(StatFollow(text, &target)) || !S_ISDIR(target.st_mode)) {
          return rc::kInvalidPathName;
        }
        st.st_mode = target.st_mode;
      }
    }
    if (Succeeded(r)) {
      if (!S_ISDIR(st.st_mode)) return rc::kInvalidPathName;
      start = end;
      break;
    }
    if (r != rc::kFileNotFound && r != rc::kPathNotFound) return r;
    const void* slash = ::memrchr(text, '/', end);
    if (!slash) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(slash) - text);
    // A leading '/' stays as the root.
    end = at == 0 && end > 1 ? 1 : at;
  }

  for (std::size_t i = start; i < length;) {
    while (i < length && text[i] == '/') ++i;
    if (i == length) break;
    std::size_t j = i;
    while (j < length && text[j] != '/') ++j;
    TemporaryCut cut(text, j);
    struct stat st {};
    if (Failed(detail::StatPath(text, &st)) || !S_ISDIR(st.st_mode)) {
      const result_t made = MakeDirectory(text);
      if (made == rc::kAlreadyExists) {
        // Another process may have been first; only a directory lets the work go on.
        if (Failed(detail::StatPath(text, &st)) || !S_ISDIR(st.st_mode)) {
          return rc::kAlreadyExists;
        }
      } else if (Failed(made)) {
        return made;
      }
    }
    i = j;
  }
  return rc::kOk;
}

namespace {

// One open directory of the tree walk and its name in its parent.
struct TreeFrame {
  DIR* dir;
  char name[NAME_MAX + 1];
};

// Opens a directory without following a final link.
DIR* OpenDirectoryNoFollow(const detail::TreeWalkCalls& calls, int dir_fd,
                           const char* name) noexcept {
  const int fd = calls.OpenDirectoryAt(dir_fd, name);
  if (fd == -1) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (!dir) ::close(fd);
  return dir;
}

result_t CallResult(int answer) noexcept { return answer == 0 ? rc::kOk : ResultFromErrno(errno); }

}  // namespace

result_t RemoveDirectoryTree(const types::string_t& path) noexcept {
  return detail::RemoveDirectoryTree(path, FsCalls::System());
}

result_t detail::RemoveDirectoryTree(const types::string_t& given,
                                     const TreeWalkCalls& calls) noexcept {
  // An empty path would mean the current directory; nothing that vague is removed.
  if (given.empty()) return rc::kFileNotFound;
  // A trailing '/' would make the system resolve a final link; without it the link is what
  // the path names.
  types::string_t path;
  try {
    std::uint64_t length = given.size();
    while (length > 1 && given[length - 1] == '/') --length;
    path.assign(given.data(), length);
  } catch (...) {
    return rc::kOutOfMemory;
  }
  // The root is examined, opened and finally removed through the one descriptor of its parent.
  PathAt at;
  const result_t opened = at.Open(path.c_str());
  if (Failed(opened)) return opened;
  struct stat st {};
  if (calls.StatAt(at.fd(), at.leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return CallResult(calls.UnlinkAt(at.fd(), at.leaf(), 0));
  }

  // Every step below goes through the descriptor of the directory it stands in, so an entry
  // that is swapped for a link after it was examined is refused by O_NOFOLLOW, not entered.
  DIR* const root = OpenDirectoryNoFollow(calls, at.fd(), at.leaf());
  if (!root) return ResultFromErrno(errno);

  types::vector_t<TreeFrame> stack;
  result_t failure = rc::kOk;
  try {
    stack.push_back(TreeFrame{root, {}});
  } catch (...) {
    ::closedir(root);
    return rc::kOutOfMemory;
  }
  while (!stack.empty()) {
    DIR* const dir = stack.back().dir;
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) break;  // a failed read ends the walk; the root is still tried
      const TreeFrame done = stack.back();
      stack.pop_back();
      ::closedir(done.dir);
      if (!stack.empty()) calls.UnlinkAt(::dirfd(stack.back().dir), done.name, AT_REMOVEDIR);
      continue;
    }
    if (IsDotOrDotDot(entry->d_name)) continue;
    const int dir_fd = ::dirfd(dir);
    if (calls.StatAt(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      failure = ResultFromErrno(errno);
      break;
    }
    if (!S_ISDIR(st.st_mode)) {
      calls.UnlinkAt(dir_fd, entry->d_name, 0);  // a failure leaves the entry, and so its parent
      continue;
    }
    // A directory that cannot be opened stays, and with it its parent.
    DIR* child = OpenDirectoryNoFollow(calls, dir_fd, entry->d_name);
    if (!child) continue;
    TreeFrame frame{child, {}};
    // d_name never holds more than NAME_MAX bytes; the frame's zeroed name keeps the NUL.
    std::memcpy(frame.name, entry->d_name,
                std::min<std::size_t>(std::strlen(entry->d_name), NAME_MAX));
    try {
      stack.push_back(frame);
    } catch (...) {
      ::closedir(child);
      failure = rc::kOutOfMemory;
      break;
    }
  }
  for (const TreeFrame& frame : stack) ::closedir(frame.dir);
  if (Failed(failure)) return failure;
  return CallResult(calls.UnlinkAt(at.fd(), at.leaf(), AT_REMOVEDIR));
}

// ---- DirectoryIterator ----------------------------------------------------------------------

result_t DirectoryIterator::Open(const types::string_t& path) noexcept {
  Close();
  const result_t r = OpenStream(path);
  if (Failed(r)) Close();
  return r;
}

result_t DirectoryIterator::OpenStream(const types::string_t& path) noexcept {
  try {
    path_.assign(path.empty() ? types::string_view(".") : path.view());
  } catch (...) {
    return rc::kOutOfMemory;
  }
  {
    detail::PathAt at;
    result_t r = at.Open(path_.c_str());
    if (Failed(r)) return r;
    const int fd = ::openat(at.fd(), at.leaf(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1) return ResultFromErrno(errno);
    dir_ = ::fdopendir(fd);
    if (!dir_) {
      r = ResultFromErrno(errno);
      ::close(fd);
      return r;
    }
  }
  try {
    if (path_.back() != '/') path_.push_back('/');
  } catch (...) {
    return rc::kOutOfMemory;
  }
  errno = 0;
  entry_ = ::readdir(dir_);
  if (!entry_) return errno != 0 ? ResultFromErrno(errno) : rc::kNotFound;
  return rc::kOk;
}

result_t DirectoryIterator::Next() noexcept {
  if (!dir_) return rc::kInvalidHandle;
  errno = 0;
  entry_ = ::readdir(dir_);
  if (entry_) return rc::kOk;
  return errno != 0 ? ResultFromErrno(errno) : rc::kFalse;
}

types::u16string_t DirectoryIterator::GetName() const {
  const char* name = CurrentName();
  if (!name) throw std::bad_cast();
  const std::size_t length = std::strlen(name);
  types::u16string_t converted;
  // Room first: UTF-8 never takes fewer units than UTF-16, so a false below is bad input only.
  converted.reserve(length);
  if (!text::Utf8ToUtf16(name, name + length, converted)) throw std::bad_cast();
  return converted;
}

result_t DirectoryIterator::GetEntryStatus(std::uint32_t& mode) const noexcept {
  if (!dir_ || !entry_) return rc::kInvalidHandle;
  struct stat st {};
  if (::fstatat(::dirfd(dir_), entry_->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return ResultFromErrno(errno);
  }
  mode = st.st_mode;
  return rc::kOk;
}

std::uint32_t DirectoryIterator::StatCurrent() const noexcept {
  std::uint32_t mode = 0;
  return Succeeded(GetEntryStatus(mode)) ? mode : 0;
}

void DirectoryIterator::Close() noexcept {
  if (dir_) ::closedir(dir_);
  dir_ = nullptr;
  entry_ = nullptr;
  path_.clear();
}

// ---- composing paths ------------------------------------------------------------------------

namespace {

template <class String, class CharT>
void AppendWithSeparator(String& path, const CharT* part, std::uint64_t length) {
  if (length == 0) return;
  if (!path.empty() && path.back() != CharT('/')) path.push_back(CharT('/'));
  path.append(part, length);
}

}  // namespace

void AppendPath(types::u16string_t& path, const types::u16string_t& part) {
  const std::uint64_t length = part.size();
  AppendWithSeparator(path, part.data(), length);
}

void AppendPath(types::u16string_t& path, const char16_t* part) {
  AppendWithSeparator(path, part, types::detail::TextLength(part));
}

void AppendPathComponent(types::u16string_t& path, const char16_t* name) {
  AppendWithSeparator(path, name, types::detail::TextLength(name));
}

void AppendPathComponent(types::string_t& path, const types::string_t& name) {
  const std::uint64_t length = name.size();
  if (length == 0) return;
  if (!path.empty() && path.back() != '/') path.push_back('/');
  // name may be path itself: its first length bytes are unchanged by the separator, and
  // data() is read only after the separator went in.
  path.append(name.data(), length);
}

void AppendSeparator(types::string_t& path) {
  if (path.empty() || path.back() != '/') path.push_back('/');
}

types::u16string_view ParentPath(types::u16string_view path) noexcept {
  for (std::uint64_t i = path.size(); i != 0; --i) {
    if (path[i - 1] == u'/') {
      return i == 1 ? types::u16string_view(path.data(), 1)
                    : types::u16string_view(path.data(), i - 1);
    }
  }
  return {};
}

}  // namespace oqa::filesystem
