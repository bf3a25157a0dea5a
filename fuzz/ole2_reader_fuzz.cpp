// Fuzz entry: the OLE2 compound file reader.
#include "fuzz_entry.h"
#include "reader_test_support.h"

QUIBL_FUZZ_ENTRY(ole2_reader) { return avengine::test::FuzzReader("ole2", data, size); }
