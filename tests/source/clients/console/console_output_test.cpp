// The colour escapes, the message lines and the help rows byte for byte, and whole lines from
// many threads at once.
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "console_test_support.h"
#include "source/clients/console/console_output.h"

namespace zeph::client::test {
namespace {

// Compares what the console prints with exact expected strings, most tests walking a table of
// named cases so that a failure tells its row. Functions that return text or write to a stream are
// compared directly. The printers and writers go to the real standard output, so StdoutOf swaps
// that descriptor for a pipe while they run. The expected lines of the thread test are built from
// the same word constants the support header defines.
TEST(ConsoleColorTest, ApplyWritesTheSequenceOfEachPair) {
  static const struct {
    const char* name;
    ConsoleColor color;
    const char* sequence;
  } cases[] = {
      {"error", ConsoleColors::Error, "\x1b[0;91m"},
      {"warning", ConsoleColors::Warning, "\x1b[0;33m"},
      {"info", ConsoleColors::Info, "\x1b[0;92m"},
      {"reset", ConsoleColors::Reset, "\x1b[m"},
      {"black on blue", {0, 1}, "\x1b[44;30m"},
      {"bright white on bright yellow", {15, 14}, "\x1b[103;97m"},
      {"background alone", {ConsoleColor::kDefault, 4}, "\x1b[41m"},
      {"an index off the palette", {16, ConsoleColor::kDefault}, "\x1b[m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    ConsoleColor::Apply(out, c.color);
    EXPECT_EQ(out.str(), c.sequence);
  }
  std::ostringstream reset;
  ConsoleColor::Apply(reset, ConsoleColors::Reset);
  EXPECT_EQ(reset.str().size(), 3u);
}

TEST(ConsolePrinterTest, OnlyTheWordIsColouredAndAnEmptyTextPrintsNothing) {
  static const struct {
    const char* name;
    // The three printers share one signature, so a plain function pointer lets one table drive
    // them all.
    void (*print)(const char*);
    const char* text;
    // Null and empty text give no bytes at all, not even the coloured word or the newline.
    const char* out;
  } cases[] = {
      {"warning", &BaseAutomodeClient::PrintWarning, "Network is unavailable!",
       "\x1b[0;33mWarning: \x1b[mNetwork is unavailable!\n"},
      {"error", &BaseAutomodeClient::PrintError, "Bases are corrupted",
       "\x1b[0;91mError: \x1b[mBases are corrupted\n"},
      {"info", &BaseAutomodeClient::PrintInfo, "done", "\x1b[0;92mInfo: \x1b[mdone\n"},
      {"empty error", &BaseAutomodeClient::PrintError, "", ""},
      {"absent warning", &BaseAutomodeClient::PrintWarning, nullptr, ""},
      {"empty info", &BaseAutomodeClient::PrintInfo, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StdoutOf([&] { c.print(c.text); }), c.out);
  }
}

// A row is the syntax, spaces up to 30 bytes, " - ", the text and a newline. "-h" gets 28 spaces
// of padding, 30 bytes get none, and 31 bytes are kept whole and push the dash one column right.
TEST(ConsoleHelpRowTest, TheSyntaxIsPaddedToThirtyBytes) {
  static const struct {
    const char* name;
    const char* syntax;
    const char* text;
    const char* row;
  } cases[] = {
      {"short", "-h", "show help", "-h                             - show help\n"},
      {"thirty bytes", "-proxyconfig <config_file_pat>", "x",
       "-proxyconfig <config_file_pat> - x\n"},
      {"longer", "-proxyconfig <config_file_path>", "path to file with proxy config",
       "-proxyconfig <config_file_path> - path to file with proxy config\n"},
      // Bytes, not characters: the four letters take eight columns.
      {"multi-byte", "-язык", "y", "-язык                      - y\n"},
      {"empty syntax", "", "", "                               - \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatHelpRow(c.syntax, c.text), c.row);
  }
}

// The program's own lines take the same road; a long path is written whole, not cut.
TEST(ConsoleWriterTest, FormattedLinesOfAnyLength) {
  const std::string folder = "/" + std::string(5000, 'd');
  static const struct {
    const char* name;
    // An owned string, because the table is static and must not point into the local folder.
    std::string path;
  } cases[] = {{"short", "/data"}, {"longer than the line buffer", folder}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StdoutOf([&] { WriteConsoleFormat("Product folder <%s>\n", c.path.c_str()); }),
              "Product folder <" + c.path + ">\n");
  }
  // What the C library's stream still holds goes out first.
  EXPECT_EQ(StdoutOf([] {
              // No newline or flush follows, so this text may still sit in stdio's buffer when the
              // next call writes; a writer that went round that buffer would put the two parts in
              // the wrong order.
              std::fputs("buffered ", stdout);
              WriteConsoleText("then whole\n");
            }),
            "buffered then whole\n");
}

// Notifications print from several scanning threads at once: every line must land whole.
TEST(ConsoleWriterTest, LinesOfEightThreadsStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 10000;
  const std::string out = StdoutOf([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is copied, since the loop changes it while the threads run.
      threads.emplace_back([t] {
        const std::string text = "thread " + std::to_string(t) + " reports a line of some length";
        for (int i = 0; i < kLinesEach; ++i) {
          // Each thread rotates through the three printers, so different message kinds compete for
          // the output as well.
          switch (i % 3) {
            case 0:
              BaseAutomodeClient::PrintError(text.c_str());
              break;
            case 1:
              BaseAutomodeClient::PrintWarning(text.c_str());
              break;
            default:
              BaseAutomodeClient::PrintInfo(text.c_str());
          }
        }
      });
    }
    // Joined inside the captured call: StdoutOf restores the descriptor once the body returns, and
    // later lines would miss the pipe.
    for (std::thread& thread : threads) thread.join();
  });
  // 8 threads times 3 words make 24 distinct lines. A set is enough, as the order between threads
  // is free.
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    const std::string text = "thread " + std::to_string(t) + " reports a line of some length";
    for (const char* word : {kErrorWord, kWarningWord, kInfoWord}) expected.insert(word + text);
  }
  const std::vector<std::string> lines = SplitLines(out);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesEach));
  // Broken lines are counted and checked once, so a failure does not print up to 80000 messages.
  int broken = 0;
  for (const std::string& line : lines) broken += expected.count(line) == 1 ? 0 : 1;
  EXPECT_EQ(broken, 0);
}

// The width counts bytes. In "cut" the fixed part takes 27 of 40, the dots 3, and the object's
// last 10 bytes remain. At width 34 only 4 bytes remain, the first is the tail of a two-byte
// character, and 3 are printed. With no room, the fixed part and the dots still appear whole, past
// the width.
TEST(ConsoleProgressTest, TheLineFitsTheWidthAndCutsTheObjectsHead) {
  static const struct {
    const char* name;
    std::uint32_t percent;
    std::uint64_t objects;
    std::uint64_t threats;
    std::string object;
    std::size_t width;
    std::string line;
  } cases[] = {
      {"fits", 42, 1234, 1, "/srv/a", 80, "[42%] 1234 objects, 1 threat: /srv/a"},
      {"threats", 100, 2, 3, "/b", 80, "[100%] 2 objects, 3 threats: /b"},
      {"above 100", 250, 0, 0, "", 80, "[100%] 0 objects, 0 threats: "},
      {"cut", 5, 9, 0, "/very/long/path/to/file", 40, "[5%] 9 objects, 0 threats: ...th/to/file"},
      // The cut never falls inside a character: the partial one is left out too.
      {"cut before a character", 5, 9, 0, "/dir/\xc3\xa9t\xc3\xa9", 34,
       "[5%] 9 objects, 0 threats: ...t\xc3\xa9"},
      {"no room", 5, 9, 0, "/abc", 10, "[5%] 9 objects, 0 threats: ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatProgressLine(c.percent, c.objects, c.threats, c.object, c.width), c.line);
  }
}

}  // namespace
}  // namespace zeph::client::test
