// The engine side's file objects: regular files opened after a no-follow walk, and read-only
// windows over boot records; the file and disk factories that make them.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/objbase.h"
#include "component/oqa/types/property_bag.h"
#include "modules/api/providers/file_system.h"
#include "modules/avengine/providers/roots.h"

namespace avengine::providers {

// How much of a disk or partition the boot scan reads and the disk factory exposes.
inline constexpr std::uint64_t kBootRecordWindow = 64 * 1024;

struct BootRecord {
  std::string path;    // "/dev/<name>" as the objects are named
  std::string device;  // the file that holds it (under the dev root)
  std::uint32_t type;  // 3 MBR, 2 VBR
};

// The disks of <sys>/block (sd, nvme, vd, xvd, hd, mmcblk) and their partitions, disks first
// and each followed by its partitions.
std::vector<BootRecord> EnumerateBootRecords(const ProviderRoots& roots);

class EngineFileImpl
    : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
      public oqa::Implements<oqa::IIO, oqa::IFileDescriptor, oqa::IFileIdentity,
                             oqa::IAccessModeController, oqa::IPropertyBag, IFileDeleter> {
 public:
  explicit EngineFileImpl(oqa::IServiceLocator* locator);
  ~EngineFileImpl();
  EngineFileImpl(const EngineFileImpl&) = delete;
  EngineFileImpl& operator=(const EngineFileImpl&) = delete;

  // A regular file, reached from "/" without following links.
  oqa::result_t OpenFile(const std::string& path);
  // A boot record's device, read-only and limited to its first kBootRecordWindow bytes.
  oqa::result_t OpenDisk(const std::string& name, const std::string& device);

  oqa::result_t Read(void* buffer, std::uint32_t size, std::uint32_t* read) override;
  oqa::result_t Write(const void* data, std::uint32_t size, std::uint32_t* written) override;
  oqa::result_t Seek(std::uint32_t origin, std::int64_t offset, std::uint64_t* position) override;
  oqa::result_t GetPos(std::uint64_t* position) override;
  oqa::result_t GetSize(std::uint64_t* size) override;
  oqa::result_t SetSize(std::int64_t size) override;
  oqa::result_t Flush() override;

  oqa::result_t GetName(oqa::types::u16string_t* name) override;
  oqa::result_t GetAttributes(std::uint32_t* attributes) override;
  oqa::result_t GetCreationTime(std::uint64_t* time) override;
  oqa::result_t GetLastWriteTime(std::uint64_t* time) override;
  oqa::result_t GetLastAccessTime(std::uint64_t* time) override;
  oqa::result_t SetAttributes(std::uint32_t attributes) override;
  oqa::result_t SetCreationTime(const std::uint64_t* time) override;
  oqa::result_t SetLastWriteTime(const std::uint64_t* time) override;
  oqa::result_t SetLastAccessTime(const std::uint64_t* time) override;

  oqa::result_t GetIdentity(oqa::FileIdentity* identity) override;

  // The deleter removes the file only while it lies below root; without a root it refuses.
  void AllowDeletionBelow(const std::string& root) { deletion_root_ = root; }
  oqa::result_t Delete() override;

  oqa::result_t GetAccessMode(std::uint32_t* access) override;
  oqa::result_t ChangeAccessMode(std::uint32_t access) override;
  oqa::result_t GetSupportedAccessModes(std::uint32_t* access) override;

  oqa::result_t GetProperty(std::uint32_t id, oqa::PropertyValue* value) override;
  oqa::result_t SetProperty(std::uint32_t id, const oqa::PropertyValue* value) override;
  oqa::result_t EnumProperties(oqa::IEnumProperties** out) override;
  oqa::result_t GetCount(std::uint64_t* count) override;

 private:
  const char* Tag() const noexcept;
  oqa::result_t Refuse(const char* what);
  oqa::result_t DeleteIfSame();

  std::string path_;
  int fd_ = -1;
  bool disk_ = false;
  std::uint32_t access_ = oqa::kAccessRead;
  std::uint64_t pos_ = 0;
  std::uint64_t window_ = 0;  // disks: the readable length
  struct stat folder_stat_ {};
  struct stat file_stat_ {};
  bool delete_on_close_ = false;
  std::string deletion_root_;
  oqa::objptr_t<oqa::IPropertyBag> bag_;
};

oqa::result_t CreateFileFactory(oqa::IServiceLocator* locator, oqa::IObject** out);
oqa::result_t CreateDiskFactory(oqa::IServiceLocator* locator, oqa::IObject** out);

// Opens an engine-side file object for reading; out gets one reference.
oqa::result_t OpenEngineFile(oqa::IServiceLocator* locator, const std::string& path,
                             oqa::IIO** out);
// The same, with write access when asked and the deleter allowed below deletion_root.
oqa::result_t OpenEngineFileFor(oqa::IServiceLocator* locator, const std::string& path,
                                std::uint32_t access, const std::string& deletion_root,
                                oqa::IIO** out);

}  // namespace avengine::providers
