// The single-instance lock: an exclusive flock on a lock file in the temporary folder, held for
// the whole run, and the file deleter that removes the file again.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ios>
#include <string>

#include "bl_internal.h"
#include "component/oqa/system/environment.h"
#include "component/oqa/system/filesystem.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa_helpers/md5.h"
#include "source/business_logic/business_logic.h"
#include "source/business_logic/file_deleter.h"
#include "source/clients/console/console_output.h"

namespace zeph::bl {

using oqa::result_t;
using oqa::types::u16string_t;
namespace rc = oqa::rc;
using namespace detail;

namespace {

constexpr char kLockStem[] = "/oqa_named_mutex_";
constexpr std::size_t kPcidLength = 38;

// The digest input: the text's UTF-16 units as little-endian bytes, without a terminator.
void HashUtf16(md5::Context& context, const char16_t* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(text[i] & 0xff),
                                   static_cast<std::uint8_t>(text[i] >> 8)};
    md5::Update(context, bytes, sizeof(bytes));
  }
}

// The lock file's name: the temporary folder (TMP, else TEMP, else "/tmp"), the stem, and the
// MD5 of the machine identifier, the product code and the effective user id in decimal, as 32
// upper-case hexadecimal digits. The whole id is hashed, so users whose ids differ in the upper
// bits get lock files of their own.
std::string LockFileName(const u16string_t& pcid, const char16_t* product_code) {
  md5::Context context;
  md5::Init(context);
  HashUtf16(context, pcid.data(), pcid.size());
  const u16string_t code(product_code);
  HashUtf16(context, code.data(), code.size());
  const std::string uid = std::to_string(static_cast<unsigned long>(::geteuid()));
  for (const char digit : uid) {
    const char16_t unit = static_cast<char16_t>(digit);
    HashUtf16(context, &unit, 1);
  }
  std::uint8_t digest[16];
  md5::Final(context, digest);

  const char* folder = std::getenv("TMP");
  if (folder == nullptr) folder = std::getenv("TEMP");
  if (folder == nullptr) folder = "/tmp";
  std::string name(folder);
  name += kLockStem;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const std::uint8_t byte : digest) {
    name.push_back(kHex[byte >> 4]);
    name.push_back(kHex[byte & 0xf]);
  }
  return name;
}

}  // namespace

result_t BusinessLogic::EnsureSingleInstance() {
  oqa::objptr_t<oqa::IEnvironment> environment;
  result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, environment);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't query environment resolver with error 0x" << std::hex << r;
    return r;
  }
  u16string_t pcid(GetAllocator());
  r = environment->ExpandEnvironmentVars(u"%PCID%", &pcid);
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Failed ExpandEnvironmentVars with error 0x" << std::hex << r;
    return r;
  }
  if (pcid == u"%PCID%") {
    OQA_TRACE(GetTracer(), kTraceError) << BL_TAG "Can't get PCID";
    client::WriteConsoleText("Error: Can't get the machine identifier for the lock file\n");
    return rc::kUnspecifiedError;
  }
  if (pcid.size() != kPcidLength) {
    OQA_TRACE(GetTracer(), kTraceError) << BL_TAG "Invalid PCID";
    client::WriteConsoleText("Error: Can't get the machine identifier for the lock file\n");
    return rc::kUnspecifiedError;
  }
  const std::string name = LockFileName(pcid, productInfo.productCode);

  // This object holds the lock already: its descriptor stays open, or the lock would go with it.
  if (lockHold.owns_lock()) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't lock unique run mutex with error 0x" << std::hex << rc::kFalse;
    return rc::kAlreadyExists;
  }

  // The folder may be shared with other users: the file is never followed through a link, and
  // an entry that is not a plain file of this user, with no other name, is not ours to lock.
  if (lockFile != -1) ::close(lockFile);
  lockFile = ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat st {};
  // The cause goes to the console: a missing or unwritable temporary folder is no other
  // instance.
  const char* cause = "not a plain file of this user";
  if (lockFile == -1 || ::fstat(lockFile, &st) != 0) {
    const int error = errno;
    r = oqa::ResultFromErrno(error);
    cause = std::strerror(error);
  } else if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid()) {
    r = rc::kInvalidPathName;
  }
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't create unique run mutex with error 0x" << std::hex << r;
    client::WriteConsoleFormat(
        "Error: Can't create lock file <%s> (the temporary folder is TMP, else TEMP, else /tmp): "
        "%s\n",
        name.c_str(), cause);
    if (lockFile != -1) ::close(lockFile);
    lockFile = -1;
    return r;
  }

  result_t lock_result = rc::kOk;
  if (!lockHold.try_lock()) {
    lock_result = rc::kFalse;
  } else if (::flock(lockFile, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    lockHold.unlock();
    lock_result = error == EWOULDBLOCK ? rc::kFalse : oqa::ResultFromErrno(error);
  }
  if (lock_result != rc::kOk) {
    OQA_TRACE(GetTracer(), kTraceError)
        << BL_TAG "Can't lock unique run mutex with error 0x" << std::hex << lock_result;
    ::close(lockFile);
    lockFile = -1;
    return rc::kAlreadyExists;
  }

  if (!fileDeleter.HasFile()) {
    u16string_t path(GetAllocator());
    if (oqa::text::Utf8ToUtf16(name.data(), name.data() + name.size(), path)) {
      fileDeleter.SetFile(path, st.st_dev, st.st_ino);
      OQA_TRACE(GetTracer(), kTraceInfo)
          << "File deleter: File <" << path.c_str() << "> has been added in list";
    }
  }
  return rc::kOk;
}

result_t BusinessLogic::ReleaseSingleInstance() {
  if (lockFile == -1) return rc::kOk;
  if (::flock(lockFile, LOCK_UN) == 0 && lockHold.owns_lock()) lockHold.unlock();
  ::close(lockFile);
  lockFile = -1;
  if (oqa::Failed(fileDeleter.DeleteFile())) return rc::kOk;
  if (fileDeleter.HasFile()) {
    OQA_TRACE(GetTracer(), kTraceInfo)
        << "File deleter: File <" << fileDeleter.path().c_str() << "> has been removed from list";
    fileDeleter.Clear();
  }
  return rc::kOk;
}

// ---- FileDeleter ---------------------------------------------------------------------------

FileDeleter::FileDeleter(oqa::IServiceLocator* locator)
    : ObjectRootEx(locator), path_(GetAllocator()) {}

FileDeleter::~FileDeleter() { (void)DeleteFile(); }

void FileDeleter::SetFile(const u16string_t& path, dev_t device, ino_t inode) {
  path_ = path;
  device_ = device;
  inode_ = inode;
}

void FileDeleter::Clear() noexcept {
  path_.clear();
  device_ = 0;
  inode_ = 0;
}

result_t FileDeleter::DeleteFile() {
  if (path_.empty()) return rc::kOk;
  oqa::types::string_t path8;
  result_t r = oqa::text::Utf16ToUtf8(path_.view(), path8);
  if (oqa::Failed(r)) return r;
  // Relative to the file's folder, so that paths longer than the system's limit work too.
  oqa::filesystem::detail::PathAt at;
  r = at.Open(path8.c_str());
  struct stat st {};
  if (oqa::Succeeded(r) && ::fstatat(at.fd(), at.leaf(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    r = oqa::ResultFromErrno(errno);
  }
  if (r == rc::kFileNotFound || r == rc::kPathNotFound) {
    OQA_TRACE(GetTracer(), kTraceInfo)
        << "File deleter: File <" << path_.c_str() << "> is not exists";
    return rc::kOk;
  }
  if (oqa::Succeeded(r) && (st.st_dev != device_ || st.st_ino != inode_)) {
    OQA_TRACE(GetTracer(), kTraceWarning)
        << "File deleter: File <" << path_.c_str() << "> was replaced, it is left in place";
    return rc::kOk;
  }
  if (oqa::Succeeded(r) && ::unlinkat(at.fd(), at.leaf(), 0) != 0) {
    r = oqa::ResultFromErrno(errno);
  }
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError) << "File deleter: File <" << path_.c_str()
                                        << "> hasn't been deleted with error 0x" << std::hex << r;
    return r;
  }
  OQA_TRACE(GetTracer(), kTraceInfo)
      << "File deleter: File <" << path_.c_str() << "> has been deleted successfully";
  return rc::kOk;
}

}  // namespace zeph::bl
