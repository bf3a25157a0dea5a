// The folder stack of the custom scan's walk and count, and the listings kept between them.
#include "custom_scan_tree.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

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
  return time.tv_sec < now.tv_sec - kSettledSeconds ||
         (time.tv_sec == now.tv_sec - kSettledSeconds && time.tv_nsec < now.tv_nsec);
}

bool IsDotOrDotDot(const char* name) noexcept {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

}  // namespace

std::size_t KeptListings::KeyHash::operator()(const Key& key) const noexcept {
  return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(key.inode) * 0x9e3779b97f4a7c15u ^
                                    static_cast<std::uint64_t>(key.device));
}

std::size_t KeptListings::CostOf(const TreeListing& listing) noexcept {
  return listing.capacity() + sizeof(Kept) + kKeptEntryCost;
}

void KeptListings::Keep(TreeFolder& folder) {
  // Only a folder read whole by one read, to its end, is kept.
  if (!folder.timesSettled || !folder.ended || folder.failed || folder.reads > 1) return;
  const std::size_t cost = CostOf(folder.listing);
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

oqa::result_t TreeStack::Push(int fd, const oqa::types::u16string_t& path, std::uint32_t depth) {
  struct stat facts {};
  if (calls_->Stat(fd, &facts) != 0) {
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
  struct statfs system {};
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
  if (take_from_) take_from_->Take(folders_.back());
  return oqa::rc::kOk;
}

oqa::result_t TreeStack::OpenRoot(const oqa::types::u16string_t& path) {
  oqa::types::string_t path8;
  oqa::result_t r = oqa::text::EncodeFileName(path.view(), path8);
  if (oqa::Failed(r)) return r;
  oqa::filesystem::detail::PathAt at;
  r = at.Open(path8.c_str());
  if (oqa::Failed(r)) return r;
  const int fd = calls_->OpenAt(at.fd(), at.leaf(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return LastErrnoFailure();
  return Push(fd, path, 0);
}

oqa::result_t TreeStack::OpenChild(const char* name, const oqa::types::u16string_t& path) {
  const TreeFolder& parent = folders_.back();
  const int fd = calls_->OpenDirectoryAt(parent.fd, name);
  if (fd < 0) return LastErrnoFailure();
  return Push(fd, path, parent.depth + 1);
}

bool TreeStack::OnPath(dev_t device, ino_t inode) const noexcept {
  for (const TreeFolder& folder : folders_) {
    if (folder.device == device && folder.inode == inode) return true;
  }
  return false;
}

void TreeStack::Pop() noexcept {
  if (folders_.empty()) return;
  TreeFolder& folder = folders_.back();
  if (keep_into_) {
    try {
      keep_into_->Keep(folder);
    } catch (...) {
      // Not kept: the walk reads the folder itself.
    }
  }
  // A shared descriptor is closed by its last holder.
  if (!folder.shared) ::close(folder.fd);
  folders_.pop_back();
}

std::shared_ptr<const ExaminedFolder> TreeStack::ShareTop() {
  TreeFolder& folder = folders_.back();
  if (!folder.shared) {
    folder.shared = std::make_shared<const ExaminedFolder>(*calls_, folder.fd, folder.device,
                                                           folder.statAnswersAccess);
  }
  return folder.shared;
}

bool TreeStack::Fill(TreeFolder& folder) {
  if (folder.ended || folder.failed) return false;
  if (!records_) records_.reset(new char[kTreeReadBytes]);
  for (;;) {
    const ssize_t n = calls_->ReadDirectory(folder.fd, records_.get(), kTreeReadBytes);
    if (n <= 0) {
      folder.ended = n == 0;
      folder.failed = n < 0;
      return false;
    }
    ++folder.reads;
    folder.listing.clear();
    folder.next = 0;
    const auto size = static_cast<std::size_t>(n);
    // Two passes: the listing gets exactly the room its entries take.
    std::size_t packed = 0;
    for (std::size_t at = 0; at < size;) {
      const auto* record = reinterpret_cast<const struct dirent64*>(records_.get() + at);
      if (record->d_reclen == 0) break;
      if (!IsDotOrDotDot(record->d_name)) packed += std::strlen(record->d_name) + 2;
      at += record->d_reclen;
    }
    folder.listing.reserve(packed);
    for (std::size_t at = 0; at < size;) {
      const auto* record = reinterpret_cast<const struct dirent64*>(records_.get() + at);
      if (record->d_reclen == 0) break;
      if (!IsDotOrDotDot(record->d_name)) {
        folder.listing.push_back(static_cast<char>(record->d_type));
        folder.listing.insert(folder.listing.end(), record->d_name,
                              record->d_name + std::strlen(record->d_name) + 1);
      }
      at += record->d_reclen;
    }
    if (!folder.listing.empty()) return true;
  }
}

oqa::result_t TreeStack::Read(TreeEntry& entry) {
  TreeFolder& folder = folders_.back();
  if (folder.next >= folder.listing.size() && !Fill(folder)) return oqa::rc::kFalse;
  const char* at = folder.listing.data() + folder.next;
  const char* name = at + 1;
  const std::size_t length = std::strlen(name);
  folder.next += length + 2;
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
  if (calls.StatAt(fd, name, facts, AT_SYMLINK_NOFOLLOW) != 0) {
    *facts = {};
    return 0;
  }
  return facts->st_mode;
}

oqa::result_t EntryReadableAt(const oqa::filesystem::FsCalls& calls, int fd,
                              const char* name) noexcept {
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
  return granted ? oqa::rc::kOk : EntryReadableAt(calls, fd, name);
}

}  // namespace

ExaminedFolder::~ExaminedFolder() { ::close(fd_); }

oqa::result_t ExaminedFolder::Examine(const char* name, struct stat* facts,
                                      std::uint32_t* mode) const noexcept {
  return ExamineEntryAt(*calls_, fd_, device_, stat_answers_access_, name, facts, mode);
}

std::uint32_t TreeStack::EntryMode(const char* name, struct stat* facts) const noexcept {
  return EntryModeAt(*calls_, folders_.back().fd, name, facts);
}

oqa::result_t TreeStack::ExamineEntry(const char* name, struct stat* facts,
                                      std::uint32_t* mode) const noexcept {
  const TreeFolder& folder = folders_.back();
  return ExamineEntryAt(*calls_, folder.fd, folder.device, folder.statAnswersAccess, name, facts,
                        mode);
}

oqa::result_t TreeStack::EntryReadable(const char* name) const noexcept {
  return EntryReadableAt(*calls_, folders_.back().fd, name);
}

}  // namespace zeph::avs
