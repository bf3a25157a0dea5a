// The per-stage scan callbacks: the threat registration callback, which verifies every detection
// and keeps at most one threat per operating-system object in the scan's outcome, and the
// anomaly-detection callback, which passes events on and ignores detections.
#pragma once

#include <mutex>

#include "component/oqa/rtl/objbase.h"
#include "source/avs/avs_engine.h"
#include "source/avs/callbacks.h"

namespace zeph::avs {

class ScanCallback : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                     public oqa::Implements<IObjectScanCallback> {
 public:
  explicit ScanCallback(oqa::IServiceLocator* locator);
  ~ScanCallback();
  ScanCallback(const ScanCallback&) = delete;
  ScanCallback& operator=(const ScanCallback&) = delete;

  // Keeps the three services and the outcome, whose threat list this callback fills and which
  // must outlive its use. 0x80000067 once initialised, 0x80000046 for a null argument.
  oqa::result_t Init(IStopScan* stop, IEngineScanNotifier* notifier, IRpnHelper* cloud,
                     ScanOutcome* outcome);

  bool IsStopRequested() override;
  void OnObjectScanStarted(IAvsObject* object) override;
  // *skipped comes back false when the detection entered the list, as a new entry or in place
  // of an older one.
  void OnThreat(IAvsObject* object, oqa::IIO* io, IAvsThreat* threat, bool* skipped) override;
  void OnFalseAlarm(IAvsThreat* threat, oqa::IIO* io) override;
  void OnObjectScanFinished(IAvsObject* object, const ObjectScanResult* result) override;
  void OnProgress(std::uint32_t percent) override;

 private:
  // Enters the verified copy into the list under the registration lock; true when it did.
  bool Register(const UniversalPath& key, std::uint8_t scanner_type, IAvsThreat* copy);

  bool initialized_ = false;
  oqa::objptr_t<IStopScan> stop_;
  oqa::objptr_t<IEngineScanNotifier> notifier_;
  oqa::objptr_t<IRpnHelper> cloud_;
  std::recursive_mutex lock_;
  ScanOutcome* outcome_ = nullptr;
};

class AnomalyDetectorCallback : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                                public oqa::Implements<IObjectScanCallback> {
 public:
  explicit AnomalyDetectorCallback(oqa::IServiceLocator* locator);
  ~AnomalyDetectorCallback();
  AnomalyDetectorCallback(const AnomalyDetectorCallback&) = delete;
  AnomalyDetectorCallback& operator=(const AnomalyDetectorCallback&) = delete;

  // 0x80000067 once initialised, 0x80000046 for a null argument.
  oqa::result_t Init(IStopScan* stop, IEngineScanNotifier* notifier);

  bool IsStopRequested() override;
  void OnObjectScanStarted(IAvsObject* object) override;
  // Reports every detection as skipped.
  void OnThreat(IAvsObject* object, oqa::IIO* io, IAvsThreat* threat, bool* skipped) override;
  void OnFalseAlarm(IAvsThreat* threat, oqa::IIO* io) override;
  void OnObjectScanFinished(IAvsObject* object, const ObjectScanResult* result) override;
  void OnProgress(std::uint32_t percent) override;

 private:
  bool initialized_ = false;
  oqa::objptr_t<IStopScan> stop_;
  oqa::objptr_t<IEngineScanNotifier> notifier_;
};

// A new, uninitialised ScanCallback answered for iid 0 or IObjectScanCallback::kIid; any other
// id gives 0x80000001 and destroys it again.
oqa::result_t CreateScanCallback(oqa::IServiceLocator* locator, oqa::iid_t iid,
                                 void** out) noexcept;

}  // namespace zeph::avs
