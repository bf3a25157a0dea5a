// The memory scan: each process's private mappings are read with process_vm_readv (no process is
// ever stopped or attached to) and given to the rules; its executable is hashed. A detection the
// program answers with a cure ends the process, under the termination policy; an anomaly run
// also hears of deleted and temporary executables and of preloaded libraries.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "component/oqa/rtl/error_handling/handle_exception.h"
#include "component/oqa/rtl/object.h"
#include "component/oqa/tracer/trace_stream.h"
#include "io_scan.h"
#include "modules/api/avengine/engine.h"
#include "modules/avengine/termination.h"
#include "unique_fd.h"

namespace avengine {
namespace {

namespace rc = oqa::rc;
using oqa::result_t;
using oqa::tracer::kTraceError;
using oqa::tracer::kTraceInfo;

// Upper bound of one process_vm_readv call, and so of one block the rules see. A 10 MiB region
// read without trouble arrives as blocks of 4, 4 and 2 MiB.
constexpr std::size_t kBlock = 4u << 20;
constexpr std::size_t kEnvironMax = 1u << 20;
// A library preloaded into every program the process starts, or into itself.
bool PreloadsLibraries(const std::string& environ_path) {
  std::ifstream in(environ_path, std::ios::binary);
  std::string entry;
  std::size_t read = 0;
  // Entries in environ are separated by NUL bytes. The limit is tested between entries, so the
  // entry that crosses it is still read whole. A file that cannot be opened fails the first
  // getline and the answer is false.
  while (read < kEnvironMax && std::getline(in, entry, '\0')) {
    read += entry.size() + 1;
    // "LD_PRELOAD=" is 11 characters long, so a variable set to nothing does not count.
    if (entry.rfind("LD_PRELOAD=", 0) == 0 && entry.size() > 11) return true;
  }
  return false;
}

struct Region {
  std::uint64_t start;
  std::uint64_t size;
};

// The cursor over one process's regions, kept between the scanner's calls. index and offset name
// the next byte to read. buffer holds only the latest block, so the data of an earlier block is
// lost once the next one is asked for.
struct ProcessMemory {
  int pid = 0;
  std::vector<Region> regions;
  std::size_t index = 0;
  std::uint64_t offset = 0;  // within the current region
  std::uint64_t budget = 0;  // bytes this process may still give
  std::uint64_t read = 0;
  std::vector<std::uint8_t> buffer;
  YR_MEMORY_BLOCK block{};
  std::function<bool()> yield;
  // Set when access fails before a single byte was read; ScanProcess then reports the process as
  // skipped.
  bool gone = false;
  std::uint64_t regions_read = 0;
};

// The bytes were already read by NextProcessBlock, so fetching a block costs nothing and cannot
// fail.
const std::uint8_t* FetchProcessBlock(YR_MEMORY_BLOCK* block) {
  auto* p = static_cast<ProcessMemory*>(block->context);
  return p->buffer.data();
}

// Serves as both first and next of the iterator, since the cursor starts at region 0. Each call
// returns one block, stepping over finished and unreadable regions. Null means the end: no regions
// left, budget spent, process gone or scan cancelled.
YR_MEMORY_BLOCK* NextProcessBlock(YR_MEMORY_BLOCK_ITERATOR* it) {
  auto* p = static_cast<ProcessMemory*>(it->context);
  while (p->index < p->regions.size() && p->budget > 0 && !p->gone) {
    const Region& r = p->regions[p->index];
    // Offsets of a 10 MiB region go 0, 4, 8 and then 10 MiB, where this test moves on to the next
    // region.
    if (p->offset >= r.size) {
      ++p->index;
      p->offset = 0;
      continue;
    }
    // Scan has just yielded before this process, so the first read goes ahead without asking
    // again.
    if ((p->read != 0) && p->yield && !p->yield()) return nullptr;
    // At least 1 here, as the loop and the test above rule out an empty budget and a finished
    // region. With 2 MiB of the region left and 1 MiB of budget, 1 MiB is read.
    const std::uint64_t want = std::min<std::uint64_t>({kBlock, r.size - p->offset, p->budget});
    p->buffer.resize(static_cast<std::size_t>(want));
    iovec local{p->buffer.data(), static_cast<std::size_t>(want)};
    // NOLINTNEXTLINE(performance-no-int-to-ptr): an address in the scanned process, never ours.
    iovec remote{reinterpret_cast<void*>(r.start + p->offset), static_cast<std::size_t>(want)};
    const ssize_t n = ::process_vm_readv(p->pid, &local, 1, &remote, 1, 0);
    if (n <= 0) {
      // Once some bytes have been read, a process that ends or denies access is not marked gone:
      // what it gave still counts, and the remaining regions are simply tried.
      if (errno == ESRCH || errno == EPERM) p->gone = p->read == 0;
      // An unreadable stretch (a guard page, a mapping just removed): go on with the next region.
      ++p->index;
      p->offset = 0;
      continue;
    }
    // Counted at the region's first block only, so a region of several blocks counts once.
    if (p->offset == 0) ++p->regions_read;
    // The address in the scanned process, not in buffer.
    p->block.base = r.start + p->offset;
    p->block.size = static_cast<std::size_t>(n);
    p->block.context = p;
    p->block.fetch_data = &FetchProcessBlock;
    // The counters move by what was read, not by what was asked for, so a short read is continued
    // from where it stopped. n is at most want, which is at most budget, so the subtraction cannot
    // wrap.
    p->offset += static_cast<std::uint64_t>(n);
    p->budget -= static_cast<std::uint64_t>(n);
    p->read += static_cast<std::uint64_t>(n);
    return &p->block;
  }
  return nullptr;
}

// Private mappings where injected code or data lives; file-backed images are scanned as files.
bool WantedRegion(const std::string& perms, const std::string& path) {
  if (perms.empty() || perms[0] != 'r') return false;
  // No path means an anonymous mapping. The stack is matched by prefix, so that a name like
  // "[stack:1234]" is taken too.
  if (path.empty() || path == "[heap]" || path.rfind("[stack", 0) == 0) return true;
  // A memfd has no file on disk that a file scan could reach.
  if (path.rfind("/memfd:", 0) == 0) return true;
  return HasDeletedSuffix(path);
}

// Scan walks the processes, ScanProcess collects findings from the rules and the hash lists, and
// Report hands the worst one to the program and may end the process through Cure. Process-level
// failures only raise the skipped count; they do not stop the scan.
class MemoryContext
    : public oqa::ObjectRootEx<oqa::NoServiceStrategy>,
      public oqa::Implements<ICureKernelMemoryContext,
                             oqa::Via<IKernelMemoryContext, ICureKernelMemoryContext>> {
 public:
  MemoryContext(std::shared_ptr<EngineShared> shared, Callbacks callbacks)
      : shared_(std::move(shared)), callbacks_(std::move(callbacks)) {}

  result_t AddCurePath(const char16_t* path) override {
    return path ? rc::kOk : rc::kInvalidArgument;  // memory cures come with the cure stage
  }

  result_t Scan() override try {
    const EngineLimits& limits = shared_->limits;
    // Taken once before the first process, so every cure in this run is decided by the same
    // policy.
    policy_ = CurrentTerminationPolicy(limits.memory_protect);
    // A configured list of pids replaces the listing of all processes.
    std::vector<int> pids = limits.memory_pids;
    if (pids.empty()) pids = ListProcesses(limits.proc_root);
    std::uint64_t scanned = 0, regions = 0, bytes = 0, skipped = 0;
    std::uint64_t total_budget = limits.memory_total_max;
    bool cancelled = false;
    for (int pid : pids) {
      if (callbacks_.yield && callbacks_.yield->Yield() == rc::kCancelled) {
        cancelled = true;
        break;
      }
      // Our own process holds the rules and the buffers being scanned. When the total budget is
      // spent, the remaining processes are passed over without being counted as skipped.
      if (pid == ::getpid() || total_budget == 0) continue;
      std::uint64_t read = 0, region_count = 0;
      const int outcome = ScanProcess(pid, total_budget, &read, &region_count, &cancelled);
      // An outcome of 0 is counted neither as scanned nor as skipped.
      if (outcome < 0) {
        ++skipped;
      } else if (outcome > 0) {
        ++scanned;
        regions += region_count;
        bytes += read;
        // What one process used is taken from the share of those after it: with 100 MiB in total
        // and 30 MiB read, the next ones have 70 MiB left.
        total_budget -= std::min(total_budget, read);
      }
      if (cancelled) break;
    }
    OQA_TRACE(shared_->tracer.get(), kTraceInfo)
        << AVENGINE_TAG "mem: Scanned <" << scanned << "> processes, <" << regions << "> regions, <"
        << (bytes >> 20) << "> MiB; skipped <" << skipped << ">";
    return cancelled ? rc::kCancelled : rc::kOk;
  }
  OQA_CATCH_ALL_RETURN(shared_->tracer.get(), AVENGINE_TAG)

 private:
  static std::vector<int> ListProcesses(const std::string& proc) {
    std::vector<int> pids;
    DIR* dir = ::opendir(proc.c_str());
    // An unreadable folder gives an empty list, and Scan then ends normally with nothing scanned.
    if (!dir) return pids;
    while (const dirent* e = ::readdir(dir)) {
      char* end = nullptr;
      const long pid = std::strtol(e->d_name, &end, 10);
      // The whole name must be a number: "1234" is taken, while "self" parses as 0 and "12ab"
      // leaves characters over.
      if (pid > 0 && end && *end == '\0') pids.push_back(static_cast<int>(pid));
    }
    ::closedir(dir);
    return pids;
  }

  // 1 scanned, 0 not a user process (kernel thread, zombie), -1 gone or access denied.
  int ScanProcess(int pid, std::uint64_t total_budget, std::uint64_t* read,
                  std::uint64_t* region_count, bool* cancelled) {
    const std::string base = shared_->limits.proc_root + "/" + std::to_string(pid);
    // Taken before the process's facts are read: a detection is ended through this pidfd, never
    // by a number that another process may have got since. Held while this process is scanned and
    // its detection handled, so one per scanning thread at most.
    const Fd pidfd(ProcessHandleAt(pid));
    std::uint64_t start_time = 0;
    {
      std::ifstream stat(base + "/stat");
      std::string line;
      if (!std::getline(stat, line)) return -1;
      const std::optional<ProcStat> parsed = ParseProcStat(line);
      if (!parsed) return -1;
      // A zombie has already given up its memory.
      if (parsed->state == 'Z') return 0;
      // The pid and the start time together identify the process; Cure compares them again before
      // ending it.
      start_time = parsed->start_time;
    }
    // A process that ended between the pidfd and its facts: the facts may be another's.
    if (pidfd.get() >= 0 && !ProcessHandleAlive(pidfd.get())) return -1;
    char exe[4096];
    const ssize_t n = ::readlink((base + "/exe").c_str(), exe, sizeof exe - 1);
    if (n <= 0) {
      // Kernel threads have no executable; anything else we may not look at.
      return errno == ENOENT ? 0 : -1;
    }
    // readlink does not terminate its result, which is why one byte of the array was kept back.
    exe[n] = '\0';
    const std::string name = std::string(exe) + " (pid " + std::to_string(pid) + ")";
    // Done before the memory is read, so the anomalies are reported even when the mappings turn
    // out to be unreadable.
    if (callbacks_.anomaly) NoteAnomalies(base, exe, name);
    ProcessMemory memory;
    memory.pid = pid;
    memory.budget = std::min(shared_->limits.memory_process_max, total_budget);
    {
      std::ifstream maps(base + "/maps");
      if (!maps) return -1;
      for (std::string line; std::getline(maps, line);) {
        std::istringstream in(line);
        std::string range, perms, offset, dev, inode, path;
        in >> range >> perms >> offset >> dev >> inode;
        // Takes the rest of the line, so a path with spaces stays whole, including the "
        // (deleted)" ending that WantedRegion looks for. An anonymous mapping leaves path empty.
        std::getline(in >> std::ws, path);
        if (!WantedRegion(perms, path)) continue;
        const std::size_t dash = range.find('-');
        if (dash == std::string::npos) continue;
        // The range is hexadecimal with an exclusive end: "00400000-00452000" gives start 0x400000
        // and size 0x52000.
        const std::uint64_t start = std::strtoull(range.substr(0, dash).c_str(), nullptr, 16);
        const std::uint64_t end = std::strtoull(range.substr(dash + 1).c_str(), nullptr, 16);
        if (end <= start) continue;
        // Only the first memory_region_max bytes of a larger region are scanned.
        memory.regions.push_back(
            {start, std::min<std::uint64_t>(end - start, shared_->limits.memory_region_max)});
      }
    }
    // The iterator can only tell the scanner that the blocks have ended, so the reason is kept in
    // *cancelled, which Scan checks too. Once set, it stays set.
    memory.yield = [this, cancelled] {
      if (callbacks_.yield && callbacks_.yield->Yield() == rc::kCancelled) *cancelled = true;
      return !*cancelled;
    };
    // file_size stays null: a set of mappings has no file size to give.
    YR_MEMORY_BLOCK_ITERATOR it{};
    it.context = &memory;
    it.first = &NextProcessBlock;
    it.next = &NextProcessBlock;
    Matches matches;
    {
      // The inner scope releases the scanner before the executable is hashed and the program is
      // asked about a detection.
      PooledScanner scanner(*shared_->pool, &matches, kObjectMemory, exe, false);
      yr_scanner_scan_mem_blocks(scanner.get(), &it);
    }
    if (memory.gone) return -1;
    *read = memory.read;
    *region_count = memory.regions_read;
    // Findings from a partly read process are dropped, but its bytes still enter the totals.
    if (*cancelled) return 1;
    std::vector<Finding> findings;
    // ScanLarge derives the heuristic level from the object's format; here it is 3 for every
    // process.
    AddRuleFindings(*shared_->bases, matches, 3, &findings);
    // Opening the proc link reaches the file the process is running, even if its path was deleted
    // or replaced since.
    HashExecutable(base + "/exe", &findings);
    // At most one detection is reported per process, whether it came from a rule or from a hash.
    if (const std::optional<Finding> worst = Worst(findings)) {
      Report(*worst, name, pid, start_time, pidfd.get());
    }
    return 1;
  }

  // The caller has checked that callbacks_.anomaly is set. The tests are independent, so one
  // process can give all three lines.
  void NoteAnomalies(const std::string& base, const std::string& exe, const std::string& name) {
    if (HasDeletedSuffix(exe)) callbacks_.anomaly->Line("memory", name, "deleted executable");
    if (InTemporaryFolder(WithoutDeletedSuffix(exe))) {
      callbacks_.anomaly->Line("memory", name, "executable in a temporary folder");
    }
    if (PreloadsLibraries(base + "/environ")) {
      callbacks_.anomaly->Line("memory", name, "LD_PRELOAD in environment");
    }
  }

  // Both digests are computed in one pass over the file. A file that cannot be opened or read to
  // its end, or that is too long, adds no findings.
  void HashExecutable(const std::string& exe, std::vector<Finding>* findings) {
    const Bases& bases = *shared_->bases;
    if (!bases.has_md5() && !bases.has_sha256()) return;
    const int fd = ::open(exe.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    // No line can match an executable of a size that no list gives.
    struct stat st {};
    if (::fstat(fd, &st) == 0 &&
        !bases.HashKindsFor(static_cast<std::uint64_t>(st.st_size)).any()) {
      ::close(fd);
      return;
    }
    EVP_MD_CTX* md5 = EVP_MD_CTX_new();
    EVP_MD_CTX* sha = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md5, EVP_md5(), nullptr);
    EVP_DigestInit_ex(sha, EVP_sha256(), nullptr);
    std::vector<std::uint8_t> buffer(1u << 20);
    std::uint64_t total = 0;
    bool ok = true;
    while (true) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0) ok = false;
      if (n <= 0) break;
      total += static_cast<std::uint64_t>(n);
      // Tested after adding the new bytes: a file of exactly hash_limit bytes is still hashed, one
      // byte more gives up.
      if (total > shared_->limits.hash_limit) {
        ok = false;
        break;
      }
      EVP_DigestUpdate(md5, buffer.data(), static_cast<std::size_t>(n));
      EVP_DigestUpdate(sha, buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::uint8_t d_md5[EVP_MAX_MD_SIZE], d_sha[EVP_MAX_MD_SIZE];
    unsigned int l1 = 0, l2 = 0;
    // Finished and freed before ok is looked at, so the contexts are released on the failure path
    // as well.
    EVP_DigestFinal_ex(md5, d_md5, &l1);
    EVP_DigestFinal_ex(sha, d_sha, &l2);
    EVP_MD_CTX_free(md5);
    EVP_MD_CTX_free(sha);
    if (!ok) return;
    for (const auto& [kind, digest] :
         {std::pair{HashKind::kMd5, d_md5}, {HashKind::kSha256, d_sha}}) {
      const HashRecord* r = bases.FindHash(kind, digest, total);
      // A known good digest gives no finding, but it does not remove what the rules found, and the
      // other digest is still looked up.
      if (!r || r->danger == Danger::kGood) continue;
      Finding f;
      f.danger = r->danger;
      f.data.name = r->name;
      f.data.value = r->type;
      f.data.kind = kind == HashKind::kMd5 ? 2 : 3;
      f.data.bases_time = bases.time_ticks();
      f.data.record = DigestRecordId(digest, 8);
      ApplyDanger(f.danger, &f.data);
      findings->push_back(std::move(f));
    }
  }

  // The finding is taken by value because its data is moved into the verdict; the trace and the
  // anomaly line need the name before that.
  void Report(Finding finding, const std::string& name, int pid, std::uint64_t start_time,
              int pidfd) {
    const bool terminate = finding.cure == CureKind::kTerminate;
    finding.data.fileless_name = name;
    finding.data.curability = terminate ? 2 : 0;
    OQA_TRACE(shared_->tracer.get(), kTraceInfo)
        << AVENGINE_TAG "Detected <" << finding.data.name << "> in <" << name << ">";
    if (callbacks_.anomaly) callbacks_.anomaly->Line("memory", name, finding.data.name);
    oqa::objptr_t<IVerdict> verdict = MakeVerdict(std::move(finding.data));
    // The answer and the cure's outcome belong to the object the program has open for this
    // detection, so the next detection waits for both.
    std::lock_guard<std::mutex> lock(detect_mutex_);
    // Without a detection callback nobody can ask for a cure, so the process is left alone.
    if (!callbacks_.detect) return;
    const result_t answer = callbacks_.detect->OnDetect(verdict.get());
    IObjectNotifications* events = callbacks_.object_events.get();
    if (answer == kResultSkip) {
      if (events) events->OnCureSkipped();
      return;
    }
    // Any other answer leaves the process running and sends no cure event.
    if (answer != kResultCure) return;
    if (!terminate) {
      OQA_TRACE(shared_->tracer.get(), kTraceError)
          << AVENGINE_TAG "mem: <" << name << "> has no terminate cure; not terminated";
    }
    // Without a terminate rule Cure is not called, and the program hears OnCureFailed.
    const bool cured = terminate && Cure(pid, start_time, name, pidfd);
    if (!events) return;
    if (cured) {
      events->OnCured();
    } else {
      events->OnCureFailed();
    }
  }

  // Only the process the scan saw, with a rule that says terminate, and never a protected one.
  bool Cure(int pid, std::uint64_t start_time, const std::string& name, int pidfd) {
    // Read again because time passes while the program decides. If pid 4242 started at 1000 and
    // now shows 9000, the number belongs to another process and nothing is ended.
    const std::optional<ProcessFacts> facts = ReadProcessFacts(shared_->limits.proc_root, pid);
    if (!facts || facts->start_time != start_time) {
      OQA_TRACE(shared_->tracer.get(), kTraceError)
          << AVENGINE_TAG "mem: <" << name << "> is gone; not terminated";
      return false;
    }
    return Terminate(policy_, *facts, pidfd, shared_->limits.memory_terminate_grace,
                     shared_->tracer.get()) == TerminateResult::kTerminated;
  }

  std::shared_ptr<EngineShared> shared_;
  Callbacks callbacks_;
  std::mutex detect_mutex_;
  TerminationPolicy policy_;
};

}  // namespace

result_t CreateMemoryContext(std::shared_ptr<EngineShared> shared, oqa::IServiceLocator* locator,
                             void** out) {
  // A service the locator does not offer leaves its pointer null, and each use in MemoryContext
  // tests for that. The other callbacks are not used by a memory scan and stay null.
  Callbacks callbacks;
  locator->GetService(IDetectNotification::kIid, 0, callbacks.detect.put_void());
  locator->GetService(IYieldHandler::kIid, 0, callbacks.yield.put_void());
  locator->GetService(IObjectNotifications::kIid, 0, callbacks.object_events.put_void());
  // Must come before shared is moved into the context below.
  callbacks.anomaly = AnomalyWriter::From(locator, shared->tracer.get());
  oqa::objptr_t<IKernelMemoryContext> context;
  const result_t r = oqa::CreateSimpleObject<MemoryContext>(context, locator, std::move(shared),
                                                            std::move(callbacks));
  // On failure *out is left untouched; on success the caller receives the reference that detach
  // gives up.
  if (oqa::Failed(r)) return r;
  *out = context.detach();
  return rc::kOk;
}

}  // namespace avengine
