// The boot scanner: the engine-side boot scanner does the stage, one I/O scan context of the cure
// locator per record does the cure, and the engine-side disk factory opens records read-only.
#include "source/avs/scanners/boot_scanner.h"

#include <ios>

#include "component/oqa/tracer/trace_stream.h"
#include "modules/api/providers/scanners.h"
#include "scanner_support.h"
#include "source/avs/avs_object.h"
#include "system_scan_support.h"

namespace zeph::avs {
namespace {

// Serves boot records to the scanner framework: it scans them, cures them and opens them for
// reading. BuildBootScanner constructs the object and runs Init, which stores the OS scanner type
// and raises the flag that Scan, Cure and OpenIo test before anything else. Scan borrows the
// engine's scanner from the stage and feeds it the settings that RunSystemScan supplies, while
// Cure hands its entries to CureByRescan. OpenIo turns an MBR or VBR object into an open physical
// or logical drive. Restoring is not supported, so Restore and Cleanup both end in the shared
// refusal.
#define BOOT_TAG "zph: boot: "

}  // namespace

// The lambda dereferences request.parameters, so the pointer has to be non-null by the time
// BuildScanner calls Init.
oqa::result_t BuildBootScanner(const ScannerBuildRequest& request, IScanner** out,
                               ScannerBuildStep* step) {
  return BuildScanner<BootScanner>(
      request, out, step, [&](BootScanner& scanner) { return scanner.Init(*request.parameters); });
}

BootScanner::BootScanner(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << BOOT_TAG "BootScanner " << static_cast<const void*>(this) << " was created";
}

BootScanner::~BootScanner() {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << BOOT_TAG "BootScanner " << static_cast<const void*>(this) << " was destroyed";
}

oqa::result_t BootScanner::Init(const ScannerParameters& parameters) {
  // An unknown type is turned down before any field changes, so a first Init that fails leaves the
  // scanner uninitialized.
  if (parameters.osScannerType == kOsScannerUnknown) return oqa::rc::kInvalidArgument;
  os_scanner_type_ = parameters.osScannerType;
  initialized_ = true;
  return oqa::rc::kOk;
}

std::int32_t BootScanner::GetOsScannerType() { return os_scanner_type_; }

std::uint8_t BootScanner::GetScannerType() { return kScannerBoot; }

oqa::result_t BootScanner::GetParameters(ScannerParameters* parameters) {
  return ReportScannerTypes(initialized_, os_scanner_type_, kScannerBoot, parameters);
}

oqa::result_t BootScanner::Scan(oqa::IServiceLocator* stage) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  if (!stage) return oqa::rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  try {
    OQA_TRACE(tracer, kTraceInfo) << BOOT_TAG
        "================ Scan boot sectors =========================";
    oqa::objptr_t<avengine::IBootScanner> service;
    // The service comes from the stage and not from the scanner's own locator. OpenIo uses the
    // same key for the disk factory; the requested interface tells the two apart.
    oqa::result_t r = oqa::GetServiceAs(stage, avengine::kScannerServiceKey, service);
    if (oqa::Failed(r))
      return LogFailureCode(tracer, BOOT_TAG "Can't query boot scanner with error 0x", r);
    return RunSystemScan(tracer, BOOT_TAG, stage, GetServiceLocator(),
                         [&](const SystemScanSettings& settings) {
                           // The request lives on the lambda's stack and only points at the
                           // settings, so both are valid for the length of this one call.
                           BootScanRequest request;
                           request.flags = settings.flags;
                           request.settings = &settings.scanIo;
                           // The engine's call needs somewhere to write, but the value is dropped;
                           // only the status travels back.
                           std::uint32_t out = 0;
                           return service->Scan(stage, &request, &out);
                         });
  }
  SCANNER_CATCH_ALL_RETURN(tracer, BOOT_TAG, 189)
}

oqa::result_t BootScanner::Cure(oqa::IServiceLocator* stage,
                                const oqa::types::vector_t<CureItem>* entries,
                                const oqa::types::vector_t<oqa::objptr_t<IAvsThreat>>*) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  // An empty list is an invalid argument here, not a cure with nothing to do. The threat list has
  // no parameter name because the cure works from the entries alone.
  if (!stage || !entries || entries->empty()) return oqa::rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  try {
    // The tag is joined to each text as adjacent literals, which works only while BOOT_TAG is a
    // macro that expands to a string literal.
    static constexpr RescanCureTexts kTexts = {
        BOOT_TAG "Can't query avengine with error 0x",
        BOOT_TAG "Can't create avengine context with error 0x",
        BOOT_TAG "Scan IO ended with error 0x",
    };
    return CureByRescan(tracer, stage, *entries, kTexts);
  }
  SCANNER_CATCH_ALL_RETURN(tracer, BOOT_TAG, 243)
}

oqa::result_t BootScanner::Restore(oqa::IServiceLocator* stage,
                                   const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) {
  return RefuseObjectList(initialized_, stage, ios);
}

bool BootScanner::SupportsRestore() { return false; }

// Cleanup takes its answer from Restore, so a change to Restore changes both.
oqa::result_t BootScanner::Cleanup(oqa::IServiceLocator* stage,
                                   const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) {
  return Restore(stage, ios);
}

oqa::result_t BootScanner::OpenIo(oqa::IServiceLocator* locator,
                                  const oqa::objptr_t<IAvsObject>* object, oqa::IIO** io) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  // The last object check looks inside the pointer: an empty smart pointer is refused too. These
  // early returns leave *io untouched, while later failures leave it null.
  if (!locator || !object || !*object || !io) return oqa::rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  try {
    *io = nullptr;
    const std::uint32_t type = (*object)->GetObjectType();
    // Other object types are stopped here, so the choice below can treat whatever is not a VBR as
    // an MBR.
    if (type != kObjectMbr && type != kObjectVbr) {
      OQA_TRACE(tracer, kTraceError)
          << BOOT_TAG "Invalid object type <" << GetObjectTypeName(type) << "> for boot scanner";
      return oqa::rc::kInvalidArgument;
    }
    oqa::types::u16string_t path(GetAllocator());
    oqa::result_t r = (*object)->GetPath(&path);
    if (oqa::Failed(r))
      return LogFailureCode(tracer, BOOT_TAG "Can't get object path with error 0x", r);
    oqa::objptr_t<oqa::IDiskFactory> disks;
    r = oqa::GetServiceAs(locator, avengine::kScannerServiceKey, disks);
    if (oqa::Failed(r))
      return LogFailureCode(tracer, BOOT_TAG "Can't query disk factory with error 0x", r);
    // Read access only: no path of this program opens a disk or a volume for writing.
    oqa::objptr_t<oqa::IIO> drive;
    // A VBR belongs to a volume and an MBR to a whole disk, hence the two ways to open. The local
    // pointer owns the drive until success, when detach passes that reference to the caller.
    if (type == kObjectVbr) {
      r = disks->OpenLogicalDrive(path.c_str(), oqa::kAccessRead, drive.put());
    } else {
      r = disks->OpenPhysicalDrive(path.c_str(), oqa::kAccessRead, drive.put());
    }
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError)
          << (type == kObjectVbr ? BOOT_TAG "Can't open logical drive <"
                                 : BOOT_TAG "Can't open physical drive <")
          << path.c_str() << "> with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
    *io = drive.detach();
    return oqa::rc::kOk;
  }
  SCANNER_CATCH_ALL_RETURN(tracer, BOOT_TAG, 365)
}

}  // namespace zeph::avs
