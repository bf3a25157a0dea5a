// The report reading path's fuzz entry over its seeds: hard report files that the results window
// must show as damaged or read safely, never crash or hang on.
#include <string>
#include <vector>

#include "fuzz_entry.h"
#include "report_test_support.h"

int report_fuzz_entry(const std::uint8_t* data, std::size_t size);

namespace {

using quibgui_test::HandEvent;
using quibgui_test::ReportDocument;

std::vector<std::pair<std::string, std::string>> ReportSeeds() {
  // One event with a time and one with time 0; the truncated and block-less seeds are derived from
  // this text.
  const std::string good = ReportDocument(
      {{"Scan", {{"Detect", "/tmp/a", "x", 116444736000000000}, {"OK", "/tmp/b", "", 0}}}});
  // Tests volume: a reader that does costly work for each event would show up here as a hang.
  std::vector<HandEvent> many(100000, HandEvent{"OK", "/tmp/file", "", 116444736000000000});
  HandEvent minus2{"Detect", "/tmp/old", "", -2};
  HandEvent textTime{"Detect", "/tmp/text", "", 0};
  // The time stays a number in the text but is declared as a string, so the reader meets a value
  // of the wrong type.
  textTime.timeType = "wstr";
  std::string noBlocks = good;
  // 13 and 14 are the lengths of the opening and closing tags. Both are renamed, so the document
  // stays well formed and just lacks its event section.
  noBlocks.replace(noBlocks.find("<EventBlocks>"), 13, "<Other>");
  noBlocks.replace(noBlocks.find("</EventBlocks>"), 14, "</Other>");
  return {
      {"good", good},
      {"truncated", good.substr(0, good.size() / 2)},
      {"malformed", "<Report><Metadata><q:value name=\"Version\" type=\"u32\">1</Metadata>"},
      {"version 2", ReportDocument({{"Scan", {}}}, 2)},
      {"no EventBlocks", noBlocks},
      {"100,000 events", ReportDocument({{"Scan", many}})},
      {"Time -2", ReportDocument({{"Scan", {minus2}}})},
      {"Time as text", ReportDocument({{"Scan", {textTime}}})},
      {"10 MB Object", ReportDocument({{"Scan", {{"Detect", std::string(10 << 20, 'o'), "", 0}}}})},
      {"empty", ""},
  };
}

TEST(ReportFuzzSeedsTest, HardReportsAreReadSafely) {
  quibgui_test::EnsureApp();
  for (const auto& [name, seed] : ReportSeeds()) {
    SCOPED_TRACE(name);
    // The size travels with the pointer, so the empty seed is passed as zero bytes.
    EXPECT_EQ(report_fuzz_entry(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()),
              0);
  }
}

}  // namespace
