// The test build's widget dump: what one window with every kind of element writes, line by line.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QWidget>
#include <memory>

#include "gui_test_support.h"
#include "test_widget_dump.h"

namespace {

// The dump's lines split into their eleven fields.
QList<QStringList> DumpLines(const QString& path) {
  QFile file(path);
  QList<QStringList> lines;
  if (!file.open(QIODevice::ReadOnly)) return lines;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (!line.isEmpty()) lines << QString::fromUtf8(line).split(QLatin1Char('\t'));
  }
  return lines;
}

// The first line of that kind and text (the last field).
QStringList DumpFind(const QList<QStringList>& lines, const QString& kind, const QString& text) {
  for (const QStringList& line : lines) {
    if (line.size() == 11 && line[0] == kind && line[10] == text) return line;
  }
  return {};
}

using TestWidgetDumpTest = quibgui_test::GuiTest;

TEST_F(TestWidgetDumpTest, EveryVisibleElementIsOneLineWithItsTextStateAndScreenRectangle) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath(QStringLiteral("widgets.txt"));
  qputenv("QUIBL_TEST_WIDGETS", path.toLocal8Bit());
  auto owner = std::make_unique<QObject>();
  quibgui::StartTestWidgetDump(owner.get());
  qunsetenv("QUIBL_TEST_WIDGETS");

  QWidget window;
  window.setObjectName(QStringLiteral("dumped"));
  window.setWindowTitle(QStringLiteral("Tab\there"));
  auto* accept = new QPushButton(QStringLiteral("&Accept && go"), &window);
  accept->setObjectName(QStringLiteral("acceptButton"));
  accept->setEnabled(false);
  auto* link =
      new QLabel(QStringLiteral("Read <a href=\"https://example.test/\">the help</a>"), &window);
  auto* lines = new QLabel(QStringLiteral("one\ntwo \\ three"), &window);
  auto* box = new QCheckBox(QStringLiteral("Remember"), &window);
  box->setChecked(true);
  auto* hidden = new QPushButton(QStringLiteral("Hidden"), &window);
  hidden->hide();
  auto* combo = new QComboBox(&window);
  combo->addItems({QStringLiteral("First"), QStringLiteral("Second")});
  combo->setCurrentIndex(1);
  auto* tabs = new QTabBar(&window);
  tabs->addTab(QStringLiteral("&Scan"));
  tabs->addTab(QStringLiteral("Quarantine"));
  auto* tree = new QTreeWidget(&window);
  tree->setColumnCount(2);
  auto* open = new QTreeWidgetItem(tree, {QStringLiteral("Open"), QStringLiteral("2 files")});
  new QTreeWidgetItem(open, {QStringLiteral("Child shown"), QString()});
  auto* shut = new QTreeWidgetItem(tree, {QStringLiteral("Shut"), QString()});
  new QTreeWidgetItem(shut, {QStringLiteral("Child hidden"), QString()});
  open->setExpanded(true);
  // One under the other, each at least as large as it wants to be.
  int top = 0;
  for (QWidget* each :
       std::initializer_list<QWidget*>{accept, link, lines, box, hidden, combo, tabs, tree}) {
    each->setGeometry(0, top, 400, each->sizeHint().height());
    top += each->height();
  }
  window.resize(400, top);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  QList<QStringList> dump;
  const auto dumped = [&] {
    dump = DumpLines(path);
    return !DumpFind(dump, QStringLiteral("row"), QStringLiteral("Child shown")).isEmpty();
  };
  ASSERT_TRUE(QTest::qWaitFor(dumped, 5000)) << DumpLines(path).size();

  const QStringList window_line =
      DumpFind(dump, QStringLiteral("window"), QStringLiteral("Tab\\there"));
  ASSERT_FALSE(window_line.isEmpty());
  EXPECT_EQ(window_line[2], QStringLiteral("QWidget"));
  EXPECT_EQ(window_line[3], QStringLiteral("dumped"));
  EXPECT_TRUE(window_line[5].contains(QStringLiteral("wid=%1").arg(window.effectiveWinId())));

  // Text, mnemonics gone, disabled, and the rectangle on the screen.
  const QStringList button =
      DumpFind(dump, QStringLiteral("widget"), QStringLiteral("Accept & go"));
  ASSERT_FALSE(button.isEmpty());
  EXPECT_EQ(button[1], window_line[1]);
  EXPECT_EQ(button[2], QStringLiteral("QPushButton"));
  EXPECT_EQ(button[3], QStringLiteral("acceptButton"));
  EXPECT_EQ(button[4], QStringLiteral("0"));
  const QPoint corner = accept->mapToGlobal(QPoint(0, 0));
  EXPECT_EQ(button.mid(6, 4),
            (QStringList{QString::number(corner.x()), QString::number(corner.y()),
                         QString::number(accept->width()), QString::number(accept->height())}));

  // Rich text as plain text; line feeds and backslashes escaped.
  EXPECT_FALSE(DumpFind(dump, QStringLiteral("widget"), QStringLiteral("Read the help")).isEmpty());
  EXPECT_FALSE(
      DumpFind(dump, QStringLiteral("widget"), QStringLiteral("one\\ntwo \\\\ three")).isEmpty());
  const QStringList remember = DumpFind(dump, QStringLiteral("widget"), QStringLiteral("Remember"));
  ASSERT_FALSE(remember.isEmpty());
  EXPECT_TRUE(remember[5].contains(QStringLiteral("checked=1"))) << remember[5].toStdString();
  EXPECT_FALSE(DumpFind(dump, QStringLiteral("widget"), QStringLiteral("Second")).isEmpty());
  EXPECT_TRUE(DumpFind(dump, QStringLiteral("widget"), QStringLiteral("Hidden")).isEmpty());

  // Tabs, and the cells of every column, children of expanded rows only.
  const QStringList quarantine =
      DumpFind(dump, QStringLiteral("tab"), QStringLiteral("Quarantine"));
  ASSERT_FALSE(quarantine.isEmpty());
  EXPECT_EQ(quarantine[5], QStringLiteral("index=1"));
  EXPECT_FALSE(DumpFind(dump, QStringLiteral("tab"), QStringLiteral("Scan")).isEmpty());
  const QStringList files = DumpFind(dump, QStringLiteral("row"), QStringLiteral("2 files"));
  ASSERT_FALSE(files.isEmpty());
  EXPECT_EQ(files[5], QStringLiteral("row=0,column=1,depth=0"));
  EXPECT_EQ(DumpFind(dump, QStringLiteral("row"), QStringLiteral("Child shown"))[5],
            QStringLiteral("row=0,column=0,depth=1"));
  EXPECT_TRUE(DumpFind(dump, QStringLiteral("row"), QStringLiteral("Child hidden")).isEmpty());

  // A closed window leaves the dump.
  window.hide();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return DumpFind(DumpLines(path), QStringLiteral("window"), QStringLiteral("Tab\\there"))
            .isEmpty();
      },
      5000));
}

}  // namespace
