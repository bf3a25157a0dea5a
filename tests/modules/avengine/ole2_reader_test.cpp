// The OLE2 reader over compound files written at run time by libgsf's own writer: plain streams
// under their storage paths, VBA module sources decompressed, OLE 1.0 packages unpacked, limits,
// cancellation and malformed files.
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "reader_test_support.h"

namespace avengine::test {
namespace {

void PutU16(std::string* s, unsigned v) {
  s->push_back(static_cast<char>(v & 0xff));
  s->push_back(static_cast<char>((v >> 8) & 0xff));
}
void PutU32(std::string* s, std::uint32_t v) {
  PutU16(s, v & 0xffff);
  PutU16(s, v >> 16);
}

// The VBA project compression, greedy: the longest back-reference the chunk position allows.
std::string OvbaCompress(const std::string& in) {
  std::string out(1, '\x01');
  for (std::size_t start = 0; start < in.size(); start += 4096) {
    const std::size_t end = std::min(in.size(), start + 4096);
    std::string data;
    std::size_t pos = start;
    while (pos < end) {
      const std::size_t flag_at = data.size();
      data.push_back('\0');
      std::uint8_t flags = 0;
      for (int bit = 0; bit < 8 && pos < end; ++bit) {
        const std::size_t done = pos - start;
        unsigned bits = 4;
        while ((std::size_t{1} << bits) < done) ++bits;
        const std::size_t max_len = (0xffffu >> bits) + 3;
        std::size_t best_len = 0, best_off = 0;
        for (std::size_t off = 1; off <= done; ++off) {
          std::size_t len = 0;
          while (len < max_len && pos + len < end && in[pos + len] == in[pos + len - off]) ++len;
          if (len > best_len) best_len = len, best_off = off;
        }
        if (best_len >= 3) {
          flags |= static_cast<std::uint8_t>(1u << bit);
          PutU16(&data, static_cast<unsigned>(((best_off - 1) << (16 - bits)) | (best_len - 3)));
          pos += best_len;
        } else {
          data.push_back(in[pos++]);
        }
      }
      data[flag_at] = static_cast<char>(flags);
    }
    PutU16(&out, 0xb000u | static_cast<unsigned>(data.size() + 2 - 3));
    out += data;
  }
  return out;
}

// A VBA project's module table naming one module whose source begins at offset.
std::string VbaDir(const std::string& module, std::uint32_t offset) {
  std::string d;
  auto record = [&](unsigned id, const std::string& data) {
    PutU16(&d, id);
    PutU32(&d, static_cast<std::uint32_t>(data.size()));
    d += data;
  };
  record(0x0001, std::string("\x01\x00\x00\x00", 4));  // system kind
  PutU16(&d, 0x0009);                                   // version: reserved size, then 6 bytes
  PutU32(&d, 4);
  d += std::string("\x01\x00\x00\x00\x02\x00", 6);
  record(0x000f, std::string("\x01\x00", 2));  // module count
  record(0x0013, std::string("\xff\xff", 2));  // cookie
  record(0x0019, module);
  record(0x001a, "ignored-" + module);
  std::string unicode;
  for (char c : module) unicode += std::string{c, '\0'};
  record(0x0032, unicode);
  std::string off;
  PutU32(&off, offset);
  record(0x0031, off);
  record(0x002b, "");
  record(0x0010, "");
  return OvbaCompress(d);
}

// An OLE 1.0 package holding a file under label.
std::string OlePackage(const std::string& label, const std::string& bytes) {
  std::string body;
  PutU16(&body, 2);
  body += label + '\0';
  body += "C:\\Users\\x\\" + label + '\0';
  PutU32(&body, 0x00030000);
  const std::string temp = "C:\\Temp\\" + label + '\0';
  PutU32(&body, static_cast<std::uint32_t>(temp.size()));
  body += temp;
  PutU32(&body, static_cast<std::uint32_t>(bytes.size()));
  body += bytes;
  std::string stream;
  PutU32(&stream, static_cast<std::uint32_t>(body.size()));
  return stream + body;
}

// A compound file written by libgsf: stream paths ("A/B/name") and their bytes.
std::string WriteCompoundFile(const std::map<std::string, std::string>& streams) {
  gsf_init();
  GsfOutput* sink = gsf_output_memory_new();
  GsfOutfile* root = gsf_outfile_msole_new(sink);
  std::map<std::string, GsfOutfile*> dirs{{"", root}};
  std::function<GsfOutfile*(const std::string&)> dir_of = [&](const std::string& path) {
    auto it = dirs.find(path);
    if (it != dirs.end()) return it->second;
    const std::size_t slash = path.rfind('/');
    GsfOutfile* parent = dir_of(slash == std::string::npos ? "" : path.substr(0, slash));
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    GsfOutfile* d = GSF_OUTFILE(gsf_outfile_new_child(parent, leaf.c_str(), TRUE));
    dirs[path] = d;
    return d;
  };
  for (const auto& [path, bytes] : streams) {
    const std::size_t slash = path.rfind('/');
    GsfOutfile* parent = dir_of(slash == std::string::npos ? "" : path.substr(0, slash));
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    GsfOutput* s = gsf_outfile_new_child(parent, leaf.c_str(), FALSE);
    EXPECT_TRUE(gsf_output_write(s, bytes.size(), reinterpret_cast<const guint8*>(bytes.data())));
    gsf_output_close(s);
    g_object_unref(s);
  }
  // Storages close innermost first; the root closes the sink with it.
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
    gsf_output_close(GSF_OUTPUT(it->second));
    g_object_unref(it->second);
  }
  const std::string out(
      reinterpret_cast<const char*>(gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink))),
      static_cast<std::size_t>(gsf_output_size(sink)));
  g_object_unref(sink);
  return out;
}

// A document with a plain stream, a VBA project and an embedded package, each holding the sample.
std::string SampleDocument() {
  const std::string sample = TestSample();
  std::string source = "Attribute VB_Name = \"Module1\"\r\nSub AutoOpen()\r\n";
  for (int i = 0; i < 300; ++i) source += "  x = x + \"" + std::to_string(i % 7) + "\"\r\n";
  source += "  ' " + sample + "\r\nEnd Sub\r\n";
  const std::string pcode(37, '\x55');
  return WriteCompoundFile({
      {"WordDocument", std::string(5000, 'w')},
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
  PutU16(&packed, 0x3000u | 4095u);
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
    ReaderTestHost host;
    host.engine_limits.total_max = 6000;
    const Drained d = DrainReader("ole2", doc, host);
    ASSERT_TRUE(d.opened);
    EXPECT_EQ(d.end, containers::Step::kStop);
    EXPECT_EQ(d.end_limit, ScanLimit::kTotal);
  }
  {
    SCOPED_TRACE("a cancelled scan stops within a MiB");
    const std::string big = WriteCompoundFile({{"Big", std::string(3u << 20, 'b')}});
    ReaderTestHost host;
    host.cancel_at_yield = 1;
    const Drained d = DrainReader("ole2", big, host);
    ASSERT_TRUE(d.opened);
    EXPECT_EQ(d.end, containers::Step::kCancelled);
  }
  for (const std::size_t keep : {std::size_t{600}, doc.size() / 2, doc.size() - 700}) {
    SCOPED_TRACE("truncated to " + std::to_string(keep));
    ReaderTestHost host;
    const Drained d = DrainReader("ole2", doc.substr(0, keep), host);
    if (!d.opened) {
      EXPECT_EQ(d.failure, containers::Step::kCorrupt);
    } else {
      EXPECT_EQ(d.end, containers::Step::kCorrupt) << d.Names();
    }
  }
  {
    SCOPED_TRACE("not a compound file");
    const containers::ReaderKind* kind = FindReader("ole2");
    ASSERT_NE(kind, nullptr);
    const std::string text = "plain text, not a compound file";
    EXPECT_FALSE(kind->sniff(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                             text.size()));
    containers::MemorySource source(reinterpret_cast<const std::uint8_t*>(text.data()),
                                    text.size());
    containers::Step failure = containers::Step::kChild;
    bool password = true;
    ReaderTestHost host;
    EXPECT_EQ(kind->open(source, host, &failure, &password), nullptr);
    EXPECT_EQ(failure, containers::Step::kEnd);
    EXPECT_FALSE(password);
  }
}

}  // namespace
}  // namespace avengine::test
