// The owners of listed paths, from dpkg's status and .list files.
#include "package_owners.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>

#include "fs_util.h"

namespace avengine::providers {
namespace {

constexpr std::size_t kStatusMax = std::size_t{256} << 20;
constexpr std::size_t kListMax = std::size_t{64} << 20;

std::uint64_t PathHash(std::string_view path) noexcept {
  return std::hash<std::string_view>()(path);
}

// A slot holds the upper half of its path's hash beside the line, so that a probe compares texts
// only when the hashes agree.
constexpr std::uint64_t Slot(std::uint64_t hash, std::size_t line) noexcept {
  return (hash & 0xffffffff00000000ull) | (static_cast<std::uint64_t>(line) + 1);
}
constexpr bool SameHash(std::uint64_t slot, std::uint64_t hash) noexcept {
  return (slot ^ hash) >> 32 == 0;
}
constexpr std::uint32_t LineOf(std::uint64_t slot) noexcept {
  return static_cast<std::uint32_t>(slot) - 1;
}

// The lines of a text, a last one without its end counted.
std::size_t LineCount(std::string_view text) noexcept {
  std::size_t lines = 1;
  for (const char* at = text.data();
       const void* end = std::memchr(at, '\n', text.data() + text.size() - at);
       at = static_cast<const char*>(end) + 1) {
    ++lines;
  }
  return lines;
}

// The info folder, for the reads of the packages' files from it.
UniqueFd OpenInfo(const std::string& dpkg) {
  return UniqueFd(::open((dpkg + "/info").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// A file of the info folder by name, as a path below the folder reaches it (a leading slash
// of the name does not leave the folder).
UniqueFd OpenInInfo(int info, std::string name) {
  name.erase(0, name.find_first_not_of('/'));
  return UniqueFd(::openat(info, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

// Whether a failed open says that nothing is there by that name.
bool NothingThere(int error) noexcept {
  return error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG;
}

std::optional<std::string> ReadPackageFileAt(int info, const InstalledPackage& package,
                                             const char* suffix) {
  UniqueFd fd = OpenInInfo(info, package.name + ":" + package.architecture + suffix);
  if (!fd && NothingThere(errno)) fd = OpenInInfo(info, package.name + suffix);
  if (!fd) return std::nullopt;
  return ReadSmallFileFd(fd.get(), kListMax);
}

}  // namespace

bool IsEssentialPriority(std::string_view priority) noexcept {
  return priority == "required" || priority == "important";
}

void ListedPaths::Build(const std::vector<std::string>& lists,
                        const std::vector<std::uint32_t>& packages) {
  lists_ = &lists;
  std::size_t bound = 0;
  for (const std::uint32_t package : packages) bound += LineCount(lists[package]);
  lines_.clear();
  lines_.reserve(bound);
  const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, bound + bound / 2));
  slots_.assign(capacity, 0);
  mask_ = capacity - 1;
  for (const std::uint32_t package : packages) {
    const std::string_view text(lists[package]);
    ForEachDpkgListPath(text, [&](std::string_view path) {
      const std::uint64_t hash = PathHash(path);
      for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
        const std::uint64_t slot = slots_[i];
        if (slot == 0) {
          slots_[i] = Slot(hash, lines_.size());
          lines_.push_back(Line{package, static_cast<std::uint32_t>(path.data() - text.data()),
                                static_cast<std::uint32_t>(path.size())});
          return;
        }
        // A path listed again keeps its first line.
        if (SameHash(slot, hash) && Text(lines_[LineOf(slot)]) == path) return;
      }
    });
  }
}

std::optional<std::uint32_t> ListedPaths::FindExact(std::string_view path) const {
  if (slots_.empty()) return std::nullopt;
  const std::uint64_t hash = PathHash(path);
  for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
    const std::uint64_t slot = slots_[i];
    if (slot == 0) return std::nullopt;
    if (SameHash(slot, hash) && Text(lines_[LineOf(slot)]) == path) return LineOf(slot);
  }
}

std::optional<ListedPaths::Line> ListedPaths::Find(std::string_view path) const {
  // Lines are numbered in the order of listing: the lowest of the spellings' lines is the first.
  std::optional<std::uint32_t> first;
  for (const std::string& spelling : MergedUsrAliases(std::string(path))) {
    const auto line = FindExact(spelling);
    if (line && (!first || *line < *first)) first = line;
  }
  if (!first) return std::nullopt;
  return lines_[*first];
}

PackageOwners::PackageOwners(std::string dpkg) : dpkg_(std::move(dpkg)) {
  if (const auto status = ReadSmallFile(dpkg_ + "/status", kStatusMax)) {
    packages_ = ParseDpkgStatus(*status);
  }
  lists_.resize(packages_.size());
  std::vector<std::uint32_t> essential;
  for (std::size_t i = 0; i < packages_.size(); ++i) {
    if (IsEssentialPriority(packages_[i].priority))
      essential.push_back(static_cast<std::uint32_t>(i));
  }
  ReadLists(essential);
  essential_.Build(lists_, essential);
}

void PackageOwners::ReadLists(const std::vector<std::uint32_t>& packages) {
  const UniqueFd info = OpenInfo(dpkg_);
  for (const std::uint32_t i : packages) {
    if (auto list = ReadPackageFileAt(info.get(), packages_[i], ".list")) {
      lists_[i] = std::move(*list);
    }
  }
}

const ListedPaths& PackageOwners::All() {
  std::call_once(all_once_, [this] {
    std::vector<std::uint32_t> every;
    std::vector<std::uint32_t> rest;
    every.reserve(packages_.size());
    for (std::size_t i = 0; i < packages_.size(); ++i) {
      const auto index = static_cast<std::uint32_t>(i);
      every.push_back(index);
      if (!IsEssentialPriority(packages_[i].priority)) rest.push_back(index);
    }
    // The essential lists were read with the status; the lines of every list index into lists_,
    // whose texts no longer change.
    ReadLists(rest);
    all_.Build(lists_, every);
  });
  return all_;
}

std::optional<std::pair<std::size_t, std::string>> PackageOwners::Owner(std::string_view path) {
  const auto line = All().Find(path);
  if (!line) return std::nullopt;
  return std::make_pair(static_cast<std::size_t>(line->package), std::string(all_.Text(*line)));
}

bool PackageOwners::OwnedByEssential(std::string_view path) {
  if (!essential_.Find(path)) return false;
  const auto owner = Owner(path);
  return owner && IsEssentialPriority(packages_[owner->first].priority);
}

std::shared_ptr<PackageOwners> GetPackageOwners(const std::string& dpkg) {
  static std::mutex mutex;
  static std::shared_ptr<PackageOwners> cached;
  std::lock_guard<std::mutex> lock(mutex);
  if (!cached || cached->Folder() != dpkg) cached = std::make_shared<PackageOwners>(dpkg);
  return cached;
}

std::optional<std::string> ReadPackageFile(const std::string& dpkg, const InstalledPackage& package,
                                           const char* suffix) {
  return ReadPackageFileAt(OpenInfo(dpkg).get(), package, suffix);
}

}  // namespace avengine::providers
