// The custom scan of a folder or a whole volume of the running system: the target is checked
// (saved progress, exclusions, pseudo file systems), its files are counted or estimated, the
// tree is walked on the task's thread without ever following a link or leaving the target, and
// every regular file is scanned on a thread pool of the scan's own. The same class cures files by
// scanning them again, puts back backup images of system-critical files, hands removed files to
// the engine side's startup-object service and reopens files for the scanning service.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "component/oqa/rtl/objbase.h"
#include "component/oqa/system/filesystem.h"
#include "component/oqa/threading/thread_pool.h"
#include "source/avs/scanners/custom_scanner_base.h"

namespace zeph::avs {

class ActiveCustomScanRunnable;
class ExaminedFolder;
class KeptListings;

class ActiveCustomScanner : public CustomScannerBase {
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
  // 0 also when single files failed or the user stopped the scan.
  oqa::result_t Scan(oqa::IServiceLocator* stage) override;
  oqa::result_t OpenIo(oqa::IServiceLocator* locator, const oqa::objptr_t<IAvsObject>* object,
                       oqa::IIO** io) override;

  // Walks the folder tree below folder (depth 0: the root's own entries) and queues its files.
  oqa::result_t WalkDirectory(oqa::IServiceLocator* locator, const oqa::types::u16string_t& folder,
                              const CustomScanObject& templ, oqa::IThreadPool* pool,
                              std::uint32_t depth);
  // Counting, estimation and resume.
  oqa::result_t EstimateObjectCount(oqa::IServiceLocator* locator, std::uint64_t* exact,
                                    std::uint64_t* approximate);
  oqa::result_t CountFiles(oqa::IServiceLocator* locator, const oqa::types::u16string_t& folder,
                           FileCountState& state);
  oqa::result_t RestoreProgress();
  oqa::result_t CheckInitPath(const oqa::types::u16string_t& root,
                              const oqa::types::u16string_t& last_checked,
                              oqa::types::u16string_t& relative);

  // The system calls the walk and the count make on the tree (the real ones unless set); the
  // table must outlive the scanner's scans. A test hands in one that changes the tree between
  // two calls: that table is called from the count's own thread alone, until a read-ahead is
  // set again.
  void SetWalkCalls(const oqa::filesystem::FsCalls& calls) noexcept {
    walk_calls_ = &calls;
    count_read_ahead_ = 0;
  }
  // How many threads read folders ahead of the count (none: the count reads each itself).
  void SetCountReadAhead(std::uint32_t threads) noexcept { count_read_ahead_ = threads; }
  // The same table opens each found file when it is first read.
  const oqa::filesystem::FsCalls& walkCalls() const noexcept { return *walk_calls_; }
  // While a scan runs: the closer of the descriptors of the files its threads read.
  const std::shared_ptr<oqa_helpers::DescriptorCloser>& closer() const noexcept { return closer_; }
  // The same for the verified walk of OpenIo, which every action on a found file goes through.
  void SetActionCalls(const oqa::filesystem::FsCalls& calls) noexcept { action_calls_ = &calls; }
  // A file as the walk found it: its path and identity, which a cached verdict is looked up by
  // before the file is opened. A regular file by its folder's listing is examined by the scan
  // thread that takes it: then its identity is found in the folder it carries. A file carries its
  // folder to be opened from it as well, while the folders so kept are few.
  struct FoundFile {
    std::size_t path_at = 0;  // where its path starts in its runnable's paths, and its length
    std::size_t path_size = 0;
    oqa::FileIdentity seen;
    std::shared_ptr<const ExaminedFolder> folder;
    bool examine = false;  // seen is found by its taker, in folder
  };
  // One runnable's files: their paths one after another in one string, so that a file found
  // costs the walk no allocation of its own.
  struct FoundFiles {
    explicit FoundFiles(oqa::IAllocator* allocator) : paths(allocator), files(allocator) {}
    oqa::types::u16string_view path(const FoundFile& file) const noexcept {
      return oqa::types::u16string_view(paths.data() + file.path_at, file.path_size);
    }
    oqa::types::u16string_t paths;
    oqa::types::vector_t<FoundFile> files;
  };
  // A file a runnable took off the line, its path copied into the runnable's own string.
  struct TakenFile {
    oqa::types::u16string_t path;
    oqa::FileIdentity seen;
    std::shared_ptr<const ExaminedFolder> folder;
    bool examine = false;
  };
  // One runnable's files on the line, taken one at a time by whichever runnable comes next: a
  // file is taken by counting up next, so that the takers share no lock.
  struct LineSegment {
    explicit LineSegment(FoundFiles&& taken) : found(std::move(taken)) {}
    FoundFiles found;
    std::atomic<std::size_t> next{0};  // the next file to take; all are taken from files' size
  };
  // Where a runnable takes its files: the segment its last file came from, which it keeps alive.
  using LineCursor = std::shared_ptr<LineSegment>;
  // The next file handed over, in the walk's order; false once none is left. The runnables take
  // their files one at a time from the one line of them, so that the pool's threads start files
  // in the walk's order and a stop leaves out only files after every one started.
  bool TakeFile(TakenFile* file, LineCursor* cursor);
  // How many files the walk hands to one runnable at most.
  std::uint32_t FilesPerTask() const noexcept { return files_per_task_; }

  // How long the walk keeps found files before it hands them over short of a full task (a few
  // milliseconds unless set); a test sets it long so that its files go over together.
  void SetBatchWait(std::int64_t milliseconds) noexcept { batch_wait_ms_ = milliseconds; }

  // The listings the count keeps for the walk, within a bound and emptied after the walk: a test
  // sets a small bound, or looks at the bytes kept while the tree is read.
  void SetKeptListingBound(std::size_t bytes) noexcept;
  std::size_t keptListingBytes() const noexcept;

  bool restoring() const noexcept { return restoring_; }
  const oqa::types::vector_t<oqa::types::u16string_t>& restoreComponents() const noexcept {
    return restore_components_;
  }

 private:
  friend class CustomWalk;
  friend class CustomCount;

  // A new runnable for the walk's next files in *batch, its reference in *ref; a failure is
  // logged ("Can't create scan task", "Can't init scan task") and answered.
  oqa::result_t MakeCustomBatch(oqa::ITracer* tracer, oqa::IServiceLocator* locator,
                                const CustomScanObject& templ, ActiveCustomScanRunnable** batch,
                                oqa::objptr_t<oqa::IRunnable>* ref);

  // The files of a runnable go on the line before it is queued; those of one that could not be
  // queued come off the line's end again; a scan starts and ends with an empty line.
  void LineUp(FoundFiles&& files);
  void TakeBackLast();
  void ClearLine();

  const oqa::filesystem::FsCalls* walk_calls_ = &oqa::filesystem::FsCalls::System();
  std::unique_ptr<KeptListings> kept_listings_;
  // As many as the scan's pool has, which wait while the count runs.
  std::uint32_t count_read_ahead_ = 3;
  const oqa::filesystem::FsCalls* action_calls_ = &oqa::filesystem::FsCalls::System();
  std::uint32_t resume_state_ = 0;
  std::uint32_t resume_aux_ = 0;
  oqa::types::u16string_t last_checked_path_;
  bool restoring_ = false;
  oqa::types::vector_t<oqa::types::u16string_t> restore_components_;
  // How many files the walk hands to one runnable at most.
  std::uint32_t files_per_task_ = 1;
  std::int64_t batch_wait_ms_ = 5;
  // The runnables' files in the order they were queued; the lock is taken once per segment by
  // each taker, when it moves on to the next. The line is made by the first hand-over: a list of
  // many folders makes a scanner for each before any of them walks, and an empty deque already
  // holds its first block.
  using FileLine = std::deque<LineCursor>;
  std::mutex line_mutex_;
  std::unique_ptr<FileLine> line_;
  // The files of the segments in the line, the one being taken counted whole until it is all
  // taken; read by the walk without the lock.
  std::atomic<std::size_t> line_waiting_{0};
  // The folders alive that found files carry, to be examined or opened from.
  std::atomic<std::size_t> shared_folders_{0};
  std::shared_ptr<oqa_helpers::DescriptorCloser> closer_;
};

// Files of a custom scan that follow one another in the walk, run once on a pool thread in the
// walk's order: a walk that finds small files faster than they are scanned hands them over a
// few at a time, not one hand-over per file.
class ActiveCustomScanRunnable : public oqa::ObjectRootEx<oqa::FullServiceStrategy>,
                                 public oqa::Implements<oqa::IRunnable> {
 public:
  explicit ActiveCustomScanRunnable(oqa::IServiceLocator* locator);
  ~ActiveCustomScanRunnable();
  ActiveCustomScanRunnable(const ActiveCustomScanRunnable&) = delete;
  ActiveCustomScanRunnable& operator=(const ActiveCustomScanRunnable&) = delete;

  // 0x80000046 for a null scanner.
  oqa::result_t Init(const CustomScanObject& templ, ActiveCustomScanner* scanner);
  // The pool the runnable is queued on, where it queues another runnable for the rest of its
  // files when it meets a large file; none (the default): it scans all of them itself.
  void ShareOn(oqa::IThreadPool* pool) noexcept { pool_ = pool; }
  // One more file; 0x80000046 for an empty path. seen: the file's identity as the walk found it;
  // folder, when given, is the folder it is opened from.
  oqa::result_t Add(const oqa::types::u16string_t& path, const oqa::FileIdentity& seen,
                    std::shared_ptr<const ExaminedFolder> folder = nullptr);
  // One more file, examined in its folder when it is taken.
  oqa::result_t Add(const oqa::types::u16string_t& path,
                    std::shared_ptr<const ExaminedFolder> folder);
  std::size_t count() const noexcept { return count_; }
  // The sizes of the files, as the walk saw them.
  std::uint64_t bytes() const noexcept { return bytes_; }
  oqa::types::u16string_view firstPath() const noexcept {
    return found_.path(found_.files.front());
  }
  // The files added, for the scanner's line; count() stays.
  ActiveCustomScanner::FoundFiles& files() noexcept { return found_; }
  // Always 0: a failing file is only logged. Takes count() files off the scanner's line, each
  // asking whether the scan goes on first.
  oqa::result_t Run() override;

 private:
  // Takes the file's path into the object and logs it; true when a kept clean verdict answers
  // it, so that it is not read.
  bool AnsweredKnownClean(oqa::ITracer* tracer, oqa::IServiceLocator* locator,
                          ActiveCustomScanner::TakenFile& file);
  // Opens and scans the file taken last (its path already in the object), by its identity as it
  // was found or examined, from its folder when it carries one (which it hands to the file).
  void ScanTaken(oqa::ITracer* tracer, oqa::IServiceLocator* locator,
                 ActiveCustomScanner::TakenFile& file);
  // A file left to be examined here: its identity, or its line when it is not a regular file
  // that can be read (false then).
  bool ExamineFound(oqa::ITracer* tracer, ActiveCustomScanner::TakenFile& file);
  // Puts the file's path after the others' and the file on the list.
  void AddFound(const oqa::types::u16string_t& path, const oqa::FileIdentity& seen,
                std::shared_ptr<const ExaminedFolder> folder, bool examine);
  // Queues a runnable of the same scan for the next rest files of the line; false when it could
  // not be made or queued (a full queue: the walk is ahead and the pool has work).
  bool ShareRest(oqa::IServiceLocator* locator, std::size_t rest);

  bool initialized_ = false;
  CustomScanObject object_;
  avengine::ScanIoSettings engine_settings_;  // the engine's form of object_.settings
  ActiveCustomScanner::FoundFiles found_;
  std::size_t count_ = 0;
  std::uint64_t bytes_ = 0;
  oqa::objptr_t<ActiveCustomScanner> scanner_;
  oqa::IThreadPool* pool_ = nullptr;  // alive while the runnable runs on it
  oqa::types::string_t leaf_;         // the name of the file examined last, as the system takes it
  KnownCleanRoute known_clean_;
  CustomFileRoute route_;
};

oqa::result_t CreateActiveCustomScanner(oqa::IServiceLocator* locator,
                                        ActiveCustomScanner** out) noexcept;
oqa::result_t CreateActiveCustomScanRunnable(oqa::IServiceLocator* locator,
                                             ActiveCustomScanRunnable** out) noexcept;

}  // namespace zeph::avs
