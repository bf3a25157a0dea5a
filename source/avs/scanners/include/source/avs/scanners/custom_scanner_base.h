// What the custom scans of the running system and of another installed system share: the file
// record, the counters the walking thread and the pool's threads share, and a base class with the
// target, the progress-calculation frame, the totals, the scan's pool, the scan of one open file
// and the disinfection operations (cure by rescan, backup images, the engine side's clean-up).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/threading/thread_pool.h"
#include "modules/api/avengine/engine.h"
#include "modules/api/avengine/records.h"
#include "modules/api/startup_scanner/callbacks.h"
#include "source/avs/avs_engine.h"
#include "source/avs/callbacks.h"
#include "source/avs/scanner.h"
#include "source/stores/settings_manager.h"

namespace oqa_helpers {
class FileObjectImpl;
class DescriptorCloser;
}  // namespace oqa_helpers

namespace avengine {
class IYieldHandler;
}  // namespace avengine

namespace zeph::avs {

// The way to the stage for files answered from the verdict cache, asked for once by a runnable
// for all its files.
struct KnownCleanRoute {
  bool asked = false;
  oqa::objptr_t<IKnownCleanObjects> known;
  oqa::objptr_t<avengine::IVerdictCacheQuery> cache;
  std::uint64_t maxSize = 0;  // 0: no bound
  oqa::objptr_t<startup_scanner::IProgressCallback> progress;
};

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

  // Called when a runnable of the scan is taken off the queue or released: wakes a walk that
  // waits for room.
  void OnTaskReleased();
  // How many releases there were so far.
  std::uint64_t releases() const;
  // Waits at most timeout_ms for the releases after the count seen: as many as the wake batch.
  void WaitForRelease(std::uint64_t seen, unsigned timeout_ms);
  // How many releases a waiting walk lets go by before it is woken: a walk that refills a full
  // queue one object at a time would be woken once per object.
  void SetWakeBatch(std::uint64_t batch) noexcept { batch_ = batch == 0 ? 1 : batch; }

 private:
  // Counted by every scan thread once per object without a lock; the lock only pairs a walk
  // that waits for room with the release that wakes it.
  mutable std::mutex lock_;
  std::condition_variable released_;
  std::atomic<std::uint32_t> waiting_{0};
  std::atomic<std::uint64_t> wake_at_{0};  // the release count the waiting walk waits for
  std::uint64_t batch_ = 1;
  std::atomic<std::uint64_t> releases_{0};
  std::atomic<std::uint64_t> scanned_{0};
  std::atomic<std::uint64_t> exact_total_{1};
  std::atomic<std::uint64_t> approximate_total_{100000};
  std::atomic<bool> use_approximate_{false};
};

// Seconds since 1970 as the counting reads them; replaceable so that a long count can be made
// without waiting.
using CountClock = std::int64_t (*)();

// The line numbers of the exception lines of the shared operations.
struct CustomScannerLines {
  int getParameters;
  int cure;
  int restore;
  int cleanup;
};

// The shared part of both custom scanners; the OS scanner type and the scan are the classes'.
class CustomScannerBase : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                          public oqa::Implements<IScanner> {
 public:
  CustomScannerBase(oqa::IServiceLocator* locator, const CustomScannerLines& lines);
  CustomScannerBase(const CustomScannerBase&) = delete;
  CustomScannerBase& operator=(const CustomScannerBase&) = delete;

  std::uint8_t GetScannerType() override;
  // The OS scanner type, the scanner type, the custom kind and the root path.
  oqa::result_t GetParameters(ScannerParameters* parameters) override;
  oqa::result_t Cure(oqa::IServiceLocator* stage, const oqa::types::vector_t<CureItem>* entries,
                     const oqa::types::vector_t<oqa::objptr_t<IAvsThreat>>* threats) override;
  oqa::result_t Restore(oqa::IServiceLocator* stage,
                        const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) override;
  bool SupportsRestore() override;
  oqa::result_t Cleanup(oqa::IServiceLocator* stage,
                        const oqa::types::vector_t<oqa::objptr_t<oqa::IIO>>* ios) override;

  // Scans one open file in an I/O scan context of the locator and counts its progress.
  oqa::result_t ScanObject(oqa::IServiceLocator* locator, oqa::IIO* io,
                           const CustomScanObject& object);

  void SetClock(CountClock clock) noexcept { clock_ = clock; }
  CustomScanCounters& counters() noexcept { return counters_; }
  std::uint64_t queuedTasks() const noexcept { return queued_tasks_; }

 protected:
  ~CustomScannerBase() = default;

  // Keeps the kind, the root path and the notifier (a null one drops a held one).
  void SetTarget(const UniversalPath& target, IEngineScanNotifier* notifier);
  // Runs count between the notifier's progress-calculation calls and takes its totals: 0 with
  // *go_on set when there are files to scan; 0 without it after a stop or for an empty target
  // ("Directory is empty"); else the count's failure after "Can't get files count with error 0x".
  oqa::result_t CountTotals(
      const std::function<oqa::result_t(std::uint64_t*, std::uint64_t*)>& count, bool* go_on);
  // The object template from the settings manager's process settings (procmode 1) and the scan's
  // pool from the pool settings, created through the locator's pool factory. Each failure is
  // logged and answered. *files_per_task, when given, gets how many files one runnable takes so
  // that the queue holds about as many files as the settings' queue length; the pool's queue is
  // counted in those runnables.
  oqa::result_t PreparePool(oqa::IServiceLocator* locator, ISettingsManager* settings,
                            CustomScanObject* templ, oqa::objptr_t<oqa::IThreadPool>* pool,
                            std::uint32_t* files_per_task = nullptr);
  // After the walk: its status line, a volume's switch to the queued total, the wait for the
  // pool and the last line.
  void FinishScan(oqa::result_t walk, oqa::IThreadPool* pool);
  // Seconds since 1970 by the scan's clock.
  std::int64_t CountNow() const;
  // Once the count ran past its deadline: the count so far times 10 and the timeout line; true
  // while the count is over.
  bool CountExpired(FileCountState& state);
  // The count's line of the root and its total.
  void TakeCount(const FileCountState& state, std::uint64_t* exact, std::uint64_t* approximate);
  // The line of a type other than File and 0x80000046, else 0.
  oqa::result_t CheckFileObject(const oqa::objptr_t<IAvsObject>& object);
  // OpenIo's common steps: the object's path ("Can't get object with error 0x" when it fails),
  // and the end of its open ("Can't create I/O for <" when it failed, else the I/O handed out).
  oqa::result_t ReadObjectPath(const oqa::objptr_t<IAvsObject>& object,
                               oqa::types::u16string_t* path);
  oqa::result_t HandOutIo(const oqa::types::u16string_t& path, oqa::result_t opened,
                          oqa::objptr_t<oqa::IIO>& file, oqa::IIO** io);
  // The "Scan files" banner and "Custom Scan for <root" + suffix.
  void LogScanStart(const char* suffix);

  bool initialized_ = false;
  std::uint32_t custom_kind_ = 0;
  oqa::types::u16string_t root_path_;
  oqa::objptr_t<IEngineScanNotifier> notifier_;
  bool count_files_ = true;
  CustomScanCounters counters_;
  std::uint64_t queued_tasks_ = 0;
  CountClock clock_ = nullptr;

 private:
  CustomScannerLines lines_;
};

// The path as the log lines show it: the printable form of names (oqa::text::EscapeName).
std::string ShownPath(oqa::types::u16string_view path);

// The common steps of a file runnable's run. Before the file is opened: the runnable is off the
// queue, and the yield decides ("Task was canceled", "Yield finished with error 0x"); true when
// the file is to be scanned.
bool StartCustomScanTask(oqa::ITracer* tracer, oqa::IServiceLocator* locator,
                         CustomScanCounters& counters);
// Whether the scan goes on (the yield's answer), with the line of a stop or a failure.
bool CustomScanGoesOn(oqa::ITracer* tracer, avengine::IYieldHandler* yield);
// What a runnable asks once for all of its files, at the first: the engine (when that fails each
// file asks, and logs the failure, itself), the progress callback when the locator offers one,
// and the engine's form of the scan's settings, whose name each file takes in turn.
struct CustomFileRoute {
  bool asked = false;
  oqa::objptr_t<avengine::IEngine> engine;
  oqa::objptr_t<startup_scanner::IProgressCallback> progress;
  avengine::ScanIoSettings settings;
};
// After the open: its failure line, or the scan and its failure line. deferred: the file object
// behind io when its open waits for its first read; a scan that ended because that open failed
// gets the open's failure line. route: the runnable's, or null (the scanner's ScanObject then
// asks for everything).
void ScanCustomTaskFile(oqa::ITracer* tracer, oqa::IServiceLocator* locator,
                        CustomScannerBase& scanner, oqa::result_t opened, oqa::IIO* io,
                        const CustomScanObject& object,
                        const oqa_helpers::FileObjectImpl* deferred = nullptr,
                        CustomFileRoute* route = nullptr);

}  // namespace zeph::avs
