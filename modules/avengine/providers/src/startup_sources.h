// The startup objects of a system below a root: which files start what, and how clean-up
// disables each of them.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

#include "modules/avengine/providers/startup_parsers.h"

namespace avengine::providers {

enum class DisableAction {
  kRemoveLink,    // an enablement link
  kCommentLines,  // cron, rc, profile, udev lines
  kRemoveLines,   // ld.so.preload lines
  kHide,          // an XDG autostart entry
};

// One file that starts something, and what it starts.
struct StartupEntry {
  std::string file;          // real path of the entry file (of the link itself for links)
  struct stat file_stat {};  // as found (lstat for links)
  DisableAction action = DisableAction::kCommentLines;
  // Per line (0 for links and whole entries): the real paths of the programs it names.
  std::vector<std::pair<std::size_t, std::string>> targets;
};

struct StartupInventory {
  std::vector<StartupEntry> entries;
  std::vector<std::string> objects;  // entry files and targets, each once, in scan order
};

// Everything below root that starts at boot or log-in (systemd, cron, rc.local, init.d,
// profile and shell rc files, XDG autostart, ld.so.preload, modules-load.d, udev RUN).
StartupInventory EnumerateStartup(const std::string& root);

}  // namespace avengine::providers
