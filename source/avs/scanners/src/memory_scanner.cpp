// The memory scanner: one kernel-memory context of the engine per scan or cure, created on
// behalf of the stage locator so that everything the engine finds reaches the scanning service.
#include "source/avs/scanners/memory_scanner.h"

#include <ios>

#include "component/oqa/tracer/trace_stream.h"
#include "component/oqa/types/property_bag.h"
#include "modules/api/avengine/engine.h"
#include "scanner_support.h"
#include "source/avs/avs_threat.h"
#include "source/stores/settings_manager.h"

namespace zeph::avs {
namespace {

#define MEMORY_TAG "zph: memory: "

// What one Scan or Cure holds for its length; the members go in reverse order.
struct MemoryStageServices {
  // Declared first so that it is released last: the context goes first, and the engine that made
  // it is still there.
  oqa::objptr_t<avengine::IEngine> engine;
  oqa::objptr_t<ISettingsManager> settings;
  oqa::objptr_t<oqa::IPropertyBag> bag;
  oqa::objptr_t<avengine::IKernelMemoryContext> context;
};

// The engine and the settings manager of the stage, and an empty creation bag.
oqa::result_t GetMemoryStageServices(oqa::ITracer* tracer, oqa::IServiceLocator* stage,
                                     const char* bag_failure_text, MemoryStageServices& services) {
  // Stops at the first service that is missing. Whatever was already obtained stays in services
  // and is released with the caller's struct.
  oqa::result_t r = oqa::GetServiceAs(stage, avengine::kEngineServiceKey, services.engine);
  if (oqa::Failed(r))
    return LogFailureCode(tracer, MEMORY_TAG "Can't query avengine with error 0x", r);
  r = oqa::GetServiceAs(stage, kSettingsManagerClassId, services.settings);
  if (oqa::Failed(r)) {
    return LogFailureCode(tracer, MEMORY_TAG "Can't query settings manager with error 0x", r);
  }
  r = oqa::CreatePropertyBag(nullptr, oqa::IPropertyBag::kIid, services.bag.put_void());
  // The text comes from the caller, because Scan and Cure word this failure differently.
  if (oqa::Failed(r)) return LogFailureCode(tracer, bag_failure_text, r);
  return oqa::rc::kOk;
}

// Takes a ready-made value since the callers store different types under the same property: Scan
// an unsigned set of flags, Cure a signed 1.
oqa::result_t PutMemoryContextFlags(oqa::ITracer* tracer, oqa::IPropertyBag* bag,
                                    const oqa::PropertyValue& value) {
  const oqa::result_t r = bag->SetProperty(avengine::kPropertyMemoryContextFlags, &value);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << MEMORY_TAG "Can't put context property 0x" << std::hex
        << avengine::kPropertyMemoryContextFlags << " with error 0x" << static_cast<unsigned>(r);
  }
  return r;
}

oqa::result_t CreateMemoryContext(oqa::ITracer* tracer, oqa::IServiceLocator* stage,
                                  MemoryStageServices& services) {
  // The stage goes in as the context's locator, which is how the engine reaches the stage's
  // services while it works. The bag is read here, so properties have to be put in before this
  // call.
  const oqa::result_t r = services.engine->CreateContext(
      stage, services.bag.get(), avengine::IKernelMemoryContext::kIid, services.context.put_void());
  if (oqa::Failed(r)) {
    // Leaves the pointer empty whatever the failed call stored in it, so that nothing later uses
    // it as a context.
    services.context.attach(nullptr);
    return LogFailureCode(tracer, MEMORY_TAG "Can't create avengine context with error 0x", r);
  }
  return oqa::rc::kOk;
}

}  // namespace

oqa::result_t BuildMemoryScanner(const ScannerBuildRequest& request, IScanner** out,
                                 ScannerBuildStep* step) {
  // Creation and error reporting are left to BuildScanner; the callback supplies the step that is
  // special to this scanner, Init with the request's own object.
  return BuildScanner<MemoryScanner>(request, out, step, [&](MemoryScanner& scanner) {
    return scanner.Init(*request.parameters, request.parameters->object.get());
  });
}

MemoryScanner::MemoryScanner(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << MEMORY_TAG "MemoryScanner " << static_cast<const void*>(this) << " was created";
}

MemoryScanner::~MemoryScanner() {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << MEMORY_TAG "MemoryScanner " << static_cast<const void*>(this) << " was destroyed";
}

// The parameters are kept in state_, which Scan, Cure, Restore and OpenIo consult before they do
// anything else.
oqa::result_t MemoryScanner::Init(const ScannerParameters& parameters, oqa::IObject* object) {
  return state_.Init(parameters, object);
}

std::int32_t MemoryScanner::GetOsScannerType() { return state_.os_scanner_type(); }

std::uint8_t MemoryScanner::GetScannerType() { return kScannerMemory; }

oqa::result_t MemoryScanner::GetParameters(ScannerParameters* parameters) {
  return state_.Report(kScannerMemory, parameters);
}

// Runs one scan of system memory on the calling thread and answers the engine's own status.
// Everything it needs is fetched from the stage on each call, so no engine object outlives the
// scan.
oqa::result_t MemoryScanner::Scan(oqa::IServiceLocator* stage) {
  if (!state_.initialized()) return oqa::rc::kNotInitialized;
  if (!stage) return oqa::rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  try {
    OQA_TRACE(tracer, kTraceInfo) << MEMORY_TAG
        "================ Scan system memory ========================";
    MemoryStageServices services;
    oqa::result_t r = GetMemoryStageServices(
        tracer, stage, MEMORY_TAG "Can't get create context property bag with error 0x", services);
    if (oqa::Failed(r)) return r;
    // The flags are collected from the settings at each scan, so a changed setting takes effect
    // with the next one. With both settings on, the two bits are joined in one value.
    std::uint32_t flags = 0;
    if (services.settings->GetActiveDisinfection())
      flags |= avengine::kMemoryFlagActiveDisinfection;
    if (services.settings->GetLowScanPriority()) flags |= avengine::kMemoryFlagLowPriority;
    // With neither setting on, the property is left out of the bag instead of being stored as 0.
    if (flags != 0) {
      r = PutMemoryContextFlags(tracer, services.bag.get(), oqa::PropertyValue::FromUInt32(flags));
      if (oqa::Failed(r)) return r;
    }
    r = CreateMemoryContext(tracer, stage, services);
    if (oqa::Failed(r)) return r;
    OQA_TRACE(tracer, kTraceInfo) << MEMORY_TAG "Scan started";
    // Blocks until the engine is done. The status is traced as it is and returned unchanged, so
    // failures and positive answers both reach the caller.
    r = services.context->Scan();
    OQA_TRACE(tracer, kTraceInfo) << MEMORY_TAG "Scan finished with status 0x" << std::hex
                                  << static_cast<unsigned>(r);
    return r;
  }
  SCANNER_CATCH_ALL_RETURN(tracer, MEMORY_TAG, 205)
}

// Cures the chosen threats: their paths are gathered in a fresh memory context, whose Scan then
// does the work. The entries have to be present and not empty, but what is cured is decided by the
// threats.
oqa::result_t MemoryScanner::Cure(oqa::IServiceLocator* stage,
                                  const oqa::types::vector_t<CureItem>* entries,
                                  const oqa::types::vector_t<oqa::objptr_t<IAvsThreat>>* threats) {
  if (!state_.initialized()) return oqa::rc::kNotInitialized;
  if (!stage || !entries || entries->empty() || !threats) return oqa::rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  try {
    OQA_TRACE(tracer, kTraceInfo) << MEMORY_TAG
        "================ Cure system memory ========================";
    // A memory context given no path cures every curable detection: the user chose none here.
    if (threats->empty()) return oqa::rc::kOk;
    MemoryStageServices services;
    oqa::result_t r = GetMemoryStageServices(
        tracer, stage, MEMORY_TAG "Can't create context property bag with error 0x", services);
    if (oqa::Failed(r)) return r;
    // Unlike Scan, a cure passes on just the disinfection setting; the low-priority setting isn't
    // consulted.
    if (services.settings->GetActiveDisinfection()) {
      r = PutMemoryContextFlags(tracer, services.bag.get(), oqa::PropertyValue::FromInt32(1));
      if (oqa::Failed(r)) return r;
    }
    r = CreateMemoryContext(tracer, stage, services);
    if (oqa::Failed(r)) return r;
    oqa::objptr_t<avengine::ICureKernelMemoryContext> cure;
    // The cure interface is a second face of the same context, so the paths added through it apply
    // to the context created above.
    r = oqa::QueryInterfaceAs(services.context.get(), cure);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << MEMORY_TAG "Can't query ICureKernelMemoryContext ";
      return r;
    }
    // All paths are added before the cure starts. A null threat, an unreadable path or a refused
    // one returns from inside the loop, so a cure runs either with the complete list or not at
    // all.
    for (const oqa::objptr_t<IAvsThreat>& threat : *threats) {
      // A new string for each threat, so no text of the previous path can remain in it.
      oqa::types::u16string_t path(GetAllocator());
      r = threat ? threat->GetObjectPath(&path) : oqa::rc::kInvalidArgument;
      if (oqa::Failed(r)) {
        return LogFailureCode(tracer, MEMORY_TAG "Can't get path of threat with status 0x", r);
      }
      r = cure->AddCurePath(path.c_str());
      if (oqa::Failed(r)) {
        OQA_TRACE(tracer, kTraceError)
            << MEMORY_TAG "Can't add threat path <" << path.c_str() << "> with status 0x"
            << std::hex << static_cast<unsigned>(r);
        return r;
      }
    }
    OQA_TRACE(tracer, kTraceInfo) << MEMORY_TAG "Cure started";
    // Starts the cure of the added paths and blocks until it ends; its status is returned as it
    // came.
    r = cure->Scan();
    OQA_TRACE(tracer, kTraceInfo) << MEMORY_TAG "Cure finished with status 0x" << std::hex
                                  << static_cast<unsigned>(r);
    return r;
  }
  SCANNER_CATCH_ALL_RETURN(tracer, MEMORY_TAG, 328)
}

oqa::result_t MemoryScanner::Restore(oqa::IServiceLocator* stage,
                                     const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) {
  // Memory has no files to put back, so the list is handed to the shared refusal, which also gets
  // the scanner's state and the stage to judge the call by.
  return RefuseObjectList(state_.initialized(), stage, ios);
}

bool MemoryScanner::SupportsRestore() { return false; }

oqa::result_t MemoryScanner::Cleanup(oqa::IServiceLocator* stage,
                                     const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) {
  // Cleanup is refused in the same way as a restore, with the same checks and answers.
  return Restore(stage, ios);
}

// Objects found in memory can't be reopened as files. The arguments are still checked first, so a
// wrong call is told apart from the refusal; a correct call gets kNotImplemented and a null io.
oqa::result_t MemoryScanner::OpenIo(oqa::IServiceLocator* locator,
                                    const oqa::objptr_t<IAvsObject>* object, oqa::IIO** io) {
  if (!state_.initialized()) return oqa::rc::kNotInitialized;
  if (!locator || !object || !*object || !io) return oqa::rc::kInvalidArgument;
  try {
    *io = nullptr;
    OQA_TRACE(GetTracer(), kTraceError) << MEMORY_TAG "Can't open io by design";
    return oqa::rc::kNotImplemented;
  }
  SCANNER_CATCH_ALL_RETURN(GetTracer(), MEMORY_TAG, 396)
}

}  // namespace zeph::avs
