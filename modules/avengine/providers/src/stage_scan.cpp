// Scans one object through a stage locator.
#include "stage_scan.h"

#include <ios>

#include "component/oqa/tracer/trace_stream.h"
#include "fs_util.h"

namespace avengine::providers {

namespace rc = oqa::rc;
using oqa::result_t;

// Runs the engine over objects one at a time, with a new context and a private copy of the
// settings for each. Begin must succeed first, because ScanObject uses the engine it fetches
// without a check. The stage, settings, tracer and tag are kept as plain pointers and must outlive
// this object.
StageScan::StageScan(oqa::IServiceLocator* stage, const ProcessSettings* settings,
                     oqa::ITracer* tracer, const char* tag)
    : stage_(stage), settings_(settings), tracer_(tracer), tag_(tag) {}

result_t StageScan::Begin() {
  const result_t r = oqa::GetServiceAs(stage_, kEngineServiceKey, engine_);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer_, oqa::tracer::kTraceError)
        << tag_ << "Can't query avengine with error 0x" << std::hex << r;
    return r;
  }
  // These two results are ignored because both callbacks are optional: Yield and Progress test for
  // null.
  oqa::GetServiceAs(stage_, 0, yield_);
  oqa::GetServiceAs(stage_, 0, progress_);
  return rc::kOk;
}

void StageScan::ScanObject(oqa::IIO* io, const std::string& path, std::uint32_t type) {
  oqa::objptr_t<IIOContext> context;
  result_t r = engine_->CreateContext(stage_, nullptr, IIOContext::kIid, context.put_void());
  if (oqa::Failed(r) || !context) {
    OQA_TRACE(tracer_, oqa::tracer::kTraceError)
        << tag_ << "Can't create avengine context with error 0x" << std::hex << r;
    return;
  }
  ProcessSettings settings;
  // A record of another size may have another layout, so it is not copied and the defaults stand.
  if (settings_ && settings_->size == ProcessSettings::kSize) settings = *settings_;
  settings.size = ProcessSettings::kSize;
  const auto wide = ToUtf16(path);
  if (wide) settings.name.assign(wide->data(), wide->size());
  settings.type = type;
  settings.procmode = 5;
  r = context->ProcessIo(io, &settings);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer_, oqa::tracer::kTraceError)
        << tag_ << "Scan of <" << path.c_str() << "> ended with error 0x" << std::hex << r;
  }
}

result_t StageScan::Yield() {
  if (!yield_) return rc::kOk;
  // Only a cancel stops the scan; other codes from the handler count as go on.
  return yield_->Yield() == rc::kCancelled ? rc::kCancelled : rc::kOk;
}

void StageScan::Progress(std::uint32_t done, std::uint32_t total) {
  if (progress_ && total != 0) progress_->OnProgress(done, total);
}

}  // namespace avengine::providers
