// The detailed scan report: every object, detection, chosen action and disinfection result of
// one task as lines of an XML file, queued into a fixed ring by the notifications and written to
// the file by a thread of the component's own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/objbase.h"
#include "component/oqa/system/datetime.h"
#include "modules/api/providers/os_provider.h"
#include "source/tasks/scan_observer.h"

namespace zeph::report {

// The real-time clock by default; tests give their own.
using DetailedReportClock = std::function<oqa::datetime::datetime_t()>;

inline constexpr std::uint32_t kDetailedRingSize = 131'072;

// Operating-system modes of the product.
inline constexpr std::int32_t kOsModeActive = 1;
inline constexpr std::int32_t kOsModeOffline = 2;

// Notifications may come from several threads at once: the counters are atomic and the ring
// takes each line whole under its lock, or drops it whole when it does not fit.
class DetailedScanReport : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                           public oqa::Implements<malware_scan::IScanEventObserver> {
 public:
  explicit DetailedScanReport(oqa::IServiceLocator* locator);
  DetailedScanReport(const DetailedScanReport&) = delete;
  DetailedScanReport& operator=(const DetailedScanReport&) = delete;

  oqa::result_t CreateWriteThread();
  // The report folder data_folder/Reports, a new file in it and the file's header; 0 when
  // initialised already.
  oqa::result_t Init(const char16_t* data_folder, bool scramble, std::int32_t mode);
  void SetClock(DetailedReportClock clock) { clock_ = std::move(clock); }
  // Queues the text whole, or drops it whole (counted) when the ring has no room for it; a
  // length of -1 reads up to the zero byte.
  oqa::result_t WriteString(const char* bytes, std::int64_t length);

  // The file's path, once Init created it.
  const oqa::types::u16string_t& Path() const noexcept { return path_; }
  std::uint64_t DroppedElements() const noexcept { return dropped_; }

  oqa::result_t OnTaskStart(const task::TaskIdentity* task) override;
  oqa::result_t OnTaskStop(const task::TaskIdentity* task) override;
  oqa::result_t OnTaskFinish(const task::TaskIdentity* task) override;
  oqa::result_t OnScanStarted(const malware_scan::ScannerList& scanners, bool ad_pass) override;
  oqa::result_t OnScannerCreated(const malware_scan::ScannerInfo& scanner,
                                 std::uint32_t area_flags) override;
  oqa::result_t OnScannerStarted(const malware_scan::ScannerInfo& scanner, std::uint32_t number,
                                 std::uint32_t count) override;
  oqa::result_t OnProgressCalculationStarted(const malware_scan::ScannerInfo& scanner) override;
  oqa::result_t OnProgressCalculationFinished(const malware_scan::ScannerInfo& scanner) override;
  oqa::result_t OnScanFinishing(bool active_disinfection_started) override;
  oqa::result_t OnScanFinished(bool ad_pass) override;
  oqa::result_t OnProgress(std::uint32_t percent) override;
  oqa::result_t OnObjectScanStarted(const malware_scan::ObjectInfo& object) override;
  oqa::result_t OnObjectScanFinished(const malware_scan::ObjectInfo& object,
                                     const malware_scan::ObjectScanResult& result) override;
  oqa::result_t OnThreatDetected(const malware_scan::ThreatInfo& threat) override;
  oqa::result_t OnActionSelected(const malware_scan::ThreatInfo& threat,
                                 const std::uint8_t* action) override;
  oqa::result_t OnDisinfectionStarted(bool ad_pass) override;
  oqa::result_t OnDisinfectionFinished(bool ad_pass) override;
  oqa::result_t OnObjectDisinfectionStarted(const malware_scan::ObjectInfo& object,
                                            const std::uint8_t* action) override;
  oqa::result_t OnObjectDisinfectionFinished(
      const malware_scan::ThreatInfo& threat,
      const malware_scan::ObjectDisinfectionResult& result) override;
  oqa::result_t OnActiveDisinfectionStarted() override;
  oqa::result_t OnPrepareToOsReboot() override;

 protected:
  ~DetailedScanReport();

 private:
  oqa::result_t InitReportFolder(const char16_t* data_folder);
  oqa::result_t CreateNewReport(bool scramble);
  oqa::result_t WriteHeader();
  oqa::result_t WriteSystemInfo();
  oqa::result_t WriteOsInfo(avengine::IOsObject* os);
  oqa::result_t GetOsName(avengine::IOsObject* os, std::string* name);
  oqa::result_t WriteVolumes(avengine::IOsObject* os);
  oqa::result_t WriteOsVolume(avengine::IOsObject* os, avengine::IPathConverter* converter,
                              const oqa::types::u16string_t& name);
  oqa::result_t WriteEvent(const char* action, oqa::types::u16string_view object,
                           oqa::types::u16string_view info);
  oqa::result_t WriteLine(const std::string& line) {
    return WriteString(line.data(), static_cast<std::int64_t>(line.size()));
  }
  // As WriteString, but waits for the writer to make room: for the closing lines, which no scan
  // waits for and without which the file is not well-formed.
  oqa::result_t WriteClosingLine(const std::string& line);
  oqa::result_t Queue(const char* bytes, std::uint32_t length, bool wait_for_room);
  oqa::result_t WriteSummary();
  void WriterThread();
  void Signal();
  void LogError(const char* text, oqa::result_t r);
  oqa::datetime::datetime_t Now() const { return clock_ ? clock_() : oqa::datetime::Now(); }

  std::atomic<bool> initialized_{false};
  bool summary_written_ = false;
  std::int32_t mode_ = 0;
  oqa::types::u16string_t folder_;

  std::mutex ring_lock_;
  std::uint8_t* ring_ = nullptr;
  std::uint32_t read_ = 0;   // guarded by ring_lock_
  std::uint32_t write_ = 0;  // guarded by ring_lock_
  std::atomic<std::uint64_t> dropped_{0};
  std::condition_variable room_;  // with ring_lock_: the writer advanced the read position
  bool writer_running_ = false;   // guarded by ring_lock_
  // The first write the file refused (a short write counts as no space); guarded by ring_lock_.
  oqa::result_t write_error_ = 0;

  std::thread writer_;
  std::mutex event_lock_;  // eventNewData: auto-reset
  std::condition_variable event_;
  bool signalled_ = false;  // guarded by event_lock_
  std::atomic<bool> stop_{false};

  oqa::objptr_t<oqa::IIO> io_;
  oqa::types::u16string_t path_;
  DetailedReportClock clock_;
  std::atomic<std::uint64_t> processed_{0};
  std::atomic<std::uint64_t> detected_{0};
  std::atomic<std::uint64_t> neutralized_{0};
};

// A new initialised detailed report in *out (one reference). mode 2 (another installed system)
// lists the systems and their volumes first. 0x80000046 for a null locator or out.
oqa::result_t CreateDetailedScanReport(oqa::IServiceLocator* locator, const char16_t* data_folder,
                                       bool scramble, std::int32_t mode,
                                       malware_scan::IScanEventObserver** out,
                                       DetailedReportClock clock = nullptr);

}  // namespace zeph::report
