// The About box, the system analyzer page and the system tools on a real X server: real clicks,
// the analyzer becoming the active window, and the sizes at 96 and 144 DPI.
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>

#include "AboutDlg.h"
#include "SystemAnalyzerDlg.h"
#include "UtilsDlg.h"
#include "guiManager.h"
#include "gui_test_support.h"

namespace {

// A window size at 96 DPI as the dialogs grow it on this screen.
QSize LinkWindowsScaled(int width, int height) {
  const double factor = guiManager::ScreenScaleFactor();
  return {static_cast<int>(width * factor), static_cast<int>(height * factor)};
}

void LinkWindowsShow(QWidget& window) {
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
}

// Double-clicks the tools' analyzer entry and checks that the analyzer comes up as the active
// window while the tools go.
void LinkWindowsOpenAnalyzer(UtilsDlg& tools) {
  ASSERT_NO_FATAL_FAILURE(LinkWindowsShow(tools));
  QListWidget* list = tools.toolList();
  list->doItemsLayout();  // the view lays its items out late
  const QPoint at = list->visualItemRect(tools.systemAnalyzerItem()).center();
  // A double click: the press that picks the item, then the double click on it.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  SystemAnalyzerDlg* page = tools.systemAnalyzer();
  ASSERT_TRUE(QTest::qWaitForWindowActive(page));
  EXPECT_FALSE(tools.isVisible());
}

TEST(XvfbGraphicsDpi96, LinkWindowsOnTheScreen) {
  quibgui_test::EnsureApp();
  {
    AboutDlg about;
    ASSERT_NO_FATAL_FAILURE(LinkWindowsShow(about));
    EXPECT_EQ(about.size(), QSize(474, 429));
    QTest::mouseClick(about.versionLabel(), Qt::LeftButton);
    EXPECT_EQ(about.stackedWidget()->currentIndex(), 1);
    QTest::mouseClick(about.credits()->viewport(), Qt::LeftButton);
    EXPECT_EQ(about.stackedWidget()->currentIndex(), 0);
  }
  UtilsDlg tools;
  EXPECT_EQ(tools.size(), QSize(415, 273));
  ASSERT_NO_FATAL_FAILURE(LinkWindowsOpenAnalyzer(tools));
  QSignalSpy requests(&tools, &UtilsDlg::SystemAnalyzerScanStartClick);
  QTest::mouseClick(tools.systemAnalyzer()->startButton(), Qt::LeftButton);
  EXPECT_EQ(requests.count(), 1);
  EXPECT_FALSE(tools.systemAnalyzer()->isVisible());
}

TEST(XvfbGraphicsDpi144, LinkWindowsScaleWithTheScreen) {
  quibgui_test::EnsureApp();
  {
    AboutDlg about;
    ASSERT_NO_FATAL_FAILURE(LinkWindowsShow(about));
    EXPECT_EQ(about.size(), LinkWindowsScaled(474, 429));
  }
  UtilsDlg tools;
  EXPECT_EQ(tools.size(), LinkWindowsScaled(415, 273));
  // The entry and the start button's icon grow with the DPI (about 120 x 120 and 37 x 37 times
  // 1.5; the X server's DPI comes from whole millimetres).
  const QSize item = tools.systemAnalyzerItem()->sizeHint();
  EXPECT_NEAR(item.width(), 180, 1);
  EXPECT_EQ(item.height(), item.width());
  SystemAnalyzerDlg* page = tools.systemAnalyzer();
  EXPECT_NEAR(page->startButton()->iconSize().width(), 55, 1);
  ASSERT_NO_FATAL_FAILURE(LinkWindowsOpenAnalyzer(tools));
  // Fixed once shown, at the scaled size.
  EXPECT_EQ(page->size(), LinkWindowsScaled(393, 389));
  EXPECT_EQ(page->minimumSize(), page->size());
  EXPECT_EQ(page->maximumSize(), page->size());
}

}  // namespace
