// Fuzz entry: the bases manifest parser.
#include <algorithm>
#include <string_view>

#include "fuzz_entry.h"
#include "modules/avengine/parsers.h"

QUIBL_FUZZ_ENTRY(manifest) {
  avengine::Manifest manifest;
  std::string error;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (avengine::ParseManifest(text, &manifest, &error)) {
    // A manifest that parses names only safe relative paths: none absolute, none with a ".."
    // component (a name such as "..r" is a name like any other).
    for (const avengine::ManifestFile& f : manifest.files) {
      if (f.path.empty() || f.path[0] == '/') __builtin_trap();
      for (std::size_t start = 0; start <= f.path.size();) {
        const std::size_t slash = std::min(f.path.find('/', start), f.path.size());
        if (std::string_view(f.path).substr(start, slash - start) == "..") __builtin_trap();
        start = slash + 1;
      }
    }
  }
  return 0;
}
