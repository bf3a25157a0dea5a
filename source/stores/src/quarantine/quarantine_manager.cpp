// The quarantine manager: Init on the product's data folder, Add into this run's entry folder,
// the cache fill behind Find and Enumerate, Delete, and Restore through the scanning service.
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ios>
#include <new>
#include <utility>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/sync/locks.h"
#include "component/oqa/system/filesystem.h"
#include "component/oqa/system/path.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "quarantine_manager_impl.h"

// Stores files handed to Add as containers in numbered entry folders under one base folder, and
// answers lookups from a list of container objects in memory. Init has to find the base folder
// before the public operations do any work. Add chooses one entry folder and reuses it for the
// later containers of the run, while the first Find or Enumerate scans the folders already on disk
// and appends their containers to the same cache. One read-write lock guards the cache, the entry
// folder and the container counter. The private helpers expect their caller to hold it
// exclusively, except FillCache, which takes it itself.
#define QM_TAG "zph: qm: "

namespace zeph {

using oqa::result_t;
using oqa::tracer::kTraceDebug;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::types::string_t;
using oqa::types::u16string_t;
using oqa::types::u16string_view;
namespace rc = oqa::rc;

namespace {

constexpr char16_t kQuarantineFolderName[] = u"Quarantine";
constexpr std::uint32_t kActiveOsScannerType = 1;
constexpr std::uint32_t kOfflineOsScannerType = 2;
// An entry id is read from at most 16 hexadecimal digits.
constexpr std::size_t kMaxEntryIdDigits = 16;

// Shared by the whole process and null until a routine is set. It is atomic because it can be set
// without the manager's lock while Restore reads it on another thread.
std::atomic<QuarantineRestoreRoutine> g_restore_routine{nullptr};

bool IsDots(const char* name) noexcept {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

bool IsHexDigit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only the 26 ASCII capitals change, for example 'A' (65) to 'a' (97). The bytes of multi-byte
// UTF-8 characters pass through as they are, so folding can't damage a name.
char FoldAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// name = prefix + hexadecimal digits (as many as there are, none included).
bool IsEntryFolderName(const char* name, const string_t& prefix) noexcept {
  // This comparison is exact, unlike the one for container names. A name shorter than the prefix
  // fails here, so stepping over prefix.size() characters below stays inside the string.
  if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) return false;
  for (const char* c = name + prefix.size(); *c != 0; ++c) {
    if (!IsHexDigit(*c)) return false;
  }
  // A bare prefix with no digits also arrives here and is accepted. Callers that need a number
  // must still ask ParseEntryId, which refuses an empty suffix.
  return true;
}

// name begins with prefix and ends with ".zrq", ASCII letters compared without case.
bool IsContainerName(const char* name, const string_t& prefix) noexcept {
  static constexpr char kExtension[] = ".zrq";
  const std::size_t length = std::strlen(name);
  const std::size_t extension = sizeof(kExtension) - 1;
  // Both lengths are checked before any indexing: the first bounds the prefix loop, and the second
  // keeps length - extension from wrapping below zero.
  if (length < prefix.size() || length < extension) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (FoldAscii(name[i]) != FoldAscii(prefix[i])) return false;
  }
  for (std::size_t i = 0; i < extension; ++i) {
    if (FoldAscii(name[length - extension + i]) != kExtension[i]) return false;
  }
  return true;
}

// The entry id of an entry folder's name, when its suffix holds 1 to 16 hexadecimal digits.
bool ParseEntryId(const char* suffix, std::uint32_t* id) noexcept {
  // The suffix must already be known to hold only hexadecimal digits, as IsEntryFolderName checks,
  // because other characters would be turned into meaningless values. Each digit shifts the value
  // left by four bits: "1f" gives 1, then 1 * 16 + 15 = 31.
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (const char* c = suffix; *c != 0; ++c, ++digits) {
    // Sixteen digits fill the 64-bit value exactly, so a seventeenth would push the first one out.
    // Leading zeros count as digits too.
    if (digits == kMaxEntryIdDigits) return false;
    const char d = FoldAscii(*c);
    value = value << 4 | static_cast<std::uint64_t>(d <= '9' ? d - '0' : d - 'a' + 10);
  }
  if (digits == 0) return false;
  *id = static_cast<std::uint32_t>(value);
  return true;
}

void AppendHex4(u16string_t& text, std::uint32_t value) {
  char digits[16];
  // Four is the least width, not a limit: 0x1f becomes "001f" and 0x12345 stays "12345". Eight
  // digits and the closing zero are the longest result, which fits the buffer.
  const int n = std::snprintf(digits, sizeof(digits), "%04x", value);
  for (int i = 0; i < n; ++i) text.append(1, static_cast<std::uint32_t>(digits[i]));
}

std::uint16_t Load16(const std::uint8_t* at) noexcept {
  // The low byte comes first, so the bytes 0x34 0x12 give 0x1234 on a machine of either byte
  // order. Reading byte by byte also lets the address be unaligned.
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

// Whether the folder (given in UTF-8) holds nothing but "." and "..".
bool IsEmptyFolder(const string_t& folder) noexcept {
  oqa::filesystem::DirectoryIterator it;
  result_t r = it.Open(folder);
  // This result from Open is taken to mean that there is nothing to list, so it counts as empty.
  if (r == rc::kNotFound) return true;
  for (; r == rc::kOk; r = it.Next()) {
    if (!IsDots(it.CurrentName())) return false;
  }
  // Only a listing that ran to its end proves the folder empty. After a read error the answer is
  // false, and the folder is then left in place.
  return r == rc::kFalse;
}

// The container's original name (property 0, one zero unit at its end) equals path.
bool SameOriginalName(const QuarantineBytes& value, u16string_view path) noexcept {
  // An odd number of bytes can't be a row of 16-bit units, so it matches nothing.
  if (value.size() % 2 != 0) return false;
  std::uint64_t units = value.size() / 2;
  const std::uint8_t* const bytes = value.data();
  // At most one closing zero is dropped, and a name stored without one matches as well. For "ab"
  // stored with its zero, 6 bytes make 3 units, of which 2 are compared. The test for zero units
  // keeps an empty value from being read before its start.
  if (units != 0 && Load16(bytes + 2 * (units - 1)) == 0) --units;
  if (units != path.size()) return false;
  for (std::uint64_t i = 0; i < units; ++i) {
    if (Load16(bytes + 2 * i) != static_cast<std::uint16_t>(path[i])) return false;
  }
  return true;
}

// The object behind an interface of this component; null for another implementation.
QuarantineObject* OwnObject(IQuarantineObject* object) noexcept {
  // A null pointer also yields null here, so one check in the caller covers both a missing object
  // and a foreign one.
  return dynamic_cast<QuarantineObject*>(object);
}

}  // namespace

void SetQuarantineRestoreRoutine(QuarantineRestoreRoutine routine) noexcept {
  g_restore_routine.store(routine);
}

QuarantineManagerImpl::QuarantineManagerImpl(oqa::IServiceLocator* locator)
    : ObjectRootEx(locator),
      base_folder_(GetAllocator()),
      entry_prefix_(GetAllocator()),
      object_prefix_(GetAllocator()),
      entry_folder_(GetAllocator()),
      cache_(GetAllocator()) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << QM_TAG "Constructing singleton " << static_cast<const void*>(this);
  // A failure is kept instead of thrown, so construction goes on and the error comes out at the
  // first call of Lock.
  lock_error_ = oqa::sync::RwLockTraits::InitWriterPreferring(&lock_);
  lock_created_ = oqa::Succeeded(lock_error_);
}

// The cache is emptied before any folder is looked at, because a container written while its
// object goes away must be on disk by then to keep its folder from being taken for an empty one.
QuarantineManagerImpl::~QuarantineManagerImpl() {
  // A dirty object that nobody else holds is written as it goes.
  cache_ = QuarantineObjectList(GetAllocator());
  // An exception that left a destructor would end the process, so cleaning up the folders is only
  // attempted and its failure traced.
  try {
    // The entry folder goes first, since the base folder can't be empty while it still holds this
    // one.
    if (!entry_folder_.empty()) RemoveFolderIfEmpty(entry_folder_);
    // Without a successful Init, base_folder_ may be unset or name a folder that was never
    // confirmed, so it is left alone.
    if (initialized_.load()) RemoveFolderIfEmpty(base_folder_);
  } catch (...) {
    oqa::HandleException(GetTracer(), QM_TAG);
  }
  OQA_TRACE(GetTracer(), kTraceDebug)
      << QM_TAG "Destructing singleton " << static_cast<const void*>(this);
  if (lock_created_) ::pthread_rwlock_destroy(&lock_);
}

// Throws when the lock could not be created, so it may be called only where an exception is
// caught, as in the function-level try blocks of the public methods. FillCache lets it pass on to
// Find and Enumerate.
pthread_rwlock_t* QuarantineManagerImpl::Lock() {
  if (!lock_created_) {
    OQA_THROW_RESULT_TEXT(oqa::Failed(lock_error_) ? lock_error_ : rc::kUnexpected,
                          "Expression failed");
  }
  return &lock_;
}

void QuarantineManagerImpl::RemoveFolderIfEmpty(const u16string_t& folder) {
  string_t folder8(GetAllocator());
  // Cleaning up is optional work: a path that can't be converted or examined is skipped without a
  // trace, and only a removal that was tried and failed is logged.
  if (oqa::Failed(oqa::text::Utf16ToUtf8(folder.view(), folder8))) return;
  struct stat st {};
  if (oqa::Failed(oqa::filesystem::detail::StatPath(folder8.c_str(), &st)) ||
      !S_ISDIR(st.st_mode) || !IsEmptyFolder(folder8)) {
    return;
  }
  const result_t r = oqa::filesystem::RemoveDirectory(folder8.c_str());
  if (oqa::Failed(r)) {
    OQA_TRACE(GetTracer(), kTraceError) << QM_TAG "Can't remove empty dir <" << folder.c_str()
                                        << "> with error 0x" << std::hex << Hex(r);
  }
}

result_t QuarantineManagerImpl::Init(const std::uint32_t* os_type, const u16string_t& base_folder,
                                     const char16_t* entry_prefix,
                                     const char16_t* object_prefix) try {
  oqa::sync::ExclusiveLock hold(Lock());
  // Tested under the lock, so of two threads calling at once only one sets the fields. After a
  // success, later calls return kOk and ignore their arguments, even different or invalid ones.
  if (initialized_.load()) return rc::kOk;
  if (os_type == nullptr || *os_type == 0 || base_folder.empty() || entry_prefix == nullptr ||
      *entry_prefix == 0 || object_prefix == nullptr || *object_prefix == 0) {
    return rc::kInvalidArgument;
  }
  // Any non-zero type other than 1 is stored as 2, so a value of 7 also becomes 2. Restore hands
  // the stored value to the restore routine.
  os_type_ = *os_type == kActiveOsScannerType ? kActiveOsScannerType : kOfflineOsScannerType;

  base_folder_.assign(base_folder.view());
  // Either kind of separator is accepted at the end, so "/data" and "/data/" both lead to
  // "/data/Quarantine". The argument check above makes sure there is a last character to look at.
  if (base_folder_.back() != u'/' && base_folder_.back() != u'\\') base_folder_.append(1, u'/');
  base_folder_.append(kQuarantineFolderName);
  entry_prefix_.assign(entry_prefix);
  object_prefix_.assign(object_prefix);
  // The object prefix is put into lower case, and new container names are built from it.
  // IsContainerName ignores case, so containers on disk with capitals in their prefix are still
  // recognised. The entry prefix keeps its case because it is matched exactly.
  for (std::uint64_t i = 0; i < object_prefix_.size(); ++i) {
    const char16_t c = object_prefix_[i];
    if (c >= u'A' && c <= u'Z') object_prefix_.data()[i] = static_cast<char16_t>(c + 32);
  }

  struct stat st {};
  // The base folder is looked for but not created here. If it is missing, the call returns kFalse
  // and the manager stays uninitialised, so a later Init may try again.
  result_t r = oqa::filesystem::Stat(base_folder_.view(), &st);
  if (oqa::Succeeded(r)) {
    // Set last, after every field has its value, because the other methods test this flag without
    // holding the lock.
    initialized_.store(true);
    OQA_TRACE(GetTracer(), kTraceInfo)
        << QM_TAG "Quarantine directory is <" << base_folder_.c_str() << ">";
    return rc::kOk;
  }
  if (r == rc::kFileNotFound || r == rc::kPathNotFound) r = rc::kFalse;
  OQA_TRACE(GetTracer(), kTraceError) << QM_TAG "Can't found dir <" << base_folder_.c_str()
                                      << "> with error 0x" << std::hex << Hex(r);
  return r;
}
OQA_CATCH_ALL_RETURN(GetTracer(), QM_TAG)

result_t QuarantineManagerImpl::Add(oqa::IIO* io, std::uint64_t size, IQuarantineObject** out) try {
  if (io == nullptr || size == 0 || out == nullptr) return rc::kInvalidArgument;
  *out = nullptr;
  if (!initialized_.load()) return rc::kNotInitialized;
  oqa::ITracer* const tracer = GetTracer();
  // The object is read with one call of a 32-bit count: a larger one would be kept cut short.
  if (size > 0xffffffffu) {
    OQA_TRACE(tracer, kTraceError)
        << QM_TAG "Can't quarantine io of 0x" << std::hex << size << " bytes: it is too big";
    return rc::kFileIsTooBig;
  }

  // The caller may have left the stream at any position, and the copy has to begin with the first
  // byte.
  result_t r = io->Seek(oqa::kSeekBegin, 0, nullptr);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << QM_TAG "Can't seek begin io with error 0x" << std::hex << Hex(r);
    return r;
  }
  // The content is read into memory before the lock is taken, so a slow stream doesn't hold up the
  // other operations.
  QuarantineRecord record(GetAllocator());
  try {
    record.data.append_zeros(size);
  } catch (const std::bad_alloc&) {
    OQA_TRACE(tracer, kTraceError)
        << QM_TAG "Can't resize buffer with error 0x" << std::hex << Hex(rc::kOutOfMemory);
    return rc::kOutOfMemory;
  }
  std::uint32_t read = 0;
  r = io->Read(record.data.data(), static_cast<std::uint32_t>(size), &read);
  // A short read counts as a failure even when the call itself succeeded. Otherwise the rest of
  // the buffer would be stored as zeros that were never in the file.
  if (oqa::Succeeded(r) && read != size) r = rc::kUnexpected;
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError) << QM_TAG "Can't read io with error 0x" << std::hex << Hex(r);
    return r;
  }

  // From here on the entry folder, the counter and the cache may change, so the lock must be
  // exclusive.
  oqa::sync::ExclusiveLock hold(Lock());
  r = PrepareEntryFolder();
  if (oqa::Failed(r)) return r;

  QuarantineContainerName name(GetAllocator());
  name.folder.assign(entry_folder_.view());
  name.prefix.assign(object_prefix_.view());
  // The counter moves on even if creating the object fails below, so a number is not tried again
  // with the next file.
  name.number = counter_++;
  // The path has to be filled in before the record is moved into Create.
  record.path = MakeQuarantineContainerPath(name);

  QuarantineObject* created = nullptr;
  r = QuarantineObject::Create(GetServiceLocator(), std::move(record), true, &name, &created);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << QM_TAG "Can't create quarantine object with error 0x" << std::hex << Hex(r);
    return r;
  }
  // The reference received from Create is owned by this pointer until the cache has its own entry.
  // If adding to the cache throws, the object is released and the caller's pointer stays null.
  oqa::objptr_t<IQuarantineObject> object;
  object.attach(created);
  cache_.push_back(object);
  *out = object.detach();
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), QM_TAG)

result_t QuarantineManagerImpl::PrepareEntryFolder() {
  oqa::ITracer* const tracer = GetTracer();
  // An empty entry_folder_ means that no folder is chosen yet. Once chosen, the same path serves
  // every later Add, and it is created again if it has disappeared in the meantime.
  if (!entry_folder_.empty()) {
    struct stat st {};
    const result_t r = oqa::filesystem::Stat(entry_folder_.view(), &st);
    if (oqa::Succeeded(r)) {
      if (S_ISDIR(st.st_mode)) return rc::kOk;
      // Something put in the folder's place from outside: objects written through a link would
      // land wherever it points. The next Add chooses a new folder.
      OQA_TRACE(tracer, kTraceError) << QM_TAG "Quarantine folder <" << entry_folder_.c_str()
                                     << "> is no longer a folder of its own";
      entry_folder_.clear();
      return rc::kInvalidPathName;
    }
    // Only a missing folder is created again. Another error doesn't prove that it is gone, so the
    // path is kept and the work goes on.
    if (r != rc::kFileNotFound && r != rc::kPathNotFound) return rc::kOk;
  } else {
    std::uint32_t id = 0;
    const result_t r = FindNextEntryId(&id);
    if (oqa::Failed(r)) {
      entry_folder_.clear();
      OQA_TRACE(tracer, kTraceError)
          << QM_TAG "Can't find max quarantine id with error 0x" << std::hex << Hex(r);
      return r;
    }
    // With the base folder "/data/Quarantine", the prefix "e" and the id 31, the folder becomes
    // "/data/Quarantine/e001f".
    entry_folder_.assign(base_folder_.view());
    oqa::filesystem::AppendPathComponent(entry_folder_, entry_prefix_.c_str());
    AppendHex4(entry_folder_, id);
  }
  const result_t r = CreateEntryFolder();
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << QM_TAG "Can't create quarantine folder <" << entry_folder_.c_str() << "> with error 0x"
        << std::hex << Hex(r);
    // Forgetting the path makes the next Add choose an id afresh instead of retrying this folder.
    entry_folder_.clear();
    return r;
  }
  return rc::kOk;
}

result_t QuarantineManagerImpl::FindNextEntryId(std::uint32_t* id) {
  oqa::ITracer* const tracer = GetTracer();
  *id = 0;
  string_t base8(GetAllocator());
  result_t r = oqa::text::Utf16ToUtf8(base_folder_.view(), base8);
  if (oqa::Failed(r)) return r;

  oqa::filesystem::DirectoryIterator it;
  r = it.Open(base8);
  // The base folder has no entries, so numbering starts at 0.
  if (r == rc::kNotFound) return rc::kOk;
  if (oqa::Failed(r)) {
    // A base folder that can't be opened is treated as missing. If it does exist, mkdir fails and
    // that error is returned, so an unreadable folder isn't mistaken for a new one. The process's
    // umask narrows the mode.
    if (::mkdir(base8.c_str(), 0777) != 0) {
      r = oqa::ResultFromErrno(errno);
      OQA_TRACE(tracer, kTraceError)
          << QM_TAG "Can't create quarantine directory with error 0x" << std::hex << Hex(r);
      return r;
    }
    // Opening it again confirms that the new folder can be used. It needs no scan, and the id
    // stays 0.
    r = it.Open(base8);
    if (oqa::Failed(r) && r != rc::kNotFound) {
      OQA_TRACE(tracer, kTraceError)
          << QM_TAG "Can't open created quarantine directory with error 0x" << std::hex << Hex(r);
      return r;
    }
    OQA_TRACE(tracer, kTraceInfo) << QM_TAG "Quarantine directory <" << base_folder_.c_str()
                                  << "> was created";
    return rc::kOk;
  }

  string_t prefix8(GetAllocator());
  r = oqa::text::Utf16ToUtf8(entry_prefix_.view(), prefix8);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError) << QM_TAG "Can't convert to UTF-8 <" << entry_prefix_.c_str()
                                   << "> with error 0x" << std::hex << Hex(r);
    return r;
  }
  // Separates "no entry folder found" from "the largest id is 0": the first gives id 0, the second
  // id 1.
  bool counted = false;
  std::uint32_t largest = 0;
  for (; r == rc::kOk; r = it.Next()) {
    const char* const name = it.CurrentName();
    if (IsDots(name) || !S_ISDIR(it.StatCurrent())) continue;
    std::uint32_t entry = 0;
    // The order matters: the first test makes sure that the prefix is there and that only
    // hexadecimal digits follow, and the second relies on both. With the suffixes "0003" and
    // "000a" the largest is 10, so the next id is 11, written "000b".
    if (!IsEntryFolderName(name, prefix8) || !ParseEntryId(name + prefix8.size(), &entry)) {
      continue;
    }
    if (!counted || entry > largest) largest = entry;
    counted = true;
  }
  *id = counted ? largest + 1 : 0;
  return rc::kOk;
}

result_t QuarantineManagerImpl::CreateEntryFolder() {
  string_t folder8(GetAllocator());
  result_t r = oqa::text::Utf16ToUtf8(entry_folder_.view(), folder8);
  if (oqa::Failed(r)) return r;
  if (folder8.empty()) return rc::kInvalidArgument;
  // Dot segments are removed before the folders are created, so that creation works on the plain
  // path.
  oqa::filesystem::CollapseDotSegments(folder8);
  r = oqa::filesystem::CreateDirectories(folder8);
  if (oqa::Failed(r)) return r;
  // The folder is the run's own: a link in its place, which creation accepts as a folder,
  // would send the objects elsewhere.
  struct stat st {};
  r = oqa::filesystem::detail::StatPath(folder8.c_str(), &st);
  if (oqa::Failed(r)) return r;
  if (!S_ISDIR(st.st_mode)) {
    OQA_TRACE(GetTracer(), kTraceError)
        << QM_TAG "Quarantine folder <" << entry_folder_.c_str() << "> is not a real folder";
    return rc::kInvalidPathName;
  }
  return rc::kOk;
}

// Returns true only for the one call that did the filling. It takes the lock exclusively and lets
// it go on return, so a caller must not hold the lock already and has to take its own for reading
// afterwards.
bool QuarantineManagerImpl::FillCache() {
  oqa::sync::ExclusiveLock hold(Lock());
  if (cache_filled_) return false;
  // Objects that Add put in earlier stand before this index. They survive a failed fill, and only
  // what the scan appended is dropped.
  const std::uint64_t before = cache_.size();
  try {
    FillCacheLocked();
  } catch (...) {
    // The next call fills from scratch rather than on top of a part of the folder.
    cache_.erase(cache_.begin() + before, cache_.end());
    throw;
  }
  // An exception skips this line, so the next Find or Enumerate scans again.
  cache_filled_ = true;
  return true;
}

void QuarantineManagerImpl::FillCacheLocked() {
  oqa::ITracer* const tracer = GetTracer();
  string_t base8(GetAllocator());
  OQA_CHECK_RESULT(oqa::text::Utf16ToUtf8(base_folder_.view(), base8));
  oqa::filesystem::DirectoryIterator it;
  result_t r = it.Open(base8);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError) << QM_TAG "Can't open dir <" << base_folder_.c_str()
                                   << "> with error 0x" << std::hex << Hex(r);
    return;
  }
  OQA_TRACE(tracer, kTraceInfo) << QM_TAG "Process quarantine directory <" << base_folder_.c_str()
                                << ">...";
  string_t prefix8(GetAllocator());
  OQA_CHECK_RESULT(oqa::text::Utf16ToUtf8(entry_prefix_.view(), prefix8));

  // Objects added before the first fill are in the cache already, with their containers.
  const std::uint64_t cached_before = cache_.size();
  bool any = false;
  for (; r == rc::kOk; r = it.Next()) {
    const char* const name = it.CurrentName();
    // Folders with a bare prefix or more than 16 digits are scanned too, although FindNextEntryId
    // leaves them out of the numbering.
    if (IsDots(name) || !S_ISDIR(it.StatCurrent()) || !IsEntryFolderName(name, prefix8)) continue;
    any = true;
    u16string_t folder(base_folder_);
    oqa::filesystem::AppendPathComponent(folder, it.GetName().c_str());
    ProcessEntryFolder(folder, cached_before);
  }
  if (!any) {
    OQA_TRACE(tracer, kTraceInfo) << QM_TAG "Empty quarantine directory";
  }
}

void QuarantineManagerImpl::ProcessEntryFolder(const u16string_t& folder,
                                               std::uint64_t cached_before) {
  oqa::ITracer* const tracer = GetTracer();
  string_t folder8(GetAllocator());
  OQA_CHECK_RESULT(oqa::text::Utf16ToUtf8(folder.view(), folder8));
  oqa::filesystem::DirectoryIterator it;
  result_t r = it.Open(folder8);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError) << QM_TAG "Can't open quarantine directory <" << folder.c_str()
                                   << "> with error 0x" << std::hex << Hex(r);
    return;
  }
  OQA_TRACE(tracer, kTraceInfo) << QM_TAG "Process quarantine entry directory <" << folder.c_str()
                                << ">...";
  string_t prefix8(GetAllocator());
  OQA_CHECK_RESULT(oqa::text::Utf16ToUtf8(object_prefix_.view(), prefix8));

  bool only_dots = true;
  for (; r == rc::kOk; r = it.Next()) {
    const char* const name = it.CurrentName();
    if (IsDots(name)) continue;
    // Anything besides the dot entries clears this, even a file that is not a container, so a
    // folder with unknown content is kept.
    only_dots = false;
    if (!S_ISREG(it.StatCurrent()) || !IsContainerName(name, prefix8)) continue;

    u16string_t file_name(GetAllocator());
    // A name that can't be converted costs only that one file; the scan goes on with the next.
    if (!oqa::text::Utf8ToUtf16(oqa::types::string_view(name, std::strlen(name)), file_name)) {
      OQA_TRACE(tracer, kTraceError) << QM_TAG "Can't take the name of a quarantine object in <"
                                     << folder.c_str() << ">: it is not UTF-8";
      continue;
    }
    QuarantineRecord record(GetAllocator());
    record.path.assign(folder.view());
    oqa::filesystem::AppendPathComponent(record.path, file_name.c_str());

    bool known = false;
    // Only the objects cached before the scan are compared, because those may be containers that
    // Add created in this run. Without the check they would appear twice. Entries appended by the
    // scan itself come from different files and need no comparison.
    for (std::uint64_t i = 0; i < cached_before && !known; ++i) {
      QuarantineObject* const own = OwnObject(cache_[i].get());
      known = own != nullptr && own->HasPath(record.path.view());
    }
    if (known) continue;

    // A copy for the trace below, since the record and its path are moved into Create.
    u16string_t path(record.path);
    QuarantineObject* created = nullptr;
    const result_t made =
        QuarantineObject::Create(GetServiceLocator(), std::move(record), false, nullptr, &created);
    if (oqa::Failed(made)) {
      OQA_TRACE(tracer, kTraceError)
          << QM_TAG "Can't create quarantine object with error 0x" << std::hex << Hex(made);
      continue;
    }
    oqa::objptr_t<IQuarantineObject> object;
    object.attach(created);
    OQA_TRACE(tracer, kTraceInfo) << QM_TAG "Cache quarantine object <" << path.c_str() << ">";
    cache_.push_back(object);
  }
  if (only_dots) {
    // The listing is closed first so that it no longer holds the folder when that is removed.
    it.Close();
    r = oqa::filesystem::RemoveDirectory(folder8.c_str());
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << QM_TAG "Can't remove empty directory <" << folder.c_str()
                                     << "> with error 0x" << std::hex << Hex(r);
    }
  }
}

// A match needs both the same original path and the same hash. Finding none is a success with
// *found left false. The hash pointer must cover as many bytes as the sha256 field of the
// metadata.
result_t QuarantineManagerImpl::Find(const u16string_t& path, const std::uint8_t* sha256,
                                     bool* found) try {
  if (found == nullptr) return rc::kInvalidArgument;
  if (!initialized_.load()) return rc::kNotInitialized;
  *found = false;
  if (sha256 == nullptr) return rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  // The fill has to come before the shared lock, because a thread holding it for reading can't
  // also take it for writing. Another thread may change the cache between the two, and the search
  // then sees the newer state.
  if (FillCache()) {
    OQA_TRACE(tracer, kTraceInfo) << QM_TAG "Quarantine cache was filled";
  }

  oqa::sync::SharedLock hold(Lock());
  QuarantineBytes name(GetAllocator());
  QuarantineBytes metadata(GetAllocator());
  for (const auto& object : cache_) {
    result_t r = object->GetProperty(kQuarantineOriginalName, &name);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError)
          << QM_TAG "Can't get original filename property with error 0x" << std::hex << Hex(r);
      continue;
    }
    r = object->GetProperty(kQuarantineMetadataV1, &metadata);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError)
          << QM_TAG "Can't get metadata_v1 property with error 0x" << std::hex << Hex(r);
      continue;
    }
    // One object with a broken record must not hide a later one that matches.
    if (metadata.size() != QuarantineMetadataV1::kSize ||
        Load16(metadata.data() + offsetof(QuarantineMetadataV1, size)) !=
            QuarantineMetadataV1::kSize ||
        Load16(metadata.data() + offsetof(QuarantineMetadataV1, version)) !=
            QuarantineMetadataV1::kVersion) {
      OQA_TRACE(tracer, kTraceError) << QM_TAG "Invalid metadata_v1";
      continue;
    }
    // The path is compared unit by unit, so a difference in case alone is no match.
    if (SameOriginalName(name, path.view()) &&
        std::memcmp(metadata.data() + offsetof(QuarantineMetadataV1, sha256), sha256,
                    sizeof(QuarantineMetadataV1::sha256)) == 0) {
      *found = true;
      return rc::kOk;
    }
  }
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), QM_TAG)

result_t QuarantineManagerImpl::Enumerate(IQuarantineEnumerator** out) try {
  if (out == nullptr) return rc::kInvalidArgument;
  *out = nullptr;
  if (!initialized_.load()) return rc::kNotInitialized;
  oqa::ITracer* const tracer = GetTracer();
  if (FillCache()) {
    OQA_TRACE(tracer, kTraceInfo) << QM_TAG "Quarantine cache was filled";
  }
  OQA_TRACE(tracer, kTraceDebug) << QM_TAG "Get quarantined objects";

  // Shared access is enough, since the cache is only read while the enumerator is created, and no
  // Add or Delete can change it meanwhile.
  oqa::sync::SharedLock hold(Lock());
  const result_t r = QuarantineEnumerator::Create(GetServiceLocator(), cache_, out);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << QM_TAG "Can't create quarantine enumerator with error 0x" << std::hex << Hex(r);
    return r;
  }
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), QM_TAG)

void QuarantineManagerImpl::ForgetLocked(IQuarantineObject* object) {
  // An object that is not in the cache is no error. The method returns right after the erase
  // because the iterator is no longer valid then. The cache's reference is given up here, so
  // callers keep their own if they go on using the object.
  for (auto* it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->get() == object) {
      cache_.erase(it);
      return;
    }
  }
}

result_t QuarantineManagerImpl::Delete(IQuarantineObject* object) try {
  if (!initialized_.load()) return rc::kNotInitialized;
  QuarantineObject* const own = OwnObject(object);
  if (own == nullptr) return rc::kInvalidArgument;
  // Keeps the object alive once the cache has let go of it, as Discard still needs it. It is
  // declared before the lock and so released after it: if this is the last reference, the object
  // is destroyed with the lock already free.
  const oqa::objptr_t<IQuarantineObject> held(object);
  oqa::sync::ExclusiveLock hold(Lock());
  // The object leaves the cache before its container is discarded, so later searches don't see it
  // even if Discard fails. The caller still gets that failure.
  ForgetLocked(object);
  return own->Discard();
}
OQA_CATCH_ALL_RETURN(GetTracer(), QM_TAG)

result_t QuarantineManagerImpl::Restore(IQuarantineObject* object) try {
  if (!initialized_.load()) return rc::kNotInitialized;
  QuarantineObject* const own = OwnObject(object);
  if (own == nullptr) return rc::kInvalidArgument;
  const oqa::objptr_t<IQuarantineObject> held(object);
  oqa::ITracer* const tracer = GetTracer();
  oqa::sync::ExclusiveLock hold(Lock());

  // Damage is checked before the restore routine runs, so a damaged object is never handed to it
  // and stays in the cache.
  const result_t damage = own->GetDamage();
  if (oqa::Failed(damage)) {
    OQA_TRACE(tracer, kTraceError)
        << QM_TAG "Can't restore damaged quarantined object <" << own->GetPath().c_str()
        << "> with error 0x" << std::hex << Hex(damage);
    return damage;
  }
  // Loaded once, so the pointer tested is also the one called, even if another thread replaces it
  // in between.
  const QuarantineRestoreRoutine routine = g_restore_routine.load();
  if (routine == nullptr) {
    OQA_TRACE(tracer, kTraceError) << QM_TAG "Can't restore quarantined object <"
                                   << own->GetPath().c_str() << ">: no restore routine is set";
    return rc::kNotImplemented;
  }
  // The routine runs with the lock held exclusively, so it must not call back into manager methods
  // that take the lock. If it fails, the object stays in the cache and its container is not
  // discarded, so the restore can be tried again.
  result_t r = routine(GetServiceLocator(), &os_type_, object);
  if (oqa::Failed(r)) return r;

  // Done only after the routine has succeeded, because from here on the quarantined copy is given
  // up.
  ForgetLocked(object);
  // The file is back in place: a container that stays behind is logged, not reported as a
  // failed restore.
  r = own->Discard();
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << QM_TAG "Restored object's container <" << own->GetPath().c_str()
        << "> is left in the quarantine with error 0x" << std::hex << Hex(r);
  }
  return rc::kOk;
}
OQA_CATCH_ALL_RETURN(GetTracer(), QM_TAG)

result_t GetQuarantineManagerFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                     oqa::IObjectFactory** out) noexcept {
  return oqa::GetObjectFactoryFor<QuarantineManagerImpl>(kQuarantineManagerClassId, locator, clsid,
                                                         out);
}

}  // namespace zeph
