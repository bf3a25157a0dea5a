// Tests of the file channel and the trace file it writes, alone and behind the tracer chain.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "component/oqa/tracer/file_channel.h"
#include "component/oqa/tracer/formatting_channel.h"
#include "component/oqa/tracer/trace_stream.h"
#include "component/oqa/tracer/tracer.h"
#include "quibl/constants.h"
#include "test_support.h"

namespace oqa::tracer {
namespace {

using FileChannel = Object<FileChannelEx, LocatorObjectFactory>;
using Formatter = Object<FormattingChannel, LocatorObjectFactory>;
using Tracer = Object<TracerImpl, LocatorObjectFactory>;

// The pattern must match the whole line, so text before or after the header fails it. The process
// id has to appear twice, in decimal and again as lower-case hex in brackets.
bool IsHeaderLine(const std::string& line) {
  static const std::regex pattern(
      R"(^DZU TRACE FILE\t Time: \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3} PID: \d+ \(0x[0-9a-f]+\)$)");
  return std::regex_match(line, pattern);
}
// Just the four level names that the file tests write are accepted, so a PRN record would fail
// here. The message part may be empty.
bool IsRecordLine(const std::string& line) {
  static const std::regex pattern(R"(^\d\d:\d\d:\d\d\.\d{3}\t0x[0-9a-f]+\t(ERR|WRN|INF|DBG)\t.*$)");
  return std::regex_match(line, pattern);
}
// The trailer's clock stops at seconds, while the header's also has milliseconds.
bool IsTrailerLine(const std::string& line) {
  static const std::regex pattern(R"(^End of trace file, time: \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d$)");
  return std::regex_match(line, pattern);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Cuts at line feeds and keeps empty lines: "a\n\nb\n" gives "a", "" and "b". Text behind the last
// line feed is left out of the result and reported as a failure; empty input gives no lines and
// passes.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "the file does not end in a line feed";
  return lines;
}

// XOR undoes itself, so applying the key again restores the text. The key index counts from the
// first byte passed in, so the caller must pass bytes that start where the channel started its
// key. The key must not be empty, because its size is the divisor.
std::string Descramble(std::string bytes, const std::vector<std::uint8_t>& key) {
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(bytes[i] ^ key[i % key.size()]);
  return bytes;
}

// One section of a trace file: header, empty line, records, trailer; answers the record lines.
std::vector<std::string> CheckSection(const std::vector<std::string>& lines) {
  // An ASSERT macro cannot be used in a function that returns a value, so the check is made once
  // for the report and once more to leave before lines[1] is read.
  EXPECT_GE(lines.size(), 3u);
  if (lines.size() < 3) return {};
  EXPECT_TRUE(IsHeaderLine(lines.front())) << lines.front();
  EXPECT_EQ(lines[1], "");
  EXPECT_TRUE(IsTrailerLine(lines.back())) << lines.back();
  // The channel runs inside the test process, so the header must carry the test's own process id.
  EXPECT_TRUE(lines.front().find("PID: " + std::to_string(getpid()) + " (0x") != std::string::npos);
  // Skips the header and the empty line in front and the trailer at the end; a section of exactly
  // three lines gives an empty list.
  return std::vector<std::string>(lines.begin() + 2, lines.end() - 1);
}

// Widens byte by byte, which is right only for ASCII, where one byte is one UTF-16 unit.
std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

class FileChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = oqa::test::MakeTempFolder("quibl-trace");
    ASSERT_FALSE(dir_.empty());
  }
  // Channels still in the list are released first, since they would otherwise count as live
  // allocations and could still be writing into the folder that is removed last.
  void TearDown() override {
    for (auto* channel : channels_) channel->Release();
    channels_.clear();
    EXPECT_EQ(env_.allocator.live.load(), 0);
    oqa::test::RemoveTempFolder(dir_);
  }
  // The channel goes on the list that TearDown releases, so a test that stops at a failed ASSERT
  // does not leak it. Pass false to get a channel whose writer thread was never started.
  FileChannel* NewChannel(bool start = true) {
    FileChannel* channel = nullptr;
    EXPECT_EQ(CreateObjectNoQuery<FileChannelEx>(&env_.locator, &channel), 0);
    if (channel && start) {
      EXPECT_EQ(channel->StartWriterThread(), 0);
    }
    if (channel) channels_.push_back(channel);
    return channel;
  }
  // Destroys the channel, which drains the ring and writes the trailer.
  void Destroy(FileChannel* channel) {
    // Taken off the list before the release, or TearDown would release the same channel a second
    // time.
    std::erase(channels_, channel);
    channel->Release();
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  // Builds a record by hand, without tracer or formatter. The spans point into the caller's
  // strings, which outlive the call to Write. The answer may stem from an earlier write of the
  // writer thread, so a test that needs a definite result calls Flush first.
  static result_t Put(FileChannelEx* channel, const std::string& prefix, const std::string& text) {
    ChannelRecord record;
    record.prefix = ByteSpan{prefix.data(), prefix.data() + prefix.size()};
    record.message = record.text = ByteSpan{text.data(), text.data() + text.size()};
    return channel->Write(record);
  }
  // A tracer and a formatting channel from the test's locator, not linked yet; the test
  // releases them.
  void NewTracerAndFormatter(Tracer** tracer, Formatter** formatter) {
    // A failed ASSERT here leaves just this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(CreateObjectNoQuery<TracerImpl>(&env_.locator, tracer), 0);
    ASSERT_EQ((*tracer)->InitLock(), 0);
    ASSERT_EQ(CreateObjectNoQuery<FormattingChannel>(&env_.locator, formatter), 0);
    ASSERT_EQ((*formatter)->InitLock(), 0);
  }
  // Links tracer, formatter and file into one chain that writes the levels up to `level`.
  static void Link(Tracer* tracer, Formatter* formatter, FileChannel* file, std::uint32_t level) {
    // Linked from the file end backwards, so the tracer is given a formatter that already has its
    // next channel; a formatter without one answers kFalse and passes nothing on. The level is set
    // last.
    ASSERT_EQ(formatter->SetNextChannel(file), 0);
    ASSERT_EQ(tracer->SetChannel(formatter), 0);
    ASSERT_EQ(tracer->SetLevel(level), 0);
  }
  static result_t Configure(FileChannelEx* channel, const std::string& path,
                            const std::vector<std::uint8_t>& key = {},
                            const char* preamble = nullptr) {
    // The converted name is a local that lives until Configure returns. With the default arguments
    // the key size is 0, which gives a plain file, and there is no preamble.
    const std::u16string name = U16(path);
    return channel->Configure(name.c_str(), preamble, key.data(), key.size());
  }

  // Declared first and so destroyed last, after the folder name and the list of channels.
  oqa::test::TestEnvironment env_;
  std::string dir_;
  std::vector<FileChannel*> channels_;
};

TEST_F(FileChannelTest, TracerChainWritesTheTraceFile) {
  Tracer* tracer = nullptr;
  Formatter* formatter = nullptr;
  ASSERT_NO_FATAL_FAILURE(NewTracerAndFormatter(&tracer, &formatter));
  // The writer thread runs from here on, but no file is open until Configure names one.
  FileChannel* file = NewChannel();
  ITracer* lines = tracer;

  // Before tracing starts: 100 lines wait, the 101st is dropped.
  for (int i = 0; i <= 100; ++i) OQA_TRACE(lines, kTraceInfo) << "early " << i;

  ASSERT_EQ(Configure(file, Path("trace.log")), 0);
  ASSERT_NO_FATAL_FAILURE(Link(tracer, formatter, file, kTraceDebug));
  // The "0x" is part of the text, as std::hex alone adds no prefix.
  OQA_TRACE(lines, kTraceError) << "zph: bl: failed 0x" << std::hex << 0x80000041u;
  OQA_TRACE(lines, kTraceWarning) << "zph: bl: warning";
  OQA_TRACE(lines, kTraceInfo) << u"zph: bl: caf\u00e9";
  OQA_TRACE(lines, kTraceDebug) << "zph: bl: details";
  // This level lies beyond kTraceDebug, the highest one the chain was told to write, so the line
  // must not reach the file.
  OQA_TRACE(lines, kTracePrint) << "not written";

  // Tracer and formatter refer to the file channel down the chain, so they go first. The release
  // in Destroy is then the last one, and the trailer is written before the file is read.
  tracer->Release();
  formatter->Release();
  Destroy(file);

  const auto records = CheckSection(SplitLines(ReadFile(Path("trace.log"))));
  // The 100 early lines that were kept plus the four written after linking; "early 100" and the
  // print line are missing.
  ASSERT_EQ(records.size(), 104u);
  for (const auto& line : records) EXPECT_TRUE(IsRecordLine(line)) << line;
  // The early lines must come out in the order they were made, ahead of the later ones, with
  // "early 0" at index 0 and "early 99" at index 99.
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(records[i].ends_with("\tINF\tearly " + std::to_string(i))) << records[i];
  }
  EXPECT_TRUE(records[100].ends_with("\tERR\tzph: bl: failed 0x80000041")) << records[100];
  EXPECT_TRUE(records[101].ends_with("\tWRN\tzph: bl: warning"));
  EXPECT_TRUE(records[102].ends_with("\tINF\tzph: bl: caf\xC3\xA9"));
  EXPECT_TRUE(records[103].ends_with("\tDBG\tzph: bl: details"));
}

TEST_F(FileChannelTest, ScrambledFileXorsBackToThePlainFile) {
  // With a key of one byte the position does not matter; the next test uses three bytes to check
  // that.
  const std::vector<std::uint8_t> key = {quibl::constants::kEnc1Key};
  FileChannel* plain = NewChannel();
  FileChannel* scrambled = NewChannel();
  ASSERT_EQ(Configure(plain, Path("plain.log"), {}, "preamble"), 0);
  ASSERT_EQ(Configure(scrambled, Path("scrambled.log"), key, "preamble"), 0);
  for (int i = 0; i < 50; ++i) {
    const std::string text =
        "line " + std::to_string(i) + std::string(static_cast<std::size_t>(i) * 7, '.');
    ASSERT_EQ(Put(plain, "P\t", text), 0);
    ASSERT_EQ(Put(scrambled, "P\t", text), 0);
  }
  Destroy(plain);
  Destroy(scrambled);

  const std::string raw = ReadFile(Path("scrambled.log"));
  ASSERT_FALSE(raw.empty());
  // The header starts with "DZU", so the first raw byte is 'D' XORed with the key. The cast gives
  // both sides the type char, which may be signed.
  EXPECT_EQ(raw[0], static_cast<char>('D' ^ quibl::constants::kEnc1Key));
  EXPECT_EQ(raw.find("DZU"), std::string::npos);
  // The two files differ only in the clock digits of header and trailer.
  auto masked = [](const std::string& text) {
    auto lines = SplitLines(text);
    // The list holds pointers so that the lines themselves are changed, not copies of them.
    for (auto* line : {&lines[0], &lines.back()}) {
      for (char& c : *line) {
        if (c >= '0' && c <= '9') c = '0';
      }
    }
    std::string joined;
    for (const auto& line : lines) joined += line + "\n";
    return joined;
  };
  const std::string descrambled = Descramble(raw, key);
  const std::string expected = ReadFile(Path("plain.log"));
  // The clock fields have a fixed width, so the sizes must agree although the times differ.
  ASSERT_EQ(descrambled.size(), expected.size());
  EXPECT_EQ(masked(descrambled), masked(expected));
  const auto lines = SplitLines(descrambled);
  ASSERT_GE(lines.size(), 3u);
  // A preamble stands between the header and the empty line. CheckSection expects the empty line
  // at index 1, so it is not used here.
  EXPECT_EQ(lines[1], "preamble");
  EXPECT_EQ(lines[2], "");
}

TEST_F(FileChannelTest, KeyPositionStartsAgainAtEachOpening) {
  // Three different bytes make the position count: a second section that went on with the old
  // position would begin at key byte firstSection % 3 instead of byte 0.
  const std::vector<std::uint8_t> key = {0x11, 0x22, 0x33};
  FileChannel* channel = NewChannel();
  ASSERT_EQ(Configure(channel, Path("a.log"), key), 0);
  ASSERT_EQ(Put(channel, "", "first section"), 0);
  ASSERT_EQ(Configure(channel, Path("b.log"), key), 0);  // closes a.log with its trailer
  // The size is taken after the switch to b.log, when the trailer is already in a.log, so it marks
  // exactly where the second section will begin.
  const std::size_t firstSection = ReadFile(Path("a.log")).size();
  ASSERT_EQ(Configure(channel, Path("a.log"), key), 0);  // appends a new section
  ASSERT_EQ(Put(channel, "", "second section"), 0);
  Destroy(channel);

  const std::string raw = ReadFile(Path("a.log"));
  ASSERT_GT(raw.size(), firstSection);
  // Each part is cut out and descrambled on its own, which starts the key index at 0 for both.
  const auto first = CheckSection(SplitLines(Descramble(raw.substr(0, firstSection), key)));
  const auto second = CheckSection(SplitLines(Descramble(raw.substr(firstSection), key)));
  EXPECT_EQ(first, std::vector<std::string>{"first section"});
  EXPECT_EQ(second, std::vector<std::string>{"second section"});
}

TEST_F(FileChannelTest, SwitchingFiles) {
  {
    // The inner block closes the stream, so the old content is in the file before the channel
    // opens it.
    std::ofstream old(Path("old.log"));
    old << "old content\n";
  }
  FileChannel* channel = NewChannel();
  ASSERT_EQ(Configure(channel, Path("old.log")), 0);
  ASSERT_EQ(Put(channel, "", "one"), 0);
  const std::u16string same = U16(Path("old.log"));
  // Setting the name already in use must not end the section. Otherwise a trailer and a new header
  // would stand between "one" and "two", and CheckSection would return them as extra records.
  EXPECT_EQ(channel->SetFileName(same.c_str()), 0);  // no reopening
  ASSERT_EQ(Put(channel, "", "two"), 0);
  const std::u16string next = U16(Path("new.log"));
  ASSERT_EQ(channel->SetFileName(next.c_str()), 0);
  ASSERT_EQ(Put(channel, "", "three"), 0);
  types::u16string_t name;
  ASSERT_EQ(channel->GetFileName(&name), 0);
  EXPECT_EQ(std::u16string(name.data(), name.size()), next);
  Destroy(channel);

  auto old = SplitLines(ReadFile(Path("old.log")));
  ASSERT_FALSE(old.empty());
  EXPECT_EQ(old[0], "old content");  // appended behind, never truncated
  // The old line stands before the header, which CheckSection expects first.
  old.erase(old.begin());
  EXPECT_EQ(CheckSection(old), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(CheckSection(SplitLines(ReadFile(Path("new.log")))), std::vector<std::string>{"three"});

  struct stat status {};
  // The channel itself created new.log, while old.log was made by the test, so the mode read here
  // is the one the channel's file got.
  ASSERT_EQ(stat(Path("new.log").c_str(), &status), 0);
  EXPECT_NE(status.st_mode & S_IROTH, 0u);
}

TEST_F(FileChannelTest, UnopenableFileLosesRecordsButNeverHangs) {
  FileChannel* channel = NewChannel();
  static const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing folder", "/missing-folder/trace.log"},
      {"empty name", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty name has to stay empty; joined to the folder it would name the folder itself.
    const std::string path = c.path.empty() ? "" : dir_ + c.path;
    EXPECT_EQ(Configure(channel, path), rc::kFileNotFound);
    Put(channel, "", "lost");  // answers the writer's earlier result, not its own
    // Waits until the writer has dealt with the lost record, so that the next Put is sure to see
    // its failure. Flush answers 0 although the record went nowhere.
    EXPECT_EQ(channel->Flush(), 0);
    EXPECT_TRUE(Failed(Put(channel, "", "lost too")));  // the writer's last write failed
    EXPECT_EQ(channel->Flush(), 0);
  }
  ASSERT_EQ(Configure(channel, Path("later.log")), 0);
  EXPECT_TRUE(Failed(Put(channel, "", "kept")));  // still the failure of the lost records
  // The writer has now written "kept" to the good file, so its last result is a success and the
  // next Put answers 0.
  ASSERT_EQ(channel->Flush(), 0);
  EXPECT_EQ(Put(channel, "", "kept too"), 0);
  Destroy(channel);
  // Both records are in the file, although the Put of the first answered a failure.
  EXPECT_EQ(CheckSection(SplitLines(ReadFile(Path("later.log")))),
            (std::vector<std::string>{"kept", "kept too"}));
}

TEST_F(FileChannelTest, WithoutWriterThreadNothingWaits) {
  FileChannel* channel = NewChannel(/*start=*/false);
  EXPECT_EQ(Configure(channel, Path("never.log")), rc::kNotInitialized);
  EXPECT_EQ(channel->Flush(), rc::kNotInitialized);
  // A record larger than the ring cannot pass without a writer; it is refused, not waited on.
  EXPECT_EQ(Put(channel, "", std::string(FileChannelEx::kRingSize, 'x')), rc::kNotInitialized);
  // The refused Configure must not leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(Path("never.log")));
}

TEST_F(FileChannelTest, FlushHandsEverythingWrittenToTheFile) {
  FileChannel* channel = NewChannel();
  ASSERT_EQ(Configure(channel, Path("flush.log")), 0);
  objptr_t<IChannelFlusher> flusher = QueryInterfaceAs<IChannelFlusher>(channel);
  ASSERT_TRUE(flusher);
  // Collects the lines of all rounds, because the file is read from its start each time: 100 lines
  // after the first flush, 500 after the fifth.
  std::vector<std::string> expected;
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 100; ++i) {
      expected.push_back(std::to_string(round) + "." + std::to_string(i));
      ASSERT_EQ(Put(channel, "", expected.back()), 0);
    }
    ASSERT_EQ(flusher->Flush(), 0);
    // Read while the channel is still open. There is no trailer yet, so the test skips the header
    // and empty line itself instead of calling CheckSection.
    auto lines = SplitLines(ReadFile(Path("flush.log")));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(IsHeaderLine(lines[0]));
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), expected);
  }
}

TEST_F(FileChannelTest, RecordsLargerThanTheRingPassThroughInPieces) {
  FileChannel* channel = NewChannel();
  ASSERT_EQ(Configure(channel, Path("big.log")), 0);
  // One and a half times the ring, so the record cannot fit at once and the writer has to make
  // room while Put is still copying.
  std::string big(3 * FileChannelEx::kRingSize / 2, ' ');
  // The alphabet repeats every 26 bytes, so a shift in the text shows up in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(Put(channel, "<", big), 0);
  // A small record straight after the big one must start on its own line and not end up inside it.
  ASSERT_EQ(Put(channel, "", "after"), 0);
  Destroy(channel);
  EXPECT_EQ(CheckSection(SplitLines(ReadFile(Path("big.log")))),
            (std::vector<std::string>{"<" + big, "after"}));
}

TEST_F(FileChannelTest, BurstFromManyThreadsArrivesCompleteAndInOrder) {
  Tracer* tracer = nullptr;
  Formatter* formatter = nullptr;
  ASSERT_NO_FATAL_FAILURE(NewTracerAndFormatter(&tracer, &formatter));
  FileChannel* file = NewChannel();
  ASSERT_EQ(Configure(file, Path("burst.log"), {quibl::constants::kEnc1Key}), 0);
  ASSERT_NO_FATAL_FAILURE(Link(tracer, formatter, file, kTraceInfo));

  // 8 threads x 400 lines x ~80 bytes: about 250 KB, twice the ring.
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  const std::string padding(48, '=');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, because the loop changes t while the threads start.
    // The rest is captured by reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        OQA_TRACE(static_cast<ITracer*>(tracer), kTraceInfo)
            << "T" << t << " " << i << " " << padding.c_str();
      }
    });
  }
  // The threads use the tracer without a reference of their own, so they must end before it is
  // released.
  for (auto& thread : threads) thread.join();
  tracer->Release();
  formatter->Release();
  Destroy(file);

  const std::string raw = ReadFile(Path("burst.log"));
  // 8 x 400 lines are 3200 records, so this limit asks for a little more than 64 bytes per record
  // on average.
  EXPECT_GT(raw.size(), 200u * 1024u);
  const auto records = CheckSection(SplitLines(Descramble(raw, {quibl::constants::kEnc1Key})));
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kThreads * kLines));
  // Holds the line number expected next from each thread. Threads may mix freely in the file, but
  // the lines of one thread must keep their order.
  std::vector<int> next(kThreads, 0);
  for (const auto& line : records) {
    ASSERT_TRUE(IsRecordLine(line)) << line;
    const std::size_t at = line.find("\tINF\tT");
    ASSERT_NE(at, std::string::npos) << line;
    int t = -1, i = -1;
    char rest[64] = {};
    // The searched text is six characters long, so the scan starts right behind the 'T'. The limit
    // of 63 leaves room for the closing zero in rest, and the 48 padding characters fit.
    ASSERT_EQ(std::sscanf(line.c_str() + at + 6, "%d %d %63s", &t, &i, rest), 3) << line;
    // Checked with ASSERT, because t is used as an index right below.
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(i, next[t]) << line;
    EXPECT_EQ(rest, padding);
    // Set from the number just read rather than counted up, so one missing line gives one failure
    // and not one for each line after it.
    next[t] = i + 1;
  }
}

}  // namespace
}  // namespace oqa::tracer
