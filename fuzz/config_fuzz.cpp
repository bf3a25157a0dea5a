// Fuzz entry: config.qvm, parsed and read into the engine's limits.
#include <string_view>

#include "fuzz_entry.h"
#include "modules/app_core/module_config.h"
#include "modules/avengine/engine_core.h"

// Input that does not parse ends the run quietly; a parsed configuration must give limits with a
// nonzero ratio_max and a whole_scan_limit of at least 1 MiB, otherwise the process traps.
QUIBL_FUZZ_ENTRY(config) {
  std::string error;
  const auto config = app_core::ModuleConfig::Parse(
      std::string_view(reinterpret_cast<const char*>(data), size), &error);
  if (!config) return 0;
  std::vector<std::string> lines;
  const avengine::EngineLimits limits = avengine::ReadLimits(*config, &lines);
  if (limits.ratio_max == 0 || limits.whole_scan_limit < (1u << 20)) __builtin_trap();
  return 0;
}
