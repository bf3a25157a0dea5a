// The anomaly report: a folder per anomaly-detection run, named after the local time of the run,
// with an empty "report.txt" and an empty copy file per anomalous object, all of which the
// scanning engine fills through their I/O objects.
//
// Typical use (the business logic): RegisterAnomalyReportFactory with the anomalies folder at
// start-up, UnregisterAnomalyReportFactory at shut-down; the anomaly-detection task takes the
// factory from its locator and asks it for one report per run.
#pragma once

#include <cstdint>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/objbase.h"
#include "component/oqa/types/string.h"
#include "source/tasks/anomaly_report.h"

namespace zeph {

// The service id under which the factory is offered; the same number as its interface.
inline constexpr oqa::service_id_t kAnomalyReportFactoryServiceId =
    IAnomalyDetectorReportFactory::kIid;

// One run's folder. The copy files are numbered for the whole process, whatever report makes
// them. Has no lock: the engine uses it during one scan, the task afterwards.
class ZephAnomalyDetectorReport
    : public oqa::Implements<IAnomalyDetectorReport, IAnomalyDetectorPostProcessing>,
      public oqa::ObjectRootEx<oqa::FullServiceStrategy> {
 public:
  explicit ZephAnomalyDetectorReport(oqa::IServiceLocator* locator);
  ZephAnomalyDetectorReport(const ZephAnomalyDetectorReport&) = delete;
  ZephAnomalyDetectorReport& operator=(const ZephAnomalyDetectorReport&) = delete;

  // Creates "report.txt" in folder, which must be a directory: 0x80000046 for an empty folder,
  // 0x80000067 when initialised, 0x80010102 for a folder that is none, 0x80010105 when the file
  // exists.
  oqa::result_t Init(const oqa::types::u16string_t& folder);

  oqa::result_t GetReportIo(oqa::IIO** io) override;
  oqa::result_t CreateQuarantineIo(oqa::IIO** io) override;
  oqa::result_t OpenReportFolder() override;
  oqa::result_t OpenReportFile() override;

  const oqa::types::u16string_t& Folder() const noexcept { return folder_; }

 protected:
  ~ZephAnomalyDetectorReport();

 private:
  bool initialized_ = false;
  oqa::types::u16string_t folder_;
  oqa::objptr_t<oqa::IFileFactory> factory_;
  oqa::objptr_t<oqa::IIO> reportIo_;
  oqa::types::u16string_t reportPath_;
};

class ZephAnomalyDetectorReportFactory : public oqa::Implements<IAnomalyDetectorReportFactory>,
                                         public oqa::ObjectRootEx<oqa::FullServiceStrategy> {
 public:
  explicit ZephAnomalyDetectorReportFactory(oqa::IServiceLocator* locator);
  ZephAnomalyDetectorReportFactory(const ZephAnomalyDetectorReportFactory&) = delete;
  ZephAnomalyDetectorReportFactory& operator=(const ZephAnomalyDetectorReportFactory&) = delete;

  // folder must be an existing directory (0x80000040 otherwise, 0x80000046 when empty).
  oqa::result_t Init(const oqa::types::u16string_t& folder);
  // The run folder is the local time "YYYY.MM.DD_hh.mm.ss", or the first free of "..._1",
  // "..._2" when another report of the same second has it; 0x8000006b before Init.
  oqa::result_t CreateReport(IAnomalyDetectorReport** out) override;

 protected:
  ~ZephAnomalyDetectorReportFactory();

 private:
  bool initialized_ = false;
  oqa::types::u16string_t folder_;
};

// The name of the copy file with that number: "anomaly" and at least four digits, ".zrq".
oqa::types::u16string_t AnomalyCopyName(std::uint32_t number);

// Creates a factory over folder and registers it through the locator's service registry under
// kAnomalyReportFactoryServiceId; the factory's or the registry's failure is returned.
oqa::result_t RegisterAnomalyReportFactory(oqa::IServiceLocator* locator,
                                           const oqa::types::u16string_t& folder);
// Removes that registration; 1 when there was none.
oqa::result_t UnregisterAnomalyReportFactory(oqa::IServiceLocator* locator);

}  // namespace zeph
