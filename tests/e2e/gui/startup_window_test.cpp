// The program's start in its windows, under an X server of the case's own: the initialisation
// window, the licence, the cloud and second-instance boxes, the help window, the Russian texts,
// and the way out.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui_e2e_support.h"

namespace quibl::e2e {
namespace {

// Runs the program on a private X server, waits for widgets in its dump, drives them with real
// input, then checks the exit status against the output and traces. Most cases begin with
// StartProgram, while the help cases call Start with their own arguments. A case that runs the
// program twice must see the first run end through WaitForExit, because Start refuses while a
// process is still recorded. It also deletes data_ in between, since Output() reads the trace
// files below that folder. The high-density fixture reuses these helpers and changes only the
// screen.
class StartupWindowTest : public GuiProgramTest {
 protected:
  // quibl -d D -trace -dontencrypt, the cloud switched off unless asked for, then args.
  void StartProgram(const std::vector<std::string>& args, bool cloud_off = true,
                    const std::vector<std::string>& extra = {}) {
    std::vector<std::string> all = {"-d", data_.string(), "-trace", "-dontencrypt"};
    if (cloud_off) all.insert(all.end(), {"-rpnstate", "off"});
    all.insert(all.end(), args.begin(), args.end());
    Start(all, extra);
  }

  // Ticks both boxes of the licence and accepts it.
  void AcceptLicence() {
    Click({.name = "checkAcceptEula1"});
    Click({.name = "checkAcceptEula3"});
    // Click waits for an enabled match, so this step also waits for the button to become enabled
    // after the two ticks.
    Click({.name = "greenButton"});
  }
};

TEST_F(StartupWindowTest, TheAcceptedLicenceLeadsToTheMainWindowAndClosingItEndsTheRun) {
  StartProgram({});
  // In a query, enabled = false lifts the filter rather than asking for a disabled element, so the
  // window matches in either state.
  WaitForWidget({.name = "InitializationDlg", .kind = "window", .enabled = false});
  const GuiElement licence = WaitForWidget({.name = "EulaDlg", .kind = "window"});
  // The query accepts the button in both states, so the comparison on the returned element is what
  // proves it is disabled before any box is ticked.
  EXPECT_EQ(WaitForWidget({.name = "greenButton", .enabled = false}).enabled, false);
  Screenshot("initialisation-and-licence");
  AcceptLicence();
  WaitForLine("Show main window");
  const GuiElement main = WaitForWidget({.name = "MainDlg", .kind = "window"});
  WaitForNoWidget({.name = "EulaDlg", .kind = "window", .enabled = false});
  Screenshot("main-window");

  const fs::path notices = data_ / "Legal notices" / "legal_notices.txt";
  struct stat info {};
  ASSERT_EQ(::stat(notices.c_str(), &info), 0) << notices;
  // The mask drops the file type bits and keeps the set-id and sticky bits, so the mode must be
  // exactly 0644.
  EXPECT_EQ(info.st_mode & 07777, 0644u);

  CloseWindow(main.State("wid"));
  EXPECT_EQ(WaitForExit(), 0) << OutputTail();
  const std::string font =
      R"(zeph: bl gui: guiThread: Application font name "Velmarund Sans Text")";
  // The dpi of 96 and the 1280x1024 geometry come from the defaults of XServerOptions, so changing
  // those defaults breaks this list.
  ExpectInOrder(Output(), {"zeph: bl gui: GuiClientFactory: GetInitializationClient",
                           "zeph: bl gui: compver: 24.0.3.0 64-bit (",
                           "zeph: bl gui: qt thread start", font + ", size 10",
                           "1. * pixelRatio = 100%, dpi = 96, factor = 1, geom = 1280x1024",
                           "zeph: bl gui: qt thread init", "zeph: bl gui: Show main window",
                           "zeph: bl gui: qt thread exit"});
  EXPECT_NE(licence.State("wid"), main.State("wid"));
}

TEST_F(StartupWindowTest, TheDeclinedLicenceEndsTheRun) {
  StartProgram({});
  Click({.name = "declineButton"});
  // An exit code of -1 arrives as 255, its low eight bits, whereas -1 from WaitForExit means a
  // signal or a timeout.
  EXPECT_EQ(WaitForExit(), 255);
  EXPECT_NE(Output().find("EULA wasn't accepted, exiting"), std::string::npos) << OutputTail();
  EXPECT_EQ(Output().find("Show main window"), std::string::npos);
}

TEST_F(StartupWindowTest, WithoutTheCloudSwitchedOffItsBoxIsShownAndSkipGoesOn) {
  StartProgram({}, false);
  AcceptLicence();
  WaitForWidget({.text = "Cloud detection will be unavailable!"});
  WaitForWidget({.text = "Try again", .className = "QPushButton"});
  Screenshot("cloud-box");
  Click({.text = "Skip", .className = "QPushButton"});
  WaitForLine("User cancel network request");
  const GuiElement main = WaitForWidget({.name = "MainDlg", .kind = "window"});
  Screenshot("main-window-after-skip");
  CloseWindow(main.State("wid"));
  EXPECT_EQ(WaitForExit(), 0) << OutputTail();
}

TEST_F(StartupWindowTest, ASecondInstanceIsToldInABoxAndEnds) {
  // A first run, ended at its licence, names the lock file.
  StartProgram({});
  Click({.name = "declineButton"});
  ASSERT_EQ(WaitForExit(), 255);
  const std::string lock = LockFileOf(SplitLines(Output()));
  ASSERT_FALSE(lock.empty()) << OutputTail();
  ASSERT_EQ(fs::path(lock).parent_path(), tmp_);
  // Clears the first run's traces, which Output() would otherwise mix into the check for EulaDlg
  // below.
  fs::remove_all(data_);

  // flock holds the lock while it runs the program as its child, so the program finds it taken. It
  // also passes on the child's exit status, which is how 255 reaches WaitForExit.
  launcher_ = {"flock", lock};
  StartProgram({});
  WaitForWidget({.text = "Another instance of utility is running"});
  WaitForWidget({.text = "Please close it and try again."});
  Screenshot("second-instance");
  Click({.text = "OK", .className = "QPushButton"});
  EXPECT_EQ(WaitForExit(), 255);
  EXPECT_EQ(Output().find("EulaDlg"), std::string::npos);
}

TEST_F(StartupWindowTest, HelpShowsTheOptionTableInItsWindow) {
  Start({"-h"});
  const GuiElement table = WaitForWidget({.name = "plainTextEdit"});
  EXPECT_NE(table.text.find("-h"), std::string::npos) << table.text;
  EXPECT_NE(table.text.find("show help"), std::string::npos) << table.text;
  EXPECT_NE(table.text.find("-tracelevel <level>"), std::string::npos) << table.text;
  Screenshot("help");
  Click({.name = "buttonClose"});
  EXPECT_EQ(WaitForExit(), 0) << OutputTail();
}

TEST_F(StartupWindowTest, TheRussianLocaleAndLangRuShowTheRussianLicence) {
  const struct {
    const char* step;
    std::vector<std::string> args;
    std::string lang;
  } cases[] = {
      {"lang-environment", {}, "LANG=ru_RU.UTF-8"},
      {"lang-option", {"-lang", "ru"}, "LANG=C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    fs::remove_all(data_);
    // LC_ALL and LANGUAGE are emptied because values inherited from the test's own environment
    // could outrank LANG. With LANG=C, only the -lang option can bring up the Russian texts.
    StartProgram(c.args, true, {c.lang, "LC_ALL=", "LANGUAGE="});
    const GuiElement text = WaitForWidget({.name = "text", .kind = "widget"});
    EXPECT_NE(text.text.find("ЛИЦЕНЗИОННОЕ СОГЛАШЕНИЕ"), std::string::npos)
        << text.text.substr(0, 80);
    EXPECT_EQ(WaitForWidget({.name = "greenButton", .enabled = false}).text, "Принять");
    EXPECT_EQ(WaitForWidget({.name = "declineButton"}).text, "Отклонить");
    Screenshot(c.step);
    Click({.name = "declineButton"});
    EXPECT_EQ(WaitForExit(), 255);
  }
}

TEST_F(StartupWindowTest, TheHelpWindowComesUpForAnotherUserToo) {
  // Has to precede Start, as it sets the launcher and moves dump_ to a folder that user can write
  // to.
  RunAsNobody();
  Start({"-h"});
  WaitForWidget({.name = "plainTextEdit"});
  Screenshot("help-as-nobody");
  struct stat dump {};
  ASSERT_EQ(::stat(dump_.c_str(), &dump), 0);
  EXPECT_EQ(dump.st_uid, 65534u);  // written by the program, so it ran as that user
  Click({.name = "buttonClose"});
  EXPECT_EQ(WaitForExit(), 0) << OutputTail();
}

// A screen of twice the density: the windows come up at twice their size.
class HighDensityStartupWindowTest : public StartupWindowTest {
 protected:
  XServerOptions ServerOptions() const override {
    // Twice the default 1280x1024 at 96 dpi in each figure.
    return {.screen = "2560x2048x24", .dpi = 192, .allowAnyHost = false};
  }
};

TEST_F(HighDensityStartupWindowTest, TheLicenceComesUpAtTwiceItsSize) {
  StartProgram({});
  const GuiElement accept = WaitForWidget({.name = "greenButton", .enabled = false});
  EXPECT_GE(accept.height, 2 * 24);
  WaitForLine("geom = 2560x2048");
  Click({.name = "declineButton"});
  EXPECT_EQ(WaitForExit(), 255);
}

}  // namespace
}  // namespace quibl::e2e
