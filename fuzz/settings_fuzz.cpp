// Fuzz entry: settings_quibl.dat, parsed by the XML storage and read section by section.
#include <string>

#include "component/oqa/system/input_file.h"
#include "fuzz_entry.h"
#include "fuzz_services.h"
#include "settings/settings_file.h"
#include "source/stores/settings_manager.h"

QUIBL_FUZZ_ENTRY(settings) {
  quibl_fuzz::FuzzServices& services = quibl_fuzz::Services();
  if (!services.ready()) return 0;
  oqa::objptr_t<oqa::IIO> io;
  if (oqa::filesystem::CreateMemoryInputStream(
          std::string(reinterpret_cast<const char*>(data), size), io.put()) != 0) {
    return 0;
  }
  oqa::objptr_t<oqa::IStorage> root;
  if (oqa::Failed(services.xml()->OpenStorage(io.get(), 1, root.put()))) return 0;
  zeph::SettingsValues values(services.allocator());
  bool avengine_read = false;
  std::string long_key;
  try {
    zeph::ReadSettingsSections(oqa::tracer::GetNullTracer(), root.get(), values, &avengine_read,
                               &long_key);
  } catch (...) {
    return 0;  // a variable's name that does not convert ends the reading by a throw
  }
  // The variables come ordered by name, one value per name, none over the length limit.
  const auto& variables = values.environment;
  for (std::uint64_t i = 0; i < variables.size(); ++i) {
    if (variables[i].name.size() > zeph::kSettingsValueLimit ||
        variables[i].value.size() > zeph::kSettingsValueLimit) {
      __builtin_trap();
    }
    if (i != 0 && !(variables[i - 1].name < variables[i].name)) __builtin_trap();
  }
  return 0;
}
