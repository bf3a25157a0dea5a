// Fuzz entry: the PDF reader.
#include "fuzz_entry.h"
#include "reader_test_support.h"

QUIBL_FUZZ_ENTRY(pdf_reader) { return avengine::test::FuzzReader("pdf", data, size); }
