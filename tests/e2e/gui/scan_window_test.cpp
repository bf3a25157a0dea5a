// Scans from the main window, under an X server of the case's own: a folder with the standard
// anti-virus test file found, chosen for the quarantine and brought back from it; a scan of a
// generated tree stopped with the action button and a second scan after it; closing the window
// during a scan and when idle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui_e2e_support.h"

namespace quibl::e2e {
namespace {

// Enough clean files that a scan of them lasts about a second, long enough to be stopped.
constexpr int kTreeFiles = 30000;

class ScanWindowTest : public GuiProgramTest {
 protected:
  // A tree of `count` small clean files in folders of a hundred.
  static void WriteTree(const fs::path& root, int count) {
    for (int i = 0; i < count; ++i) {
      const fs::path folder = root / ("d" + std::to_string(i / 100));
      if (i % 100 == 0) fs::create_directories(folder);
      std::ofstream(folder / ("f" + std::to_string(i) + ".txt"), std::ios::binary)
          << "clean file " << i << "\n";
    }
  }

  // The window's program on the folder: quibl -accepteula -rpnstate off -customonly -custom F
  // -d D, traced in the clear, then args.
  void StartOn(const fs::path& folder, const std::vector<std::string>& args = {}) {
    std::vector<std::string> all = {"-accepteula", "-rpnstate",     "off", "-customonly",
                                    "-custom",     folder.string(), "-d",  data_.string(),
                                    "-trace",      "-dontencrypt"};
    all.insert(all.end(), args.begin(), args.end());
    Start(all);
    main_ = WaitForWidget({.name = "MainDlg", .kind = "window"});
  }

  // How often a line of the output or trace holds the text.
  std::size_t Lines(const std::string& text) const {
    std::size_t count = 0;
    for (const std::string& line : SplitLines(Output())) {
      count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
  }

  // The lines hold the texts in this order (others may come between).
  ::testing::AssertionResult InOrder(const std::vector<std::string>& texts) const {
    const std::vector<std::string> lines = SplitLines(Output());
    std::size_t next = 0;
    for (const std::string& text : texts) {
      while (next < lines.size() && lines[next].find(text) == std::string::npos) ++next;
      if (next == lines.size()) return ::testing::AssertionFailure() << "missing or late: " << text;
      ++next;
    }
    return ::testing::AssertionSuccess();
  }

  // The text of the cell in `column` of the cell's own row and view ("" when it is not shown).
  std::string CellBeside(const GuiElement& cell, int column) const {
    for (const GuiElement& other : Widgets()) {
      if (other.kind == "row" && other.window == cell.window && other.className == cell.className &&
          other.State("row") == cell.State("row") &&
          other.State("column") == std::to_string(column)) {
        return other.text;
      }
    }
    return {};
  }

  // The main window's action button while it reads `text`.
  GuiElement ActionButton(const std::string& text) {
    return WaitForWidget({.text = text, .name = "btnMainAction"});
  }

  GuiElement main_;
};

// "Copy to quarantine" keeps the object where it is (the quarantine copy is taken before any
// change, and this action makes no change): the file stays, and its one container gives it back
// byte for byte once it is gone.
TEST_F(ScanWindowTest, ATestFileFoundCopiedToTheQuarantineAndRestored) {
  const fs::path folder = root_ / "F";
  const fs::path file = folder / "eicar.com";
  WriteFile(file, TestFileBytes());
  StartOn(folder);
  ClickElement(ActionButton("Start scan"));
  Screenshot("scan-page");
  WaitForWidget({.text = "Scan completed", .name = "strScanTitle"});
  WaitForWidget({.text = "Copy all to quarantine", .name = "buttonQuarantine"});
  Screenshot("scan-completed-action-choice");

  Click({.text = "Copy all to quarantine", .name = "buttonQuarantine"});
  Click({.text = "Continue", .name = "buttonContinue"});
  WaitForWidget({.text = "Disinfection completed", .name = "strScanTitle"});
  Screenshot("disinfection-completed");
  EXPECT_EQ(ReadFile(file), TestFileBytes());

  // The checking details: the detection and the copy, each for the file.
  Click({.name = "buttonDetails"});
  for (const char* event : {"Detect", "Copied to quarantine"}) {
    const GuiElement cell = WaitForWidget({.text = event, .kind = "row"});
    EXPECT_EQ(CellBeside(cell, 1), file.string()) << event;
  }
  Screenshot("checking-details");
  Key("Escape");
  WaitForNoWidget({.text = "Copied to quarantine", .kind = "row"});

  // Closing when idle: the loop, the client and the runtime end in this order.
  CloseWindow(main_.State("wid"));
  EXPECT_EQ(WaitForExit(), 0) << OutputTail();
  EXPECT_TRUE(InOrder({"zeph: bl gui: DoMainLoop. exiting", "zeph: bl gui: FinalRelease",
                       "zeph: bl gui: Deinitialize. Begin", "zeph: bl gui: Stoping qt thread",
                       "zeph: bl gui: qt thread exit", "zeph: bl gui: Deinitialize. End",
                       "zeph: bl gui: Destory gui client"}))
      << OutputTail();

  const std::vector<QuarantineEntry> containers = ListQuarantine(data_);
  ASSERT_EQ(containers.size(), 1u);
  EXPECT_EQ(containers[0].original, file.string());
  fs::remove(file);
  const auto [text, status] = RunQuarantineTool(data_, "restore", {containers[0].path});
  EXPECT_EQ(status, 0) << text;
  EXPECT_EQ(ReadFile(file), TestFileBytes());
}

// The action button stops a scan of a generated tree; the next scan is the program's second task.
// The tree is clean, so with -noads the offer hook notes the switch once the scan has ended.
TEST_F(ScanWindowTest, AStoppedScanAndASecondOneAfterIt) {
  const fs::path tree = root_ / "T";
  WriteTree(tree, kTreeFiles);
  StartOn(tree, {"-noads"});
  ClickElement(ActionButton("Start scan"));
  ClickElement(ActionButton("Stop scan"));
  WaitForLine("zeph: bl gui: Sending StopTask(1) ");
  WaitForWidget({.text = "Scan completed", .name = "strScanTitle"});
  Screenshot("stopped");
  WaitForLine("zeph: bl gui: OnTaskFinish. (1) ");
  EXPECT_TRUE(InOrder({"zeph: bl gui: TaskStop. current state \"Scan\"",
                       "zeph: bl gui: Sending StopTask(1) ", "zeph: bl gui: OnScanFinished (false)",
                       "zeph: bl gui: initClientSettings::noAds is true",
                       "zeph: bl gui: OnTaskFinish. (1) "}))
      << OutputTail();

  ClickElement(ActionButton("Start scan"));
  ClickElement(ActionButton("Stop scan"));
  WaitForLine("zeph: bl gui: OnTaskFinish. (2) ");
  EXPECT_TRUE(InOrder({"zeph: bl gui: OnTaskStart (2) ", "zeph: bl gui: Sending StopTask(2) "}))
      << OutputTail();
  CloseWindow(main_.State("wid"));
  EXPECT_EQ(WaitForExit(), 0) << OutputTail();
}

TEST_F(ScanWindowTest, ClosingDuringAScanStopsItFirst) {
  const fs::path tree = root_ / "T";
  WriteTree(tree, kTreeFiles);
  StartOn(tree);
  ClickElement(ActionButton("Start scan"));
  ActionButton("Stop scan");
  CloseWindow(main_.State("wid"));
  EXPECT_EQ(WaitForExit(), 0) << OutputTail();
  EXPECT_TRUE(
      InOrder({"zeph: bl gui: Exit. current state \"Scan\"", "zeph: bl gui: Sending StopTask(1) ",
               "zeph: bl gui: OnTaskFinish. (1) ", "zeph: bl gui: DoMainLoop. exiting"}))
      << OutputTail();
  EXPECT_EQ(Lines("zeph: bl gui: Sending StopTask("), 1u) << OutputTail();
}

}  // namespace
}  // namespace quibl::e2e
