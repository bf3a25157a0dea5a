// The engine on bases made in a temp folder: loading and refusing bases, detection of the test
// sample through ScanIo, the verdict cache and cancellation through Yield.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "component/oqa/io/read_through.h"
#include "engine_shared.h"
#include "engine_test_support.h"
#include "modules/avengine/bases.h"

namespace avengine::test {
namespace {

// Times in the engine information count units of 100 ns, ten million to a second.
constexpr std::uint64_t kTicksPerSecond = 10000000;
// The seconds from 1601-01-01 to 1970-01-01, in ticks. Adding it moves a Unix time to the 1601
// epoch.
constexpr std::uint64_t kEpochTicks = 11644473600ull * kTicksPerSecond;

// SetUp only describes the bases in memory. Each test changes the files or version it needs and
// then writes the folder before making an engine, so that the manifest matches what the test put
// there.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = oqa::test::MakeTempFolder("avengine");
    bases_.folder = root_ + "/bases";
    bases_.files["rules/test.yar"] = TestRule();
    // The sample is covered twice, by the rule and by this record. Tests that want to see one of
    // the two at work erase the other.
    bases_.files["hashes/test.hsh"] = "sha256 " + Sha256Hex(TestSample()) + " high 3 Test.EICAR\n";
    UseConfig("<config/>");
  }
  void TearDown() override { oqa::test::RemoveTempFolder(root_); }

  std::string Sample(const std::string& name, const std::string& bytes) {
    const std::string path = root_ + "/files/" + name;
    WriteFile(path, bytes);
    return path;
  }

  // Scans one file and checks the order of calls; returns the recorded calls.
  std::vector<Call> Scan(EngineUnderTest& engine, const std::string& path,
                         RecordingLocator& locator, oqa::result_t expect = oqa::rc::kOk) {
    auto context = engine.Context(&locator);
    if (!context) return {};
    auto io = OpenCounting(path, nullptr);
    const ScanIoSettings settings = MakeScanSettings(path);
    EXPECT_EQ(context->ScanIo(io.get(), &settings), expect);
    locator.ExpectAllCompleted();
    return locator.calls();
  }

  // The bases of the folder as the engine loads them; nullptr, with a failure, when refused.
  static std::unique_ptr<Bases> Load(const BasesFolder& folder) {
    // Loads the bases with no engine around them, for tests that question Bases directly about
    // which rules or digests an object would need.
    BasesLocation location;
    location.folder = folder.folder;
    location.manifest_name = "ozvbase.mft";
    std::string error, note;
    std::unique_ptr<Bases> loaded = Bases::Load(location, &error, &note);
    EXPECT_TRUE(loaded) << error;
    return loaded;
  }

  std::string root_;
  BasesFolder bases_;
};

TEST_F(EngineTest, LoadsBasesAndReportsThemInEngineInformation) {
  bases_.Write();
  EngineUnderTest engine;
  engine.Make(bases_.folder, root_ + "/cache");
  EXPECT_TRUE(engine.Logged(
      "zph: avengine: Bases <ozvbase.mft> version <1.2.3> loaded: <1> rules, <1> hash records"))
      << engine.AllLines();
  const EngineInformation info = engine.Info();
  // 2026-01-02T03:04:05Z
  const std::uint64_t t = kEpochTicks + 1767323045ull * kTicksPerSecond;
  // The record count is the sum of both kinds: one rule and one hash record make 2. The expected
  // time is (11644473600 + 1767323045) * 10000000 = 134117966450000000 ticks.
  EXPECT_EQ(info.size, 40u);
  EXPECT_EQ(info.basesTime, t);
  EXPECT_EQ(info.basesTime2, t);
  EXPECT_EQ(info.recordCount, 2u);
}

TEST_F(EngineTest, RefusesDamagedBasesAndScansNothing) {
  const std::string rule = TestRule();
  static const struct {
    const char* name;
    // Runs after the folder and its manifest are written, so the manifest still describes the
    // undamaged files.
    std::function<void(BasesFolder&, const std::string& root)> damage;
    std::string line;  // start of the log line after the tag
    bool root_only;
    const char* unreadable = "";  // the read error below the bases folder, for a file not read
  } cases[] = {
      {"hash mismatch",
       [](BasesFolder& b, const std::string&) {
         // Changing one byte in place keeps the file's size, so only the comparison of hashes can
         // notice it.
         std::string bytes = b.files["rules/test.yar"];
         bytes[bytes.size() - 2] = '#';  // same size, other bytes
         WriteFile(b.folder + "/rules/test.yar", bytes);
       },
       "Bases file <rules/test.yar> hash mismatch: expected <", false},
      {"listed file missing",
       [](BasesFolder& b, const std::string&) {
         std::filesystem::remove(b.folder + "/hashes/test.hsh");
       },
       "Bases file <hashes/test.hsh> is missing", false},
      {"unlisted file",
       [](BasesFolder& b, const std::string&) {
         // The added rule is valid in itself; being absent from the manifest is the only reason to
         // refuse it.
         WriteFile(b.folder + "/rules/extra.yar", "rule extra { condition: true }\n");
       },
       "Bases file <rules/extra.yar> is not listed in the manifest", false},
      {"link instead of a file",
       [](BasesFolder& b, const std::string& root) {
         // The link leads to the very bytes that the manifest lists, so the refusal must come from
         // the link and not from the content.
         WriteFile(root + "/elsewhere.hsh", b.files["hashes/test.hsh"]);
         std::filesystem::remove(b.folder + "/hashes/test.hsh");
         std::filesystem::create_symlink(root + "/elsewhere.hsh", b.folder + "/hashes/test.hsh");
       },
       "Bases file <hashes/test.hsh> can't be opened", false},
      {"writable by others",
       [](BasesFolder& b, const std::string&) {
         ::chmod((b.folder + "/rules/test.yar").c_str(), 0646);
       },
       "Bases file <rules/test.yar> is writable by others", true},
      {"file not readable",
       [](BasesFolder& b, const std::string&) {
         ::chmod((b.folder + "/rules/test.yar").c_str(), 0);
       },
       "Bases file <rules/test.yar> can't be opened: Permission denied", false,
       "/rules/test.yar>: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected refusal for a file writable by others is checked only when the test runs as
    // root.
    if (c.root_only && ::geteuid() != 0) continue;
    // Permissions do not hold for root; the end-to-end case runs this one as another user.
    if (*c.unreadable != '\0' && ::geteuid() == 0) continue;
    // Starts from an empty folder, since Write would not be expected to remove what an earlier
    // case added, such as the unlisted rule file.
    std::filesystem::remove_all(bases_.folder);
    bases_.Write();
    c.damage(bases_, root_);
    EngineUnderTest engine;
    engine.Make(bases_.folder, root_ + "/cache");
    EXPECT_TRUE(engine.Logged("zph: avengine: " + c.line)) << engine.AllLines();
    // Whatever the damage, the whole set is refused: the one bad file is named and nothing is
    // loaded from the good ones.
    EXPECT_TRUE(engine.Logged("; bases are not loaded")) << engine.AllLines();
    const EngineInformation info = engine.Info();
    // Zero times are how the engine information shows that no bases are loaded.
    EXPECT_EQ(info.basesTime, 0u);
    EXPECT_EQ(info.basesTime2, 0u);
    // A read error is kept only for the file that permissions keep from being read. The other
    // kinds of damage are logged but must leave this text empty.
    EXPECT_EQ(engine.BasesReadError(),
              *c.unreadable == '\0' ? std::string()
                                    : "Can't read bases file <" + bases_.folder + c.unreadable);
    RecordingLocator locator;
    // Without bases no scan context is handed out, so a caller can't take an unscanned object for
    // a clean one.
    EXPECT_FALSE(engine.Context(&locator, 0x8000006b));
  }
}

TEST_F(EngineTest, RefusesRuleFilesThatAreNotCleanRules) {
  static const struct {
    const char* name;
    // The length is given because the text holds a NUL, at which a string built from the literal
    // alone would end. It counts 27 bytes for the rule line, then the NUL and the last newline:
    // 29.
    std::string text;
    const char* line;
  } cases[] = {
      {"NUL byte", std::string("rule a { condition: true }\n\0\n", 29),
       "Bases file <rules/bad.yar> holds a NUL byte"},
      {"compile error", "rule a { condition: nonsense( }\n",
       "Bases file <rules/bad.yar> does not compile: line 1: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(bases_.folder);
    // A copy, so that the bad file does not stay in the fixture's own list. The good rule and hash
    // files are still in it, and one bad file beside them is enough to refuse everything.
    BasesFolder b = bases_;
    b.files["rules/bad.yar"] = c.text;
    b.Write();
    EngineUnderTest engine;
    engine.Make(b.folder, root_ + "/cache");
    EXPECT_TRUE(engine.Logged(std::string("zph: avengine: ") + c.line)) << engine.AllLines();
    EXPECT_EQ(engine.Info().basesTime, 0u);
  }
}

TEST_F(EngineTest, FindsTheTestSampleByRuleAndByHash) {
  const std::string sample = TestSample();
  static const struct {
    const char* name;
    bool rules;  // else the hash list alone
    std::string bytes;
    bool found;
  } cases[] = {
      {"sample", true, sample, true},
      {"trailing blanks", true, sample + "   \r\n\t  ", true},
      {"129 bytes", true, sample + std::string(129 - sample.size(), ' '), false},
      {"sample by SHA-256 alone", false, sample, true},
      {"other bytes", true, "hello world\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(bases_.folder);
    BasesFolder b = bases_;
    if (!c.rules) b.files.erase("rules/test.yar");
    b.Write();
    EngineUnderTest engine;
    engine.Make(b.folder, "");
    const std::string path = Sample("eicar.com", c.bytes);
    RecordingLocator locator;
    const std::vector<Call> calls = Scan(engine, path, locator);
    // An ordinary scan offers no cure, so three calls are all there is, and the verdict arrives
    // with the last one. A clean object gets the same three calls with no verdict present.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, CallKind::kBegin);
    EXPECT_EQ(calls[1].kind, CallKind::kEnd);
    EXPECT_EQ(calls[2].kind, CallKind::kCompleted);
    EXPECT_EQ(calls[2].path, path);
    EXPECT_EQ(calls[2].verdict.present, c.found);
    if (c.found) {
      EXPECT_EQ(calls[2].verdict.name, "Test.EICAR");
      EXPECT_EQ(calls[2].verdict.status, 0u);
      EXPECT_EQ(calls[2].verdict.level, 0u);
      EXPECT_EQ(calls[2].verdict.curability, 0u);
      EXPECT_TRUE(engine.Logged("zph: avengine: Detected <Test.EICAR> in <" + path + ">"));
    }
  }
}

// The rules are not run on bytes that hold none of their atoms, but only when no rule can match
// without a string: one rule that needs none (here a size) makes every object go to the rules.
TEST_F(EngineTest, RulesStillSeeEveryObjectTheyCouldMatch) {
  const std::string tail_rule =
      "rule Tail { meta: threat = \"Test.Tail\" strings: $a = \"quick-pass-tail\" condition: $a "
      "}\n";
  const std::string sized_rule =
      "rule Sized { meta: threat = \"Test.Sized\" condition: filesize == 37 }\n";
  // The string is the last 15 bytes of 2097167, so a search for atoms that stopped short of the
  // end would lose it. The next-to-last byte is not enough either: the case cut by one byte must
  // find nothing.
  const std::string tail = std::string(2 << 20, '.') + "quick-pass-tail";
  static const struct {
    const char* name;
    bool sized;  // the rule without strings is in the bases
    std::string bytes;
    const char* found;  // empty: nothing
  } cases[] = {
      {"the test sample", false, TestSample(), "Test.EICAR"},
      {"a string at the end of 2 MiB", false, tail, "Test.Tail"},
      {"a string cut at the end", false, tail.substr(0, tail.size() - 1), ""},
      {"37 bytes of nothing", false, std::string(37, '.'), ""},
      {"37 bytes of nothing beside a rule of that size", true, std::string(37, '.'), "Test.Sized"},
      {"a string beside a rule of another size", true, tail, "Test.Tail"},
  };
  // The bases are loaded here without an engine, so the test holds the YARA library itself. It is
  // declared outside the loop and so outlives every Bases made in it.
  const YaraLibrary yara;
  ASSERT_TRUE(yara.ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(bases_.folder);
    BasesFolder b = bases_;
    // With the hash record gone, a detection of the sample can only come from its rule.
    b.files.erase("hashes/test.hsh");
    b.files["rules/tail.yar"] = tail_rule;
    if (c.sized) b.files["rules/sized.yar"] = sized_rule;
    b.Write();

    const std::unique_ptr<Bases> loaded = Load(b);
    ASSERT_TRUE(loaded);
    // These bytes hold no rule's string, so the answer is no as long as every rule needs one. With
    // the sized rule it must be yes, although 4096 is not 37: the question is whether the rules
    // have to be run, not whether one of them matches.
    const std::string nothing(4096, '.');
    EXPECT_EQ(loaded->RulesMayMatch(reinterpret_cast<const std::uint8_t*>(nothing.data()),
                                    nothing.size()),
              c.sized);

    // The same bases again through a whole scan, to show that skipping the rules never changes
    // what is found.
    EngineUnderTest engine;
    engine.Make(b.folder, "");
    RecordingLocator locator;
    Scan(engine, Sample("object", c.bytes), locator);
    const auto detections = locator.Detections();
    if (*c.found == '\0') {
      EXPECT_TRUE(detections.empty());
    } else {
      ASSERT_EQ(detections.size(), 1u);
      EXPECT_EQ(detections[0].second.name, c.found);
    }
  }
}

// A hash line that gives its object's size matches that object by either digest and nothing of
// another size; a line without a size matches at any size.
TEST_F(EngineTest, SizedHashLinesFindTheirObjectByEitherDigest) {
  const std::string sample = TestSample();
  // The optional size follows the digest after a colon. It is taken from the sample, so the lines
  // stay right if the sample changes.
  const std::string size = ":" + std::to_string(sample.size());
  const struct {
    const char* name;
    std::string list;
    std::string bytes;
    const char* threat;  // "": clean
  } cases[] = {
      {"MD5 of the listed size", "md5 " + Md5Hex(sample) + size + " high 3 Listed.Md5\n", sample,
       "Listed.Md5"},
      {"SHA-256 of the listed size", "sha256 " + Sha256Hex(sample) + size + " high 3 Listed.Sha\n",
       sample, "Listed.Sha"},
      {"beside lines of other sizes",
       "md5 " + Md5Hex("x") + ":1 high 3 Other\nsha256 " + Sha256Hex(sample) + size +
           " medium 3 Listed.Among\nsha256 " + Sha256Hex("yy") + ":2 high 3 Other\n",
       sample, "Listed.Among"},
      {"a line of another size", "sha256 " + Sha256Hex(sample) + ":69 high 3 Wrong.Size\n", sample,
       ""},
      {"a line without a size", "md5 " + Md5Hex(sample) + " high 3 Unsized.Md5\n", sample,
       "Unsized.Md5"},
      {"other bytes of the listed size", "sha256 " + Sha256Hex(sample) + size + " high 3 Listed\n",
       std::string(sample.size(), 'a'), ""},
      {"an allow-listed object of the listed size",
       "sha256 " + Sha256Hex(sample) + size + " good 3 Known\nmd5 " + Md5Hex(sample) + size +
           " high 3 Listed.Md5\n",
       sample, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(bases_.folder);
    BasesFolder b = bases_;
    // Without the rule, every detection below comes from the list under test.
    b.files.erase("rules/test.yar");
    b.files["hashes/test.hsh"] = c.list;
    b.Write();
    EngineUnderTest engine;
    engine.Make(b.folder, "");
    // Makes sure that the list was accepted. Refused bases would also detect nothing, and the
    // cases that expect a clean object would then pass for the wrong reason.
    ASSERT_TRUE(engine.Logged("hash records")) << engine.AllLines();
    RecordingLocator locator;
    Scan(engine, Sample("object", c.bytes), locator);
    const auto detections = locator.Detections();
    ASSERT_EQ(detections.size(), *c.threat ? 1u : 0u);
    if (*c.threat) {
      EXPECT_EQ(detections[0].second.name, c.threat);
    }
  }
}

// The digests a scan computes for an object: only the kinds that some line of its size, or some
// line without a size, holds.
TEST_F(EngineTest, OnlyDigestsThatALineOfTheSizeHoldsAreComputed) {
  // The digests are of arbitrary text, as no object is scanned here. Only the kind and the size of
  // each line matter to the answer.
  const std::string a = "md5 " + Md5Hex("a") + ":68 high 3 A\n";
  const std::string b = "sha256 " + Sha256Hex("b") + ":100 high 3 B\n";
  const std::string any_sha = "sha256 " + Sha256Hex("c") + " high 3 C\n";
  const struct {
    const char* name;
    std::string list;
    std::uint64_t size;
    bool md5, sha256;
  } cases[] = {
      {"MD5 line of the size", a + b, 68, true, false},
      {"SHA-256 line of the size", a + b, 100, false, true},
      {"no line of the size", a + b, 69, false, false},
      {"an empty object", a + b, 0, false, false},
      {"a line without a size adds its kind", a + any_sha, 69, false, true},
      {"to every size", a + any_sha, 68, true, true},
      {"comments only", "# nothing\n", 68, false, false},
  };
  const YaraLibrary yara;
  ASSERT_TRUE(yara.ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(bases_.folder);
    BasesFolder folder = bases_;
    // Replaces the fixture's own list, whose SHA-256 line has no size and would make that digest
    // wanted in every case.
    folder.files["hashes/test.hsh"] = c.list;
    folder.Write();
    const std::unique_ptr<Bases> loaded = Load(folder);
    ASSERT_TRUE(loaded);
    const HashKinds kinds = loaded->HashKindsFor(c.size);
    EXPECT_EQ(kinds.md5, c.md5);
    EXPECT_EQ(kinds.sha256, c.sha256);
  }
}

TEST_F(EngineTest, AllowListedHashTurnsDetectionIntoFalseAlarm) {
  // The same digest is now listed twice, as high in the fixture's file and as good in this one,
  // and the rule matches as well. The good record must prevail over both.
  bases_.files["hashes/good.hsh"] = "sha256 " + Sha256Hex(TestSample()) + " good 3 Known.Good\n";
  bases_.Write();
  EngineUnderTest engine;
  engine.Make(bases_.folder, "");
  RecordingLocator locator;
  const std::vector<Call> calls = Scan(engine, Sample("x", TestSample()), locator);
  // One call more than for a plain detection: the false alarm is offered with status 7 between the
  // begin and the end. The completed call then carries no verdict, so the object counts as clean.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].kind, CallKind::kCureBegin);
  EXPECT_EQ(calls[1].verdict.status, 7u);
  EXPECT_FALSE(calls[3].verdict.present);
}

TEST_F(EngineTest, VerdictCacheSkipsUnchangedCleanFiles) {
  bases_.Write();
  const std::string clean = Sample("clean.txt", "nothing to see here\n");
  const std::string infected = Sample("eicar.com", TestSample());
  // Returns how often the file was read. Zero means that the verdict came from the cache, since a
  // real scan has to read these files at least once.
  auto scan = [&](EngineUnderTest& engine, const std::string& path, bool* detected) {
    RecordingLocator locator;
    auto context = engine.Context(&locator);
    CountingFileIoImpl* raw = nullptr;
    auto io = OpenCounting(path, &raw);
    const ScanIoSettings settings = MakeScanSettings(path);
    EXPECT_EQ(context->ScanIo(io.get(), &settings), oqa::rc::kOk);
    locator.ExpectAllCompleted();
    *detected = !locator.Detections().empty();
    return raw->reads.load();
  };
  bool detected = false;
  {
    // The scope ends this engine before the next one opens the same cache folder, so the verdict
    // can't come from an engine still running.
    EngineUnderTest engine;
    engine.Make(bases_.folder, root_ + "/cache");
    EXPECT_GT(scan(engine, clean, &detected), 0);
    EXPECT_EQ(scan(engine, clean, &detected), 0);
    EXPECT_FALSE(detected);
    EXPECT_GT(scan(engine, infected, &detected), 0);
    EXPECT_GT(scan(engine, infected, &detected), 0);  // a detection is never cached
    EXPECT_TRUE(detected);
    // A touched file is read again.
    WriteFile(clean, "nothing to see here\n");
    // The bytes are the same as before, so it is the rewriting of the file that makes the kept
    // verdict void. This scan also stores the new verdict that the next engine is expected to
    // find.
    EXPECT_GT(scan(engine, clean, &detected), 0);
  }
  {
    EngineUnderTest engine;  // a new engine keeps the cache
    engine.Make(bases_.folder, root_ + "/cache");
    EXPECT_EQ(scan(engine, clean, &detected), 0);
  }
  {
    // Only the version differs, the rules and hashes do not. That alone must void the verdicts,
    // because a clean verdict holds only for the bases that gave it.
    bases_.version = "1.2.4";  // new bases drop it
    std::filesystem::remove_all(bases_.folder);
    bases_.Write();
    EngineUnderTest engine;
    engine.Make(bases_.folder, root_ + "/cache");
    EXPECT_GT(scan(engine, clean, &detected), 0);
  }
}

TEST_F(EngineTest, CachedRulesAreReusedOnlyFromOurOwnFile) {
  bases_.Write();
  const std::string cache = root_ + "/cache";
  {
    EngineUnderTest engine;
    // Making the engine is enough to write the compiled rules to the cache folder; no scan is
    // needed.
    engine.Make(bases_.folder, cache);
  }
  struct stat st {};
  ASSERT_EQ(::stat((cache + "/ozvbase.qdl").c_str(), &st), 0);
  // Readable and writable by the owner alone. The name of this test ties the reuse of the file to
  // its being our own.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A damaged cache file is not loaded; the rules are compiled again and still detect.
  std::string bytes = ReadWhole(cache + "/ozvbase.qdl");
  // An exclusive or with a value other than zero always changes the byte, whatever it held, so the
  // file is sure to be damaged.
  bytes[bytes.size() / 2] ^= 0x55;
  // Written with mode 0600 again, so that its content and not its permissions is what differs from
  // a good cache file.
  WriteFile(cache + "/ozvbase.qdl", bytes, 0600);
  EngineUnderTest engine;
  engine.Make(bases_.folder, cache);
  RecordingLocator locator;
  Scan(engine, Sample("eicar.com", TestSample()), locator);
  EXPECT_EQ(locator.Detections().size(), 1u);
}

TEST_F(EngineTest, YieldCancelEndsLargeScanWithinOneRead) {
  bases_.Write();
  EngineUnderTest engine;
  engine.Make(bases_.folder, "");
  RecordingLocator locator;
  // Lets the first two yields pass and cancels from the third on, so the scan is stopped while it
  // is under way and not before it starts.
  locator.on_yield = [](int n) { return n >= 3 ? oqa::rc::kCancelled : oqa::rc::kOk; };
  auto context = engine.Context(&locator);
  oqa::objptr_t<oqa::IIO> io;
  // 200 MiB, far more than a few reads can cover, so the bound on the reads below shows that the
  // scan stopped early.
  auto* zero = new oqa::Object<ZeroIoImpl, oqa::SimpleObjectFactory>(200ull << 20);
  io.attach(static_cast<oqa::IIO*>(zero));
  const ScanIoSettings settings = MakeScanSettings("/big");
  // Cancellation is the result of the scan itself, yet each call that was begun must still be
  // completed, as the next line checks.
  EXPECT_EQ(context->ScanIo(io.get(), &settings), oqa::rc::kCancelled);
  locator.ExpectAllCompleted();
  // One read before each of the three yields, plus at most the head read of a large object.
  EXPECT_LE(zero->reads.load(), 4);
  EXPECT_TRUE(locator.Detections().empty());
}

TEST_F(EngineTest, UnknownContextKindIsNotSupported) {
  bases_.Write();
  EngineUnderTest engine;
  engine.Make(bases_.folder, "");
  RecordingLocator locator;
  oqa::objptr_t<oqa::IObject> context;
  EXPECT_EQ(engine.engine->CreateContext(&locator, nullptr, 0x12345678, context.put_void()),
            oqa::rc::kNotSupported);
  // The out pointer must stay empty on failure, or the caller's smart pointer would release
  // something it never received.
  EXPECT_FALSE(context);
}

// A file I/O that offers reads past a cache in front of it, as the scanning service's block cache
// does, and counts the bytes read each way.
class ReadThroughFileIo : public CountingFileIoImpl, public oqa::IReadThrough {
 public:
  using CountingFileIoImpl::CountingFileIoImpl;
  // The engine can learn of the second way to read only by asking for this interface. The class
  // adds that one answer and leaves the others to the base, so the object still works as a plain
  // file I/O.
  void* FindInterface(oqa::iid_t iid) noexcept {
    if (iid == oqa::IReadThrough::kIid) return static_cast<oqa::IReadThrough*>(this);
    return CountingFileIoImpl::FindInterface(iid);
  }
  oqa::result_t Read(void* buffer, std::uint32_t size, std::uint32_t* read) override {
    const oqa::result_t r = CountingFileIoImpl::Read(buffer, size, read);
    if (oqa::Succeeded(r)) cached_bytes += *read;
    return r;
  }
  // Does the same read as Read and shares its file position. Only the counter differs, so the test
  // can tell which way the engine took.
  oqa::result_t ReadThrough(void* buffer, std::uint32_t size, std::uint32_t* read) override {
    const oqa::result_t r = CountingFileIoImpl::Read(buffer, size, read);
    if (oqa::Succeeded(r)) through_bytes += *read;
    return r;
  }
  // The bytes actually delivered are counted, not those asked for, so a short read at the end does
  // not inflate the sums.
  std::uint64_t cached_bytes = 0;
  std::uint64_t through_bytes = 0;
};

// A large object read whole is read past the cache in front of its I/O, so that its bytes are not
// held twice, and is scanned from those bytes; a small one is read through the cache.
TEST_F(EngineTest, LargeObjectReadWholeReadsPastTheCache) {
  const std::string marker = "tail-marker-" + RandomHex(8);
  bases_.files["rules/tail.yar"] =
      "rule TailMarker\n{\n  meta:\n    threat = \"Test.Tail\"\n"
      "    danger = \"high\"\n    type = 3\n  strings:\n    $m = \"" +
      marker + "\"\n  condition:\n    $m\n}\n";
  bases_.Write();
  EngineUnderTest engine;
  engine.Make(bases_.folder, "");
  static const struct {
    const char* name;
    std::size_t size;
    bool through;
  } cases[] = {{"small", 1u << 20, false}, {"large", 6u << 20, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Zeros fill the object up to the marker, so that its whole length is exactly the size of the
    // case.
    std::string bytes(c.size - marker.size(), '\0');
    bytes += marker;  // found only when every byte is scanned
    const std::string path = Sample(c.name, bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto* raw = new oqa::Object<ReadThroughFileIo, oqa::SimpleObjectFactory>(fd, true);
    oqa::objptr_t<oqa::IIO> io;
    io.attach(static_cast<oqa::IIO*>(raw));
    RecordingLocator locator;
    auto context = engine.Context(&locator);
    ASSERT_TRUE(context);
    const ScanIoSettings settings = MakeScanSettings(path);
    EXPECT_EQ(context->ScanIo(io.get(), &settings), oqa::rc::kOk);
    locator.ExpectAllCompleted();
    EXPECT_FALSE(locator.Detections().empty());
    // Equality for the large object means that each byte went past the cache once, with none read
    // twice. For the small one this way must not be used at all.
    EXPECT_EQ(raw->through_bytes, c.through ? c.size : 0u);
    if (!c.through) {
      // At least the size, as parts of a small object may be read more than once. Nothing is asked
      // of this counter for the large object.
      EXPECT_GE(raw->cached_bytes, c.size);
    }
  }
}

// Large objects read whole share a budget of bytes: objects that fit go together, the kept pages
// are lent to one of them at a time and come back with their room, and an object past the budget
// goes alone with pages of its own.
TEST(LargeTurnsTest, ObjectsWithinTheBudgetGoTogetherAndOnePastItAlone) {
  constexpr std::size_t kMiB = 1u << 20;
  LargeTurns turns;
  {
    // Both turns are held at once, so 12 MiB must fit in the budget, or the second Take would wait
    // for ever in this one thread. The first gets the kept pages; the second is still a valid turn
    // but has to bring its own.
    const LargeTurns::Turn a = turns.Take(6 * kMiB);
    const LargeTurns::Turn b = turns.Take(6 * kMiB);
    ASSERT_TRUE(a && b);
    ASSERT_NE(a.pages(), nullptr);
    EXPECT_EQ(b.pages(), nullptr);
    ASSERT_NE(a.pages()->Reserve(6 * kMiB), nullptr);
    // A request above the limit for kept pages is refused with null, and the pages reserved before
    // it stay.
    EXPECT_EQ(a.pages()->Reserve(LargePages::kKeptMax + 1), nullptr);
  }
  {
    // The turns above ended with their scope. This one asks for 5 MiB but finds room for at least
    // 6, which shows that the same pages came back and were not made anew.
    const LargeTurns::Turn c = turns.Take(5 * kMiB);
    ASSERT_NE(c.pages(), nullptr);
    EXPECT_GE(c.pages()->capacity(), 6 * kMiB);
  }
  // One byte past the whole budget. It is admitted because nothing else holds a turn, and it gets
  // no kept pages. It lives outside any inner scope so that it can still be held when the thread
  // asks.
  LargeTurns::Turn alone = turns.Take(LargeTurns::kBudget + 1);
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone.pages(), nullptr);
  std::atomic<bool> through{false};
  // While the oversized turn is held, this Take has to wait, so it runs in a thread of its own.
  // The flag is atomic as it is written there and read here.
  std::thread next([&] {
    const LargeTurns::Turn t = turns.Take(6 * kMiB);
    through = static_cast<bool>(t);
  });
  // Must come before the join: the thread can't finish while this turn is held, so joining first
  // would wait for ever.
  alone = LargeTurns::Turn();  // given back: the waiting object goes
  next.join();
  EXPECT_TRUE(through);
}

}  // namespace
}  // namespace avengine::test
