// The scan driver: runs the scanners of a scan task one stage after the other, each against a
// stage locator of its own, for the malware scan and the anomaly scan, and prepares the engine's
// catalog cache for every stage.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/rtl/objptr.h"
#include "modules/api/avengine/engine_init.h"
#include "source/avs/avs_engine.h"
#include "source/avs/callbacks.h"
#include "source/avs/object_ref.h"
#include "source/avs/rpn_dispatcher.h"

namespace zeph::avs {

// The service id under which a stage offers the scanned system's OS explorer object.
inline constexpr oqa::service_id_t kOsExplorerService = 0x26725616;

class AvsEngine : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                  public oqa::Implements<IAvsEngine> {
 public:
  explicit AvsEngine(oqa::IServiceLocator* locator);
  ~AvsEngine();
  AvsEngine(const AvsEngine&) = delete;
  AvsEngine& operator=(const AvsEngine&) = delete;

  // Once: makes the cloud helper and keeps the rest. 0x80000067 the second time.
  oqa::result_t Init(IScannerFactory* scanners, IContextLocatorFactory* locators,
                     IRpnHelperFactory* cloud, IStopScan* stop, IEngineScanNotifier* notifier);

  oqa::result_t Scan(const oqa::types::vector_t<ScannerParameters>* scanners,
                     ScanOutcome* outcome) override;
  oqa::result_t ScanAnomalies(const oqa::types::vector_t<ScannerParameters>* scanners,
                              const oqa::types::vector_t<oqa::ServiceEntry>* services,
                              bool* canceled) override;
  oqa::result_t Disinfect(const oqa::types::vector_t<ScannerParameters>* scanners,
                          const oqa::types::vector_t<oqa::objptr_t<IAvsThreat>>* threats) override;

  // One scanner per record that the factory can make, in list order, each announced with
  // OnScannerCreated; 0x8000004b when none could be made.
  oqa::result_t CreateScanners(const oqa::types::vector_t<ScannerParameters>& scanners,
                               oqa::types::vector_t<oqa::objptr_t<IScanner>>& out);
  // A new, initialised dispatcher over the driver's locator.
  oqa::result_t CreatePendingRequestDispatcher(ObjectRef<RpnPendingRequestDispatcher>& out);
  // Prepares the catalog cache manager for a stage; callers ignore the result.
  oqa::result_t PrepareCatalogCache(oqa::IServiceLocator* stage,
                                    const ScannerParameters& parameters);

  // The scan time estimate sent with OnScannerCreated.
  static std::uint32_t ScanTimeEstimate(std::uint8_t scanner_type) noexcept;

 private:
  oqa::result_t InitCatalogCache(oqa::IServiceLocator* stage,
                                 avengine::ICatalogCacheManager* manager,
                                 const ScannerParameters& parameters);

  oqa::objptr_t<oqa::IServiceLocator> locator_;
  bool initialized_ = false;
  oqa::objptr_t<IScannerFactory> scanner_factory_;
  oqa::objptr_t<IContextLocatorFactory> locator_factory_;
  oqa::objptr_t<IRpnHelper> cloud_;
  oqa::objptr_t<IStopScan> stop_;
  oqa::objptr_t<IEngineScanNotifier> notifier_;
};

}  // namespace zeph::avs
