// The system analyzer page and the system tools dialog that owns it: their forms, the start
// request, the button that follows the scan state, and opening the analyzer from the tool list.
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "SystemAnalyzerDlg.h"
#include "UtilsDlg.h"
#include "dialog_test_support.h"

namespace {

using AnalyzerWindow = quibgui_test::SystemButtonsOf<SystemAnalyzerDlg>;

class SystemToolsTest : public quibgui_test::GuiTest {
 protected:
  static void Show(QWidget& dialog) {
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QCoreApplication::processEvents();
  }
};

TEST_F(SystemToolsTest, AnalyzerFormAt96Dpi) {
  AnalyzerWindow page;
  EXPECT_EQ(page.objectName(), QStringLiteral("SystemAnalyzerDlg"));
  EXPECT_EQ(page.windowTitle(), QStringLiteral("System Analyzer"));
  EXPECT_EQ(page.size(), QSize(393, 389));
  EXPECT_FALSE(page.MinButton()->isVisibleTo(&page));
  EXPECT_FALSE(page.MaxButton()->isVisibleTo(&page));
  EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("label_4"))->text(),
            QStringLiteral("Ready to scan"));
  const QString text = page.findChild<QLabel*>(QStringLiteral("label_5"))->text();
  EXPECT_TRUE(text.startsWith(QStringLiteral("System Analyzer collects information")));
  EXPECT_TRUE(
      text.contains(QStringLiteral("will be opened.\nThe reports are stored unencrypted.")));
  QPushButton* start = page.startButton();
  EXPECT_EQ(start->text(), QStringLiteral("Start scan"));
  EXPECT_EQ(start->font().pointSize(), 16);
  EXPECT_EQ(start->minimumHeight(), 60);
  EXPECT_FALSE(start->icon().isNull());
  EXPECT_EQ(start->iconSize(), QSize(37, 37));
  EXPECT_EQ(page.closeButton()->text(), QStringLiteral("Close"));
}

TEST_F(SystemToolsTest, AnalyzerStartsOnceAndHides) {
  SystemAnalyzerDlg page;
  QSignalSpy starts(&page, &SystemAnalyzerDlg::startClick);
  Show(page);
  // Once shown the size is fixed at what scaling and the base's set-up left.
  EXPECT_EQ(page.minimumSize(), page.size());
  EXPECT_EQ(page.maximumSize(), page.size());

  page.DisableActionButton();
  QTest::mouseClick(page.startButton(), Qt::LeftButton);
  EXPECT_TRUE(starts.isEmpty());
  EXPECT_TRUE(page.isVisible());
  page.EnableActionButton();
  QTest::mouseClick(page.startButton(), Qt::LeftButton);
  EXPECT_EQ(starts.count(), 1);
  EXPECT_FALSE(page.isVisible());

  // Closing only hides: the same page shows again unchanged.
  Show(page);
  QTest::mouseClick(page.closeButton(), Qt::LeftButton);
  EXPECT_FALSE(page.isVisible());
  EXPECT_EQ(starts.count(), 1);
}

TEST_F(SystemToolsTest, ToolsFormAt96Dpi) {
  UtilsDlg tools;
  EXPECT_EQ(tools.objectName(), QStringLiteral("UtilsDlg"));
  EXPECT_EQ(tools.windowTitle(), QStringLiteral("System Tools"));
  EXPECT_EQ(tools.size(), QSize(415, 273));
  EXPECT_EQ(tools.closeButton()->text(), QStringLiteral("Close"));
  QListWidget* list = tools.toolList();
  EXPECT_EQ(list->viewMode(), QListView::IconMode);
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::NoSelection);
  ASSERT_EQ(list->count(), 1);
  QListWidgetItem* item = list->item(0);
  EXPECT_EQ(item, tools.systemAnalyzerItem());
  EXPECT_EQ(item->text(), QStringLiteral("System Analyzer"));
  EXPECT_EQ(item->sizeHint(), QSize(120, 120));
  const QIcon icon = item->icon();
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.pixmap(32, 32).toImage(),
            QIcon(QStringLiteral(":/images/system analyzer.svg")).pixmap(32, 32).toImage());
  ASSERT_NE(tools.systemAnalyzer(), nullptr);
  EXPECT_EQ(tools.systemAnalyzer()->parent(), nullptr);
  Show(tools);
  EXPECT_FALSE(tools.minimizeButton()->isVisible());
}

TEST_F(SystemToolsTest, ActivatingTheItemOpensTheAnalyzer) {
  UtilsDlg tools;
  SystemAnalyzerDlg* page = tools.systemAnalyzer();
  ASSERT_NE(page, nullptr);
  QSignalSpy requests(&tools, &UtilsDlg::SystemAnalyzerScanStartClick);
  Show(tools);
  // Enter on the current item activates it, as a double click does.
  tools.toolList()->setCurrentItem(tools.systemAnalyzerItem());
  QTest::keyClick(tools.toolList(), Qt::Key_Return);
  EXPECT_TRUE(page->isVisible());
  EXPECT_FALSE(tools.isVisible());
  EXPECT_EQ(tools.result(), QDialog::Accepted);

  // Every start of the page reaches the tools' signal once.
  QTest::mouseClick(page->startButton(), Qt::LeftButton);
  EXPECT_EQ(requests.count(), 1);
  page->show();
  QTest::mouseClick(page->startButton(), Qt::LeftButton);
  EXPECT_EQ(requests.count(), 2);

  // The start button follows the scan state, also while the page is hidden.
  tools.DisableActionButtons();
  EXPECT_FALSE(page->startButton()->isEnabled());
  tools.EnableActionButtons();
  EXPECT_TRUE(page->startButton()->isEnabled());

  // "Close" accepts the tools and leaves an open analyzer alone.
  Show(tools);
  page->show();
  QTest::mouseClick(tools.closeButton(), Qt::LeftButton);
  EXPECT_FALSE(tools.isVisible());
  EXPECT_TRUE(page->isVisible());
}

}  // namespace
