// The anomaly report as the anomaly-detection task reaches it: the factory it takes from its
// service locator, one report per run (modules/api/anomaly_report.h, which the scanning engine
// writes into), and the report's post-processing once the scan is over.
#pragma once

#include "component/oqa/rtl/iobject.h"
#include "modules/api/anomaly_report.h"

namespace zeph {

// What the task asks of a report after the scan; the same operations as the report's own.
class IAnomalyDetectorPostProcessing : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x6365c493;
  // Shows the run's folder, or opens its "report.txt"; 0x80000043 where the desktop offers
  // neither.
  virtual oqa::result_t OpenReportFolder() = 0;
  virtual oqa::result_t OpenReportFile() = 0;

 protected:
  ~IAnomalyDetectorPostProcessing() = default;
};

// Offered by the service locator under its own id (service key 0).
class IAnomalyDetectorReportFactory : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x32a2aeb2;
  // A new report with its own run folder and an empty "report.txt"; one reference in *out.
  virtual oqa::result_t CreateReport(IAnomalyDetectorReport** out) = 0;

 protected:
  ~IAnomalyDetectorReportFactory() = default;
};

}  // namespace zeph
