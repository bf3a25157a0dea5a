// Fuzz entry of the startup-file readers and the edits that disable lines: the first byte picks
// the kind of file.
#include <string_view>

#include "fuzz_entry.h"
#include "modules/avengine/providers/startup_parsers.h"

QUIBL_FUZZ_ENTRY(startup_file) {
  using avengine::providers::StartupFileKind;
  if (size == 0) return 0;
  const auto kind = static_cast<StartupFileKind>(data[0] % 8);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::size_t> lines;
  for (const auto& line : avengine::providers::ParseStartupFile(kind, text)) {
    lines.push_back(line.line);
  }
  avengine::providers::DisableLines(text, lines, data[0] & 8);
  avengine::providers::HideDesktopEntry(text);
  return 0;
}
