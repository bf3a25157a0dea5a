// Fuzz entry: the libmspack container readers, cabinets, SZDD, KWAJ and compiled help; each is
// offered every input, whatever its magic.
#include "container_fuzz.h"
#include "fuzz_entry.h"

QUIBL_FUZZ_ENTRY(mspack_reader) {
  for (const char* reader : {"cab", "szdd", "kwaj", "chm"}) {
    avengine::fuzz::ReadAll(reader, data, size);
  }
  return 0;
}
