// The initialization window: its form, the progress label and the close lock.
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include "InitializationDlg.h"
#include "gui_test_support.h"

namespace {

class InitializationDlgTest : public quibgui_test::GuiTest {};

TEST_F(InitializationDlgTest, ToolWindowOfFixedSize) {
  InitializationDlg dialog;
  EXPECT_EQ(dialog.objectName(), QStringLiteral("InitializationDlg"));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("  Initialization"));
  // 399 x 60, or as high as the label and the bar need at these fonts: fixed either way.
  const QSize fixed = QSize(399, 60).expandedTo(dialog.minimumSizeHint());
  EXPECT_EQ(fixed.width(), 399);
  EXPECT_EQ(dialog.size(), fixed);
  EXPECT_EQ(dialog.minimumSize(), fixed);
  EXPECT_EQ(dialog.maximumSize(), fixed);
  const Qt::WindowFlags flags = dialog.windowFlags();
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
  for (const Qt::WindowType hint :
       {Qt::WindowTitleHint, Qt::WindowStaysOnTopHint, Qt::CustomizeWindowHint}) {
    EXPECT_TRUE(flags.testFlag(hint)) << hint;
  }
  for (const Qt::WindowType absent :
       {Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint}) {
    EXPECT_FALSE(flags.testFlag(absent)) << absent;
  }
  EXPECT_FALSE(dialog.isModal());
  EXPECT_FALSE(dialog.windowIcon().isNull());
}

TEST_F(InitializationDlgTest, LabelShowsTheBarsPercentage) {
  InitializationDlg dialog;
  auto* label = dialog.findChild<QLabel*>(QStringLiteral("label"));
  auto* bar = dialog.findChild<QProgressBar*>(QStringLiteral("progressBar"));
  ASSERT_NE(label, nullptr);
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(bar->isTextVisible());
  // In order: each step starts from the bar the one before left.
  const struct {
    int value;
    const char* comment;
    int bar;
    const char* label;
  } steps[] = {
      {100, "", 100, "  Initialization: 100%"}, {40, "x", 40, "  Initialization: 40% (x)"},
      {101, "", 40, "  Initialization: 40%"},  // above the maximum: the bar keeps its value
      {-1, "", 40, "  Initialization: 40%"},    {0, "", 0, "  Initialization: 0%"},
  };
  for (const auto& s : steps) {
    dialog.SetProcess(s.value, QString::fromUtf8(s.comment));
    EXPECT_EQ(bar->value(), s.bar) << s.value;
    EXPECT_EQ(dialog.GetProcess(), s.bar) << s.value;
    EXPECT_EQ(label->text(), QString::fromUtf8(s.label)) << s.value;
  }
  // A bar of another range shows its share in percent.
  bar->setMaximum(200);
  dialog.SetProcess(50, QString());
  EXPECT_EQ(label->text(), QStringLiteral("  Initialization: 25%"));
}

TEST_F(InitializationDlgTest, OnlyCloseOkClosesIt) {
  InitializationDlg dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(dialog.close());
  EXPECT_TRUE(dialog.isVisible());
  QMetaObject::invokeMethod(&dialog, "SetProcess", Q_ARG(int, 70), Q_ARG(QString, QString()));
  EXPECT_EQ(dialog.GetProcess(), 70);  // reachable by name, as the interface thread calls it
  QMetaObject::invokeMethod(&dialog, "CloseOk");
  EXPECT_FALSE(dialog.isVisible());
}

}  // namespace
