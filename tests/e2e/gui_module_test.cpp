// The program with its own interface module next to it: the module's factory, the graphical
// client and its window serve the start, the main loop and the way out.
#include <gtest/gtest.h>
#include <fstream>

#include <cstdio>
#include <fstream>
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

// The whole start under Xvfb up to the main window and its main loop; the window is then closed
// as a window manager would, and the program leaves through the loop and the runtime's teardown.
TEST_F(GuiModuleTest, TheModuleServesTheStartUpToTheLanguage) {
  const std::string module = (program_folder_ / "libQuibGui.so").string();
  ASSERT_TRUE(fs::exists(module)) << "the interface module is not built";
  const fs::path data = root_ / "D";
  launcher_ = {"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", QUIBL_WINDOW_CLOSER, "Velmarund"};
  std::vector<std::string> environment = {"QT_QPA_PLATFORM=xcb"};
#if defined(__SANITIZE_ADDRESS__)
  // The desktop's font and message-bus libraries keep their caches until the process ends; the
  // leak checker is told so, as in the interface's own test programs.
  const fs::path suppressions = root_ / "lsan.supp";
  std::ofstream(suppressions) << "leak:libfontconfig.so\nleak:libdbus-1.so\n";
  environment.push_back("LSAN_OPTIONS=suppressions=" + suppressions.string());
  // The widgets need no OpenGL; the software GL driver that Qt's GLX integration would load keeps
  // an allocation in a global that it loses when it is unloaded at exit, which no suppression can
  // name (its frames belong to a module that is gone by then).
  environment.push_back("QT_XCB_GL_INTEGRATION=none");
#endif
  const RunResult result =
      Run({"-accepteula", "-rpnstate", "off", "-d", data.string(), "-trace", "-dontencrypt"},
          environment);
  EXPECT_EQ(result.exitStatus, 0) << result.err;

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
      {"zeph: bl gui: qt thread init", false},
      {"Module <" + module + "> init client has been initialized", false},
      {"zeph: bl gui: DoMainLoop. Start", false},
      {"zeph: bl gui: Exit. current state", false},
      {"zeph: bl gui: DoMainLoop. exiting", false},
      {"zeph: bl gui: FinalRelease", false},
      {"zeph: bl gui: Deinitialize. Begin", false},
      {"zeph: bl gui: Stoping qt thread", false},
      {"zeph: bl gui: qt thread exit", false},
      {"zeph: bl gui: Deinitialize. End", false},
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
