// File objects: each stream operation is one POSIX call on the object's descriptor or path.
#include "component/oqa_helpers/file_object.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/system/datetime.h"
#include "component/oqa/system/environment.h"
#include "component/oqa/system/filesystem.h"
#include "component/oqa/system/input_file.h"
#include "component/oqa/system/path.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"

namespace oqa_helpers {
namespace {

namespace rc = oqa::rc;
using oqa::result_t;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;

#define FF_TAG "zph: ff: "

// MakeTemporary also compares the expanded text with this one: if it comes back unchanged, the
// variable was not resolved.
constexpr char16_t kTempDirectoryVar[] = u"%TempIODirectory%";
constexpr char16_t kTempPrefix[] = u"etmp";

// Files whose absence is an ordinary state of the product; their misses are not logged.
constexpr const char16_t* kQuietMissingSuffixes[] = {u"qdb.stt", u"qdbi386.stt", u"proxy.dat"};

// Folds only the letters A to Z; other characters have to match exactly. A text shorter than the
// suffix is no match, and no separator is asked for in front of the suffix.
bool EndsWithNoCase(const oqa::types::u16string_t& text, const char16_t* suffix) noexcept {
  const std::size_t n = std::char_traits<char16_t>::length(suffix);
  if (text.size() < n) return false;
  const char16_t* tail = text.data() + (text.size() - n);
  for (std::size_t i = 0; i < n; ++i) {
    char16_t a = tail[i];
    char16_t b = suffix[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b - u'A' + u'a');
    if (a != b) return false;
  }
  return true;
}

// Only the two "not found" codes can be quiet: a permission error on proxy.dat is still logged. As
// the match is on the end of the whole path, a missing "myproxy.dat" is quiet too.
bool IsQuietMiss(const oqa::types::u16string_t& path, result_t code) noexcept {
  if (code != rc::kFileNotFound && code != rc::kPathNotFound) return false;
  for (const char16_t* suffix : kQuietMissingSuffixes) {
    if (EndsWithNoCase(path, suffix)) return true;
  }
  return false;
}

// Looks only at the read and write bits. With neither of them set the result is O_RDONLY, so other
// bits alone give a read-only open.
int AccessFlags(std::uint32_t access) noexcept {
  const std::uint32_t rw = access & oqa::kAccessReadWrite;
  if (rw == oqa::kAccessReadWrite) return O_RDWR;
  if (rw == oqa::kAccessWrite) return O_WRONLY;
  return O_RDONLY;
}

// Open flags of a disposition, or -1 for an invalid one.
int DispositionFlags(std::uint32_t disposition) noexcept {
  // Zero is a valid answer, for kOpenExisting, so an error has to be tested as < 0. Open also uses
  // the O_CREAT bit to choose its openat call, and zero to decide whether facts may be kept.
  switch (disposition) {
    case oqa::kCreateAlways:
      return O_CREAT | O_TRUNC;
    case oqa::kCreateNew:
      return O_CREAT | O_EXCL;
    case oqa::kOpenAlways:
      return O_CREAT;
    case oqa::kOpenExisting:
      return 0;
    case oqa::kTruncateExisting:
      return O_TRUNC;
    default:
      return -1;
  }
}

result_t LastErrno() noexcept { return oqa::ResultFromErrno(errno); }

// Closes the descriptor (and sets it to -1) unless it is a regular file: 0x80010109 then.
result_t KeepRegularFileOnly(int& descriptor, struct stat& facts) noexcept {
  const bool examined = ::fstat(descriptor, &facts) == 0;
  if (examined && S_ISREG(facts.st_mode)) return rc::kOk;
  // errno has to be turned into a result before the close below, which may overwrite it.
  const result_t r = examined ? rc::kInvalidPathName : LastErrno();
  ::close(descriptor);
  descriptor = -1;
  // The descriptor is gone by now, so success must not be returned, even for an errno that maps to
  // success.
  return oqa::Failed(r) ? r : rc::kUnexpected;
}

}  // namespace

FileObjectImpl::FileObjectImpl(oqa::IServiceLocator* locator)
    : ObjectRootEx(locator), path_(GetAllocator()) {
  // Created with the object, because the destructor looks in this bag for the delete-on-close
  // property. A failure throws, so no object exists without its bag.
  const result_t r = oqa::CreatePropertyBag(locator, oqa::IPropertyBag::kIid,
                                            reinterpret_cast<void**>(&property_bag_));
  if (oqa::Failed(r)) OQA_THROW_RESULT_TEXT(r, "Can't create property bag of file object");
}

FileObjectImpl::~FileObjectImpl() {
  bool removed = removed_;
  // A verified object has to be unlinked before CloseDescriptor, which destroys verified_. The
  // local flag is then set whatever the outcome, which shuts off both removals by path further
  // down.
  if (verified_ && !removed_) {
    oqa::PropertyValue value;
    if (property_bag_ != nullptr &&
        oqa::Succeeded(property_bag_->GetProperty(oqa::kDeleteOnCloseProperty, &value)) &&
        value.tag() == oqa::PropertyValue::kBool && value.as_bool()) {
      NoteChange(verified_->Unlink());
    }
    // Never by the path: only the verified parent's name is removed.
    removed = true;
  }
  CloseDescriptor();
  // Covers files made by MakeTemporary. A failure is not logged here; removed stays false, and if
  // the property is also set, the block below tries again and logs.
  if (delete_on_close_ && !path_.empty() && !removed) {
    oqa::types::string_t path8(GetAllocator());
    removed = oqa::Succeeded(oqa::text::EncodeFileName(path_.view(), path8)) &&
              oqa::Succeeded(oqa::filesystem::RemoveFile(path8.c_str()));
  }
  if (property_bag_ != nullptr && !removed) {
    oqa::PropertyValue value;
    if (oqa::Succeeded(property_bag_->GetProperty(oqa::kDeleteOnCloseProperty, &value)) &&
        value.tag() == oqa::PropertyValue::kBool && value.as_bool()) {
      RemovePath(true);
    }
  }
  oqa::detail::ReleaseObject(property_bag_);
}

// Brings the object to the state "nothing open, nothing deferred" that the opening methods start
// from. The descriptor has one of three ways out: verified_ closes its own, closer_ takes it if
// there is one, or it is closed on the spot. Closing it here as well as in verified_ could hit a
// number already given to another file.
void FileObjectImpl::CloseDescriptor() noexcept {
  if (verified_) {
    verified_->Close();
    verified_.reset();
  } else if (descriptor_ != -1 && closer_) {
    closer_->Close(descriptor_);
  } else if (descriptor_ != -1) {
    ::close(descriptor_);
  }
  descriptor_ = -1;
  // Facts and offset describe the descriptor that has just gone; kept any longer, they would
  // answer for the next file.
  facts_kept_ = false;
  own_offset_ = -1;
  deferred_calls_ = nullptr;
  deferred_result_ = rc::kOk;
  deferred_folder_.reset();
  deferred_folder_fd_ = -1;
}

// Returns the code it was given, so calls can be wrapped in it. For kObjectChanged it copies the
// kind of change into change_, where it outlives verified_; other failures are logged in the
// ordinary way.
result_t FileObjectImpl::NoteChange(result_t code) {
  if (code == rc::kObjectChanged && verified_) {
    change_ = static_cast<std::uint32_t>(verified_->change());
    OQA_TRACE(GetTracer(), kTraceError)
        << FF_TAG "Object <" << LoggedPath() << "> changed since it was scanned: "
        << oqa::filesystem::DescribeObjectChange(verified_->change()) << "; nothing is done";
  } else if (oqa::Failed(code)) {
    LogFailure("Can't reach object <", code);
  }
  return code;
}

result_t FileObjectImpl::OpenVerified(const char16_t* root, const char16_t* path,
                                      std::uint32_t access, const oqa::FileIdentity* expected,
                                      const oqa::filesystem::FsCalls& calls,
                                      std::uint32_t walk) try {
  if (!root || !path) return rc::kInvalidArgument;
  // The earlier file is let go before anything can fail, so a failed call leaves the object closed
  // and under the new path.
  CloseDescriptor();
  change_ = 0;
  path_.assign(path);
  access_mode_ = access;
  oqa::types::string_t root8(GetAllocator());
  oqa::types::string_t path8(GetAllocator());
  result_t r = oqa::text::EncodeFileName(oqa::types::u16string_view(root), root8);
  if (oqa::Succeeded(r)) r = oqa::text::EncodeFileName(path_.view(), path8);
  if (oqa::Failed(r)) return LogFailure("Can't reach object <", r);
  verified_ = std::make_unique<oqa::filesystem::VerifiedObject>(calls);
  verified_->set_root_links((walk & oqa::kVerifiedRootLinks) != 0);
  r = verified_->Open(std::string_view(root8.data(), root8.size()),
                      std::string_view(path8.data(), path8.size()), AccessFlags(access), expected);
  if (oqa::Failed(r)) {
    // Has to run before CloseDescriptor: it reads the kind of change from verified_, which
    // CloseDescriptor destroys.
    NoteChange(r);
    CloseDescriptor();
    return r;
  }
  // Only borrowed: verified_ remains the owner, and CloseDescriptor closes through it.
  descriptor_ = verified_->fd();
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t FileObjectImpl::OpenDescriptor(int fd, const char16_t* path, std::uint32_t access) try {
  if (fd < 0 || !path) return rc::kInvalidArgument;
  CloseDescriptor();
  change_ = 0;
  path_.assign(path);
  access_mode_ = access;
  // The caller keeps fd and may close it; this object owns the duplicate. Both share one file
  // offset, so own_offset_ stays at -1 and positions are asked of the kernel. A failure returns
  // -1, which is also the mark for "closed".
  descriptor_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return descriptor_ < 0 ? LogErrno("Can't open file <") : rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t FileObjectImpl::GetOwner(std::uint32_t* user, std::uint32_t* group) try {
  if (!user || !group) return rc::kInvalidArgument;
  const result_t opened = EnsureOpen();
  if (oqa::Failed(opened)) return opened;
  struct stat st {};
  if (::fstat(descriptor_, &st) != 0) return LogErrno("Can't get owner of file <");
  *user = st.st_uid;
  *group = st.st_gid;
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t FileObjectImpl::Remove() try {
  // A second call succeeds without touching the name, which may belong to a new file by then. The
  // destructor respects removed_ for the same reason.
  if (removed_) return rc::kOk;
  result_t r = rc::kOk;
  if (verified_) {
    r = NoteChange(verified_->Unlink());
  } else {
    oqa::types::string_t path8(GetAllocator());
    r = oqa::text::EncodeFileName(path_.view(), path8);
    if (oqa::Succeeded(r)) r = oqa::filesystem::RemoveFile(path8.c_str());
    LogFailure("Can't delete file <", r);
  }
  if (oqa::Succeeded(r)) removed_ = true;
  return r;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

void FileObjectImpl::RemovePath(bool log_failure) {
  oqa::types::string_t path8(GetAllocator());
  result_t r = oqa::text::EncodeFileName(path_.view(), path8);
  if (oqa::Succeeded(r)) r = oqa::filesystem::RemoveFile(path8.c_str());
  if (oqa::Failed(r) && log_failure) {
    OQA_TRACE(GetTracer(), kTraceError) << FF_TAG "Can't delete on close file <" << LoggedPath()
                                        << "> with error 0x" << std::hex << r;
  }
}

const char16_t* FileObjectImpl::LoggedPath() const noexcept {
  return path_.empty() ? nullptr : path_.c_str();
}

// Success passes through silently, so callers can hand over a result without testing it first.
result_t FileObjectImpl::LogFailure(const char* prefix, result_t code) {
  if (oqa::Failed(code)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << FF_TAG << prefix << LoggedPath() << "> with error 0x" << std::hex << code;
  }
  return code;
}

// Has to be called right after the failed system call, since any call in between may replace
// errno.
result_t FileObjectImpl::LogErrno(const char* prefix) {
  const result_t code = LastErrno();
  // A call that failed always reports a failure, even for an errno the table maps to success.
  return LogFailure(prefix, oqa::Failed(code) ? code : rc::kUnexpected);
}

// ---- oqa::IIO -------------------------------------------------------------------------------

result_t FileObjectImpl::Read(void* buffer, std::uint32_t size, std::uint32_t* read) try {
  // A null buffer is accepted only for a size of 0, while read is required, because a short read
  // is reported through it alone.
  if (!read || (!buffer && size != 0)) return rc::kInvalidArgument;
  *read = 0;
  // The first use of a deferred object opens its file here; if that failed earlier, the same
  // failure is returned again.
  const result_t opened = EnsureOpen();
  if (oqa::Failed(opened)) return opened;
  const ssize_t n = ::read(descriptor_, buffer, size);
  if (n < 0) {
    // The offset is not certain after a failed read, so tracking ends and GetPos goes back to
    // lseek.
    own_offset_ = -1;
    return LogErrno("Can't read from file <");
  }
  // Follows the kernel's offset without a call: 100 before and 40 bytes read give 140. At the end
  // of the file n is 0, which is a success with *read 0.
  if (own_offset_ >= 0) own_offset_ += n;
  *read = static_cast<std::uint32_t>(n);
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t FileObjectImpl::Write(const void* data, std::uint32_t size, std::uint32_t* written) try {
  if (!written || (!data && size != 0)) return rc::kInvalidArgument;
  *written = 0;
  const result_t opened = EnsureOpen();
  if (oqa::Failed(opened)) return opened;
  // Dropped before the write is tried, so that neither a full, a partial nor a failed write leaves
  // an old size or offset behind.
  facts_kept_ = false;
  own_offset_ = -1;
  if (verified_) {
    const result_t r = verified_->CheckWritable();
    if (oqa::Failed(r)) return NoteChange(r);
  }
  const ssize_t n = ::write(descriptor_, data, size);
  if (n < 0) return LogErrno("Can't write to file <");
  *written = static_cast<std::uint32_t>(n);
  // A short write is not continued. If 0x400 of 0x1000 bytes were taken, the caller gets
  // kOutOfSpace with *written 0x400, and the file has already grown or changed by that part.
  if (*written < size) {
    OQA_TRACE(GetTracer(), kTraceError)
        << FF_TAG "Only 0x" << std::hex << *written << " of 0x" << size
        << " bytes has been written into file <" << LoggedPath() << ">";
    return rc::kOutOfSpace;
  }
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t FileObjectImpl::Seek(std::uint32_t origin, std::int64_t offset,
                              std::uint64_t* position) try {
  const result_t opened = EnsureOpen();
  if (oqa::Failed(opened)) return opened;
  // Saves the system call when the target is where the tracked offset already stands, as in
  // front-to-back reading. Relative origins go to the kernel.
  if (origin == oqa::kSeekBegin && own_offset_ >= 0 && offset == own_offset_) {
    if (position) *position = static_cast<std::uint64_t>(offset);
    return rc::kOk;
  }
  // origin is passed on as it is, so the kSeek values have to equal SEEK_SET, SEEK_CUR and
  // SEEK_END.
  const off_t at = ::lseek(descriptor_, offset, static_cast<int>(origin));
  if (at < 0) return LogErrno("Can't seek file <");
  // Tracking is only carried on here. An object that does not track, such as one made from a
  // duplicated descriptor, does not start to.
  if (own_offset_ >= 0) own_offset_ = at;
  if (position) *position = static_cast<std::uint64_t>(at);
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t FileObjectImpl::GetPos(std::uint64_t* position) try {
  if (!position) return rc::kInvalidArgument;
  const result_t opened = EnsureOpen();
  if (oqa::Failed(opened)) return opened;
  if (own_offset_ >= 0) {
    *position = static_cast<std::uint64_t>(own_offset_);
    return rc::kOk;
  }
  const off_t at = ::lseek(descriptor_, 0, SEEK_CUR);
  if (at < 0) return LogErrno("Can't get file pos <");
  *position = static_cast<std::uint64_t>(at);
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

bool FileObjectImpl::FactsOf(struct stat* facts) {
  // Kept facts spare the fstat, and for a deferred object they are what was seen earlier, so size
  // and identity can be answered before the file is opened.
  if (facts_kept_) {
    *facts = opened_facts_;
    return true;
  }
  return ::fstat(descriptor_, facts) == 0;
}

result_t FileObjectImpl::GetSize(std::uint64_t* size) try {
  if (!size) return rc::kInvalidArgument;
  struct stat st {};
  // Does not call EnsureOpen: asking for the size is no reason to open a deferred file.
  if (!FactsOf(&st)) return LogErrno("Can't get file size <");
  *size = static_cast<std::uint64_t>(st.st_size);
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t FileObjectImpl::GetIdentity(oqa::FileIdentity* identity) try {
  if (!identity) return rc::kInvalidArgument;
  // A pending deferral counts as initialized, since OpenDeferred has filled in the facts already.
  if (descriptor_ < 0 && !deferred_calls_) return rc::kNotInitialized;
  struct stat st {};
  if (!FactsOf(&st)) return LogErrno("Can't get file identity <");
  *identity = oqa::filesystem::IdentityOf(st);
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t FileObjectImpl::SetSize(std::int64_t size) try {
  if (size < 0) {
    facts_kept_ = false;
    return LogFailure("Can't set file size <", rc::kInvalidArgument);
  }
  const result_t opened = EnsureOpen();
  if (oqa::Failed(opened)) return opened;
  // The kept facts hold the old size. own_offset_ may stay, because ftruncate does not move the
  // file offset.
  facts_kept_ = false;
  if (verified_) {
    const result_t r = verified_->CheckWritable();
    if (oqa::Failed(r)) return NoteChange(r);
  }
  if (::ftruncate(descriptor_, size) != 0) return LogErrno("Can't set file size <");
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t FileObjectImpl::Flush() try {
  const result_t opened = EnsureOpen();
  if (oqa::Failed(opened)) return opened;
  if (::fsync(descriptor_) != 0) return LogErrno("Can't flush file <");
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

// ---- opening and closing --------------------------------------------------------------------

result_t FileObjectImpl::Open(const char16_t* path, std::uint32_t access, std::uint32_t share,
                              std::uint32_t disposition, std::uint32_t flags) try {
  if (!path) return rc::kInvalidArgument;
  // Whatever was open is closed first, so after a failed Open the object is closed but already
  // carries the new path and access mode.
  CloseDescriptor();
  path_.assign(path);
  access_mode_ = access;

  oqa::types::string_t path8(GetAllocator());
  result_t r = oqa::text::EncodeFileName(path_.view(), path8);
  if (oqa::Failed(r)) return r;

  const int disposition_flags = DispositionFlags(disposition);
  if (disposition_flags < 0) {
    r = rc::kInvalidArgument;
  } else {
    // Descriptors never reach child processes: the interface module starts a browser.
    int open_flags = AccessFlags(access) | disposition_flags | O_CLOEXEC;
    // O_NOFOLLOW makes the open fail if the last name is a symbolic link, and O_NONBLOCK keeps a
    // read-only open of a FIFO from waiting for a writer. KeepRegularFileOnly can then look at
    // what was opened and turn it down.
    if (flags & oqa::kOpenRegularOnly) open_flags |= O_NOFOLLOW | O_NONBLOCK;
    // A path longer than the kernel takes in one call opens from its leaf's directory.
    oqa::filesystem::detail::PathAt at;
    r = at.Open(path8.c_str());
    // The input-file route is taken only for a read-only open that creates nothing; with other
    // flags kOpenInputFile has no effect and the plain openat below is used. A failure comes back
    // through r and is logged at the end.
    if (oqa::Succeeded(r) && (flags & oqa::kOpenInputFile) && !(disposition_flags & O_CREAT) &&
        (open_flags & O_ACCMODE) == O_RDONLY) {
      descriptor_ = oqa::filesystem::OpenInputFile(at.fd(), at.leaf(), 0, &r);
      if (descriptor_ != -1) return rc::kOk;
    } else if (oqa::Succeeded(r)) {
      // openat reads the mode only together with O_CREAT. The umask still applies: with 022, a new
      // file gets 0640.
      descriptor_ = (disposition_flags & O_CREAT) ? ::openat(at.fd(), at.leaf(), open_flags, 0660)
                                                  : ::openat(at.fd(), at.leaf(), open_flags);
      if (descriptor_ != -1 && (flags & oqa::kOpenRegularOnly)) {
        // Facts may be kept only if this descriptor cannot change the file: read-only, nothing
        // created and nothing truncated. Only then does offset tracking start too, at 0, where a
        // new descriptor stands.
        r = KeepRegularFileOnly(descriptor_, opened_facts_);
        facts_kept_ =
            oqa::Succeeded(r) && AccessFlags(access) == O_RDONLY && disposition_flags == 0;
        if (facts_kept_) own_offset_ = 0;
        if (oqa::Succeeded(r)) return r;
      } else if (descriptor_ != -1) {
        return rc::kOk;
      } else {
        r = LastErrno();
        if (oqa::Succeeded(r)) r = rc::kUnexpected;
      }
    }
  }
  LogOpenFailure(access, share, disposition, r, errno);
  return r;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

void FileObjectImpl::LogOpenFailure(std::uint32_t access, std::uint32_t share,
                                    std::uint32_t disposition, result_t code, int native) {
  if (IsQuietMiss(path_, code)) return;
  // Packs the arguments for the log: the two lowest access bits, with bit 2 standing for
  // kAccessCompat, and the share bits moved up to 16 and above. Access 3 with kAccessCompat is
  // logged as 0x7, share 3 as 0x30000.
  const std::uint32_t logged_access = (access & 3u) | ((access & kAccessCompat) ? 0x4u : 0u);
  const std::uint32_t logged_share = (share & 7u) << 16;
  OQA_TRACE(GetTracer(), kTraceError)
      << FF_TAG "Can't create file <" << path_.c_str() << "> using a = 0x" << std::hex
      << logged_access << ", s = 0x" << logged_share << ", d = 0x" << disposition
      << " with error 0x" << code << " (native error 0x" << native << ")";
}

// Touches no file: it notes the path and builds the facts from what was seen earlier. Success
// therefore does not mean that the file still exists; that shows when EnsureOpen runs.
result_t FileObjectImpl::OpenDeferred(const char16_t* path, const oqa::FileIdentity& seen,
                                      const oqa::filesystem::FsCalls& calls) try {
  if (!path) return rc::kInvalidArgument;
  CloseDescriptor();
  path_.assign(path);
  access_mode_ = oqa::kAccessRead;
  opened_facts_ = oqa::filesystem::RegularFileFacts(seen);
  facts_kept_ = true;
  // Only the address is kept, so calls has to live until the file has been opened or the deferral
  // dropped.
  deferred_calls_ = &calls;
  deferred_result_ = rc::kOk;
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t FileObjectImpl::OpenDeferredIn(std::shared_ptr<const void> folder, int folder_fd,
                                        const char16_t* path, const oqa::FileIdentity& seen,
                                        const oqa::filesystem::FsCalls& calls) try {
  if (!folder || folder_fd < 0) return rc::kInvalidArgument;
  // Comes before the folder is stored, because CloseDescriptor inside it clears the folder
  // members.
  const result_t r = OpenDeferred(path, seen, calls);
  if (oqa::Failed(r)) return r;
  // folder is held for as long as the deferral waits. folder_fd is borrowed: it is used for one
  // OpenAt and not closed by this object.
  deferred_folder_ = std::move(folder);
  deferred_folder_fd_ = folder_fd;
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t FileObjectImpl::EnsureOpen() {
  // Without a pending deferral this returns the stored outcome: kOk for a file opened at once, or
  // the failure of the one attempt. It does not look at descriptor_, so on a closed object the
  // system call that follows fails by itself.
  if (!deferred_calls_) return deferred_result_;
  const oqa::filesystem::FsCalls& calls = *deferred_calls_;
  // Cleared before the attempt, so there is just one. A missing file gives the same failure on
  // each later use, without another open or another log entry.
  deferred_calls_ = nullptr;
  // The facts from the earlier sighting end here; only a successful open puts new ones in their
  // place.
  facts_kept_ = false;
  // As with kOpenRegularOnly in Open: links are refused at the last name and a FIFO cannot block
  // the call, so that the check for a regular file is reached.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  // Moved into a local, so the folder is let go on return whether the open worked or not.
  const std::shared_ptr<const void> folder = std::move(deferred_folder_);
  const int folder_fd = std::exchange(deferred_folder_fd_, -1);
  oqa::types::string_t name8(GetAllocator());
  result_t r = rc::kOk;
  int native = 0;
  if (folder) {
    // Only the last name is looked up, relative to folder_fd, so a directory renamed higher up in
    // the path does not matter.
    r = oqa::text::EncodeFileName(oqa::filesystem::LeafName(path_.view()), name8);
    if (oqa::Succeeded(r)) {
      descriptor_ = calls.OpenAt(folder_fd, name8.c_str(), kFlags, 0);
      // Saved at once, because the calls that follow, including the close further down, may change
      // errno before it is logged.
      native = errno;
      if (descriptor_ == -1) r = oqa::Failed(LastErrno()) ? LastErrno() : rc::kUnexpected;
    }
  } else {
    r = oqa::text::EncodeFileName(path_.view(), name8);
    if (oqa::Succeeded(r)) {
      // A path longer than the kernel takes in one call opens from its leaf's directory.
      oqa::filesystem::detail::PathAt at;
      r = at.Open(name8.c_str());
      if (oqa::Succeeded(r)) {
        descriptor_ = calls.OpenAt(at.fd(), at.leaf(), kFlags, 0);
        native = errno;
        if (descriptor_ == -1) r = oqa::Failed(LastErrno()) ? LastErrno() : rc::kUnexpected;
      }
    }
  }
  if (oqa::Succeeded(r)) {
    // Whatever stands at the name now is what is read, and what the identity answers: another
    // regular file put in place of the one seen is scanned as itself.
    const bool examined = calls.Stat(descriptor_, &opened_facts_) == 0;
    native = errno;
    if (examined && S_ISREG(opened_facts_.st_mode)) {
      // The descriptor is read-only and new, so the fresh facts can answer for size and identity,
      // and tracking can start at offset 0.
      facts_kept_ = true;
      own_offset_ = 0;
      return rc::kOk;
    }
    // Something was opened but is no regular file, or could not be examined. Either way it is
    // closed and the call has to end in a failure, even for an errno that maps to success.
    r = examined ? rc::kInvalidPathName : LastErrno();
    if (oqa::Succeeded(r)) r = rc::kUnexpected;
    ::close(descriptor_);
    descriptor_ = -1;
  }
  // Kept for later calls, which find no deferral any more and return this.
  deferred_result_ = r;
  LogOpenFailure(oqa::kAccessRead, oqa::kShareRead | oqa::kShareWrite, oqa::kOpenExisting, r,
                 native);
  return r;
}

// Lets a caller open a deferred file ahead of its first use and learn the outcome; on a file that
// is already open it changes nothing.
result_t FileObjectImpl::OpenNow() try { return EnsureOpen(); }
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t FileObjectImpl::Close() try {
  if (verified_) {
    CloseDescriptor();
    return rc::kOk;
  }
  if (descriptor_ == -1) return rc::kOk;
  const int fd = descriptor_;
  // Cleared before the close, so that a failing close cannot lead to a second one on a number that
  // may be in use again. The close is made here and not through closer_, because its failure is
  // reported to the caller.
  descriptor_ = -1;
  facts_kept_ = false;
  own_offset_ = -1;
  if (::close(fd) != 0) return LogErrno("Can't close file <");
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t FileObjectImpl::MakeTemporary() try {
  CloseDescriptor();

  oqa::objptr_t<oqa::IEnvironment> environment;
  result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, environment);
  if (oqa::Failed(r) || !environment) {
    if (oqa::Succeeded(r)) r = rc::kUnexpected;
    OQA_TRACE(GetTracer(), kTraceError)
        << FF_TAG "Can't query environment resolver with error 0x" << std::hex << r;
    return r;
  }
  oqa::types::u16string_t folder(GetAllocator());
  r = environment->ExpandEnvironmentVars(kTempDirectoryVar, &folder);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError) << FF_TAG
        "Can't get environment var <%TempIODirectory%> "
        "with error 0x" << std::hex << r;
    return r;
  }
  // Expansion can succeed and still hand the name back untouched; used as a folder, that would be
  // a literal directory name with percent signs.
  if (folder == kTempDirectoryVar) {
    OQA_TRACE(GetTracer(), kTraceError)
        << FF_TAG "Can't resolve environment var <%TempIODirectory%>";
    return rc::kNotInitialized;
  }
  // folder goes in as the directory and comes back as the full path of the file created, which is
  // why it becomes path_ below.
  r = CreateTempFile(kTempPrefix, folder);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << FF_TAG "Can't create TEMP filename with error 0x" << std::hex << r;
    return r;
  }
  path_ = folder;
  access_mode_ = oqa::kAccessReadWrite;

  oqa::types::string_t path8(GetAllocator());
  r = oqa::text::EncodeFileName(path_.view(), path8);
  if (oqa::Succeeded(r)) {
    // CreateTempFile closes its descriptor and leaves an empty file, so the file is opened again
    // by name, without O_CREAT.
    descriptor_ = ::open(path8.c_str(), O_RDWR | O_CLOEXEC);
    if (descriptor_ == -1) r = oqa::Failed(LastErrno()) ? LastErrno() : rc::kUnexpected;
  }
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << FF_TAG "Can't make temp file <" << path_.c_str() << "> with error 0x" << std::hex << r;
    return r;
  }
  OQA_TRACE(GetTracer(), kTraceInfo) << FF_TAG "TEMP filename is <" << path_.c_str() << ">";
  // Set last, when the file is open under path_. From here on the destructor removes it.
  delete_on_close_ = true;
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

// ---- oqa::IFileDescriptor -------------------------------------------------------------------

result_t FileObjectImpl::GetName(oqa::types::u16string_t* name) try {
  if (!name) return rc::kInvalidArgument;
  name->assign(path_.view());
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t FileObjectImpl::GetAttributes(std::uint32_t* attributes) try {
  if (!attributes) return rc::kInvalidArgument;
  struct stat st {};
  result_t r = rc::kOk;
  if (verified_) {
    // A verified object answers from its descriptor, which stays with the same file even if the
    // name now leads elsewhere. Other objects are looked up by path, so they need not be open. In
    // both cases the caller gets the whole st_mode, file type bits included.
    if (::fstat(descriptor_, &st) != 0) r = LastErrno();
  } else {
    oqa::types::string_t path8(GetAllocator());
    r = oqa::text::EncodeFileName(path_.view(), path8);
    if (oqa::Succeeded(r)) r = oqa::filesystem::detail::StatPath(path8.c_str(), &st);
  }
  if (oqa::Failed(r)) return LogFailure("Can't get attributes for file <", r);
  *attributes = st.st_mode;
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t FileObjectImpl::SetAttributes(std::uint32_t attributes) try {
  if (verified_) {
    // Split as in GetAttributes: the descriptor for a verified object, the path for the rest.
    // attributes are taken as mode bits.
    const result_t r = ::fchmod(descriptor_, attributes) == 0 ? rc::kOk : LastErrno();
    return LogFailure("Can't set attributes for file <", r);
  }
  oqa::types::string_t path8(GetAllocator());
  result_t r = oqa::text::EncodeFileName(path_.view(), path8);
  if (oqa::Succeeded(r) && ::chmod(path8.c_str(), attributes) != 0) r = LastErrno();
  return LogFailure("Can't set attributes for file <", r);
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t FileObjectImpl::GetTime(TimeKind kind, std::uint64_t* time) {
  // Indexed by the value of kind, so the order has to match TimeKind: creation, last write, last
  // access.
  static constexpr const char* kPrefixes[] = {"Can't get creation time for file <",
                                              "Can't get last write time for file <",
                                              "Can't get last access time for file <"};
  if (!time) return rc::kInvalidArgument;
  oqa::filesystem::FileStatus status{};
  // Both branches fill the same status, from the descriptor or by path, and the switch below then
  // picks one of its three times.
  result_t r = verified_ ? oqa::filesystem::GetDescriptorTimes(descriptor_, status) : rc::kOk;
  if (!verified_) {
    oqa::types::string_t path8(GetAllocator());
    r = oqa::text::EncodeFileName(path_.view(), path8);
    if (oqa::Succeeded(r)) r = oqa::filesystem::GetFileTimes(path8, status);
  }
  if (oqa::Failed(r)) return LogFailure(kPrefixes[static_cast<int>(kind)], r);
  switch (kind) {
    case TimeKind::kCreation:
      *time = static_cast<std::uint64_t>(status.creation_time);
      break;
    case TimeKind::kLastWrite:
      *time = static_cast<std::uint64_t>(status.last_write_time);
      break;
    case TimeKind::kLastAccess:
      *time = static_cast<std::uint64_t>(status.last_access_time);
      break;
  }
  return rc::kOk;
}

result_t FileObjectImpl::SetTime(TimeKind kind, const std::uint64_t* time) {
  // The kept facts include the old times, so they are dropped before anything is changed.
  facts_kept_ = false;
  static constexpr const char* kPrefixes[] = {"Can't set creation time for file <",
                                              "Can't set last write time for file <",
                                              "Can't set last access time for file <"};
  if (!time) return rc::kInvalidArgument;
  oqa::types::string_t path8(GetAllocator());
  oqa::filesystem::FileStatus status{};
  // Both times are read first, because futimens and utimensat set access and write time together;
  // the one not asked for is written back from here. kCreation replaces neither of them.
  result_t r = verified_ ? oqa::filesystem::GetDescriptorTimes(descriptor_, status) : rc::kOk;
  if (!verified_) {
    r = oqa::text::EncodeFileName(path_.view(), path8);
    if (oqa::Succeeded(r)) r = oqa::filesystem::GetFileTimes(path8, status);
  }
  if (oqa::Failed(r)) return LogFailure("Can't get times for file <", r);

  std::int64_t access_time = status.last_access_time;
  std::int64_t write_time = status.last_write_time;
  if (kind == TimeKind::kLastAccess) access_time = static_cast<std::int64_t>(*time);
  if (kind == TimeKind::kLastWrite) write_time = static_cast<std::int64_t>(*time);

  // Whole seconds since 1970, truncated towards zero; a value before 1601 throws.
  oqa::datetime::datetime_t access_ticks = 0;
  oqa::datetime::datetime_t write_ticks = 0;
  oqa::datetime::FromFileTime(access_ticks, access_time);
  oqa::datetime::FromFileTime(write_ticks, write_time);
  struct timespec times[2] = {};
  // The order is fixed by the system calls: entry 0 is the access time, entry 1 the modification
  // time. The fraction is left at 0, so 1.9 seconds after 1970 is stored as 1.
  times[0].tv_sec = static_cast<time_t>(access_ticks / oqa::datetime::kTicksPerSecond);
  times[1].tv_sec = static_cast<time_t>(write_ticks / oqa::datetime::kTicksPerSecond);

  if (verified_) {
    if (::futimens(descriptor_, times) != 0) r = LastErrno();
    return LogFailure(kPrefixes[static_cast<int>(kind)], r);
  }
  // Takes the same way as Open for paths too long for one call: the leaf is addressed from its
  // directory.
  oqa::filesystem::detail::PathAt at;
  r = at.Open(path8.c_str());
  if (oqa::Succeeded(r) && ::utimensat(at.fd(), at.leaf(), times, 0) != 0) r = LastErrno();
  return LogFailure(kPrefixes[static_cast<int>(kind)], r);
}

// This and the five methods after it only choose the kind. Their handlers also catch what GetTime
// and SetTime throw, such as a date that cannot be converted.
result_t FileObjectImpl::GetCreationTime(std::uint64_t* time) try {
  return GetTime(TimeKind::kCreation, time);
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t FileObjectImpl::GetLastWriteTime(std::uint64_t* time) try {
  return GetTime(TimeKind::kLastWrite, time);
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t FileObjectImpl::GetLastAccessTime(std::uint64_t* time) try {
  return GetTime(TimeKind::kLastAccess, time);
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t FileObjectImpl::SetCreationTime(const std::uint64_t* time) try {
  return SetTime(TimeKind::kCreation, time);
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t FileObjectImpl::SetLastWriteTime(const std::uint64_t* time) try {
  return SetTime(TimeKind::kLastWrite, time);
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t FileObjectImpl::SetLastAccessTime(const std::uint64_t* time) try {
  return SetTime(TimeKind::kLastAccess, time);
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

// ---- oqa::IAccessModeController -------------------------------------------------------------

result_t FileObjectImpl::GetAccessMode(std::uint32_t* access) try {
  if (!access) return rc::kInvalidArgument;
  *access = access_mode_;
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t FileObjectImpl::ChangeAccessMode(std::uint32_t access) try {
  if (verified_) {
    // The same name of the verified parent, and only while it holds the same file.
    const result_t r = NoteChange(verified_->Reopen(AccessFlags(access)));
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError) << FF_TAG "Can't change access mode for file <"
                                          << LoggedPath() << "> with error 0x" << std::hex << r;
      return r;
    }
    // The descriptor is borrowed from verified_ and may be another one after Reopen, so the copy
    // is renewed.
    descriptor_ = verified_->fd();
    access_mode_ = access;
    return rc::kOk;
  }
  // Open replaces the path it is given, so it gets a copy of its own.
  const oqa::types::u16string_t path(path_);
  // kOpenExisting keeps the content. Open closes the old descriptor first, so the position starts
  // again at 0, and after a failure the object is closed.
  const result_t r = Open(path.c_str(), access, 3, oqa::kOpenExisting, 0);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError) << FF_TAG "Can't change access mode for file <"
                                        << LoggedPath() << "> with error 0x" << std::hex << r;
  }
  return r;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t FileObjectImpl::GetSupportedAccessModes(std::uint32_t* access) try {
  if (!access) return rc::kInvalidArgument;
  *access = kSupportedAccessModes;
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

// ---- oqa::IPropertyBag ----------------------------------------------------------------------

result_t FileObjectImpl::GetProperty(std::uint32_t id, oqa::PropertyValue* value) {
  return property_bag_ ? property_bag_->GetProperty(id, value) : rc::kNotInitialized;
}

// Setting kDeleteOnCloseProperty to true here makes the destructor remove the file, unless Remove
// has already done so.
result_t FileObjectImpl::SetProperty(std::uint32_t id, const oqa::PropertyValue* value) {
  return property_bag_ ? property_bag_->SetProperty(id, value) : rc::kNotInitialized;
}

result_t FileObjectImpl::EnumProperties(oqa::IEnumProperties** out) {
  return property_bag_ ? property_bag_->EnumProperties(out) : rc::kNotInitialized;
}

result_t FileObjectImpl::GetCount(std::uint64_t* count) {
  return property_bag_ ? property_bag_->GetCount(count) : rc::kNotInitialized;
}

// ---- creation -------------------------------------------------------------------------------

result_t CreateFileObject(oqa::IServiceLocator* locator, FileObjectImpl** out) noexcept {
  if (!out) return rc::kInvalidArgument;
  *out = nullptr;
  FileObject* object = nullptr;
  // The object comes back with its creation reference, which the caller has to release or pass on.
  const result_t r = oqa::CreateObjectNoQuery<FileObjectImpl>(locator, &object);
  if (oqa::Failed(r)) return r;
  *out = object;
  return rc::kOk;
}

result_t OpenVerifiedFile(oqa::IServiceLocator* locator, const char16_t* root, const char16_t* path,
                          std::uint32_t access, const oqa::FileIdentity* expected, oqa::IIO** out,
                          std::uint32_t* change, const oqa::filesystem::FsCalls& calls,
                          std::uint32_t walk) noexcept {
  if (!out || !root || !path || *path == 0) return rc::kInvalidArgument;
  *out = nullptr;
  if (change) *change = 0;
  FileObjectImpl* object = nullptr;
  result_t r = CreateFileObject(locator, &object);
  if (oqa::Failed(r)) return r;
  r = object->OpenVerified(root, path, access, expected, calls, walk);
  // Read before the Release below and also after a failed open, since change_ outlives verified_
  // and tells the caller why the object was refused.
  if (change) *change = object->GetObjectChange();
  // A success gives the caller a reference of its own. The Release that follows drops the creation
  // reference, which destroys the object if the open failed.
  if (oqa::Succeeded(r)) r = object->QueryInterface(oqa::IIO::kIid, reinterpret_cast<void**>(out));
  object->Release();
  return r;
}

result_t CreateDeferredFile(oqa::IServiceLocator* locator, const char16_t* path,
                            const oqa::FileIdentity& seen, oqa::IIO** out,
                            const oqa::filesystem::FsCalls& calls) noexcept {
  if (!out || !path || *path == 0) return rc::kInvalidArgument;
  *out = nullptr;
  FileObjectImpl* object = nullptr;
  result_t r = CreateFileObject(locator, &object);
  if (oqa::Failed(r)) return r;
  // Success means only that the deferral was noted; a missing or replaced file shows up at the
  // first read or at OpenNow. calls has to live until then.
  r = object->OpenDeferred(path, seen, calls);
  if (oqa::Succeeded(r)) r = object->QueryInterface(oqa::IIO::kIid, reinterpret_cast<void**>(out));
  object->Release();
  return r;
}

// folder is both input and output: the directory goes in and the path of a new, empty file comes
// out. On failure it keeps its old text, as it is changed only by the final swap.
result_t CreateTempFile(const char16_t* prefix, oqa::types::u16string_t& folder) noexcept try {
  oqa::types::string_t prefix8;
  oqa::types::string_t folder8;
  result_t r = oqa::text::Utf16ToUtf8(oqa::types::u16string_view(prefix ? prefix : u""), prefix8);
  if (oqa::Succeeded(r)) r = oqa::text::Utf16ToUtf8(folder.view(), folder8);
  if (oqa::Failed(r)) return r;
  // With no folder given, TMP is tried first, then TEMP, then /tmp. A variable that is set but
  // empty still counts as set.
  if (folder8.empty()) {
    const char* value = std::getenv("TMP");
    if (!value) value = std::getenv("TEMP");
    folder8.assign(value ? value : "/tmp");
  }
  oqa::types::string_t name(folder8);
  // The separator is added only where it is missing: "/var/tmp" and "/var/tmp/" with the prefix
  // "etmp" both give "/var/tmp/etmpXXXXXX".
  if (!name.empty() && name.back() != '/') name.push_back('/');
  name.append(prefix8);
  name.append("XXXXXX");
  // mkostemp overwrites the six X in name itself and creates the file in the same step, so two
  // callers cannot get the same name. The file stays behind after the close and keeps the name
  // taken.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd == -1) {
    r = oqa::ResultFromErrno(errno);
    return oqa::Failed(r) ? r : rc::kUnexpected;
  }
  ::close(fd);
  oqa::types::u16string_t converted(folder.get_allocator());
  if (!oqa::text::Utf8ToUtf16(name.view(), converted)) return rc::kInvalidArgument;
  folder.swap(converted);
  return rc::kOk;
} catch (...) {
  return oqa::HandleException(static_cast<oqa::ITracer*>(nullptr), nullptr);
}

// ---- factories ------------------------------------------------------------------------------

result_t FileFactoryImpl::CreateFile(const char16_t* path, std::uint32_t access,
                                     std::uint32_t share, std::uint32_t disposition,
                                     std::uint32_t flags, oqa::IIO** out) try {
  if (!path || *path == 0 || !out) return rc::kInvalidArgument;
  *out = nullptr;
  FileObjectImpl* object = nullptr;
  result_t r = CreateFileObject(GetServiceLocator(), &object);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << FF_TAG "Can't create file object with error 0x" << std::hex << r;
    return r;
  }
  r = object->Open(path, access, share, disposition, flags);
  if (oqa::Succeeded(r)) {
    r = object->QueryInterface(oqa::IIO::kIid, reinterpret_cast<void**>(out));
    if (oqa::Failed(r)) {
      OQA_TRACE(GetTracer(), kTraceError) << FF_TAG "Can't query I/O from file object <" << path
                                          << "> with error 0x" << std::hex << r;
    }
  }
  // Drops the creation reference on each path after the open. On success the one from
  // QueryInterface keeps the object alive; otherwise the object is destroyed here, along with its
  // descriptor.
  object->Release();
  return r;
}
OQA_CATCH_ALL_RETURN(GetTracer(), FF_TAG)

result_t FileFactoryImpl::OpenVerified(const char16_t* root, const char16_t* path,
                                       std::uint32_t access, const oqa::FileIdentity* expected,
                                       const oqa::filesystem::FsCalls* calls, oqa::IIO** out,
                                       std::uint32_t* change, std::uint32_t walk) {
  // A null calls selects the system's own file calls, so callers need to pass a set only to
  // replace them.
  return OpenVerifiedFile(GetServiceLocator(), root, path, access, expected, out, change,
                          calls ? *calls : oqa::filesystem::FsCalls::System(), walk);
}

result_t DiskFactoryImpl::OpenLogicalDrive(const char16_t*, std::uint32_t, oqa::IIO**) {
  return rc::kNotImplemented;
}

result_t DiskFactoryImpl::OpenPhysicalDrive(const char16_t*, std::uint32_t, oqa::IIO**) {
  return rc::kNotImplemented;
}

result_t GetFileFactoryObjectFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                     oqa::IObjectFactory** out) noexcept {
  return oqa::GetObjectFactoryFor<FileFactoryImpl>(kFileFactoryClassId, locator, clsid, out);
}

result_t GetDiskFactoryObjectFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                     oqa::IObjectFactory** out) noexcept {
  return oqa::GetObjectFactoryFor<DiskFactoryImpl>(kDiskFactoryClassId, locator, clsid, out);
}

}  // namespace oqa_helpers
