// The command-line help: the two columns lined up by pixel width, the text box's width, and the
// list opening at the top.
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <algorithm>

#include "CmdParamsHelp.h"
#include "dialog_test_support.h"

namespace {

class CmdParamsHelpTest : public quibgui_test::GuiTest {
 protected:
  static QPlainTextEdit* Box(const QWidget& dialog) {
    return dialog.findChild<QPlainTextEdit*>(QStringLiteral("plainTextEdit"));
  }
};

TEST_F(CmdParamsHelpTest, FormAndClose) {
  CmdParamsHelp dialog;
  EXPECT_EQ(dialog.size(), QSize(455, 511));
  EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("strSubTitle"))->text(),
            QStringLiteral("Valid command line parameters:"));
  auto* close = dialog.findChild<QPushButton*>(QStringLiteral("buttonClose"));
  EXPECT_EQ(close->text(), QStringLiteral("Close"));
  EXPECT_TRUE(close->isDefault());
  EXPECT_TRUE(Box(dialog)->isReadOnly());
  EXPECT_EQ(Box(dialog)->toPlainText(), QString());  // no rows: an empty box
  EXPECT_EQ(quibgui_test::ExecWhile(&dialog, [close] { QTest::mouseClick(close, Qt::LeftButton); }),
            1);
}

TEST_F(CmdParamsHelpTest, DescriptionsLineUp) {
  CmdParamsHelp dialog;
  dialog.AddParam(QStringLiteral("-a"), QStringLiteral("x\ny"));
  dialog.AddParam(QStringLiteral("-a-much-longer-option"), QStringLiteral("t\tz"));
  dialog.AddParam(QStringLiteral("-e"), QStringLiteral("one\n\nthree"));
  const QFontMetrics metrics(Box(dialog)->font());
  const QStringList lines = Box(dialog)->toPlainText().split(QLatin1Char('\n'));
  // Each line with the description text that follows its padding.
  const struct {
    const char* text;
  } expected[] = {{"x"}, {"y"}, {"t    z"}, {"one"}, {""}, {"three"}};
  ASSERT_EQ(lines.size(), 7);  // the last block ends with a line feed
  EXPECT_EQ(lines[6], QString());
  const int space = metrics.horizontalAdvance(QLatin1Char(' '));
  int start = -1;
  for (int i = 0; i < 6; ++i) {
    const QString description = QString::fromUtf8(expected[i].text);
    ASSERT_TRUE(lines[i].endsWith(description)) << i << " " << lines[i].toStdString();
    const QString padding = lines[i].left(lines[i].size() - description.size());
    EXPECT_FALSE(padding.contains(QLatin1Char('\t')));
    const int x = metrics.horizontalAdvance(padding);
    if (start < 0) start = x;
    EXPECT_LE(std::abs(x - start), space) << i;
  }
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("-a ")));
  EXPECT_TRUE(lines[4].trimmed().isEmpty());  // the empty line keeps its place

  // The box: as wide as the longest line, the column and the scroll bar, fixed.
  const int column =
      std::max(30, metrics.horizontalAdvance(QStringLiteral("-a-much-longer-option")));
  int widest = 25;
  for (const char* line : {"x", "y", "t    z", "one", "", "three"}) {
    widest = std::max(
        widest,
        metrics.horizontalAdvance(QString::fromUtf8(line) + QStringLiteral("    ")) + column);
  }
  QPlainTextEdit* box = Box(dialog);
  const int width = widest + box->verticalScrollBar()->sizeHint().width() + 15;
  EXPECT_EQ(box->minimumWidth(), width);
  EXPECT_EQ(box->maximumWidth(), width);
  EXPECT_EQ(box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(box->lineWrapMode(), QPlainTextEdit::NoWrap);
}

TEST_F(CmdParamsHelpTest, LongListOpensAtTheTopAtAFixedWidth) {
  CmdParamsHelp dialog;
  for (int i = 0; i < 80; ++i) {
    dialog.AddParam(QStringLiteral("-option%1").arg(i),
                    QStringLiteral("what option %1 does").arg(i));
  }
  dialog.AddParam("-last", "the last one");  // the C-string form
  EXPECT_TRUE(Box(dialog)->toPlainText().contains(QStringLiteral("the last one")));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QPlainTextEdit* box = Box(dialog);
  EXPECT_EQ(box->textCursor().position(), 0);
  EXPECT_EQ(box->verticalScrollBar()->value(), 0);
  EXPECT_GT(box->verticalScrollBar()->maximum(), 0);
  EXPECT_FALSE(box->horizontalScrollBar()->isVisible());
  EXPECT_EQ(dialog.minimumWidth(), dialog.maximumWidth());
  EXPECT_EQ(dialog.height(), 511);  // the list scrolls, the window keeps its height
  EXPECT_GE(dialog.width(), box->width());
}

}  // namespace
