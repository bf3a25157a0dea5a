// What the boot and startup scanners share: the request settings of their engine-side scans, and
// the cure of their objects by scanning each again in cure mode.
#pragma once

#include <cstdint>
#include <functional>

#include "component/oqa/services/service_locator.h"
#include "component/oqa/tracer/itracer.h"
#include "component/oqa/types/vector.h"
#include "modules/api/avengine/records.h"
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

}  // namespace zeph::avs
