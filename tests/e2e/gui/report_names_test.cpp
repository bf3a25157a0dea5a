// A threat whose file name is not UTF-8 through the window: the run's report stays well-formed
// XML and the report view shows the name in its escaped form.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "gui_e2e_support.h"

namespace quibl::e2e {
namespace {

using ReportNamesTest = GuiProgramTest;

TEST_F(ReportNamesTest, TheReportViewShowsANameThatIsNotUtf8Escaped) {
  const fs::path folder = root_ / "T";
  fs::create_directories(folder);
  std::ofstream(folder / "bad\xff\xfe\xc0name.com", std::ios::binary) << TestFileBytes();
  std::ofstream(folder / "plain.com", std::ios::binary) << TestFileBytes();
  Start({"-lang", "en", "-accepteula", "-rpnstate", "off", "-trace", "-dontencrypt", "-customonly",
         "-custom", folder.string(), "-d", data_.string()});
  WaitForWindow(ExactTitle("Velmarund"));
  Click({.text = "Start scan"});
  WaitForWidget({.text = "2 objects found"});
  Click({.text = "Continue", .className = "QPushButton"});
  WaitForWidget({.text = "Disinfection completed"});

  Click({.text = "Reports"});
  DoubleClick(WaitForFirstRow("eventsView"));  // the run's block opens
  const std::string shown = (folder / "bad\\xFF\\xFE\\xC0name.com").string();
  WaitForWidget({.text = shown, .kind = "row"});
  Screenshot("report");

  // The run's report, as a standard XML reader takes it.
  std::vector<fs::path> reports;
  for (const fs::path& file : FilesIn(data_ / "Reports")) {
    if (file.filename().string().rfind("report_", 0) == 0) reports.push_back(file);
  }
  ASSERT_EQ(reports.size(), 1u);
  const auto [status, said] = XmlLint(reports[0]);
  EXPECT_EQ(status, 0) << said;

  Click({.text = "Close", .className = "QPushButton"});
  Click({.text = "Close", .className = "QPushButton", .windowText = "Velmarund"});
  EXPECT_EQ(WaitForExit(), 0) << OutputTail();
}

}  // namespace
}  // namespace quibl::e2e
