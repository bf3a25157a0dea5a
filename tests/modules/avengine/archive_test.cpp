// Archives written by libarchive at run time: nested members as children, the limits, encrypted
// members and the answers the program may give to an archive event.
#include <sys/resource.h>

#include "archive_test_support.h"
#include "engine_test_support.h"

namespace avengine::test {
namespace {

// Each case writes an archive in memory, has an engine scan it as a file and judges the engine by
// the calls its RecordingLocator kept: objects begun, archive events, detections, depths. The
// fixture owns a temporary folder holding the rules bases and the scanned files. A case sets the
// configuration first and only then makes the engine, either afresh through ScanBytes or, where
// state carried between objects is the point, once for a series of scans. MakeArchive supplies the
// bytes, nested by packing one result into the next.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = oqa::test::MakeTempFolder("avengine-archive");
    bases_.folder = root_ + "/bases";
    bases_.files["rules/test.yar"] = TestRule();
    bases_.Write();
  }
  void TearDown() override {
    // The depth case sets a limit of 2; putting the empty configuration back keeps that limit out
    // of whatever runs next.
    UseConfig("<config/>");
    oqa::test::RemoveTempFolder(root_);
  }

  std::vector<Call> ScanBytes(const std::string& name, const std::string& bytes,
                              RecordingLocator& locator) {
    // The engine lives only for this call, so its log lines are copied to lines_ before it goes;
    // lines_ holds the last scan's lines alone.
    EngineUnderTest engine;
    engine.Make(bases_.folder, "");
    ScanWrittenFile(engine, locator, root_ + "/" + name, bytes);
    lines_ = engine.AllLines();
    return locator.calls();
  }

  // Built from the inside out: eicar.com goes into c.zip, that into a gzipped tar, that into the
  // outer zip. Scanned as a file, the outer zip is depth 0, b.tar.gz 1, c.zip 2 and eicar.com 3.
  std::string Nested() {
    const std::string c = MakeArchive("zip", "", {{"eicar.com", TestSample()}});
    const std::string b = MakeArchive("ustar", "gzip", {{"c.zip", c}});
    return MakeArchive("zip", "", {{"b.tar.gz", b}});
  }

  std::string root_;
  std::string lines_;
  BasesFolder bases_;
};

TEST_F(ArchiveTest, NestedArchivesAreChildrenAndTheInnermostIsDetected) {
  UseConfig("<config/>");
  RecordingLocator locator;
  const std::vector<Call> calls = ScanBytes("a.zip", Nested(), locator);
  const std::string top = root_ + "/a.zip";
  std::vector<std::string> begun, archives;
  for (const Call& c : calls) {
    if (c.kind == CallKind::kBegin) begun.push_back(c.path);
    // Event 4 carries the format name of a container. The sample is no container, so four objects
    // begin but only three names are collected.
    if (c.kind == CallKind::kEvent && c.event == 4) archives.push_back(c.archive_name);
  }
  const std::string inner = top + "//b.tar.gz//c.zip//eicar.com";
  // The whole list is compared, so a missing or extra object or a child begun before its parent
  // fails as well.
  EXPECT_EQ(begun,
            (std::vector<std::string>{top, top + "//b.tar.gz", top + "//b.tar.gz//c.zip", inner}));
  EXPECT_EQ(archives, (std::vector<std::string>{"zip", "tar.gz", "zip"}));
  const auto detections = locator.Detections();
  ASSERT_EQ(detections.size(), 1u);
  EXPECT_EQ(detections[0].first, inner);
  EXPECT_EQ(detections[0].second.name, "Test.EICAR");
  EXPECT_EQ(detections[0].second.curability, 0u);  // never for members
  EXPECT_NE(lines_.find("zph: avengine: Detected <Test.EICAR> in <" + inner + ">"),
            std::string::npos)
      << lines_;
  // The innermost child is completed inside its parent's scan, depth 3.
  for (const Call& c : calls) {
    if (c.kind == CallKind::kCompleted && c.path == inner) {
      EXPECT_EQ(c.depth, 3u);
    }
  }
}

// A zip behind other bytes is found only by its directory at the end: its members are scanned
// whatever precedes it, from a small object to one past the size the tail search reads.
TEST_F(ArchiveTest, AZipBehindOtherBytesIsReadFromItsDirectory) {
  UseConfig("<config/>");
  const std::string zip = MakeArchive("zip", "", {{"eicar.com", TestSample()}});
  for (const std::size_t before : {std::size_t{1}, std::size_t{4096}, std::size_t{200000}}) {
    SCOPED_TRACE(before);
    RecordingLocator locator;
    const std::string name = "behind" + std::to_string(before) + ".bin";
    // The filler byte 0x01 is not the letter P that starts a zip signature, so the head of the
    // file gives no hint of the archive.
    const std::vector<Call> calls = ScanBytes(name, std::string(before, '\x01') + zip, locator);
    std::vector<std::string> archives;
    for (const Call& c : calls) {
      if (c.kind == CallKind::kEvent && c.event == 4) archives.push_back(c.archive_name);
    }
    EXPECT_EQ(archives, (std::vector<std::string>{"zip"}));
    const auto detections = locator.Detections();
    ASSERT_EQ(detections.size(), 1u);
    EXPECT_EQ(detections[0].first, root_ + "/" + name + "//eicar.com");
  }
}

TEST_F(ArchiveTest, DepthLimitStopsAtTheDeepestOpenedArchive) {
  // With depth 2, a.zip and b.tar.gz use up the limit and c.zip would be the third archive. The
  // limit event is therefore expected on b.tar.gz, and the sample inside c.zip stays undetected.
  UseConfig("<config><archives depth=\"2\"/></config>");
  RecordingLocator locator;
  const std::vector<Call> calls = ScanBytes("a.zip", Nested(), locator);
  EXPECT_TRUE(locator.Detections().empty());
  bool limit = false;
  for (const Call& c : calls) {
    if (c.kind == CallKind::kEvent && c.event == 2) {
      EXPECT_EQ(c.path, root_ + "/a.zip//b.tar.gz");
      // The inflation case expects this same code with event 2, so the code alone does not tell a
      // depth limit from a ratio limit.
      EXPECT_EQ(c.error_code, 0x80000044u);
      limit = true;
    }
  }
  EXPECT_TRUE(limit);
}

TEST_F(ArchiveTest, CancelledArchiveEventStopsThatArchive) {
  UseConfig("<config/>");
  RecordingLocator locator;
  // This answer meets the very first archive event, that of a.zip itself, so no member may become
  // a child: every recorded call must be at depth 0.
  locator.archive_answer = oqa::rc::kCancelled;
  const std::vector<Call> calls = ScanBytes("a.zip", Nested(), locator);
  for (const Call& c : calls) EXPECT_EQ(c.depth, 0u) << c.path;
  EXPECT_TRUE(locator.Detections().empty());
}

// The externals the rules see are those of the object in hand, whatever the object before it on
// the same scanner had: members and tops, and one path after another, in turn on one engine.
TEST_F(ArchiveTest, RulesSeeTheExternalsOfEachObjectInTurn) {
  UseConfig("<config/>");
  const std::string marker = "quibl-externals-" + RandomHex(8);
  BasesFolder bases;
  bases.folder = root_ + "/ext-bases";
  bases.files["rules/ext.yar"] =
      "rule Member { strings: $m = \"" + marker + "\" condition: $m and in_archive and " +
      "object_type == 3 }\n" + "rule Loose { strings: $m = \"" + marker +
      "\" condition: $m and not in_archive and object_path matches /loose/ }\n";
  bases.Write();
  // One engine serves all six objects, unlike ScanBytes: values left over from an earlier object
  // could not show on a fresh engine.
  EngineUnderTest engine;
  engine.Make(bases.folder, "");
  const std::string inside = MakeArchive("zip", "", {{"loose.txt", marker}});
  // The order matters. The member is named loose.txt too, so only in_archive keeps Loose from
  // matching it. And other.txt follows loose.txt with the same bytes, so a path left over from
  // loose.txt would make Loose match it.
  const struct {
    const char* name;
    std::string bytes;
    const char* found_on;  // after the top's path; null: nothing found
    const char* rule;
  } kObjects[] = {
      {"a.zip", inside, "//loose.txt", "ext.Member"},
      {"loose.txt", marker, "", "ext.Loose"},
      {"other.txt", marker, nullptr, nullptr},
      {"b.zip", inside, "//loose.txt", "ext.Member"},
      {"loose2.txt", marker, "", "ext.Loose"},
      {"other2.txt", marker, nullptr, nullptr},
  };
  for (const auto& object : kObjects) {
    SCOPED_TRACE(object.name);
    RecordingLocator locator;
    const std::string path = root_ + "/" + object.name;
    ScanWrittenFile(engine, locator, path, object.bytes);
    const auto detections = locator.Detections();
    if (!object.found_on) {
      // The streamed text is evaluated only when the expectation fails, that is when the list has
      // a front element.
      EXPECT_TRUE(detections.empty()) << detections.front().second.name;
      continue;
    }
    ASSERT_EQ(detections.size(), 1u);
    EXPECT_EQ(detections[0].first, path + object.found_on);
    // These rules have no threat meta, so the expected name is made of the rules file's stem and
    // the rule's name, as in ext.Member.
    EXPECT_EQ(detections[0].second.name, object.rule);
  }
}

TEST_F(ArchiveTest, EncryptedMemberAsksForPasswordThenReportsIt) {
  UseConfig("<config/>");
  RecordingLocator locator;
  const std::string zip = MakeArchive("zip", "", {{"eicar.com", TestSample()}}, "secret");
  const std::vector<Call> calls = ScanBytes("locked.zip", zip, locator);
  std::vector<std::string> order;
  for (const Call& c : calls) {
    if (c.kind == CallKind::kPassword) order.push_back("password");
    if (c.kind == CallKind::kEvent && c.event == 8) order.push_back("event 8");
  }
  // Exactly one password call and then one event 8: asking again, or reporting before asking,
  // would change the list.
  EXPECT_EQ(order, (std::vector<std::string>{"password", "event 8"}));
  EXPECT_TRUE(locator.Detections().empty());
}

TEST_F(ArchiveTest, MemberNamesBecomeValidUtf8) {
  UseConfig("<config/>");
  RecordingLocator locator;
  // The byte 0xff occurs in no valid UTF-8 text, so the child's path is to hold the four
  // characters \xFF in its place. The escape in the literal ends at the dot, which is not a hex
  // digit.
  const std::string zip = MakeArchive("ustar", "", {{"bad\xff.txt", "plain"}});
  const std::vector<Call> calls = ScanBytes("names.tar", zip, locator);
  bool seen = false;
  for (const Call& c : calls) {
    if (c.kind == CallKind::kBegin && c.depth == 1) {
      EXPECT_EQ(c.path, root_ + "/names.tar//bad\\xFF.txt");
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
}

TEST_F(ArchiveTest, InflationBombStopsAtTheRatioLimit) {
  UseConfig("<config/>");
  // The shift gives 1 GiB of zeros, which MakeArchive streams, so the test does not hold the
  // unpacked member in memory either.
  const std::string bomb = MakeArchive("zip", "", {{"zeros.bin", "", 1ull << 30}});
  RecordingLocator locator;
  const std::vector<Call> calls = ScanBytes("bomb.zip", bomb, locator);
  bool limit = false;
  for (const Call& c : calls) {
    if (c.kind == CallKind::kEvent && c.event == 2 && c.error_code == 0x80000044u) limit = true;
    EXPECT_NE(c.depth, 1u) << "the bomb must never become a child";
  }
  EXPECT_TRUE(limit);
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  // The process's peak so far: under AddressSanitizer the earlier tests' shadow and quarantine
  // alone come near the plain build's bound.
#ifdef __SANITIZE_ADDRESS__
  constexpr long kPeakKiB = 600 * 1024;
#else
  // 300 MiB is well under the member's 1 GiB, so an engine that gathered the whole unpacked member
  // in memory would break the bound. On Linux ru_maxrss counts KiB and never falls during the
  // process.
  constexpr long kPeakKiB = 300 * 1024;
#endif
  EXPECT_LT(usage.ru_maxrss, kPeakKiB) << "peak KiB";
}

}  // namespace
}  // namespace avengine::test
