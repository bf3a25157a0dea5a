// Readers of the startup files: which lines of a unit, crontab, shell rc file, autostart
// entry, preload list or udev rule name which programs, and the edits that disable a line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace avengine::providers {

enum class StartupFileKind {
  kUnit,           // systemd unit: Exec*= lines
  kSystemCrontab,  // /etc/crontab, /etc/cron.d: five times (or @word), a user, the command
  kUserCrontab,    // /var/spool/cron/crontabs: no user field
  kShell,          // rc.local, profile and shell rc files: absolute paths of command lines
  kDesktop,        // XDG autostart entry: Exec= line
  kPreload,        // /etc/ld.so.preload: library paths
  kModules,        // modules-load.d: module names, no paths
  kUdev,           // udev rules: RUN+= programs
};

struct StartupLine {
  std::size_t line = 0;            // 0-based
  std::vector<std::string> paths;  // absolute paths the line names, as written
};

// The lines that name programs; lines naming none are left out.
std::vector<StartupLine> ParseStartupFile(StartupFileKind kind, std::string_view text);

// The prefix clean-up puts before a line it disables.
inline constexpr std::string_view kDisabledPrefix = "# quibl: disabled: ";

// text with the given lines commented out with kDisabledPrefix (remove: dropped instead).
std::string DisableLines(std::string_view text, const std::vector<std::size_t>& lines, bool remove);
// An autostart entry hidden: Hidden=true in its [Desktop Entry] group.
std::string HideDesktopEntry(std::string_view text);

}  // namespace avengine::providers
