// The report object over one report file, and the wrappers of its event blocks and events.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/objbase.h"
#include "source/stores/report_manager.h"

#define RM_TAG "zph: rm: "

namespace zeph {

// The file name of a report created at time (local time), without the scrambling suffix.
oqa::types::u16string_t ReportFileName(oqa::datetime::datetime_t time);

class ReportImpl : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                   public oqa::Implements<IReport> {
 public:
  explicit ReportImpl(oqa::IServiceLocator* locator);
  ~ReportImpl();

  oqa::result_t GetCreationTime(oqa::datetime::datetime_t* out) override;
  oqa::result_t AddEventBlock(IReportEventBlock** out) override;
  oqa::result_t GetEventBlockCount(std::uint32_t* out) override;
  oqa::result_t GetEventBlock(std::uint32_t index, IReportEventBlock** out) override;
  oqa::result_t Flush() override;
  bool IsActive() override { return active_; }
  oqa::result_t Delete() override;

  // Opens the report of time in folder, or creates it (read-write; never over an existing
  // file). Called once, right after construction.
  oqa::result_t OpenOrCreate(const char16_t* folder, const oqa::datetime::datetime_t* time,
                             bool read_only, bool scrambled);
  void SetActive(bool active) noexcept { active_ = active; }

 private:
  pthread_rwlock_t* Lock();
  oqa::result_t GetPcid(oqa::types::u16string_t& out);
  oqa::result_t MarkDeleteOnClose();

  pthread_rwlock_t lock_;
  bool lock_created_ = false;
  bool opened_ = false;
  bool read_only_ = true;
  bool active_ = false;
  oqa::datetime::datetime_t creation_time_ = oqa::datetime::kNoTime;
  oqa::objptr_t<oqa::IIO> io_;
  oqa::objptr_t<oqa::IStorage> root_;
  oqa::objptr_t<oqa::IStorage> metadata_;
  oqa::objptr_t<oqa::IStorage> event_blocks_;
  std::uint32_t blocks_added_ = 0;
  oqa::types::u16string_t path_;
};

// Wraps node as a block of report; read-only blocks refuse every change.
oqa::result_t CreateReportEventBlock(oqa::IServiceLocator* locator, IReport* report,
                                     oqa::IStorage* node, bool read_only, IReportEventBlock** out);

}  // namespace zeph
