// Trace levels, the open trace record and the stream that builds one line in the tracer's buffer.
//
// A line is built in place: TraceRecord::Begin asks the tracer for a buffer at a level (the
// tracer refuses levels that are not enabled, before anything is formatted), a TraceStream bound
// to the open record appends text and numbers into that buffer, and Commit hands the line back.
//
// Typical use, through the macro that keeps a disabled line from evaluating its arguments:
//
//   OQA_TRACE(tracer_, oqa::tracer::kTraceError)
//       << "zph: bl: Exception caught at line " << __LINE__;
//
// or by hand:
//
//   oqa::tracer::TraceRecord record;
//   if (oqa::tracer::TraceRecord::Begin(&record, tracer, oqa::tracer::kTraceInfo)) {
//     oqa::tracer::TraceStream stream(record);
//     stream << "zph: bl: code 0x" << std::hex << code << std::dec;
//     stream.Commit();
//   }
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <ios>
#include <string_view>

#include "component/oqa/rtl/result.h"
#include "component/oqa/tracer/itracer.h"

namespace oqa {
class Exception;
}  // namespace oqa

namespace oqa::tracer {

// Levels are compared as unsigned numbers; a line passes when its level is at or below the
// tracer's configured level. The names by hundreds are printed by the formatting channel.
enum TraceLevel : std::uint32_t {
  kTraceNone = 0,         // NON: passes every configured level
  kTraceAlways = 100,     // ALW
  kTraceCritical = 200,   // CRT
  kTraceError = 300,      // ERR
  kTraceDanger = 400,     // DNG
  kTraceWarning = 500,    // WRN
  kTraceImportant = 600,  // IMP
  kTraceInfo = 700,       // INF: the default level of a run
  kTraceDebug = 800,      // DBG
  kTracePrint = 900,      // PRN
  kTraceAny = 1000,       // ANY: everything passes
};

// One open line; lives on the writer's stack. The tracer is borrowed, no reference is taken.
struct TraceRecord {
  char* buffer = nullptr;
  ITracer* tracer = nullptr;

  // Returns record when the tracer lent a buffer for a line at level, else null (no tracer, a
  // disabled level, or any answer other than 0).
  static TraceRecord* Begin(TraceRecord* record, ITracer* tracer, std::uint32_t level) noexcept;
};

// Whether tracer would take a line at level now: asked before work that only the line needs.
// False without a tracer; true for a tracer that cannot tell.
bool KeepsLevel(ITracer* tracer, std::uint32_t level) noexcept;

// Builds one line into an open record's buffer. Insertions never throw and report nothing; an
// area that cannot grow discards the line so far. The format state starts decimal, width 0,
// fill space, and stays as set for the rest of the line.
class TraceStream {
 public:
  explicit TraceStream(TraceRecord& record) noexcept;
  // Commits a line that was not committed explicitly: an opened record is always handed back.
  ~TraceStream();
  TraceStream(const TraceStream&) = delete;
  TraceStream& operator=(const TraceStream&) = delete;

  // Null appends "(null)". Filled to the width.
  TraceStream& operator<<(const char* text) noexcept;
  // UTF-16 text converted to UTF-8; null appends "(null)". Filled to the width.
  TraceStream& operator<<(const char16_t* text) noexcept;
  TraceStream& operator<<(std::string_view text) noexcept {
    PutPadded(nullptr, 0, text.data(), text.size());
    return *this;
  }
  // The exception's full description as UTF-8, filled like PutUtf16.
  TraceStream& operator<<(const Exception& error) noexcept;
  // In the base of the flags; hexadecimal and octal take the value as unsigned 32-bit.
  TraceStream& operator<<(int value) noexcept;
  TraceStream& operator<<(unsigned value) noexcept { return AppendUnsigned(value); }
  TraceStream& operator<<(unsigned long value) noexcept { return AppendUnsigned(value); }
  TraceStream& operator<<(unsigned long long value) noexcept { return AppendUnsigned(value); }
  // "0x" and lowercase hexadecimal digits, whatever the flags.
  TraceStream& operator<<(const void* pointer) noexcept {
    return PutUnsigned(reinterpret_cast<std::uintptr_t>(pointer), 16, "0x", 2);
  }
  // The standard manipulators of the base and adjust fields and of showbase.
  TraceStream& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) noexcept;

  // No silent narrowing or reinterpretation: write these through an explicit insertion.
  TraceStream& operator<<(char) = delete;
  TraceStream& operator<<(bool) = delete;
  TraceStream& operator<<(long) = delete;
  TraceStream& operator<<(long long) = delete;
  TraceStream& operator<<(double) = delete;

  // Unsigned 64-bit value in the base of the flags, filled to the width.
  TraceStream& AppendUnsigned(std::uint64_t value) noexcept;
  // Value in base (2..16; above 16 counts as 16, below 2 as 10) after prefix, filled to the width.
  // Without a prefix, showbase adds "0x" in base 16 and "0" in base 8.
  TraceStream& PutUnsigned(std::uint64_t value, unsigned base, const char* prefix,
                           std::uint64_t prefixLength) noexcept;
  // Prefix and body as bytes, filled as a whole to the width.
  TraceStream& PutPadded(const char* prefix, std::uint64_t prefixLength, const char* body,
                         std::uint64_t bodyLength) noexcept;
  // Prefix as bytes, then count UTF-16 units as UTF-8, filled as a whole to the width (the text
  // counted in UTF-16 units).
  TraceStream& PutUtf16(const char* prefix, std::uint64_t prefixLength, const char16_t* text,
                        std::uint64_t count) noexcept;
  // Appends what() when stream is not null; always answers 0x80000151.
  static result_t PutStdException(TraceStream* stream, const std::exception& error) noexcept;

  // The bytes as they are, no fill; returns where they went, or null.
  char* AppendBytes(const void* bytes, std::uint64_t count) noexcept;
  // n copies of the fill character.
  TraceStream& PutFill(std::uint64_t n) noexcept;
  // Room for n more bytes: where they go, or null (overflow, or the area could not grow).
  char* Reserve(std::uint64_t n) noexcept;
  // Hands the line to the tracer; the stream is not used afterwards.
  void Commit() noexcept;

  // Format state, as on a standard stream.
  std::ios_base::fmtflags flags() const noexcept { return flags_; }
  std::ios_base::fmtflags flags(std::ios_base::fmtflags f) noexcept;
  std::ios_base::fmtflags setf(std::ios_base::fmtflags f) noexcept;
  std::ios_base::fmtflags setf(std::ios_base::fmtflags f, std::ios_base::fmtflags mask) noexcept;
  void unsetf(std::ios_base::fmtflags mask) noexcept { flags_ &= ~mask; }
  std::uint64_t width() const noexcept { return width_; }
  std::uint64_t width(std::uint64_t w) noexcept;
  char fill() const noexcept { return fill_; }
  char fill(char c) noexcept;
  std::int64_t precision() const noexcept { return precision_; }
  std::int64_t precision(std::int64_t p) noexcept;

  // The text built so far (not NUL-terminated).
  const char* data() const noexcept { return buffer_; }
  std::uint64_t length() const noexcept { return length_; }
  std::uint64_t capacity() const noexcept { return capacity_; }

  static constexpr std::uint64_t kInitialCapacity = 512;

 private:
  // Value already in digits (most significant first); applies the width.
  TraceStream& PutDigits(std::uint64_t value, unsigned base, const char* prefix,
                         std::uint64_t prefixLength) noexcept;
  // Appends the pad and the pieces in the order of the adjust field.
  template <class Body>
  void Padded(const char* prefix, std::uint64_t prefixLength, std::uint64_t bodyCount,
              Body&& putBody) noexcept;

  TraceRecord& record_;
  char* buffer_;
  std::uint64_t capacity_;
  std::uint64_t length_ = 0;
  std::ios_base::fmtflags flags_ = std::ios_base::dec | std::ios_base::skipws;
  std::int64_t precision_ = 6;
  std::uint64_t width_ = 0;
  char fill_ = ' ';
};

namespace detail {
inline ITracer* TracerOf(ITracer* tracer) noexcept { return tracer; }
// Any holder of an ITracer that offers get() (the framework's interface holder).
template <class Holder>
requires requires(const Holder& h) {
  { h.get() } -> std::convertible_to<ITracer*>;
}
ITracer* TracerOf(const Holder& holder) noexcept { return holder.get(); }
}  // namespace detail

}  // namespace oqa::tracer

// Writes one trace line: `OQA_TRACE(tracer, level) << ... ;`. The insertions are evaluated only
// when the tracer lent a buffer for the level; the line is committed at the end of the statement.
#define OQA_TRACE(oqa_tracer_, oqa_level_)                                                   \
  if (::oqa::tracer::TraceRecord oqa_trace_record_; !::oqa::tracer::TraceRecord::Begin(      \
          &oqa_trace_record_, ::oqa::tracer::detail::TracerOf(oqa_tracer_), (oqa_level_))) { \
  } else                                                                                     \
    (::oqa::tracer::TraceStream(oqa_trace_record_))
