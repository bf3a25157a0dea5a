// The restore of one quarantined file: the entry's record and machine are checked, a file already
// at the place is backed up, the quarantined data is written through the custom scanner's I/O
// with the record's owner, attributes and times, and the backup is written back when that fails.
// On the running system the place is reached from "/" without following links that anyone but
// root could have planted, and every change is made on the file reached that way.
#include "source/avs/restore_quarantine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ios>
#include <optional>
#include <string>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/rtl/objbase.h"
#include "component/oqa/system/datetime.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "component/oqa_helpers/file_object.h"
#include "modules/api/avengine/path_converter.h"
#include "modules/api/providers/file_system.h"
#include "restore_target.h"
#include "source/avs/avs_engine.h"
#include "source/avs/avs_object.h"
#include "source/avs/helpers.h"
#include "source/avs/module_info_provider.h"
#include "source/avs/scanner.h"
#include "source/business_logic/client_api/client_interfaces.h"

namespace zeph::avs {
namespace {

// A string literal, so it joins the literal written right after it at compile time; that is why
// some log lines put text behind it without a << between.
#define AVS_RESTORE_TAG "zph: avs: "

using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;
using oqa::tracer::kTraceWarning;

// Reads and writes of the restore move at most this many bytes at once.
constexpr std::uint32_t kRestoreChunk = 1U << 20;
// The backup is held in memory, so its size is bounded. 0x100000000 is 4 GiB and BackupTarget
// compares with >=, so the largest file that is backed up is one byte smaller.
constexpr std::uint64_t kMaxRestoreBackup = 0x100000000ULL;
constexpr std::uint32_t kRestoreTargetKind = 4;
constexpr std::uint32_t kRestoreFolderFlags = 1;

// The backup of a file already at the target place.
struct RestoreBackup {
  explicit RestoreBackup(oqa::IAllocator* allocator) : data(allocator) {}
  // Set as the last step of BackupTarget, once the data is complete and both hashes are
  // calculated. It stays false for a file the restore made and for one at the size limit, so data,
  // md5 and sha256 may be used only after testing it; LogExistingTarget and RollBack both do so
  // first.
  bool hasBackup = false;
  QuarantineBytes data;
  std::uint8_t md5[16] = {};
  std::uint8_t sha256[32] = {};
};

// Returns the code unchanged, so a caller can log and return in one statement. The code is printed
// in hex right behind the text, which is why the texts end in "0x".
oqa::result_t LogRestoreFailure(oqa::ITracer* tracer, const char* text, oqa::result_t code) {
  OQA_TRACE(tracer, kTraceError) << AVS_RESTORE_TAG << text << std::hex
                                 << static_cast<unsigned>(code);
  return code;
}

// The digits are appended byte by byte in array order, so the text reads the way digests are
// commonly written.
oqa::types::string_t RestoreHashText(oqa::IAllocator* allocator, const std::uint8_t* bytes,
                                     std::size_t size) {
  oqa::types::string_t text(allocator);
  for (std::size_t i = 0; i < size; ++i) FormatHashHex(text, bytes[i]);
  return text;
}

// Absolute, and no component empty, "." or "..": the only form whose place is unambiguous.
bool IsRestorablePath(oqa::types::u16string_view path) noexcept {
  // The empty test has to come first, because path[0] is read right after it.
  if (path.empty() || path[0] != u'/') return false;
  std::size_t start = 1;
  // Each round takes one component, [start, end), and steps over the slash behind it. For
  // "/a/../b" the first round sees start 1, end 2 and accepts "a"; the second sees start 3, end 5
  // and refuses "..".
  for (;;) {
    std::size_t end = start;
    while (end < path.size() && path[end] != u'/') ++end;
    const std::size_t length = end - start;
    // Catches a double slash, a trailing slash and "/" alone: for "/" both start and end are 1,
    // equal to the size. It also guarantees that path[start] below is inside the view.
    if (length == 0) return false;
    // Only the exact names "." and ".." are refused. ".x" passes because its second unit is no
    // dot, and "..." passes because its length is 3.
    if (path[start] == u'.' && (length == 1 || (length == 2 && path[start + 1] == u'.'))) {
      return false;
    }
    if (end == path.size()) return true;
    start = end + 1;
  }
}

// Folds ASCII letters only and independently of the locale: 'a' (0x61) becomes 'A' (0x41), while
// digits, hyphens and all other units come back unchanged.
char16_t FoldPcidUnit(char16_t unit) noexcept {
  return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
}

// Compares without regard to ASCII case. The length is checked first, which keeps machine[i] in
// range; recorded must hold kPcidLength units and needs no terminator, as none is looked for.
bool SameMachine(const char16_t* recorded, const oqa::types::u16string_t& machine) noexcept {
  if (machine.size() != QuarantineMetadataV1::kPcidLength) return false;
  for (std::size_t i = 0; i < QuarantineMetadataV1::kPcidLength; ++i) {
    if (FoldPcidUnit(recorded[i]) != FoldPcidUnit(machine[i])) return false;
  }
  return true;
}

// 100-ns ticks since 1601 as the kernel's time.
struct timespec RestoreTimespec(std::uint64_t ticks) noexcept {
  // The subtraction is done in signed numbers so that a time before 1970 becomes negative instead
  // of wrapping to a huge value.
  const std::int64_t since1970 = static_cast<std::int64_t>(ticks) - oqa::datetime::kFileTimeOffset;
  struct timespec out {};
  out.tv_sec = since1970 / oqa::datetime::kTicksPerSecond;
  out.tv_nsec = (since1970 % oqa::datetime::kTicksPerSecond) * 100;
  // Integer division truncates toward zero, so a time before 1970 can leave a negative remainder,
  // which the kernel doesn't accept. For example, -5 ticks give 0 s and -500 ns; borrowing one
  // second turns that into -1 s and 999999500 ns, the same moment.
  if (out.tv_nsec < 0) {
    out.tv_nsec += 1000000000;
    out.tv_sec -= 1;
  }
  return out;
}

// Whether the I/O is open on the file described by facts.
bool IoIsFile(oqa::IIO* io, const struct stat& facts) {
  // Device and inode number together name a file, whatever path led to it. When the identity can't
  // be had the answer is false, so a caller treats an unidentifiable file as a different one.
  oqa::objptr_t<oqa::IFileIdentity> identity;
  if (oqa::Failed(oqa::QueryInterfaceAs(io, identity))) return false;
  oqa::FileIdentity seen;
  if (oqa::Failed(identity->GetIdentity(&seen))) return false;
  return seen.dev == static_cast<std::uint64_t>(facts.st_dev) &&
         seen.ino == static_cast<std::uint64_t>(facts.st_ino);
}

// Writes all of data at the I/O's position in pieces; *written is what was stored.
oqa::result_t WriteRestoreBytes(oqa::IIO* io, const QuarantineBytes& data, std::uint64_t* written) {
  *written = 0;
  // The pieces are at most kRestoreChunk bytes: 2.5 MiB of data goes out as 1 MiB, 1 MiB and 512
  // KiB. A short write is no error; the next round goes on from the bytes that were stored. Empty
  // data skips the loop and succeeds with 0 written.
  while (*written < data.size()) {
    const auto piece =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(data.size() - *written, kRestoreChunk));
    std::uint32_t stored = 0;
    const oqa::result_t r = io->Write(data.data() + *written, piece, &stored);
    *written += stored;
    // The status is looked at after the count was added, so *written also includes what a failing
    // write still managed to store.
    if (oqa::Failed(r)) return r;
    // A write that succeeds but stores nothing would repeat without end. Leaving the loop here
    // still returns kOk, so the caller must compare *written with the size of the data to know
    // that all of it arrived.
    if (stored == 0) break;
  }
  return oqa::rc::kOk;
}

// Holds the state of one restore. Init has to succeed before Run; Run checks the entry, prepares
// the target, writes it and undoes the write on failure. Whether target_ is set decides, from the
// preparation on, between working on the descriptor of the running system's file and working
// through the provider's I/O.
class RestoreQuarantineObjectClass : public oqa::ObjectRootEx<oqa::FullServiceStrategy> {
 public:
  explicit RestoreQuarantineObjectClass(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {}
  RestoreQuarantineObjectClass(const RestoreQuarantineObjectClass&) = delete;
  RestoreQuarantineObjectClass& operator=(const RestoreQuarantineObjectClass&) = delete;

  oqa::result_t Init(std::uint32_t os_type);
  oqa::result_t Run(IQuarantineObject* object);

 private:
  oqa::result_t CheckAndRestore(IQuarantineObject* object);
  oqa::result_t RestoreFile(IQuarantineObject* object, const oqa::types::u16string_t& path,
                            const QuarantineMetadataV1& record);
  oqa::result_t SelectOsScannerType(const oqa::types::u16string_t& path,
                                    const QuarantineMetadataV1& record, RestoreBackup& backup);
  oqa::result_t PrepareTargetActive(const oqa::types::u16string_t& path,
                                    const QuarantineMetadataV1& record, RestoreBackup& backup);
  oqa::result_t PrepareTargetOffline(const oqa::types::u16string_t& path,
                                     const QuarantineMetadataV1& record, RestoreBackup& backup);
  oqa::result_t OpenTargetFileSystem(const UniversalPath& target);
  oqa::result_t CreateTargetFolderOffline(const oqa::types::u16string_t& path);
  oqa::result_t BackupTarget(const oqa::types::u16string_t& path, RestoreBackup& backup);
  void LogExistingTarget(const QuarantineMetadataV1& record, const RestoreBackup& backup);
  oqa::result_t WriteData(IQuarantineObject* object, oqa::IIO* io,
                          const QuarantineMetadataV1& record, const oqa::types::u16string_t& path);
  oqa::result_t SetOwner(const QuarantineMetadataV1& record, const oqa::types::u16string_t& path);
  void RestoreAttributes(oqa::IIO* io, const QuarantineMetadataV1& record);
  oqa::result_t RollBack(oqa::IIO* io, const RestoreBackup& backup);
  oqa::result_t DeleteFile(oqa::IIO* io);
  // An I/O over the verified target's descriptor, read-write.
  oqa::result_t OpenTargetIo(const oqa::types::u16string_t& path, oqa::IIO** out);
  void ShowMessage(client::MessageId id);
  oqa::result_t LogPathFailure(const char* text, const char* path, const char* tail,
                               oqa::result_t code);

  // Cleared at the very end of Init, so after a failed Init the object refuses Run with
  // kNotInitialized.
  bool not_initialized_ = true;
  std::uint32_t os_type_ = kOsScannerUnknown;
  // May stay empty: a restore goes on without a client to show messages, and ShowMessage tests for
  // it.
  oqa::objptr_t<client::IZephInitializationClient> client_;
  oqa::objptr_t<IScannerFactory> scanner_factory_;
  // Set for the active type only; BackupTarget opens the existing file with it.
  oqa::objptr_t<oqa::IFileFactory> file_factory_;
  // This and the path converter are set for the offline type only, so code that uses them must be
  // reached through the offline branch.
  oqa::objptr_t<avengine::IUniversalFsProvider> universal_fs_;
  oqa::objptr_t<avengine::IPathConverter> path_converter_;
  // Active only: the place reached without links, once the preparation found or made it.
  std::optional<RestoreTarget> target_;
};

// The log line is text, path, tail and then the code in hex. The text therefore ends with an
// opening bracket and the tail closes it and ends in "0x". The code is handed back for use in a
// return statement.
oqa::result_t RestoreQuarantineObjectClass::LogPathFailure(const char* text, const char* path,
                                                           const char* tail, oqa::result_t code) {
  OQA_TRACE(GetTracer(), kTraceError)
      << AVS_RESTORE_TAG << text << path << tail << std::hex << static_cast<unsigned>(code);
  return code;
}

void RestoreQuarantineObjectClass::ShowMessage(client::MessageId id) {
  // Init carries on when no client could be obtained, so a missing client simply means that
  // nothing is shown.
  if (!client_) return;
  const client::MessageType type = client::kMessageError;
  client_->ShowMessage(type, id);
}

oqa::result_t RestoreQuarantineObjectClass::Init(std::uint32_t os_type) {
  if (os_type == kOsScannerUnknown) return oqa::rc::kInvalidArgument;
  os_type_ = os_type;
  oqa::ITracer* const tracer = GetTracer();
  oqa::objptr_t<IClientRequester> requester;
  oqa::result_t r = oqa::GetServiceAs(GetServiceLocator(), IClientRequester::kIid, requester);
  if (oqa::Failed(r)) {
    // Neither failure here ends Init: r is overwritten by the scanner factory's result below, and
    // client_ just stays empty.
    LogRestoreFailure(tracer, "Can't query client requester with error 0x", r);
  } else if (oqa::Failed(r = requester->GetInitializationClient(client_.put()))) {
    LogRestoreFailure(tracer, "Can't query gui client with error 0x", r);
  }

  r = CreateScannerFactory(GetServiceLocator(), scanner_factory_.put());
  if (oqa::Failed(r)) {
    LogRestoreFailure(tracer, "Can't create scanner factory with error 0x", r);
    ShowMessage(client::kMessageRestoreError);
    return r;
  }
  // Only the services that the chosen type needs are queried. Both branches leave their result in
  // r, which is judged once behind them, so a failure inside a branch needs no return of its own.
  if (os_type_ == kOsScannerActive) {
    r = oqa::GetServiceAs(GetServiceLocator(), oqa::kPlainFileFactoryService, file_factory_);
    if (oqa::Failed(r)) LogRestoreFailure(tracer, "Can't query file factory with error 0x", r);
  } else if (os_type_ == kOsScannerOffline) {
    r = oqa::GetServiceAs(GetServiceLocator(), 0, path_converter_);
    if (oqa::Failed(r)) {
      LogRestoreFailure(tracer, "Can't query path converter with error 0x", r);
    } else {
      // Queried only after the converter was found; otherwise this result would replace the
      // converter's failure in r and Init would go on without it.
      r = oqa::GetServiceAs(GetServiceLocator(), avengine::kUniversalFsServiceKey, universal_fs_);
      if (oqa::Failed(r))
        LogRestoreFailure(tracer, "Can't query native file factory with error 0x", r);
    }
  } else {
    OQA_TRACE(tracer, kTraceError)
        << AVS_RESTORE_TAG "Unsupported OS scanner type <"
        << GetOsScannerTypeName(static_cast<std::int32_t>(os_type_)) << ">!";
    return oqa::rc::kUnexpected;
  }
  if (oqa::Failed(r)) {
    ShowMessage(client::kMessageRestoreError);
    return r;
  }
  // Reached only with the scanner factory and all services of the chosen type in place, which is
  // what the later steps rely on when they use these pointers without a test.
  not_initialized_ = false;
  return oqa::rc::kOk;
}

oqa::result_t RestoreQuarantineObjectClass::Run(IQuarantineObject* object) {
  if (!object) return oqa::rc::kInvalidArgument;
  if (not_initialized_) return oqa::rc::kNotInitialized;
  const oqa::result_t r = CheckAndRestore(object);
  // Other success codes are folded into kOk, so callers see one value for success.
  if (oqa::Succeeded(r)) return oqa::rc::kOk;
  OQA_TRACE(GetTracer(), kTraceError) << AVS_RESTORE_TAG "File wasn't restored from quarantine";
  // The one place where a failed restore is shown to the user. The functions below Run only log
  // and return a code, so a single failure doesn't lead to several messages.
  ShowMessage(client::kMessageCantRestoreObject);
  return r;
}

oqa::result_t RestoreQuarantineObjectClass::CheckAndRestore(IQuarantineObject* object) {
  oqa::ITracer* const tracer = GetTracer();
  // Used for both properties in turn: the name is copied into path before the buffer is filled
  // again with the record.
  QuarantineBytes bytes(GetAllocator());
  oqa::result_t r = object->GetProperty(kQuarantineOriginalName, &bytes);
  if (oqa::Failed(r)) {
    return LogRestoreFailure(tracer, "Can't get original filename property with error 0x", r);
  }
  oqa::types::u16string_t path(GetAllocator());
  // The property is raw bytes, so each unit is copied with memcpy, which needs no alignment. The
  // condition i + 1 < size leaves out an odd last byte, and a zero unit ends the name. An empty
  // property gives an empty path, which IsRestorablePath refuses.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char16_t unit = 0;
    std::memcpy(&unit, bytes.data() + i, sizeof(unit));
    if (unit == 0) break;
    path.push_back(unit);
  }
  oqa::types::string_t shown(GetAllocator());
  // The UTF-8 form serves the log alone. When the conversion fails the restore goes on with the
  // UTF-16 path and the log shows "(null)".
  if (oqa::Failed(oqa::text::Utf16ToUtf8(path.view(), shown))) shown.clear();
  OQA_TRACE(tracer, kTraceInfo) << AVS_RESTORE_TAG "Start restoring <"
                                << (shown.empty() ? "(null)" : shown.c_str())
                                << "> from quarantine...";
  // Only a place named without ambiguity is written to.
  if (!IsRestorablePath(path.view())) {
    OQA_TRACE(tracer, kTraceError) << AVS_RESTORE_TAG "Invalid path for restore <" << shown.c_str()
                                   << ">: it must be absolute, without empty, \".\" or \"..\" "
                                      "components";
    return oqa::rc::kUnspecifiedError;
  }

  r = object->GetProperty(kQuarantineMetadataV1, &bytes);
  if (oqa::Failed(r))
    return LogRestoreFailure(tracer, "Can't get metadata_v1 property with error 0x", r);
  QuarantineMetadataV1 record{};
  // Copied only when the size matches exactly, so the copy neither reads past the property nor
  // leaves the record half filled. The record's own size and version must then agree too before
  // any other field is used.
  if (bytes.size() == sizeof(record)) std::memcpy(&record, bytes.data(), sizeof(record));
  if (bytes.size() != sizeof(record) || record.size != QuarantineMetadataV1::kSize ||
      record.version != QuarantineMetadataV1::kVersion) {
    OQA_TRACE(tracer, kTraceError) << AVS_RESTORE_TAG "Invalid metadata_v1";
    return oqa::rc::kUnspecifiedError;
  }

  oqa::types::u16string_t pcid(GetAllocator());
  r = GetMachinePcid(GetServiceLocator(), tracer, pcid);
  if (oqa::Failed(r)) return r;
  // This check comes before the object type is looked at and before RestoreFile, so an entry of
  // another machine is refused while the target place is still untouched.
  if (!SameMachine(record.pcid, pcid)) {
    oqa::types::string_t recorded(GetAllocator());
    oqa::text::Utf16ToUtf8(
        oqa::types::u16string_view(record.pcid, QuarantineMetadataV1::kPcidLength), recorded);
    OQA_TRACE(tracer, kTraceError)
        << AVS_RESTORE_TAG "Quarantine isn't from this machine -> " << recorded.c_str();
    return oqa::rc::kUnspecifiedError;
  }

  switch (record.objectType) {
    case kObjectFile:
    // Startup objects are restored in the same way as plain files; the type is not passed on, and
    // RestoreFile creates its object as kObjectFile in both cases.
    case kObjectStartup:
      return RestoreFile(object, path, record);
    // Boot records are sectors of a disk and have no file to write back, so they are told apart
    // from unknown types only by their log line.
    case kObjectMbr:
    case kObjectVbr:
      OQA_TRACE(tracer, kTraceWarning)
          << AVS_RESTORE_TAG "Unsupported for restore quarantine object (MBR/VBR)";
      return oqa::rc::kUnspecifiedError;
    default:
      OQA_TRACE(tracer, kTraceError) << AVS_RESTORE_TAG "Invalid object type";
      return oqa::rc::kUnspecifiedError;
  }
}

oqa::result_t RestoreQuarantineObjectClass::RestoreFile(IQuarantineObject* object,
                                                        const oqa::types::u16string_t& path,
                                                        const QuarantineMetadataV1& record) {
  oqa::ITracer* const tracer = GetTracer();
  oqa::types::string_t shown(GetAllocator());
  oqa::text::Utf16ToUtf8(path.view(), shown);
  OQA_TRACE(tracer, kTraceInfo) << AVS_RESTORE_TAG "Begin restoring file <" << shown.c_str()
                                << "> from quarantine...";
  ScannerParameters parameters(GetAllocator());
  parameters.osScannerType = static_cast<std::int32_t>(os_type_);
  parameters.scannerType = kScannerCustom;
  parameters.target.kind = kRestoreTargetKind;
  parameters.target.path = path;
  // Created before the target is prepared, so a failure here returns while no file has been made
  // or opened at the place.
  oqa::objptr_t<IAvsObject> avs_object;
  oqa::result_t r =
      CreateAvsObject(GetServiceLocator(), path, parameters, kObjectFile, avs_object.put());
  if (oqa::Failed(r)) return LogRestoreFailure(tracer, "Can't create avs object with error 0x", r);

  // Filled by the preparation and read by RollBack, so it has to outlive the whole write.
  RestoreBackup backup(GetAllocator());
  r = SelectOsScannerType(path, record, backup);
  if (oqa::Failed(r))
    return LogRestoreFailure(tracer, "Can't create backup context with error 0x", r);

  // From here on a file the preparation made is removed again when the restore fails.
  const auto fail = [this](oqa::result_t code) {
    // Without a target, as for the offline type, this only passes the code on.
    if (target_) target_->RemoveCreated();
    return code;
  };
  oqa::objptr_t<oqa::IIO> io;
  // The preparation sets target_ for the active type and leaves it empty for the offline one, so
  // this test also selects the system being restored to.
  if (target_) {
    // The data goes through the descriptor the walk reached: no name is opened again, so a
    // folder swapped since never receives it.
    r = OpenTargetIo(path, io.put());
    if (oqa::Failed(r)) return fail(LogRestoreFailure(tracer, "Can't open io with error 0x", r));
  } else {
    r = OpenIoWithScanner(GetServiceLocator(), scanner_factory_.get(), &avs_object, io.put());
    // A success without an I/O counts as a failure too. Since r holds a success code then,
    // kUnexpected is returned in its place.
    if (oqa::Failed(r) || !io) {
      return fail(LogRestoreFailure(tracer, "Can't open io with error 0x",
                                    oqa::Failed(r) ? r : oqa::rc::kUnexpected));
    }
    oqa::objptr_t<oqa::IAccessModeController> access;
    r = oqa::QueryInterfaceAs(io.get(), access);
    if (oqa::Failed(r))
      return fail(LogRestoreFailure(tracer, "Can't query access controller with error 0x", r));
    // WriteData resizes and writes through this I/O, so the access has to be read-write before it
    // is called.
    r = access->ChangeAccessMode(oqa::kAccessReadWrite);
    if (oqa::Failed(r))
      return fail(LogRestoreFailure(tracer, "Can't set write access with error 0x", r));
  }

  r = WriteData(object, io.get(), record, path);
  if (oqa::Failed(r)) {
    LogRestoreFailure(tracer, "Can't restore file with error 0x", r);
    // RollBack reports an error when there is no backup as well as when writing it back fails. In
    // both cases DeleteFile decides what happens to the file; for the active type it removes only
    // one that this restore created.
    if (oqa::Failed(RollBack(io.get(), backup))) {
      DeleteFile(io.get());
    } else {
      OQA_TRACE(tracer, kTraceWarning)
          << AVS_RESTORE_TAG "Backup was restored on quarantine restore fail";
    }
    // The code of the failed step is in the log already; the caller gets kUnexpected whatever it
    // was.
    return oqa::rc::kUnexpected;
  }
  OQA_TRACE(tracer, kTraceInfo) << AVS_RESTORE_TAG "File <" << shown.c_str()
                                << "> has been restored from quarantine";
  return oqa::rc::kOk;
}

oqa::result_t RestoreQuarantineObjectClass::SelectOsScannerType(const oqa::types::u16string_t& path,
                                                                const QuarantineMetadataV1& record,
                                                                RestoreBackup& backup) {
  // On success both preparations leave the same state behind: a file exists at the place, either
  // newly made and empty or the old one, whose content is in backup if it is below the size limit.
  if (os_type_ == kOsScannerActive) return PrepareTargetActive(path, record, backup);
  if (os_type_ == kOsScannerOffline) return PrepareTargetOffline(path, record, backup);
  OQA_TRACE(GetTracer(), kTraceError)
      << AVS_RESTORE_TAG "Unsupported OS scanner type <"
      << GetOsScannerTypeName(static_cast<std::int32_t>(os_type_)) << ">!";
  return oqa::rc::kUnexpected;
}

oqa::result_t RestoreQuarantineObjectClass::PrepareTargetActive(const oqa::types::u16string_t& path,
                                                                const QuarantineMetadataV1& record,
                                                                RestoreBackup& backup) {
  oqa::ITracer* const tracer = GetTracer();
  oqa::types::string_t path8(GetAllocator());
  // The system calls take file names as bytes, so the path is encoded once here. The same bytes
  // are used for the target and for the log lines below.
  oqa::result_t r = oqa::text::EncodeFileName(path.view(), path8);
  if (oqa::Failed(r)) {
    return LogPathFailure("Can't check existance of file <", "", "> with error 0x", r);
  }
  // Set before the first walk, as the refused lambda reads the link's name from it. A failure
  // further down leaves it set.
  target_.emplace(std::string(path8.c_str(), path8.size()));
  const auto refused = [&]() {
    OQA_TRACE(tracer, kTraceError)
        << AVS_RESTORE_TAG "Can't restore <" << path8.c_str() << "> through the symbolic link <"
        << target_->stopped_at().c_str() << ">";
    return oqa::rc::kUnspecifiedError;
  };
  bool exists = false;
  // This walk passes false and takes a missing folder as an answer. The second walk below passes
  // true and treats anything but kReached as a failure.
  switch (target_->OpenFolder(false, &r)) {
    case RestoreWalkEnd::kRefusedLink:
      return refused();
    case RestoreWalkEnd::kFailed:
      return LogPathFailure("Can't check existance of file <", path8.c_str(), "> with error 0x", r);
    // Without its folder the file can't exist either, so exists stays false and both are made
    // below.
    case RestoreWalkEnd::kMissing:
      break;
    case RestoreWalkEnd::kReached: {
      struct stat facts {};
      r = target_->StatFile(&facts);
      if (oqa::Succeeded(r)) {
        // The walk judged the folders; this judges the last name itself. A link there would lead
        // the data to another file, so it is refused instead of followed.
        if (S_ISLNK(facts.st_mode)) {
          OQA_TRACE(tracer, kTraceError)
              << AVS_RESTORE_TAG "Can't restore <" << path8.c_str() << "> over a symbolic link";
          return oqa::rc::kUnspecifiedError;
        }
        exists = true;
      } else if (r != oqa::rc::kFileNotFound) {
        return LogPathFailure("Can't check existance of file <", path8.c_str(), "> with error 0x",
                              r);
      }
      break;
    }
  }

  // Covers a missing folder as well as a missing file in a folder that is there. The walk is
  // repeated in both cases, so the links on the way are judged again right before the file is
  // created.
  if (!exists) {
    OQA_TRACE(tracer, kTraceInfo) << AVS_RESTORE_TAG
        "File for restore isn't existing on filesystem";
    const std::string& folder = target_->folder_path();
    switch (target_->OpenFolder(true, &r)) {
      case RestoreWalkEnd::kRefusedLink:
        return refused();
      case RestoreWalkEnd::kReached:
        break;
      // A walk can end without reaching the folder and still leave a success code in r.
      // kPathNotFound replaces it, so that the preparation isn't taken as successful.
      default:
        return LogPathFailure("Can't create folder for restore <", folder.c_str(),
                              "> with error = 0x", oqa::Failed(r) ? r : oqa::rc::kPathNotFound);
    }
    OQA_TRACE(tracer, kTraceInfo) << AVS_RESTORE_TAG "Folder <" << folder.c_str()
                                  << "> was created";
    // A file made here has no backup. If the write fails later, RollBack returns an error and
    // DeleteFile finds created() set and removes the file.
    r = target_->CreateNew();
    if (oqa::Failed(r)) {
      return LogPathFailure("Can't create zero file <", path8.c_str(), "> with error 0x", r);
    }
    OQA_TRACE(tracer, kTraceInfo) << AVS_RESTORE_TAG "Zero file has been created";
    return oqa::rc::kOk;
  }

  OQA_TRACE(tracer, kTraceInfo) << AVS_RESTORE_TAG "File for restore is existing on filesystem";
  // Opening has to come before BackupTarget, which compares the file it opens by name with the
  // facts held by the target.
  r = target_->OpenExisting();
  if (oqa::Failed(r))
    return LogPathFailure("Can't create file <", path8.c_str(), "> with error = 0x", r);
  r = BackupTarget(path, backup);
  if (oqa::Failed(r)) return r;
  LogExistingTarget(record, backup);
  return oqa::rc::kOk;
}

oqa::result_t RestoreQuarantineObjectClass::PrepareTargetOffline(
    const oqa::types::u16string_t& path, const QuarantineMetadataV1& record,
    RestoreBackup& backup) {
  oqa::ITracer* const tracer = GetTracer();
  UniversalPath target{kRestoreTargetKind, path};
  // Done before universal_fs_ is used on the path, so a file system that can't be opened ends the
  // restore before anything is created in it.
  oqa::result_t r = OpenTargetFileSystem(target);
  if (oqa::Failed(r)) {
    return LogRestoreFailure(tracer,
                             "Filesystem for restore quarantine object not read. Error = 0x", r);
  }
  oqa::objptr_t<avengine::IFsObject> existing;
  const bool exists = oqa::Succeeded(universal_fs_->OpenObject(
      GetServiceLocator(), path.data(), path.data() + path.size(), existing.put()));
  // The object was needed only to learn whether the file exists. It is released here, before the
  // same path is created or opened again.
  existing = nullptr;
  if (!exists) {
    OQA_TRACE(tracer, kTraceInfo) << AVS_RESTORE_TAG
        "File for restore isn't existing on filesystem";
    r = CreateTargetFolderOffline(path);
    if (oqa::Failed(r)) return r;
    // Local to this block, so it is released on return; RestoreFile opens the empty file anew
    // through the scanner.
    oqa::objptr_t<oqa::IIO> io;
    r = universal_fs_->CreateIo(GetServiceLocator(), path.data(), path.data() + path.size(),
                                oqa::kAccessReadWrite, 0, oqa::kCreateAlways, 0, io.put());
    if (oqa::Failed(r)) {
      oqa::types::string_t shown(GetAllocator());
      oqa::text::Utf16ToUtf8(path.view(), shown);
      return LogPathFailure("Can't create zero file <", shown.c_str(), "> with error 0x", r);
    }
    OQA_TRACE(tracer, kTraceInfo) << AVS_RESTORE_TAG "Zero file has been created";
    return oqa::rc::kOk;
  }
  OQA_TRACE(tracer, kTraceInfo) << AVS_RESTORE_TAG "File for restore is existing on filesystem";
  r = BackupTarget(path, backup);
  if (oqa::Failed(r)) return r;
  LogExistingTarget(record, backup);
  return oqa::rc::kOk;
}

oqa::result_t RestoreQuarantineObjectClass::OpenTargetFileSystem(const UniversalPath& target) {
  oqa::types::u16string_t converted(GetAllocator());
  oqa::result_t r = path_converter_->GetFsUniquePath(GetServiceLocator(), &target, &converted);
  if (oqa::Failed(r)) return r;
  oqa::objptr_t<avengine::IFileSystemProvider> provider;
  r = oqa::GetServiceAs(GetServiceLocator(), 0, provider);
  if (oqa::Failed(r)) return r;
  oqa::objptr_t<avengine::IFileSystem> file_system;
  // The opened file system isn't handed out: it is released on return, and the caller learns only
  // whether the opening worked.
  r = provider->OpenFileSystem(&converted, file_system.put());
  return oqa::Failed(r) ? r : oqa::rc::kOk;
}

oqa::result_t RestoreQuarantineObjectClass::CreateTargetFolderOffline(
    const oqa::types::u16string_t& path) {
  const oqa::types::u16string_view view = path.view();
  // Searches backward for the last slash and ends one position behind it. For "/etc/app/x.conf"
  // slash becomes 9 and the folder is the first 8 units, "/etc/app".
  std::size_t slash = view.size();
  while (slash > 0 && view[slash - 1] != u'/') --slash;
  if (slash == 0) return oqa::rc::kOk;
  // The root keeps its slash: for "/x" slash is 1, and a length of 0 would name no folder at all.
  const std::size_t length = slash == 1 ? 1 : slash - 1;
  oqa::types::string_t folder(GetAllocator());
  oqa::text::Utf16ToUtf8(path.data(), path.data() + length, folder);
  oqa::objptr_t<avengine::IFsObject> made;
  const oqa::result_t r = universal_fs_->CreateFolder(
      GetServiceLocator(), path.data(), path.data() + length, kRestoreFolderFlags, made.put());
  if (oqa::Failed(r)) {
    return LogPathFailure("Can't create folder for restore <", folder.c_str(), "> with error = 0x",
                          r);
  }
  OQA_TRACE(GetTracer(), kTraceInfo)
      << AVS_RESTORE_TAG "Folder <" << folder.c_str() << "> was created";
  return oqa::rc::kOk;
}

oqa::result_t RestoreQuarantineObjectClass::BackupTarget(const oqa::types::u16string_t& path,
                                                         RestoreBackup& backup) {
  oqa::ITracer* const tracer = GetTracer();
  oqa::types::string_t shown(GetAllocator());
  oqa::text::Utf16ToUtf8(path.view(), shown);
  oqa::objptr_t<oqa::IIO> io;
  // The value that remains when neither type matches, so an unknown type fails at the check below
  // instead of going on with an empty I/O.
  oqa::result_t r = oqa::rc::kUnexpected;
  if (os_type_ == kOsScannerActive) {
    r = file_factory_->CreateFile(path.c_str(), oqa::kAccessReadWrite, 0, oqa::kOpenExisting,
                                  oqa::kOpenRegularOnly, io.put());
  } else if (os_type_ == kOsScannerOffline) {
    r = universal_fs_->CreateIo(GetServiceLocator(), path.data(), path.data() + path.size(),
                                oqa::kAccessReadWrite, 0, oqa::kOpenExisting, 0, io.put());
  }
  if (oqa::Failed(r))
    return LogPathFailure("Can't create file <", shown.c_str(), "> with error = 0x", r);
  // The I/O was opened by name, while the target holds the file that the walk reached. If the name
  // has come to mean another file in between, device or inode differ, and the content isn't taken
  // as the backup.
  if (target_ && !IoIsFile(io.get(), target_->facts())) {
    OQA_TRACE(tracer, kTraceError) << AVS_RESTORE_TAG "Restore target <" << shown.c_str()
                                   << "> was replaced while it was opened";
    return oqa::rc::kUnspecifiedError;
  }
  std::uint64_t size = 0;
  r = io->GetSize(&size);
  if (oqa::Failed(r)) return LogRestoreFailure(tracer, "Can't get file size with error 0x", r);
  if (size >= kMaxRestoreBackup) {
    OQA_TRACE(tracer, kTraceError) << AVS_RESTORE_TAG "File size to large " << size;
    return oqa::rc::kOk;
  }
  backup.data.clear();
  // The buffer gets its full size at once, so each read can go straight to its place at offset
  // total.
  backup.data.append_zeros(static_cast<std::size_t>(size));
  r = io->Seek(oqa::kSeekBegin, 0, nullptr);
  // One read may deliver less than asked: the backup is read until all of it is in.
  std::uint64_t total = 0;
  while (oqa::Succeeded(r) && total < size) {
    const auto piece =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(size - total, kRestoreChunk));
    std::uint32_t read = 0;
    r = io->Read(backup.data.data() + total, piece, &read);
    // Zero bytes without an error mean the end of the file. Leaving the loop avoids reading
    // forever when the file has become shorter than the size asked for above.
    if (oqa::Succeeded(r) && read == 0) break;
    total += read;
  }
  if (oqa::Failed(r))
    return LogRestoreFailure(tracer, "Can't read file data for quarantine with error 0x", r);
  // A shorter backup would cut the file on roll-back, so the preparation fails here, while the
  // existing file is still unchanged.
  if (total != size) {
    OQA_TRACE(tracer, kTraceError) << AVS_RESTORE_TAG "Backup of <" << shown.c_str()
                                   << "> ended after " << total << " of " << size << " bytes";
    return oqa::rc::kUnexpected;
  }
  oqa::objptr_t<app_ctrl::IIoSha256Md5HashProvider> hashes;
  r = oqa::GetServiceAs(GetServiceLocator(), 0, hashes);
  if (oqa::Failed(r))
    return LogRestoreFailure(tracer, "Can't query hash provider with error 0x", r);
  // The MD5 buffer comes first, although the method's name puts SHA-256 first. LogExistingTarget
  // compares both with the record, so swapped arguments would make equal files look different and
  // write 32 bytes into a 16-byte array.
  r = hashes->CalcSha256Md5(io.get(), backup.md5, backup.sha256);
  if (oqa::Failed(r)) return LogRestoreFailure(tracer, "Can't calc hashes with error 0x", r);
  backup.hasBackup = true;
  return oqa::rc::kOk;
}

void RestoreQuarantineObjectClass::LogExistingTarget(const QuarantineMetadataV1& record,
                                                     const RestoreBackup& backup) {
  if (!backup.hasBackup) return;
  // Both digests have to match. The result is only logged: an identical file is written again all
  // the same, which also gives it the recorded owner, attributes and times.
  if (std::memcmp(backup.md5, record.md5, sizeof(backup.md5)) == 0 &&
      std::memcmp(backup.sha256, record.sha256, sizeof(backup.sha256)) == 0) {
    OQA_TRACE(GetTracer(), kTraceInfo)
        << AVS_RESTORE_TAG "Object for restore is the same as quarantined";
    return;
  }
  OQA_TRACE(GetTracer(), kTraceInfo)
      << AVS_RESTORE_TAG "Existing file has size " << backup.data.size() << ", MD5 <"
      << RestoreHashText(GetAllocator(), backup.md5, sizeof(backup.md5)).c_str() << ">, SHA256 <"
      << RestoreHashText(GetAllocator(), backup.sha256, sizeof(backup.sha256)).c_str() << ">";
}

oqa::result_t RestoreQuarantineObjectClass::WriteData(IQuarantineObject* object, oqa::IIO* io,
                                                      const QuarantineMetadataV1& record,
                                                      const oqa::types::u16string_t& path) {
  oqa::ITracer* const tracer = GetTracer();
  QuarantineBytes data(GetAllocator());
  // The data is fetched completely before the target is changed, so a failure here leaves the
  // existing content as it is.
  oqa::result_t r = object->GetData(&data);
  if (oqa::Failed(r)) return LogRestoreFailure(tracer, "Can't get file data with error 0x", r);
  OQA_TRACE(tracer, kTraceInfo)
      << AVS_RESTORE_TAG "File to restore has size " << data.size() << ", MD5 <"
      << RestoreHashText(GetAllocator(), record.md5, sizeof(record.md5)).c_str() << ">, SHA256 <"
      << RestoreHashText(GetAllocator(), record.sha256, sizeof(record.sha256)).c_str() << ">";
  // Setting the final size first cuts off the rest of a longer old file. With 100 bytes there and
  // 40 to restore, the last 60 would otherwise stay behind the new data.
  r = io->SetSize(static_cast<std::int64_t>(data.size()));
  if (oqa::Failed(r)) return LogRestoreFailure(tracer, "Can't set size of file with error 0x", r);
  r = io->Seek(oqa::kSeekBegin, 0, nullptr);
  if (oqa::Failed(r)) return LogRestoreFailure(tracer, "Can't seek file with error 0x", r);
  std::uint64_t written = 0;
  r = WriteRestoreBytes(io, data, &written);
  if (oqa::Failed(r)) return LogRestoreFailure(tracer, "Can't write data with error 0x", r);
  // WriteRestoreBytes also returns kOk when it stopped early, so the count decides whether the
  // file is complete.
  if (written != data.size()) {
    OQA_TRACE(tracer, kTraceError) << AVS_RESTORE_TAG "Not all data restored!";
    return oqa::rc::kUnexpected;
  }
  r = io->Flush();
  // A failed flush is logged but doesn't undo the restore, as all bytes were accepted by then.
  if (oqa::Failed(r)) LogRestoreFailure(tracer, "Can't flush file with error 0x", r);
  // The owner comes before the mode (a change of owner may clear set-id bits) and before the
  // access mode of the I/O, so that a roll-back still writes through it.
  r = SetOwner(record, path);
  // A wrong owner fails the restore and leads to the roll-back, unlike attributes and times, whose
  // failures RestoreAttributes only logs.
  if (oqa::Failed(r)) return r;
  // Has to follow the last write, because writing moves the modification time and would replace
  // the recorded one.
  RestoreAttributes(io, record);
  return oqa::rc::kOk;
}

oqa::result_t RestoreQuarantineObjectClass::SetOwner(const QuarantineMetadataV1& record,
                                                     const oqa::types::u16string_t& path) {
  // Another system's files are owned by that system's ids: its provider keeps them.
  if (!target_) return oqa::rc::kOk;
  // Works on the open descriptor, so the change reaches the file that was just written even if its
  // name has been moved since.
  if (::fchown(target_->file(), record.ownerUserId, record.ownerGroupId) != 0) {
    return LogRestoreFailure(GetTracer(), "Can't set owner with error 0x",
                             oqa::ResultFromErrno(errno));
  }
  oqa::types::string_t shown(GetAllocator());
  oqa::text::Utf16ToUtf8(path.view(), shown);
  OQA_TRACE(GetTracer(), kTraceInfo)
      << AVS_RESTORE_TAG "Owner " << record.ownerUserId << ":" << record.ownerGroupId
      << " has been set for <" << shown.c_str() << ">";
  return oqa::rc::kOk;
}

void RestoreQuarantineObjectClass::RestoreAttributes(oqa::IIO* io,
                                                     const QuarantineMetadataV1& record) {
  oqa::ITracer* const tracer = GetTracer();
  // The mask below keeps the permission, set-id and sticky bits and drops the file type: 0100644
  // becomes 0644.
  if (target_) {
    // On the running system the facts are set on the file the walk reached, never by name.
    if (::fchmod(target_->file(), static_cast<mode_t>(record.fileAttributes & 07777)) != 0) {
      LogRestoreFailure(tracer, "Can't set file attr with error 0x", oqa::ResultFromErrno(errno));
    }
    // futimens expects the access time first and the modification time second. It has no slot for
    // a creation time, so the recorded one is used only in the other branch.
    const struct timespec times[2] = {RestoreTimespec(record.lastAccessTime),
                                      RestoreTimespec(record.lastWriteTime)};
    if (::futimens(target_->file(), times) != 0) {
      LogRestoreFailure(tracer, "Can't set file wr time with error 0x",
                        oqa::ResultFromErrno(errno));
    }
  } else {
    oqa::objptr_t<oqa::IFileDescriptor> descriptor;
    oqa::result_t r = oqa::QueryInterfaceAs(io, descriptor);
    if (oqa::Failed(r)) {
      LogRestoreFailure(tracer, "Can't get file descr with error 0x", r);
    } else {
      // The four settings are independent: each failure is logged by itself and the next one is
      // still tried.
      if (oqa::Failed(r = descriptor->SetAttributes(record.fileAttributes))) {
        LogRestoreFailure(tracer, "Can't set file attr with error 0x", r);
      }
      if (oqa::Failed(r = descriptor->SetCreationTime(&record.creationTime))) {
        LogRestoreFailure(tracer, "Can't set file cr time with error 0x", r);
      }
      if (oqa::Failed(r = descriptor->SetLastAccessTime(&record.lastAccessTime))) {
        LogRestoreFailure(tracer, "Can't set file ac time with error 0x", r);
      }
      if (oqa::Failed(r = descriptor->SetLastWriteTime(&record.lastWriteTime))) {
        LogRestoreFailure(tracer, "Can't set file wr time with error 0x", r);
      }
    }
  }
  // Comes last because the recorded mode may end write access, and the restore needs none after
  // this. A recorded mode of 0 leaves the I/O as it is. A failure is only logged, since data and
  // owner are already in place.
  oqa::objptr_t<oqa::IAccessModeController> access;
  oqa::result_t r = oqa::QueryInterfaceAs(io, access);
  if (oqa::Failed(r)) {
    LogRestoreFailure(tracer, "Can't query access controller with error 0x", r);
  } else if (record.accessMode != 0 &&
             oqa::Failed(r = access->ChangeAccessMode(record.accessMode))) {
    LogRestoreFailure(tracer, "Can't set access mode with error 0x", r);
  }
}

oqa::result_t RestoreQuarantineObjectClass::RollBack(oqa::IIO* io, const RestoreBackup& backup) {
  // For a file without a backup there is nothing to write back. The error makes RestoreFile go on
  // to DeleteFile.
  if (!backup.hasBackup) return oqa::rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  // Drops whatever the failed restore has stored, so none of it remains behind a shorter backup.
  oqa::result_t r = io->SetSize(0);
  if (oqa::Failed(r)) LogRestoreFailure(tracer, "Can't set size of file with error 0x", r);
  r = io->Seek(oqa::kSeekBegin, 0, nullptr);
  if (oqa::Failed(r)) return LogRestoreFailure(tracer, "Can't seek file with error 0x", r);
  std::uint64_t written = 0;
  r = WriteRestoreBytes(io, backup.data, &written);
  if (oqa::Failed(r)) {
    LogRestoreFailure(tracer, "Epic fail at quarantine restore! Error write = ", r);
    // A backup written back only in part would be a broken mixture, so the file is emptied
    // instead. The error then sends RestoreFile on to DeleteFile.
    io->SetSize(0);
    return r;
  }
  if (written != backup.data.size()) {
    OQA_TRACE(tracer, kTraceError)
        << AVS_RESTORE_TAG "Epic fail at quarantine restore! Error = " << std::hex
        << static_cast<unsigned>(r);
    // r is still a success code here, as the write merely stopped early; an error is returned
    // explicitly so that this doesn't count as a finished roll-back.
    io->SetSize(0);
    return oqa::rc::kUnexpected;
  }
  io->Flush();
  if (target_) {
    // The file as it was: its owner, mode and times, too.
    const struct stat& was = target_->facts();
    const int fd = target_->file();
    if (::fchown(fd, was.st_uid, was.st_gid) != 0) {
      LogRestoreFailure(tracer, "Can't set owner with error 0x", oqa::ResultFromErrno(errno));
    }
    if (::fchmod(fd, was.st_mode & 07777) != 0) {
      LogRestoreFailure(tracer, "Can't set file attr with error 0x", oqa::ResultFromErrno(errno));
    }
    // The times go last, since emptying and writing the file have just changed them. Both come
    // from the facts held by the target, not from the file's present state.
    const struct timespec times[2] = {was.st_atim, was.st_mtim};
    ::futimens(fd, times);
  }
  return oqa::rc::kOk;
}

oqa::result_t RestoreQuarantineObjectClass::OpenTargetIo(const oqa::types::u16string_t& path,
                                                         oqa::IIO** out) {
  oqa_helpers::FileObjectImpl* file = nullptr;
  oqa::result_t r = oqa_helpers::CreateFileObject(GetServiceLocator(), &file);
  if (oqa::Failed(r)) return r;
  oqa::objptr_t<oqa::IIO> io;
  // Takes over the reference in file before the descriptor is opened, so a failing OpenDescriptor
  // releases the object on return. *out is written on success only.
  io.attach(static_cast<oqa::IIO*>(file));
  r = file->OpenDescriptor(target_->file(), path.c_str(), oqa::kAccessReadWrite);
  if (oqa::Failed(r)) return r;
  *out = io.detach();
  return oqa::rc::kOk;
}

oqa::result_t RestoreQuarantineObjectClass::DeleteFile(oqa::IIO* io) {
  oqa::ITracer* const tracer = GetTracer();
  // On the running system only a file the restore made itself is removed; one that was there
  // before stays.
  if (target_) {
    // Keeping a file that was there before counts as success, as there was nothing for this
    // restore to remove.
    if (!target_->created()) return oqa::rc::kOk;
    const oqa::result_t r = target_->RemoveCreated();
    return oqa::Failed(r) ? LogRestoreFailure(tracer, "Can't delete file with error 0x", r) : r;
  }
  // Without a target the file is known only through its I/O, so the I/O itself is asked for the
  // means to delete it.
  oqa::objptr_t<avengine::IFileDeleter> deleter;
  oqa::result_t r = oqa::QueryInterfaceAs(io, deleter);
  if (oqa::Failed(r)) return LogRestoreFailure(tracer, "Can't query deleter with error 0x", r);
  r = deleter->Delete();
  if (oqa::Failed(r)) return LogRestoreFailure(tracer, "Can't delete file with error 0x", r);
  return oqa::rc::kOk;
}

}  // namespace

oqa::result_t RestoreQuarantineObject(oqa::IServiceLocator* locator, const std::uint32_t* os_type,
                                      IQuarantineObject* object) {
  // The pointers are tested before *os_type is read; the order of the conditions matters.
  if (!locator || !os_type || !object || *os_type == kOsScannerUnknown) {
    return oqa::rc::kInvalidArgument;
  }
  // Each call works with its own object, so no target, service or type is carried over from one
  // restore to the next.
  RestoreQuarantineObjectClass restore(locator);
  oqa::result_t r = restore.Init(*os_type);
  // The entry isn't touched when Init fails. Init has logged the reason by then, so the code is
  // just passed on.
  if (oqa::Failed(r)) return r;
  r = restore.Run(object);
  return oqa::Failed(r) ? r : oqa::rc::kOk;
}

}  // namespace zeph::avs
