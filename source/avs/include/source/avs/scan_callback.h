// The per-stage scan callbacks: the threat registration callback, which verifies every detection
// and keeps at most one threat per operating-system object in the scan's outcome, and the
// anomaly-detection callback, which passes events on and ignores detections.
#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/sync/read_mostly_lock.h"
#include "source/avs/avs_engine.h"
#include "source/avs/callbacks.h"
#include "source/avs/threat_verification.h"

namespace zeph::avs {

// What both stage callbacks share: the stop question and the object and progress events, passed
// on to the task's notifier unchanged once the callback is initialised.
class StageCallbackBase : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                          public oqa::Implements<IObjectScanCallback> {
 public:
  // Every object's locator holds it: its references are stocked per thread inside the scan
  // threads' scopes (oqa::ReferenceStockScope).
  static constexpr bool kStockedReferences = true;

  StageCallbackBase(const StageCallbackBase&) = delete;
  StageCallbackBase& operator=(const StageCallbackBase&) = delete;

  // True while not initialised and once closed.
  bool IsStopRequested() override;
  void OnObjectScanStarted(IAvsObject* object) override;
  void OnObjectScanFinished(IAvsObject* object, const ObjectScanResult* result) override;
  void OnProgress(std::uint32_t percent) override;

 protected:
  // class_name: the class's name and a blank, for the creation and destruction lines.
  StageCallbackBase(oqa::IServiceLocator* locator, const char* class_name);
  ~StageCallbackBase();
  // Keeps both; the caller has checked them.
  void BindEvents(IStopScan* stop, IEngineScanNotifier* notifier);
  // Whether the callback was closed, in which case the dropped event is logged. The caller
  // holds close_lock_ shared for the whole event, so that Close waits for the events under way.
  bool DropsEvent(const char* event);

  bool initialized_ = false;
  oqa::sync::ReadMostlyLock close_lock_;
  std::atomic<bool> closed_{false};

 private:
  const char* class_name_;
  oqa::objptr_t<IStopScan> stop_;
  oqa::objptr_t<IEngineScanNotifier> notifier_;
};

class ScanCallback : public StageCallbackBase {
 public:
  explicit ScanCallback(oqa::IServiceLocator* locator);

  // Keeps the three services and the outcome, whose threat list this callback fills and which
  // must outlive its use. 0x80000067 once initialised, 0x80000046 for a null argument.
  oqa::result_t Init(IStopScan* stop, IEngineScanNotifier* notifier, IRpnHelper* cloud,
                     ScanOutcome* outcome);

  // *skipped comes back false when the detection entered the list, as a new entry or in place
  // of an older one.
  void OnThreat(IAvsObject* object, oqa::IIO* io, IAvsThreat* threat, bool* skipped) override;
  void OnFalseAlarm(IAvsThreat* threat, oqa::IIO* io) override;

  // Ends the callback's use by the stage: events still under way are waited for; what arrives
  // afterwards is dropped with one log line each and reaches neither the outcome nor the
  // notifier. The driver closes the callbacks of stopped stages once the pass is over.
  void Close();

 private:
  // Enters the verified copy into the list under the registration lock; true when it did.
  bool Register(const UniversalPath& key, std::uint8_t scanner_type, IAvsThreat* copy);

  oqa::objptr_t<IRpnHelper> cloud_;
  std::recursive_mutex lock_;
  ScanOutcome* outcome_ = nullptr;
  ActiveDetectView active_view_;  // the stage's threats read the processes once
};

class AnomalyDetectorCallback : public StageCallbackBase {
 public:
  explicit AnomalyDetectorCallback(oqa::IServiceLocator* locator);

  // 0x80000067 once initialised, 0x80000046 for a null argument.
  oqa::result_t Init(IStopScan* stop, IEngineScanNotifier* notifier);

  // Reports every detection as skipped.
  void OnThreat(IAvsObject* object, oqa::IIO* io, IAvsThreat* threat, bool* skipped) override;
  void OnFalseAlarm(IAvsThreat* threat, oqa::IIO* io) override;
};

// A new, uninitialised ScanCallback answered for iid 0 or IObjectScanCallback::kIid; any other
// id gives 0x80000001 and destroys it again.
oqa::result_t CreateScanCallback(oqa::IServiceLocator* locator, oqa::iid_t iid,
                                 void** out) noexcept;

}  // namespace zeph::avs
