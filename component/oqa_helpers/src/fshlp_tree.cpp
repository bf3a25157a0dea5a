// Folder-tree helpers: copying, walking and removing whole trees.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <typeinfo>

#include "component/oqa/system/filesystem.h"
#include "fshlp_internal.h"

namespace fshlp {
namespace {

namespace rc = oqa::rc;
using detail::CallServices;
using detail::ErrnoResult;
using detail::IsAbsent;
using oqa::result_t;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;

// Copies, walks and removes folder trees with POSIX calls, taking UTF-16 paths and encoding them
// to narrow file names before the system sees them. The public functions check their arguments and
// then build a CallServices that lives as long as the call. CopyDirectory shares that object down
// its recursion, while CopyFile builds its own for each file. DeleteDirectory tells a link from a
// real folder before handing over to DeleteTree, and DeleteFilesNowOrOnReboot falls back on
// EnumerateDirectory when the direct removal fails. Nothing is kept between calls.
constexpr std::size_t kCopyBlock = 32768;

// Matches exactly "." and "..", so ".x" and "..a" count as ordinary names. The tests run left to
// right and stop at the terminator, so a one-character name is never read past its end. The name
// must not be null.
bool IsDots(const char* name) noexcept {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Closes a descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  ~Descriptor() {
    // -1 is what a failed open returns; it is held like any other value so that the caller can
    // test get() after construction.
    if (fd_ != -1) ::close(fd_);
  }
  // Two owners would close the same number twice, and the second close could hit a file opened in
  // between.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// The current entry's name as UTF-16, or false for a name that is no valid UTF-8, which is
// logged and passed over so that one odd name does not end a whole walk or copy.
bool EntryName(const CallServices& s, const oqa::filesystem::DirectoryIterator& entry, Path& out) {
  // Only std::bad_cast counts as a bad name; other exceptions pass on to the caller.
  try {
    out = entry.GetName();
    return true;
  } catch (const std::bad_cast&) {
    OQA_TRACE(s.tracer, kTraceWarning) << FSHLP_TAG "Entry of <" << entry.path().c_str()
                                       << "> has a name that isn't valid UTF-8, skipped";
    return false;
  }
}

// Works on a copy because the callers join the same folder with one entry name after another.
Path Joined(const Path& folder, const Path& name) {
  Path joined(folder);
  oqa::filesystem::AppendPath(joined, name);
  return joined;
}

// Merges source into destination, one level per call. The first failed file or subfolder ends the
// whole copy, and what was copied before it stays in place. Each level logs the failure on the way
// out, so one error appears from the innermost folder outwards.
result_t CopyDirectoryIn(const CallServices& s, oqa::IServiceLocator* locator, const Path& source,
                         const Path& destination, std::uint32_t flags) {
  struct stat st {};
  result_t r = oqa::filesystem::Stat(source.view(), &st);
  // The different ways of being absent are folded into the single code kPathNotFound for the
  // caller.
  if (IsAbsent(r)) {
    OQA_TRACE(s.tracer, kTraceError)
        << FSHLP_TAG "Directory <" << source.c_str() << "> is absent (so nothing to copy)";
    return rc::kPathNotFound;
  }
  if (oqa::Failed(r)) {
    OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Can't check existence of source directory <"
                                     << source.c_str() << "> with error 0x" << std::hex << r;
    return r;
  }
  oqa::types::string_t destination8 = s.Narrow();
  r = oqa::text::EncodeFileName(destination.view(), destination8);
  // EEXIST is accepted so that a copy can go into a folder that is already there. A new folder
  // gets 0777 less the umask, not the mode of the source.
  if (oqa::Succeeded(r) && ::mkdir(destination8.c_str(), 0777) != 0 && errno != EEXIST) {
    r = ErrnoResult(errno);
  }
  if (oqa::Failed(r)) {
    OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Error create directory <" << destination.c_str()
                                     << "> with status 0x" << std::hex << r;
    return r;
  }
  oqa::types::string_t source8 = s.Narrow();
  oqa::filesystem::DirectoryIterator entries;
  r = oqa::text::EncodeFileName(source.view(), source8);
  if (oqa::Succeeded(r)) r = entries.Open(source8);
  if (oqa::Failed(r)) {
    OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Error open directory enumerator <"
                                     << source.c_str() << "> with status 0x" << std::hex << r;
    return r;
  }
  // Open has already placed the iterator on the first entry, so the loop starts with kOk and calls
  // Next only after the body. A continue in the body therefore still advances.
  for (result_t more = rc::kOk; more == rc::kOk; more = entries.Next()) {
    // Following "." would copy the folder into itself without end, and ".." would climb out of the
    // tree.
    if (IsDots(entries.CurrentName())) continue;
    Path name = s.Wide();
    if (!EntryName(s, entries, name)) continue;
    std::uint32_t mode = 0;
    if (oqa::Failed(entries.GetEntryStatus(mode))) continue;
    const Path from = Joined(source, name);
    const Path to = Joined(destination, name);
    // Only regular files and folders are copied. Other kinds, such as FIFOs and sockets, match
    // neither branch; opening a FIFO for reading could block.
    if (S_ISREG(mode)) {
      struct stat existing {};
      // The keep rule is applied to files only, and folders are still entered. If the destination
      // holds a/x but not a/y, x is kept and y is copied.
      if ((flags & kCopyKeepExisting) &&
          oqa::Succeeded(oqa::filesystem::Stat(to.view(), &existing))) {
        continue;
      }
      r = CopyFile(locator, from, to, false);
      if (oqa::Failed(r)) {
        OQA_TRACE(s.tracer, kTraceError)
            << FSHLP_TAG "Cannot copy file from directory <" << from.c_str() << "> "
            << "to <" << to.c_str() << "> "
            << "with status 0x" << std::hex << r;
        return r;
      }
    } else if (S_ISDIR(mode)) {
      // The nested call creates the subfolder itself, while this level's iterator stays on its
      // entry until the call returns.
      r = CopyDirectoryIn(s, locator, from, to, flags);
      if (oqa::Failed(r)) {
        OQA_TRACE(s.tracer, kTraceError)
            << FSHLP_TAG "Cannot copy directory <" << from.c_str() << "> "
            << "to <" << to.c_str() << "> "
            << "with status 0x" << std::hex << r;
        return r;
      }
    }
  }
  return rc::kOk;
}

}  // namespace

// Schedules nothing and leaves the path untouched. Bad arguments get a code of their own, so a
// caller can tell them from the missing support.
result_t DeleteFileOnReboot(oqa::IServiceLocator* locator, const Path& path) {
  if (!locator || path.empty()) return rc::kInvalidArgument;
  return rc::kNotImplemented;
}

// Copies the contents and, for a newly created file, the permission bits. With fail_if_exists an
// existing destination is an error; without it the old contents are replaced.
result_t CopyFile(oqa::IServiceLocator* locator, const Path& source, const Path& destination,
                  bool fail_if_exists) {
  if (!locator || source.empty() || destination.empty()) return rc::kInvalidArgument;
  CallServices s(locator);
  oqa::types::string_t source8 = s.Narrow();
  oqa::types::string_t destination8 = s.Narrow();
  result_t r = oqa::text::EncodeFileName(source.view(), source8);
  if (oqa::Succeeded(r)) r = oqa::text::EncodeFileName(destination.view(), destination8);
  if (oqa::Failed(r)) return r;

  Descriptor in(::open(source8.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() == -1) return ErrnoResult(errno);
  struct stat st {};
  // Asking the open descriptor and not the path ties the mode to the very file being read, even if
  // the path is replaced meanwhile.
  if (::fstat(in.get(), &st) != 0) return ErrnoResult(errno);
  // O_EXCL makes the existence check and the creation one step. O_TRUNC empties an old file first,
  // so that 10 bytes copied over 100 leave no old tail of 90.
  const int create = fail_if_exists ? O_EXCL : O_TRUNC;
  // 06000 covers the set-user-ID and set-group-ID bits, so a source of 04755 asks for 0755. The
  // umask trims this further, and a file that already exists keeps its own mode.
  Descriptor out(::open(destination8.c_str(), O_WRONLY | O_CREAT | create | O_CLOEXEC,
                        st.st_mode & ~static_cast<mode_t>(06000)));
  if (out.get() == -1) return ErrnoResult(errno);

  char buffer[kCopyBlock];
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer, sizeof(buffer));
    if (got < 0) {
      // A signal came before any data was moved, so nothing is lost by repeating the read.
      if (errno == EINTR) continue;
      // The code is worked out before the descriptors are closed, so a close can't overwrite errno
      // first.
      return ErrnoResult(errno);
    }
    // Only a read of 0 is the end: a short read happens on pipes and network file systems.
    if (got == 0) break;
    // write may take less than it was offered. If 32768 bytes were read and 20000 went out, the
    // next round offers the other 12768 from offset 20000.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out.get(), buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return ErrnoResult(errno);
      }
      // Without this a write that keeps taking nothing would loop forever.
      if (put == 0) return rc::kUnexpected;
      done += put;
    }
  }
  return rc::kOk;
}

// Checks the arguments once for the whole recursion and creates the services that its levels
// share.
result_t CopyDirectory(oqa::IServiceLocator* locator, const Path& source, const Path& destination,
                       std::uint32_t flags) {
  if (!locator || source.empty() || destination.empty()) return rc::kInvalidArgument;
  CallServices s(locator);
  return CopyDirectoryIn(s, locator, source, destination, flags);
}

// Walks depth first with a stack of open iterators in place of recursion. A folder that could be
// entered is not reported under its own name: for a folder holding a and sub/b, the callback gets
// a and sub/b but not sub. A caller that needs the folders as well must handle them itself.
result_t EnumerateDirectory(oqa::IServiceLocator* locator, const Path& folder, bool skip_dots,
                            const EnumerateCallback& callback) {
  if (!locator || folder.empty() || !callback) return rc::kInvalidArgument;
  CallServices s(locator);
  struct stat st {};
  result_t r = oqa::filesystem::Stat(folder.view(), &st);
  if (oqa::Failed(r) || !S_ISDIR(st.st_mode)) {
    OQA_TRACE(s.tracer, kTraceError)
        << FSHLP_TAG "Path <" << folder.c_str() << "> isn't directory!";
    // A path that exists but is no folder gives kFalse, apart from the failure codes of Stat.
    return oqa::Failed(r) ? r : rc::kFalse;
  }
  using Iterator = oqa::filesystem::DirectoryIterator;
  // Every iterator still held is closed when the walk ends, however it ends.
  std::deque<std::unique_ptr<Iterator>> stack;
  {
    oqa::types::string_t folder8 = s.Narrow();
    r = oqa::text::EncodeFileName(folder.view(), folder8);
    auto top = std::make_unique<Iterator>();
    if (oqa::Succeeded(r)) r = top->Open(folder8);
    if (oqa::Failed(r)) {
      OQA_TRACE(s.tracer, kTraceError)
          << FSHLP_TAG "Can't open dir enum for <" << folder.c_str() << ">!";
      return r;
    }
    stack.push_back(std::move(top));
  }

  for (;;) {
    // Descend as far as the current entries are openable folders.
    for (;;) {
      Iterator& top = *stack.back();
      const char* name = top.CurrentName();
      if (!name) {
        OQA_TRACE(s.tracer, kTraceError)
            << FSHLP_TAG "Invalid dir enum for <" << folder.c_str() << ">!";
        return rc::kInvalidHandle;
      }
      // The dots are tested first because opening "." as a child would push the same folder again
      // without end.
      if (IsDots(name) || !S_ISDIR(top.StatCurrent())) break;
      // The name is added with no separator, so this relies on path() ending in one.
      oqa::types::string_t child = top.path();
      child.append(name);
      auto next = std::make_unique<Iterator>();
      // A folder that can't be opened is treated as a leaf: it is reported under its own name and
      // the walk goes on.
      if (oqa::Failed(next->Open(child))) break;
      stack.push_back(std::move(next));
    }

    Iterator& top = *stack.back();
    // Read again because the descent may have changed the top. It can't be null here, since the
    // loop above breaks only after testing this same entry.
    const char* name = top.CurrentName();
    if (!(skip_dots && IsDots(name))) {
      Path leaf = s.Wide();
      if (EntryName(s, top, leaf)) {
        Path full = s.Wide();
        // The descent uses the narrow names, so a folder whose name is no valid UTF-8 is still
        // entered. Its entries are then dropped here one by one with a warning.
        if (oqa::Failed(Utf8ToUtf16(top.path().c_str(), full))) {
          OQA_TRACE(s.tracer, kTraceWarning)
              << FSHLP_TAG "Folder <" << top.path().c_str() << "> isn't valid UTF-8, skipped";
        } else {
          oqa::filesystem::AppendPath(full, leaf);
          if (!callback(full)) return rc::kCancelled;
        }
      }
    }

    // The next entry, climbing out of every folder that has none left.
    for (;;) {
      // kOk means another entry, a failure ends the whole walk, and any other code means the
      // folder is used up. After the pop the parent also moves on, past the subfolder just
      // finished; otherwise it would be entered again.
      r = stack.back()->Next();
      if (r == rc::kOk) break;
      if (oqa::Failed(r)) {
        OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Dir enum for <" << folder.c_str()
                                         << "> was finished with error 0x " << std::hex << r;
        return r;
      }
      stack.pop_back();
      // Running out of the starting folder is the only way to kOk.
      if (stack.empty()) return rc::kOk;
    }
  }
}

// Doesn't log; the result of the removal goes straight to the caller, and DeleteDirectory logs it
// there.
result_t DeleteTree(oqa::IServiceLocator* locator, const Path& path) {
  if (!locator || path.empty()) return rc::kInvalidArgument;
  CallServices s(locator);
  oqa::types::string_t path8 = s.Narrow();
  const result_t r = oqa::text::EncodeFileName(path.view(), path8);
  if (oqa::Failed(r)) return r;
  NormalizePath(path8);
  return oqa::filesystem::RemoveDirectoryTree(path8);
}

// An absent path counts as success, so deleting the same folder twice gives kOk both times.
result_t DeleteDirectory(oqa::IServiceLocator* locator, const Path& path) {
  if (!locator || path.empty()) return rc::kInvalidArgument;
  CallServices s(locator);
  struct stat st {};
  result_t r = oqa::filesystem::Stat(path.view(), &st);
  if (IsAbsent(r)) {
    OQA_TRACE(s.tracer, kTraceInfo)
        << FSHLP_TAG "Path <" << path.c_str() << "> is absent (so nothing to delete)";
    return rc::kOk;
  }
  if (oqa::Failed(r)) {
    OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Can't check existence of directory <"
                                     << path.c_str() << "> with error 0x" << std::hex << r;
    return r;
  }
  r = oqa::filesystem::Stat(path.view(), &st);
  bool link_to_folder = false;
  oqa::types::string_t path8 = s.Narrow();
  if (oqa::Succeeded(r)) r = oqa::text::EncodeFileName(path.view(), path8);
  if (oqa::Succeeded(r) && S_ISLNK(st.st_mode)) {
    struct stat target {};
    // ::stat follows the link, so target describes what it points at. ENOENT means a dangling
    // link, which is no error and leaves link_to_folder false.
    if (::stat(path8.c_str(), &target) == 0) {
      link_to_folder = S_ISDIR(target.st_mode);
    } else if (errno != ENOENT) {
      r = ErrnoResult(errno);
    }
  }
  if (oqa::Failed(r)) {
    OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Can't determine symlink status for directory <"
                                     << path.c_str() << "> with error 0x" << std::hex << r;
    return r;
  }
  if (link_to_folder) {
    OQA_TRACE(s.tracer, kTraceInfo)
        << FSHLP_TAG "Path <" << path.c_str() << "> is symlink to directory";
    // A link goes to RemoveFile and not to the tree removal, because the contents of the folder it
    // points at must stay.
    r = oqa::filesystem::RemoveFile(path8.c_str());
  } else {
    OQA_TRACE(s.tracer, kTraceInfo) << FSHLP_TAG "Path <" << path.c_str() << "> is directory";
    r = DeleteTree(locator, path);
  }
  if (oqa::Failed(r)) {
    OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Can't delete directory <" << path.c_str()
                                     << "> with error 0x" << std::hex << r;
    return r;
  }
  OQA_TRACE(s.tracer, kTraceInfo) << FSHLP_TAG "Path <" << path.c_str() << "> is deleted";
  return rc::kOk;
}

// Tries to remove the tree at once and offers what is left to DeleteFileOnReboot only if that
// fails. The result is that of the removal, whatever the fallback does.
result_t DeleteFilesNowOrOnReboot(oqa::IServiceLocator* locator, const Path& folder) {
  if (!locator || folder.empty()) return rc::kInvalidArgument;
  CallServices s(locator);
  oqa::types::string_t folder8 = s.Narrow();
  result_t r = oqa::text::EncodeFileName(folder.view(), folder8);
  if (oqa::Succeeded(r)) {
    NormalizePath(folder8);
    r = oqa::filesystem::RemoveDirectoryTree(folder8);
  }
  if (oqa::Succeeded(r)) {
    OQA_TRACE(s.tracer, kTraceInfo)
        << FSHLP_TAG "All files in <" << folder.c_str() << "> were deleted without reboot";
    return rc::kOk;
  }
  OQA_TRACE(s.tracer, kTraceInfo) << FSHLP_TAG "Begin delete on reboot for <" << folder.c_str()
                                  << ">";
  // Skipping the dots matters here, as ".." would offer the parent folder for deletion. Returning
  // true keeps the walk going when one path is refused.
  EnumerateDirectory(locator, folder, true, [&](const Path& path) {
    DeleteFileOnReboot(locator, path);
    return true;
  });
  // The walk reports only what lies inside the folder, so the folder itself is offered separately,
  // after its contents.
  DeleteFileOnReboot(locator, folder);
  OQA_TRACE(s.tracer, kTraceInfo) << FSHLP_TAG "End delete on reboot for <" << folder.c_str()
                                  << ">";
  // Nothing can be scheduled for the next start on this platform, so nothing was deleted.
  return r;
}

}  // namespace fshlp
