// The engine-side boot scanner: the first 64 KiB of every disk (MBR) and partition (VBR),
// scanned through the stage locator. Boot records are reported, never written.
#include <ios>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/tracer/trace_stream.h"
#include "engine_files.h"
#include "modules/api/providers/scanners.h"
#include "providers_internal.h"
#include "stage_scan.h"

namespace avengine::providers {

namespace rc = oqa::rc;
using oqa::result_t;

// Scans the start of the disks and partitions that EnumerateBootRecords finds under the configured
// roots. Scan builds a StageScan from the caller's stage and request, then opens each record
// read-only through the disk factory, passes it to ScanObject and reports progress. A device that
// can't be opened costs a trace line and the loop goes on, while a cancel ends the scan.
#define BOOT_TAG "zph: avengine: boot: "

namespace {

class BootScanner : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                    public oqa::Implements<IBootScanner> {
 public:
  using ObjectRootEx::ObjectRootEx;

  result_t Scan(oqa::IServiceLocator* stage, const BootScanRequest* request,
                std::uint32_t* out) override try {
    if (out) *out = 0;
    if (!stage || !request) return rc::kInvalidArgument;
    StageScan scan(stage, request->settings, GetTracer(), BOOT_TAG);
    result_t r = scan.Begin();
    if (oqa::Failed(r)) return r;

    oqa::objptr_t<oqa::IDiskFactory> disks;
    r = CreateDiskFactory(GetServiceLocator(), reinterpret_cast<oqa::IObject**>(disks.put()));
    if (oqa::Failed(r)) return r;
    const auto records = EnumerateBootRecords(CurrentRoots());
    const auto total = static_cast<std::uint32_t>(records.size());
    std::uint32_t done = 0;
    for (const BootRecord& record : records) {
      // Asked before the device is opened, so a cancel takes effect between two records.
      if (scan.Yield() == rc::kCancelled) return rc::kCancelled;
      const auto wide = ToUtf16Path(record.path);
      oqa::objptr_t<oqa::IIO> io;
      // Type 3 is a whole disk, type 2 a partition. The factory compares the type as well as the
      // path, so the wrong call would end in kNotFound.
      r = record.type == 3 ? disks->OpenPhysicalDrive(wide.c_str(), oqa::kAccessRead, io.put())
                           : disks->OpenLogicalDrive(wide.c_str(), oqa::kAccessRead, io.put());
      if (oqa::Succeeded(r)) {
        scan.ScanObject(io.get(), record.path, record.type);
      } else {
        OQA_TRACE(GetTracer(), oqa::tracer::kTraceError)
            << BOOT_TAG "Can't open <" << record.path.c_str() << "> with error 0x" << std::hex << r;
      }
      // Counts records that failed to open too, so done still reaches total: three records with
      // one unreadable report 1, 2 and 3 of 3.
      scan.Progress(++done, total);
    }
    if (total == 0) {
      OQA_TRACE(GetTracer(), oqa::tracer::kTraceWarning) << BOOT_TAG "No disks found";
    }
    return rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(GetTracer(), BOOT_TAG)
};

}  // namespace

result_t CreateBootScanner(oqa::IServiceLocator* locator, oqa::IObject** out) {
  return oqa::CreateObject<BootScanner>(locator, oqa::IObject::kIid, reinterpret_cast<void**>(out));
}

}  // namespace avengine::providers
