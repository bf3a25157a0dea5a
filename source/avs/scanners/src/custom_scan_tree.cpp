// The folder stack of the custom scan's walk and count, and the listings kept between them.
#include "custom_scan_tree.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>

#include "component/oqa/system/filesystem.h"
#include "component/oqa/text/conversion.h"
#include "scanner_support.h"

namespace zeph::avs {
namespace {

// What a kept listing costs beside its bytes: the map's node and bucket.
constexpr std::size_t kKeptEntryCost = 96;
// How much older than the folder's opening its times must be for its listing to be kept. A
// change in the same tick of the file system's clock as the opening may leave the times as they
// were; a second covers the coarsest tick and a small step of the clock.
constexpr std::int64_t kSettledSeconds = 1;

bool SameTime(const struct timespec& a, const struct timespec& b) noexcept {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the time lies more than kSettledSeconds before now.
bool SettledBefore(const struct timespec& time, const struct timespec& now) noexcept {
  // With now at 100.5 s, a time of 99.4 s is settled, while 99.5 s and anything later is not: the
  // nanoseconds decide only in the boundary second.
  return time.tv_sec < now.tv_sec - kSettledSeconds ||
         (time.tv_sec == now.tv_sec - kSettledSeconds && time.tv_nsec < now.tv_nsec);
}

bool IsDotOrDotDot(const char* name) noexcept {
  // The tests short-circuit at the terminator, so an empty or one-character name is not read past
  // its end. Names such as ".a" and "..." are ordinary entries.
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// What a folder read ahead costs beside its listing's bytes.
constexpr std::size_t kAheadFolderCost = sizeof(AheadFolder) + 128;
// The subfolders waiting to be read ahead at most: past it, no more are offered.
constexpr std::size_t kReadAheadJobs = 4096;

// Reads the next records of the folder into its listing (the records of one read go through
// records, kTreeReadBytes long); false when none came.
bool FillListing(const oqa::filesystem::FsCalls& calls, char* records, TreeFolder& folder) {
  // The end and a failure are both final until Rewind, so a finished folder costs no further
  // system call.
  if (folder.ended || folder.failed) return false;
  for (;;) {
    const ssize_t n = calls.ReadDirectory(folder.fd, records, kTreeReadBytes);
    if (n <= 0) {
      folder.ended = n == 0;
      folder.failed = n < 0;
      return false;
    }
    ++folder.reads;
    // The previous batch is replaced, not extended: after a second read the listing no longer
    // starts at the folder's first entry, which is why Keep and Rewind look at reads.
    folder.listing.clear();
    folder.next = 0;
    const auto size = static_cast<std::size_t>(n);
    // Two passes: the listing gets exactly the room its entries take.
    std::size_t packed = 0;
    for (std::size_t at = 0; at < size;) {
      const auto* record = reinterpret_cast<const struct dirent64*>(records + at);
      // A record of length zero would never move the position forward, so the rest of the batch is
      // given up; the second pass stops at the same record.
      if (record->d_reclen == 0) break;
      if (!IsDotOrDotDot(record->d_name)) packed += std::strlen(record->d_name) + 2;
      at += record->d_reclen;
    }
    // An entry is packed as type byte, name and terminator: "ab" takes 4 bytes. Exact room matters
    // because the cost functions count the capacity, not the size.
    folder.listing.reserve(packed);
    for (std::size_t at = 0; at < size;) {
      const auto* record = reinterpret_cast<const struct dirent64*>(records + at);
      if (record->d_reclen == 0) break;
      if (!IsDotOrDotDot(record->d_name)) {
        folder.listing.push_back(static_cast<char>(record->d_type));
        folder.listing.insert(folder.listing.end(), record->d_name,
                              record->d_name + std::strlen(record->d_name) + 1);
      }
      at += record->d_reclen;
    }
    // A read that gave just "." and ".." leaves nothing to hand out, so another is made. An empty
    // folder therefore ends here with reads at 1, ended set and false returned.
    if (!folder.listing.empty()) return true;
  }
}

}  // namespace

std::size_t DescriptorShare() noexcept {
  struct rlimit limit {};
  // With no limit known or none set, the share does not restrict anything.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::size_t>::max();
  }
  // A limit of 1024 gives 128; a limit below 8 gives 0.
  return static_cast<std::size_t>(limit.rlim_cur / 8);
}

// The subfolders of one folder offered to the read-ahead, each queued, being read or read.
struct ReadAheadGroup {
  // A slot goes from kQueued to kReading to kRead. It is erased when it is taken, when its read
  // fails or when the group is forgotten, and a missing slot tells both sides that there is
  // nothing to wait for.
  enum class State { kQueued, kReading, kRead };
  struct Slot {
    State state = State::kQueued;
    std::uint32_t index = 0;
    AheadFolder folder;
  };
  // The folder's descriptor, held while the group is not forgotten.
  std::shared_ptr<const ExaminedFolder> parent;
  // Set under the read-ahead's mutex. Jobs still queued for the group, and a read under way, check
  // it and drop their work.
  bool forgotten = false;
  std::unordered_map<std::string, Slot> slots;
};

FolderReadAhead::~FolderReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that a thread between testing its condition and going to sleep cannot
    // miss the notification.
    stop_ = true;
  }
  work_.notify_all();
  // A thread in the middle of a read finishes it first. The join must come before the members go,
  // since the threads use the mutex, the queue and the counters.
  for (std::thread& thread : threads_) thread.join();
}

void FolderReadAhead::Start() noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second call does nothing once a thread exists; if none could be made, it tries again.
  if (!threads_.empty()) return;
  try {
    threads_.reserve(threads_wanted_);
    for (std::uint32_t i = 0; i < threads_wanted_; ++i) {
      threads_.emplace_back([this] { Run(); });
    }
  } catch (...) {
    // Fewer threads read ahead; with none, whoever takes reads every folder itself.
  }
}

std::size_t FolderReadAhead::CostOf(const AheadFolder& folder) noexcept {
  // The same value must come out when a folder is added to bytes_ and when it is subtracted.
  // Moving a vector carries its capacity along, so the listing must not be altered in between.
  return folder.folder.listing.capacity() + kAheadFolderCost;
}

std::size_t FolderReadAhead::peakBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_bytes_;
}

std::size_t FolderReadAhead::peakFolders() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_folders_;
}

// Builds the group and its jobs aside and touches the queue only at the end, so that a refusal for
// lack of room leaves no job of this folder behind. Entries whose listing type is not DT_DIR,
// DT_UNKNOWN included, are not offered. For a folder at place {2} with subfolders a and b, the
// jobs get the places {2,0} and {2,1}, which sort after {2} and before {3}.
std::shared_ptr<ReadAheadGroup> FolderReadAhead::QueueLocked(
    const std::shared_ptr<const ExaminedFolder>& parent, const TreeListing& listing,
    const ReadAheadPlace& place) {
  if (threads_.empty() || stop_) return nullptr;
  std::vector<std::pair<ReadAheadPlace, Job>> jobs;
  std::shared_ptr<ReadAheadGroup> group;
  std::uint32_t index = 0;
  for (std::size_t at = 0; at < listing.size();) {
    const char* name = listing.data() + at + 1;
    const std::size_t length = std::strlen(name);
    if (static_cast<unsigned char>(listing[at]) == DT_DIR) {
      if (!group) {
        group = std::make_shared<ReadAheadGroup>();
        group->parent = parent;
      }
      std::string key(name, length);
      const auto made = group->slots.try_emplace(key);
      // A name listed twice gets one slot and one job, with the index of its first appearance; the
      // index still advances for the second.
      if (made.second) {
        made.first->second.index = index;
        ReadAheadPlace at_place = place;
        at_place.push_back(index);
        jobs.emplace_back(std::move(at_place), Job{group, std::move(key)});
      }
      ++index;
    }
    at += length + 2;
  }
  if (jobs.empty()) return nullptr;
  // With 4000 jobs queued and 200 new ones, 4200 exceeds 4096 and the stale jobs are cleared out.
  // If 3900 remain, 4100 is still too many and the folder is not offered at all.
  if (jobs_.size() + jobs.size() > kReadAheadJobs) {
    // Jobs of folders left, or taken before they were read, are only dropped here.
    std::erase_if(jobs_, [](const auto& queued) {
      const Job& job = queued.second;
      const auto found = job.group->slots.find(job.name);
      return job.group->forgotten || found == job.group->slots.end() ||
             found->second.state != ReadAheadGroup::State::kQueued;
    });
    if (jobs_.size() + jobs.size() > kReadAheadJobs) return nullptr;
  }
  // Places can coincide, since siblings that were not offered share the index UINT32_MAX. The
  // newer job then replaces the older, whose slot stays kQueued and is answered by Take as not
  // read.
  for (auto& job : jobs) jobs_.insert_or_assign(std::move(job.first), std::move(job.second));
  return group;
}

std::shared_ptr<ReadAheadGroup> FolderReadAhead::Offer(
    const std::shared_ptr<const ExaminedFolder>& parent, const TreeListing& listing,
    const ReadAheadPlace& place) {
  std::shared_ptr<ReadAheadGroup> group;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    group = QueueLocked(parent, listing, place);
  }
  // Notified after the lock is released, so that the woken threads do not at once block on it. All
  // are woken because one offer can bring many jobs.
  if (group) work_.notify_all();
  return group;
}

// Runs without the mutex and works on the caller's buffer and result alone. False means that the
// folder could not be opened or examined, or lies on another device; a folder too large for one
// read still gives true, with an empty listing.
bool FolderReadAhead::ReadOne(int parent_fd, dev_t parent_device, const std::string& name,
                              char* records, AheadFolder* out) const {
  const int fd = calls_->OpenDirectoryAt(parent_fd, name.c_str());
  if (fd < 0) return false;
  struct stat facts {};
  if (calls_->Stat(fd, &facts) != 0 || facts.st_dev != parent_device) {
    ::close(fd);
    return false;
  }
  TreeFolder& folder = out->folder;
  folder.device = facts.st_dev;
  folder.inode = facts.st_ino;
  folder.modified = facts.st_mtim;
  folder.changed = facts.st_ctim;
  struct statfs system {};
  out->typed = calls_->StatFs(fd, &system) == 0;
  out->type = out->typed ? static_cast<std::int64_t>(system.f_type) : 0;
  // The clock is read after the stat and before the listing, because Adopt later judges from it
  // whether the times were settled when the folder was opened.
  out->now = calls_->Now();
  folder.statAnswersAccess =
      read_granted_ && out->typed && oqa::filesystem::ModeDecidesAccess(out->type);
  try {
    // From here the shared owner closes the descriptor, also when a later step throws. Until it
    // exists the descriptor has no owner, hence the close in the handler.
    folder.shared =
        std::make_shared<const ExaminedFolder>(*calls_, fd, facts.st_dev, folder.statAnswersAccess);
  } catch (...) {
    ::close(fd);
    throw;
  }
  folder.fd = fd;
  // Only a folder that one read gives whole is read here: a larger one is read by its taker.
  if (FillListing(*calls_, records, folder) && !folder.ended && !folder.failed) {
    // The buffer can be reused for this probe because the entries were already copied into the
    // listing. No more records means that the first read took the folder whole.
    const ssize_t n = calls_->ReadDirectory(fd, records, kTreeReadBytes);
    if (n > 0) {
      ::lseek(fd, 0, SEEK_SET);
      // A fresh vector gives the memory back, where clear() would keep the capacity and CostOf
      // would count it. With reads at 0, Adopt knows that the folder is still to be read and
      // offered.
      folder.listing = TreeListing();
      folder.reads = 0;
    } else {
      folder.ended = n == 0;
      folder.failed = n < 0;
    }
  }
  return true;
}

// Each thread takes the job with the lowest place, marks its slot, reads the folder without the
// lock and then publishes the result under it. The slot may lose its group during the read, so
// everything about it is checked again afterwards.
void FolderReadAhead::Run() noexcept {
  std::unique_ptr<char[]> records;
  try {
    records.reset(new char[kTreeReadBytes]);
  } catch (...) {
    // Without a buffer this thread ends. Jobs it would have read stay queued, and Take hands such
    // folders back to the caller.
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] {
      // At either bound the threads sleep until Take, Forget or a dropped read makes room. The
      // stop flag comes first so that full bounds cannot hold up the destructor.
      return stop_ || (!jobs_.empty() && folders_ < folder_bound_ && bytes_ < byte_bound_);
    });
    if (stop_) return;
    // The map is ordered by place, so its first job is the folder that the depth-first walk meets
    // soonest.
    auto first = jobs_.begin();
    ReadAheadPlace place = first->first;
    Job job = std::move(first->second);
    jobs_.erase(first);
    // The reference stays valid while unlocked because the job holds the group.
    ReadAheadGroup& group = *job.group;
    auto found = group.slots.find(job.name);
    if (group.forgotten || found == group.slots.end() ||
        found->second.state != ReadAheadGroup::State::kQueued) {
      continue;
    }
    found->second.state = ReadAheadGroup::State::kReading;
    // Counted before the read, so that several threads reading at once cannot together pass the
    // folder bound.
    ++folders_;
    // A copy of its own keeps the parent's descriptor open even if ForgetLocked clears the group's
    // pointer during the read.
    const std::shared_ptr<const ExaminedFolder> parent = group.parent;
    lock.unlock();
    AheadFolder read;
    bool ok = false;
    try {
      ok = ReadOne(parent->fd(), parent->device(), job.name, records.get(), &read);
    } catch (...) {
      ok = false;
    }
    std::vector<AheadFolder> dropped;
    lock.lock();
    found = group.slots.find(job.name);
    if (!ok || group.forgotten || found == group.slots.end()) {
      --folders_;
      // Erasing the slot is what releases a taker waiting for this folder: it wakes, finds no slot
      // and reads the folder itself.
      if (found != group.slots.end()) group.slots.erase(found);
      if (ok) dropped.push_back(std::move(read));
    } else {
      try {
        // Only a folder read whole has a complete listing to offer from. For one with reads at 0,
        // the taker makes the offer after its own first read.
        if (read.folder.reads == 1) {
          read.folder.ahead = QueueLocked(read.folder.shared, read.folder.listing, place);
        }
      } catch (...) {
        read.folder.ahead = nullptr;
      }
      // Moved only now, since QueueLocked above needs the place as the prefix for the subfolders.
      read.folder.place = std::move(place);
      found->second.folder = std::move(read);
      found->second.state = ReadAheadGroup::State::kRead;
      bytes_ += CostOf(found->second.folder);
      peak_bytes_ = std::max(peak_bytes_, bytes_);
      peak_folders_ = std::max(peak_folders_, folders_);
    }
    lock.unlock();
    // Wakes a taker waiting for this slot, whether it was filled or erased.
    read_.notify_all();
    // The subfolders may have brought new jobs, and a failed or dropped read has freed a place
    // under the folder bound.
    work_.notify_all();
    // Descriptors are closed without the lock.
    dropped.clear();
    lock.lock();
  }
}

// Waits only for a folder that a thread is already reading; for one still queued, reading it
// directly is quicker than waiting its turn. *index is left as it was when the slot is missing, so
// the caller sets it beforehand.
bool FolderReadAhead::Take(ReadAheadGroup& group, const char* name, AheadFolder* out,
                           std::uint32_t* index) {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::string key(name);
  for (;;) {
    const auto found = group.slots.find(key);
    if (found == group.slots.end()) return false;
    *index = found->second.index;
    if (found->second.state == ReadAheadGroup::State::kQueued) {
      // Without its slot the queued job is void: the thread that reaches it skips it, so the
      // folder is not read twice.
      group.slots.erase(found);
      return false;
    }
    if (found->second.state == ReadAheadGroup::State::kRead) {
      // The cost is taken before the move, which carries the listing's capacity away.
      bytes_ -= CostOf(found->second.folder);
      --folders_;
      *out = std::move(found->second.folder);
      group.slots.erase(found);
      lock.unlock();
      work_.notify_all();
      return true;
    }
    // After waking, the slot is looked up anew, because the notification may concern another
    // folder or the slot may have been erased meanwhile.
    read_.wait(lock);
  }
}

void FolderReadAhead::ForgetLocked(const std::shared_ptr<ReadAheadGroup>& group,
                                   std::vector<AheadFolder>& out) {
  // A list of groups instead of recursion, so that a deep chain of folders read ahead cannot
  // exhaust the thread's stack.
  std::vector<std::shared_ptr<ReadAheadGroup>> left{group};
  while (!left.empty()) {
    const std::shared_ptr<ReadAheadGroup> next = std::move(left.back());
    left.pop_back();
    next->forgotten = true;
    next->parent = nullptr;
    for (auto& [name, slot] : next->slots) {
      if (slot.state != ReadAheadGroup::State::kRead) continue;
      bytes_ -= CostOf(slot.folder);
      --folders_;
      if (slot.folder.folder.ahead) left.push_back(slot.folder.folder.ahead);
      // Handed to the caller so that the descriptors are closed after the mutex is released.
      out.push_back(std::move(slot.folder));
    }
    // A folder being read is dropped by its reader, which finds the group forgotten.
    std::erase_if(next->slots, [](const auto& slot) {
      return slot.second.state != ReadAheadGroup::State::kReading;
    });
  }
}

void FolderReadAhead::Forget(const std::shared_ptr<ReadAheadGroup>& group) noexcept {
  if (!group) return;
  // Declared outside the locked block, so it is destroyed, and its folders closed, after the
  // unlock.
  std::vector<AheadFolder> dropped;
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    ForgetLocked(group, dropped);
  } catch (...) {
    // Out of memory for the list: what is left is dropped with the read-ahead.
  }
  // Folders dropped may have brought the counts back under their bounds, which threads asleep in
  // Run are waiting for.
  work_.notify_all();
}

std::size_t KeptListings::KeyHash::operator()(const Key& key) const noexcept {
  // A bare XOR would give device 1, inode 2 and device 2, inode 1 the same hash; multiplying the
  // inode first keeps such pairs apart.
  return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(key.inode) * 0x9e3779b97f4a7c15u ^
                                    static_cast<std::uint64_t>(key.device));
}

std::size_t KeptListings::CostOf(const TreeListing& listing) noexcept {
  return listing.capacity() + sizeof(Kept) + kKeptEntryCost;
}

// Moves the listing out of the folder, so it is meant for a folder about to be closed. When a
// condition fails, the folder is left untouched.
void KeptListings::Keep(TreeFolder& folder) {
  // Only a folder read whole by one read, to its end, is kept.
  if (!folder.timesSettled || !folder.ended || folder.failed || folder.reads > 1) return;
  const std::size_t cost = CostOf(folder.listing);
  // The first test keeps the subtraction from wrapping. With a bound of 1000 and a cost of 300,
  // the listing is refused once more than 700 is held.
  if (cost > bound_ || bytes_ > bound_ - cost) return;
  const Key key{folder.device, folder.inode};
  auto found = kept_.find(key);
  if (found != kept_.end()) {
    bytes_ -= CostOf(found->second.listing);
    kept_.erase(found);
  }
  kept_.emplace(key, Kept{folder.modified, folder.changed, std::move(folder.listing)});
  bytes_ += cost;
  folder.listing.clear();
  folder.next = 0;
}

// The entry is removed whether or not it matches: a matching listing moves into the folder, and
// one with other times is out of date.
bool KeptListings::Take(TreeFolder& folder) {
  auto found = kept_.find(Key{folder.device, folder.inode});
  if (found == kept_.end()) return false;
  Kept& kept = found->second;
  const bool unchanged =
      SameTime(kept.modified, folder.modified) && SameTime(kept.changed, folder.changed);
  bytes_ -= CostOf(kept.listing);
  if (unchanged) {
    folder.listing = std::move(kept.listing);
    folder.next = 0;
    // Makes the folder look as if one read had taken it to its end: Read goes through the listing
    // without a system call, and Rewind only resets the position.
    folder.reads = 1;
    folder.ended = true;
  }
  kept_.erase(found);
  return unchanged;
}

void KeptListings::Clear() noexcept {
  kept_.clear();
  bytes_ = 0;
}

TreeStack::~TreeStack() {
  while (!folders_.empty()) Pop();
}

// Owns the descriptor from the call on: it is closed on every failure, and otherwise belongs to
// the stack. The times are taken before any entry is read, so that a change made during the
// reading is not mistaken for part of the listing.
oqa::result_t TreeStack::Push(int fd, const oqa::types::u16string_t& path, std::uint32_t depth,
                              ReadAheadPlace place) {
  struct stat facts {};
  if (calls_->Stat(fd, &facts) != 0) {
    // The error is saved before the close, which may overwrite errno.
    const oqa::result_t r = LastErrnoFailure();
    ::close(fd);
    return r;
  }
  TreeFolder folder;
  folder.fd = fd;
  folder.device = facts.st_dev;
  folder.inode = facts.st_ino;
  folder.modified = facts.st_mtim;
  folder.changed = facts.st_ctim;
  folder.path = path;
  folder.depth = depth;
  folder.place = std::move(place);
  struct statfs system {};
  // The file system is asked for its type only when the access shortcut or the keeping of listings
  // needs it; if that fails, both stay off for this folder.
  const bool typed = (read_granted_ || keep_into_) && calls_->StatFs(fd, &system) == 0;
  folder.statAnswersAccess =
      read_granted_ && typed && oqa::filesystem::ModeDecidesAccess(system.f_type);
  if (keep_into_ && typed && oqa::filesystem::KernelSetsFolderTimes(system.f_type)) {
    const struct timespec now = calls_->Now();
    folder.timesSettled = SettledBefore(facts.st_mtim, now) && SettledBefore(facts.st_ctim, now);
  }
  try {
    folders_.push_back(std::move(folder));
  } catch (...) {
    ::close(fd);
    throw;
  }
  // Comes before the offer, so that a kept listing saves the read. A folder answered this way is
  // already marked ended, and OfferTop then leaves it alone.
  if (take_from_) take_from_->Take(folders_.back());
  if (read_ahead_) OfferTop();
  return oqa::rc::kOk;
}

void TreeStack::Adopt(AheadFolder&& ahead, const oqa::types::u16string_t& path,
                      std::uint32_t depth) {
  TreeFolder& folder = ahead.folder;
  folder.path = path;
  folder.depth = depth;
  if (keep_into_ && ahead.typed && oqa::filesystem::KernelSetsFolderTimes(ahead.type)) {
    // Judged by the clock of the opening, not of the adoption: by now a change made just before
    // the opening could look old enough.
    folder.timesSettled =
        SettledBefore(folder.modified, ahead.now) && SettledBefore(folder.changed, ahead.now);
  }
  // The descriptor stays with its holder.
  folders_.push_back(std::move(folder));
  // A folder read whole was already offered by the thread that read it; reads at 0 means that its
  // taker has to start it.
  if (folders_.back().reads == 0) OfferTop();
}

// The entries that Fill reads here stay in the listing with the position at 0, so Read hands them
// out afterwards and none is lost.
void TreeStack::OfferTop() {
  TreeFolder& folder = folders_.back();
  // Only the first batch is offered. Subfolders found in later batches are opened directly by
  // OpenChild.
  if (folder.ahead || !Fill(folder) || folder.reads != 1) return;
  try {
    // Sharing gives the descriptor a common owner, so the threads can open subfolders from it even
    // after the walk has popped the folder.
    folder.ahead = read_ahead_->Offer(ShareTop(), folder.listing, folder.place);
  } catch (...) {
    // Not offered: its subfolders are read as they are opened.
  }
}

void TreeStack::ReadAheadWith(FolderReadAhead* ahead) noexcept {
  read_ahead_ = ahead;
  if (ahead) ahead->Start();
}

oqa::result_t TreeStack::OpenRoot(const oqa::types::u16string_t& path) {
  oqa::types::string_t path8;
  oqa::result_t r = oqa::text::EncodeFileName(path.view(), path8);
  if (oqa::Failed(r)) return r;
  oqa::filesystem::detail::PathAt at;
  r = at.Open(path8.c_str());
  if (oqa::Failed(r)) return r;
  // O_DIRECTORY makes the open fail for anything but a folder.
  const int fd = calls_->OpenAt(at.fd(), at.leaf(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return LastErrnoFailure();
  return Push(fd, path, 0);
}

// Tries the folder read ahead first and falls back to opening it here. Without the examined facts
// there is nothing to compare its identity with, so it is not asked for.
oqa::result_t TreeStack::OpenChild(const char* name, const oqa::types::u16string_t& path,
                                   const struct stat* examined) {
  const TreeFolder& parent = folders_.back();
  // A folder not offered goes after its offered siblings in the read-ahead's order.
  std::uint32_t index = UINT32_MAX;
  if (read_ahead_ && parent.ahead && examined) {
    AheadFolder ahead;
    // Only the folder that was examined is taken: one that replaced it since is opened anew.
    if (read_ahead_->Take(*parent.ahead, name, &ahead, &index) &&
        ahead.folder.device == examined->st_dev && ahead.folder.inode == examined->st_ino) {
      // The parent reference may dangle once Adopt grows the stack; the depth is computed before
      // the call, and the parent is not used after it.
      Adopt(std::move(ahead), path, parent.depth + 1);
      return oqa::rc::kOk;
    }
    // Reached with a group only when a folder was taken but had another identity: its subfolders
    // were queued too and must be dropped. The folder itself is closed by its shared owner.
    if (ahead.folder.ahead) read_ahead_->Forget(ahead.folder.ahead);
  }
  ReadAheadPlace place;
  if (read_ahead_) {
    place = parent.place;
    // Below a parent at {2}, the subfolder with index 1 gets {2,1}; one that was not offered gets
    // {2,UINT32_MAX} and sorts behind its siblings.
    place.push_back(index);
  }
  const int fd = calls_->OpenDirectoryAt(parent.fd, name);
  if (fd < 0) return LastErrnoFailure();
  return Push(fd, path, parent.depth + 1, std::move(place));
}

bool TreeStack::OnPath(dev_t device, ino_t inode) const noexcept {
  for (const TreeFolder& folder : folders_) {
    // Both must match, since inode numbers are unique only within one device.
    if (folder.device == device && folder.inode == inode) return true;
  }
  return false;
}

void TreeStack::Pop() noexcept {
  if (folders_.empty()) return;
  TreeFolder& folder = folders_.back();
  // Keeping comes first, while the folder's listing and read state are still there. The handler is
  // needed because an exception leaving this noexcept method would end the process.
  if (keep_into_) {
    try {
      keep_into_->Keep(folder);
    } catch (...) {
      // Not kept: the walk reads the folder itself.
    }
  }
  if (read_ahead_) read_ahead_->Forget(folder.ahead);
  // A shared descriptor is closed by its last holder.
  if (!folder.shared) ::close(folder.fd);
  folders_.pop_back();
}

// Once shared, the descriptor is no longer closed by Pop itself. If the allocation fails, the
// folder stays the sole owner and Pop still closes it.
std::shared_ptr<const ExaminedFolder> TreeStack::ShareTop() {
  TreeFolder& folder = folders_.back();
  if (!folder.shared) {
    folder.shared = std::make_shared<const ExaminedFolder>(*calls_, folder.fd, folder.device,
                                                           folder.statAnswersAccess, shared_live_);
  }
  return folder.shared;
}

// Without a counter set by CountSharedIn, a folder not yet shared gives null. With a bound of 2
// and 2 folders alive it does too. The relaxed load suffices because the counter guards no other
// data.
std::shared_ptr<const ExaminedFolder> TreeStack::ShareTopWithin(std::size_t bound) {
  if (!folders_.back().shared &&
      (!shared_live_ || shared_live_->load(std::memory_order_relaxed) >= bound)) {
    return nullptr;
  }
  return ShareTop();
}

bool TreeStack::Fill(TreeFolder& folder) {
  if (folder.ended || folder.failed) return false;
  // Allocated at the first read and reused for all folders of the path, which works because
  // FillListing copies the entries out before it returns.
  if (!records_) records_.reset(new char[kTreeReadBytes]);
  return FillListing(*calls_, records_.get(), folder);
}

oqa::result_t TreeStack::Read(TreeEntry& entry) {
  TreeFolder& folder = folders_.back();
  // Fill replaces the batch and sets the position back to 0, so it may run only after the last
  // entry of the old batch was passed.
  if (folder.next >= folder.listing.size() && !Fill(folder)) return oqa::rc::kFalse;
  const char* at = folder.listing.data() + folder.next;
  const char* name = at + 1;
  const std::size_t length = std::strlen(name);
  folder.next += length + 2;
  // Points into the listing instead of copying, which is why the next batch ends its validity.
  entry.name8 = name;
  entry.type = static_cast<unsigned char>(at[0]);
  entry.name.clear();
  oqa::text::DecodeFileName(oqa::types::string_view(name, length), entry.name);
  entry.path = folder.path;
  oqa::filesystem::AppendPathComponent(entry.path, entry.name.c_str());
  return oqa::rc::kOk;
}

void TreeStack::Rewind() noexcept {
  TreeFolder& folder = folders_.back();
  folder.next = 0;
  // The listing from the folder's first entry is still held.
  if (folder.reads <= 1) return;
  ::lseek(folder.fd, 0, SEEK_SET);
  folder.listing.clear();
  folder.reads = 0;
  folder.ended = false;
  folder.failed = false;
}

namespace {

std::uint32_t EntryModeAt(const oqa::filesystem::FsCalls& calls, int fd, const char* name,
                          struct stat* facts) noexcept {
  *facts = {};
  // A mode of 0 is neither a regular file nor a folder, so the failed stat also sends
  // ExamineEntryAt on to the access check.
  if (calls.StatAt(fd, name, facts, AT_SYMLINK_NOFOLLOW) != 0) {
    *facts = {};
    return 0;
  }
  return facts->st_mode;
}

oqa::result_t EntryReadableAt(const oqa::filesystem::FsCalls& calls, int fd,
                              const char* name) noexcept {
  // With flags 0 the check follows a link, unlike the stat, so a link's result is that of its
  // target.
  if (calls.AccessAt(fd, name, R_OK, 0) == 0) return oqa::rc::kOk;
  return LastErrnoFailure();
}

oqa::result_t ExamineEntryAt(const oqa::filesystem::FsCalls& calls, int fd, dev_t device,
                             bool stat_answers_access, const char* name, struct stat* facts,
                             std::uint32_t* mode) noexcept {
  *mode = EntryModeAt(calls, fd, name, facts);
  // A link is checked by its target, and a failed stat by the check's own failure.
  const bool granted = stat_answers_access && (S_ISREG(*mode) || S_ISDIR(*mode)) &&
                       facts->st_dev == device && facts->st_uid != oqa::filesystem::kOverflowId &&
                       facts->st_gid != oqa::filesystem::kOverflowId;
  // A regular file on the folder's own device thus needs one call where stat answers; a link, an
  // entry on another device or one with kOverflowId as owner or group needs two.
  return granted ? oqa::rc::kOk : EntryReadableAt(calls, fd, name);
}

}  // namespace

ExaminedFolder::~ExaminedFolder() {
  ::close(fd_);
  // Lowered after the close, so that the count does not fall while the descriptor is still open.
  // This may run on any thread that drops the last reference.
  if (live_) live_->fetch_sub(1, std::memory_order_relaxed);
}

oqa::result_t ExaminedFolder::Examine(const char* name, struct stat* facts,
                                      std::uint32_t* mode) const noexcept {
  return ExamineEntryAt(*calls_, fd_, device_, stat_answers_access_, name, facts, mode);
}

oqa::result_t TreeStack::ExamineEntry(const char* name, struct stat* facts,
                                      std::uint32_t* mode) const noexcept {
  const TreeFolder& folder = folders_.back();
  return ExamineEntryAt(*calls_, folder.fd, folder.device, folder.statAnswersAccess, name, facts,
                        mode);
}

}  // namespace zeph::avs
