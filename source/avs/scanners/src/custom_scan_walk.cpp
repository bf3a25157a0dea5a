// The walk of the active custom scan, its file count and estimate, and the resume after the
// last file checked by an interrupted scan.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ios>

#include "component/oqa/io/iio.h"
#include "component/oqa/system/datetime.h"
#include "component/oqa/system/filesystem.h"
#include "component/oqa/system/verified_object.h"
#include "component/oqa/text/conversion.h"
#include "component/oqa/tracer/trace_stream.h"
#include "component/oqa_helpers/fshlp.h"
#include "custom_scan_support.h"
#include "custom_scan_tree.h"
#include "scanner_support.h"
#include "source/avs/scanners/active_custom_scanner.h"
#include "source/platform/exclude_paths.h"
#include "source/platform/mount_points.h"

namespace zeph::avs {
namespace {

// With more than this many runnables' worth of files waiting for the scan threads, the walk
// examines the files it finds itself.
constexpr std::size_t kExaminedHereAbove = 4;
// The folders kept open for the files found in them, to be examined or opened from, are fewer
// than this (and than the scan's share of descriptors): past it the walk examines a file itself
// and the file opens by its path. In a tree of a file or two per folder the line would otherwise
// keep a descriptor for each of its files.
constexpr std::size_t kOpenedFromFolderBound = 128;
constexpr std::uint64_t kDefaultVolumeBytes = 0x1900000000;
constexpr std::uint64_t kDefaultVolumeFreeBytes = 0xc80000000;

// The services that the walk and the count take from their locator.
struct CustomTreeServices {
  oqa::objptr_t<avengine::IYieldHandler> yield;
  oqa::objptr_t<IExcludePathsManager> excludes;
  oqa::objptr_t<IMountPointsEnumerator> mounts;
};

oqa::result_t GetCustomTreeServices(oqa::ITracer* tracer, oqa::IServiceLocator* locator,
                                    CustomTreeServices& services) {
  oqa::result_t r = oqa::GetServiceAs(locator, 0, services.yield);
  if (oqa::Failed(r)) {
    return LogFailureCode(tracer, CUSTOM_TAG "Can't query yield handler with error 0x", r);
  }
  r = oqa::GetServiceAs(locator, 0, services.excludes);
  if (oqa::Failed(r)) {
    return LogFailureCode(tracer, CUSTOM_TAG "Can't query exclude paths manager with error 0x", r);
  }
  r = oqa::GetServiceAs(locator, 0, services.mounts);
  if (oqa::Failed(r)) {
    return LogFailureCode(tracer, CUSTOM_TAG "Can't query mount points enumerator with error 0x",
                          r);
  }
  return oqa::rc::kOk;
}

// IsExcluded, a failure logged and taken as not excluded; *status gets the answer.
bool IsCustomPathExcluded(oqa::ITracer* tracer, IExcludePathsManager* excludes,
                          const oqa::types::u16string_t& path, oqa::result_t* status) {
  bool excluded = false;
  const oqa::result_t r = excludes->IsExcluded(path.c_str(), &excluded);
  if (status) *status = r;
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << CUSTOM_TAG "Can't check path exclude status for <" << ShownPath(path.view()).c_str()
        << "> with error 0x" << std::hex << static_cast<unsigned>(r);
    return false;
  }
  return excluded;
}

// IsMountPoint, a failure logged and taken as no mount point; a folder on the current path (a
// bind mount that makes a loop) counts as one. *status gets the enumerator's answer.
bool IsCustomMountPoint(oqa::ITracer* tracer, IMountPointsEnumerator* mounts, const TreeStack& tree,
                        const TreeEntry& entry, dev_t device, ino_t inode, const std::string& shown,
                        oqa::result_t* status) {
  bool mount = false;
  const oqa::result_t r = mounts->IsMountPoint(entry.path.c_str(), &mount);
  if (status) *status = r;
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << CUSTOM_TAG "Error checking mount point status for <" << shown.c_str()
        << "> with error 0x" << std::hex << static_cast<unsigned>(r);
    mount = false;
  }
  if (mount || tree.OnPath(device, inode)) {
    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Skip mount point <" << shown.c_str() << ">";
    return true;
  }
  return false;
}

// Opens the entry as the next folder of the walk, never through a link: one that replaced the
// folder since its test is refused by the open itself.
bool EnterCustomFolder(oqa::ITracer* tracer, TreeStack& tree, const TreeEntry& entry,
                       const std::string& shown, bool log_scan_dir,
                       const struct stat* examined = nullptr) {
  if (log_scan_dir) {
    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Scan dir <" << shown.c_str() << ">";
  }
  const oqa::result_t r = tree.OpenChild(entry.name8, entry.path, examined);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError) << CUSTOM_TAG "Can't open dir <" << shown.c_str()
                                   << "> with error 0x" << std::hex << static_cast<unsigned>(r);
    return false;
  }
  return true;
}

bool IsCustomSeparator(char16_t c) noexcept { return c == u'/' || c == u'\\'; }

// Removes the trailing separators.
oqa::types::u16string_view TrimCustomSeparators(oqa::types::u16string_view text) noexcept {
  std::uint64_t n = text.size();
  while (n > 0 && IsCustomSeparator(text[n - 1])) --n;
  return oqa::types::u16string_view(text.data(), n);
}

bool RootContainsPath(const oqa::types::u16string_t& root, const oqa::types::u16string_t& path) {
  const oqa::types::u16string_view r = TrimCustomSeparators(root.view());
  const oqa::types::u16string_view p = TrimCustomSeparators(path.view());
  if (p.size() < r.size()) return false;
  for (std::uint64_t i = 0; i < r.size(); ++i) {
    if (r[i] != p[i]) return false;
  }
  return p.size() == r.size() || IsCustomSeparator(p[r.size()]);
}

// The lexical canonical form of a saved position: one '/' between components, "." and ".."
// resolved, the data-stream suffix of the last component dropped, no trailing '/'.
oqa::types::u16string_t CanonicalSavedPath(const oqa::types::u16string_t& saved) {
  oqa::types::u16string_t out(saved.get_allocator());
  const bool absolute = !saved.empty() && IsCustomSeparator(saved[0]);
  std::vector<std::u16string> parts;
  std::u16string part;
  auto flush = [&] {
    if (part.empty() || part == u".") {
    } else if (part == u"..") {
      if (!parts.empty() && parts.back() != u"..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    part.clear();
  };
  for (char16_t c : saved) {
    if (IsCustomSeparator(c)) {
      flush();
    } else {
      part.push_back(c);
    }
  }
  flush();
  if (!parts.empty()) {
    std::u16string& last = parts.back();
    const std::size_t colon = last.find(u':');
    if (colon != std::u16string::npos) {
      static constexpr char16_t kData[] = u":$DATA";
      constexpr std::size_t kDataLength = 6;
      std::u16string stream = last.substr(colon + 1);
      if (stream.size() >= kDataLength) {
        bool data = true;
        for (std::size_t i = 0; i < kDataLength; ++i) {
          char16_t a = stream[stream.size() - kDataLength + i];
          if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - u'a' + u'A');
          if (a != kData[i]) data = false;
        }
        if (data) stream.resize(stream.size() - kDataLength);
      }
      last.resize(colon);
      if (!stream.empty()) last += u':' + stream;
    }
  }
  if (absolute) out.push_back(u'/');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out.push_back(u'/');
    out.append(parts[i].data(), parts[i].size());
  }
  return out;
}

bool SavedPathExists(const oqa::types::u16string_t& path) {
  oqa::types::string_t path8;
  if (oqa::Failed(oqa::text::EncodeFileName(path.view(), path8))) return false;
  struct stat facts {};
  return oqa::Succeeded(oqa::filesystem::detail::StatPath(path8.c_str(), &facts));
}

}  // namespace

oqa::result_t ActiveCustomScanner::WalkDirectory(oqa::IServiceLocator* locator,
                                                 const oqa::types::u16string_t& folder,
                                                 const CustomScanObject& templ,
                                                 oqa::IThreadPool* pool, std::uint32_t depth) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  if (!locator || folder.empty() || !pool) return oqa::rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  const std::string shown_root = ShownPath(folder.view());
  OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Scan dir <" << shown_root.c_str() << ">";
  oqa::objptr_t<oqa::IFileFactory> files;
  oqa::result_t r = oqa::GetServiceAs(GetServiceLocator(), oqa::kPlainFileFactoryService, files);
  if (oqa::Failed(r)) {
    return LogFailureCode(tracer, CUSTOM_TAG "Can't get file factory interface with error 0x", r);
  }
  CustomTreeServices services;
  r = GetCustomTreeServices(tracer, locator, services);
  if (oqa::Failed(r)) return r;

  // The folders the count read and kept are not read again.
  TreeStack tree(*walk_calls_);
  tree.TakeFrom(kept_listings_.get());
  tree.CountSharedIn(&shared_folders_);
  const std::size_t opened_from_folders = std::min(kOpenedFromFolderBound, DescriptorShare());
  r = tree.OpenRoot(folder);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError) << CUSTOM_TAG "Can't open dir <" << shown_root.c_str()
                                   << "> with error 0x" << std::hex << static_cast<unsigned>(r);
    return r;
  }
  tree.top().depth = depth;
  oqa::result_t answer = oqa::rc::kOk;
  TreeEntry entry;
  entry.name = oqa::types::u16string_t(GetAllocator());
  entry.path = oqa::types::u16string_t(GetAllocator());
  // The files found since the last hand-over, in the runnable that takes them next.
  oqa::objptr_t<oqa::IRunnable> batch_ref;
  ActiveCustomScanRunnable* batch = nullptr;
  std::chrono::steady_clock::time_point batch_since;
  // Hands the batch to the pool: the answer, which the folder records.
  auto hand_over = [&]() -> oqa::result_t {
    if (!batch) return oqa::rc::kOk;
    const oqa::types::u16string_t first(batch->firstPath(), GetAllocator());
    LineUp(std::move(batch->files()));
    batch->ShareOn(pool);
    const oqa::result_t r =
        SubmitScanTask(tracer, CUSTOM_TAG, pool, batch_ref.get(), services.yield.get(), counters_,
                       first, &queued_tasks_, batch->count());
    if (oqa::Failed(r)) TakeBackLast();
    batch = nullptr;
    batch_ref = nullptr;
    if (r == oqa::rc::kCancelled) {
      OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Scan was canceled";
    }
    return r;
  };
  // Ends the deepest folder's loop: after a stop its queued runnables are cancelled, and so
  // are the files not handed over yet.
  auto finish_folder = [&] {
    const oqa::result_t result = EndCustomFolder(tracer, pool, tree.top().status);
    if (result == oqa::rc::kCancelled) {
      batch = nullptr;
      batch_ref = nullptr;
    }
    tree.Pop();
    if (tree.empty()) answer = result;
  };
  while (!tree.empty()) {
    TreeFolder& here = tree.top();
    bool end_loop = false;
    // A batch that fills slowly still reaches the pool soon.
    if (batch && std::chrono::steady_clock::now() - batch_since >=
                     std::chrono::milliseconds(batch_wait_ms_)) {
      here.status = hand_over();
      if (here.status == oqa::rc::kCancelled) {
        finish_folder();
        continue;
      }
    }
    const oqa::result_t go_on = services.yield->Yield();
    if (oqa::Failed(go_on)) {
      here.status = go_on;
      OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Scan was canceled";
      end_loop = true;
    } else if (tree.Read(entry) != oqa::rc::kOk) {
      // A resume position that this folder should hold but never showed (it vanished, is
      // excluded or unreadable) must not hide the rest of the tree.
      if (restoring_ && !here.metRestore && here.depth < restore_components_.size()) {
        restoring_ = false;
        OQA_TRACE(tracer, kTraceWarning)
            << CUSTOM_TAG "Restore position is not found in dir <"
            << ShownPath(here.path.view()).c_str() << ">, the dir is scanned from its start";
        tree.Rewind();
        continue;
      }
      end_loop = true;
    } else if (entry.name.empty()) {
      OQA_TRACE(tracer, kTraceError) << CUSTOM_TAG "Object name is empty";
      end_loop = true;
    }
    if (end_loop) {
      finish_folder();
      continue;
    }

    // The printable name is made only for the lines that show it.
    if (IsCustomPathExcluded(tracer, services.excludes.get(), entry.path, &here.status)) {
      OQA_TRACE(tracer, kTraceInfo)
          << CUSTOM_TAG "Skip <" << ShownPath(entry.path.view()).c_str() << "> by path exclude";
      continue;
    }
    // A regular file by the folder's listing is examined by the scan thread that takes it, on
    // the folder's descriptor, while the scan threads have few files waiting and the folder can
    // be kept for them within the bound; else the walk's thread, which is ahead, examines it
    // itself. A resumed walk examines each entry itself until it has found its place.
    std::shared_ptr<const ExaminedFolder> later_in;
    if (entry.type == DT_REG && !restoring_ &&
        line_waiting_.load(std::memory_order_relaxed) < kExaminedHereAbove * files_per_task_) {
      later_in = tree.ShareTopWithin(opened_from_folders);
    }
    const bool examined_later = later_in != nullptr;
    struct stat facts {};
    std::uint32_t mode = S_IFREG;
    if (!examined_later) {
      here.status = tree.ExamineEntry(entry.name8, &facts, &mode);
      if (!CustomEntryAdmitted(tracer, entry.path, here.status, mode)) continue;
    }
    const bool is_dir = S_ISDIR(mode);
    if (restoring_ && !restore_components_.empty()) {
      const std::uint32_t level = here.depth - depth;
      if (level < restore_components_.size()) {
        const oqa::types::u16string_t& component = restore_components_[level];
        if (component.view() != entry.name.view()) continue;
        here.metRestore = true;
        OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Restore <" << std::dec << level << "> level <"
                                      << ShownPath(entry.name.view()).c_str() << ">";
        if (level + 1 == restore_components_.size()) {
          OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Restore finished";
          restoring_ = false;
        }
      } else {
        OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Restore <" << std::dec << level << "> level <"
                                      << ShownPath(entry.name.view()).c_str() << ">";
      }
    }
    if (is_dir) {
      const std::string shown = ShownPath(entry.path.view());
      if (IsCustomMountPoint(tracer, services.mounts.get(), tree, entry, facts.st_dev, facts.st_ino,
                             shown, &here.status)) {
        continue;
      }
      EnterCustomFolder(tracer, tree, entry, shown, true);
      continue;
    }

    if (!batch) {
      here.status = MakeCustomBatch(tracer, locator, templ, &batch, &batch_ref);
      if (oqa::Failed(here.status)) continue;
      batch_since = std::chrono::steady_clock::now();
    }
    here.status = examined_later ? batch->Add(entry.path, std::move(later_in))
                                 : batch->Add(entry.path, oqa::filesystem::IdentityOf(facts),
                                              tree.ShareTopWithin(opened_from_folders));
    if (oqa::Failed(here.status)) {
      LogFailureCode(tracer, CUSTOM_TAG "Can't init scan task with error 0x", here.status);
      continue;
    }
    if (batch->count() < files_per_task_ && batch->bytes() < kCustomBytesPerTask) continue;
    here.status = hand_over();
    // Stopped while it waited for room in the queue.
    if (here.status == oqa::rc::kCancelled) finish_folder();
  }
  // The files found last; after a stop they were dropped with the queue. A stop while they wait
  // for room cancels what is queued, as a folder's end does.
  const oqa::result_t last = hand_over();
  if (last == oqa::rc::kCancelled) answer = EndCustomFolder(tracer, pool, last);
  return answer;
}

oqa::result_t ActiveCustomScanner::MakeCustomBatch(oqa::ITracer* tracer,
                                                   oqa::IServiceLocator* locator,
                                                   const CustomScanObject& templ,
                                                   ActiveCustomScanRunnable** batch,
                                                   oqa::objptr_t<oqa::IRunnable>* ref) {
  ActiveCustomScanRunnable* created = nullptr;
  oqa::result_t r = CreateActiveCustomScanRunnable(locator, &created);
  if (oqa::Failed(r)) {
    return LogFailureCode(tracer, CUSTOM_TAG "Can't create scan task with error 0x", r);
  }
  ref->attach(created);
  r = created->Init(templ, this);
  if (oqa::Failed(r)) {
    *ref = nullptr;
    return LogFailureCode(tracer, CUSTOM_TAG "Can't init scan task with error 0x", r);
  }
  *batch = created;
  return oqa::rc::kOk;
}

oqa::result_t ActiveCustomScanner::CountFiles(oqa::IServiceLocator* locator,
                                              const oqa::types::u16string_t& folder,
                                              FileCountState& state) {
  if (!locator || folder.empty()) return oqa::rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  CustomTreeServices services;
  oqa::result_t r = GetCustomTreeServices(tracer, locator, services);
  if (oqa::Failed(r)) return r;
  // What the count reads whole is kept for the walk that follows it. Other threads read the
  // folders ahead of it; it makes every check of them itself, in its own order.
  kept_listings_->Clear();
  FolderReadAhead ahead(*walk_calls_, count_read_ahead_, kReadAheadBytes,
                        std::min(kReadAheadFolders, DescriptorShare()));
  TreeStack tree(*walk_calls_);
  tree.KeepInto(kept_listings_.get());
  if (count_read_ahead_ > 0) tree.ReadAheadWith(&ahead);
  r = tree.OpenRoot(folder);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << CUSTOM_TAG "Can't open dir <" << ShownPath(folder.view()).c_str() << "> with error 0x"
        << std::hex << static_cast<unsigned>(r);
    return r;
  }
  TreeEntry entry;
  while (!tree.empty()) {
    oqa::result_t end = oqa::rc::kFalse;  // kFalse: the loop goes on
    // Once timed out, every level stops at its next entry.
    CountExpired(state);
    const oqa::result_t go_on = state.timedOut ? oqa::rc::kOk : services.yield->Yield();
    if (state.timedOut || (oqa::Succeeded(go_on) && tree.Read(entry) != oqa::rc::kOk)) {
      end = oqa::rc::kOk;
    } else if (oqa::Failed(go_on)) {
      OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Scan was canceled";
      end = go_on;
    } else if (entry.name.empty()) {
      OQA_TRACE(tracer, kTraceError) << CUSTOM_TAG "Object name is empty";
      end = oqa::rc::kInvalidPathName;
    }
    if (end != oqa::rc::kFalse) {
      tree.Pop();
      // A subfolder's answer is not used: only the root's loop ends the count with it.
      if (tree.empty()) return end;
      continue;
    }
    if (IsCustomPathExcluded(tracer, services.excludes.get(), entry.path, nullptr)) continue;
    // A regular file by the folder's own listing is counted without a system call of its own;
    // the walk examines it when it comes to it.
    if (entry.type == DT_REG) {
      ++state.count;
      continue;
    }
    const std::string shown = ShownPath(entry.path.view());
    struct stat facts {};
    std::uint32_t mode = 0;
    if (oqa::Failed(tree.ExamineEntry(entry.name8, &facts, &mode))) {
      OQA_TRACE(tracer, kTraceInfo)
          << CUSTOM_TAG "Skip path <" << shown.c_str() << "> without read access";
      continue;
    }
    if (S_ISDIR(mode)) {
      if (!IsCustomMountPoint(tracer, services.mounts.get(), tree, entry, facts.st_dev,
                              facts.st_ino, shown, nullptr)) {
        EnterCustomFolder(tracer, tree, entry, shown, false, &facts);
      }
    } else if (S_ISLNK(mode)) {
      OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Skip symlink <" << shown.c_str() << ">";
    } else if (S_ISREG(mode)) {
      ++state.count;
    } else {
      OQA_TRACE(tracer, kTraceInfo)
          << CUSTOM_TAG "Skip block or character device <" << shown.c_str() << ">";
    }
  }
  return oqa::rc::kOk;
}

oqa::result_t ActiveCustomScanner::EstimateObjectCount(oqa::IServiceLocator* locator,
                                                       std::uint64_t* exact,
                                                       std::uint64_t* approximate) {
  oqa::ITracer* const tracer = GetTracer();
  try {
    *exact = 0;
    *approximate = 0;
    const std::string root = ShownPath(root_path_.view());
    if (count_files_) {
      FileCountState state;
      state.deadline = CountNow() + kCustomCountSeconds;
      const oqa::result_t r = CountFiles(locator, root_path_, state);
      if (r == oqa::rc::kCancelled) return oqa::rc::kOk;
      if (oqa::Failed(r)) {
        OQA_TRACE(tracer, kTraceError) << CUSTOM_TAG "Can't get path root for <" << root.c_str()
                                       << "> with error 0x" << std::hex << static_cast<unsigned>(r);
        return oqa::rc::kUnspecifiedError;
      }
      TakeCount(state, exact, approximate);
      return oqa::rc::kOk;
    }
    fshlp::VolumeSize size{};
    const oqa::result_t r = fshlp::GetVolumeSize(GetServiceLocator(), root_path_, &size);
    if (oqa::Failed(r)) {
      LogFailureCode(tracer, CUSTOM_TAG "Can't get volume size with error 0x", r);
      OQA_TRACE(tracer, kTraceWarning) << CUSTOM_TAG "Default volume size will be used";
      size.total_bytes = kDefaultVolumeBytes;
      size.free_bytes = kDefaultVolumeFreeBytes;
    }
    const std::uint64_t used =
        size.total_bytes > size.free_bytes ? size.total_bytes - size.free_bytes : 0;
    *approximate = used / kCustomBytesPerFile;
    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Total size of files on volume is 0x" << std::hex
                                  << used << ", approximated file count is 0x" << *approximate;
    return oqa::rc::kOk;
  }
  SCANNER_CATCH_ALL_RETURN(tracer, CUSTOM_TAG, 1003)
}

oqa::result_t ActiveCustomScanner::CheckInitPath(const oqa::types::u16string_t& root,
                                                 const oqa::types::u16string_t& last_checked,
                                                 oqa::types::u16string_t& relative) {
  oqa::ITracer* const tracer = GetTracer();
  try {
    relative.clear();
    if (root.empty() || last_checked.empty()) return oqa::rc::kInvalidArgument;
    oqa::types::u16string_t path = CanonicalSavedPath(last_checked);
    while (!path.empty()) {
      if (!SavedPathExists(path)) {
        OQA_TRACE(tracer, kTraceWarning)
            << CUSTOM_TAG "Path <" << ShownPath(path.view()).c_str() << "> is not exists";
        std::uint64_t cut = path.size();
        while (cut > 0 && !IsCustomSeparator(path[cut - 1])) --cut;
        path.resize(cut > 0 ? cut - 1 : 0);
        continue;
      }
      if (RootContainsPath(root, path)) {
        if (path.size() > root.size()) {
          relative.assign(path.data() + root.size(), path.size() - root.size());
        }
        return oqa::rc::kOk;
      }
      OQA_TRACE(tracer, kTraceError)
          << CUSTOM_TAG "Path <" << ShownPath(path.view()).c_str() << "> mismatch of init path <"
          << ShownPath(root.view()).c_str() << "> ";
      return oqa::rc::kNotFound;
    }
    const bool root_of_all = root.size() == 1 && root[0] == u'/';
    return root_of_all && last_checked[0] == u'/' ? oqa::rc::kOk : oqa::rc::kNotFound;
  }
  SCANNER_CATCH_ALL_RETURN(tracer, CUSTOM_TAG, 298)
}

oqa::result_t ActiveCustomScanner::RestoreProgress() {
  oqa::ITracer* const tracer = GetTracer();
  try {
    if (resume_state_ != 2) return oqa::rc::kOk;
    oqa::types::u16string_t relative(GetAllocator());
    oqa::result_t r = CheckInitPath(root_path_, last_checked_path_, relative);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError)
          << CUSTOM_TAG "Error compare parent <" << ShownPath(root_path_.view()).c_str()
          << "> with last checked path <" << ShownPath(last_checked_path_.view()).c_str()
          << ">, status 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
    const std::string shown = ShownPath(relative.view());
    if (relative.empty()) {
      OQA_TRACE(tracer, kTraceWarning)
          << CUSTOM_TAG "Path <" << ShownPath(last_checked_path_.view()).c_str()
          << "> doesn't exists - skip progress restoring";
      return oqa::rc::kOk;
    }
    oqa::types::vector_t<oqa::types::u16string_t> parts(GetAllocator());
    oqa::types::u16string_t part(GetAllocator());
    for (char16_t c : relative) {
      if (IsCustomSeparator(c)) {
        if (!part.empty()) parts.push_back(part);
        part.clear();
      } else {
        part.push_back(c);
      }
    }
    if (!part.empty()) parts.push_back(part);
    restore_components_ = std::move(parts);
    restoring_ = true;
    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Restore <" << shown.c_str() << "> begin";
    return oqa::rc::kOk;
  }
  SCANNER_CATCH_ALL_RETURN(tracer, CUSTOM_TAG, 355)
}

}  // namespace zeph::avs
