// Fuzz entry: the OLE2 compound file reader.
#include "container_fuzz.h"
#include "fuzz_entry.h"

QUIBL_FUZZ_ENTRY(ole2_reader) {
  avengine::fuzz::ReadAll("ole2", data, size);
  return 0;
}
