// The report of one anomaly-detection run as the engine writes it: "report.txt" and a new file
// per copied object, both handed out as I/O objects that the engine fills.
#pragma once

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/iobject.h"

namespace zeph {

class IAnomalyDetectorReport : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x8c5d0503;
  // The I/O of "report.txt", one reference for the caller.
  virtual oqa::result_t GetReportIo(oqa::IIO** io) = 0;
  // A new, empty copy file; the caller owns the reference.
  virtual oqa::result_t CreateQuarantineIo(oqa::IIO** io) = 0;
  virtual oqa::result_t OpenReportFolder() = 0;
  virtual oqa::result_t OpenReportFile() = 0;

 protected:
  ~IAnomalyDetectorReport() = default;
};

}  // namespace zeph
