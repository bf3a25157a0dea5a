// The readers behind the container table, driven through their interface: the libmspack cabinet
// reader (which the dispatch picks for Quantum folders only, for which no writer exists) on
// cabinets that gcab writes, and which cabinets go to it.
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

Read ReadWith(const std::string& reader, const std::string& bytes, TestHost& host) {
  containers::MemorySource source(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                  bytes.size());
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
  pe[0x46] = 1;     // one section
  pe[0x54] = static_cast<char>(0xe0);  // optional header size
  pe[0x58] = 0x0b;  // PE32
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

}  // namespace
}  // namespace avengine::test
