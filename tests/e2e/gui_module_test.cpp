// The program with its own interface module next to it: the module's factory and graphical
// client serve the start until the language question, which the client does not answer yet.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace quibl::e2e {
namespace {

using GuiModuleTest = ProgramTest;

// The libraries a built file names in its dynamic section, as readelf lists them.
std::vector<std::string> NeededLibraries(const fs::path& file) {
  std::vector<std::string> needed;
  const std::string command = "readelf -d '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return needed;
  char line[512];
  const std::regex entry(R"(\(NEEDED\).*\[(.*)\])");
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::cmatch match;
    if (std::regex_search(line, match, entry)) needed.push_back(match[1].str());
  }
  ::pclose(pipe);
  return needed;
}

// Only the module brings Qt into the process.
TEST_F(GuiModuleTest, OnlyTheModuleNeedsQt) {
  const struct {
    const char* file;
    std::vector<std::string> qt;
  } cases[] = {
      {"libQuibGui.so", {"libQt5Widgets.so.5", "libQt5Gui.so.5", "libQt5Core.so.5"}},
      {"quibl", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> qt;
    for (const std::string& library : NeededLibraries(program_folder_ / c.file)) {
      if (library.rfind("libQt", 0) == 0) qt.push_back(library);
    }
    EXPECT_EQ(qt, c.qt);
  }
  EXPECT_FALSE(NeededLibraries(program_folder_ / "quibl").empty());  // readelf did answer
}

// Off while the module's start-up needs a screen: the module now runs Qt on the first thread, and
// without a display Qt ends the program after "guiThread begin". The start-up is to be checked
// under Xvfb by the window end-to-end cases.
TEST_F(GuiModuleTest, DISABLED_TheModuleServesTheStartUpToTheLanguage) {
  const std::string module = (program_folder_ / "libQuibGui.so").string();
  ASSERT_TRUE(fs::exists(module)) << "the interface module is not built";
  const fs::path data = root_ / "D";
  const RunResult result = Run({"-accepteula", "-d", data.string(), "-trace", "-dontencrypt"});
  EXPECT_EQ(result.exitStatus, 255);

  const std::vector<fs::path> traces = FilesIn(data / "Traces");
  ASSERT_EQ(traces.size(), 1u);
  const std::vector<std::string> lines = SplitLines(ReadFile(traces[0]));
  // Each expected line, in this order, each found after the one before.
  const std::regex banner(
      R"(zeph: bl gui: compver: 24\.0\.3\.0 64-bit \([A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\)$)");
  const struct {
    std::string text;
    bool isBanner;
  } expected[] = {
      {"Use client module <" + module + ">", false},
      {"zeph: bl gui: GuiClientFactory: Verify", false},
      {"zeph: bl gui: GuiClientFactory: Init", false},
      {"zeph: bl gui: GuiClientFactory: GetInitializationClient", false},
      {"", true},
      {"Module <" + module + "> init client has been initialized", false},
      {"Can't get client language with error 0x80000043", false},
      {"zeph: bl gui: FinalRelease", false},
      {"zeph: bl gui: Destory gui client", false},
      {"Closing module...", false},
      {"Done", false},
  };
  std::size_t next = 0;
  for (const auto& line : expected) {
    SCOPED_TRACE(line.isBanner ? std::string("the banner") : line.text);
    const auto matches = [&line, &banner](const std::string& traced) {
      return line.isBanner ? std::regex_search(traced, banner)
                           : traced.find(line.text) != std::string::npos;
    };
    while (next < lines.size() && !matches(lines[next])) ++next;
    ASSERT_LT(next, lines.size()) << ReadFile(traces[0]);
    ++next;
  }
}

}  // namespace
}  // namespace quibl::e2e
