// What the scanning service calls of the scanners: the parameters of one scan stage, the
// scanner and its factory, and the seam through which the concrete factory is reached.
#pragma once

#include <cstdint>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/objptr.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"
#include "modules/api/avengine/records.h"
#include "modules/api/universal_path.h"

namespace zeph::avs {

class IAvsObject;
class IAvsThreat;
class IObjectScanNotifier;

enum OsScannerType : std::int32_t {
  kOsScannerUnknown = 0,
  kOsScannerActive = 1,   // the running system
  kOsScannerOffline = 2,  // another installed system
};

enum ScannerType : std::uint8_t {
  kScannerUnknown = 0,
  kScannerMemory = 1,
  kScannerStartup = 2,
  kScannerBoot = 3,
  kScannerCustom = 4,
  kScannerEfi = 5,
};

// The description of one scan stage. A copy holds its own reference to the OS explorer object.
struct ScannerParameters {
  ScannerParameters() = default;
  // Strings bound to the allocator (null: the C heap).
  explicit ScannerParameters(oqa::IAllocator* allocator)
      : target{0, oqa::types::u16string_t(allocator)}, lastCheckedPath(allocator) {}

  std::int32_t osScannerType = kOsScannerUnknown;
  std::uint8_t scannerType = kScannerUnknown;
  // The parameters object of the memory and startup scanners (for an offline scan, the other
  // system's OS object); null otherwise.
  oqa::objptr_t<oqa::IObject> object;
  // Custom scanners: kind 3 for a whole volume, else a folder the user named, and its root.
  UniversalPath target;
  std::uint32_t resumeState = 0;  // 0 new, 1 finished before, 2 stopped inside
  std::uint32_t resumeAux = 0;
  oqa::types::u16string_t lastCheckedPath;
};

// One threat selected for cure as the scanners' Cure takes it.
struct CureItem {
  oqa::objptr_t<oqa::IIO> io;
  oqa::types::u16string_t path;
  avengine::ScanIoSettings settings;
};

class IScanner : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x54374702;
  virtual std::int32_t GetOsScannerType() = 0;
  virtual std::uint8_t GetScannerType() = 0;
  // 0x8000006b before initialisation; fields a scanner does not report keep their values.
  virtual oqa::result_t GetParameters(ScannerParameters* parameters) = 0;
  virtual oqa::result_t Scan(oqa::IServiceLocator* stage) = 0;
  virtual oqa::result_t Cure(oqa::IServiceLocator* stage,
                             const oqa::types::vector_t<CureItem>* entries,
                             const oqa::types::vector_t<oqa::objptr_t<IAvsThreat>>* threats) = 0;
  virtual oqa::result_t Restore(oqa::IServiceLocator* stage,
                                const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) = 0;
  virtual bool SupportsRestore() = 0;
  virtual oqa::result_t Cleanup(oqa::IServiceLocator* stage,
                                const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) = 0;
  // Opens the data of an object this kind of scanner found, afresh.
  virtual oqa::result_t OpenIo(oqa::IServiceLocator* locator,
                               const oqa::objptr_t<IAvsObject>* object, oqa::IIO** io) = 0;

 protected:
  ~IScanner() = default;
};

class IScannerFactory : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xe627f0fb;
  // notifier may be null; 0x80000042 for a scanner type outside 1 to 5.
  virtual oqa::result_t CreateScanner(const ScannerParameters* parameters,
                                      IObjectScanNotifier* notifier, IScanner** out) = 0;

 protected:
  ~IScannerFactory() = default;
};

// The scanners live above this library: whoever links them installs their factory's maker.
using ScannerFactoryCreator = oqa::result_t (*)(oqa::IServiceLocator* locator,
                                                IScannerFactory** out);
void SetScannerFactoryCreator(ScannerFactoryCreator creator) noexcept;
// 0x80000043 while no maker is installed.
oqa::result_t CreateScannerFactory(oqa::IServiceLocator* locator, IScannerFactory** out) noexcept;

// System-critical objects (helpers of the scanners).
namespace fwt {
oqa::result_t IsFwtObject(oqa::IServiceLocator* locator, const char16_t* path, bool* flag);
oqa::result_t FindBackup(oqa::IServiceLocator* locator, const char16_t* path, bool* flag);
}  // namespace fwt

}  // namespace zeph::avs
