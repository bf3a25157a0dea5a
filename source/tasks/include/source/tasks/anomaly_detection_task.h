// The anomaly-detection task: one anomaly scan of the running system's memory, startup objects
// and boot sectors into a new anomaly report; it takes no action on what it finds.
//
// Typical use (the business logic): create it through the locator's allocator as
// oqa::Object<AnomalyDetectionTask, oqa::LocatorObjectFactory> and hand it with its observers to
// TaskManager::AddAnomalyDetectionTask, which initialises and queues it. The report factory is
// taken from the task's locator (IAnomalyDetectorReportFactory, key 0) when the task runs.
#pragma once

#include <cstdint>

#include "source/tasks/malware_scan_task.h"

namespace zeph::task {

// What an anomaly-detection task is started with: its observers, one reference each.
using AnomalyDetectionParameters = ObserverList;

class AnomalyDetectionTask : public MalwareScanTask {
 public:
  explicit AnomalyDetectionTask(oqa::IServiceLocator* locator);

  // Once, before the task is queued: 0x80000046 for no observers, 0x80000067 when initialised.
  oqa::result_t Init(std::uint32_t id, const AnomalyDetectionParameters& observers);

  oqa::result_t Execute() override;
  oqa::result_t GetScanners(const malware_scan::ScannerList& scanners,
                            ParameterList* parameters) override;
  oqa::result_t ConvertScannerParameters(const avs::ScannerParameters& parameters,
                                         malware_scan::ScannerInfo* info) override;

 protected:
  ~AnomalyDetectionTask() = default;
};

}  // namespace zeph::task
