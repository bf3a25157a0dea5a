// The scan stage of system memory: the engine's kernel-memory context does the walk; for a cure
// it is told the paths of the memory threats the user chose. The scanner cannot restore, clean
// up or reopen objects.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "source/avs/scanner.h"
#include "source/avs/scanners/parameters_object_state.h"

namespace zeph::avs {

class MemoryScanner : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                      public oqa::Implements<IScanner> {
 public:
  // Takes the allocator and the tracer from the factory's locator.
  explicit MemoryScanner(oqa::IServiceLocator* locator);
  ~MemoryScanner();
  MemoryScanner(const MemoryScanner&) = delete;
  MemoryScanner& operator=(const MemoryScanner&) = delete;

  // 0x80000046 for OS scanner type 0, and for type 2 without the other system's object. May be
  // called again; the new values replace the old ones.
  oqa::result_t Init(const ScannerParameters& parameters, oqa::IObject* object);

  std::int32_t GetOsScannerType() override;
  std::uint8_t GetScannerType() override;
  oqa::result_t GetParameters(ScannerParameters* parameters) override;
  oqa::result_t Scan(oqa::IServiceLocator* stage) override;
  // Works on the threats; the cure entries only have to be there.
  oqa::result_t Cure(oqa::IServiceLocator* stage, const oqa::types::vector_t<CureItem>* entries,
                     const oqa::types::vector_t<oqa::objptr_t<IAvsThreat>>* threats) override;
  oqa::result_t Restore(oqa::IServiceLocator* stage,
                        const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) override;
  bool SupportsRestore() override;
  oqa::result_t Cleanup(oqa::IServiceLocator* stage,
                        const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) override;
  oqa::result_t OpenIo(oqa::IServiceLocator* locator, const oqa::objptr_t<IAvsObject>* object,
                       oqa::IIO** io) override;

 private:
  ParametersObjectState state_;
};

}  // namespace zeph::avs
