// The snapshot of the system's mount points, each sorted into one class.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"
#include "source/platform/mtab_parser.h"

namespace zeph {

// A classified mount point carries exactly one bit; callers combine them into masks.
enum MountPointType : std::uint32_t {
  kVolume = 0x1,
  kRemovalVolume = 0x2,
  kCdRom = 0x4,
  kFloppy = 0x8,  // no rule assigns it; it exists for callers' masks
  kNetworkShare = 0x10,
  kKernelSpecial = 0x20,
  kImage = 0x40,
  kTemporary = 0x80,
};

struct MountPointInfo {
  Optional<oqa::types::u16string_t> directory;  // escapes decoded
  Optional<oqa::types::u16string_t> type;       // the file-system type as written
  Optional<oqa::types::u16string_t> device;
  Optional<oqa::types::u16string_t> options;
  Optional<std::uint32_t> mount_type;     // a MountPointType; not set for bind and autofs mounts
  Optional<std::uint64_t> filesystem_id;  // low 32 bits of statfs f_type; not set when it failed
};

using MountPointInfos = oqa::types::vector_t<MountPointInfo>;

class IMountPointsEnumerator : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x29820670;
  // Whether path is exactly (same UTF-16 units) the directory of a mount; 0x80000046 for an
  // empty path.
  virtual oqa::result_t IsMountPoint(const char16_t* path, bool* is_mount_point) = 0;
  // Copies of the classified mounts whose class has a bit in mask, in mount-table order;
  // 0x80000046 for mask 0, 0x8000004c when none matches.
  virtual oqa::result_t GetMountPoints(std::uint32_t mask, MountPointInfos* out) = 0;

 protected:
  ~IMountPointsEnumerator() = default;
};

}  // namespace zeph

namespace platform_lib {

// "Volume", "Removal volume", ... and "Invalid" for any other value.
const char* MountPointTypeName(std::uint32_t type) noexcept;

// Where the enumerator reads from; tests point it at fixture files and a fixture /sys tree.
struct MountTableSources {
  const char* primary = "/etc/mtab";
  const char* fallback = "/proc/self/mounts";
  const char* sys_root = "/sys";  // holds block/ and dev/block/
};

// Reads the mount table once, when it is created, and answers from that snapshot. The list is
// written only by the constructor, so readers on any thread need no lock.
class LinuxMountPointsEnumerator : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                                   public oqa::Implements<zeph::IMountPointsEnumerator> {
 public:
  static constexpr oqa::clsid_t kClassId = 0xcf941249;

  explicit LinuxMountPointsEnumerator(oqa::IServiceLocator* locator,
                                      const MountTableSources& sources = MountTableSources());
  ~LinuxMountPointsEnumerator();

  oqa::result_t IsMountPoint(const char16_t* path, bool* is_mount_point) override;
  oqa::result_t GetMountPoints(std::uint32_t mask, zeph::MountPointInfos* out) override;

  // Empties the list and reads the mount table again.
  oqa::result_t Refresh();
  // The primary table; when its parse fails or is incomplete, the fallback table.
  oqa::result_t ReadMountTable(zeph::MountPointInfos& list);
  // Parses one table into list: 0 when every classified mount could be examined and at least
  // one mount is complete, 0x8000006b when not (the list is kept either way), or the failure.
  oqa::result_t ParseMountPoints(const char* path, zeph::MountPointInfos& list);
  // Whether the disk behind a device node is removable, as /sys says.
  oqa::result_t FindSysBlockDevice(const char* device, bool& removable);
  oqa::result_t ReadRemovableFlag(const char* path, bool& removable);

  const zeph::MountPointInfos& mount_points() const noexcept { return mount_points_; }

 private:
  oqa::types::string_t SysPath(const char* tail) const;
  // Sets the class of a record; bind and autofs mounts stay without one.
  void Classify(zeph::MountPointInfo& record);

  MountTableSources sources_;
  zeph::MountPointInfos mount_points_;
};

// Warns when the block-device folders of /sys (under sys_root) are missing.
bool CheckSysBlockFolders(oqa::IServiceLocator* locator, const char* sys_root = "/sys");

// The factory getter of the enumerator's unit.
oqa::result_t GetMountPointsEnumeratorFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                              oqa::IObjectFactory** out) noexcept;

}  // namespace platform_lib
