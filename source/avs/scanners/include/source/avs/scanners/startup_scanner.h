// The scan stage of the system's startup objects: the engine-side startup scanner enumerates,
// scans and cleans them up through the locators it is given; this class prepares its requests,
// cures an object by scanning it again in cure mode, puts back the backup images of
// system-critical objects and opens a startup object's file for reading.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "source/avs/scanner.h"
#include "source/avs/scanners/parameters_object_state.h"

namespace zeph::avs {

class StartupScanner : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                       public oqa::Implements<IScanner> {
 public:
  // Takes the allocator and the tracer from the factory's locator.
  explicit StartupScanner(oqa::IServiceLocator* locator);
  ~StartupScanner();
  StartupScanner(const StartupScanner&) = delete;
  StartupScanner& operator=(const StartupScanner&) = delete;

  // 0x80000046 for OS scanner type 0, and for type 2 without the other system's object. May be
  // called again; the new values replace the old ones.
  oqa::result_t Init(const ScannerParameters& parameters, oqa::IObject* object);

  std::int32_t GetOsScannerType() override;
  std::uint8_t GetScannerType() override;
  oqa::result_t GetParameters(ScannerParameters* parameters) override;
  // Hands the whole stage to the engine-side startup scanner and answers its result.
  oqa::result_t Scan(oqa::IServiceLocator* stage) override;
  // Rescans every entry in cure mode; a failed entry does not stop the others, and the first
  // failure is the answer.
  oqa::result_t Cure(oqa::IServiceLocator* stage, const oqa::types::vector_t<CureItem>* entries,
                     const oqa::types::vector_t<oqa::objptr_t<IAvsThreat>>* threats) override;
  // Puts back each object's backup image and notifies the restore locator of every object whose
  // path is known; 0 whatever became of the single objects.
  oqa::result_t Restore(oqa::IServiceLocator* stage,
                        const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) override;
  bool SupportsRestore() override;
  // Hands the objects to the engine-side startup scanner, which disables the entries that start
  // them, and answers its result.
  oqa::result_t Cleanup(oqa::IServiceLocator* stage,
                        const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) override;
  // Opens a startup object's file for reading through the engine-side file factory.
  oqa::result_t OpenIo(oqa::IServiceLocator* locator, const oqa::objptr_t<IAvsObject>* object,
                       oqa::IIO** io) override;

 private:
  ParametersObjectState state_;
};

}  // namespace zeph::avs
