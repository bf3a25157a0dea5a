// Fuzz entry: the libarchive container reader, every format and filter it bids.
#include "container_fuzz.h"
#include "fuzz_entry.h"

QUIBL_FUZZ_ENTRY(libarchive_reader) {
  avengine::fuzz::ReadAll("libarchive", data, size);
  return 0;
}
