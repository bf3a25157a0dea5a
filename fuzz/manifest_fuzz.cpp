// Fuzz entry: the bases manifest parser.
#include <string_view>

#include "fuzz_entry.h"
#include "modules/avengine/parsers.h"

QUIBL_FUZZ_ENTRY(manifest) {
  avengine::Manifest manifest;
  std::string error;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (avengine::ParseManifest(text, &manifest, &error)) {
    // A manifest that parses names only safe relative paths.
    for (const avengine::ManifestFile& f : manifest.files) {
      if (f.path.empty() || f.path[0] == '/' || f.path.find("..") == 0) __builtin_trap();
    }
  }
  return 0;
}
