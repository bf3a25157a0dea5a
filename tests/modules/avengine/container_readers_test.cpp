// The readers behind the container table, driven through their interface: the libmspack cabinet
// reader (which the dispatch picks for Quantum folders only, for which no writer exists) on
// cabinets that gcab writes, and which cabinets go to it.
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "container_formats_fixtures.h"
#include "containers/reader.h"

namespace avengine::test {
namespace {

class TestHost final : public containers::Host {
 public:
  const EngineLimits& limits() const override { return limits_; }
  bool Yield() override { return true; }
  std::string Password() override { return {}; }
  ScanLimit Append(containers::Child* child, const void* data, std::size_t n,
                   std::uint64_t) override {
    if (child->bytes.size() + n > limits_.member_max) return ScanLimit::kMemberSize;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    child->bytes.insert(child->bytes.end(), bytes, bytes + n);
    return ScanLimit::kNone;
  }
  EngineLimits limits_;
};

const containers::ReaderKind& Kind(const std::string& name) {
  for (const containers::ReaderKind& kind : containers::Readers()) {
    if (name == kind.name) return kind;
  }
  ADD_FAILURE() << name;
  return containers::Readers()[0];
}

struct Read {
  containers::Step open = containers::Step::kEnd;  // kChild: opened
  std::vector<std::pair<std::string, std::string>> children;
  containers::Step last = containers::Step::kEnd;
};

// The same bytes through a source that does not lend them whole, as the I/O of a large object.
class StreamSource final : public containers::Source {
 public:
  explicit StreamSource(const std::string& bytes)
      : memory_(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) {}
  std::uint64_t size() const override { return memory_.size(); }
  std::int64_t ReadAt(std::uint64_t offset, void* out, std::size_t n) override {
    return memory_.ReadAt(offset, out, n);
  }

 private:
  containers::MemorySource memory_;
};

Read ReadFrom(const std::string& reader, containers::Source& source, TestHost& host) {
  Read out;
  bool password = false;
  auto r = Kind(reader).open(source, host, &out.open, &password);
  if (!r) return out;
  out.open = containers::Step::kChild;
  for (;;) {
    containers::Child child;
    out.last = r->Next(&child);
    if (out.last != containers::Step::kChild) break;
    out.children.emplace_back(child.name, std::string(child.bytes.begin(), child.bytes.end()));
  }
  return out;
}

Read ReadWith(const std::string& reader, const std::string& bytes, TestHost& host) {
  containers::MemorySource source(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                  bytes.size());
  return ReadFrom(reader, source, host);
}

class ContainerReadersTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = oqa::test::MakeTempFolder("avengine-readers"); }
  void TearDown() override { oqa::test::RemoveTempFolder(root_); }

  std::string Cabinet(bool compressed, const std::string& payload) {
    std::vector<std::string> args = {"gcab", "-c"};
    if (compressed) args.push_back("-z");
    args.insert(args.end(), {"out.cab", "eicar.com"});
    const auto cab =
        WithTool(root_ + "/work", {"eicar.com", payload}, args, "out.cab", ToolIo::kFiles);
    EXPECT_TRUE(cab);
    return cab.value_or("");
  }
  std::string root_;
};

TEST_F(ContainerReadersTest, MspackCabinetReaderGivesEachFileAndStopsAtACut) {
  const std::string payload = TestSample() + std::string(20000, 'y');
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "mszip" : "stored");
    const std::string cab = Cabinet(compressed, payload);
    TestHost host;
    const Read whole = ReadWith("cab", cab, host);
    ASSERT_EQ(whole.open, containers::Step::kChild);
    EXPECT_EQ(whole.last, containers::Step::kEnd);
    ASSERT_EQ(whole.children.size(), 1u);
    EXPECT_EQ(whole.children[0].first, "eicar.com");
    EXPECT_EQ(whole.children[0].second, payload);
    const Read cut = ReadWith("cab", cab.substr(0, cab.size() / 2), host);
    EXPECT_TRUE(cut.open == containers::Step::kCorrupt ||
                (cut.children.empty() && cut.last == containers::Step::kCorrupt))
        << static_cast<int>(cut.open) << " " << static_cast<int>(cut.last);
    host.limits_.member_max = 100;
    const Read big = ReadWith("cab", cab, host);
    EXPECT_TRUE(big.children.empty());
    EXPECT_EQ(big.last, containers::Step::kSkipped);
  }
}

TEST_F(ContainerReadersTest, OnlyQuantumCabinetsGoToLibmspack) {
  std::string cab = Cabinet(true, TestSample());
  const auto sniff = [&](const std::string& bytes) {
    return Kind("cab").sniff(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                             bytes.size());
  };
  EXPECT_FALSE(sniff(cab));
  // The first folder's method, after the 36-byte header: 2 is Quantum.
  ASSERT_GT(cab.size(), 44u);
  cab[42] = 2;
  EXPECT_TRUE(sniff(cab));
}

}  // namespace
}  // namespace avengine::test

namespace avengine::test {
namespace {

// A PE image of one section, ending where its section does, and nothing appended.
std::string MinimalPe() {
  std::string pe(0x400, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  pe[0x3c] = 0x40;
  pe.replace(0x40, 4, std::string("PE\0\0", 4));
  pe[0x46] = 1;                        // one section
  pe[0x54] = static_cast<char>(0xe0);  // optional header size
  pe[0x58] = 0x0b;                     // PE32
  pe[0x59] = 0x01;
  pe[0x58 + 92] = 16;  // data directories
  const std::size_t section = 0x58 + 0xe0;
  pe.replace(section, 5, ".text");
  pe[section + 17] = 0x02;  // raw size 0x200
  pe[section + 21] = 0x02;  // raw offset 0x200
  return pe;
}

TEST(LibarchiveSniffTest, SkipsOnlyWhatCannotHoldAContainer) {
  const std::string self = ReadWhole("/bin/true");
  const std::string zip = MakeArchive("zip", "", {{"eicar.com", "harmless"}});
  const struct {
    const char* label;
    std::string bytes;
    bool bids;
  } cases[] = {
      {"plain text", "just some words\nand a second line\n", false},
      {"uuencoded text", "a preamble\nbegin 644 x\n#86)C\n`\nend\n", true},
      {"ar of text", "!<arch>\nnotes.txt/      0  0 0 644  5  `\nhello", true},
      {"executable as linked", self, false},
      {"executable with an archive appended", self + zip, true},
      {"executable whose headers claim more than it holds", self.substr(0, self.size() - 64), true},
      {"pe as linked", MinimalPe(), false},
      {"pe with an archive appended", MinimalPe() + zip, true},
      {"binary", std::string("\x01\x02\x03\x00zz", 6), true},
  };
  const containers::ReaderKind& kind = Kind("libarchive");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto* head = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    EXPECT_EQ(kind.sniff(head, std::min<std::size_t>(c.bytes.size(), 4096), c.bytes.size()),
              c.bids);
  }
}

// Bytes of no pattern, the same on every run.
std::string Noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xff);
  return out;
}

// A tar block of no pattern whose checksum field holds the sum of its bytes, taken unsigned or
// (as some writers did) signed: then its bytes are small but for a few of 128 and more.
std::string NoiseWithTarChecksum(bool signed_sum = false) {
  std::string block = Noise(512, 7);
  if (signed_sum) {
    for (std::size_t i = 0; i < block.size(); ++i) {
      block[i] = static_cast<char>(i % 97 == 5 ? 0xf0 : block[i] & 0x3f);
    }
  }
  block.replace(148, 8, 8, ' ');
  int sum = 0;
  for (const char c : block) {
    sum +=
        signed_sum ? static_cast<int>(static_cast<std::int8_t>(c)) : static_cast<std::uint8_t>(c);
  }
  char field[9];
  std::snprintf(field, sizeof field, "%06o", static_cast<unsigned>(sum));
  block.replace(148, 7, std::string(field, 6) + '\0');
  return block + Noise(1024, 8);
}

// An lha archive of one stored member ("-lh0-", a level-0 header) and its end mark.
std::string LhaArchive(const std::string& name, const std::string& data) {
  std::uint16_t crc = 0;  // CRC-16 of the member's bytes, low bit first, polynomial 0xa001
  for (const char c : data) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xa001 : crc >> 1;
  }
  const auto le = [](std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
  };
  const auto size = static_cast<std::uint32_t>(data.size());
  std::string header = "-lh0-" + le(size, 4) + le(size, 4) + le(0x5a8e6000, 4) + '\x20' + '\0' +
                       static_cast<char>(name.size()) + name + le(crc, 2);
  unsigned sum = 0;
  for (const char c : header) sum += static_cast<std::uint8_t>(c);
  return std::string(1, static_cast<char>(header.size())) + static_cast<char>(sum & 0xff) + header +
         data + std::string(1, '\0');
}

// The libarchive reader sets nothing up for bytes in memory that none of its formats or filters
// could bid on. Whatever the gate lets through or stops, the reader gives the same as over a
// source that does not lend its bytes whole, where nothing is gated.
TEST(LibarchiveGateTest, OpensEveryContainerAsBeforeAndSkipsOnlyWhatNoBidderTakes) {
  const Member sample{"eicar.com", TestSample()};
  const Member notes{"notes.txt", "nothing to see\n"};
  const std::string zip = WriteArchive("zip", {}, "", {sample});
  const std::string tar = WriteArchive("ustar", {}, "", {sample, notes});
  const std::string noise = Noise(16384, 1);
  std::string noise_with_uu = noise;
  noise_with_uu.replace(5000, 28, "\nbegin 644 data\n#86)C\n`\nend\n");
  const struct {
    const char* label;
    std::string bytes;
    bool may_read;
  } cases[] = {
      {"zip", zip, true},
      {"zip after noise (its directory at the end)", Noise(3000, 2) + zip, true},
      {"7z", WriteArchive("7zip", {}, "", {sample}), true},
      {"tar ustar", tar, true},
      {"tar v7", WriteArchive("v7tar", {}, "", {sample}), true},
      {"tar gnu", WriteArchive("gnutar", {}, "", {sample}), true},
      {"tar end mark only", std::string(1024, '\0'), true},
      {"noise whose first block checks as tar", NoiseWithTarChecksum(), true},
      {"noise whose first block checks as tar by its signed sum", NoiseWithTarChecksum(true), true},
      {"cpio odc", WriteArchive("odc", {}, "", {sample}), true},
      {"cpio newc", WriteArchive("newc", {}, "", {sample}), true},
      {"ar", WriteArchive("argnu", {}, "", {sample}), true},
      {"xar", WriteArchive("xar", {}, "", {sample}), true},
      {"warc", WriteArchive("warc", {}, "", {sample}), true},
      {"iso9660", WriteArchive("iso9660", {}, "", {sample}), true},
      {"tar.gz", WriteArchive("ustar", {"gzip"}, "", {sample}), true},
      {"tar.bz2", WriteArchive("ustar", {"bzip2"}, "", {sample}), true},
      {"tar.xz", WriteArchive("ustar", {"xz"}, "", {sample}), true},
      {"tar.lzma", WriteArchive("ustar", {"lzma"}, "", {sample}), true},
      {"tar.lz", WriteArchive("ustar", {"lzip"}, "", {sample}), true},
      {"tar.zst", WriteArchive("ustar", {"zstd"}, "", {sample}), true},
      {"tar.lz4", WriteArchive("ustar", {"lz4"}, "", {sample}), true},
      {"tar.Z", WriteArchive("ustar", {"compress"}, "", {sample}), true},
      {"tar.gz uuencoded", WriteArchive("ustar", {"gzip", "uuencode"}, "", {sample}), true},
      {"xz stream of noise", WriteArchive("raw", {"xz"}, "", {{"data", noise}}), true},
      {"tar inside tar.gz", WriteArchive("ustar", {"gzip"}, "", {{"inner.tar", tar}}), true},
      {"uuencoded lines inside noise", noise_with_uu, true},
      {"noise after a pe head", "MZ" + noise, true},
      {"lha", LhaArchive("eicar.com", sample.bytes), true},
      {"noise after gzip's magic", "\x1f\x8b" + noise, true},
      {"noise after compress's magic", "\x1f\x9d" + noise, true},
      {"noise after gzip's first byte alone", "\x1f\x01" + noise, false},
      {"noise with an lha method's first dash only", "ab-x" + noise, false},
      {"noise with lha's dashes about another method", "ab-xyz-" + noise, false},
      {"noise, small", Noise(200, 3), false},
      {"noise", noise, false},
      {"noise past the iso9660 system area", Noise(60000, 11), false},
      {"noise of one byte", std::string(1, '\x80'), false},
      {"zeros but the first byte", std::string(1, '\x01') + std::string(600, '\0'), false},
      {"a zip's first bytes only", zip.substr(0, 1) + Noise(4000, 13), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    EXPECT_EQ(containers::LibarchiveMayRead(bytes, c.bytes.size()), c.may_read);
    TestHost host;
    const Read gated = ReadWith("libarchive", c.bytes, host);
    StreamSource stream(c.bytes);
    const Read ungated = ReadFrom("libarchive", stream, host);
    EXPECT_EQ(gated.open, ungated.open);
    EXPECT_EQ(gated.children, ungated.children);
    EXPECT_EQ(gated.last, ungated.last);
    if (!c.may_read) {
      EXPECT_EQ(ungated.open, containers::Step::kEnd);
    }
  }
  // The hand-made lha archive is one the reader opens: the gate let a real member through.
  TestHost host;
  const Read lha = ReadWith("libarchive", LhaArchive("eicar.com", sample.bytes), host);
  ASSERT_EQ(lha.children.size(), 1u);
  EXPECT_EQ(lha.children[0].first, "eicar.com");
  EXPECT_EQ(lha.children[0].second, sample.bytes);
}

// The sniffs' text search finds what a plain search finds: texts at every place of short and
// longer bytes, the pair that starts them standing alone, and texts cut short by the end.
TEST(ByteSearchTest, HasTextAgreesWithAPlainSearch) {
  const std::string texts[] = {"%PDF-", "begin", "ab"};
  // Sizes about one and two whole steps of the wide compare, which passes 64 bytes at a time.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{33}, std::size_t{34},
        std::size_t{64}, std::size_t{65}, std::size_t{66}, std::size_t{100}, std::size_t{130}}) {
    for (const std::string& text : texts) {
      for (std::size_t at = 0; at <= size + 1; ++at) {
        std::string bytes = Noise(size, static_cast<std::uint32_t>(at + 40));
        if (at < size) bytes.replace(at, std::min(text.size(), size - at), text);
        if (at % 2 == 1 && at + 2 < size) bytes.replace(at + 1, 2, text.substr(0, 2));  // a pair
        const bool plain =
            std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
        EXPECT_EQ(containers::HasText(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                      bytes.size(), text.c_str(), text.size()),
                  plain)
            << size << " " << text << " at " << at;
      }
    }
  }
}

// The pair search gives the same first place at each compare width: pairs at every place about
// the ends of one and two stretches, a first byte alone, and the pair split by the end.
TEST(ByteSearchTest, EveryCompareWidthFindsTheFirstPair) {
  std::vector<std::size_t> widths = {16};
  if (containers::WidePairSearch()) widths.push_back(32);
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{2}, std::size_t{33}, std::size_t{64}, std::size_t{65},
        std::size_t{66}, std::size_t{129}, std::size_t{200}}) {
    for (std::size_t at = 0; at <= size; ++at) {
      std::string bytes = Noise(size, static_cast<std::uint32_t>(at + 7));
      std::replace(bytes.begin(), bytes.end(), 'q', 'r');
      if (at + 1 < size) bytes.replace(at, 2, "qz");
      if (at >= 3) bytes[at - 3] = 'q';      // a first byte alone before the pair
      if (size != 0) bytes[size - 1] = 'q';  // the pair cut off by the end
      const auto* d = reinterpret_cast<const std::uint8_t*>(bytes.data());
      const std::size_t plain = bytes.find("qz");
      for (const std::size_t width : widths) {
        const std::uint8_t* found = containers::FindPairOfWidth(d, size, 'q', 'z', width);
        EXPECT_EQ(found ? static_cast<std::size_t>(found - d) : std::string::npos, plain)
            << size << " at " << at << " width " << width;
      }
    }
  }
}

// The gate's searches find their marks at any place, across every stretch the bytes are compared
// in and up to the last byte; a mark cut short by the end is none.
TEST(LibarchiveGateTest, MarksAreFoundWhereverTheyStand) {
  const std::string marks[] = {"begin", std::string("PK\x05\x06", 4)};
  for (const std::size_t size : {std::size_t{77}, std::size_t{16383}, std::size_t{16384}}) {
    const std::string noise = Noise(size, 1);
    const auto* plain = reinterpret_cast<const std::uint8_t*>(noise.data());
    ASSERT_FALSE(containers::LibarchiveMayRead(plain, noise.size())) << size;
    for (const std::string& mark : marks) {
      for (const std::size_t at :
           {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{31},
            std::size_t{32}, std::size_t{33}, std::size_t{63}, size - 32 - mark.size(),
            size - 1 - mark.size(), size - mark.size()}) {
        SCOPED_TRACE(testing::Message() << size << " " << mark.substr(0, 2) << " at " << at);
        std::string bytes = noise;
        bytes.replace(at, mark.size(), mark);
        const auto* d = reinterpret_cast<const std::uint8_t*>(bytes.data());
        EXPECT_TRUE(containers::LibarchiveMayRead(d, bytes.size()));
      }
      std::string cut = noise;
      cut.replace(size - mark.size() + 1, mark.size() - 1, mark.substr(0, mark.size() - 1));
      EXPECT_FALSE(containers::LibarchiveMayRead(reinterpret_cast<const std::uint8_t*>(cut.data()),
                                                 cut.size()))
          << size << " " << mark.substr(0, 2);
    }
  }
}

}  // namespace
}  // namespace avengine::test
