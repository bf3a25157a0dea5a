// Which installed package lists a path, from dpkg's status and .list files: what the FWT service
// asks of the package database, read once per run and only as far as a question needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modules/avengine/providers/package_index.h"

namespace avengine::providers {

// The files of packages of these priorities are system-critical objects.
bool IsEssentialPriority(std::string_view priority) noexcept;

// The paths that some packages' .list texts hold, each distinct path once (with the first line
// that lists it) in a flat open-addressing table; the paths are views into the texts, which the
// caller keeps unchanged while the table lives.
class ListedPaths {
 public:
  struct Line {
    std::uint32_t package;
    std::uint32_t offset;  // into the package's list text
    std::uint32_t length;
  };

  // Indexes the lists of the packages named, in that order: a path is owned by the first of
  // them that lists it.
  void Build(const std::vector<std::string>& lists, const std::vector<std::uint32_t>& packages);

  // The first line that lists path under one of its merged-/usr spellings (MergedUsrAliases).
  std::optional<Line> Find(std::string_view path) const;
  std::string_view Text(const Line& line) const {
    return std::string_view((*lists_)[line.package]).substr(line.offset, line.length);
  }

 private:
  // The line of this exact path; index into lines_.
  std::optional<std::uint32_t> FindExact(std::string_view path) const;

  const std::vector<std::string>* lists_ = nullptr;
  std::vector<Line> lines_;
  std::vector<std::uint64_t> slots_;  // upper half of the hash, line + 1; 0 is a free slot
  std::size_t mask_ = 0;
};

class PackageOwners {
 public:
  // Reads the status of the dpkg folder and the lists of its essential packages.
  explicit PackageOwners(std::string dpkg);
  PackageOwners(const PackageOwners&) = delete;
  PackageOwners& operator=(const PackageOwners&) = delete;

  const std::string& Folder() const noexcept { return dpkg_; }
  const std::vector<InstalledPackage>& Packages() const noexcept { return packages_; }

  // The first package (in status order) that lists path under one of its merged-/usr spellings,
  // and the path as that package lists it. The first call reads every list.
  std::optional<std::pair<std::size_t, std::string>> Owner(std::string_view path);

  // Whether that first package is an essential one. Only a path that an essential package lists
  // can be, so the other lists are read only when one of those lists it.
  bool OwnedByEssential(std::string_view path);

 private:
  // Reads the lists of the packages named into lists_.
  void ReadLists(const std::vector<std::uint32_t>& packages);
  const ListedPaths& All();

  const std::string dpkg_;
  std::vector<InstalledPackage> packages_;
  std::vector<std::string> lists_;  // by package; the essential ones read at once, the rest later
  ListedPaths essential_;
  std::once_flag all_once_;
  ListedPaths all_;
};

// The owners of the dpkg folder for this run: made at the first question that needs them, and
// made again only when the configured folder changes.
std::shared_ptr<PackageOwners> GetPackageOwners(const std::string& dpkg);

// The package's file in the info folder of dpkg (".list", ".md5sums"): "name:arch" + suffix when
// that exists, else "name" + suffix; nullopt when it cannot be read.
std::optional<std::string> ReadPackageFile(const std::string& dpkg, const InstalledPackage& package,
                                           const char* suffix);

}  // namespace avengine::providers
