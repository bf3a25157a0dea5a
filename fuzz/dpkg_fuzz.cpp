// Fuzz entry of the dpkg database readers: status, file lists, md5sums and merged-/usr aliases.
#include <string_view>

#include "fuzz_entry.h"
#include "modules/avengine/providers/package_index.h"

QUIBL_FUZZ_ENTRY(dpkg) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  avengine::providers::ParseDpkgStatus(text);
  for (const auto& path : avengine::providers::ParseDpkgList(text)) {
    avengine::providers::MergedUsrAliases(path);
  }
  avengine::providers::ParseMd5Sums(text);
  return 0;
}
