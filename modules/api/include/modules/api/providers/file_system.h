// The engine side's file-system providers: the universal provider over another installed
// system's tree, its objects and enumerators, the deleter of its I/Os, and the file-system
// provider that gives a volume's sizes.
#pragma once

#include <cstdint>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/iobject.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/types/string.h"

namespace avengine {

// The key under which the restore asks for the universal provider.
inline constexpr oqa::service_id_t kUniversalFsServiceKey = 0xa74b983c;

class IFsObjectEnumerator;

// A file or folder of the tree a provider serves; paths are paths inside that tree, names that
// are not UTF-8 in the framework's lossless file-name form.
class IFsObject : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5a3e0008;
  virtual oqa::result_t GetPath(oqa::types::u16string_t* path) = 0;
  virtual oqa::result_t GetName(oqa::types::u16string_t* name) = 0;
  // The device and inode of the object itself (a link is not followed), so that a walk can tell
  // a folder it is already inside.
  virtual oqa::result_t GetFileId(std::uint64_t* device, std::uint64_t* inode) = 0;
  // 1 for a folder.
  virtual oqa::result_t GetType(std::uint32_t* type) = 0;
  virtual oqa::result_t IsSymlink(bool* link) = 0;
  virtual oqa::result_t Reserved8() = 0;
  virtual oqa::result_t Reserved9() = 0;
  virtual oqa::result_t Reserved10() = 0;
  virtual oqa::result_t CreateEnumerator(std::uint32_t flags, IFsObjectEnumerator** out) = 0;
  // flags oqa::kOpenRegularOnly: no final link, no wait, regular files only.
  virtual oqa::result_t OpenIo(std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                               std::uint32_t flags, oqa::IIO** out) = 0;
  virtual oqa::result_t Reserved13() = 0;
  virtual oqa::result_t IsRoot(bool* root) = 0;

 protected:
  ~IFsObject() = default;
};

class IFsObjectEnumerator : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5a3e0009;
  virtual oqa::result_t Reset() = 0;
  // 0 and the next entry; 1 at the end.
  virtual oqa::result_t Next(IFsObject** out) = 0;

 protected:
  ~IFsObjectEnumerator() = default;
};

// Paths of another installed system (or of the running one when none is configured), each
// resolved inside its root; writes only create new files.
class IUniversalFsProvider : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5e119f1b;
  virtual oqa::result_t CreateIo(oqa::IServiceLocator* locator, const char16_t* begin,
                                 const char16_t* end, std::uint32_t access, std::uint32_t share,
                                 std::uint32_t disposition, std::uint32_t flags,
                                 oqa::IIO** out) = 0;
  // The folder the provider serves as root, as the kernel names it (UTF-16, lossless): an action
  // walks from there itself.
  virtual oqa::result_t GetServedRoot(oqa::types::u16string_t* out) = 0;
  // 0x8000004c when nothing is there.
  virtual oqa::result_t OpenObject(oqa::IServiceLocator* locator, const char16_t* begin,
                                   const char16_t* end, IFsObject** out) = 0;
  // Makes the folder and its missing parents (0755).
  virtual oqa::result_t CreateFolder(oqa::IServiceLocator* locator, const char16_t* begin,
                                     const char16_t* end, std::uint32_t flags, IFsObject** out) = 0;

 protected:
  ~IUniversalFsProvider() = default;
};

// Answered by the universal provider's I/Os: removes the file below the provider's root.
class IFileDeleter : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xbbdf74f6;
  virtual oqa::result_t Delete() = 0;

 protected:
  ~IFileDeleter() = default;
};

struct FsSizeInfo {
  std::uint64_t block_size = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;
};
static_assert(sizeof(FsSizeInfo) == 24);

class IFileSystem : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5a3e000b;
  virtual oqa::result_t Reserved3() = 0;
  virtual oqa::result_t Reserved4() = 0;
  virtual oqa::result_t GetSizeInfo(FsSizeInfo* info) = 0;

 protected:
  ~IFileSystem() = default;
};

class IVolume : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5a3e000a;
  virtual oqa::result_t GetFileSystem(IFileSystem** out) = 0;

 protected:
  ~IVolume() = default;
};

class IFileSystemProvider : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x71c99220;
  virtual oqa::result_t Reserved3() = 0;
  // path: a plain path or the path converter's "fs:<dev>:<path>".
  virtual oqa::result_t OpenFileSystem(const oqa::types::u16string_t* path, IFileSystem** out) = 0;
  virtual oqa::result_t GetVolume(const oqa::types::u16string_t* path, IVolume** out) = 0;

 protected:
  ~IFileSystemProvider() = default;
};

}  // namespace avengine
