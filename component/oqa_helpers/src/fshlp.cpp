// File-system helpers: status, ownership, names, whole-file I/O and the product's secure folders.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <new>
#include <random>
#include <typeinfo>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/error_handling/exception.h"
#include "component/oqa/system/filesystem.h"
#include "component/oqa/system/path.h"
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

// The plain file factory's service id.
constexpr std::uint32_t kSecureMode = 0700;

// Turns a name into the UTF-8 bytes that the system calls take. A failure is logged here, so
// callers only pass the code on. MakeSymlink converts its two names itself, because its log has to
// tell the link from the target.
result_t ConvertPath(const CallServices& s, const Path& path, oqa::types::string_t& path8) {
  const result_t r = oqa::text::EncodeFileName(path.view(), path8);
  if (oqa::Failed(r)) {
    OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Can't convert to UTF-8 path <" << path.c_str()
                                     << "> with error 0x" << std::hex << r;
  }
  return r;
}

// Follows symbolic links: for a link the result describes what it points to, and a link whose
// target is gone fails as a missing file would.
result_t StatFollowing(const CallServices& s, const Path& path, struct stat* out) {
  oqa::types::string_t path8 = s.Narrow();
  result_t r = ConvertPath(s, path, path8);
  if (oqa::Failed(r)) return r;
  if (::stat(path8.c_str(), out) != 0) {
    // errno is copied first because the calls made while logging may overwrite it.
    const int error = errno;
    OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Can't get stat for <" << path8.c_str() << "> "
                                     << "with native error " << error;
    return ErrnoResult(error);
  }
  return rc::kOk;
}

// Describes the file system that holds the path, not the file itself. It keeps the same steps as
// StatFollowing: convert, call, save errno, log, map the error.
result_t StatFsOf(const CallServices& s, const Path& path, struct statfs* out) {
  oqa::types::string_t path8 = s.Narrow();
  result_t r = ConvertPath(s, path, path8);
  if (oqa::Failed(r)) return r;
  if (::statfs(path8.c_str(), out) != 0) {
    const int error = errno;
    OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Can't get statfs for <" << path8.c_str() << "> "
                                     << "with native error " << error;
    return ErrnoResult(error);
  }
  return rc::kOk;
}

result_t GetPlainFactory(const CallServices& s, oqa::IServiceLocator* locator,
                         oqa::objptr_t<oqa::IFileFactory>& factory) {
  result_t r = oqa::GetServiceAs(locator, oqa::kPlainFileFactoryService, factory);
  // A lookup that succeeds but yields no object becomes an error, so callers may use the factory
  // after checking the code alone.
  if (oqa::Succeeded(r) && !factory) r = rc::kUnexpected;
  if (oqa::Failed(r)) {
    OQA_TRACE(s.tracer, kTraceError)
        << FSHLP_TAG "Can't get file factory with error 0x" << std::hex << r;
  }
  return r;
}

// Common body of WriteNewFile and WriteFile. The path is printed between the two texts, so
// create_failure has to end with an open "<" and success has to begin with the closing ">".
result_t WriteWith(oqa::IServiceLocator* locator, const Path& path, const Bytes& data,
                   std::uint32_t disposition, const char* create_failure, const char* success) {
  // Empty data is refused, so an empty file can't be made through this function.
  if (!locator || path.empty() || data.empty()) return rc::kInvalidArgument;
  // Write takes a 32-bit count. Without this test the cast below would drop the high bits, and a
  // buffer of 4 GiB + 5 bytes would be written as 5 bytes. Testing before CreateFile also means
  // that an oversized buffer leaves an existing file alone.
  if (data.size() > std::numeric_limits<std::uint32_t>::max()) return rc::kFileIsTooBig;
  CallServices s(locator);
  oqa::objptr_t<oqa::IFileFactory> factory;
  result_t r = GetPlainFactory(s, locator, factory);
  if (oqa::Failed(r)) return r;
  oqa::objptr_t<oqa::IIO> io;
  r = factory->CreateFile(path.c_str(), oqa::kAccessReadWrite, 1, disposition, 0, io.put());
  if (oqa::Failed(r)) {
    OQA_TRACE(s.tracer, kTraceError)
        << FSHLP_TAG << create_failure << path.c_str() << "> with error 0x" << std::hex << r;
    return r;
  }
  std::uint32_t written = 0;
  r = io->Write(data.data(), static_cast<std::uint32_t>(data.size()), &written);
  if (oqa::Failed(r)) {
    OQA_TRACE(s.tracer, kTraceError)
        << FSHLP_TAG "Can't write file <" << path.c_str() << "> with error 0x" << std::hex << r;
    return r;
  }
  // Lets go of the file object before success is logged, not at the end of the scope.
  io = nullptr;
  OQA_TRACE(s.tracer, kTraceInfo) << FSHLP_TAG "File <" << path.c_str() << success;
  return rc::kOk;
}

// The four flags of CheckPath as 0 or 1 in the log.
unsigned Flag(bool value) noexcept { return value ? 1u : 0u; }

void LogPathFacts(const CallServices& s, const Path& path, bool exists, bool folder, bool symlink,
                  bool local) {
  OQA_TRACE(s.tracer, kTraceInfo) << FSHLP_TAG "Path <" << path.c_str() << "> "
                                  << ", isExists " << Flag(exists) << ", isFolder " << Flag(folder)
                                  << ", bSymlink " << Flag(symlink) << ", bLocal " << Flag(local);
}

// The hex value is the whole mode with its file type bits, the octal one just the permissions: a
// folder with mode 0700 is logged as 0x41c0 (permissions 700).
void LogCurrentAttributes(const CallServices& s, std::uint32_t mode) {
  OQA_TRACE(s.tracer, kTraceInfo) << FSHLP_TAG "Current attributes 0x" << std::hex << mode << " "
                                  << "(permissions " << std::oct << (mode & 0777u) << ")";
}

// ---- the random engine of the temporary-folder names ----------------------------------------

std::mutex g_engine_mutex;

// The engine is built and seeded on the first call. The language makes that construction happen
// once even with several threads, but gives no protection to later draws, so a caller must hold
// g_engine_mutex while drawing. If seeding throws, the engine stays unbuilt and the next call
// tries again.
std::mt19937& Engine() {
  static std::mt19937 engine = [] {
    std::uint32_t words[12];
    SeedRandomEngine(words);
    std::seed_seq sequence(words, words + 12);
    return std::mt19937(sequence);
  }();
  return engine;
}

// Writes the high half first and in lower case: 0x4f becomes "4f", and 0x05 keeps its leading
// zero.
void AppendHexByte(Path& out, std::uint8_t byte) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  out.push_back(kDigits[byte >> 4]);
  out.push_back(kDigits[byte & 0xf]);
}

// The GUID text of sixteen bytes: b3 b2 b1 b0 - b5 b4 - b7 b6 - b8 b9 - b10..b15.
void GuidText(const std::uint8_t b[16], Path& out) {
  // Each entry is the index of the byte to print next, and -1 stands for a hyphen. The first three
  // groups are stored low byte first, hence the reversed indexes. Bytes 00, 01, ... 0f come out as
  // 03020100-0504-0706-0809-0a0b0c0d0e0f, 36 characters.
  static constexpr int kOrder[] = {3,  2, 1, 0,  -1, 5,  4,  -1, 7,  6,
                                   -1, 8, 9, -1, 10, 11, 12, 13, 14, 15};
  for (int index : kOrder) {
    if (index < 0) {
      out.push_back(u'-');
    } else {
      AppendHexByte(out, b[index]);
    }
  }
}

}  // namespace

// ---- internal helpers -----------------------------------------------------------------------

result_t Utf8ToUtf16(const char* text, Path& out) {
  // Null and empty text both count as success and give an empty result.
  if (!text || *text == 0) {
    out.clear();
    return rc::kOk;
  }
  const std::size_t length = std::char_traits<char>::length(text);
  // The text is converted into a separate string that is swapped in only on success, so malformed
  // input leaves the caller's value as it was.
  Path converted(out.get_allocator());
  // The byte count is a sufficient upper bound: one to three UTF-8 bytes give one UTF-16 unit, and
  // four bytes give two.
  converted.reserve(length);
  if (!oqa::text::Utf8ToUtf16(text, text + length, converted)) return rc::kInvalidArgument;
  out.swap(converted);
  return rc::kOk;
}

void NormalizePath(oqa::types::string_t& path) {
  // The path is changed in place; an empty one never reaches CollapseDotSegments.
  if (path.empty()) return;
  oqa::filesystem::CollapseDotSegments(path);
}

void SeedRandomEngine(std::uint32_t seed_words[12]) {
  // The caller must supply room for twelve words, since an array parameter doesn't enforce its
  // size. Errors leave this function as exceptions, not as result codes: both the random device
  // and the clock check below can throw.
  std::random_device device("default");
  for (int i = 0; i < 4; ++i) seed_words[i] = device();
  struct timespec now {};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) {
    OQA_THROW_TIME_ERROR(ErrnoResult(errno), u"Cannot get system time");
  }
  // 100-ns intervals since the Gregorian reform, as time-based GUIDs count them.
  const std::uint64_t ticks = static_cast<std::uint64_t>(now.tv_sec) * 10000000u +
                              static_cast<std::uint64_t>(now.tv_nsec) / 100u +
                              0x01b21dd213814000ull;
  // This variable exists only for its address, which depends on the stack of the calling thread.
  const int local = 0;
  const auto address = reinterpret_cast<std::uintptr_t>(&local);
  const auto thread = static_cast<std::uint64_t>(::pthread_self());
  const std::uint64_t billion = 1000000000ull;
  // Each 64-bit value fills two words, low half first.
  seed_words[4] = static_cast<std::uint32_t>(ticks);
  seed_words[5] = static_cast<std::uint32_t>(ticks >> 32);
  seed_words[6] = static_cast<std::uint32_t>(address);
  // The address is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  // Where pointers have 32 bits this word is simply 0.
  seed_words[7] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(address) >> 32);
  seed_words[8] = static_cast<std::uint32_t>(billion);
  seed_words[9] = static_cast<std::uint32_t>(billion >> 32);
  seed_words[10] = static_cast<std::uint32_t>(thread);
  seed_words[11] = static_cast<std::uint32_t>(thread >> 32);
}

// ---- operations not offered on this platform ------------------------------------------------

result_t GetVolumeSize(oqa::IServiceLocator* locator, const Path& path, VolumeSize*) {
  // Arguments are checked first, so a bad call still gets kInvalidArgument. A valid one ends in
  // kNotImplemented, and the size structure is never written.
  if (!locator || path.empty()) return rc::kInvalidArgument;
  CallServices s(locator);
  OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "GetVolumeSize isn't implemented";
  return rc::kNotImplemented;
}

result_t OpenFolderInFileExplorer(oqa::IServiceLocator* locator, const Path& path) {
  // Nothing is opened: a valid call logs the request and then ends in kNotImplemented, so callers
  // need a fallback. OpenFileWithOsHandler behaves in the same way.
  if (!locator || path.empty()) return rc::kInvalidArgument;
  CallServices s(locator);
  OQA_TRACE(s.tracer, kTraceInfo) << FSHLP_TAG "Opening folder <" << path.c_str()
                                  << "> with OS file explorer...";
  OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Don't implemented for current platform";
  return rc::kNotImplemented;
}

result_t OpenFileWithOsHandler(oqa::IServiceLocator* locator, const Path& path) {
  if (!locator || path.empty()) return rc::kInvalidArgument;
  CallServices s(locator);
  OQA_TRACE(s.tracer, kTraceInfo) << FSHLP_TAG "Opening file <" << path.c_str()
                                  << "> with OS handler...";
  OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Don't implemented for current platform";
  return rc::kNotImplemented;
}

result_t IsRemotePath(oqa::IServiceLocator* locator, const Path& path) {
  // No lookup is made: a non-empty path gets kOk, and CheckPath reads that kOk as "the path is
  // local".
  if (!locator || path.empty()) return rc::kInvalidArgument;
  return rc::kOk;
}

// ---- status and ownership -------------------------------------------------------------------

result_t Stat(oqa::IServiceLocator* locator, const Path& path, struct stat* out) {
  if (!locator || path.empty() || !out) return rc::kInvalidArgument;
  CallServices s(locator);
  return StatFollowing(s, path, out);
}

// The id is the device number of the file system holding the path, so two paths with equal ids lie
// on the same device. Once the arguments are accepted, a failure leaves *id at 0.
result_t GetDeviceId(oqa::IServiceLocator* locator, const Path& path, std::uint64_t* id) {
  if (!locator || !id) return rc::kInvalidArgument;
  *id = 0;
  CallServices s(locator);
  struct stat st {};
  const result_t r = StatFollowing(s, path, &st);
  if (oqa::Failed(r)) return r;
  *id = static_cast<std::uint64_t>(st.st_dev);
  return rc::kOk;
}

// Acts on the target when the path is a symbolic link. An owner or group with all bits set
// (0xffffffff) tells the system call to leave that id unchanged.
result_t Chown(oqa::IServiceLocator* locator, const Path& path, const std::uint32_t& owner,
               const std::uint32_t& group) {
  if (!locator || path.empty()) return rc::kInvalidArgument;
  CallServices s(locator);
  oqa::types::string_t path8 = s.Narrow();
  const result_t r = ConvertPath(s, path, path8);
  if (oqa::Failed(r)) return r;
  if (::chown(path8.c_str(), owner, group) != 0) {
    const int error = errno;
    OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Can't make chown for <" << path8.c_str() << "> "
                                     << "with native error " << error;
    return ErrnoResult(error);
  }
  return rc::kOk;
}

result_t StatFs(oqa::IServiceLocator* locator, const Path& path, struct statfs* out) {
  if (!locator || path.empty() || !out) return rc::kInvalidArgument;
  CallServices s(locator);
  return StatFsOf(s, path, out);
}

// The value is the type number that the system reports in f_type. It is zeroed before the query,
// so a failed query leaves 0 in the output.
result_t GetFsType(oqa::IServiceLocator* locator, const Path& path, std::uint64_t* type) {
  if (!locator || path.empty() || !type) return rc::kInvalidArgument;
  *type = 0;
  CallServices s(locator);
  struct statfs st {};
  const result_t r = StatFsOf(s, path, &st);
  if (oqa::Failed(r)) return r;
  *type = static_cast<std::uint64_t>(st.f_type);
  return rc::kOk;
}

// The link comes first here, while the system call takes the target first. The target needn't
// exist: its text is stored as given, and a relative target is later resolved from the folder of
// the link. A link name already in use makes the call fail.
result_t MakeSymlink(oqa::IServiceLocator* locator, const Path& link, const Path& target) {
  if (!locator || link.empty() || target.empty()) return rc::kInvalidArgument;
  CallServices s(locator);
  oqa::types::string_t link8 = s.Narrow();
  oqa::types::string_t target8 = s.Narrow();
  result_t r = oqa::text::EncodeFileName(link.view(), link8);
  if (oqa::Failed(r)) {
    OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Can't convert to UTF-8 link path <"
                                     << link.c_str() << "> with error 0x" << std::hex << r;
    return r;
  }
  r = oqa::text::EncodeFileName(target.view(), target8);
  if (oqa::Failed(r)) {
    OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Can't convert to UTF-8 target path <"
                                     << target.c_str() << "> with error 0x" << std::hex << r;
    return r;
  }
  if (::symlink(target8.c_str(), link8.c_str()) != 0) {
    const int error = errno;
    r = ErrnoResult(error);
    // Both codes are printed in hex, the mapped one and then the native one, so native error 17
    // appears as 0x11.
    OQA_TRACE(s.tracer, kTraceError)
        << FSHLP_TAG "Can't make symlink from <" << link8.c_str() << "> "
        << "to <" << target8.c_str() << "> "
        << "with error 0x" << std::hex << r << " (0x" << error << ")";
    return r;
  }
  return rc::kOk;
}

// ---- whole files ----------------------------------------------------------------------------

result_t ReadWholeFile(oqa::IServiceLocator* locator, const Path& path, Bytes& data) {
  // The buffer must arrive empty, because the content is appended to it; a filled one is refused,
  // not overwritten.
  if (!locator || path.empty() || !data.empty()) return rc::kInvalidArgument;
  CallServices s(locator);
  oqa::objptr_t<oqa::IFileFactory> factory;
  result_t r = GetPlainFactory(s, locator, factory);
  if (oqa::Failed(r)) return r;
  oqa::objptr_t<oqa::IIO> io;
  r = factory->CreateFile(path.c_str(), oqa::kAccessRead, 1, oqa::kOpenExisting, 0, io.put());
  if (oqa::Failed(r)) {
    OQA_TRACE(s.tracer, kTraceError)
        << FSHLP_TAG "Can't open file <" << path.c_str() << "> with error 0x" << std::hex << r;
    return r;
  }
  std::uint64_t size = 0;
  r = io->GetSize(&size);
  if (oqa::Failed(r)) {
    OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Can't get size of file <" << path.c_str()
                                     << "> with error 0x" << std::hex << r;
    return r;
  }
  // One read takes at most 4 GiB - 1 bytes; a bigger file would come back cut short.
  if (size > std::numeric_limits<std::uint32_t>::max()) r = rc::kFileIsTooBig;
  // An empty file is a success that skips the read and leaves the buffer empty.
  if (oqa::Succeeded(r) && size != 0) {
    // Read fills memory that must already be there, so the buffer is grown to the full size first.
    data.append_zeros(size);
    std::uint32_t read = 0;
    r = io->Read(data.data(), static_cast<std::uint32_t>(size), &read);
  }
  // Shared exit for a file that is too big and for a failed read. Clearing the buffer keeps the
  // caller from seeing zeros or half of the content.
  if (oqa::Failed(r)) {
    data.clear();
    OQA_TRACE(s.tracer, kTraceError)
        << FSHLP_TAG "Can't read 0x" << std::hex << size << " bytes from file <" << path.c_str()
        << "> with error 0x" << r;
    return r;
  }
  io = nullptr;
  OQA_TRACE(s.tracer, kTraceInfo) << FSHLP_TAG "File <" << path.c_str() << "> has been read";
  return rc::kOk;
}

// Differs from WriteFile only in the disposition, kCreateNew against kCreateAlways, and in the
// text logged when creation fails.
result_t WriteNewFile(oqa::IServiceLocator* locator, const Path& path, const Bytes& data) {
  return WriteWith(locator, path, data, oqa::kCreateNew, "Can't create new file <",
                   "> has been created");
}

result_t WriteFile(oqa::IServiceLocator* locator, const Path& path, const Bytes& data) {
  return WriteWith(locator, path, data, oqa::kCreateAlways, "Can't create file <",
                   "> has been created");
}

// ---- names ----------------------------------------------------------------------------------

result_t GetTempDirectory(oqa::IServiceLocator* locator, Path& out) {
  if (!locator) return rc::kInvalidArgument;
  // TMP wins over TEMP, and /tmp is used when neither is set. Only an unset variable moves the
  // search on; one set to an empty string is taken as it is. Whether the folder exists isn't
  // checked here.
  const char* value = std::getenv("TMP");
  if (!value) value = std::getenv("TEMP");
  return Utf8ToUtf16(value ? value : "/tmp", out);
}

result_t GetBaseDirectory(oqa::IServiceLocator* locator, const Path& path, Path& out) {
  if (!locator || path.empty()) return rc::kInvalidArgument;
  // The output is cleared before the path is read, so the two must not be the same object. After a
  // failure it is empty.
  out.clear();
  const auto slash = path.rfind(u'/');
  if (slash == Path::npos) {
    CallServices s(locator);
    OQA_TRACE(s.tracer, kTraceError)
        << FSHLP_TAG "Can't get base directory for path <" << path.c_str() << "> with error 0x"
        << std::hex << rc::kInvalidArgument;
    return rc::kInvalidArgument;
  }
  // The root keeps its slash, as cutting at position 0 would leave nothing. So "/a" gives "/",
  // "/a/b" gives "/a", and "/a/b/" gives "/a/b".
  if (slash == 0) {
    out.assign(u"/");
  } else {
    out.assign(path.data(), slash);
  }
  return rc::kOk;
}

result_t GetFileName(oqa::IServiceLocator* locator, const Path& path, Path& out) {
  if (!locator || path.empty()) return rc::kInvalidArgument;
  out.clear();
  const auto slash = path.rfind(u'/');
  // Without a slash the whole path is the name. "/a/b.txt" has its last slash at 2, so the name
  // starts at 3 and is "b.txt". "/a/" also starts at 3, which is its length, so there is no name
  // and the call fails.
  const std::uint64_t start = slash == Path::npos ? 0 : slash + 1;
  if (start >= path.size()) {
    CallServices s(locator);
    OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Can't get filename for path <" << path.c_str()
                                     << "> with error 0x" << std::hex << rc::kInvalidArgument;
    return rc::kInvalidArgument;
  }
  out.assign(path.data() + start, path.size() - start);
  return rc::kOk;
}

result_t ExpandHomeDirectory(oqa::IServiceLocator* locator, Path& path) {
  if (!locator || path.empty()) return rc::kInvalidArgument;
  // Only a leading "~/" is expanded. A lone "~" or a form such as "~name/x" is returned unchanged
  // with kOk.
  if (path.size() < 2 || path[0] != u'~' || path[1] != u'/') return rc::kOk;
  const char* home = std::getenv("HOME");
  if (!home) return rc::kNotFound;
  Path home16(path.get_allocator());
  // This conversion reports errors by throwing; they are turned into result codes here. As it
  // writes to a separate string, the caller's path is still intact on failure.
  try {
    oqa::text::MultiByteToUtf16(home, home16);
  } catch (const std::bad_alloc&) {
    return rc::kOutOfMemory;
  } catch (const std::bad_cast&) {
    return rc::kInvalidArgument;
  }
  // Just the tilde is replaced and the slash after it stays: with HOME set to /root, "~/x" becomes
  // "/root/x".
  path.replace(0, 1, home16.view());
  return rc::kOk;
}

// ---- path facts and secure folders ----------------------------------------------------------

result_t CheckPath(oqa::IServiceLocator* locator, const Path& path, bool* exists, bool* folder,
                   bool* symlink, bool* local) {
  // exists and folder are required, symlink and local may be null. The flags are set to false
  // before any lookup, so an early return doesn't leave old values in them.
  if (!locator || path.empty() || !exists || !folder) return rc::kInvalidArgument;
  *exists = false;
  *folder = false;
  if (symlink) *symlink = false;
  if (local) *local = false;
  CallServices s(locator);
  if (local) *local = IsRemotePath(locator, path) == rc::kOk;

  struct stat st {};
  result_t r = oqa::filesystem::Stat(path.view(), &st);
  // A missing path is an answer, not an error: the call succeeds with *exists false, and callers
  // have to look at the flag.
  if (IsAbsent(r)) return rc::kOk;
  if (oqa::Failed(r)) {
    OQA_TRACE(s.tracer, kTraceError)
        << FSHLP_TAG "Error check 'IsExists' path <" << path.c_str() << "> "
        << "with status 0x" << std::hex << r;
    return r;
  }
  *exists = true;
  // The status is asked for again so that each question has its own log text, which shows the
  // check that failed.
  r = oqa::filesystem::Stat(path.view(), &st);
  if (oqa::Failed(r)) {
    OQA_TRACE(s.tracer, kTraceError)
        << FSHLP_TAG "Error check 'IsDirectory' path <" << path.c_str() << "> "
        << "with status 0x" << std::hex << r;
    return r;
  }
  *folder = r == rc::kOk && S_ISDIR(st.st_mode);
  if (symlink) {
    r = oqa::filesystem::Stat(path.view(), &st);
    if (oqa::Failed(r)) {
      OQA_TRACE(s.tracer, kTraceError)
          << FSHLP_TAG "Error check 'IsSymlink' path <" << path.c_str() << "> "
          << "with status 0x" << std::hex << r;
      return r;
    }
    *symlink = r == rc::kOk && S_ISLNK(st.st_mode);
  }
  return rc::kOk;
}

namespace {

// Steps 2 to 4 shared by the two secure-folder operations: the facts of the path, or a code.
result_t CheckSecureCandidate(const CallServices& s, oqa::IServiceLocator* locator,
                              const Path& path, bool& exists, bool& folder, bool& symlink,
                              bool& local) {
  // A path that doesn't exist yet passes this step with exists false; what to do then is left to
  // the two callers.
  result_t r = CheckPath(locator, path, &exists, &folder, &symlink, &local);
  if (oqa::Failed(r)) {
    OQA_TRACE(s.tracer, kTraceError)
        << FSHLP_TAG "Error check product folder <" << path.c_str() << "> "
        << "with status 0x" << std::hex << r;
    return r;
  }
  LogPathFacts(s, path, exists, folder, symlink, local);
  // A path that isn't local is refused with kInvalidPathName, whether or not it exists.
  if (!local) {
    OQA_TRACE(s.tracer, kTraceInfo)
        << FSHLP_TAG "We do not support no local path <" << path.c_str() << ">";
    return rc::kInvalidPathName;
  }
  return rc::kOk;
}

// Both callers come here only when access_flag is 1, which is why the logged value is a constant.
result_t UnsupportedAccessFlag(const CallServices& s) {
  OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Unsupported access flag 0x" << std::hex << 1u;
  return rc::kNotImplemented;
}

}  // namespace

// Makes the folder with mode 0700, creating missing parents first. A folder that is already there
// is accepted only if its owner, group and permissions match, and it isn't changed; repairing is
// the job of MakeSecureDirectory.
result_t CreateSecureDirectory(oqa::IServiceLocator* locator, const Path& path,
                               std::uint32_t access_flag, bool fail_if_exists) {
  if (!locator || path.empty()) return rc::kInvalidArgument;
  CallServices s(locator);
  OQA_TRACE(s.tracer, kTraceInfo) << FSHLP_TAG "Create secure directory <" << path.c_str() << ">"
                                  << " accessFlag = " << access_flag;
  bool exists = false, folder = false, symlink = false, local = false;
  result_t r = CheckSecureCandidate(s, locator, path, exists, folder, symlink, local);
  if (oqa::Failed(r)) return r;
  // The order of these tests decides the code returned: an existing plain file gives
  // kAlreadyExists when fail_if_exists is set, and kInvalidPathName when it isn't.
  if (exists) {
    if (symlink) {
      OQA_TRACE(s.tracer, kTraceInfo)
          << FSHLP_TAG "We do not support symlinks <" << path.c_str() << ">";
      return rc::kInvalidPathName;
    }
    if (fail_if_exists) {
      OQA_TRACE(s.tracer, kTraceWarning)
          << FSHLP_TAG "Directory <" << path.c_str() << "> is existing already";
      return rc::kAlreadyExists;
    }
    if (!folder) {
      OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Path <" << path.c_str() << "> isn't directory";
      return rc::kInvalidPathName;
    }
  }

  // The parent: one trailing separator dropped, then cut at the last '/' or '\'.
  Path parent(path);
  // "/tmp/x/" becomes "/tmp/x" and is then cut to "/tmp". With the separator left on, the cut
  // would give "/tmp/x", the folder itself. CreateUniqueTempDirectory passes paths of this form.
  if (!parent.empty() && (parent.back() == u'/' || parent.back() == u'\\')) {
    parent.erase(parent.size() - 1);
  }
  std::uint64_t cut = 0;
  // The counter runs one ahead of the index, so an unsigned value can reach 0 and end the loop.
  for (std::uint64_t i = parent.size(); i != 0; --i) {
    if (parent[i - 1] == u'/' || parent[i - 1] == u'\\') {
      cut = i - 1;
      break;
    }
  }
  // The cut is 0 both for a name without a separator and for one such as "/x". The parent is then
  // empty, and the call ends below with kInvalidArgument.
  parent.erase(cut);
  struct stat parent_status {};
  const result_t parent_found =
      parent.empty() ? rc::kFileNotFound : oqa::filesystem::Stat(parent.view(), &parent_status);
  // Only a missing parent is handled here; other status errors of the parent don't stop the call
  // at this point.
  if (IsAbsent(parent_found)) {
    r = rc::kInvalidArgument;
    if (!parent.empty()) {
      oqa::types::string_t parent8 = s.Narrow();
      r = oqa::text::EncodeFileName(parent.view(), parent8);
      if (oqa::Succeeded(r)) {
        NormalizePath(parent8);
        // Makes the missing levels above the folder. kSecureMode isn't passed on, as it applies to
        // the last level only.
        r = oqa::filesystem::CreateDirectories(parent8);
      }
    }
    if (oqa::Failed(r)) {
      OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Can't create directory <" << parent.c_str()
                                       << "> with error 0x" << std::hex << r;
      return r;
    }
  }

  // Only the value 1 is refused; other values take the same way as 0.
  if (access_flag == 1) return UnsupportedAccessFlag(s);

  oqa::types::string_t path8 = s.Narrow();
  r = oqa::text::EncodeFileName(path.view(), path8);
  if (oqa::Failed(r)) {
    OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Error convert directory name <" << path.c_str()
                                     << "> to UTF8 with status 0x" << std::hex << r;
    return r;
  }
  struct stat st {};
  if (::stat(path8.c_str(), &st) != 0) {
    r = ErrnoResult(errno);
    if (IsAbsent(r)) {
      // A new folder needs none of the checks further down. The process umask can only remove bits
      // from the mode, and the usual 022 or 077 leave 0700 whole. If something takes the name in
      // between, mkdir fails and its error is returned.
      if (::mkdir(path8.c_str(), kSecureMode) == 0) return rc::kOk;
      r = ErrnoResult(errno);
      OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Can't create directory <" << path.c_str()
                                       << "> with win error 0x" << std::hex << r;
      return r;
    }
    OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Error get attributes <" << path.c_str() << "> "
                                     << "with status 0x" << std::hex << r;
    return r;
  }
  OQA_TRACE(s.tracer, kTraceWarning)
      << FSHLP_TAG "Directory <" << path.c_str() << "> is existing already";
  // Both user and group must equal the effective ids of the process; a match in one isn't enough.
  if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
    OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Wrong owner <" << path.c_str() << ">. "
                                     << "Return status 0x" << std::hex << rc::kAlreadyExists;
    return rc::kAlreadyExists;
  }
  LogCurrentAttributes(s, st.st_mode);
  // The mask drops the file type and the set-id and sticky bits, so only the nine permission bits
  // count: 040700 passes, 040755 doesn't.
  if ((st.st_mode & 0777u) != kSecureMode) {
    OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Wrong attributes <" << path.c_str() << ">. "
                                     << "Return status 0x" << std::hex << rc::kAlreadyExists;
    return rc::kAlreadyExists;
  }
  // F_OK asks only whether the path can be reached, not for the right to read or write.
  if (::access(path8.c_str(), F_OK) != 0) {
    r = ErrnoResult(errno);
    OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Can't access to directory <" << path8.c_str()
                                     << "> with error 0x" << std::hex << r;
    return r;
  }
  return rc::kOk;
}

// Brings the folder to the wanted state: a missing one is created, and an existing one has its
// owner and permissions corrected, where CreateSecureDirectory would refuse it.
result_t MakeSecureDirectory(oqa::IServiceLocator* locator, const Path& path,
                             std::uint32_t access_flag) {
  if (!locator || path.empty()) return rc::kInvalidArgument;
  CallServices s(locator);
  OQA_TRACE(s.tracer, kTraceInfo) << FSHLP_TAG "Make secure directory <" << path.c_str() << ">"
                                  << " accessFlag = " << access_flag;
  bool exists = false, folder = false, symlink = false, local = false;
  result_t r = CheckSecureCandidate(s, locator, path, exists, folder, symlink, local);
  if (oqa::Failed(r)) return r;
  // With fail_if_exists set, a folder that appears after the check above is reported as
  // kAlreadyExists, not taken over without repair.
  if (!exists) return CreateSecureDirectory(locator, path, access_flag, true);
  if (!folder) {
    OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Path <" << path.c_str() << "> isn't directory";
    return rc::kInvalidPathName;
  }
  if (access_flag == 1) return UnsupportedAccessFlag(s);

  oqa::types::string_t path8 = s.Narrow();
  r = oqa::text::EncodeFileName(path.view(), path8);
  if (oqa::Failed(r)) {
    OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Error convert product directory name to UTF8 "
                                     << "with status 0x" << std::hex << r;
    return r;
  }
  // Every repair goes through the opened folder: a folder swapped for a link after the check
  // above is refused here instead of followed.
  const int fd = ::open(path8.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  // When open fails, fstat isn't called, so errno belongs to the call that failed. It is read
  // before close, which could change it.
  if (fd == -1 || ::fstat(fd, &st) != 0) {
    r = ErrnoResult(errno);
    if (fd != -1) ::close(fd);
    OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Error getting attributes "
                                     << "with error 0x" << std::hex << r;
    return r;
  }
  // Ownership comes before permissions, because changing the mode requires owning the folder or
  // being privileged. Giving it a new owner can itself be refused, and that ends the call.
  if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
    OQA_TRACE(s.tracer, kTraceInfo) << FSHLP_TAG "Wrong owner <" << path.c_str() << ">. Modify it";
    if (::fchown(fd, ::geteuid(), ::getegid()) != 0) {
      r = ErrnoResult(errno);
      ::close(fd);
      OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Error change owner of directory "
                                       << "with error 0x" << std::hex << r;
      return r;
    }
  }
  // The status was read before any change of owner, so this logs the mode as it was found.
  LogCurrentAttributes(s, st.st_mode);
  if ((st.st_mode & 0777u) != kSecureMode) {
    OQA_TRACE(s.tracer, kTraceInfo)
        << FSHLP_TAG "Wrong attributes <" << path.c_str() << ">. Modify it";
    // fchmod sets the whole mode, so set-id and sticky bits go as well: 02755 becomes 0700. They
    // stay when the nine permission bits are already right, as this step is then skipped.
    if (::fchmod(fd, kSecureMode) != 0) {
      r = ErrnoResult(errno);
      ::close(fd);
      OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Error modify attributes "
                                       << "with error 0x" << std::hex << r;
      return r;
    }
  }
  ::close(fd);
  // The descriptor is closed by now, so this looks the path up by name once more to see that it
  // can still be reached.
  if (::access(path8.c_str(), F_OK) != 0) {
    r = ErrnoResult(errno);
    OQA_TRACE(s.tracer, kTraceError) << FSHLP_TAG "Can't access to directory "
                                     << "with error 0x" << std::hex << r;
    return r;
  }
  return rc::kOk;
}

// On success the output is the full path of the new folder with a trailing slash, in the form
// /tmp/{...}/. It is cleared at the start and filled only after the folder exists, so it stays
// empty on failure.
result_t CreateUniqueTempDirectory(oqa::IServiceLocator* locator, Path& out) {
  if (!locator) return rc::kInvalidArgument;
  out.clear();
  CallServices s(locator);
  Path folder = s.Wide();
  result_t r = GetTempDirectory(locator, folder);
  if (oqa::Failed(r)) {
    OQA_TRACE(s.tracer, kTraceError)
        << FSHLP_TAG "Can't get temp directory with error 0x" << std::hex << r;
    return r;
  }
  std::uint8_t bytes[16];
  {
    // The engine is fetched before locking, as its one-time construction needs no mutex. The lock
    // covers all four draws and is released before any file-system work.
    std::mt19937& engine = Engine();
    std::lock_guard<std::mutex> lock(g_engine_mutex);
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t word = static_cast<std::uint32_t>(engine());
      // Each 32-bit draw fills four bytes, low byte first: 0x11223344 is stored as 44 33 22 11.
      for (int j = 0; j < 4; ++j) bytes[4 * i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x4f) | 0x40);
  // Forces the top two bits to 10 and keeps the other six: 0xff becomes 0xbf and 0x00 becomes
  // 0x80. The fourth group of the name therefore starts with 8, 9, a or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0xbf) | 0x80);
  Path name = s.Wide();
  name.push_back(u'{');
  GuidText(bytes, name);
  name.push_back(u'}');
  oqa::filesystem::AppendPath(folder, name);
  if (folder.empty() || folder.back() != u'/') folder.push_back(u'/');
  // A name already in use is an error here, so the caller never receives a folder that existed
  // before. No second name is tried.
  r = CreateSecureDirectory(locator, folder, 0, true);
  if (oqa::Failed(r)) return r;
  out.assign(folder.view());
  return rc::kOk;
}

}  // namespace fshlp
