// The offline custom scanner: the scan stage over the universal provider's tree, its count and
// estimate, the walk with its pool hand-over, the file runnables and the reopening of objects.
#include "source/avs/scanners/offline_custom_scanner.h"

#include <ios>
#include <string>
#include <vector>

#include "component/oqa/io/iio.h"
#include "component/oqa/tracer/trace_stream.h"
#include "custom_scan_support.h"
#include "modules/api/avengine/callbacks.h"
#include "scanner_support.h"
#include "source/avs/avs_object.h"
#include "system_scan_support.h"

namespace zeph::avs {
namespace {

// The enumeration flags of a folder of the other system.
constexpr std::uint32_t kOfflineEnumerateFlags = 3;

// One folder of the current path of the offline walk or count.
struct OfflineFolder {
  oqa::objptr_t<avengine::IFsObjectEnumerator> entries;
  // Device and inode identify the folder for loop detection; both 0 means that they couldn't be
  // read.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  oqa::result_t status = oqa::rc::kOk;  // what the folder's loop recorded last
};

// The current path, its deepest folder last, on a stack of the walker's own.
class OfflineTree {
 public:
  // Enumerates the folder as the next level; the failure is logged and answered.
  oqa::result_t Enter(oqa::ITracer* tracer, avengine::IFsObject* folder) {
    OfflineFolder level;
    // A folder without a readable identity is still walked, but it can't be recognised if it turns
    // up again below itself.
    if (oqa::Failed(folder->GetFileId(&level.device, &level.inode))) {
      level.device = level.inode = 0;
    }
    const oqa::result_t r = folder->CreateEnumerator(kOfflineEnumerateFlags, level.entries.put());
    if (oqa::Failed(r) || !level.entries) {
      return LogFailureCode(tracer, CUSTOM_TAG "Can't create fs object enumerator with error 0x",
                            oqa::Failed(r) ? r : oqa::rc::kUnexpected);
    }
    // The level is added only once its enumerator exists. A failed Enter therefore leaves the path
    // as it was, and the caller goes on in the folder it was in.
    folders_.push_back(std::move(level));
    return oqa::rc::kOk;
  }
  // Whether the folder is one of the current path (a bind mount or another loop).
  bool OnPath(avengine::IFsObject* folder) const {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // An unknown identity matches nothing. Without the test for 0, two folders whose identities
    // couldn't be read would be taken for the same one, and the inner would be skipped.
    if (oqa::Failed(folder->GetFileId(&device, &inode)) || (device == 0 && inode == 0)) {
      return false;
    }
    // Compares with the ancestors alone, not with every folder visited. In /a/b/c the levels are
    // /a, /a/b and /a/b/c, so a bind mount of /a inside c is found, while a second mount of a
    // finished sibling is walked again.
    for (const OfflineFolder& level : folders_) {
      if (level.device == device && level.inode == inode) return true;
    }
    return false;
  }
  // Releases the folder's enumerator along with the level. Like top, it needs a path that isn't
  // empty.
  void Leave() { folders_.pop_back(); }
  bool empty() const noexcept { return folders_.empty(); }
  OfflineFolder& top() noexcept { return folders_.back(); }

 private:
  std::vector<OfflineFolder> folders_;
};

// An entry of the deepest folder with its name; 0, or 1 at the end of the folder.
struct OfflineEntry {
  oqa::objptr_t<avengine::IFsObject> object;
  oqa::types::u16string_t name;
  oqa::types::u16string_t path;
};

// The previous object is released before the next is asked for. A failed Next and a success
// without an object are answered with kFalse as well, so callers see one single sign that the
// folder is finished.
oqa::result_t NextOfflineEntry(OfflineFolder& folder, OfflineEntry& entry) {
  entry.object = nullptr;
  const oqa::result_t r = folder.entries->Next(entry.object.put());
  return r == oqa::rc::kOk && entry.object ? oqa::rc::kOk : oqa::rc::kFalse;
}

// Compares the whole name, so ordinary hidden names such as ".config" or "..." pass. Following
// ".." would lead the walk out of the target.
bool IsDotEntry(const oqa::types::u16string_t& name) {
  return name.view() == oqa::types::u16string_view(u".") ||
         name.view() == oqa::types::u16string_view(u"..");
}

// The entry's name; a failure is logged and answered.
oqa::result_t OfflineEntryName(oqa::ITracer* tracer, OfflineEntry& entry) {
  entry.name.clear();
  const oqa::result_t r = entry.object->GetName(&entry.name);
  if (oqa::Failed(r)) {
    return LogFailureCode(tracer, CUSTOM_TAG "Can't get fs object name with error 0x", r);
  }
  return r;
}

// The entry's type, 1 for a folder; a failure is logged with the entry's name and answered.
oqa::result_t OfflineEntryType(oqa::ITracer* tracer, OfflineEntry& entry, std::uint32_t* type) {
  const oqa::result_t r = entry.object->GetType(type);
  if (oqa::Failed(r)) {
    OQA_TRACE(tracer, kTraceError)
        << CUSTOM_TAG "Can't get fs object <" << ShownPath(entry.name.view()).c_str()
        << "> type with error 0x" << std::hex << static_cast<unsigned>(r);
  }
  return r;
}

// If the question fails, the entry counts as no link and is handled by its type.
bool IsOfflineLink(OfflineEntry& entry) {
  bool link = false;
  return oqa::Succeeded(entry.object->IsSymlink(&link)) && link;
}

constexpr std::uint32_t kOfflineFolderType = 1;

}  // namespace

oqa::result_t BuildOfflineCustomScanner(const ScannerBuildRequest& request, IScanner** out,
                                        ScannerBuildStep* step) {
  return BuildScanner<OfflineCustomScanner>(
      request, out, step, [&](OfflineCustomScanner& scanner) -> oqa::result_t {
        oqa::objptr_t<avengine::IFileSystemProvider> provider;
        // The provider is fetched before Init, so a scanner is never initialized without one.
        oqa::result_t r = oqa::GetServiceAs(request.locator, 0, provider);
        if (oqa::Failed(r)) {
          LogFailureCode(request.tracer,
                         "zph: scanner: Can't query filesystem provider with error 0x", r);
          *step = ScannerBuildStep::kLogged;
          return r;
        }
        // The provider is held by the scanner from here on; the local pointer goes with the
        // callback.
        return scanner.Init(provider.get(), request.parameters->target,
                            static_cast<IEngineScanNotifier*>(request.notifier));
      });
}

OfflineCustomScanner::OfflineCustomScanner(oqa::IServiceLocator* locator)
    : CustomScannerBase(locator, {140, 854, 918, 979}) {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << CUSTOM_TAG "OfflineCustomScanner " << static_cast<const void*>(this) << " was created";
}

OfflineCustomScanner::~OfflineCustomScanner() {
  OQA_TRACE(GetTracer(), kTraceDebug)
      << CUSTOM_TAG "OfflineCustomScanner " << static_cast<const void*>(this) << " was destroyed";
}

oqa::result_t OfflineCustomScanner::Init(avengine::IFileSystemProvider* provider,
                                         const UniversalPath& target,
                                         IEngineScanNotifier* notifier) {
  try {
    if (!provider) return oqa::rc::kInvalidArgument;
    provider_ = oqa::objptr_t<avengine::IFileSystemProvider>(provider);
    SetTarget(target, notifier);
    // Set last: if something before it throws on the first call, the scanner stays uninitialized
    // and refuses Scan, WalkDirectory and OpenIo.
    initialized_ = true;
    return oqa::rc::kOk;
  }
  SCANNER_CATCH_ALL_RETURN(GetTracer(), CUSTOM_TAG, 102)
}

std::int32_t OfflineCustomScanner::GetOsScannerType() { return kOsScannerOffline; }

// Runs the stage in order: open the target, count or estimate its files, prepare the pool, then
// walk the tree and queue a runnable for each file. Failures before the walk are returned, while
// the walk's own result goes to FinishScan.
oqa::result_t OfflineCustomScanner::Scan(oqa::IServiceLocator* stage) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  if (!stage) return oqa::rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  try {
    LogScanStart("> started");
    const std::string root = ShownPath(root_path_.view());
    oqa::objptr_t<avengine::IUniversalFsProvider> files;
    oqa::result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, files);
    if (oqa::Failed(r)) {
      return LogFailureCode(tracer, CUSTOM_TAG "Can't query uni fs service with error 0x", r);
    }
    oqa::objptr_t<avengine::IFsObject> initial;
    r = files->OpenObject(GetServiceLocator(), root_path_.data(),
                          root_path_.data() + root_path_.size(), initial.put());
    // A success without an object is turned into a failure, since the calls below use the object
    // unchecked.
    if (oqa::Succeeded(r) && !initial) r = oqa::rc::kUnexpected;
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError) << CUSTOM_TAG "Can't open initial object <" << root.c_str()
                                     << "> with error 0x" << std::hex << static_cast<unsigned>(r);
      return r;
    }
    bool is_root = false;
    r = initial->IsRoot(&is_root);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError)
          << CUSTOM_TAG "Can't check root initial object <" << root.c_str() << "> with error 0x"
          << std::hex << static_cast<unsigned>(r);
      return r;
    }
    // Chooses how the total is found: the root of a file system is estimated from its used space,
    // and any other target is counted file by file. It has to be set before CountTotals, whose
    // callback reads it through EstimateObjectCount.
    count_files_ = !is_root;

    bool go_on = false;
    r = CountTotals(
        [&](std::uint64_t* exact, std::uint64_t* approximate) {
          return EstimateObjectCount(stage, initial.get(), exact, approximate);
        },
        &go_on);
    // go_on can be false although r is a success; the stage then ends here without a walk and
    // answers that success.
    if (oqa::Failed(r) || !go_on) return r;

    oqa::objptr_t<ISettingsManager> settings;
    r = oqa::GetServiceAs(stage, kSettingsManagerClassId, settings);
    if (oqa::Failed(r)) {
      return LogFailureCode(tracer, CUSTOM_TAG "Can't query settings manager with error 0x", r);
    }
    // Holds the settings shared by all files. Each runnable copies them from here in its Init, so
    // the template only has to last as long as the walk.
    CustomScanObject templ(GetAllocator());
    oqa::objptr_t<oqa::IThreadPool> pool;
    r = PreparePool(stage, settings.get(), &templ, &pool);
    if (oqa::Failed(r)) return r;
    // The walk has finished queueing when FinishScan is called, but runnables may still be waiting
    // in the pool, which is why the pool is passed along. Scan answers kOk from here on, also
    // after a stopped walk.
    FinishScan(WalkDirectory(stage, initial.get(), templ, pool.get()), pool.get());
    return oqa::rc::kOk;
  }
  SCANNER_CATCH_ALL_RETURN(tracer, CUSTOM_TAG, 818)
}

// Finds the total by one of two ways, chosen by count_files_. Both results start at 0, so a way
// that can tell only one of them leaves the other at 0.
oqa::result_t OfflineCustomScanner::EstimateObjectCount(oqa::IServiceLocator* locator,
                                                        avengine::IFsObject* initial,
                                                        std::uint64_t* exact,
                                                        std::uint64_t* approximate) {
  oqa::ITracer* const tracer = GetTracer();
  try {
    *exact = 0;
    *approximate = 0;
    if (count_files_) {
      FileCountState state;
      // The count may take only a limited time. A large tree yields a partial count in state, and
      // TakeCount turns that state into the two results.
      state.deadline = CountNow() + kCustomCountSeconds;
      const oqa::result_t r = CountFiles(locator, initial, state);
      // A stop during the count isn't an error of the estimate: it answers success with both
      // totals still 0.
      if (r == oqa::rc::kCancelled) return oqa::rc::kOk;
      if (oqa::Failed(r)) return r;
      TakeCount(state, exact, approximate);
      return oqa::rc::kOk;
    }
    // For a whole volume no folder is read: the used bytes are divided by an assumed size per
    // file. With 0x5000 bytes in total and 0x2000 free, 0x3000 are used. The division rounds down,
    // so a nearly empty volume may give 0.
    oqa::objptr_t<avengine::IFileSystemProvider> provider;
    oqa::result_t r = oqa::GetServiceAs(GetServiceLocator(), 0, provider);
    oqa::objptr_t<avengine::IVolume> volume;
    if (oqa::Succeeded(r)) r = provider->GetVolume(&root_path_, volume.put());
    if (oqa::Succeeded(r) && !volume) r = oqa::rc::kUnexpected;
    if (oqa::Failed(r)) {
      return LogFailureCode(tracer, CUSTOM_TAG "Can't query fs provider with error 0x", r);
    }
    oqa::objptr_t<avengine::IFileSystem> system;
    r = volume->GetFileSystem(system.put());
    if (oqa::Succeeded(r) && !system) r = oqa::rc::kUnexpected;
    if (oqa::Failed(r)) {
      return LogFailureCode(tracer, CUSTOM_TAG "Can't get filesystem info with error 0x", r);
    }
    avengine::FsSizeInfo size;
    r = system->GetSizeInfo(&size);
    if (oqa::Failed(r)) {
      return LogFailureCode(tracer, CUSTOM_TAG "Can't get filesystem size info with error 0x", r);
    }
    // More free than total bytes is a volume without used space, not a wrap-around.
    const std::uint64_t used =
        size.total_bytes > size.free_bytes ? size.total_bytes - size.free_bytes : 0;
    *approximate = used / kCustomBytesPerFile;
    OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Total size of files on volume is 0x" << std::hex
                                  << used << ", approximated file count is 0x" << *approximate;
    return oqa::rc::kOk;
  }
  SCANNER_CATCH_ALL_RETURN(tracer, CUSTOM_TAG, 603)
}

// Counts the files below the folder with a stack of its own rather than by recursion, so a deep
// tree can't exhaust the thread's stack. It skips dot entries, links and loops as WalkDirectory
// does, so that the total fits the files the walk will queue.
oqa::result_t OfflineCustomScanner::CountFiles(oqa::IServiceLocator* locator,
                                               avengine::IFsObject* folder, FileCountState& state) {
  if (!locator || !folder) return oqa::rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  oqa::objptr_t<avengine::IYieldHandler> yield;
  oqa::result_t r = oqa::GetServiceAs(locator, 0, yield);
  if (oqa::Failed(r)) {
    return LogFailureCode(tracer, CUSTOM_TAG "Can't query yield handler with error 0x", r);
  }
  OfflineTree tree;
  r = tree.Enter(tracer, folder);
  if (oqa::Failed(r)) return r;
  OfflineEntry entry;
  entry.name = oqa::types::u16string_t(GetAllocator());
  while (!tree.empty()) {
    // One turn handles one entry of the deepest folder. Any other value than kFalse in end closes
    // that folder and is its answer.
    oqa::result_t end = oqa::rc::kFalse;  // kFalse: the loop goes on
    // Once timed out, every level stops at its next entry.
    const bool expired = CountExpired(state);
    // The handler is asked before every entry, so a stop is noticed even in a huge folder. After
    // the timeout it is no longer asked, and the levels close one after another with kOk.
    const oqa::result_t go_on = expired ? oqa::rc::kOk : yield->Yield();
    if (oqa::Failed(go_on)) {
      OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Scan was canceled";
      end = go_on;
    } else if (expired || NextOfflineEntry(tree.top(), entry) != oqa::rc::kOk) {
      end = oqa::rc::kOk;
    } else if (const oqa::result_t named = OfflineEntryName(tracer, entry); oqa::Failed(named)) {
      end = named;
    }
    if (end != oqa::rc::kFalse) {
      // After a stop in /a/b, this closes b; the next turn asks the handler again for /a. While it
      // keeps refusing, the path unwinds to the root, whose refusal is then returned.
      tree.Leave();
      // A subfolder's answer is not used: only the root's loop ends the count with it.
      if (tree.empty()) return end;
      continue;
    }
    if (IsDotEntry(entry.name) || IsOfflineLink(entry)) continue;
    std::uint32_t type = 0;
    // An entry of unknown type is neither counted nor entered, and the folder goes on with the
    // next one.
    if (oqa::Failed(OfflineEntryType(tracer, entry, &type))) continue;
    if (type != kOfflineFolderType) {
      // Everything that isn't a folder counts, special files included, because the walk queues a
      // runnable for these too.
      ++state.count;
    } else if (!tree.OnPath(entry.object.get())) {
      // The result is dropped on purpose of the flow: an unreadable subfolder was traced by Enter
      // and adds nothing, while the rest of the tree is still counted.
      tree.Enter(tracer, entry.object.get());
    }
  }
  return oqa::rc::kOk;
}

// Walks the tree depth first on the calling thread and hands each file to the pool; the scanning
// itself happens in the runnables. A subfolder is entered as soon as it is met, and its parent
// resumes afterwards where its enumerator stands.
oqa::result_t OfflineCustomScanner::WalkDirectory(oqa::IServiceLocator* locator,
                                                  avengine::IFsObject* folder,
                                                  const CustomScanObject& templ,
                                                  oqa::IThreadPool* pool) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  if (!folder || !pool || !locator) return oqa::rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  oqa::types::u16string_t folder_path(GetAllocator());
  oqa::result_t r = folder->GetPath(&folder_path);
  if (oqa::Failed(r)) {
    return LogFailureCode(tracer, CUSTOM_TAG "Can't get fs object path with error 0x", r);
  }
  OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Scan dir <" << ShownPath(folder_path.view()).c_str()
                                << ">";
  oqa::objptr_t<avengine::IYieldHandler> yield;
  r = oqa::GetServiceAs(locator, 0, yield);
  if (oqa::Failed(r)) {
    return LogFailureCode(tracer, CUSTOM_TAG "Can't query yield handler with error 0x", r);
  }
  OfflineTree tree;
  r = tree.Enter(tracer, folder);
  if (oqa::Failed(r)) return r;

  // Receives the result of the outermost folder; results of subfolders end with their level.
  oqa::result_t answer = oqa::rc::kOk;
  OfflineEntry entry;
  entry.name = oqa::types::u16string_t(GetAllocator());
  entry.path = oqa::types::u16string_t(GetAllocator());
  // Ends the deepest folder's loop: after a stop its queued runnables are cancelled.
  auto finish_folder = [&] {
    // The status is read before Leave destroys the level that holds it.
    const oqa::result_t result = EndCustomFolder(tracer, pool, tree.top().status);
    tree.Leave();
    if (tree.empty()) answer = result;
  };
  while (!tree.empty()) {
    // Taken anew on each turn: Enter may move the vector's storage and Leave destroys the last
    // level, so a reference kept from an earlier turn could dangle.
    OfflineFolder& here = tree.top();
    const oqa::result_t go_on = yield->Yield();
    if (oqa::Failed(go_on)) {
      // Recorded before the folder is finished, because finish_folder passes this status to
      // EndCustomFolder.
      here.status = go_on;
      OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Scan was canceled";
      finish_folder();
      continue;
    }
    // The end of the folder and an unreadable name both finish it with the status that its last
    // queued file left.
    if (NextOfflineEntry(here, entry) != oqa::rc::kOk ||
        oqa::Failed(OfflineEntryName(tracer, entry))) {
      finish_folder();
      continue;
    }
    if (IsDotEntry(entry.name)) continue;
    entry.path.clear();
    // A path that can't be read costs just this one entry; the folder goes on.
    r = entry.object->GetPath(&entry.path);
    if (oqa::Failed(r)) {
      OQA_TRACE(tracer, kTraceError)
          << CUSTOM_TAG "Can't get fs object <" << ShownPath(entry.name.view()).c_str()
          << "> path with error 0x" << std::hex << static_cast<unsigned>(r);
      continue;
    }
    const std::string shown = ShownPath(entry.path.view());
    // Links are dropped before the type is asked for, so a link to a folder can't lead the walk
    // out of the tree or back into it.
    if (IsOfflineLink(entry)) {
      OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Skip symlink <" << shown.c_str() << ">";
      continue;
    }
    std::uint32_t type = 0;
    if (oqa::Failed(OfflineEntryType(tracer, entry, &type))) continue;
    if (type == kOfflineFolderType) {
      // A folder of the current path (a bind mount of an outer folder) would loop for ever.
      if (tree.OnPath(entry.object.get())) {
        OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Skip mount point <" << shown.c_str() << ">";
        continue;
      }
      OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Scan dir <" << shown.c_str() << ">";
      // A subfolder that can't be opened was traced by Enter and is passed over. If it was opened,
      // it is the top at the next turn.
      tree.Enter(tracer, entry.object.get());
      continue;
    }

    // Creates a runnable, initializes it for this entry and queues it. The callback uses entry by
    // reference, so it has to run within this call: the next turn overwrites entry. The result
    // becomes the folder's status, and any failure but kCancelled lets the folder go on.
    here.status = QueueCustomFile(
        tracer, locator, &CreateOfflineCustomScanRunnable,
        [&](OfflineCustomScanRunnable& task) { return task.Init(entry.object.get(), templ, this); },
        pool, yield.get(), counters_, entry.path, &queued_tasks_);
    // Stopped while it waited for room in the queue.
    if (here.status == oqa::rc::kCancelled) finish_folder();
  }
  return answer;
}

// Reopens a found object for an action. The object's path is relative to the other system's root,
// so the real place is put together from both before the file is opened.
oqa::result_t OfflineCustomScanner::OpenIo(oqa::IServiceLocator* locator,
                                           const oqa::objptr_t<IAvsObject>* object, oqa::IIO** io) {
  if (!initialized_) return oqa::rc::kNotInitialized;
  if (!locator || !object || !*object || !io) return oqa::rc::kInvalidArgument;
  oqa::ITracer* const tracer = GetTracer();
  try {
    *io = nullptr;
    // Objects of another kind are refused before any service is asked.
    oqa::result_t r = CheckFileObject(*object);
    if (oqa::Failed(r)) return r;
    oqa::objptr_t<avengine::IUniversalFsProvider> files;
    r = oqa::GetServiceAs(GetServiceLocator(), 0, files);
    if (oqa::Failed(r)) {
      return LogFailureCode(tracer, CUSTOM_TAG "Can't query uni fs service with error 0x", r);
    }
    oqa::types::u16string_t path(GetAllocator());
    r = ReadObjectPath(*object, &path);
    if (oqa::Failed(r)) return r;
    oqa::types::u16string_t root(GetAllocator());
    r = files->GetServedRoot(&root);
    if (oqa::Failed(r)) {
      return LogFailureCode(tracer, CUSTOM_TAG "Can't get the other system's root with error 0x",
                            r);
    }
    // The action reaches the object from the other system's root one component at a time,
    // passing only the links that root made there (its /bin -> usr/bin), an absolute target
    // taken from that root, and only while it is the file the scan read.
    while (root.size() > 1 && root[root.size() - 1] == u'/') root.resize(root.size() - 1);
    oqa::types::u16string_t place(GetAllocator());
    // With the root "/mnt/sys/" cut to "/mnt/sys" and the path "/etc/hosts", the place is
    // "/mnt/sys/etc/hosts". The root "/" is left out, as it would give "//etc/hosts".
    if (root.view() != u"/") place += root.view();
    // A path without a leading slash gets one, or the root's last folder and the path's first
    // would merge into one name.
    if (path.empty() || path[0] != u'/') place += u"/";
    place += path.view();
    oqa::objptr_t<oqa::IIO> file;
    // Gets the root separately from the place, so that the open knows where the other system
    // begins. The scanned object goes along for the comparison with the file found.
    r = OpenActionIo(tracer, CUSTOM_TAG, GetServiceLocator(), root.c_str(), place.c_str(),
                     object->get(), action_calls_, &file, oqa::kVerifiedRootLinks);
    // Passes on the open's result as well, so a failed open is answered here too and io stays null
    // unless a file is handed out.
    return HandOutIo(path, r, file, io);
  }
  SCANNER_CATCH_ALL_RETURN(tracer, CUSTOM_TAG, 1046)
}

// ---- the file runnable ------------------------------------------------------------------------

OfflineCustomScanRunnable::OfflineCustomScanRunnable(oqa::IServiceLocator* locator)
    : ObjectRootEx(locator), object_(GetAllocator()) {
  OQA_TRACE(GetTracer(), kTraceDebug) << CUSTOM_TAG "OfflineCustomScanRunnable "
                                      << static_cast<const void*>(this) << " was created";
}

OfflineCustomScanRunnable::~OfflineCustomScanRunnable() {
  OQA_TRACE(GetTracer(), kTraceDebug) << CUSTOM_TAG "OfflineCustomScanRunnable "
                                      << static_cast<const void*>(this) << " was destroyed";
  // A runnable whose Init failed has no scanner and so reports nothing. Otherwise the release is
  // reported here, whether the task ran or was dropped from the queue.
  if (scanner_) scanner_->counters().OnTaskReleased();
}

oqa::result_t OfflineCustomScanRunnable::Init(avengine::IFsObject* file,
                                              const CustomScanObject& templ,
                                              OfflineCustomScanner* scanner) {
  if (!file || !scanner) return oqa::rc::kInvalidArgument;
  object_.path.clear();
  // The path is read first, because it is the one step that can answer a failure; file_ and
  // scanner_ are still unset then.
  const oqa::result_t r = file->GetPath(&object_.path);
  if (oqa::Failed(r)) {
    return LogFailureCode(GetTracer(), CUSTOM_TAG "Can't get fs object path with error 0x", r);
  }
  file_ = oqa::objptr_t<avengine::IFsObject>(file);
  // Copied from the template, so the runnable doesn't depend on the walk's local object when it
  // runs later on a pool thread.
  object_.settings = templ.settings;
  // Keeps the scanner alive while the task exists, since both Run and the destructor use its
  // counters.
  scanner_ = oqa::objptr_t<OfflineCustomScanner>(scanner);
  initialized_ = true;
  return oqa::rc::kOk;
}

// Runs on a pool thread. The answer is kOk on every path: what becomes of the file is dealt with
// by ScanCustomTaskFile, not by the pool.
oqa::result_t OfflineCustomScanRunnable::Run() {
  if (!initialized_) return oqa::rc::kOk;
  oqa::ITracer* const tracer = GetTracer();
  oqa::IServiceLocator* const locator = GetServiceLocator();
  // Where the start is refused, the file isn't opened at all.
  if (!StartCustomScanTask(tracer, locator, scanner_->counters())) return oqa::rc::kOk;
  OQA_TRACE(tracer, kTraceInfo) << CUSTOM_TAG "Scan file <"
                                << ShownPath(object_.path.view()).c_str() << ">";
  // A FIFO or device node of the other system is never read, nor a link followed: the open
  // neither waits nor keeps anything but a regular file.
  oqa::objptr_t<oqa::IIO> file;
  const oqa::result_t r =
      file_->OpenIo(oqa::kAccessRead, 3, oqa::kOpenExisting, oqa::kOpenRegularOnly, file.put());
  // Called even when the open failed: r carries the failure along and file is then not to be
  // relied on.
  ScanCustomTaskFile(tracer, locator, *scanner_, r, file.get(), object_);
  return oqa::rc::kOk;
}

oqa::result_t CreateOfflineCustomScanner(oqa::IServiceLocator* locator,
                                         OfflineCustomScanner** out) noexcept {
  return CreateCustomScanObject(locator, out);
}

// WalkDirectory passes this function to QueueCustomFile as the factory for its runnables, so its
// signature has to fit what is expected there.
oqa::result_t CreateOfflineCustomScanRunnable(oqa::IServiceLocator* locator,
                                              OfflineCustomScanRunnable** out) noexcept {
  return CreateCustomScanObject(locator, out);
}

}  // namespace zeph::avs
