// Fuzz entry: the lines of a "-customlist" or "-excludelist" file.
#include <algorithm>
#include <string_view>
#include <vector>

#include "component/oqa/tracer/null_tracer.h"
#include "fuzz_entry.h"
#include "source/cmdline/cmdline_helper.h"

QUIBL_FUZZ_ENTRY(list_file) {
  zeph::bl::PathList paths;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)zeph::ParseListFile(oqa::tracer::GetNullTracer(), text, paths);
  // Every entry is one line, once: no line break inside, no repeat.
  std::vector<std::u16string_view> seen;
  for (const auto& path : paths) {
    const std::u16string_view view(path.data(), path.size());
    if (view.find_first_of(u"\r\n") != std::u16string_view::npos) __builtin_trap();
    seen.push_back(view);
  }
  std::sort(seen.begin(), seen.end());
  if (std::adjacent_find(seen.begin(), seen.end()) != seen.end()) __builtin_trap();
  return 0;
}
