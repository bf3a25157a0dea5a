// The active custom scanner: the checks of the target, the scan stage with its pool, the file
// runnables, and the disinfection operations.
#include "source/avs/scanners/active_custom_scanner.h"

#include <sys/statfs.h>

#include <algorithm>
#include <cstdint>
#include <ios>
#include <utility>

#include "component/oqa/io/iio.h"
#include "component/oqa/rtl/reference_stock.h"
#include "component/oqa/sync/brief_lock.h"
#include "component/oqa/system/path.h"
#include "component/oqa/system/verified_object.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "component/oqa_helpers/file_object.h"
#include "component/oqa_helpers/fshlp.h"
#include "custom_scan_support.h"
#include "custom_scan_tree.h"
#include "modules/api/avengine/engine.h"
#include "modules/api/providers/scanners.h"
#include "modules/api/startup_scanner/callbacks.h"
#include "scanner_support.h"
#include "source/avs/avs_object.h"
#include "source/avs/scanners/fwt_backup.h"
#include "source/avs/scanners/low_priority.h"
#include "source/avs/scanners/scan_io_settings.h"
#include "source/platform/exclude_paths.h"
#include "source/platform/mount_points.h"
#include "system_scan_support.h"

namespace zeph::avs {
namespace {

// Scans a folder or volume of the running system. Scan first checks whether the root is to be
// scanned at all, then counts the files, prepares a thread pool and walks the tree on the calling
// thread. Found files wait in a shared line of segments guarded by line_mutex_. A queued runnable
// is in effect a number of files to take from the front of that line, not a fixed set of them, so
// whatever adds to or drops from the line has to keep that number in step. Init must succeed
// before Scan or OpenIo, and SetProgress, if used, must come before Scan.
constexpr std::uint32_t kFuseMagic = 0x65735546;

oqa::result_t LogCustomFailure(oqa::ITracer* tracer, const char* text, oqa::result_t r) {
  return LogFailureCode(tracer, text, r);
}

}  // namespace

oqa::result_t BuildActiveCustomScanner(const ScannerBuildRequest& request, IScanner** out,
                                       ScannerBuildStep* step) {
  // Init runs before SetProgress, and a failure of either fails the build. The notifier is cast
  // without a run-time check, so the request has to carry an IEngineScanNotifier or null.
  return BuildScanner<ActiveCustomScanner>(
      request, out, step, [&](ActiveCustomScanner& scanner) -> oqa::result_t {
        const ScannerParameters& p = *request.parameters;
        auto* notifier = static_cast<IEngineScanNotifier*>(request.notifier);
        oqa::result_t r = scanner.Init(p.target, notifier);
        if (oqa::Failed(r)) return r;
        r = scanner.SetProgress(p.resumeState, p.resumeAux, p.lastCheckedPath);
        if (oqa::Failed(r)) {
          // This failure gets its own log text here, and the step is set to kLogged to tell the
          // caller so.
          LogFailureCode(request.tracer,
                         "zph: scanner: Can't set custom scanner progress with error 0x", r);
          *step = ScannerBuildStep::kLogged;
        }
        return r;
      });
}

// The kept listings are made here and not in Init, so the bound can be set and the byte count read
// on a scanner that was never initialised.
ActiveCustomScanner::ActiveCustomScanner(oqa::IServiceLocator* locator)
    : CustomScannerBase(locator, {175, 1378, 1442, 1503}),
      kept_listings_(std::make_unique<KeptListings>()),
      last_checked_path_(GetAllocator()),
      restore_components_(GetAllocator()) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << CUSTOM_TAG "ActiveCustomScanner " << static_cast<const void*>(this) << " was created";
}

ActiveCustomScanner::~ActiveCustomScanner() {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << CUSTOM_TAG "ActiveCustomScanner " << static_cast<const void*>(this) << " was destroyed";
}

oqa::result_t ActiveCustomScanner::Init(const UniversalPath& target,
                                        IEngineScanNotifier* notifier) {
  try {
    if (target.path.empty()) return oqa::rc::kInvalidArgument;
    SetTarget(target, notifier);
    // A volume is scanned without counting its files, and its root is left as given.
    if (custom_kind_ == kCustomKindVolume) {
      count_files_ = false;
    } else if (root_path_.size() == 2 && root_path_[1] == u':') {
      // Only a root of exactly two characters ending in a colon changes: "C:" becomes "C:\", while
      // "/a" stays as it is.
      root_path_.push_back(u'\\');
    }
    // Set last, so an exception thrown while the target is copied does not mark a fresh scanner as
    // initialised.
    initialized_ = true;
    return oqa::rc::kOk;
  }
  SCANNER_CATCH_ALL_RETURN(GetTracer(), CUSTOM_TAG, 139)
}

// Only stores the values. Scan reads them later: state 1 makes it return 0 without touching the
// tree.
oqa::result_t ActiveCustomScanner::SetProgress(std::uint32_t state, std::uint32_t aux,
                                               const oqa::types::u16string_t& last_checked) {
  try {
    resume_state_ = state;
    resume_aux_ = aux;
    last_checked_path_ = last_checked;
    return oqa::rc::kOk;
  }
  SCANNER_CATCH_ALL_RETURN(GetTracer(), CUSTOM_TAG, 155)
}

std::int32_t ActiveCustomScanner::GetOsScannerType() { return kOsScannerActive; }

void ActiveCustomScanner::SetKeptListingBound(std::size_t bytes) noexcept {
  kept_listings_->SetBound(bytes);
}

std::size_t ActiveCustomScanner::keptListingBytes() const noexcept {
  return kept_listings_->bytes();
}

oqa::result_t ActiveCustomScanner::Scan(oqa::IServiceLocator* stage) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  if (!stage) return oqa::rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  // The walk makes a name for every file it finds.
  const oqa::ReferenceStockScope stock;
  try {
    const std::string root = ShownPath(root_path_.view());
    LogScanStart("> is started");
    // Checked before the stage's services are asked for, so a target finished earlier costs
    // nothing and counts as a success.
    if (resume_state_ == 1) {
      OQA_TRACE(tracer, kTraceInfo)
          << CUSTOM_TAG "Custom Scan for <" << root.c_str() << "> is skipped by progress";
      return oqa::rc::kOk;
    }

    oqa::objptr_t<IExcludePathsManager> excludes;
    oqa::result_t r = oqa::GetServiceAs(stage, 0, excludes);
    if (oqa::Failed(r)) {
      return LogCustomFailure(tracer, CUSTOM_TAG "Can't query exclude paths manager with error 0x",
                              r);
    }
    bool excluded = false;
    r = excludes->IsExcluded(root_path_.c_str(), &excluded);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError)
          << CUSTOM_TAG "Can't check path exclude status for <" << root.c_str() << "> with error 0x"
          << std::hex << static_cast<unsigned>(r);
      // A failed exclude check does not stop the scan: the target is treated as not excluded. The
      // flag is reset because the failed call may have written to it.
      excluded = false;
    }
    if (excluded) {
      OQA_TRACE(tracer, kTraceInfo)
          << CUSTOM_TAG "Custom Scan for <" << root.c_str() << "> is skipped by exclude";
      return oqa::rc::kOk;
    }

    struct statfs fs {};
    r = fshlp::StatFs(GetServiceLocator(), root_path_, &fs);
    // Without the filesystem's type it cannot be decided whether the root may be walked, so this
    // failure, unlike that of the exclude check, ends the scan.
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << CUSTOM_TAG "Can't get filesystem stat for <" << root.c_str()
                                     << "> with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
    // The width and sign of f_type depend on the platform. Cutting it to 32 unsigned bits lets a
    // magic with the top bit set, such as 0x9123683E, compare equal everywhere.
    const auto magic = static_cast<std::uint32_t>(fs.f_type);
    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Path <" << root.c_str() << "> has FS magic <0x"
                                  << std::hex << magic << "> and <0x"
                                  << static_cast<std::uint64_t>(fs.f_blocks) << "> blocks";
    bool skip_fs = false;
    if (magic == kFuseMagic) {
      // The magic is the same for every FUSE filesystem, so the block count decides: one that
      // reports 0 blocks has no storage of its own to scan and is skipped, while a mounted disk
      // reports its blocks and is walked.
      skip_fs = fs.f_blocks == 0;
    } else {
      oqa::objptr_t<IMountPointsEnumerator> mounts;
      r = oqa::GetServiceAs(GetServiceLocator(), 0, mounts);
      if (oqa::Failed(r)) {
        return LogCustomFailure(tracer,
                                CUSTOM_TAG "Can't query mount points enumerator with error 0x", r);
      }
      MountPointInfos special(GetAllocator());
      r = mounts->GetMountPoints(kKernelSpecial, &special);
      // No kernel-special mount known is an empty list: nothing to compare the root with.
      if (r == oqa::rc::kNotFound) r = oqa::rc::kOk;
      if (oqa::Failed(r)) {
        return LogCustomFailure(
            tracer, CUSTOM_TAG "Can't query kernel special mount points enumerator with error 0x",
            r);
      }
      for (const MountPointInfo& mount : special) {
        // The comparison is by filesystem type, not by path. If a listed mount has the id 0x9FA0,
        // a root for which statfs answers 0x9FA0 is skipped wherever it lies. Mounts without a
        // known id are passed over.
        if (mount.filesystem_id.present && mount.filesystem_id.value != kFuseMagic &&
            mount.filesystem_id.value == magic) {
          skip_fs = true;
        }
      }
    }
    if (skip_fs) {
      OQA_TRACE(tracer, kTraceInfo)
          << CUSTOM_TAG "Custom Scan for <" << root.c_str() << "> is skipped by FS exclude";
      return oqa::rc::kOk;
    }

    oqa::objptr_t<ISettingsManager> settings;
    r = oqa::GetServiceAs(stage, kSettingsManagerClassId, settings);
    if (oqa::Failed(r)) {
      return LogCustomFailure(tracer, CUSTOM_TAG "Can't query settings manager with error 0x", r);
    }
    // From here on the count, the pool and the walk use scan_locator, not stage, so that their
    // yields go through the layered handler when low priority is set.
    oqa::objptr_t<oqa::IServiceLocator> scan_locator(stage);
    if (settings->GetLowScanPriority()) {
      oqa::objptr_t<oqa::IServiceLocator> layered;
      r = CreateAbsServiceLocator(stage, layered.put());
      if (oqa::Failed(r)) {
        return LogCustomFailure(tracer, CUSTOM_TAG "Can't create abs servicelocator with error 0x",
                                r);
      }
      scan_locator = layered;
      OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Servicelocator is changed to abs servicelocator";
    }
    // The scope keeps a bare pointer to the locator. scan_locator is declared earlier and
    // therefore destroyed later, which keeps that pointer valid. Only this thread is lowered here;
    // the runnables lower their own threads file by file.
    LowPriorityScope low(scan_locator.get(), settings->GetLowScanPriority());
    // What the count keeps for the walk goes with the scan, however it ends.
    struct KeptRelease {
      KeptListings& kept;
      ~KeptRelease() { kept.Clear(); }
    } release{*kept_listings_};

    bool go_on = false;
    r = CountTotals(
        [&](std::uint64_t* exact, std::uint64_t* approximate) {
          return EstimateObjectCount(scan_locator.get(), exact, approximate);
        },
        &go_on);
    // A count that ended without a failure but says not to go on ends the scan with its success
    // code, before a pool is made.
    if (oqa::Failed(r) || !go_on) return r;
    CustomScanObject templ(GetAllocator());
    oqa::objptr_t<oqa::IThreadPool> pool;
    // Also sets files_per_task_, which the runnables read to reserve room for their files, so it
    // must come before the walk.
    r = PreparePool(scan_locator.get(), settings.get(), &templ, &pool, &files_per_task_);
    if (oqa::Failed(r)) return r;

    r = RestoreProgress();
    // Lost progress is not fatal: the scan goes on after a warning.
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceWarning)
          << CUSTOM_TAG "Can't init restore of custom scan progress with error 0x" << std::hex
          << static_cast<unsigned>(r);
    }

    // The line holds no file of an earlier scan, and none is left once the pool is done. The
    // descriptors of the files read are closed on a thread of the scan's own, all of them by
    // its end.
    ClearLine();
    // The number of descriptors waiting to be closed is held to the smaller of the closer's own
    // limit and this process's share. The pointer is shared because each file object opened during
    // the scan is given it.
    closer_ = std::make_shared<oqa_helpers::DescriptorCloser>(
        std::min(oqa_helpers::DescriptorCloser::kMostWaiting, DescriptorShare()));
    struct CloserStop {
      std::shared_ptr<oqa_helpers::DescriptorCloser>& closer;
      ~CloserStop() {
        closer->Stop();
        closer = nullptr;
      }
    } stop{closer_};
    // The walk is an argument, so it runs to its end before FinishScan is entered with its result.
    // Scan then answers 0 whatever that result was.
    FinishScan(WalkDirectory(scan_locator.get(), root_path_, templ, pool.get(), 0), pool.get());
    ClearLine();
    return oqa::rc::kOk;
  }
  SCANNER_CATCH_ALL_RETURN(tracer, CUSTOM_TAG, 1342)
}

// The locator argument is only checked for null; the file is opened through the scanner's own
// locator. After the argument checks *io is nulled, so a later failure leaves no stale pointer in
// it.
oqa::result_t ActiveCustomScanner::OpenIo(oqa::IServiceLocator* locator,
                                          const oqa::objptr_t<IAvsObject>* object, oqa::IIO** io) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  if (!locator || !object || !*object || !io) return oqa::rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  try {
    *io = nullptr;
    oqa::result_t r = CheckFileObject(*object);
    if (oqa::Failed(r)) return r;
    oqa::types::u16string_t path(GetAllocator());
    r = ReadObjectPath(*object, &path);
    if (oqa::Failed(r)) return r;
    // The action reaches the object from the scan root one component at a time, without
    // following a link, and only while it is the file the scan read.
    oqa::objptr_t<oqa::IIO> file;
    r = OpenActionIo(tracer, CUSTOM_TAG, GetServiceLocator(), root_path_.c_str(), path.c_str(),
                     object->get(), action_calls_, &file);
    // The open's code is not checked here: HandOutIo gets it together with the file, and its
    // answer is the result.
    return HandOutIo(path, r, file, io);
  }
  SCANNER_CATCH_ALL_RETURN(tracer, CUSTOM_TAG, 1573)
}

using oqa::sync::BriefLock;

// The count is read before the files are moved away, and the segment is built before the lock is
// taken to keep the lock short. line_waiting_ counts whole segments: with 32 and 10 files lined up
// it is 42, and it stays 42 while the first is being taken, falling to 10 when that segment leaves
// the line.
void ActiveCustomScanner::LineUp(FoundFiles&& files) {
  const std::size_t count = files.files.size();
  auto segment = std::make_shared<LineSegment>(std::move(files));
  BriefLock lock(line_mutex_);
  if (!line_) line_ = std::make_unique<FileLine>();
  line_->push_back(std::move(segment));
  line_waiting_.fetch_add(count, std::memory_order_relaxed);
}

// Undoes the latest LineUp. It removes whatever segment is at the back, so it must be called
// before anything else is lined up.
void ActiveCustomScanner::TakeBackLast() {
  LineCursor last;
  {
    // A runnable may already hold this segment in its cursor, so removing it from the line is not
    // enough. With 8 files of which 3 are taken, next jumps from 3 to 8; the next taker gets index
    // 8, which is past the end, and moves on. The segment is released after the lock, since last
    // outlives this block.
    BriefLock lock(line_mutex_);
    if (!line_ || line_->empty()) return;
    last = std::move(line_->back());
    line_->pop_back();
    // What no runnable has taken yet stays untaken.
    last->next.exchange(last->found.files.size(), std::memory_order_relaxed);
    line_waiting_.fetch_sub(last->found.files.size(), std::memory_order_relaxed);
  }
}

void ActiveCustomScanner::ClearLine() {
  // Declared before the lock, so it is destroyed after it: the segments are freed without holding
  // up other threads.
  std::unique_ptr<FileLine> left;
  BriefLock lock(line_mutex_);
  left.swap(line_);
  line_waiting_.store(0, std::memory_order_relaxed);
}

// Takes one file, first from the segment the caller's cursor holds, without a lock, and goes to
// the line under the lock only when that segment is used up. Answers false when the line is empty,
// with the cursor left null. The caller keeps the cursor between calls to stay on the fast path.
bool ActiveCustomScanner::TakeFile(TakenFile* file, LineCursor* cursor) {
  for (;;) {
    if (LineSegment* segment = cursor->get()) {
      // The atomic add gives each index to one thread only. Threads that come too late push next
      // beyond the size, which is harmless as they only compare it. Relaxed order is enough
      // because the segment's contents were made visible by line_mutex_ when the cursor was set.
      const std::size_t at = segment->next.fetch_add(1, std::memory_order_relaxed);
      if (at < segment->found.files.size()) {
        FoundFile& next = segment->found.files.begin()[at];
        file->path.assign(segment->found.path(next));
        file->seen = next.seen;
        // Moving out of the shared segment needs no lock, as no other thread gets this index.
        file->folder = std::move(next.folder);
        file->examine = next.examine;
        return true;
      }
    }
    // The segment is all taken: on to the line's front. Segments that are done are freed
    // outside the lock.
    LineCursor done = std::move(*cursor);
    LineCursor popped;
    {
      BriefLock lock(line_mutex_);
      if (!line_) return false;
      // Several threads can finish the same segment together. The first to get here finds it still
      // in front and removes it; the others see a different front and must not pop that one.
      if (done && !line_->empty() && line_->front() == done) {
        popped = std::move(line_->front());
        line_->pop_front();
        line_waiting_.fetch_sub(popped->found.files.size(), std::memory_order_relaxed);
      }
      if (line_->empty()) return false;
      *cursor = line_->front();
    }
  }
}

// ---- the file runnable ------------------------------------------------------------------------

ActiveCustomScanRunnable::ActiveCustomScanRunnable(oqa::IServiceLocator* locator)
    : ObjectRootEx(locator),
      object_(GetAllocator()),
      found_(GetAllocator()),
      leaf_(GetAllocator()) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << CUSTOM_TAG "ActiveCustomScanRunnable " << static_cast<const void*>(this) << " was created";
}

ActiveCustomScanRunnable::~ActiveCustomScanRunnable() {
  OQA_TRACE(GetTracer(), kTraceDebug) << CUSTOM_TAG "ActiveCustomScanRunnable "
                                      << static_cast<const void*>(this) << " was destroyed";
  // scanner_ is null when Init never succeeded, and then there is no count to update.
  if (scanner_) scanner_->counters().OnTaskReleased();
}

oqa::result_t ActiveCustomScanRunnable::Init(const CustomScanObject& templ,
                                             ActiveCustomScanner* scanner) {
  if (!scanner) return oqa::rc::kInvalidArgument;
  // Only the settings are taken from the template; the path is filled in for each file when it is
  // scanned.
  object_.settings = templ.settings;
  engine_settings_ = ToEngineScanSettings(object_.settings);
  route_.settings = engine_settings_;
  scanner_ = oqa::objptr_t<ActiveCustomScanner>(scanner);
  initialized_ = true;
  return oqa::rc::kOk;
}

// For a file the walk has already examined: its identity is known, so its size counts towards the
// runnable's bytes.
oqa::result_t ActiveCustomScanRunnable::Add(const oqa::types::u16string_t& path,
                                            const oqa::FileIdentity& seen,
                                            std::shared_ptr<const ExaminedFolder> folder) {
  if (path.empty()) return oqa::rc::kInvalidArgument;
  AddFound(path, seen, std::move(folder), false);
  bytes_ += seen.size;
  return oqa::rc::kOk;
}

// For a file known by name only. The folder is required because the pool thread examines the file
// through it; the size is still unknown, so bytes_ does not grow.
oqa::result_t ActiveCustomScanRunnable::Add(const oqa::types::u16string_t& path,
                                            std::shared_ptr<const ExaminedFolder> folder) {
  if (path.empty() || !folder) return oqa::rc::kInvalidArgument;
  AddFound(path, {}, std::move(folder), true);
  return oqa::rc::kOk;
}

void ActiveCustomScanRunnable::AddFound(const oqa::types::u16string_t& path,
                                        const oqa::FileIdentity& seen,
                                        std::shared_ptr<const ExaminedFolder> folder,
                                        bool examine) {
  // Room for a whole runnable's files at once: the walk's thread is the one the scan threads
  // wait on.
  if (found_.files.empty() && scanner_) found_.files.reserve(scanner_->FilesPerTask());
  // The paths lie end to end in one string, and an entry keeps an offset and a length. After
  // "/a/b", the path "/a/cd" gets offset 4 and length 5. The entry must be made before the append,
  // while the string's size is still the new path's offset.
  found_.files.push_back({found_.paths.size(), path.size(), seen, std::move(folder), examine});
  found_.paths.append(path.view());
  ++count_;
}

oqa::result_t ActiveCustomScanRunnable::Run() {
  if (!initialized_) return oqa::rc::kOk;
  // Every file's names, object and records reference the allocator and the tracer.
  const oqa::ReferenceStockScope stock;
  oqa::ITracer* const tracer = GetTracer();
  oqa::IServiceLocator* const locator = GetServiceLocator();
  // Taken off the queue: a walk that waits for room may go on.
  scanner_->counters().OnTaskReleased();
  oqa::objptr_t<avengine::IYieldHandler> yield;
  oqa::result_t r = oqa::GetServiceAs(locator, 0, yield);
  ActiveCustomScanner::TakenFile file{oqa::types::u16string_t(GetAllocator()), {}, {}};
  ActiveCustomScanner::LineCursor cursor;
  if (oqa::Failed(r)) {
    LogFailureCode(tracer, CUSTOM_TAG "Can't query yield handler with error 0x", r);
    // Its files leave the line unscanned, so that the next runnable takes its own.
    for (std::size_t taken = 0; taken < count_ && scanner_->TakeFile(&file, &cursor); ++taken) {
    }
    return oqa::rc::kOk;
  }
  oqa::objptr_t<ISettingsManager> settings;
  // A file skipped after a stop or a failure still counts as taken, so the runnable removes its
  // full number from the line. The settings manager is fetched for the first file that needs it
  // and asked for again only if that failed.
  for (std::size_t taken = 0; taken < count_ && scanner_->TakeFile(&file, &cursor); ++taken) {
    if (!CustomScanGoesOn(tracer, yield.get())) continue;
    if (!settings) {
      r = oqa::GetServiceAs(locator, kSettingsManagerClassId, settings);
      if (oqa::Failed(r)) {
        LogFailureCode(tracer, CUSTOM_TAG "Can't query settings manager with error 0x", r);
        continue;
      }
    }
    // The file is examined as well as scanned at the scan's priority.
    const LowPriorityScope low(locator, settings->GetLowScanPriority());
    // Must come before the known-clean check and the size test below, since both use the identity
    // it fills in.
    if (file.examine && !ExamineFound(tracer, file)) continue;
    if (AnsweredKnownClean(tracer, locator, file)) {
      // Gives up the hold on the folder now, not when the next file overwrites it.
      file.folder.reset();
      continue;
    }
    // The files after a large one that must be read are not kept waiting behind it while other
    // threads are idle.
    if (file.seen.size >= kCustomSharedFrom && taken + 1 < count_ &&
        ShareRest(locator, count_ - taken - 1)) {
      count_ = taken + 1;
    }
    ScanTaken(tracer, locator, file);
  }
  return oqa::rc::kOk;
}

// Hands over a number, not files: the files are still in the line, and the new runnable takes that
// many from it. False means that nothing was handed over and the caller keeps the rest.
bool ActiveCustomScanRunnable::ShareRest(oqa::IServiceLocator* locator, std::size_t rest) {
  if (!pool_) return false;
  ActiveCustomScanRunnable* created = nullptr;
  if (oqa::Failed(CreateActiveCustomScanRunnable(locator, &created))) return false;
  oqa::objptr_t<oqa::IRunnable> ref;
  // Adopts the reference from creation, so each early return below releases the new runnable.
  ref.attach(created);
  if (oqa::Failed(created->Init(object_, scanner_.get()))) return false;
  // Gives the new runnable the pool too, so it can share its own rest in turn when it meets a
  // large file.
  created->ShareOn(pool_);
  created->count_ = rest;
  return oqa::Succeeded(pool_->Submit(ref.get(), nullptr));
}

bool ActiveCustomScanRunnable::AnsweredKnownClean(oqa::ITracer* tracer,
                                                  oqa::IServiceLocator* locator,
                                                  ActiveCustomScanner::TakenFile& file) {
  // Leaves the path in object_, where ScanTaken reads it, so this method must run first for each
  // file. The swap hands the previous path's buffer back to file, and the next TakeFile overwrites
  // it.
  object_.path.swap(file.path);
  OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Scan file <"
                                << ShownPath(object_.path.view()).c_str() << ">";
  return ReportKnownClean(tracer, CUSTOM_TAG, locator, known_clean_, object_.path, file.seen,
                          engine_settings_, scanner_->counters());
}

void ActiveCustomScanRunnable::ScanTaken(oqa::ITracer* tracer, oqa::IServiceLocator* locator,
                                         ActiveCustomScanner::TakenFile& file) {
  // The file is opened only when it is read: a verdict kept for the identity the walk saw
  // answered without an open. A link or FIFO put in the file's place since the walk saw it is
  // neither followed nor waited for. A file examined in its folder opens from the folder's
  // descriptor, which the object holds until then.
  oqa_helpers::FileObjectImpl* created = nullptr;
  oqa::result_t r = oqa_helpers::CreateFileObject(locator, &created);
  oqa::objptr_t<oqa::IIO> io;
  if (oqa::Succeeded(r)) {
    if (const auto& closer = scanner_->closer()) created->CloseThrough(closer);
    if (file.folder) {
      // Read in a statement of its own: the order in which arguments are evaluated is not fixed,
      // and the move below could empty file.folder before fd() is called.
      const int folder_fd = file.folder->fd();
      r = created->OpenDeferredIn(std::move(file.folder), folder_fd, object_.path.c_str(),
                                  file.seen, scanner_->walkCalls());
    } else {
      r = created->OpenDeferred(object_.path.c_str(), file.seen, scanner_->walkCalls());
    }
    // The query adds the reference that io holds, and the release below drops the one from
    // creation. If the query or the open failed, that release frees the object, which is why
    // created is passed on only on success.
    if (oqa::Succeeded(r)) r = created->QueryInterface(oqa::IIO::kIid, io.put_void());
    created->Release();
  }
  // The reference of io keeps created.
  ScanCustomTaskFile(tracer, locator, *scanner_, r, io.get(), object_,
                     oqa::Succeeded(r) ? created : nullptr, &route_);
}

// Examines on the pool thread a file the walk listed by name only. False means that it is not to
// be scanned, and its folder has been let go.
bool ActiveCustomScanRunnable::ExamineFound(oqa::ITracer* tracer,
                                            ActiveCustomScanner::TakenFile& file) {
  // The folder's descriptor is given back when the file is not read: else the file opens from it.
  const ExaminedFolder* const folder = file.folder.get();
  // The walk joined the folder and the name with one '/'.
  const oqa::types::u16string_view name = oqa::filesystem::LeafName(file.path.view());
  struct stat facts {};
  std::uint32_t mode = 0;
  oqa::result_t r = oqa::text::EncodeFileName(name, leaf_);
  // Looks the name up relative to the folder's descriptor, so the path above the folder is not
  // walked again.
  if (oqa::Succeeded(r)) r = folder->Examine(leaf_.c_str(), &facts, &mode);
  // A folder put in the file's place since its folder was listed is left to a later walk.
  if (!CustomEntryAdmitted(tracer, file.path, r, mode) || !S_ISREG(mode)) {
    file.folder.reset();
    return false;
  }
  // Replaces the empty identity the file was added with; the open later is given this one.
  file.seen = oqa::filesystem::IdentityOf(facts);
  return true;
}

oqa::result_t CreateActiveCustomScanner(oqa::IServiceLocator* locator,
                                        ActiveCustomScanner** out) noexcept {
  return CreateCustomScanObject(locator, out);
}

oqa::result_t CreateActiveCustomScanRunnable(oqa::IServiceLocator* locator,
                                             ActiveCustomScanRunnable** out) noexcept {
  return CreateCustomScanObject(locator, out);
}

}  // namespace zeph::avs
