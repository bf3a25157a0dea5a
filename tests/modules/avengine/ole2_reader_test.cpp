// The OLE2 reader over compound files written at run time by libgsf's own writer: plain streams
// under their storage paths, VBA module sources decompressed, OLE 1.0 packages unpacked, limits,
// cancellation and malformed files.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "reader_fixtures.h"
#include "reader_test_support.h"

namespace avengine::test {
namespace {

// A document with a plain stream, a VBA project and an embedded package, each holding the sample.
std::string SampleDocument() {
  const std::string sample = TestSample();
  std::string source = "Attribute VB_Name = \"Module1\"\r\nSub AutoOpen()\r\n";
  for (int i = 0; i < 300; ++i) source += "  x = x + \"" + std::to_string(i % 7) + "\"\r\n";
  source += "  ' " + sample + "\r\nEnd Sub\r\n";
  const std::string pcode(37, '\x55');
  return WriteCompoundFile({
      {"WordDocument", std::string(5000, 'w')},
      {"\x05SummaryInformation", "properties"},
      {"Docs/Notes/plain.txt", sample},
      {"Macros/VBA/_VBA_PROJECT", std::string("\xcc\x61\xff\xff\x00", 5)},
      {"Macros/VBA/dir", VbaDir("Module1", static_cast<std::uint32_t>(pcode.size()))},
      {"Macros/VBA/Module1", pcode + OvbaCompress(source)},
      {"ObjectPool/_1234/\x01Ole10Native", OlePackage("eicar.com", sample)},
  });
}

TEST(Ole2ReaderTest, EveryStreamVbaSourceAndPackageIsAChildUnderItsPath) {
  const std::string sample = TestSample();
  const std::string doc = SampleDocument();
  ReaderTestHost host;
  const Drained d = DrainReader("ole2", doc, host);
  ASSERT_TRUE(d.opened);
  EXPECT_EQ(d.format, "ole2");
  EXPECT_EQ(d.end, containers::Step::kEnd);
  SCOPED_TRACE(d.Names());
  const struct {
    const char* name;
    bool holds_sample;
  } cases[] = {
      {"WordDocument", false},
      {"\\x05SummaryInformation", false},  // a control character as \xNN: fit for reports
      {"Docs/Notes/plain.txt", true},
      {"Macros/VBA/Module1", false},  // the stream: p-code and compressed source
      {"Macros/VBA/Module1:source", true},
      {"ObjectPool/_1234/eicar.com", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DrainedChild* child = d.Find(c.name);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->step, containers::Step::kChild);
    EXPECT_EQ(child->bytes.find(sample) != std::string::npos, c.holds_sample);
  }
  EXPECT_EQ(d.Find("ObjectPool/_1234/eicar.com")->bytes, sample);
  EXPECT_EQ(d.Find("Macros/VBA/Module1:source")->bytes.rfind("Attribute VB_Name", 0), 0u);
  EXPECT_EQ(d.Find("ObjectPool/_1234/\x01Ole10Native"), nullptr);
}

TEST(Ole2ReaderTest, VbaSourceSpanningChunksDecompressesWhole) {
  // Several 4 KiB chunks, one of them stored raw (incompressible bytes make the writer's chunk
  // larger than raw, so it is given raw here).
  std::string source;
  for (int i = 0; i < 2000; ++i) source += "Line " + std::to_string(i * 7919 % 1000) + "\r\n";
  std::string packed = OvbaCompress(source);
  std::string raw_chunk(4096, '\0');
  for (std::size_t i = 0; i < raw_chunk.size(); ++i) {
    raw_chunk[i] = static_cast<char>((i * 2654435761u) >> 13);
  }
  packed += std::string("\xff\x3f", 2);  // a raw chunk's header: 4096 bytes as they are
  packed += raw_chunk;
  const std::string doc = WriteCompoundFile({
      {"VBA/_VBA_PROJECT", "x"},
      {"VBA/dir", VbaDir("Big", 0)},
      {"VBA/Big", packed},
  });
  ReaderTestHost host;
  const Drained d = DrainReader("ole2", doc, host);
  ASSERT_TRUE(d.opened);
  const DrainedChild* child = d.Find("VBA/Big:source");
  ASSERT_NE(child, nullptr) << d.Names();
  EXPECT_EQ(child->bytes, source + raw_chunk);
}

TEST(Ole2ReaderTest, LimitsCancellationAndMalformedFiles) {
  const std::string doc = SampleDocument();
  {
    SCOPED_TRACE("a stream larger than the member size is skipped, the rest still given");
    ReaderTestHost host;
    host.engine_limits.member_max = 4096;
    const Drained d = DrainReader("ole2", doc, host);
    ASSERT_TRUE(d.opened);
    const DrainedChild* big = d.Find("WordDocument");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->step, containers::Step::kSkipped);
    EXPECT_EQ(big->limit, ScanLimit::kMemberSize);
    ASSERT_NE(d.Find("Docs/Notes/plain.txt"), nullptr);
    EXPECT_EQ(d.end, containers::Step::kEnd);
  }
  {
    SCOPED_TRACE("the total ends the container");
    ExpectWalkEnds(
        "ole2", doc, [](ReaderTestHost& host) { host.engine_limits.total_max = 6000; },
        containers::Step::kStop, ScanLimit::kTotal);
  }
  {
    SCOPED_TRACE("a cancelled scan stops within a MiB");
    ExpectCancelStops("ole2", WriteCompoundFile({{"Big", std::string(3u << 20, 'b')}}));
  }
  ExpectCutCopiesCorrupt("ole2", doc, {600, doc.size() / 2, doc.size() - 700});
  {
    SCOPED_TRACE("not a compound file");
    ExpectNotOfKind("ole2", "plain text, not a compound file");
  }
}

}  // namespace
}  // namespace avengine::test
