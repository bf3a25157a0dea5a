// The scan stage of the files the computer's EFI boot variables load, on another installed
// system: the engine-side EFI boot enumerator lists the variables and the places each file may
// be, the universal file-system provider opens them, and each file that exists is scanned in an
// I/O scan context of the stage. Cures scan the files again in cure mode; restore and clean-up
// are not supported.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "modules/api/avengine/records.h"
#include "modules/api/providers/efi.h"
#include "modules/api/providers/file_system.h"
#include "source/avs/scanner.h"

namespace zeph::avs {

class EfiScanner : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                   public oqa::Implements<IScanner> {
 public:
  // Takes the allocator and the tracer from the factory's locator, which later gives the
  // enumerator and the file provider.
  explicit EfiScanner(oqa::IServiceLocator* locator) : ObjectRootEx(locator) {}
  EfiScanner(const EfiScanner&) = delete;
  EfiScanner& operator=(const EfiScanner&) = delete;

  // Makes the boot-variable enumerator and takes the universal file-system provider from the
  // own locator; a second Init replaces both.
  oqa::result_t Init();

  std::int32_t GetOsScannerType() override;
  std::uint8_t GetScannerType() override;
  oqa::result_t GetParameters(ScannerParameters* parameters) override;
  // Scans every candidate file of every variable; a variable whose name or candidates cannot be
  // read ends the stage with that code, a file that cannot be opened or scanned does not.
  oqa::result_t Scan(oqa::IServiceLocator* stage) override;
  // Rescans every entry in cure mode; failures are logged and the answer is 0.
  oqa::result_t Cure(oqa::IServiceLocator* stage, const oqa::types::vector_t<CureItem>* entries,
                     const oqa::types::vector_t<oqa::objptr_t<IAvsThreat>>* threats) override;
  oqa::result_t Restore(oqa::IServiceLocator* stage,
                        const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) override;
  bool SupportsRestore() override;
  oqa::result_t Cleanup(oqa::IServiceLocator* stage,
                        const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) override;
  // Opens a file object for reading through the universal file-system provider.
  oqa::result_t OpenIo(oqa::IServiceLocator* locator, const oqa::objptr_t<IAvsObject>* object,
                       oqa::IIO** io) override;

 private:
  oqa::result_t ScanVariable(oqa::IServiceLocator* stage, const avengine::ScanIoSettings& settings,
                             avengine::IEfiBootVariable* variable);
  // Scans io as the file at path with a copy of the settings that names it.
  oqa::result_t ScanFile(oqa::IServiceLocator* locator, oqa::IIO* io,
                         const oqa::types::u16string_t& path,
                         const avengine::ScanIoSettings& settings);
  oqa::result_t ReportProgress(oqa::IServiceLocator* stage);

  bool initialized_ = false;
  oqa::objptr_t<avengine::IEfiBootEnumerator> enumerator_;
  oqa::objptr_t<avengine::IUniversalFsProvider> files_;
  std::uint64_t processed_ = 0;  // variables of the current scan done so far
  std::uint64_t count_ = 0;      // variables the enumerator reported for it
};

}  // namespace zeph::avs
