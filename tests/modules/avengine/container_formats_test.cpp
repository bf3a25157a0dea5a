// Every container format the engine opens, each written at run time by its own writer and holding
// the test sample: nested once in a second format it is detected on the right child, and a
// truncated copy is reported corrupted; the limits name the object they left out.
#include <functional>

#include "container_formats_fixtures.h"
#include "modules/api/avengine/engine_init.h"

namespace avengine::test {
namespace {

using Builder = std::function<std::optional<std::string>(const std::string& work, const Member&)>;

// One row of the format table: how to make the container, and what the engine must call it and the
// sample inside. Both table-driven tests walk the same rows, so a new format is covered by adding
// one.
struct FormatCase {
  const char* label;
  // Gets a scratch folder, which the tool-run builders empty and fill; nullopt means that the
  // writer failed.
  Builder build;
  // Filters show in it in the order they were applied: gzip, then uuencode over a tar is
  // "tar.gz.uu".
  const char* archive_name;  // the archive event's name of the container
  // Not always the name that was written: the single-stream rows expect "data", and plain iso9660
  // without its name extensions gives "EICAR.COM".
  const char* child;         // the sample's name inside it
  bool ends_marked = true;   // false: nothing marks the end, a cut copy reads as a shorter one
};

// The sample comes first and a harmless second member follows, so a detection must land on the
// right child. The lambda keeps the format and options as bare pointers, so pass string literals
// or others that outlive the table.
Builder La(const char* format, std::vector<std::string> filters = {}, const char* options = "") {
  return [=](const std::string&, const Member& m) -> std::optional<std::string> {
    return WriteArchive(format, filters, options, {m, {"notes.txt", "nothing to see\n"}});
  };
}

// A compressed stream holds one member only.
Builder LaRaw(const char* filter) {
  return [=](const std::string&, const Member& m) -> std::optional<std::string> {
    return WriteArchive("raw", {filter}, "", {m});
  };
}

Builder Tool(std::vector<std::string> args, std::string made, ToolIo io = ToolIo::kFiles) {
  return
      [=](const std::string& work, const Member& m) { return WithTool(work, m, args, made, io); };
}

// Filled on the first call and shared by the tests after that. Filling it runs no writer or tool;
// that happens when a test calls a row's builder.
const std::vector<FormatCase>& Cases() {
  static const std::vector<FormatCase> cases = {
      {"zip deflate", La("zip"), "zip", "eicar.com"},
      {"zip store", La("zip", {}, "zip:compression=store"), "zip", "eicar.com"},
      {"7z lzma", La("7zip"), "7z", "eicar.com"},
      {"7z lzma2", La("7zip", {}, "7zip:compression=lzma2"), "7z", "eicar.com"},
      {"7z bzip2", La("7zip", {}, "7zip:compression=bzip2"), "7z", "eicar.com"},
      {"7z deflate", La("7zip", {}, "7zip:compression=deflate"), "7z", "eicar.com"},
      {"7z ppmd", La("7zip", {}, "7zip:compression=ppmd"), "7z", "eicar.com"},
      {"7z copy", La("7zip", {}, "7zip:compression=store"), "7z", "eicar.com"},
      {"cpio odc", La("odc"), "cpio", "eicar.com"},
      {"cpio newc", La("newc"), "cpio", "eicar.com"},
      {"cpio bin", Tool({"cpio", "-o", "--quiet", "-H", "bin"}, "out.cpio", ToolIo::kListStdin),
       "cpio", "eicar.com"},
      {"cpio crc", Tool({"cpio", "-o", "--quiet", "-H", "crc"}, "out.cpio", ToolIo::kListStdin),
       "cpio", "eicar.com"},
      {"ar gnu", La("argnu"), "ar", "eicar.com"},
      {"ar bsd", La("arbsd"), "ar", "eicar.com"},
      {"iso9660", La("iso9660", {}, "iso9660:!rockridge,iso9660:!joliet"), "iso9660", "EICAR.COM"},
      {"iso9660 rock ridge", La("iso9660"), "iso9660", "eicar.com"},
      {"xar", La("xar"), "xar", "eicar.com"},
      {"warc", La("warc"), "warc", "eicar.com"},
      {"tar ustar", La("ustar"), "tar", "eicar.com"},
      {"tar pax", La("pax"), "tar", "eicar.com"},
      {"tar gnu", La("gnutar"), "tar", "eicar.com"},
      {"tar v7", La("v7tar"), "tar", "eicar.com"},
      {"tar.gz", La("ustar", {"gzip"}), "tar.gz", "eicar.com"},
      {"tar.bz2", La("ustar", {"bzip2"}), "tar.bz2", "eicar.com"},
      {"tar.xz", La("ustar", {"xz"}), "tar.xz", "eicar.com"},
      {"tar.lzma", La("ustar", {"lzma"}), "tar.lzma", "eicar.com"},
      {"tar.lz", La("ustar", {"lzip"}), "tar.lz", "eicar.com"},
      {"tar.zst", La("ustar", {"zstd"}), "tar.zst", "eicar.com"},
      {"tar.lz4", La("ustar", {"lz4"}), "tar.lz4", "eicar.com"},
      {"tar.Z", La("ustar", {"compress"}), "tar.Z", "eicar.com"},
      {"tar uuencoded", La("ustar", {"uuencode"}), "tar.uu", "eicar.com"},
      {"tar.gz uuencoded", La("ustar", {"gzip", "uuencode"}), "tar.gz.uu", "eicar.com"},
      {"gzip stream", LaRaw("gzip"), "gz", "data"},
      {"bzip2 stream", LaRaw("bzip2"), "bz2", "data"},
      {"xz stream", LaRaw("xz"), "xz", "data"},
      {"lzip stream", LaRaw("lzip"), "lz", "data"},
      {"lz4 stream", Tool({"lz4", "-q", "eicar.com", "out.lz4"}, "out.lz4"), "lz4", "data"},
      {"compress stream", Tool({"compress", "-f", "eicar.com"}, "eicar.com.Z"), "Z", "data", false},
      {"uuencoded file", Tool({"uuencode", "eicar.com", "eicar.com"}, "out.uu", ToolIo::kToStdout),
       "uu", "data"},
      {"cab mszip", Tool({"gcab", "-c", "-z", "out.cab", "eicar.com"}, "out.cab"), "cab",
       "eicar.com"},
      {"cab stored", Tool({"gcab", "-c", "out.cab", "eicar.com"}, "out.cab"), "cab", "eicar.com"},
      {"szdd", Tool({"mscompress", "eicar.com"}, "eicar.com_"), "szdd", "data"},
      {"kwaj",
       [](const std::string&, const Member& m) -> std::optional<std::string> {
         // The stem and extension go into the header, so this child has a real name where the szdd
         // one is "data".
         return MakeKwaj("eicar", "com", m.bytes);
       },
       "kwaj", "eicar.com"},
      {"chm",
       [](const std::string&, const Member& m) -> std::optional<std::string> {
         // The sample goes second, so its entry has a content offset of 13, the length of the page
         // before it, and a reader that ignored offsets would miss it.
         return MakeChm({{"index.html", "<html></html>"}, m});
       },
       "chm", "eicar.com"},
  };
  return cases;
}

// Each test gets a fresh folder, rules and an engine with the default limits. The rules and the
// config have to be in place before the engine is made; a test that needs other limits sets its
// config and makes the engine again.
class ContainerFormatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = oqa::test::MakeTempFolder("avengine-formats");
    bases_.folder = root_ + "/bases";
    bases_.files["rules/test.yar"] = TestRule();
    bases_.Write();
    UseConfig("<config/>");
    engine_.Make(bases_.folder, "");
  }
  void TearDown() override {
    // Tests here replace the config, so the plain one is put back for whatever runs next.
    UseConfig("<config/>");
    oqa::test::RemoveTempFolder(root_);
  }

  // Writes the bytes under the test's folder and scans them in a new context that reports to the
  // caller's locator. The calls come back as a copy, in the order recorded.
  std::vector<Call> Scan(const std::string& name, const std::string& bytes,
                         RecordingLocator& locator) {
    const std::string path = root_ + "/" + name;
    WriteFile(path, bytes);
    auto context = engine_.Context(&locator);
    auto io = OpenCounting(path, nullptr);
    const ScanIoSettings settings = MakeScanSettings(path);
    // Corrupted and limited containers are expected to return kOk as well: what went wrong is told
    // by events, not by the result.
    EXPECT_EQ(context->ScanIo(io.get(), &settings), oqa::rc::kOk);
    locator.ExpectAllCompleted();
    return locator.calls();
  }

  std::string root_;
  BasesFolder bases_;
  EngineUnderTest engine_;
};

// The path must match exactly, so an event on a child does not count for its container.
bool HasEvent(const std::vector<Call>& calls, std::uint32_t event, const std::string& path) {
  for (const Call& c : calls) {
    if (c.kind == CallKind::kEvent && c.event == event && c.path == path) return true;
  }
  return false;
}

TEST_F(ContainerFormatsTest, EachFormatNestedInAnotherIsDetectedOnItsChild) {
  int n = 0;
  for (const FormatCase& c : Cases()) {
    SCOPED_TRACE(c.label);
    const std::optional<std::string> inner = c.build(root_ + "/work", {"eicar.com", TestSample()});
    ASSERT_TRUE(inner) << "the writer failed";
    // Nested once: in a zip, and a zip in a gzip-compressed tar.
    const bool zip = std::string(c.archive_name) == "zip";
    const std::string outer = zip ? MakeArchive("ustar", "gzip", {{"inner.bin", *inner}})
                                  : MakeArchive("zip", "", {{"inner.bin", *inner}});
    const std::string name = "outer" + std::to_string(n++);
    RecordingLocator locator;
    const std::vector<Call> calls = Scan(name, outer, locator);
    const std::string top = root_ + "/" + name;
    const auto detections = locator.Detections();
    EXPECT_EQ(detections.size(), 1u);
    // Goes on to the next format instead of ending the test, and keeps the lines below from
    // reading an empty list.
    if (detections.empty()) continue;
    // Each level adds "//" and a name: the first row gives outer0//inner.bin//eicar.com under the
    // test's folder.
    EXPECT_EQ(detections[0].first, top + "//inner.bin//" + c.child);
    EXPECT_EQ(detections[0].second.name, "Test.EICAR");
    std::vector<std::string> archives;
    for (const Call& call : calls) {
      if (call.kind == CallKind::kEvent && call.event == kEventArchive) {
        archives.push_back(call.archive_name);
        if (call.path == top + "//inner.bin") {
          EXPECT_EQ(call.archive_name, c.archive_name);
        }
      }
      EXPECT_NE(call.event, kEventCorrupted) << call.path;
    }
    // One event for each of the two containers. A compressed tar therefore counts as one, not as a
    // stream with a tar inside.
    EXPECT_EQ(archives.size(), 2u);
  }
}

// Cut inside the sample where it is stored as it is, else halfway.
std::string Truncated(const std::string& bytes) {
  // Twenty bytes of the sample are enough to find it stored. In a plain ustar the data starts at
  // 512, so 522 bytes are kept and the member breaks off after ten of its own; a compressed copy
  // has no match and is halved.
  const std::size_t at = bytes.find(TestSample().substr(0, 20));
  return bytes.substr(0, at != std::string::npos ? at + 10 : bytes.size() / 2);
}

TEST_F(ContainerFormatsTest, TruncatedCopiesAreCorrupted) {
  int n = 0;
  for (const FormatCase& c : Cases()) {
    SCOPED_TRACE(c.label);
    if (!c.ends_marked) continue;
    // The padding makes the member over 4000 bytes long, so a cut ten bytes into a stored one
    // leaves nearly all of it missing.
    const std::optional<std::string> whole =
        c.build(root_ + "/work", {"eicar.com", TestSample() + std::string(4000, 'x')});
    ASSERT_TRUE(whole) << "the writer failed";
    const std::string name = "cut" + std::to_string(n++);
    RecordingLocator locator;
    const std::vector<Call> calls = Scan(name, Truncated(*whole), locator);
    EXPECT_TRUE(HasEvent(calls, kEventCorrupted, root_ + "/" + name));
    EXPECT_TRUE(locator.Detections().empty());
  }
}

}  // namespace
}  // namespace avengine::test

namespace avengine::test {
namespace {

// Each limit leaves the sample's member out: never as clean without its event, which names the
// limit and the object it left out.
TEST_F(ContainerFormatsTest, EachLimitNamesWhatItLeftOut) {
  const std::string sample = TestSample();
  // The sample lies two containers deep: with a depth of 1 the zip is opened, but b.tar.gz inside
  // it is not.
  const std::string nested =
      MakeArchive("zip", "", {{"b.tar.gz", MakeArchive("ustar", "gzip", {{"eicar.com", sample}})}});
  const struct {
    const char* label;
    const char* config;
    std::string archive;
    ScanLimit limit;
    // Empty for the members limit, where the container itself is named and not a member.
    const char* object;  // below the top
    // Empty in every row: the event is raised on the scanned file even when the object left out
    // lies below it.
    const char* event_on;
  } cases[] = {
      {"depth", "<config><archives depth=\"1\"/></config>", nested, ScanLimit::kDepth, "//b.tar.gz",
       ""},
      {"members", "<config><archives membersMax=\"1\"/></config>",
       MakeArchive("zip", "", {{"notes.txt", "plain"}, {"eicar.com", sample}}), ScanLimit::kMembers,
       "", ""},
      {"member size", "<config><archives memberMax=\"40\"/></config>",
       MakeArchive("zip", "", {{"eicar.com", sample}}), ScanLimit::kMemberSize, "//eicar.com", ""},
      {"total", "<config><archives totalMax=\"40\"/></config>",
       MakeArchive("ustar", "", {{"eicar.com", sample}}), ScanLimit::kTotal, "//eicar.com", ""},
      {"ratio", "<config><archives ratioMax=\"2\"/></config>",
       MakeArchive("zip", "", {{"big.bin", "", 3u << 20}, {"eicar.com", sample}}),
       ScanLimit::kRatio, "//big.bin", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // SetUp made the engine under the default limits, so it is made again once the row's config is
    // set.
    UseConfig(c.config);
    engine_.Make(bases_.folder, "");
    const std::string name = "limit" + std::to_string(n++);
    const std::string top = root_ + "/" + name;
    RecordingLocator locator;
    const std::vector<Call> calls = Scan(name, c.archive, locator);
    // Holds for the ratio row too, where big.bin is the object named but the sample after it is
    // not reached either.
    EXPECT_TRUE(locator.Detections().empty());
    int limits = 0;
    for (const Call& call : calls) {
      if (call.kind != CallKind::kEvent || call.event != kEventProcessingError) continue;
      ++limits;
      EXPECT_EQ(call.path, top + c.event_on);
      EXPECT_EQ(call.error_code, 0x80000044u);
      EXPECT_EQ(call.limit_kind, static_cast<std::uint32_t>(c.limit));
      EXPECT_EQ(call.limit_object, top + c.object);
    }
    // None would mean that the sample was passed over in silence, and more than one that the same
    // limit was reported again.
    EXPECT_EQ(limits, 1);
  }
}

// An object past the whole-scan limit is opened through its I/O: a 7z reads its header at the
// end, so the reader seeks.
TEST_F(ContainerFormatsTest, LargeObjectIsOpenedThroughItsIo) {
  UseConfig("<config><engine wholeScanLimit=\"1048576\"/></config>");
  engine_.Make(bases_.folder, "");
  // 3145728 bytes, three times the limit set above. They are stored uncompressed, so the archive
  // stays as large.
  std::string noise(3u << 20, '\0');
  // A fixed seed gives the same noise on every run.
  std::mt19937 random(7);
  for (char& ch : noise) ch = static_cast<char>(random());
  const std::string big = WriteArchive("7zip", {}, "7zip:compression=store",
                                       {{"noise.bin", noise}, {"eicar.com", TestSample()}});
  // Checks the premise: an archive within the limit would pass without taking the path under test.
  ASSERT_GT(big.size(), 1u << 21);
  RecordingLocator locator;
  Scan("big.7z", big, locator);
  const auto detections = locator.Detections();
  ASSERT_EQ(detections.size(), 1u);
  EXPECT_EQ(detections[0].first, root_ + "/big.7z//eicar.com");
}

}  // namespace
}  // namespace avengine::test
