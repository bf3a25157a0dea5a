// The folder tree as the custom scan's walk and count read it: each folder is opened from its
// parent's descriptor without following a link, entries are examined on that descriptor, a folder
// with the device and inode of one on the current path is a loop, and the depth-first order is
// kept on a stack of the walker's own, so neither the depth nor the path length is bounded by
// the thread's stack or by the kernel's longest path. A folder is read with one large read of
// its descriptor where it fits; the count keeps what it read of such folders, within a bound,
// and the walk that follows takes a folder's listing from there while the folder is unchanged.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "component/oqa/rtl/result.h"
#include "component/oqa/system/filesystem.h"
#include "component/oqa/types/string.h"

namespace zeph::avs {

// The bytes a folder's listing is read in at a time: a folder whose records fit is read whole
// by one read (and a last one that finds its end).
inline constexpr std::size_t kTreeReadBytes = 64 * 1024;
// The bytes of listings the count keeps for the walk at most, whatever the tree's size.
inline constexpr std::size_t kKeptListingBytes = 8 * 1024 * 1024;

// The bytes of folders read ahead of the count and not taken yet at most, and how many of them.
inline constexpr std::size_t kReadAheadBytes = 1024 * 1024;
inline constexpr std::size_t kReadAheadFolders = 64;

// The descriptors that each of a scan's own holdings (the folders read ahead, the folders kept
// for the files found in them, the descriptors waiting to be closed) may keep at most: an eighth
// of those the process may have open, so that together they leave room for every open the walk
// and the scan threads make. Asked as each count and each scan starts.
std::size_t DescriptorShare() noexcept;

// The entries of one folder in the order the system gave them, each its type as the listing
// gives it, its name and the name's terminator.
using TreeListing = std::vector<char>;

struct ReadAheadGroup;
// A folder's place in a depth-first walk from the root: the index of each folder of its path
// among the subfolders its parent's listing names. Places compare in the walk's order.
using ReadAheadPlace = std::vector<std::uint32_t>;

// A folder whose regular files are examined on the scan threads, after the walk may have left
// it: it holds the folder's descriptor, closed when the last of them has been examined, or
// opened from it.
class ExaminedFolder {
 public:
  // live, when given, counts the folders alive, this one with them.
  ExaminedFolder(const oqa::filesystem::FsCalls& calls, int fd, dev_t device,
                 bool stat_answers_access, std::atomic<std::size_t>* live = nullptr) noexcept
      : calls_(&calls),
        fd_(fd),
        device_(device),
        stat_answers_access_(stat_answers_access),
        live_(live) {
    if (live_) live_->fetch_add(1, std::memory_order_relaxed);
  }
  ~ExaminedFolder();
  ExaminedFolder(const ExaminedFolder&) = delete;
  ExaminedFolder& operator=(const ExaminedFolder&) = delete;

  // An entry of the folder, as TreeStack::ExamineEntry examines one of the deepest folder.
  oqa::result_t Examine(const char* name, struct stat* facts, std::uint32_t* mode) const noexcept;
  int fd() const noexcept { return fd_; }
  dev_t device() const noexcept { return device_; }

 private:
  const oqa::filesystem::FsCalls* calls_;
  int fd_;
  dev_t device_;
  bool stat_answers_access_;
  std::atomic<std::size_t>* live_;
};

// One open folder of the current path.
struct TreeFolder {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  // The folder's times when it was opened: a listing kept from an earlier read is only used
  // while they are the same.
  struct timespec modified {};
  struct timespec changed {};
  oqa::types::u16string_t path;
  std::uint32_t depth = 0;
  // What the folder's loop recorded last, and whether it met its restore component.
  oqa::result_t status = 0;
  bool metRestore = false;
  // The entries read and not passed yet, from `next` on; how many reads gave entries, whether
  // the folder's end was read, and whether a read failed (which ends the folder as its end does).
  TreeListing listing;
  std::size_t next = 0;
  std::uint32_t reads = 0;
  bool ended = false;
  bool failed = false;
  // Whether a stat of an entry on the folder's own file system answers its access check.
  bool statAnswersAccess = false;
  // Whether the folder's times are older than its opening by more than the clock's tick, on a
  // file system whose folder times the kernel sets: only then does a change made after the
  // opening show as new times, so that only then may a later walk take its listing from here.
  bool timesSettled = false;
  // Once the folder's files are examined elsewhere, or its subfolders read ahead: the owner of
  // its descriptor.
  std::shared_ptr<const ExaminedFolder> shared;
  // Its subfolders offered to the read-ahead, and its place.
  std::shared_ptr<ReadAheadGroup> ahead;
  ReadAheadPlace place;
};

// A folder read ahead: opened from its parent's descriptor without following a link, its facts,
// its file system's type and the clock when it was opened, and its listing when one read and a
// last one that found its end took it whole (else the listing is empty and the folder is read
// from its start by whoever takes it).
struct AheadFolder {
  TreeFolder folder;
  bool typed = false;
  std::int64_t type = 0;
  struct timespec now {};
};

// Threads that read the subfolders of the folders offered to them (and of those they read
// themselves) ahead of one thread that takes them, in the order a depth-first walk meets them
// (by their places), each folder's in the order of its listing. They
// only read: whoever takes a folder makes every check of it and its entries itself. What they
// read and is not taken yet stays within a bound of bytes and of folders (each holds a
// descriptor); a folder on another device than its parent is not read.
class FolderReadAhead {
 public:
  FolderReadAhead(const oqa::filesystem::FsCalls& calls, std::uint32_t threads,
                  std::size_t bytes = kReadAheadBytes,
                  std::size_t folders = kReadAheadFolders) noexcept
      : calls_(&calls),
        read_granted_(calls.ReadGrantedWhateverTheMode()),
        threads_wanted_(threads),
        byte_bound_(bytes),
        folder_bound_(folders) {}
  ~FolderReadAhead();
  FolderReadAhead(const FolderReadAhead&) = delete;
  FolderReadAhead& operator=(const FolderReadAhead&) = delete;

  // Starts the threads (once; fewer or none when they cannot be made).
  void Start() noexcept;
  // Offers the subfolders of the folder's listing, whose descriptor the holder keeps open while
  // they are read, and which has this place; the group they are taken from (null when none is
  // offered).
  std::shared_ptr<ReadAheadGroup> Offer(const std::shared_ptr<const ExaminedFolder>& parent,
                                        const TreeListing& listing, const ReadAheadPlace& place);
  // The subfolder name of the group as read ahead, waiting while it is being read; false when
  // it was not read (then it is read by the caller, and never from here). *index gets its index
  // among the group's subfolders when it was offered.
  bool Take(ReadAheadGroup& group, const char* name, AheadFolder* out, std::uint32_t* index);
  // Drops what the group holds and what is read ahead below it: its folder is left.
  void Forget(const std::shared_ptr<ReadAheadGroup>& group) noexcept;

  // What was held at most at one time (read and not taken or dropped yet).
  std::size_t peakBytes() const;
  std::size_t peakFolders() const;

 private:
  struct Job {
    std::shared_ptr<ReadAheadGroup> group;
    std::string name;
  };
  void Run() noexcept;
  bool ReadOne(int parent_fd, dev_t parent_device, const std::string& name, char* records,
               AheadFolder* out) const;
  // Queues the subfolders of the listing at their places; under the lock.
  std::shared_ptr<ReadAheadGroup> QueueLocked(const std::shared_ptr<const ExaminedFolder>& parent,
                                              const TreeListing& listing,
                                              const ReadAheadPlace& place);
  // Drops the group's folders into out, and those below them; under the lock.
  void ForgetLocked(const std::shared_ptr<ReadAheadGroup>& group, std::vector<AheadFolder>& out);
  static std::size_t CostOf(const AheadFolder& folder) noexcept;

  const oqa::filesystem::FsCalls* calls_;
  bool read_granted_;  // the calls' FsCalls::ReadGrantedWhateverTheMode, as the taker's
  std::uint32_t threads_wanted_;
  std::size_t byte_bound_;
  std::size_t folder_bound_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable read_;
  std::map<ReadAheadPlace, Job> jobs_;
  bool stop_ = false;
  std::size_t bytes_ = 0;
  std::size_t folders_ = 0;
  std::size_t peak_bytes_ = 0;
  std::size_t peak_folders_ = 0;
  std::vector<std::thread> threads_;
};

// Listings of folders that were read whole, for a later walk of the same tree, with the folder's
// identity and times when it was read. A folder changed since (an entry made, removed or renamed
// changes its times) is not answered from here, so that a walk reads it again. The listings
// together hold at most the bound given, counted with their book-keeping.
class KeptListings {
 public:
  explicit KeptListings(std::size_t bound = kKeptListingBytes) noexcept : bound_(bound) {}
  KeptListings(const KeptListings&) = delete;
  KeptListings& operator=(const KeptListings&) = delete;

  // Keeps the folder's listing (taken from it) when the bound leaves room for it.
  void Keep(TreeFolder& folder);
  // Gives the listing kept for the folder's identity and times into the folder (and forgets it);
  // false when there is none.
  bool Take(TreeFolder& folder);
  void Clear() noexcept;
  // A new bound, for listings kept from now on.
  void SetBound(std::size_t bound) noexcept { bound_ = bound; }
  std::size_t bytes() const noexcept { return bytes_; }
  std::size_t bound() const noexcept { return bound_; }

 private:
  struct Key {
    dev_t device;
    ino_t inode;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;
  };
  struct Kept {
    struct timespec modified;
    struct timespec changed;
    TreeListing listing;
  };
  static std::size_t CostOf(const TreeListing& listing) noexcept;

  std::size_t bound_;
  std::size_t bytes_ = 0;
  std::unordered_map<Key, Kept, KeyHash> kept_;
};

// An entry read from the deepest folder.
struct TreeEntry {
  const char* name8 = nullptr;      // as the system gives it
  unsigned char type = DT_UNKNOWN;  // as the folder's listing gives it
  oqa::types::u16string_t name;
  oqa::types::u16string_t path;  // the folder joined with the name by one '/'
};

// The current path of a walk, its deepest folder last. Every system call on the tree goes
// through the calls table it is given, so that a test can change the tree between two of them.
class TreeStack {
 public:
  explicit TreeStack(const oqa::filesystem::FsCalls& calls = oqa::filesystem::FsCalls::System())
      : calls_(&calls), read_granted_(calls.ReadGrantedWhateverTheMode()) {}
  TreeStack(const TreeStack&) = delete;
  TreeStack& operator=(const TreeStack&) = delete;
  ~TreeStack();

  // Folders read whole go into `kept` as they are closed (the count), or their listings are
  // taken from it as they are opened (the walk). At most one of the two; the store outlives the
  // stack.
  void KeepInto(KeptListings* kept) noexcept { keep_into_ = kept; }
  void TakeFrom(KeptListings* kept) noexcept { take_from_ = kept; }
  // Subfolders are read ahead by these threads (started here; made with the stack's calls),
  // which outlive the stack.
  void ReadAheadWith(FolderReadAhead* ahead) noexcept;

  // Opens the root (a link to a folder is followed: the user named it). 0 or the failure.
  oqa::result_t OpenRoot(const oqa::types::u16string_t& path);
  // Opens the entry name of the deepest folder as a folder one level deeper, never through a
  // link. 0 or the failure (nothing is pushed then). With the entry's facts as examined, a
  // folder read ahead is taken when it has their device and inode.
  oqa::result_t OpenChild(const char* name, const oqa::types::u16string_t& path,
                          const struct stat* examined = nullptr);
  // Whether a folder of the current path has this device and inode.
  bool OnPath(dev_t device, ino_t inode) const noexcept;
  // Closes the deepest folder.
  void Pop() noexcept;

  bool empty() const noexcept { return folders_.empty(); }
  TreeFolder& top() noexcept { return folders_.back(); }

  // Reads the next entry of the deepest folder: 0 with the entry filled, 1 at the end (or when
  // the read fails). The name is decoded losslessly; "." and ".." are passed over. The entry's
  // name8 stays valid until the next read of the folder.
  oqa::result_t Read(TreeEntry& entry);
  // Starts the deepest folder over from its first entry.
  void Rewind() noexcept;

  // The entry name of the deepest folder: its mode and facts without following a link (0 and no
  // facts when it cannot be examined), and whether it is readable (0, else the failure). A
  // regular file or folder on the folder's own file system takes the latter from the stat where
  // that is certain to be the same answer (see FsCalls::ReadGrantedWhateverTheMode).
  oqa::result_t ExamineEntry(const char* name, struct stat* facts,
                             std::uint32_t* mode) const noexcept;
  // The deepest folder, for entries examined on other threads; its descriptor stays open while
  // one of them is held.
  std::shared_ptr<const ExaminedFolder> ShareTop();
  // The same while fewer than bound folders shared by the stack are alive, or the deepest one is
  // shared already; else null (no descriptor is kept past the walk's own).
  std::shared_ptr<const ExaminedFolder> ShareTopWithin(std::size_t bound);
  // Counts the folders the stack shares, alive, in live (which outlives them).
  void CountSharedIn(std::atomic<std::size_t>* live) noexcept { shared_live_ = live; }

 private:
  oqa::result_t Push(int fd, const oqa::types::u16string_t& path, std::uint32_t depth,
                     ReadAheadPlace place = {});
  // Pushes a folder read ahead.
  void Adopt(AheadFolder&& ahead, const oqa::types::u16string_t& path, std::uint32_t depth);
  // With a read-ahead: reads the deepest folder's first records and offers its subfolders.
  void OfferTop();
  // Reads the next records of the folder into its listing; false when none came.
  bool Fill(TreeFolder& folder);

  const oqa::filesystem::FsCalls* calls_;
  bool read_granted_;
  std::vector<TreeFolder> folders_;
  KeptListings* keep_into_ = nullptr;
  KeptListings* take_from_ = nullptr;
  FolderReadAhead* read_ahead_ = nullptr;
  std::atomic<std::size_t>* shared_live_ = nullptr;
  // The records of one read, shared by the folders of the path.
  std::unique_ptr<char[]> records_;
};

}  // namespace zeph::avs
