// Tests of trace records and the trace stream: insertions, fill, growth and the level gate.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/oqa/rtl/error_handling/exception.h"
#include "component/oqa/tracer/null_tracer.h"
#include "component/oqa/tracer/trace_stream.h"
#include "test_support.h"

namespace oqa::tracer {
namespace {

// Records the sizes it is asked to grow to; can be told to refuse growing.
class GrowthTracerImpl : public oqa::test::RecordingTracerImpl {
 public:
  // A buffer that already points somewhere is a request to grow that area; a null one asks for a
  // new area. The sizes and counts are noted here, and the real work is left to the base class.
  result_t GetMessageBuffer(std::uint32_t lvl, char** buffer, std::uint64_t size) override {
    if (buffer && *buffer) {
      grown_to.push_back(size);
      if (fail_growth) {
        // The block begins four bytes in front of the text, so that address has to be freed.
        // Setting the pointer to null tells the stream that its area is gone.
        std::free(*buffer - 4);
        *buffer = nullptr;
        return rc::kOutOfMemory;
      }
    } else {
      ++new_buffers;
    }
    return RecordingTracerImpl::GetMessageBuffer(lvl, buffer, size);
  }
  std::vector<std::uint64_t> grown_to;
  int new_buffers = 0;
  bool fail_growth = false;
};
using GrowthTracer = AutoObject<GrowthTracerImpl>;

// Builds one line on a fresh stream and answers its text.
std::string Line(const std::function<void(TraceStream&)>& build) {
  oqa::test::RecordingTracer tracer;
  TraceRecord record;
  // The marker cannot equal an expected text of the callers, so a record that was not opened shows
  // up as a plain mismatch.
  if (!TraceRecord::Begin(&record, &tracer, kTraceInfo)) return "<not opened>";
  TraceStream stream(record);
  build(stream);
  // Needed here, because the destructor would hand the line over only after tracer.Lines() had
  // been read.
  stream.Commit();
  const auto lines = tracer.Lines();
  return lines.size() == 1 ? lines[0] : "<" + std::to_string(lines.size()) + " lines>";
}

TEST(TraceStreamTest, Insertions) {
  using std::ios_base;
  static const struct {
    const char* name;
    std::function<void(TraceStream&)> build;
    std::string expected;
  } cases[] = {
      {"null C string is filled like text",
       [](TraceStream& s) {
         // "(null)" has six characters, so two blanks go in front.
         s.width(8);
         s << static_cast<const char*>(nullptr);
       },
       "  (null)"},
      {"left adjust fills behind, next insertion unfilled",
       [](TraceStream& s) {
         s << std::left;
         // Seven blanks follow "abc". The width applies to one insertion, so "x" comes without
         // fill.
         s.width(10);
         s << "abc"
           << "x";
       },
       "abc       x"},
      {"internal adjust puts a text's fill in front",
       [](TraceStream& s) {
         // A text has no sign or prefix to pad behind, so internal works like right adjustment:
         // seven blanks, then three letters.
         s << std::internal;
         s.width(10);
         s << "abc";
       },
       "       abc"},
      {"right adjust with another fill character",
       [](TraceStream& s) {
         s.fill('*');
         s.width(5);
         s << 42;
       },
       "***42"},
      {"internal adjust pads between prefix and digits",
       [](TraceStream& s) {
         s << std::hex << std::showbase << std::internal;
         s.fill('0');
         // "0xff" is four characters long; the other four are zeros placed between "0x" and "ff".
         s.width(8);
         s << 255;
       },
       "0x0000ff"},
      {"text longer than the width is not cut",
       [](TraceStream& s) {
         s.width(2);
         s << "abcd";
       },
       "abcd"},
      {"hex showbase -1", [](TraceStream& s) { s << std::hex << std::showbase << -1; },
       "0xffffffff"},
      {"hex showbase 0", [](TraceStream& s) { s << std::hex << std::showbase << 0; }, "0x0"},
      {"oct showbase 0 gives prefix and digit",
       [](TraceStream& s) { s << std::oct << std::showbase << 0; }, "00"},
      {"oct without showbase", [](TraceStream& s) { s << std::oct << 8; }, "10"},
      {"decimal negative ignores showbase", [](TraceStream& s) { s << std::showbase << -5; }, "-5"},
      {"smallest int", [](TraceStream& s) { s << INT_MIN; }, "-2147483648"},
      {"base stays set for the rest of the line",
       [](TraceStream& s) { s << std::hex << 255 << " " << 16 << std::dec << " " << 16; },
       "ff 10 16"},
      {"AppendUnsigned 0", [](TraceStream& s) { s.AppendUnsigned(0); }, "0"},
      {"AppendUnsigned 64-bit hex showbase",
       [](TraceStream& s) {
         s << std::hex << std::showbase;
         s.AppendUnsigned(UINT64_MAX);
       },
       "0xffffffffffffffff"},
      {"AppendUnsigned oct showbase",
       [](TraceStream& s) {
         // 8 is 10 in octal, and the octal prefix is a single 0, which makes "010".
         s << std::oct << std::showbase;
         s.AppendUnsigned(8);
       },
       "010"},
      {"AppendUnsigned decimal showbase adds nothing",
       [](TraceStream& s) {
         s << std::showbase;
         s.AppendUnsigned(18446744073709551615ull);
       },
       "18446744073709551615"},
      {"unsigned insertions go through AppendUnsigned",
       [](TraceStream& s) { s << std::uint32_t{4000000000u} << " " << std::uint64_t{1} << 40; },
       "4000000000 140"},
      {"PutUnsigned with prefix whatever the flags",
       [](TraceStream& s) {
         // The base passed in counts, not the one set on the stream, and the given prefix is
         // written without showbase.
         s << std::oct;
         s.PutUnsigned(255, 16, "0x", 2);
       },
       "0xff"},
      {"PutUnsigned base above 16 is 16, showbase gives 0x",
       [](TraceStream& s) {
         s << std::showbase;
         // Bases above 16 are treated as 16, including the choice of the showbase prefix.
         s.PutUnsigned(255, 36, nullptr, 0);
       },
       "0xff"},
      {"PutUnsigned base 2", [](TraceStream& s) { s.PutUnsigned(5, 2, nullptr, 0); }, "101"},
      {"PutUnsigned base 8 showbase",
       [](TraceStream& s) {
         s << std::showbase;
         s.PutUnsigned(8, 8, nullptr, 0);
       },
       "010"},
      {"PutUnsigned filled as a whole",
       [](TraceStream& s) {
         // Prefix and digits are filled together: "0xab" has four characters, so two blanks go
         // before the prefix and none inside.
         s.width(6);
         s.PutUnsigned(0xab, 16, "0x", 2);
       },
       "  0xab"},
      {"pointer", [](TraceStream& s) { s << reinterpret_cast<const void*>(0xabcdef0); },
       "0xabcdef0"},
      {"PutPadded of known length",
       [](TraceStream& s) {
         // The prefix counts towards the width: one character plus the first three of "abcdef"
         // leave three blanks.
         s.width(7);
         s.PutPadded("[", 1, "abcdef", 3);
       },
       "   [abc"},
      {"string_view", [](TraceStream& s) { s << std::string_view("xyz", 2); }, "xy"},
      {"AppendBytes ignores and keeps the width",
       [](TraceStream& s) {
         // AppendBytes leaves the width of 5 for the next insertion, so "c" gets the four blanks.
         s.width(5);
         s.AppendBytes("ab", 2);
         s << "c";
       },
       "ab    c"},
      {"PutFill",
       [](TraceStream& s) {
         s.fill('-');
         s.PutFill(3);
       },
       "---"},
      {"UTF-16 surrogate pair", [](TraceStream& s) { s << u"\xD83D\xDE00"; }, "\xF0\x9F\x98\x80"},
      {"UTF-16 lone high surrogate",
       [](TraceStream& s) {
         // A surrogate without its partner is written as a three-byte form instead of being
         // dropped. The expected text is split in two literals, since the 'a' would otherwise be
         // read as another hex digit of the escape.
         const char16_t lone[] = {0xD800, 'a', 0};
         s << lone;
       },
       "\xED\xA0\x80"
       "a"},
      {"UTF-16 lone low surrogate",
       [](TraceStream& s) {
         const char16_t lone[] = {0xDC00, 0};
         s << lone;
       },
       "\xED\xB0\x80"},
      {"byte of a file name that is not UTF-8",
       [](TraceStream& s) {
         // Lone units from 0xDC80 to 0xDCFF stand for raw bytes. 0xDCFF less 0xDC00 is 0xFF,
         // written as the four characters \xff, so the odd byte stays readable in the trace.
         const char16_t name[] = {'b', 0xDCFF, 0xDC80, '.', 0};
         s << name;
       },
       "b\\xff\\x80."},
      {"a pair whose second half looks like an escaped byte stays a pair",
       [](TraceStream& s) {
         // The pair is joined before the second unit is looked at alone: 0xD800 and 0xDC80 give
         // U+10080, which is F0 90 82 80 in UTF-8.
         const char16_t pair[] = {0xD800, 0xDC80, 0};
         s << pair;
       },
       "\xF0\x90\x82\x80"},
      {"UTF-16 two- and three-byte forms", [](TraceStream& s) { s << u"\u00e9\u20ac"; },
       "\xC3\xA9\xE2\x82\xAC"},
      {"UTF-16 zero unit becomes a zero byte",
       [](TraceStream& s) {
         const char16_t text[] = {'a', 0, 'b'};
         // The length is passed, so the zero unit does not end the text.
         s.PutUtf16(nullptr, 0, text, 3);
       },
       std::string("a\0b", 3)},
      {"UTF-16 width counts units, prefix counts bytes",
       [](TraceStream& s) {
         // Two prefix bytes and one UTF-16 unit make 3, so two blanks are added, although the
         // accented letter takes two bytes in the output.
         s.width(5);
         s.PutUtf16("p:", 2, u"\u00e9", 1);
       },
       "  p:\xC3\xA9"},
      {"null UTF-16 text", [](TraceStream& s) { s << static_cast<const char16_t*>(nullptr); },
       "(null)"},
      {"standard exception text",
       [](TraceStream& s) {
         // The text of the exception goes into the line, while the answer is a fixed code, as a
         // standard exception carries no result code.
         EXPECT_EQ(TraceStream::PutStdException(&s, std::runtime_error("boom")),
                   rc::kExceptionHasNoResultCode);
       },
       "boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Line opens a new stream for each case, so flags and widths do not carry over from one case
    // to the next.
    EXPECT_EQ(Line(c.build), c.expected);
  }
  // Without a stream nothing can be written, yet the answer has to be the same.
  EXPECT_EQ(TraceStream::PutStdException(nullptr, std::logic_error("x")),
            rc::kExceptionHasNoResultCode);
}

TEST(TraceStreamTest, ExceptionInsertionWritesFullDescription) {
  const Exception error("some/file.cpp", 12, u"caf\u00e9");
  const auto description = error.GetFullDescription();
  ASSERT_FALSE(description.empty());
  const std::string text = Line([&](TraceStream& s) { s << error; });
  // Converts the description to UTF-8 a second time, without the stream's own code. For 0xE9 the
  // upper bits give 0xC3 and the lower six give 0xA9.
  std::string expected;
  for (char16_t u : description) {
    ASSERT_LT(u, 0x800) << "test expects one- and two-byte forms only";
    if (u < 0x80) {
      expected += static_cast<char>(u);
    } else {
      expected += static_cast<char>(0xC0 | (u >> 6));
      expected += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  EXPECT_EQ(text, expected);
  EXPECT_NE(text.find("caf\xC3\xA9"), std::string::npos);
}

TEST(TraceStreamTest, AreaGrowsByDoublingOrToWhatIsNeeded) {
  // An area starts with 512 bytes, all usable for text. When more is needed it takes the larger of
  // double the size and the length needed: 600 leads to 1024, 5000 to 5000, and one byte more to
  // 10000.
  static const struct {
    const char* name;
    std::vector<std::size_t> pieces;
    std::vector<std::uint64_t> grown_to;
  } cases[] = {
      {"512 bytes fit", {512}, {}},
      {"600 bytes in pieces grow once to 1024", {300, 300}, {1024}},
      {"5000 bytes at once grow to 5000", {5000}, {5000}},
      {"then doubling again", {5000, 1}, {5000, 10000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrowthTracer tracer;
    TraceRecord record;
    ASSERT_TRUE(TraceRecord::Begin(&record, &tracer, kTraceInfo));
    std::string expected;
    {
      TraceStream stream(record);
      EXPECT_EQ(stream.capacity(), 512u);
      for (std::size_t n : c.pieces) {
        // The letter depends on the length so far, so neighbouring pieces differ: after 300 bytes
        // the next piece is made of 'o'.
        const std::string piece(n, static_cast<char>('a' + expected.size() % 26));
        stream << piece.c_str();
        expected += piece;
      }
      stream.Commit();
    }
    EXPECT_EQ(tracer.grown_to, c.grown_to);
    ASSERT_EQ(tracer.Lines().size(), 1u);
    EXPECT_EQ(tracer.Lines()[0], expected);
    // Growing must reuse the area already opened and not ask for a second one.
    EXPECT_EQ(tracer.new_buffers, 1);
  }
}

TEST(TraceStreamTest, FailedGrowthDiscardsTheLineSoFar) {
  // The rest of the line needs a new area at level 1000, which only the widest level admits.
  static const struct {
    std::uint32_t configured;
    std::vector<std::string> lines;
    std::vector<std::uint32_t> levels;
  } cases[] = {
      {kTraceInfo, {}, {}},
      {kTraceAny, {"tail"}, {kTraceAny}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    GrowthTracer tracer;
    tracer.level = c.configured;
    TraceRecord record;
    // Opened at a level that both configurations admit, so the cases differ only after the failed
    // growth.
    ASSERT_TRUE(TraceRecord::Begin(&record, &tracer, kTraceError));
    TraceStream stream(record);
    stream << "head";
    tracer.fail_growth = true;
    const std::string big(600, 'x');
    // 4 + 600 bytes exceed the 512 of the area, and the request for 1024 is refused. The tracer
    // has freed the area by then, so the stream must forget it and the "head" in it.
    stream << big.c_str();
    EXPECT_EQ(stream.length(), 0u);
    EXPECT_EQ(stream.capacity(), 0u);
    tracer.fail_growth = false;
    // With no area left this asks for a new one. At kTraceInfo that is refused and the text is
    // lost; at kTraceAny a new line holds just "tail".
    stream << "tail";
    stream.Commit();
    EXPECT_EQ(tracer.Lines(), c.lines);
    EXPECT_EQ(tracer.levels, c.levels);
  }
}

TEST(TraceStreamTest, ReserveRefusesOverflowAndKeepsTheLine) {
  EXPECT_EQ(Line([](TraceStream& s) {
              s << "ab";
              // The two bytes in use plus UINT64_MAX would wrap round to 1 and seem to fit.
              // Reserve has to answer null and leave the line as it was, which the "c" added
              // afterwards proves.
              EXPECT_EQ(s.Reserve(UINT64_MAX), nullptr);
              EXPECT_EQ(s.length(), 2u);
              s << "c";
            }),
            "abc");
}

// Counts how often the argument of a trace line is evaluated, to show that a refused line costs no
// formatting.
int g_evaluations = 0;
const char* Counted() {
  ++g_evaluations;
  return "x";
}

TEST(TraceStreamTest, NullTracerRefusesBothOperations) {
  ITracer* null_tracer = GetNullTracer();
  char* buffer = nullptr;
  // Even kTraceNone is refused, although a tracer that compares levels might admit the lowest one.
  EXPECT_EQ(null_tracer->GetMessageBuffer(kTraceNone, &buffer, 64), rc::kNotSupported);
  EXPECT_EQ(buffer, nullptr);
  char line[] = "text";
  EXPECT_EQ(null_tracer->CommitMessage(line, sizeof(line) - 1), rc::kNotSupported);
  // A static object: holding and dropping it changes nothing.
  { objptr_t<ITracer> held(null_tracer); }
  EXPECT_EQ(GetNullTracer(), null_tracer);
}

TEST(TraceStreamTest, RefusedRecordsAreNeverOpenedNorFormatted) {
  oqa::test::RecordingTracer tracer;
  tracer.level = kTraceInfo;
  ITracer* null_tracer = GetNullTracer();
  TraceRecord record;
  EXPECT_EQ(TraceRecord::Begin(&record, nullptr, kTraceError), nullptr);
  EXPECT_EQ(TraceRecord::Begin(&record, null_tracer, kTraceError), nullptr);
  EXPECT_EQ(TraceRecord::Begin(&record, null_tracer, kTraceNone), nullptr);
  EXPECT_EQ(TraceRecord::Begin(&record, &tracer, kTraceDebug), nullptr);
  // None of the refused calls may leave a buffer in the record.
  EXPECT_EQ(record.buffer, nullptr);

  // The four lines below cover a level above the tracer's limit, the null tracer at two levels and
  // a null pointer. In each the macro must skip the whole insertion, Counted included.
  g_evaluations = 0;
  OQA_TRACE(&tracer, kTraceDebug) << Counted();
  OQA_TRACE(null_tracer, kTraceError) << Counted();
  OQA_TRACE(null_tracer, kTraceNone) << Counted();
  OQA_TRACE(static_cast<ITracer*>(nullptr), kTraceError) << Counted();
  EXPECT_EQ(g_evaluations, 0);
  EXPECT_TRUE(tracer.Lines().empty());

  // The macro takes a smart pointer as well as a plain one. The tracer is a local declared before
  // the pointer, so it still exists when the reference is dropped.
  objptr_t<ITracer> held(&tracer);
  OQA_TRACE(held, kTraceInfo) << Counted() << " " << 7;
  EXPECT_EQ(g_evaluations, 1);
  EXPECT_EQ(tracer.Lines(), std::vector<std::string>{"x 7"});
  EXPECT_EQ(tracer.levels, std::vector<std::uint32_t>{kTraceInfo});
}

TEST(TraceStreamTest, OpenedRecordIsCommittedExactlyOnce) {
  oqa::test::RecordingTracer tracer;
  TraceRecord record;
  ASSERT_TRUE(TraceRecord::Begin(&record, &tracer, kTraceWarning));
  {
    TraceStream stream(record);
    stream << "left open";
  }  // the destructor hands it back
  ASSERT_TRUE(TraceRecord::Begin(&record, &tracer, kTraceWarning));
  {
    TraceStream stream(record);
    stream << "committed";
    stream.Commit();
    // Commit gives the area away and clears the pointer. The second Commit and the destructor then
    // find nothing to hand over; otherwise "committed" would appear twice.
    EXPECT_EQ(stream.data(), nullptr);
    stream.Commit();
  }
  EXPECT_EQ(tracer.Lines(), (std::vector<std::string>{"left open", "committed"}));
}

}  // namespace
}  // namespace oqa::tracer
