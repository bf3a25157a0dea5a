// The scan stage of the disks' master and volume boot records: the engine-side boot scanner
// finds and scans them through the stage locator; a cure scans a record again in cure mode, and
// a record's I/O is opened read-only through the engine-side disk factory. Boot records are
// never written, restored or cleaned up.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "source/avs/scanner.h"

namespace zeph::avs {

class BootScanner : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                    public oqa::Implements<IScanner> {
 public:
  // Takes the allocator and the tracer from the factory's locator.
  explicit BootScanner(oqa::IServiceLocator* locator);
  ~BootScanner();
  BootScanner(const BootScanner&) = delete;
  BootScanner& operator=(const BootScanner&) = delete;

  // 0x80000046 for OS scanner type 0. May be called again; the new type replaces the old one.
  oqa::result_t Init(const ScannerParameters& parameters);

  std::int32_t GetOsScannerType() override;
  std::uint8_t GetScannerType() override;
  oqa::result_t GetParameters(ScannerParameters* parameters) override;
  // Hands the whole stage to the engine-side boot scanner and answers its result.
  oqa::result_t Scan(oqa::IServiceLocator* stage) override;
  // Rescans every entry in cure mode; a failed entry does not stop the others, and the first
  // failure is the answer.
  oqa::result_t Cure(oqa::IServiceLocator* stage, const oqa::types::vector_t<CureItem>* entries,
                     const oqa::types::vector_t<oqa::objptr_t<IAvsThreat>>* threats) override;
  oqa::result_t Restore(oqa::IServiceLocator* stage,
                        const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) override;
  bool SupportsRestore() override;
  oqa::result_t Cleanup(oqa::IServiceLocator* stage,
                        const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) override;
  // Opens an MBR as its disk and a VBR as its volume, for reading only.
  oqa::result_t OpenIo(oqa::IServiceLocator* locator, const oqa::objptr_t<IAvsObject>* object,
                       oqa::IIO** io) override;

 private:
  bool initialized_ = false;
  std::int32_t os_scanner_type_ = kOsScannerUnknown;
};

}  // namespace zeph::avs
