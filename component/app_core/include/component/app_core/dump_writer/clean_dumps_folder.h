// Keeps the dump folder within its count and free-space limits before a new dump is written.
#pragma once

#include <cstdint>
#include <string_view>

#include "component/oqa/rtl/result.h"
#include "component/oqa/tracer/itracer.h"
#include "component/oqa/types/string.h"
#include "component/oqa/types/vector.h"

namespace app_core::dump_writer {

// A dump and the trace file paired with it (empty when there is none).
struct DumpPair {
  oqa::types::string_t dump;
  oqa::types::string_t trace;
};
using DumpPairList = oqa::types::vector_t<DumpPair>;

// The masks that recognise this writer's files: "?" one character, "*" any run.
oqa::types::string_t MakeDumpMask(std::string_view pattern);
oqa::types::string_t MakeTraceMask(std::string_view pattern);
bool MatchMask(std::string_view mask, std::string_view name) noexcept;

// The folder's dumps, oldest first, each with the trace file named after it (dump + ".log").
struct FileFind {
  static oqa::result_t Open(const oqa::types::string_t& folder, std::string_view pattern,
                            oqa::ITracer* tracer, DumpPairList& out) noexcept;
};

// Deletes one file of the folder; *size (when wanted) gets its size, and anything but a regular
// file gives 0x80010102.
oqa::result_t RemoveFile(const oqa::types::string_t& folder, const oqa::types::string_t& name,
                         oqa::ITracer* tracer, std::uint64_t* size) noexcept;

// Removes the oldest dumps (with their trace files) until `new_dumps` more fit under `maximum`,
// then until the file system has `keep` bytes free.
oqa::result_t CleanDumpsFolder(const oqa::types::string_t& folder, std::string_view pattern,
                               std::uint32_t maximum, std::uint32_t new_dumps, std::uint64_t keep,
                               oqa::ITracer* tracer) noexcept;

}  // namespace app_core::dump_writer
