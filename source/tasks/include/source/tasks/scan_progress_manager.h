// The scan-progress manager: watches malware scans and, when one is stopped while it walks the
// planned custom folders, keeps in "scanProgress.xml" which folders were finished and the last
// object checked in the folder it was in, so that the next scan of those folders can resume.
//
// Typical use (the business logic): Init with the progress file's path at start-up, which loads
// and removes a file a stopped scan left; before each malware scan SetPlannedCustomScanners with
// the task parameters, ApplySavedProgress on every planned scanner, and the manager goes into the
// task's observer list.
//
// Concurrency: every notification but OnTaskStop comes on the task's pool thread, in order;
// OnTaskStop only sets a flag. Init, SetPlannedCustomScanners and ApplySavedProgress run on the
// business logic's thread before the task is queued.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/objbase.h"
#include "component/oqa/storage/istorage.h"
#include "component/oqa/types/string.h"
#include "source/tasks/scan_observer.h"

namespace zeph {

// The name of the progress file in the product folder.
inline constexpr char16_t kScanProgressFileName[] = u"scanProgress.xml";
// The most the progress file may hold when it is read back.
inline constexpr std::uint64_t kScanProgressFileLimit = 256ull << 20;

// Created through the locator's allocator as oqa::Object<ScanProgressManager,
// oqa::LocatorObjectFactory>.
class ScanProgressManager : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                            public oqa::Implements<malware_scan::IScanEventObserver> {
 public:
  explicit ScanProgressManager(oqa::IServiceLocator* locator);
  ScanProgressManager(const ScanProgressManager&) = delete;
  ScanProgressManager& operator=(const ScanProgressManager&) = delete;

  // Keeps the path; a file found there is loaded and removed. 0x80000046 for an empty path; a
  // file that cannot be loaded stays and its failure is returned.
  oqa::result_t Init(const oqa::types::u16string_t& path);
  // Removes the file when it exists; 0x80000046 for an empty path.
  oqa::result_t RemoveProgressFile(const oqa::types::u16string_t& path);
  // Remembers the custom scanners of the task's planned list.
  oqa::result_t SetPlannedCustomScanners(const task::_MalwareScanParameters& parameters);
  // Marks a planned custom scanner: resume state 1 for a folder finished in the stopped scan, 2
  // with the last checked path for the folder it was in. Other scanners stay as they are.
  oqa::result_t ApplySavedProgress(malware_scan::ScannerInfo& scanner);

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
  ~ScanProgressManager() = default;

 private:
  oqa::result_t SaveProgress();
  // The progress file, new for writing or existing for reading.
  oqa::result_t OpenProgressFile(bool create, oqa::IIO** io);
  oqa::result_t WriteDocument(oqa::IIO* io);
  oqa::result_t LoadProgress();
  oqa::result_t ReadDocument(oqa::IIO* io);
  void ReadEntry(oqa::IStorage* entry);
  oqa::result_t AddFinishedTarget(const oqa::types::u16string_t& target);
  oqa::result_t SetPartialScan(const oqa::types::u16string_t& target,
                               const oqa::types::u16string_t& last_checked);
  // Drops the current scanner from the planned list; the last one done ends the resume.
  void CloseCurrentScanner();
  void Reset();
  bool FinishedHolds(const malware_scan::ScannerInfo& scanner) const;
  void AppendFinished(const malware_scan::ScannerInfo& scanner);
  void ClearPlanned();

  oqa::types::u16string_t path_;
  bool adPass_ = false;
  std::atomic<bool> stopped_{false};
  malware_scan::ScannerInfo current_;
  std::recursive_mutex mutex_;  // guards lastChecked_
  oqa::types::u16string_t lastChecked_;
  // Texts that stay in place for the views of them: kept in blocks that never move.
  class KeptTexts {
   public:
    std::u16string_view Keep(std::u16string_view text);
    void Clear() noexcept;

   private:
    std::vector<std::unique_ptr<char16_t[]>> blocks_;
    std::size_t used_ = 0;
    std::size_t room_ = 0;
  };
  // The finished targets: the custom ones in order, and how many of other types.
  std::vector<std::u16string_view> finished_;
  std::unordered_set<std::u16string_view> finishedTargets_;
  std::size_t finishedOthers_ = 0;
  KeptTexts finishedText_;
  // The planned custom targets not closed yet, with how many planned records name each, and
  // those records in all. The texts are the planned lists' shared folders or plannedText_.
  std::unordered_map<std::u16string_view, std::size_t> planned_;
  std::size_t plannedCount_ = 0;
  std::vector<std::shared_ptr<const malware_scan::FolderList>> plannedLists_;
  KeptTexts plannedText_;
};

}  // namespace zeph
