// Fuzz entry: the mail and mbox reader.
#include "container_fuzz.h"
#include "fuzz_entry.h"

QUIBL_FUZZ_ENTRY(mail_reader) {
  avengine::fuzz::ReadAll("mail", data, size);
  return 0;
}
