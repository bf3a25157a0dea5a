// File objects: one open POSIX file behind the stream, file-facts, access-mode and property-bag
// interfaces, and the plain file and disk factories that hand them out.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/objbase.h"
#include "component/oqa/system/verified_object.h"
#include "component/oqa/types/property_bag.h"
#include "component/oqa/types/string.h"
#include "component/oqa_helpers/descriptor_closer.h"

namespace oqa_helpers {

inline constexpr oqa::clsid_t kFileFactoryClassId = 0x325e6bc8;
// The second service id under which the root locator registers the plain factory.
inline constexpr oqa::service_id_t kFileFactoryAltServiceId = 0x2077b2fd;
inline constexpr oqa::clsid_t kDiskFactoryClassId = 0x119ee611;

// The access bit that is accepted for compatibility and changes nothing.
inline constexpr std::uint32_t kAccessCompat = 0x10;
inline constexpr std::uint32_t kSupportedAccessModes = 0x13;

class FileObjectImpl
    : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
      public oqa::Implements<oqa::IIO, oqa::IFileDescriptor, oqa::IAccessModeController,
                             oqa::IPropertyBag, oqa::IFileIdentity, oqa::IVerifiedFile,
                             oqa::IDeferredFile> {
 public:
  explicit FileObjectImpl(oqa::IServiceLocator* locator);
  ~FileObjectImpl();
  FileObjectImpl(const FileObjectImpl&) = delete;
  FileObjectImpl& operator=(const FileObjectImpl&) = delete;

  // oqa::IIO
  oqa::result_t Read(void* buffer, std::uint32_t size, std::uint32_t* read) override;
  oqa::result_t Write(const void* data, std::uint32_t size, std::uint32_t* written) override;
  oqa::result_t Seek(std::uint32_t origin, std::int64_t offset, std::uint64_t* position) override;
  oqa::result_t GetPos(std::uint64_t* position) override;
  oqa::result_t GetSize(std::uint64_t* size) override;
  oqa::result_t SetSize(std::int64_t size) override;
  oqa::result_t Flush() override;

  // Only the code that created the object opens, closes or makes it temporary.
  // Creates an empty "etmp" file in %TempIODirectory%, opens it read-write and removes it at
  // destruction.
  oqa::result_t MakeTemporary();
  oqa::result_t Open(const char16_t* path, std::uint32_t access, std::uint32_t share,
                     std::uint32_t disposition, std::uint32_t flags);
  oqa::result_t Close();
  // Opens path for an action through the verified walk from root (oqa::filesystem::
  // VerifiedObject), checked against the identity kept at detection (null: regular file only).
  // 0x80010118 when the object changed since the scan; the reason is logged and kept. walk: 0 or
  // oqa::kVerifiedRootLinks.
  oqa::result_t OpenVerified(const char16_t* root, const char16_t* path, std::uint32_t access,
                             const oqa::FileIdentity* expected,
                             const oqa::filesystem::FsCalls& calls, std::uint32_t walk = 0);
  // Takes path for reading, opened only at its first use (oqa::IDeferredFile): until then the
  // identity and size are those seen, the facts the caller took of a regular file without
  // following a link. The open goes through calls, follows no final link, never waits on a FIFO
  // and keeps a regular file only, as kOpenRegularOnly does; the facts of what it opened then
  // replace those seen.
  oqa::result_t OpenDeferred(const char16_t* path, const oqa::FileIdentity& seen,
                             const oqa::filesystem::FsCalls& calls);
  // The same for a file found in a folder the caller holds open: the open takes the name after
  // path's last '/' in folder_fd, so that no folder of the path is looked up again (nor followed
  // if a link took its place). folder keeps folder_fd open until the open, and is let go then.
  oqa::result_t OpenDeferredIn(std::shared_ptr<const void> folder, int folder_fd,
                               const char16_t* path, const oqa::FileIdentity& seen,
                               const oqa::filesystem::FsCalls& calls);
  // The descriptor the object opened itself is closed through closer when the object lets it go
  // (not by Close, which answers the close's failure).
  void CloseThrough(std::shared_ptr<DescriptorCloser> closer) noexcept {
    closer_ = std::move(closer);
  }
  // Works through a duplicate of fd, an open regular file that the caller reached itself (path
  // only names it in lines); the caller keeps fd.
  oqa::result_t OpenDescriptor(int fd, const char16_t* path, std::uint32_t access);

  // oqa::IFileDescriptor
  oqa::result_t GetName(oqa::types::u16string_t* name) override;
  oqa::result_t GetAttributes(std::uint32_t* attributes) override;
  oqa::result_t GetCreationTime(std::uint64_t* time) override;
  oqa::result_t GetLastWriteTime(std::uint64_t* time) override;
  oqa::result_t GetLastAccessTime(std::uint64_t* time) override;
  oqa::result_t SetAttributes(std::uint32_t attributes) override;
  oqa::result_t SetCreationTime(const std::uint64_t* time) override;
  oqa::result_t SetLastWriteTime(const std::uint64_t* time) override;
  oqa::result_t SetLastAccessTime(const std::uint64_t* time) override;

  // oqa::IAccessModeController
  oqa::result_t GetAccessMode(std::uint32_t* access) override;
  oqa::result_t ChangeAccessMode(std::uint32_t access) override;
  oqa::result_t GetSupportedAccessModes(std::uint32_t* access) override;

  // oqa::IFileIdentity: the facts of the open descriptor, which the engine's verdict cache keys
  // on.
  oqa::result_t GetIdentity(oqa::FileIdentity* identity) override;

  // oqa::IDeferredFile
  oqa::result_t OpenNow() override;
  // The failure of the deferred open once it was tried, else 0.
  oqa::result_t deferredOpenResult() const noexcept { return deferred_result_; }

  // oqa::IVerifiedFile; GetOwner also answers for a file not opened through the walk.
  std::uint32_t GetObjectChange() override { return change_; }
  oqa::result_t GetOwner(std::uint32_t* user, std::uint32_t* group) override;
  oqa::result_t Remove() override;

  // oqa::IPropertyBag, answered by the object's own bag.
  oqa::result_t GetProperty(std::uint32_t id, oqa::PropertyValue* value) override;
  oqa::result_t SetProperty(std::uint32_t id, const oqa::PropertyValue* value) override;
  oqa::result_t EnumProperties(oqa::IEnumProperties** out) override;
  oqa::result_t GetCount(std::uint64_t* count) override;

 private:
  enum class TimeKind { kCreation, kLastWrite, kLastAccess };
  oqa::result_t GetTime(TimeKind kind, std::uint64_t* time);
  oqa::result_t SetTime(TimeKind kind, const std::uint64_t* time);
  // Logs prefix + path + "> with error 0x" + code and returns the code.
  oqa::result_t LogFailure(const char* prefix, oqa::result_t code);
  oqa::result_t LogErrno(const char* prefix);
  const char16_t* LoggedPath() const noexcept;
  void RemovePath(bool log_failure);
  // Closes the descriptor, the verified walk's too.
  void CloseDescriptor() noexcept;
  // Keeps and logs the reason of a refusal of the verified walk; answers code.
  oqa::result_t NoteChange(oqa::result_t code);

  // Opens a deferred file at its first use; 0 when the object has its descriptor (or never had
  // a deferred one), else the failure of that open, answered again to every later use.
  oqa::result_t EnsureOpen();
  // The line of a failed open, as Open writes it.
  void LogOpenFailure(std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                      oqa::result_t code, int native);

  // The facts of the open file: kept from the open of a regular file for reading, since the
  // object never changes it; else every question asks the descriptor.
  bool FactsOf(struct stat* facts);

  oqa::types::u16string_t path_;
  int descriptor_ = -1;
  struct stat opened_facts_ {};
  bool facts_kept_ = false;
  // The descriptor's offset while only this object moves it (a regular file it opened itself for
  // reading), else -1: a seek to where it stands then needs no call.
  std::int64_t own_offset_ = -1;
  std::uint32_t access_mode_ = oqa::kAccessRead;
  oqa::IPropertyBag* property_bag_ = nullptr;
  bool delete_on_close_ = false;
  // The walk that reached the file, for files opened for an action; it owns the descriptor.
  std::unique_ptr<oqa::filesystem::VerifiedObject> verified_;
  std::uint32_t change_ = 0;
  bool removed_ = false;
  // Set while the open is deferred; the result of that open once it was tried.
  const oqa::filesystem::FsCalls* deferred_calls_ = nullptr;
  oqa::result_t deferred_result_ = 0;
  // The folder a deferred open starts from (OpenDeferredIn), and what keeps its descriptor open.
  std::shared_ptr<const void> deferred_folder_;
  int deferred_folder_fd_ = -1;
  std::shared_ptr<DescriptorCloser> closer_;
};

using FileObject = oqa::Object<FileObjectImpl, oqa::LocatorObjectFactory>;

// A closed file object with one reference for the caller.
oqa::result_t CreateFileObject(oqa::IServiceLocator* locator, FileObjectImpl** out) noexcept;

// Opens a file for an action through the verified walk (FileObjectImpl::OpenVerified): one
// reference for the caller in *out; *change gets the reason of a refusal (0 when none).
oqa::result_t OpenVerifiedFile(
    oqa::IServiceLocator* locator, const char16_t* root, const char16_t* path, std::uint32_t access,
    const oqa::FileIdentity* expected, oqa::IIO** out, std::uint32_t* change = nullptr,
    const oqa::filesystem::FsCalls& calls = oqa::filesystem::FsCalls::System(),
    std::uint32_t walk = 0) noexcept;

// A file object over path whose open is deferred (FileObjectImpl::OpenDeferred): one reference
// for the caller in *out.
oqa::result_t CreateDeferredFile(
    oqa::IServiceLocator* locator, const char16_t* path, const oqa::FileIdentity& seen,
    oqa::IIO** out,
    const oqa::filesystem::FsCalls& calls = oqa::filesystem::FsCalls::System()) noexcept;

// Creates an empty file prefix + "XXXXXX" in folder (TMP, else TEMP, else "/tmp" when folder is
// empty) and puts its full name into folder.
oqa::result_t CreateTempFile(const char16_t* prefix, oqa::types::u16string_t& folder) noexcept;

class FileFactoryImpl : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                        public oqa::Implements<oqa::IFileFactory, oqa::IVerifiedFileFactory> {
 public:
  explicit FileFactoryImpl(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {}

  oqa::result_t OpenVerified(const char16_t* root, const char16_t* path, std::uint32_t access,
                             const oqa::FileIdentity* expected,
                             const oqa::filesystem::FsCalls* calls, oqa::IIO** out,
                             std::uint32_t* change, std::uint32_t walk) override;

  oqa::result_t CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t share,
                           std::uint32_t disposition, std::uint32_t flags, oqa::IIO** out) override;
};

// Drives are opened by an outside provider; this class only completes the service table.
class DiskFactoryImpl : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                        public oqa::Implements<oqa::IDiskFactory> {
 public:
  explicit DiskFactoryImpl(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {}

  oqa::result_t OpenLogicalDrive(const char16_t* drive, std::uint32_t access,
                                 oqa::IIO** out) override;
  oqa::result_t OpenPhysicalDrive(const char16_t* drive, std::uint32_t access,
                                  oqa::IIO** out) override;
};

oqa::result_t GetFileFactoryObjectFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                          oqa::IObjectFactory** out) noexcept;
oqa::result_t GetDiskFactoryObjectFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                          oqa::IObjectFactory** out) noexcept;

}  // namespace oqa_helpers
