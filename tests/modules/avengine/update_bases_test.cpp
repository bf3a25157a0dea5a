// scripts/update-bases.sh on a bases folder in a temp folder: an administrator's own rule and hash
// line are taken and detect, and a file that does not compile or parse is refused by its line
// with the manifest left as it was.
#include "container_formats_fixtures.h"

namespace avengine::test {
namespace {

// Changes files in a small bases folder, runs the update script on it and looks at the manifest,
// the error text and what an engine then detects. The order in a test is fixed: write the files,
// call Update, and only after a success call ScanFile, which makes a new engine and so reads the
// folder as that update left it. The script's errors go to a file beside the bases folder, not
// inside it.
class UpdateBasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = oqa::test::MakeTempFolder("avengine-update-bases");
    bases_.folder = root_ + "/bases";
    bases_.files["rules/test.yar"] = TestRule();
    bases_.Write();
    UseConfig("<config/>");
  }
  void TearDown() override { oqa::test::RemoveTempFolder(root_); }

  // Runs the script on the bases folder; its errors in *err.
  bool Update(std::string* err) {
    const bool ok = RunTool({QUIBL_SOURCE_DIR "/scripts/update-bases.sh", bases_.folder}, root_, "",
                            "", root_ + "/err");
    *err = ReadWhole(root_ + "/err");
    return ok;
  }

  std::vector<std::pair<std::string, VerdictRecord>> ScanFile(const std::string& name,
                                                              const std::string& bytes) {
    EngineUnderTest engine;
    engine.Make(bases_.folder, "");
    RecordingLocator locator;
    ScanWrittenFile(engine, locator, root_ + "/" + name, bytes);
    return locator.Detections();
  }

  std::string root_;
  BasesFolder bases_;
};

TEST_F(UpdateBasesTest, OwnRuleAndHashLineDetectAfterTheUpdate) {
  // The random part makes the marker differ from run to run, so a hit on it comes from the rule
  // written here.
  const std::string marker = "quibl-local-marker-" + RandomHex(8);
  WriteFile(bases_.folder + "/rules/local.yar",
            "rule marker {\n  meta:\n    threat = \"Local.Marker\"\n  strings:\n    $m = \"" +
                marker + "\"\n  condition:\n    $m\n}\n");
  // A hash covers the whole file, so the very string digested here, its newline included, must be
  // the one scanned below; the marker, in contrast, is found in the middle of other text.
  const std::string listed = "a file the administrator lists " + RandomHex(8) + "\n";
  WriteFile(bases_.folder + "/hashes/local.hsh",
            "# our own\nsha256 " + Sha256Hex(listed) + " high 3 Local.Listed\n");
  std::string err;
  ASSERT_TRUE(Update(&err)) << err;
  const std::string manifest = ReadWhole(bases_.folder + "/ozvbase.mft");
  EXPECT_NE(manifest.find("version 1.2.3+local."), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("file rules/local.yar "), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("file hashes/local.hsh "), std::string::npos) << manifest;

  auto hits = ScanFile("marked.txt", "text with " + marker + " inside\n");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].second.name, "Local.Marker");
  hits = ScanFile("listed.txt", listed);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].second.name, "Local.Listed");
  // The shipped rule still holds, and a second update stamps a version of its own base.
  EXPECT_EQ(ScanFile("sample.com", TestSample()).size(), 1u);
  ASSERT_TRUE(Update(&err)) << err;
  // The first and the last place of the mark are the same when it occurs once. A stamp put on top
  // of an already stamped version, as in 1.2.3+local.x+local.y, would make them differ.
  EXPECT_EQ(ReadWhole(bases_.folder + "/ozvbase.mft").find("+local.", 0),
            ReadWhole(bases_.folder + "/ozvbase.mft").rfind("+local."));
}

TEST_F(UpdateBasesTest, BadFileIsNamedByLineAndNothingChanges) {
  const struct {
    const char* label;
    const char* path;
    const char* text;
    const char* error;
  } cases[] = {
      {"rule syntax", "rules/broken.yar", "rule broken {\n  condition:\n    true and\n}\n",
       "rules/broken.yar: line 4: syntax error"},
      {"unknown identifier", "rules/unknown.yar", "rule u { condition: no_such_thing }\n",
       "rules/unknown.yar: line 1: undefined identifier"},
      {"hash digest", "hashes/short.hsh", "# fine\nmd5 0123 high 3 Short\n",
       "hashes/short.hsh: line 2: bad digest"},
      {"hash danger", "hashes/danger.hsh",
       "sha256 275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f bad 3 X\n",
       "hashes/danger.hsh: line 1: bad danger"},
      {"file name", "rules/two words.yar", "rule ok { condition: true }\n", "two words.yar"},
  };
  // Read once, before the first case, so every refused update is held against the same manifest.
  const std::string before = ReadWhole(bases_.folder + "/ozvbase.mft");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(bases_.folder + "/" + c.path, c.text);
    std::string err;
    EXPECT_FALSE(Update(&err));
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    EXPECT_EQ(ReadWhole(bases_.folder + "/ozvbase.mft"), before);
    // The bad file has to go, or the next case could be refused because of this one.
    std::filesystem::remove(bases_.folder + "/" + c.path);
  }
}

// A line may give its file's size: the update takes it as the engine reads it and names a size
// that is not a number.
TEST_F(UpdateBasesTest, HashLinesWithTheirSizeAreTakenAndABadSizeIsNamed) {
  const std::string listed = "a file of a listed size " + RandomHex(8) + "\n";
  const std::string digest = Sha256Hex(listed);
  const struct {
    const char* label;
    // Appended straight to the digest, colon included. The digest is right in every case, so only
    // the size decides; the last one is 2^64, one more than an unsigned 64-bit number can hold.
    std::string size;
    const char* error;  // "": taken
  } cases[] = {
      {"its size", ":" + std::to_string(listed.size()), ""},
      {"not a number", ":4x", "hashes/sized.hsh: line 1: bad size"},
      {"empty", ":", "hashes/sized.hsh: line 1: bad size"},
      {"past 64 bits", ":18446744073709551616", "hashes/sized.hsh: line 1: bad size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case overwrites the same file, so a refused line does not stay for the next one.
    WriteFile(bases_.folder + "/hashes/sized.hsh",
              "sha256 " + digest + c.size + " high 3 Local.Sized\n");
    std::string err;
    if (*c.error) {
      EXPECT_FALSE(Update(&err));
      EXPECT_NE(err.find(c.error), std::string::npos) << err;
      continue;
    }
    ASSERT_TRUE(Update(&err)) << err;
    const auto hits = ScanFile("listed.txt", listed);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].second.name, "Local.Sized");
  }
}

}  // namespace
}  // namespace avengine::test
