// The engine side's OS provider: the running system and another installed one, each with its
// unique id (the machine id), description, fstab mount points, and paths of its files here.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/types/string.h"
#include "modules/api/avengine/path_converter.h"

namespace avengine {

enum OsKind : std::uint32_t { kOsRunning = 1, kOsOffline = 2 };

class IOsEnumerator : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5a3e0011;
  virtual oqa::result_t Reset() = 0;
  // 0 and the next system; 1 when none is left.
  virtual oqa::result_t Next(IOsObject** out) = 0;

 protected:
  ~IOsEnumerator() = default;
};

// Answered by every IOsObject.
class IOsDescription : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5a3e0012;
  // os-release's PRETTY_NAME (NAME when missing).
  virtual oqa::result_t GetName(oqa::types::u16string_t* name) = 0;
  virtual oqa::result_t GetArchitecture(oqa::types::u16string_t* architecture) = 0;
  virtual oqa::result_t GetKind(std::uint32_t* kind) = 0;

 protected:
  ~IOsDescription() = default;
};

// Answered by every IOsObject: the file systems of its fstab.
class IOsMountPoints : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5a3e0013;
  virtual oqa::result_t GetCount(std::uint64_t* count) = 0;
  virtual oqa::result_t GetMountPoint(std::uint64_t index, oqa::types::u16string_t* mount_point,
                                      oqa::types::u16string_t* device) = 0;

 protected:
  ~IOsMountPoints() = default;
};

class IOsPathResolver : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x5a3e0014;
  // Where the file `name` of the system with this id is on this machine.
  virtual oqa::result_t ResolvePath(const std::uint8_t* os_id, const char16_t* name,
                                    oqa::types::u16string_t* path) = 0;

 protected:
  ~IOsPathResolver() = default;
};

class IOsProvider : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x53498964;
  virtual oqa::result_t EnumerateSystems(IOsEnumerator** out) = 0;
  // 0x8000004c for an unknown id.
  virtual oqa::result_t GetSystem(const std::uint8_t* os_id, IOsObject** out) = 0;

 protected:
  ~IOsProvider() = default;
};

}  // namespace avengine
