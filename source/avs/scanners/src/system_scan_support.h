// What the system scanners share: the request settings of the boot and startup scans, the cure of
// their objects by scanning each again in cure mode, and the restore from backups and the clean-up
// through the engine-side startup service that the startup and custom scanners offer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/objptr.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/system/filesystem.h"
#include "component/oqa/tracer/itracer.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"
#include "modules/api/avengine/records.h"
#include "modules/api/providers/scanners.h"
#include "source/avs/scanner.h"

namespace zeph::avs {

// What the boot and startup scans hand to their engine-side service besides the stage: the scan
// I/O settings and the request flags of the two switches.
struct SystemScanSettings {
  avengine::ProcessSettings scanIo;
  std::uint32_t flags = 0;
};

// Runs the engine-side scan of a boot or startup stage: reads the process settings and the
// switches from the stage's settings manager and converts the settings with the scanner's own
// locator (each failure is logged after the tag, the scanner's "zph: <name>: ", and answered),
// then logs "Scan started", hands them to scan and logs "Scan finished with status 0x" with the
// scan's result, which it answers.
oqa::result_t RunSystemScan(oqa::ITracer* tracer, const char* tag, oqa::IServiceLocator* stage,
                            oqa::IServiceLocator* own,
                            const std::function<oqa::result_t(const SystemScanSettings&)>& scan);

// The texts of a cure by rescan, each followed by the code in hexadecimal.
struct RescanCureTexts {
  const char* noEngine;   // the cure locator gives no engine
  const char* noContext;  // a context was not created
  const char* scanFailed;
};

// Scans every entry's I/O again in a fresh I/O scan context of the cure locator, with its
// settings in cure mode. A failed entry is logged and the next one is cured; the answer is the
// first failure's code, else 0. The outcomes reach the scanning service through the locator.
oqa::result_t CureByRescan(oqa::ITracer* tracer, oqa::IServiceLocator* cure,
                           const oqa::types::vector_t<CureItem>& entries,
                           const RescanCureTexts& texts);

// How a restored object's path is written into its line; null writes it as it is.
using RestoredPathText = std::string (*)(oqa::types::u16string_view path);

// Restores every object that names its path from its backup image and tells the stage's restore
// notifications (locator key 0) the object's status, restored or failed; an object without a path
// is passed over. Logs "Restore started", "Object <…> was restored" and "Restore finished" after
// the tag; a stage without the notifications is logged and answered. Paths use the allocator.
oqa::result_t RestoreFromBackups(oqa::ITracer* tracer, const char* tag, oqa::IServiceLocator* stage,
                                 oqa::IAllocator* allocator, const startup_scanner::IoList& ios,
                                 RestoredPathText shown_path);

// Hands a copy of the objects to the engine-side startup service's clean-up, with the
// active-disinfection flag of the stage's settings manager; logs "Cleanup started" and "Cleanup
// finished with status 0x" after the tag and answers the service's result. A stage without a
// settings manager is logged and answered.
oqa::result_t RunStartupCleanup(oqa::ITracer* tracer, const char* tag, oqa::IServiceLocator* stage,
                                startup_scanner::IStartupScanner* service,
                                const startup_scanner::IoList& ios);

// Opens object's file (at path, UTF-16) for reading by an action the way every action reaches its
// object: through the plain file factory's verified open from root, one component at a time
// without following a link (see oqa::filesystem::VerifiedObject; a root of "/" passes only the
// links that only root can make, and so does another root with walk oqa::kVerifiedRootLinks),
// checked against the identity kept at detection when the object has one. A refusal (0x80010119) is
// noted on the object with its reason; a missing factory is logged after the tag and answered.
oqa::result_t OpenActionIo(oqa::ITracer* tracer, const char* tag, oqa::IServiceLocator* locator,
                           const char16_t* root, const char16_t* path, IAvsObject* object,
                           const oqa::filesystem::FsCalls* calls, oqa::objptr_t<oqa::IIO>* file,
                           std::uint32_t walk = 0);

}  // namespace zeph::avs
