// Readers of the package databases: dpkg's status, file lists and md5sums, and apt's Packages
// lists; and the index of file owners that the FWT service builds from them once per run.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace avengine::providers {

struct InstalledPackage {
  std::string name;
  std::string version;
  std::string architecture;
  std::string priority;
};

// Installed packages of a dpkg status file ("install ok installed" only).
std::vector<InstalledPackage> ParseDpkgStatus(std::string_view text);
// Paths of a .list file, each absolute.
std::vector<std::string> ParseDpkgList(std::string_view text);
// The same paths, as views into text, handed to each in turn.
void ForEachDpkgListPath(std::string_view text, const std::function<void(std::string_view)>& each);
// path (absolute) -> lower-case MD5 hex of an .md5sums file.
std::map<std::string, std::string> ParseMd5Sums(std::string_view text);

struct AptEntry {
  std::string name, version, architecture, sha256;
};
std::vector<AptEntry> ParseAptPackages(std::string_view text);

// The spellings of a path under merged /usr (/bin/x and /usr/bin/x name one file).
std::vector<std::string> MergedUsrAliases(const std::string& path);

}  // namespace avengine::providers
