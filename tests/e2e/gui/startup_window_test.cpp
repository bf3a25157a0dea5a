// The program's start in its windows, under an X server of the case's own: the initialisation
// window, the licence, the main window and the way out.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui_e2e_support.h"

namespace quibl::e2e {
namespace {

using StartupWindowTest = GuiProgramTest;

TEST_F(StartupWindowTest, TheAcceptedLicenceLeadsToTheMainWindow) {
  Start({"-d", data_.string(), "-rpnstate", "off", "-trace", "-dontencrypt"});
  WaitForWidget({.name = "checkAcceptEula1", .kind = "widget"});
  Screenshot("licence");
  Click({.name = "checkAcceptEula1"});
  Click({.name = "checkAcceptEula3"});
  Click({.text = "Accept", .className = "QPushButton"});
  WaitForLine("Show main window");
  const GuiElement main = WaitForWidget({.name = "MainDlg", .kind = "window"});
  Screenshot("main-window");

  const fs::path notices = data_ / "Legal notices" / "legal_notices.txt";
  struct stat info {};
  ASSERT_EQ(::stat(notices.c_str(), &info), 0) << notices;
  EXPECT_EQ(info.st_mode & 07777, 0644u);

  CloseWindow(main.State("wid"));
  EXPECT_EQ(WaitForExit(), 0) << Output();
}

}  // namespace
}  // namespace quibl::e2e
