// The dump writer: a crash dump of the running process, written on a stack of its own.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "component/app_core/dump_writer/idump_writer.h"
#include "component/oqa/abi_v2/object_impl.h"
#include "component/oqa/abi_v2/objptr.h"
#include "component/oqa/abi_v2/vector.h"
#include "component/oqa/rtl/objbase.h"
#include "component/oqa/types/string.h"

namespace app_core::dump_writer {

struct DumpWriterParameters {
  oqa::types::string_t folder;   // UTF-8
  oqa::types::string_t pattern;  // e.g. QUIBL.24.0.3.0_%d_%p.%n.dmp.enc1
  std::uint32_t max_dumps;
  std::uint64_t keep_free_bytes;
  std::uint32_t scramble;  // 1 scrambles the written dump
};

// What one dump's name is made of.
struct DumpNameRecord {
  std::uint32_t kind;  // always 4
  std::uint32_t counter;
  std::int64_t pid;
  std::int64_t time;  // 100-ns ticks since 1970 (UTC)
};

// The product version for %v: the text between "$ProductVersion: " and " $" of the
// version-information block, else the numeric version; computed once.
std::string_view ReadProductVersion() noexcept;  // NOLINT(bugprone-exception-escape)
// The version-information block the program carries ("$Key: value $" lines). A program may
// point it elsewhere before the first dump writer is created.
struct VersionInfoBlock {
  const char* begin;
  const char* end;
};
extern VersionInfoBlock g_versionInfoBlock;

// Expands the pattern into out (at most capacity - 1 bytes and a NUL) with the given offset of
// local time from UTC; returns the length, or -1 when it does not fit. Takes no lock and
// allocates nothing.
std::ptrdiff_t FormatDumpNameInto(std::string_view pattern, const DumpNameRecord& record,
                                  std::int64_t utc_offset_seconds, std::string_view version,
                                  char* out, std::size_t capacity) noexcept;
// The same with the local time of the record's own moment and the product version.
oqa::types::string_t FormatDumpName(std::string_view pattern, const DumpNameRecord& record);

class DumpWriterImpl : public oqa::object::Ifaces<posix::dump_writer::IDumpWriter>,
                       public oqa::TracerProvider {
 public:
  using Impl = oqa::detail::ObjectImpl<DumpWriterImpl>;
  static constexpr std::size_t kStackSize = 131072;

  // Cleans the dump folder, reserves the crash-time memory and builds the writer with one
  // reference in *out. The tracer reference moves in (also on failure).
  static oqa::result_t Create(oqa::ITracer* tracer, const DumpWriterParameters& parameters,
                              Impl** out) noexcept;

  struct Prepared;  // what Create reserves
  DumpWriterImpl(oqa::abi_v2::detail::OptionalObjPtr<oqa::ITracer>& tracer,
                 const DumpWriterParameters& parameters, Prepared& prepared);
  ~DumpWriterImpl();

  oqa::result_t WriteDump(const crash_handler::SignalContext* record) override;

  std::uint32_t counter() const noexcept { return counter_; }

 private:
  oqa::types::string_t folder_;
  oqa::types::string_t pattern_;
  std::uint32_t max_dumps_;
  std::uint64_t keep_free_bytes_;
  std::uint32_t scramble_;
  oqa::abi_v2::types::vector_t<std::uint8_t> stack_;
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  oqa::abi_v2::types::vector_t<char> path_;  // capacity reserved at creation
  std::uint32_t counter_ = 0;
  std::int64_t utc_offset_seconds_ = 0;  // local time at creation
  std::string_view version_;
};

}  // namespace app_core::dump_writer
