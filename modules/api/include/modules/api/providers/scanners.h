// The engine-side boot-sector and startup-object scanners as the program's scanners call them,
// and the requests they take.
#pragma once

#include <cstddef>
#include <cstdint>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/iobject.h"
#include "component/oqa/rtl/objptr.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/types/vector.h"
#include "modules/api/avengine/records.h"

namespace zeph::avs {

// Request flag bits shared by the boot and startup scans.
inline constexpr std::uint32_t kRequestActiveDisinfection = 0x1;
inline constexpr std::uint32_t kRequestLowPriority = 0x2;
// Set in every startup scan request; its meaning is the startup scanner's.
inline constexpr std::uint32_t kRequestStartupScan = 0x4;
// Set in a cleanup request when active disinfection is on.
inline constexpr std::uint32_t kCleanupActiveDisinfection = 0x1;

struct BootScanRequest {
  std::uint32_t flags = 0;
  std::uint32_t reserved = 0;
  const avengine::ProcessSettings* settings = nullptr;
};
static_assert(sizeof(BootScanRequest) == 16 && offsetof(BootScanRequest, flags) == 0 &&
              offsetof(BootScanRequest, settings) == 8);

struct StartupScanRequest {
  static constexpr std::uint32_t kSize = 24;
  std::uint32_t size = kSize;
  std::uint32_t flags = kRequestStartupScan;
  std::uint64_t reserved = 0;
  const avengine::ProcessSettings* settings = nullptr;
};
static_assert(sizeof(StartupScanRequest) == 24 && offsetof(StartupScanRequest, flags) == 4 &&
              offsetof(StartupScanRequest, reserved) == 8 &&
              offsetof(StartupScanRequest, settings) == 16);

struct CleanupRequest {
  static constexpr std::uint32_t kSize = 16;
  std::uint32_t size = kSize;
  std::uint32_t flags = 0;
  std::uint64_t reserved = 0;
};
static_assert(sizeof(CleanupRequest) == 16 && offsetof(CleanupRequest, flags) == 4 &&
              offsetof(CleanupRequest, reserved) == 8);

}  // namespace zeph::avs

namespace avengine {

// The key under which the scanners ask for the boot and startup scanners and the engine-side
// file and disk factories.
inline constexpr oqa::service_id_t kScannerServiceKey = 0x9d137f53;
// The key under which the custom scanners ask for the startup scanner to clean up.
inline constexpr oqa::service_id_t kCleanupServiceKey = 0x9ce93f2d;

// The engine side reads the program's records under the program's names.
using zeph::avs::BootScanRequest;
using zeph::avs::CleanupRequest;
using zeph::avs::kRequestActiveDisinfection;
using zeph::avs::kRequestLowPriority;
using zeph::avs::StartupScanRequest;

// Finds the master and volume boot records of the disks and scans each through the stage.
class IBootScanner : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xfa2f9144;
  // *out is set to 0 and not otherwise used.
  virtual oqa::result_t Scan(oqa::IServiceLocator* stage, const BootScanRequest* request,
                             std::uint32_t* out) = 0;

 protected:
  ~IBootScanner() = default;
};

}  // namespace avengine

namespace startup_scanner {

// Cleanup notification kinds.
enum CleanupKind : std::uint32_t {
  kCleanupDeleted = 0,
  kCleanupDeleteFailed = 1,
  kCleanupCured = 2,
  kCleanupCureFailed = 3,
  kCleanupRestored = 4,
  kCleanupRestoreFailed = 5,
};

using IoList = oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>;

// Enumerates and scans the startup objects; disables the entries that start a threat.
class IStartupScanner : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x02d3c52d;
  virtual oqa::result_t Scan(oqa::IServiceLocator* stage, oqa::IObject* reserved,
                             const avengine::StartupScanRequest* request) = 0;
  virtual oqa::result_t Reserved4() = 0;
  virtual oqa::result_t Reserved5() = 0;
  virtual oqa::result_t Reserved6() = 0;
  virtual oqa::result_t Reserved7() = 0;
  virtual oqa::result_t Cleanup(oqa::IServiceLocator* locator, const IoList* ios,
                                std::uint64_t reserved,
                                const avengine::CleanupRequest* request) = 0;

 protected:
  ~IStartupScanner() = default;
};

}  // namespace startup_scanner
