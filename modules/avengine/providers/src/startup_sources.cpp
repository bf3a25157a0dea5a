// The startup objects of a system below a root.
#include "startup_sources.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

#include "fs_util.h"

namespace avengine::providers {
namespace {

// Names in a folder of the root (links inside the root followed), sorted.
std::vector<std::string> ListNames(const std::string& root, const std::string& folder) {
  std::vector<std::string> names;
  const auto real = ResolveInRoot(root, folder);
  if (!real) return names;
  UniqueFd fd(::open(real->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return names;
  DIR* dir = ::fdopendir(fd.release());
  if (!dir) return names;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool EndsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

class Collector {
 public:
  explicit Collector(const std::string& root) : root_(root) {}

  void AddObject(const std::string& real) {
    if (seen_.insert(real).second) inventory_.objects.push_back(real);
  }

  // An entry file inside the root, parsed as kind; each absolute path it names is a target.
  void AddFile(const std::string& in_root, StartupFileKind kind, DisableAction action) {
    const auto real = ResolveInRoot(root_, in_root);
    if (!real) return;
    const auto text = ReadSmallFile(*real);
    if (!text) return;
    StartupEntry entry;
    entry.file = *real;
    if (::lstat(real->c_str(), &entry.file_stat) != 0) return;
    entry.action = action;
    AddObject(*real);
    for (const StartupLine& line : ParseStartupFile(kind, *text)) {
      for (const std::string& path : line.paths) {
        const auto target = ResolveInRoot(root_, path);
        struct stat st {};
        if (!target || ::stat(target->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        entry.targets.emplace_back(line.line, *target);
        AddObject(*target);
      }
    }
    inventory_.entries.push_back(std::move(entry));
  }

  void AddFolder(const std::string& folder, StartupFileKind kind, DisableAction action,
                 std::string_view suffix = {}) {
    for (const std::string& name : ListNames(root_, folder)) {
      if (suffix.empty() || EndsWith(name, suffix)) AddFile(folder + "/" + name, kind, action);
    }
  }

  // Scripts that are started whole (init.d, cron.daily): the entry is the object itself.
  void AddScripts(const std::string& folder) {
    for (const std::string& name : ListNames(root_, folder)) {
      const auto real = ResolveInRoot(root_, folder + "/" + name);
      struct stat st {};
      if (real && ::stat(real->c_str(), &st) == 0 && S_ISREG(st.st_mode)) AddObject(*real);
    }
  }

  // Enabled systemd units: the links of *.wants folders, the unit they name and its programs.
  void AddUnits(const std::string& folder) {
    for (const std::string& wants : ListNames(root_, folder)) {
      if (!EndsWith(wants, ".wants") && !EndsWith(wants, ".requires")) continue;
      const std::string wants_folder = folder + "/" + wants;
      const auto real_folder = ResolveInRoot(root_, wants_folder);
      if (!real_folder) continue;
      for (const std::string& name : ListNames(root_, wants_folder)) {
        StartupEntry entry;
        entry.file = *real_folder + "/" + name;
        if (::lstat(entry.file.c_str(), &entry.file_stat) != 0) continue;
        entry.action = S_ISLNK(entry.file_stat.st_mode) ? DisableAction::kRemoveLink
                                                        : DisableAction::kCommentLines;
        const auto unit = ResolveInRoot(root_, wants_folder + "/" + name);
        if (!unit) continue;
        const auto text = ReadSmallFile(*unit);
        if (!text) continue;
        AddObject(*unit);
        if (entry.action == DisableAction::kRemoveLink) entry.targets.emplace_back(0, *unit);
        for (const StartupLine& line : ParseStartupFile(StartupFileKind::kUnit, *text)) {
          for (const std::string& path : line.paths) {
            const auto target = ResolveInRoot(root_, path);
            struct stat st {};
            if (!target || ::stat(target->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            // A unit file is disabled by its link, whatever line names the program.
            entry.targets.emplace_back(entry.action == DisableAction::kRemoveLink ? 0 : line.line,
                                       *target);
            AddObject(*target);
          }
        }
        inventory_.entries.push_back(std::move(entry));
      }
    }
  }

  // Home folders of the users of <root>/etc/passwd, inside the root.
  std::vector<std::string> Homes() {
    std::vector<std::string> homes;
    const auto passwd = ResolveInRoot(root_, "/etc/passwd");
    const auto text = passwd ? ReadSmallFile(*passwd) : std::nullopt;
    if (!text) return homes;
    std::size_t pos = 0;
    while (pos < text->size()) {
      std::size_t end = text->find('\n', pos);
      if (end == std::string::npos) end = text->size();
      const std::string line = text->substr(pos, end - pos);
      pos = end + 1;
      std::vector<std::string> fields;
      std::size_t start = 0;
      for (;;) {
        const std::size_t colon = line.find(':', start);
        fields.push_back(line.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
      }
      if (fields.size() < 7 || fields[5].empty() || fields[5][0] != '/') continue;
      const long uid = std::strtol(fields[2].c_str(), nullptr, 10);
      if ((uid == 0 || uid >= 1000) && uid != 65534 &&
          std::find(homes.begin(), homes.end(), fields[5]) == homes.end()) {
        homes.push_back(fields[5]);
      }
    }
    return homes;
  }

  StartupInventory Take() { return std::move(inventory_); }

 private:
  std::string root_;
  std::set<std::string> seen_;
  StartupInventory inventory_;
};

}  // namespace

StartupInventory EnumerateStartup(const std::string& root_in) {
  char buffer[PATH_MAX];
  const std::string root = ::realpath(root_in.c_str(), buffer) ? buffer : root_in;
  Collector c(root);
  using K = StartupFileKind;
  using A = DisableAction;
  for (const char* folder : {"/etc/systemd/system", "/etc/systemd/user"}) c.AddUnits(folder);
  c.AddFile("/etc/crontab", K::kSystemCrontab, A::kCommentLines);
  c.AddFolder("/etc/cron.d", K::kSystemCrontab, A::kCommentLines);
  c.AddFolder("/var/spool/cron/crontabs", K::kUserCrontab, A::kCommentLines);
  for (const char* folder : {"/etc/cron.hourly", "/etc/cron.daily", "/etc/cron.weekly",
                             "/etc/cron.monthly", "/etc/init.d"}) {
    c.AddScripts(folder);
  }
  c.AddFile("/etc/rc.local", K::kShell, A::kCommentLines);
  c.AddFile("/etc/profile", K::kShell, A::kCommentLines);
  c.AddFile("/etc/bash.bashrc", K::kShell, A::kCommentLines);
  c.AddFolder("/etc/profile.d", K::kShell, A::kCommentLines, ".sh");
  for (const std::string& home : c.Homes()) {
    for (const char* name : {"/.bashrc", "/.profile", "/.bash_profile", "/.bash_login"}) {
      c.AddFile(home + name, K::kShell, A::kCommentLines);
    }
    c.AddFolder(home + "/.config/autostart", K::kDesktop, A::kHide, ".desktop");
  }
  c.AddFolder("/etc/xdg/autostart", K::kDesktop, A::kHide, ".desktop");
  c.AddFile("/etc/ld.so.preload", K::kPreload, A::kRemoveLines);
  for (const char* folder : {"/etc/modules-load.d", "/usr/lib/modules-load.d"}) {
    c.AddFolder(folder, K::kModules, A::kCommentLines, ".conf");
  }
  for (const char* folder : {"/etc/udev/rules.d", "/usr/lib/udev/rules.d"}) {
    c.AddFolder(folder, K::kUdev, A::kCommentLines, ".rules");
  }
  return c.Take();
}

}  // namespace avengine::providers
