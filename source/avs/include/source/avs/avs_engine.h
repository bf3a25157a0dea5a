// The scanning service as a scan task sees it: the driver, the task's notifier and stop source,
// and the records that travel with the notifications.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject.h"
#include "component/oqa/rtl/objptr.h"
#include "component/oqa/services/service_locator.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"
#include "source/avs/avs_object.h"
#include "source/avs/avs_threat.h"
#include "source/avs/scanner.h"

namespace oqa {

// A service a stage locator offers before it asks its parent; holds one reference.
struct ServiceEntry {
  service_id_t id = 0;
  objptr_t<IObject> object;
};

}  // namespace oqa

namespace zeph::avs {

enum ObjectScanStatus : std::uint32_t {
  kScanOk = 0,
  kScanCorrupted = 1,
  kScanPacked = 2,
  kScanArchive = 3,
  kScanEncrypted = 4,
  kScanPasswordProtected = 5,
  kScanSuspicion = 6,
  kScanInfected = 7,
  kScanProcessingError = 8,
};

struct ScanOutcome {
  bool canceled = false;
  oqa::result_t error = 0;  // the first scanner that ended with an error, 0 when none did
  oqa::types::vector_t<oqa::objptr_t<IAvsThreat>> threats;
};

struct ObjectScanResult {
  std::int64_t startTime = 0;   // oqa::datetime
  std::int64_t finishTime = 0;  // oqa::datetime
  std::uint32_t status = kScanOk;
  oqa::types::vector_t<oqa::objptr_t<IAvsThreat>> threats;
  // The first processing error, and the limit (avengine::ScanLimit) that left the object or part
  // of it out, with the member or container the limit names.
  oqa::result_t error = 0;
  std::uint32_t limit = 0;
  oqa::types::string_t limitObject;
};

struct ObjectDisinfectionResult {
  std::int64_t startTime = 0;   // oqa::datetime
  std::int64_t finishTime = 0;  // oqa::datetime
  std::uint32_t action = kActionNone;
  std::uint32_t result = kResultSkipped;
  // Why the action refused the object (oqa::filesystem::ObjectChange: it changed since the
  // scan); 0 when it did not.
  std::uint32_t refusal = 0;
  // A quarantine copy refused for the object's size: the size and the limit, in bytes.
  std::uint64_t size = 0;
  std::uint64_t sizeLimit = 0;
  oqa::result_t error = 0;  // why the quarantine copy failed
};

// The per-object notifications. They arrive from whichever thread scans or cures the object,
// so implementations accept calls from several threads at once.
class IObjectScanNotifier : public oqa::IObject {
 public:
  // Neither notifier answers an id of its own: the pointer is handed on, never asked for.
  static constexpr oqa::iid_t kIid = 0;
  virtual void OnProgress(std::uint32_t percent) = 0;
  virtual void OnObjectScanStarted(IAvsObject* object) = 0;
  virtual void OnObjectScanFinished(IAvsObject* object, const ObjectScanResult* result) = 0;
  virtual void OnObjectDisinfectionStarted(IAvsObject* object, const std::uint32_t* action) = 0;
  virtual void OnObjectDisinfectionFinished(IAvsThreat* threat,
                                            const ObjectDisinfectionResult* result) = 0;

 protected:
  ~IObjectScanNotifier() = default;
};

// Adds the scanner-level notifications, which come from the thread that called the driver.
class IEngineScanNotifier : public IObjectScanNotifier {
 public:
  static constexpr oqa::iid_t kIid = 0;
  virtual void OnScannerCreated(const ScannerParameters* parameters,
                                std::uint32_t time_estimate) = 0;
  virtual void OnScannerStarted(const ScannerParameters* parameters, std::uint32_t number,
                                std::uint32_t count) = 0;
  virtual void OnProgressCalculationStarted(const ScannerParameters* parameters) = 0;
  virtual void OnProgressCalculationFinished(const ScannerParameters* parameters) = 0;

 protected:
  ~IEngineScanNotifier() = default;
};

// The task's stop flag; polling has no side effect and may happen on any thread.
class IStopScan : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xb6d20236;
  virtual bool IsStopRequested() = 0;

 protected:
  ~IStopScan() = default;
};

class IAvsEngine : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xcccc8a37;
  // The malware scan: one stage per scanner, in list order.
  virtual oqa::result_t Scan(const oqa::types::vector_t<ScannerParameters>* scanners,
                             ScanOutcome* outcome) = 0;
  virtual oqa::result_t ScanAnomalies(const oqa::types::vector_t<ScannerParameters>* scanners,
                                      const oqa::types::vector_t<oqa::ServiceEntry>* services,
                                      bool* canceled) = 0;
  // 0x80000046 for an empty threat list.
  virtual oqa::result_t Disinfect(
      const oqa::types::vector_t<ScannerParameters>* scanners,
      const oqa::types::vector_t<oqa::objptr_t<IAvsThreat>>* threats) = 0;

 protected:
  ~IAvsEngine() = default;
};

// The scanning service's front door for a scan task: one driver per pass, holding one
// reference in *out on success. 0x80000046 for a null argument, *out untouched then.
oqa::result_t CreateAvsEngine(oqa::IServiceLocator* locator, IStopScan* stop,
                              IEngineScanNotifier* notifier, IAvsEngine** out) noexcept;

// Scanner type names of the log lines: "Unknown" to "Efi", empty for any other value.
const char* GetScannerTypeName(std::uint32_t type) noexcept;
// The text of an OS scanner type in log lines: "Unknown", "Active", "Offline"; empty for any
// other value.
const char* GetOsScannerTypeName(std::int32_t type) noexcept;

}  // namespace zeph::avs
