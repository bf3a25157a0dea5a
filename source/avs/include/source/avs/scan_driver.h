// The scan driver: runs the scanners of a scan task one stage after the other, each against a
// stage locator of its own, for the malware scan and the anomaly scan, and prepares the engine's
// catalog cache for every stage.
#pragma once

#include <atomic>
#include <cstdint>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/rtl/objptr.h"
#include "modules/api/avengine/engine_init.h"
#include "source/avs/avs_engine.h"
#include "source/avs/callbacks.h"
#include "source/avs/object_ref.h"
#include "source/avs/rpn_dispatcher.h"

namespace zeph {
struct QuarantineSettings;
class IQuarantineObject;
}  // namespace zeph

namespace zeph::avs {

// The service id under which a stage offers the scanned system's OS explorer object.
inline constexpr oqa::service_id_t kOsExplorerService = 0x26725616;

// Properties of a reopened I/O that disinfection writes or reads.
inline constexpr std::uint32_t kActiveDisinfectionIoProperty = 0x20001b4;
inline constexpr std::uint32_t kDeleteOnRebootIoProperty = 0x2000154;

// A threat that survived a block's preparation, with the I/O its scanner reopened (none for
// memory objects).
struct PreparedThreat {
  ScannerParameters parameters;
  oqa::objptr_t<IAvsThreat> threat;
  oqa::objptr_t<oqa::IIO> io;
};

// What one disinfection block holds; releasing it releases every I/O, which is when pending
// deletions take effect.
struct DisinfectionBlock {
  // Where the reopen's scan callbacks record what they see; discarded with the block.
  ScanOutcome reopenOutcome;
  oqa::types::vector_t<oqa::objptr_t<IScanner>> scanners;
  oqa::types::vector_t<PreparedThreat> prepared;
};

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

  // The steps of Disinfect, for one block each.
  oqa::result_t PrepareThreatsForDisinfection(
      const oqa::types::vector_t<ScannerParameters>& scanners,
      const oqa::types::vector_t<oqa::objptr_t<IAvsThreat>>& threats, DisinfectionBlock& block);
  oqa::result_t MergeIoProperties(IAvsObject* object, bool active_disinfection, oqa::IIO* io);
  // Copies the threat's object into the quarantine. 0 when copied or already there;
  // 0x80000044 when the object is larger than the settings allow (nothing copied).
  oqa::result_t QuarantineObject(const PreparedThreat& prepared,
                                 const QuarantineSettings& settings);
  oqa::result_t CureObjects(DisinfectionBlock& block, std::atomic<std::uint32_t>& counter,
                            std::uint32_t total);
  oqa::result_t RestoreObjects(DisinfectionBlock& block);
  oqa::result_t CleanupObjects(DisinfectionBlock& block, std::atomic<std::uint32_t>& counter,
                               std::uint32_t total);

  // The scan time estimate sent with OnScannerCreated.
  static std::uint32_t ScanTimeEstimate(std::uint8_t scanner_type) noexcept;

 private:
  oqa::result_t InitCatalogCache(oqa::IServiceLocator* stage,
                                 avengine::ICatalogCacheManager* manager,
                                 const ScannerParameters& parameters);
  // Reopens one threat's object through its scanner, copies it into the quarantine and opens
  // it for writing; false when the threat stays out of the passes.
  bool PrepareThreat(DisinfectionBlock& block, IAvsObject* object, bool active_disinfection,
                     const QuarantineSettings& settings, PreparedThreat& prepared);
  // Tells a threat that a stop left untouched as its chosen action's failure, "cancelled".
  void ReportStoppedThreat(IAvsThreat* threat);
  oqa::result_t AddQuarantineProperties(const PreparedThreat& prepared, IAvsObject* object,
                                        const oqa::types::u16string_t& path,
                                        IQuarantineObject* stored);
  // 0 when the SHA-256 of the stored copy is the one kept at detection, 0x80010119 when not.
  oqa::result_t CheckCopiedSha256(IAvsObject* object, IQuarantineObject* stored,
                                  const oqa::types::u16string_t& path);
  oqa::result_t BuildQuarantineMetadata(const PreparedThreat& prepared, IAvsObject* object,
                                        const oqa::types::u16string_t& path,
                                        oqa::types::vector_t<std::uint8_t>& out);
  void DeleteObjects(DisinfectionBlock& block, std::atomic<std::uint32_t>& counter,
                     std::uint32_t total);

  oqa::objptr_t<oqa::IServiceLocator> locator_;
  bool initialized_ = false;
  oqa::objptr_t<IScannerFactory> scanner_factory_;
  oqa::objptr_t<IContextLocatorFactory> locator_factory_;
  oqa::objptr_t<IRpnHelper> cloud_;
  oqa::objptr_t<IStopScan> stop_;
  oqa::objptr_t<IEngineScanNotifier> notifier_;
};

}  // namespace zeph::avs
