// The planned scanners of a malware scan with their targets, and the task parameters a client
// hands to the business logic: the part of the scan records that the client contract carries.
#pragma once

#include <cstdint>

#include "component/oqa/services/allocator.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"
#include "modules/api/universal_path.h"

namespace zeph::malware_scan {

// Implemented by the observers and the clients (scan_observer.h); the client's two travel in
// the task parameters.
class IScanEventObserver;
class IThreatDisinfector;

// The area of one planned scanner. (targetClass, path) is the target as a universal path and
// (resumeClass, lastCheckedPath) the last path a resumed custom scan checked, in the same form.
struct ScannerTarget {
  explicit ScannerTarget(oqa::IAllocator* allocator = nullptr)
      : path(allocator), lastCheckedPath(allocator) {}

  std::uint32_t kind = 0;         // 1 an area the product chose, 2 a folder of the command line
  std::uint32_t targetClass = 0;  // 4 the root file system and folders, 3 mounted volumes
  oqa::types::u16string_t path;
  std::uint8_t reserved[16] = {};
  bool systemArea = false;
  std::uint32_t resumeState = 0;  // 0 new, 1 duplicate (finished before), 2 resumed
  std::uint32_t resumeClass = 0;
  oqa::types::u16string_t lastCheckedPath;

  UniversalPath Target() const { return UniversalPath{targetClass, path}; }
  UniversalPath LastChecked() const { return UniversalPath{resumeClass, lastCheckedPath}; }
};

// What scannerData holds: the installed system whose memory, then whose startup objects, the
// scanner works on (16 bytes each).
inline constexpr std::uint32_t kOsIdSize = 16;

// One planned scanner. Copying copies its texts; scannerData is copied as plain bytes.
struct ScannerInfo {
  explicit ScannerInfo(oqa::IAllocator* allocator = nullptr) : target(allocator) {}

  std::uint32_t osScannerType = 0;  // 1 the running system, 2 another installed system
  std::uint32_t scannerType = 0;    // ScannerType
  std::uint8_t scannerData[2 * kOsIdSize] = {};
  ScannerTarget target;

  const std::uint8_t* MemoryOsId() const noexcept { return scannerData; }
  const std::uint8_t* StartupOsId() const noexcept { return scannerData + kOsIdSize; }
};

using ScannerList = oqa::types::vector_t<ScannerInfo>;

// What a client hands to StartMalwareScanTask. The client keeps its observer and disinfector for
// the call; the task takes references of its own.
struct _TaskParameters {
  explicit _TaskParameters(oqa::IAllocator* allocator = nullptr) : scanners(allocator) {}

  ScannerList scanners;  // in order; must not be empty
  bool skipLowDanger = false;
  IScanEventObserver* observer = nullptr;
  IThreatDisinfector* disinfector = nullptr;
};

}  // namespace zeph::malware_scan
