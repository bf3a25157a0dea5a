// Fuzz entry: the mail and mbox reader.
#include "fuzz_entry.h"
#include "reader_test_support.h"

QUIBL_FUZZ_ENTRY(mail_reader) { return avengine::test::FuzzReader("mail", data, size); }
