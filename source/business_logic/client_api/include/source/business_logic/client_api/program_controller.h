// The business logic's commands for a client, and the records of a scan the client asks for:
// the planned scanners with their targets and the task parameters.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/services/allocator.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"

namespace zeph::malware_scan {

// Implemented by the tasks and the clients; a client's observer and disinfector travel in the
// task parameters.
class IScanEventObserver;
class IThreatDisinfector;

// The area of one planned scanner.
struct ScannerTarget {
  explicit ScannerTarget(oqa::IAllocator* allocator = nullptr)
      : path(allocator), lastCheckedPath(allocator) {}

  std::uint32_t kind = 0;         // 1 an area the product chose, 2 a folder of the command line
  std::uint32_t targetClass = 0;  // 4 the root file system and folders, 3 mounted volumes
  oqa::types::u16string_t path;
  std::uint8_t reserved[16] = {};
  bool systemArea = false;
  std::uint32_t resumeState = 0;  // 0 new, 1 duplicate, 2 resumed
  std::uint32_t resumeClass = 0;
  oqa::types::u16string_t lastCheckedPath;
};

// One planned scanner. Copying copies its texts; scannerData is copied as plain bytes.
struct ScannerInfo {
  explicit ScannerInfo(oqa::IAllocator* allocator = nullptr) : target(allocator) {}

  std::uint32_t osScannerType = 0;  // 1 the running system, 2 another installed system
  std::uint32_t scannerType = 0;    // 1 memory, 2 startup, 3 boot, 4 custom, 5 EFI
  std::uint8_t scannerData[32] = {};
  ScannerTarget target;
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

namespace zeph::client {

// The business logic's commands, from the client's main loop and, for StopTask and
// PrepareToOsReboot, from the interface module's own thread too.
class IProgramController : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x433a5306;
  // reserved is not read; the new task's id goes to *task_id.
  virtual oqa::result_t StartMalwareScanTask(const malware_scan::_TaskParameters& parameters,
                                             std::uintptr_t reserved, std::uint32_t* task_id) = 0;
  virtual oqa::result_t StartAnomalyDetectionTask(malware_scan::IScanEventObserver*& observer,
                                                  std::uintptr_t reserved,
                                                  std::uint32_t* task_id) = 0;
  virtual oqa::result_t StopTask(const std::uint32_t& task_id) = 0;
  // Called when the desktop session asks to end, for a reboot or a shut-down; 0.
  virtual oqa::result_t PrepareToOsReboot() = 0;

 protected:
  ~IProgramController() = default;
};

}  // namespace zeph::client
