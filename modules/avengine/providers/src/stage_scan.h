// Scans one object through a stage locator: one engine I/O context per object, with progress
// and yield between objects.
#pragma once

#include <cstdint>
#include <string>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/objptr.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/tracer/itracer.h"
#include "modules/api/avengine/callbacks.h"
#include "modules/api/avengine/engine.h"
#include "modules/api/startup_scanner/callbacks.h"

namespace avengine::providers {

class StageScan {
 public:
  // settings: the request's record, copied for every object (may be null).
  StageScan(oqa::IServiceLocator* stage, const ProcessSettings* settings, oqa::ITracer* tracer,
            const char* tag);

  // 0, or the engine's code when the facade is missing.
  oqa::result_t Begin();
  // Scans io as path with the object type; a failed object is logged, not fatal.
  void ScanObject(oqa::IIO* io, const std::string& path, std::uint32_t type);
  // 0x80000051 when the stage asked to stop.
  oqa::result_t Yield();
  void Progress(std::uint32_t done, std::uint32_t total);

 private:
  oqa::IServiceLocator* stage_;
  const ProcessSettings* settings_;
  oqa::ITracer* tracer_;
  const char* tag_;
  oqa::objptr_t<IEngine> engine_;
  oqa::objptr_t<IYieldHandler> yield_;
  oqa::objptr_t<startup_scanner::IProgressCallback> progress_;
};

}  // namespace avengine::providers
