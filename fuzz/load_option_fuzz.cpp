// Fuzz entry of the EFI load-option reader.
#include "fuzz_entry.h"
#include "modules/avengine/providers/load_option.h"

QUIBL_FUZZ_ENTRY(load_option) {
  const auto option = avengine::providers::ParseLoadOption(data, size);
  if (option && option->partition_guid) avengine::providers::FormatGuid(*option->partition_guid);
  return 0;
}
