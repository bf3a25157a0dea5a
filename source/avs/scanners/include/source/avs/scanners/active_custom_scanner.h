// The custom scan of a folder or a whole volume of the running system: the target is checked
// (saved progress, exclusions, pseudo file systems), its files are counted or estimated, the
// tree is walked on the task's thread without ever following a link or leaving the target, and
// every regular file is scanned on a thread pool of the scan's own. The same class cures files by
// scanning them again, puts back backup images of system-critical files, hands removed files to
// the engine side's startup-object service and reopens files for the scanning service.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/threading/thread_pool.h"
#include "source/avs/avs_engine.h"
#include "source/avs/scanner.h"
#include "source/stores/settings_manager.h"

namespace zeph::avs {

// Processing mode of a file of a custom scan.
inline constexpr std::uint32_t kProcessingModeCustomFile = 1;
// Custom kind of a whole volume; any other kind is a folder the user named.
inline constexpr std::uint32_t kCustomKindVolume = 3;

// One file to scan: its full path and the engine's process settings for it.
struct CustomScanObject {
  CustomScanObject() = default;
  explicit CustomScanObject(oqa::IAllocator* allocator) : path(allocator) {}
  oqa::types::u16string_t path;
  AvengineSettings settings;
};

// The state of one counting run.
struct FileCountState {
  std::uint64_t count = 0;
  std::int64_t deadline = 0;  // whole seconds since 1970
  bool timedOut = false;
};

// The counters that the walking thread and the pool's threads share, and the wait of the walk for
// room in the pool's queue. One lock guards them all.
class CustomScanCounters {
 public:
  // Counts one more started scan and answers its percentage (0 to 99) of the current total.
  std::uint32_t CountScanned();
  void SetExactTotal(std::uint64_t total);
  void SetApproximateTotal(std::uint64_t total);
  // After the walk of a volume: the rest is measured against the files really queued.
  void UseQueuedTotal(std::uint64_t queued);
  std::uint64_t scanned() const;
  std::uint64_t exactTotal() const;
  std::uint64_t approximateTotal() const;
  bool useApproximate() const;

  // Called when a runnable of the scan is released: wakes a walk that waits for room.
  void OnTaskReleased();
  // How many releases there were so far.
  std::uint64_t releases() const;
  // Waits at most timeout_ms for a release after the count seen.
  void WaitForRelease(std::uint64_t seen, unsigned timeout_ms);

 private:
  mutable std::recursive_mutex lock_;
  std::condition_variable_any released_;
  std::uint64_t releases_ = 0;
  std::uint64_t scanned_ = 0;
  std::uint64_t exact_total_ = 1;
  std::uint64_t approximate_total_ = 100000;
  bool use_approximate_ = false;
};

// Seconds since 1970 as the counting reads them; replaceable so that a long count can be made
// without waiting.
using CountClock = std::int64_t (*)();

class ActiveCustomScanner : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                            public oqa::Implements<IScanner> {
 public:
  explicit ActiveCustomScanner(oqa::IServiceLocator* locator);
  ~ActiveCustomScanner();
  ActiveCustomScanner(const ActiveCustomScanner&) = delete;
  ActiveCustomScanner& operator=(const ActiveCustomScanner&) = delete;

  // 0x80000046 for an empty root path.
  oqa::result_t Init(const UniversalPath& target, IEngineScanNotifier* notifier);
  oqa::result_t SetProgress(std::uint32_t state, std::uint32_t aux,
                            const oqa::types::u16string_t& last_checked);

  std::int32_t GetOsScannerType() override;
  std::uint8_t GetScannerType() override;
  oqa::result_t GetParameters(ScannerParameters* parameters) override;
  // 0 also when single files failed or the user stopped the scan.
  oqa::result_t Scan(oqa::IServiceLocator* stage) override;
  oqa::result_t Cure(oqa::IServiceLocator* stage, const oqa::types::vector_t<CureItem>* entries,
                     const oqa::types::vector_t<oqa::objptr_t<IAvsThreat>>* threats) override;
  oqa::result_t Restore(oqa::IServiceLocator* stage,
                        const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) override;
  bool SupportsRestore() override;
  oqa::result_t Cleanup(oqa::IServiceLocator* stage,
                        const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) override;
  oqa::result_t OpenIo(oqa::IServiceLocator* locator, const oqa::objptr_t<IAvsObject>* object,
                       oqa::IIO** io) override;

  // Walks the folder tree below folder (depth 0: the root's own entries) and queues its files.
  oqa::result_t WalkDirectory(oqa::IServiceLocator* locator, const oqa::types::u16string_t& folder,
                              const CustomScanObject& templ, oqa::IThreadPool* pool,
                              std::uint32_t depth);
  // Scans one open file in an I/O scan context of the locator and counts its progress.
  oqa::result_t ScanObject(oqa::IServiceLocator* locator, oqa::IIO* io,
                           const CustomScanObject& object);

  // Counting, estimation and resume.
  oqa::result_t EstimateObjectCount(oqa::IServiceLocator* locator, std::uint64_t* exact,
                                    std::uint64_t* approximate);
  oqa::result_t CountFiles(oqa::IServiceLocator* locator, const oqa::types::u16string_t& folder,
                           FileCountState& state);
  oqa::result_t RestoreProgress();
  oqa::result_t CheckInitPath(const oqa::types::u16string_t& root,
                              const oqa::types::u16string_t& last_checked,
                              oqa::types::u16string_t& relative);

  void SetClock(CountClock clock) noexcept { clock_ = clock; }
  CustomScanCounters& counters() noexcept { return counters_; }
  std::uint64_t queuedTasks() const noexcept { return queued_tasks_; }
  bool restoring() const noexcept { return restoring_; }
  const oqa::types::vector_t<oqa::types::u16string_t>& restoreComponents() const noexcept {
    return restore_components_;
  }

 private:
  friend class CustomWalk;
  friend class CustomCount;

  bool initialized_ = false;
  std::uint32_t custom_kind_ = 0;
  oqa::types::u16string_t root_path_;
  oqa::objptr_t<IEngineScanNotifier> notifier_;
  std::uint32_t resume_state_ = 0;
  std::uint32_t resume_aux_ = 0;
  oqa::types::u16string_t last_checked_path_;
  bool count_files_ = true;
  CustomScanCounters counters_;
  std::uint64_t queued_tasks_ = 0;
  bool restoring_ = false;
  oqa::types::vector_t<oqa::types::u16string_t> restore_components_;
  CountClock clock_ = nullptr;
};

// One file of a custom scan, run once on a pool thread.
class ActiveCustomScanRunnable : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                                 public oqa::Implements<oqa::IRunnable> {
 public:
  explicit ActiveCustomScanRunnable(oqa::IServiceLocator* locator);
  ~ActiveCustomScanRunnable();
  ActiveCustomScanRunnable(const ActiveCustomScanRunnable&) = delete;
  ActiveCustomScanRunnable& operator=(const ActiveCustomScanRunnable&) = delete;

  // 0x80000046 for an empty path or a null scanner.
  oqa::result_t Init(const oqa::types::u16string_t& path, const CustomScanObject& templ,
                     ActiveCustomScanner* scanner);
  // Always 0: a failing file is only logged.
  oqa::result_t Run() override;

 private:
  bool initialized_ = false;
  CustomScanObject object_;
  oqa::objptr_t<ActiveCustomScanner> scanner_;
};

oqa::result_t CreateActiveCustomScanner(oqa::IServiceLocator* locator,
                                        ActiveCustomScanner** out) noexcept;
oqa::result_t CreateActiveCustomScanRunnable(oqa::IServiceLocator* locator,
                                             ActiveCustomScanRunnable** out) noexcept;

// The path as the log lines show it: UTF-8, each escaped byte of a name that is not UTF-8 as "\x"
// and two lower-case hexadecimal digits.
std::string ShownPath(oqa::types::u16string_view path);

// Called by the walk between the test of a folder entry and the open of that folder, with the
// entry's full path; null (the default) calls nothing. For tests of a folder swapped meanwhile.
using CustomWalkHook = void (*)(const oqa::types::u16string_t& path);
void SetCustomWalkHook(CustomWalkHook hook) noexcept;

}  // namespace zeph::avs
