// The settings records the scanners make from the settings manager's 224-byte process settings:
// the 232-byte scan I/O settings that the engine-side boot and startup scanners take (the one
// conversion both scans use), and the engine's own form of the process settings.
#pragma once

#include <cstdint>

#include "component/oqa/services/service_locator.h"
#include "modules/api/avengine/records.h"

namespace zeph {
struct AvengineSettings;
}  // namespace zeph

namespace zeph::avs {

// The processing modes the scanners set: boot, startup and EFI objects, and an object scanned
// again to cure it.
inline constexpr std::uint32_t kProcessingModeSystemObjects = 5;
inline constexpr std::uint32_t kProcessingModeCure = 8;

// Overwrites *out with the scan I/O settings of the process settings: the object path decoded as
// well-formed UTF-8 (empty when it is not), type to hexelvl, hflag, hscrlvl, process-settings
// offsets 96 and 100 at 216 and 220, processing mode 5, everything else 0 or empty. The texts use
// the locator's allocator. 0x80000046 for a null locator or out pointer or process settings whose
// size is not 224, 0x80000041 when the path cannot be stored.
oqa::result_t ConvertToScanIoSettings(oqa::IServiceLocator* locator,
                                      const AvengineSettings& process,
                                      avengine::ProcessSettings* out) noexcept;

// The process settings as the engine's I/O scan contexts take them: the same record under the
// engine's name, every field copied.
avengine::ScanIoSettings ToEngineScanSettings(const AvengineSettings& process);

}  // namespace zeph::avs
