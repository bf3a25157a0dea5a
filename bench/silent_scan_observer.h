// A scan observer that takes every notification and does nothing with it: the yardstick the
// benchmarks set real observers against.
#pragma once

#include "component/oqa/rtl/objbase.h"
#include "source/tasks/scan_observer.h"

namespace bench_support {

namespace silent_ms = zeph::malware_scan;

// Answers each notification with kOk and neither reads its arguments nor keeps anything. It has no
// fields, so several threads can call one instance at once without a lock, and the calls need no
// particular order. What a caller measures with it is therefore the cost of getting a notification
// to an observer.
class SilentObserverImpl : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
                           public oqa::Implements<silent_ms::IScanEventObserver> {
 public:
  using result_t = oqa::result_t;
  result_t OnTaskStart(const zeph::task::TaskIdentity*) override { return oqa::rc::kOk; }
  result_t OnTaskStop(const zeph::task::TaskIdentity*) override { return oqa::rc::kOk; }
  result_t OnTaskFinish(const zeph::task::TaskIdentity*) override { return oqa::rc::kOk; }
  // The list isn't copied, so an empty one, as the reports benchmark passes, makes no difference.
  result_t OnScanStarted(const silent_ms::ScannerList&, bool) override { return oqa::rc::kOk; }
  result_t OnScannerCreated(const silent_ms::ScannerInfo&, std::uint32_t) override {
    return oqa::rc::kOk;
  }
  result_t OnScannerStarted(const silent_ms::ScannerInfo&, std::uint32_t, std::uint32_t) override {
    return oqa::rc::kOk;
  }
  result_t OnProgressCalculationStarted(const silent_ms::ScannerInfo&) override {
    return oqa::rc::kOk;
  }
  result_t OnProgressCalculationFinished(const silent_ms::ScannerInfo&) override {
    return oqa::rc::kOk;
  }
  result_t OnScanFinishing(bool) override { return oqa::rc::kOk; }
  result_t OnScanFinished(bool) override { return oqa::rc::kOk; }
  result_t OnProgress(std::uint32_t) override { return oqa::rc::kOk; }
  // This and OnObjectScanFinished are the calls a scan repeats for each object, so an allocation
  // or a lock added here would raise the baseline and make the real observers look cheaper.
  result_t OnObjectScanStarted(const silent_ms::ObjectInfo&) override { return oqa::rc::kOk; }
  result_t OnObjectScanFinished(const silent_ms::ObjectInfo&,
                                const silent_ms::ObjectScanResult&) override {
    return oqa::rc::kOk;
  }
  result_t OnThreatDetected(const silent_ms::ThreatInfo&) override { return oqa::rc::kOk; }
  // The byte pointer is never read, so null is acceptable here.
  result_t OnActionSelected(const silent_ms::ThreatInfo&, const std::uint8_t*) override {
    return oqa::rc::kOk;
  }
  result_t OnDisinfectionStarted(bool) override { return oqa::rc::kOk; }
  result_t OnDisinfectionFinished(bool) override { return oqa::rc::kOk; }
  result_t OnObjectDisinfectionStarted(const silent_ms::ObjectInfo&, const std::uint8_t*) override {
    return oqa::rc::kOk;
  }
  result_t OnObjectDisinfectionFinished(const silent_ms::ThreatInfo&,
                                        const silent_ms::ObjectDisinfectionResult&) override {
    return oqa::rc::kOk;
  }
  result_t OnActiveDisinfectionStarted() override { return oqa::rc::kOk; }
  // Answers kOk without preparing anything.
  result_t OnPrepareToOsReboot() override { return oqa::rc::kOk; }
};

}  // namespace bench_support
