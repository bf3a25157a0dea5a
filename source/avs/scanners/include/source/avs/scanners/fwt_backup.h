// The backup images of system-critical objects: reading one whole from the engine side's backup
// provider, and putting it back in place of the object's file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

#include "component/oqa/io/iio.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/system/filesystem.h"
#include "component/oqa/types/vector.h"

namespace zeph::avs::fwt {

// The largest backup image (50 MiB); an empty one is as invalid.
inline constexpr std::uint64_t kMaxBackupImageSize = 0x3200000;

// The whole image of the object at path. 0x80000046 for a null locator or image or an empty
// path, 0x8000005c for a size outside 1 to kMaxBackupImageSize, 0x80000071 when fewer bytes
// came than the size promised, else the failing call's code.
oqa::result_t GetBackupImage(oqa::IServiceLocator* locator, const char16_t* path,
                             oqa::types::vector_t<std::uint8_t>* image);

// The system calls with which the image replaces the object's file: the action path's table (the
// walk to the folder, the examination, creation and removal of names) and the writes of the new
// file; the real ones by default, tests pass a table of their own to make any of them fail.
class RestoreSystemCalls : public oqa::filesystem::FsCalls {
 public:
  virtual ssize_t Write(int fd, const void* data, std::size_t size) const noexcept;
  virtual int ChangeOwner(int fd, uid_t owner, gid_t group) const noexcept;
  virtual int ChangeMode(int fd, mode_t mode) const noexcept;
  virtual int Sync(int fd) const noexcept;
  virtual int RenameAt(int folder, const char* from, const char* to) const noexcept;
};

// Puts the backup image of the object that io was opened on in place of the object's file. The
// file is never written in place: the image goes into a new file of the same folder (reached by
// the action path's verified walk from "/", see oqa::filesystem::VerifiedObject, with the old
// file's mode and owner), is synced, and is renamed over the name, which must still be the object
// io is open on. On any failure the new file is removed and the object's file is left as it was.
// 0x80000046 for a null locator or io.
oqa::result_t RestoreBackupImage(oqa::IServiceLocator* locator, oqa::IIO* io);
oqa::result_t RestoreBackupImage(oqa::IServiceLocator* locator, oqa::IIO* io,
                                 const RestoreSystemCalls& calls);

}  // namespace zeph::avs::fwt
