// The product's reports: one XML report file per run with its event blocks and events, and the
// manager that keeps the reports folder, the run's active report and the listings by time.
#pragma once

#include <cstdint>

#include "component/oqa/rtl/iobject_factory.h"
#include "component/oqa/storage/istorage.h"
#include "component/oqa/system/datetime.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"

namespace zeph {

// One scan pass of a report. Its events are oqa::IStorage nodes; an event added without a name
// is named "Event" + the block's running number.
class IReportEventBlock : public oqa::IStorage {
 public:
  static constexpr oqa::iid_t kIid = 0x8fc7453c;
  // Closes the block to writes; what was added stays readable and can still be flushed.
  virtual oqa::result_t Close() = 0;

 protected:
  ~IReportEventBlock() = default;
};

// One report file. Reports opened from existing files are read-only; only the run's active
// report is written.
class IReport : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0x245fc27a;
  // The creation time, in whole seconds, as the file name gives it.
  virtual oqa::result_t GetCreationTime(oqa::datetime::datetime_t* out) = 0;
  // A new, writable block "Block" + n; 0x80000043 on a read-only report.
  virtual oqa::result_t AddEventBlock(IReportEventBlock** out) = 0;
  virtual oqa::result_t GetEventBlockCount(std::uint32_t* out) = 0;
  // A read-only view of the index-th block, also on the active report.
  virtual oqa::result_t GetEventBlock(std::uint32_t index, IReportEventBlock** out) = 0;
  // Renews "LastModification" and writes the whole file; 0x80000043 on a read-only report.
  virtual oqa::result_t Flush() = 0;
  virtual bool IsActive() = 0;
  // A read-only report unlinks its file at once; the active one when its file closes.
  virtual oqa::result_t Delete() = 0;

 protected:
  ~IReport() = default;
};

using ReportList = oqa::types::vector_t<IReport*>;
using ReportTimes = oqa::types::vector_t<oqa::datetime::datetime_t>;

// Operations in slot order after the three of oqa::IObject. The listings append to the
// caller's vector and sort it ascending; time ranges are inclusive.
class IReportManager : public oqa::IObject {
 public:
  static constexpr oqa::iid_t kIid = 0xb4b24c8c;
  // Makes data_folder/Reports, cleans it by the settings' limits and creates the run's active
  // report; scrambled ".enc1" reports when encrypt is on.
  virtual oqa::result_t Init(const char16_t* data_folder, bool encrypt) = 0;
  // Without an added reference; null before Init.
  virtual IReport* GetActiveReport() = 0;
  // The local midnights of the days on which reports exist.
  virtual oqa::result_t GetReportTimes(ReportTimes* out) = 0;
  // Every report gets one reference for the caller; the active report is handed out itself.
  virtual oqa::result_t OpenReports(const oqa::datetime::datetime_t* from,
                                    const oqa::datetime::datetime_t* to, ReportList* out) = 0;
  virtual oqa::result_t GetReportTimesInRange(const oqa::datetime::datetime_t* from,
                                              const oqa::datetime::datetime_t* to,
                                              ReportTimes* out) = 0;
  // Never removes the run's active report.
  virtual oqa::result_t DeleteReports(const oqa::datetime::datetime_t* from,
                                      const oqa::datetime::datetime_t* to) = 0;

 protected:
  ~IReportManager() = default;
};

// Class and service id of the report manager.
inline constexpr oqa::clsid_t kReportManagerClassId = 0xae2a8b7f;

// The unit's factory getter: a generic factory of the report manager for
// kReportManagerClassId, 0x80000043 for any other class id.
oqa::result_t GetReportManagerFactory(oqa::IServiceLocator* locator, oqa::clsid_t clsid,
                                      oqa::IObjectFactory** out) noexcept;

}  // namespace zeph
