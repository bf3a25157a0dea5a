// Fuzz entry of the reader of apt's Packages lists.
#include <string_view>

#include "fuzz_entry.h"
#include "modules/avengine/providers/package_index.h"

QUIBL_FUZZ_ENTRY(apt) {
  avengine::providers::ParseAptPackages(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
