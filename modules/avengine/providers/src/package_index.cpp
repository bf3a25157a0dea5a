// Readers of the dpkg and apt databases.
#include "modules/avengine/providers/package_index.h"

#include <algorithm>
#include <cctype>

namespace avengine::providers {
namespace {

// Printable ASCII other than the space is no space in any locale; only the rest asks the
// locale's table.
bool IsSpace(char c) noexcept {
  // std::isspace is undefined for negative values, which bytes from 0x80 up would be where char is
  // signed.
  const auto u = static_cast<unsigned char>(c);
  return (u <= 0x20 || u >= 0x7f) && std::isspace(u);
}

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Calls field(name, value) for each "Name: value" line and end() after each paragraph.
template <class Field, class End>
void ForEachField(std::string_view text, Field field, End end) {
  std::size_t pos = 0;
  bool any = false;
  // The <= lets the empty piece after a final newline count as a blank line: "Package: a\n" has 11
  // bytes, so the second turn starts at pos 11 and closes the paragraph.
  while (pos <= text.size()) {
    std::size_t stop = text.find('\n', pos);
    if (stop == std::string_view::npos) stop = text.size();
    const std::string_view line = text.substr(pos, stop - pos);
    pos = stop + 1;
    if (TrimView(line).empty()) {
      // Leading or repeated blank lines end no paragraph, since any is still false there.
      if (any) end();
      any = false;
      if (stop == text.size()) break;
      continue;
    }
    if (line.front() == ' ' || line.front() == '\t') continue;  // continuation lines
    // Only the first colon splits the line, so "Version: 1:2.3" gives the value "1:2.3" whole.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    any = true;
    field(TrimView(line.substr(0, colon)), TrimView(line.substr(colon + 1)));
    if (stop == text.size()) {
      end();
      any = false;
      break;
    }
  }
  if (any) end();
}

}  // namespace

// Keeps the order of the text, whose positions PackageOwners uses as package indexes. A paragraph
// in another state, such as "deinstall ok config-files", is dropped, and so is one without a name.
std::vector<InstalledPackage> ParseDpkgStatus(std::string_view text) {
  std::vector<InstalledPackage> out;
  InstalledPackage current;
  std::string status;
  ForEachField(
      text,
      [&](std::string_view name, std::string_view value) {
        if (name == "Package") current.name = value;
        if (name == "Version") current.version = value;
        if (name == "Architecture") current.architecture = value;
        if (name == "Priority") current.priority = value;
        if (name == "Status") status = value;
      },
      [&] {
        if (!current.name.empty() && status == "install ok installed") out.push_back(current);
        // Without this reset, a field absent from the next paragraph would keep this package's
        // value.
        current = InstalledPackage();
        status.clear();
      });
  return out;
}

// Makes at most one call per line, so ListedPaths::Build can size its table from the line count.
// The views point into text itself, and Build computes its offsets from those pointers.
void ForEachDpkgListPath(std::string_view text, const std::function<void(std::string_view)>& each) {
  // Lines are looked at for a NUL only in a text that holds one.
  const bool nul = text.find('\0') != std::string_view::npos;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t stop = text.find('\n', pos);
    if (stop == std::string_view::npos) stop = text.size();
    const std::string_view line = TrimView(text.substr(pos, stop - pos));
    pos = stop + 1;
    if (line.size() > 1 && line.front() == '/' &&
        (!nul || line.find('\0') == std::string_view::npos)) {
      each(line);
    }
  }
}

std::vector<std::string> ParseDpkgList(std::string_view text) {
  std::vector<std::string> out;
  ForEachDpkgListPath(text, [&](std::string_view path) { out.emplace_back(path); });
  return out;
}

std::map<std::string, std::string> ParseMd5Sums(std::string_view text) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t stop = text.find('\n', pos);
    if (stop == std::string_view::npos) stop = text.size();
    const std::string_view line = text.substr(pos, stop - pos);
    pos = stop + 1;
    // A digest of 32 characters, two separators and at least one character of path make 35.
    if (line.size() < 35 || line[32] != ' ') continue;
    std::string md5(line.substr(0, 32));
    if (!std::all_of(md5.begin(), md5.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
      continue;
    }
    std::transform(md5.begin(), md5.end(), md5.begin(),
                   [](char c) { return static_cast<char>(std::tolower(c)); });
    std::string_view path = TrimView(line.substr(33));
    if (!path.empty() && path.front() == '*') path.remove_prefix(1);
    if (path.empty()) continue;
    // Keys are absolute, so "usr/bin/ls" is stored as "/usr/bin/ls"; a path listed twice keeps its
    // last digest.
    out[path.front() == '/' ? std::string(path) : "/" + std::string(path)] = md5;
  }
  return out;
}

// Filters on the name alone, so several versions of one package each give an entry, and sha256
// stays empty when the paragraph has none.
std::vector<AptEntry> ParseAptPackages(std::string_view text) {
  std::vector<AptEntry> out;
  AptEntry current;
  ForEachField(
      text,
      [&](std::string_view name, std::string_view value) {
        if (name == "Package") current.name = value;
        if (name == "Version") current.version = value;
        if (name == "Architecture") current.architecture = value;
        if (name == "SHA256") current.sha256 = value;
      },
      [&] {
        if (!current.name.empty()) out.push_back(current);
        current = AptEntry();
      });
  return out;
}

// The path as given comes first, then its other spelling if it has one: "/bin/ls" adds
// "/usr/bin/ls", and "/usr/bin/ls" adds "/bin/ls". The slash that ends each prefix keeps
// "/lib64/x" from matching "/lib/".
std::vector<std::string> MergedUsrAliases(const std::string& path) {
  std::vector<std::string> out{path};
  for (const char* top : {"/bin/", "/sbin/", "/lib/", "/lib32/", "/lib64/", "/libx32/"}) {
    const std::string t = top;
    if (path.rfind(t, 0) == 0) out.push_back("/usr" + path);
    if (path.rfind("/usr" + t, 0) == 0) out.push_back(path.substr(4));
  }
  return out;
}

}  // namespace avengine::providers
