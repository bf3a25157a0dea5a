// Backup images of system-critical objects: read whole from the engine side's backup provider,
// and put back by replacing the object's file, never by writing over it.
#include "source/avs/scanners/fwt_backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ios>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/rtl/objptr.h"
#include "component/oqa/system/descriptor.h"
#include "component/oqa/system/verified_object.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/providers/fwt.h"
#include "scanner_support.h"

namespace zeph::avs::fwt {
namespace {

#define FWT_TAG "zph: fwt: "

// How often a new file's name is drawn again when another file has it.
constexpr int kNewNameAttempts = 16;
// Long object names are cut so that the new file's name stays within NAME_MAX.
constexpr std::size_t kMaxNameStem = 200;
// One write call at most; the kernel caps a single write a little below 2 GiB anyway.
constexpr std::size_t kMaxWriteChunk = std::size_t{1} << 30;

// Closes its descriptor when it goes.
class RestoreFd {
 public:
  RestoreFd() = default;
  explicit RestoreFd(int fd) noexcept : fd_(fd) {}
  // The source is left at -1, so exactly one of the two objects closes the descriptor.
  RestoreFd(RestoreFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RestoreFd& operator=(RestoreFd&& other) noexcept {
    // The temporary takes the other's descriptor, swaps it in and then closes the one this object
    // held before. Moving an object onto itself keeps its descriptor: it goes into the temporary
    // and comes back with the swap.
    RestoreFd(std::move(other)).swap(*this);
    return *this;
  }
  RestoreFd(const RestoreFd&) = delete;
  RestoreFd& operator=(const RestoreFd&) = delete;
  ~RestoreFd() {
    // 0 is a valid descriptor, so the test is for negative values and -1 stands for none.
    if (fd_ >= 0) oqa::posix::CloseDescriptor(fd_);
  }
  void swap(RestoreFd& other) noexcept { std::swap(fd_, other.fd_); }
  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Removes the new file again unless the rename took it.
class NewFileGuard {
 public:
  // Borrows the call table and the folder descriptor without owning either, so both have to
  // outlive the guard. ReplaceWithImage meets this by declaring the guard after the object that
  // holds the folder open.
  NewFileGuard(const RestoreSystemCalls& calls, int folder) noexcept
      : calls_(calls), folder_(folder) {}
  ~NewFileGuard() {
    // An empty name means there is nothing to remove: no file was created yet, or the rename has
    // already used up the name. The result of the removal is dropped, since a destructor has
    // nobody to answer.
    if (!name_.empty()) calls_.UnlinkAt(folder_, name_.c_str(), 0);
  }
  NewFileGuard(const NewFileGuard&) = delete;
  NewFileGuard& operator=(const NewFileGuard&) = delete;
  void Set(std::string name) { name_ = std::move(name); }
  void Release() noexcept { name_.clear(); }
  const std::string& name() const noexcept { return name_; }

 private:
  const RestoreSystemCalls& calls_;
  int folder_;
  std::string name_;
};

// Builds a hidden name beside the object: a dot, at most 200 bytes of the old name, a 7-byte
// marker and 8 random hex digits. The longest result is 1 + 200 + 7 + 8 = 216 bytes, within the
// 255 of NAME_MAX. Uniqueness isn't promised here; the caller's exclusive create finds a clash and
// draws again.
std::string NewFileName(const std::string& name) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device random;
  std::string suffix;
  for (int i = 0; i < 8; ++i) suffix += kDigits[random() & 0xf];
  return "." + name.substr(0, kMaxNameStem) + ".quibl-" + suffix;
}

// With an identity, device and inode must both match; without one, any regular file passes. The
// callers stat without following links, so a symbolic link put at the name fails the first test
// instead of standing for its target.
bool SameObject(const struct stat& now, const oqa::FileIdentity* opened) noexcept {
  if (!S_ISREG(now.st_mode)) return false;
  return !opened || (static_cast<std::uint64_t>(now.st_dev) == opened->dev &&
                     static_cast<std::uint64_t>(now.st_ino) == opened->ino);
}

// Writes the whole image; a write that stores nothing more ends it short.
oqa::result_t WriteImage(const RestoreSystemCalls& calls, oqa::ITracer* tracer, int fd,
                         const oqa::types::vector_t<std::uint8_t>& image) {
  // Bytes stored so far, and so the offset of the next call. If a 10-byte image is first stored to
  // 6 bytes, the second call starts at offset 6 and asks for 4.
  std::size_t done = 0;
  while (done < image.size()) {
    const ssize_t n =
        calls.Write(fd, image.data() + done, std::min(image.size() - done, kMaxWriteChunk));
    // A signal arrived before anything was stored, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return LogFailureCode(tracer, FWT_TAG "Can't write backup image file with error 0x",
                            LastErrnoFailure());
    // Without this exit a write that keeps answering 0 would loop for ever; the size check below
    // turns it into a failure.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done != image.size()) {
    OQA_TRACE(tracer, kTraceError) << FWT_TAG "Can't write 0x" << std::hex << image.size()
                                   << " bytes into backup image (real count 0x" << done << ")";
    return oqa::rc::kInvalidResult;
  }
  return oqa::rc::kOk;
}

// Replaces the file at path (UTF-8) with the image; see RestoreBackupImage.
oqa::result_t ReplaceWithImage(const RestoreSystemCalls& calls, oqa::ITracer* tracer,
                               const std::string& path, const oqa::FileIdentity* opened,
                               const oqa::types::vector_t<std::uint8_t>& image) {
  // The path has to be absolute, as it is resolved from "/", and has to end in a name, because the
  // rename below needs one to replace.
  if (path.empty() || path.front() != '/' || path.back() == '/') {
    OQA_TRACE(tracer, kTraceError) << FWT_TAG "Invalid path of file <" << path << ">";
    return oqa::rc::kInvalidArgument;
  }
  // The folder is reached as every action reaches its object.
  oqa::filesystem::VerifiedObject place(calls);
  oqa::result_t r = place.OpenFolderOf("/", path, false);
  if (r == oqa::rc::kInvalidPathName) {
    OQA_TRACE(tracer, kTraceError) << FWT_TAG "Invalid path of file <" << path << ">";
    return oqa::rc::kInvalidArgument;
  }
  if (r == oqa::rc::kObjectChanged) {
    OQA_TRACE(tracer, kTraceError) << FWT_TAG "Can't open folder of file <" << path
                                   << ">: " << oqa::filesystem::DescribeObjectChange(place.change())
                                   << " <" << place.stopped_at().c_str() << ">";
    // A changed object keeps its own result code, unlike a malformed path, so that the caller can
    // tell the two apart.
    return r;
  }
  if (oqa::Failed(r))
    return LogFailureCode(tracer, FWT_TAG "Can't open folder of file with error 0x", r);
  // The name and the folder descriptor both belong to place. All later calls are relative to this
  // descriptor, so renaming a folder higher up can't lead them to another folder.
  const std::string& name = place.name();
  const int folder = place.parent_fd();
  // Taken before anything is created: it supplies the owner and mode for the new file, and the
  // device and inode that the second check compares with.
  struct stat old {};
  if (calls.StatAt(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
    return LogFailureCode(tracer, FWT_TAG "Can't get file status with error 0x",
                          LastErrnoFailure());
  }
  if (!SameObject(old, opened)) {
    OQA_TRACE(tracer, kTraceError) << FWT_TAG "File <" << path << "> isn't the object to restore";
    return oqa::rc::kAccessDenied;
  }

  // Locals go in reverse order, so on an early return the new file is closed first, then unlinked
  // through the folder descriptor, and the folder is closed last.
  NewFileGuard guard(calls, folder);
  RestoreFd file;
  // Another name is drawn only after EEXIST; any other error would come back with every name and
  // ends the loop at once.
  for (int attempt = 0; !file && attempt < kNewNameAttempts; ++attempt) {
    std::string candidate = NewFileName(name);
    // O_EXCL makes the create fail on an existing name, a link included, so the image can't land
    // in a file that was there before. Mode 0600 keeps other users out until the object's own
    // owner and mode are set.
    file = RestoreFd(calls.OpenAt(folder, candidate.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file) guard.Set(std::move(candidate));
    if (!file && errno != EEXIST) break;
  }
  if (!file)
    return LogFailureCode(tracer, FWT_TAG "Can't create backup image file with error 0x",
                          LastErrnoFailure());
  // Until the rename, each failure just returns: the object's file is untouched and the guard
  // removes the partial new one.
  r = WriteImage(calls, tracer, file.get(), image);
  if (oqa::Failed(r)) return r;
  // The owner first: a change of owner clears the set-id bits that the mode then puts back.
  if (calls.ChangeOwner(file.get(), old.st_uid, old.st_gid) != 0 ||
      calls.ChangeMode(file.get(), old.st_mode & 07777) != 0) {
    return LogFailureCode(tracer,
                          FWT_TAG "Can't set owner and mode of backup image file with error 0x",
                          LastErrnoFailure());
  }
  // The data must be on disk before the name points at it. Otherwise a crash soon after the rename
  // could leave the object's name on an empty or partial file.
  if (calls.Sync(file.get()) != 0) {
    return LogFailureCode(tracer, FWT_TAG "Can't sync backup image file with error 0x",
                          LastErrnoFailure());
  }
  // The name may have been given to another file while the image was written.
  struct stat now {};
  if (calls.StatAt(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameObject(now, opened) || now.st_dev != old.st_dev || now.st_ino != old.st_ino) {
    OQA_TRACE(tracer, kTraceError) << FWT_TAG "File <" << path << "> isn't the object to restore";
    return oqa::rc::kAccessDenied;
  }
  // The rename swaps the file behind the name in one step, so an open by name finds either the
  // whole old file or the whole new one. Processes that hold the old file open keep the old
  // content.
  if (calls.RenameAt(folder, guard.name().c_str(), name.c_str()) != 0) {
    return LogFailureCode(tracer, FWT_TAG "Can't replace file with backup image with error 0x",
                          LastErrnoFailure());
  }
  // The new file now bears the object's name and its temporary name is gone, so the guard has
  // nothing left to remove.
  guard.Release();
  // The image is in place; only the rename's durability is in doubt.
  if (calls.Sync(folder) != 0) {
    OQA_TRACE(tracer, kTraceWarning)
        << FWT_TAG "Can't sync folder of file <" << path << "> with error 0x" << std::hex
        << static_cast<unsigned>(LastErrnoFailure());
  }
  return oqa::rc::kOk;
}

// Built on first use and kept until the program ends, so references to it stay valid through a
// whole restore.
const RestoreSystemCalls& RealRestoreSystemCalls() {
  static const RestoreSystemCalls calls;
  return calls;
}

}  // namespace

// A bare system call: it may store less than asked or fail with EINTR, and WriteImage deals with
// both.
ssize_t RestoreSystemCalls::Write(int fd, const void* data, std::size_t size) const noexcept {
  return ::write(fd, data, size);
}
int RestoreSystemCalls::ChangeOwner(int fd, uid_t owner, gid_t group) const noexcept {
  return ::fchown(fd, owner, group);
}
int RestoreSystemCalls::ChangeMode(int fd, mode_t mode) const noexcept {
  return ::fchmod(fd, mode);
}
int RestoreSystemCalls::Sync(int fd) const noexcept { return ::fsync(fd); }
// Both names are relative to the same folder, so the rename stays within one directory.
int RestoreSystemCalls::RenameAt(int folder, const char* from, const char* to) const noexcept {
  return ::renameat(folder, from, folder, to);
}

// Reads the provider's whole backup for the path into image. The caller's vector is left as it was
// until the backup's size has been accepted; a failure after that leaves it zeroed or partly
// filled, so its content counts only on success.
oqa::result_t GetBackupImage(oqa::IServiceLocator* locator, const char16_t* path,
                             oqa::types::vector_t<std::uint8_t>* image) {
  if (!locator || !path || *path == u'\0' || !image) return oqa::rc::kInvalidArgument;
  const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
  try {
    OQA_TRACE(tracer, kTraceInfo) << FWT_TAG "Get FWT backup image for <" << path << ">";
    oqa::objptr_t<::fwt::IBackupProvider> provider;
    oqa::result_t r = oqa::GetServiceAs(locator, 0, provider);
    if (oqa::Failed(r)) {
      return LogFailureCode(tracer.get(), FWT_TAG "Can't query FWT backup provider with error 0x",
                            r);
    }
    oqa::objptr_t<oqa::IIO> backup;
    r = provider->GetBackup(locator, path, backup.put());
    if (oqa::Failed(r) || !backup) {
      // A success that brings no object is reported as kUnexpected, so that the caller doesn't
      // take it for an image.
      return LogFailureCode(tracer.get(), FWT_TAG "Can't open backup io with error 0x",
                            oqa::Failed(r) ? r : oqa::rc::kUnexpected);
    }
    // Serves the trace alone: a backup that has no descriptor or name is still read.
    if (const auto descriptor = oqa::QueryInterfaceAs<oqa::IFileDescriptor>(backup.get())) {
      oqa::types::u16string_t name;
      if (oqa::Succeeded(descriptor->GetName(&name))) {
        OQA_TRACE(tracer, kTraceInfo) << FWT_TAG "Backup I/O path is <" << name.c_str() << ">";
      }
    }
    std::uint64_t size = 0;
    r = backup->GetSize(&size);
    if (oqa::Failed(r)) {
      return LogFailureCode(tracer.get(), FWT_TAG "Can't get backup file size with error 0x", r);
    }
    // Checked before the memory is taken. An empty image is refused because restoring it would
    // replace the object with an empty file.
    if (size == 0 || size > kMaxBackupImageSize) {
      OQA_TRACE(tracer, kTraceError) << FWT_TAG "Invalid backup file size = 0x" << std::hex << size;
      return oqa::rc::kInvalidSize;
    }
    image->clear();
    image->append_zeros(static_cast<std::size_t>(size));
    // Read starts at the current position, so the stream is put back to its beginning first.
    r = backup->Seek(oqa::kSeekBegin, 0, nullptr);
    if (oqa::Failed(r)) {
      return LogFailureCode(tracer.get(), FWT_TAG "Can't seek at backup begin with error 0x", r);
    }
    std::uint32_t read = 0;
    // The length is passed in 32 bits, which holds only as long as kMaxBackupImageSize fits in
    // them.
    r = backup->Read(image->data(), static_cast<std::uint32_t>(size), &read);
    if (oqa::Failed(r))
      return LogFailureCode(tracer.get(), FWT_TAG "Can't read backup with error 0x", r);
    // One read has to deliver everything; a short one is refused, since the zeros behind it would
    // otherwise be restored as content.
    if (read != size) {
      OQA_TRACE(tracer, kTraceError)
          << FWT_TAG "Image size check failed 0x" << std::hex << size << " 0x" << read;
      return oqa::rc::kInvalidResult;
    }
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(tracer, FWT_TAG)
}

oqa::result_t RestoreBackupImage(oqa::IServiceLocator* locator, oqa::IIO* io) {
  return RestoreBackupImage(locator, io, RealRestoreSystemCalls());
}

// Finds the object's path through the I/O, fetches the image, then hands both to ReplaceWithImage.
// The I/O itself is used for the name and identity alone; nothing is written through it.
oqa::result_t RestoreBackupImage(oqa::IServiceLocator* locator, oqa::IIO* io,
                                 const RestoreSystemCalls& calls) {
  if (!locator || !io) return oqa::rc::kInvalidArgument;
  const oqa::objptr_t<oqa::ITracer> tracer = oqa::GetServiceAs<oqa::ITracer>(locator);
  try {
    const oqa::objptr_t<oqa::IAllocator> allocator = oqa::GetServiceAs<oqa::IAllocator>(locator);
    oqa::objptr_t<oqa::IFileDescriptor> descriptor;
    oqa::result_t r = oqa::QueryInterfaceAs(io, descriptor);
    if (oqa::Failed(r)) {
      return LogFailureCode(tracer.get(),
                            FWT_TAG "Can't query file descriptor from I/O with error 0x", r);
    }
    oqa::types::u16string_t path(allocator.get());
    r = descriptor->GetName(&path);
    if (oqa::Failed(r)) {
      return LogFailureCode(tracer.get(), FWT_TAG "Can't get file path from I/O with error 0x", r);
    }
    OQA_TRACE(tracer, kTraceInfo) << FWT_TAG "Restore backup image for file <" << path.c_str()
                                  << ">...";
    oqa::types::vector_t<std::uint8_t> image(allocator.get());
    // The image is complete in memory before the file system is touched, so a missing or damaged
    // backup leaves the object as it is.
    r = GetBackupImage(locator, path.c_str(), &image);
    if (oqa::Failed(r))
      return LogFailureCode(tracer.get(), FWT_TAG "Can't get file backup with error 0x", r);

    // Where the I/O answers its file's identity, the name must still be that file.
    oqa::FileIdentity identity;
    const oqa::FileIdentity* opened = nullptr;
    // An I/O without this interface leaves opened null, and then any regular file at the path is
    // accepted. An I/O that has it but can't answer ends the restore, rather than falling back to
    // the weaker check.
    if (const auto facts = oqa::QueryInterfaceAs<oqa::IFileIdentity>(io)) {
      r = facts->GetIdentity(&identity);
      if (oqa::Failed(r))
        return LogFailureCode(tracer.get(), FWT_TAG "Can't get file identity with error 0x", r);
      opened = &identity;
    }
    oqa::types::string_t utf8(allocator.get());
    r = oqa::text::Utf16ToUtf8(oqa::types::u16string_view(path.data(), path.size()), utf8);
    if (oqa::Failed(r)) return r;
    r = ReplaceWithImage(calls, tracer.get(), std::string(utf8.data(), utf8.size()), opened, image);
    // ReplaceWithImage has already traced its own failure, so the code is returned without a
    // second line.
    if (oqa::Failed(r)) return r;
    OQA_TRACE(tracer, kTraceInfo) << FWT_TAG "Backup image was restored";
    return oqa::rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(tracer, FWT_TAG)
}

}  // namespace zeph::avs::fwt
