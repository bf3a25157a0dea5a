// config.qvm as the engine reads it: defaults for what is missing, a line and the default for a
// bad value, and a file others could change refused as root.
#include <sys/stat.h>
#include <unistd.h>

#include "engine_test_support.h"
#include "modules/avengine/engine_core.h"

namespace avengine::test {
namespace {

// XML text and files on disk are turned into engine limits in two steps, ModuleConfig first and
// ReadLimits second, and the tests compare the limits and the messages given on the way. The first
// test feeds the text straight to the parser; the second goes through Load, where the file's mode
// decides whether its content counts.
TEST(EngineConfigTest, ReadsValuesAndKeepsDefaultsForBadOnes) {
  static const struct {
    const char* name;
    const char* xml;
    std::uint64_t whole_scan_limit;
    std::uint32_t depth;
    std::uint64_t ratio_max;
    std::size_t pids;
    // One message for each bad value: "lots", 99, 0 and the pid "x" make 4. The good pid 12 beside
    // "x" is kept, so pids is 1 there.
    std::size_t lines;
  } cases[] = {
      {"empty", "<config/>", 64ull << 20, 8, 250, 0, 0},
      {"values",
       "<config><engine wholeScanLimit=\"8M\"/><archives depth=\"3\" ratioMax=\"0x10\"/>"
       "<memory pids=\"12,34\"/></config>",
       8ull << 20, 3, 16, 2, 0},
      {"bad values",
       "<config><engine wholeScanLimit=\"lots\"/><archives depth=\"99\" "
       "ratioMax=\"0\"/><memory pids=\"12,x\"/></config>",
       64ull << 20, 8, 250, 1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const auto config = app_core::ModuleConfig::Parse(c.xml, &error);
    // Fatal, because the config is dereferenced just below.
    ASSERT_TRUE(config) << error;
    std::vector<std::string> lines;
    const EngineLimits limits = ReadLimits(*config, &lines);
    EXPECT_EQ(limits.whole_scan_limit, c.whole_scan_limit);
    EXPECT_EQ(limits.archive_depth, c.depth);
    EXPECT_EQ(limits.ratio_max, c.ratio_max);
    EXPECT_EQ(limits.memory_pids.size(), c.pids);
    EXPECT_EQ(lines.size(), c.lines);
  }
}

TEST(EngineConfigTest, FileOthersCanChangeIsIgnoredAsRoot) {
  const std::string root = oqa::test::MakeTempFolder("avengine-config");
  const std::string path = root + "/config.qvm";
  static const struct {
    const char* name;
    mode_t mode;
    bool used;
  } cases[] = {{"private", 0644, true}, {"writable by others", 0646, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The refusal is expected for root only, so another user skips that row.
    if (!c.used && ::geteuid() != 0) continue;
    WriteFile(path, "<config><archives depth=\"2\"/></config>", c.mode);
    std::string line;
    const auto config = app_core::ModuleConfig::Load(path, &line);
    std::vector<std::string> lines;
    // The file asks for 2 and the default is 8, so the depth alone tells whether the file was
    // used.
    EXPECT_EQ(ReadLimits(*config, &lines).archive_depth, c.used ? 2u : 8u);
    EXPECT_EQ(line.empty(), c.used) << line;
  }
  std::string line;
  std::vector<std::string> lines;
  EXPECT_EQ(
      ReadLimits(*app_core::ModuleConfig::Load(root + "/missing.qvm", &line), &lines).archive_depth,
      8u);
  // A missing file gives the defaults silently, unlike a refused one, which must leave a message.
  EXPECT_TRUE(line.empty());
  oqa::test::RemoveTempFolder(root);
}

}  // namespace
}  // namespace avengine::test
