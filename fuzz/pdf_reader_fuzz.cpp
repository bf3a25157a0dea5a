// Fuzz entry: the PDF reader.
#include "container_fuzz.h"
#include "fuzz_entry.h"

QUIBL_FUZZ_ENTRY(pdf_reader) {
  avengine::fuzz::ReadAll("pdf", data, size);
  return 0;
}
