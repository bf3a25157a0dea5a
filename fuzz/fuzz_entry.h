// Declares one fuzz entry: a libFuzzer entry point in a fuzzing build, a named function that the
// seeds test calls otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef QUIBL_FUZZ_STANDALONE
#define QUIBL_FUZZ_ENTRY(name) \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
#else
#define QUIBL_FUZZ_ENTRY(name) int name##_fuzz_entry(const std::uint8_t* data, std::size_t size)
#endif
