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
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "StyledDlg.h"
#include "e2e/gui_dump.h"
#include "gui_test_support.h"
#include "test_widget_dump.h"

namespace {

// The dump's lines split into their twelve fields.
QList<QStringList> DumpLines(const QString& path) {
  // A file that can't be opened gives an empty list, not a failure, so the polls below can start
  // before the first dump is written.
  QFile file(path);
  QList<QStringList> lines;
  if (!file.open(QIODevice::ReadOnly)) return lines;
  for (const QByteArray& line : file.readAll().split('\n')) {
    // The line feed after the last line leaves an empty piece, which is dropped here. The split on
    // tabs keeps empty fields, so a missing name or state doesn't shift the fields behind it.
    if (!line.isEmpty()) lines << QString::fromUtf8(line).split(QLatin1Char('\t'));
  }
  return lines;
}

// The first line of that kind and text (the last field).
QStringList DumpFind(const QList<QStringList>& lines, const QString& kind, const QString& text) {
  for (const QStringList& line : lines) {
    // The size is checked first, because the indexes 0 and 10 must exist. A line with any other
    // number of fields counts as no match.
    if (line.size() == 12 && line[0] == kind && line[10] == text) return line;
  }
  return {};
}

using TestWidgetDumpTest = quibgui_test::GuiTest;

// One window is built by hand, dumped to a file by the running dump, and read back into a single
// snapshot that the checks share. In a line, field 0 is the kind, 2 the class, 3 the object name,
// 4 the enabled flag, 5 the state, 6 to 9 the rectangle and 10 the text.
TEST_F(TestWidgetDumpTest, EveryVisibleElementIsOneLineWithItsTextStateAndScreenRectangle) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath(QStringLiteral("widgets.txt"));
  // The path must be in the environment before the dump is started. It is taken out again right
  // after, so later cases in this process don't inherit it.
  qputenv("QUIBL_TEST_WIDGETS", path.toLocal8Bit());
  // Declared after the folder and before the window, so at the end the window goes first, then
  // this owner, and the folder with the dump file last.
  auto owner = std::make_unique<QObject>();
  quibgui::StartTestWidgetDump(owner.get());
  qunsetenv("QUIBL_TEST_WIDGETS");

  QWidget window;
  window.setObjectName(QStringLiteral("dumped"));
  // The title holds a real tab. Written raw it would split the line into one field too many, so
  // the dump is expected to write it as a backslash and a "t".
  window.setWindowTitle(QStringLiteral("Tab\there"));
  // In a button's text a single "&" marks the mnemonic and "&&" stands for one ampersand, so the
  // dumped text must be "Accept & go".
  auto* accept = new QPushButton(QStringLiteral("&Accept && go"), &window);
  accept->setObjectName(QStringLiteral("acceptButton"));
  accept->setEnabled(false);
  auto* link =
      new QLabel(QStringLiteral("Read <a href=\"https://example.test/\">the help</a>"), &window);
  auto* lines = new QLabel(QStringLiteral("one\ntwo \\ three"), &window);
  auto* box = new QCheckBox(QStringLiteral("Remember"), &window);
  box->setChecked(true);
  auto* hidden = new QPushButton(QStringLiteral("Hidden"), &window);
  // A child hidden explicitly stays hidden when its window is shown, so this button exists in the
  // window without being visible.
  hidden->hide();
  auto* combo = new QComboBox(&window);
  combo->addItems({QStringLiteral("First"), QStringLiteral("Second")});
  // A combo box shows its current entry, so the text to be dumped is "Second" and not the first
  // item.
  combo->setCurrentIndex(1);
  auto* tabs = new QTabBar(&window);
  tabs->addTab(QStringLiteral("&Scan"));
  tabs->addTab(QStringLiteral("Quarantine"));
  auto* tree = new QTreeWidget(&window);
  tree->setColumnCount(2);
  // Two top-level rows with one child each. "Open" is expanded below and "Shut" is left collapsed,
  // so the two children differ in nothing but their parent's state.
  auto* open = new QTreeWidgetItem(tree, {QStringLiteral("Open"), QStringLiteral("2 files")});
  new QTreeWidgetItem(open, {QStringLiteral("Child shown"), QString()});
  auto* shut = new QTreeWidgetItem(tree, {QStringLiteral("Shut"), QString()});
  new QTreeWidgetItem(shut, {QStringLiteral("Child hidden"), QString()});
  open->setExpanded(true);
  // One under the other, each at least as large as it wants to be.
  int top = 0;
  for (QWidget* each :
       std::initializer_list<QWidget*>{accept, link, lines, box, hidden, combo, tabs, tree}) {
    // There is no layout, so each widget gets its own strip at the full width of 400. The running
    // sum of the heights then becomes the window's height, and no strip overlaps another or is cut
    // off.
    each->setGeometry(0, top, 400, each->sizeHint().height());
    top += each->height();
  }
  window.resize(400, top);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  // Filled by the lambda on each poll. After the wait it holds the very snapshot in which the
  // awaited row was found, and the checks up to the hiding of the window all read that one.
  QList<QStringList> dump;
  const auto dumped = [&] {
    dump = DumpLines(path);
    return !DumpFind(dump, QStringLiteral("row"), QStringLiteral("Child shown")).isEmpty();
  };
  // The dump is written while events are processed, so the file is polled for up to five seconds.
  // The child of the expanded row serves as the sign that the window's content is in it; on
  // failure the number of lines read is printed.
  ASSERT_TRUE(QTest::qWaitFor(dumped, 5000)) << DumpLines(path).size();

  const QStringList window_line =
      DumpFind(dump, QStringLiteral("window"), QStringLiteral("Tab\\there"));
  // An assertion, since the checks that follow index into the list and an empty one has no field
  // 2.
  ASSERT_FALSE(window_line.isEmpty());
  EXPECT_EQ(window_line[2], QStringLiteral("QWidget"));
  EXPECT_EQ(window_line[3], QStringLiteral("dumped"));
  // The state field may carry more than the window's id, so it is searched, not compared as a
  // whole.
  EXPECT_TRUE(window_line[5].contains(QStringLiteral("wid=%1").arg(window.effectiveWinId())));

  // Text, mnemonics gone, disabled, and the rectangle on the screen.
  const QStringList button =
      DumpFind(dump, QStringLiteral("widget"), QStringLiteral("Accept & go"));
  ASSERT_FALSE(button.isEmpty());
  // Field 1 is the same for a window and for the elements in it, which ties this button to its
  // window.
  EXPECT_EQ(button[1], window_line[1]);
  EXPECT_EQ(button[2], QStringLiteral("QPushButton"));
  EXPECT_EQ(button[3], QStringLiteral("acceptButton"));
  EXPECT_EQ(button[4], QStringLiteral("0"));
  // The expected place is computed from the live widget, because the window's position on the
  // screen is not fixed by this test.
  const QPoint corner = accept->mapToGlobal(QPoint(0, 0));
  EXPECT_EQ(button.mid(6, 4),
            (QStringList{QString::number(corner.x()), QString::number(corner.y()),
                         QString::number(accept->width()), QString::number(accept->height())}));

  // Rich text as plain text; line feeds and backslashes escaped.
  EXPECT_FALSE(DumpFind(dump, QStringLiteral("widget"), QStringLiteral("Read the help")).isEmpty());
  // The label holds one line feed and one backslash. In the file these are a backslash with "n"
  // and two backslashes, so the label still takes one line and the text can be restored.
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
  // Tab indexes count from zero, so the second tab has index 1.
  EXPECT_EQ(quarantine[5], QStringLiteral("index=1"));
  EXPECT_FALSE(DumpFind(dump, QStringLiteral("tab"), QStringLiteral("Scan")).isEmpty());
  const QStringList files = DumpFind(dump, QStringLiteral("row"), QStringLiteral("2 files"));
  ASSERT_FALSE(files.isEmpty());
  // The second cell of the first top-level row: each column is a line of its own with the same row
  // number and depth.
  EXPECT_EQ(files[5], QStringLiteral("row=0,column=1,depth=0"));
  // The field is read without a check for an empty result, since the wait ended on this row in the
  // same snapshot. The row number counts within the parent, hence 0 again, while the depth goes up
  // to 1.
  EXPECT_EQ(DumpFind(dump, QStringLiteral("row"), QStringLiteral("Child shown"))[5],
            QStringLiteral("row=0,column=0,depth=1"));
  EXPECT_TRUE(DumpFind(dump, QStringLiteral("row"), QStringLiteral("Child hidden")).isEmpty());

  // A closed window leaves the dump.
  window.hide();
  // The file is read anew on each poll, since the snapshot above still has the window. The dump
  // needs another pass after the hiding to leave it out.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return DumpFind(DumpLines(path), QStringLiteral("window"), QStringLiteral("Tab\\there"))
            .isEmpty();
      },
      5000));
}

// The layout check over the dump of what is on the screen now.
std::vector<std::string> LayoutFaultsNow() {
  // The dump's text is taken straight from the function, without file or timer, so a change to a
  // widget is judged at once and no waiting is needed between the steps below.
  return quibl::e2e::LayoutFaults(
      quibl::e2e::ParseGuiDump(quibgui::TestWidgetDumpText().toStdString()));
}

// Puts one fault on each line, for failure messages and for searches that must not depend on the
// order of the faults.
std::string Joined(const std::vector<std::string>& faults) {
  std::string text;
  for (const std::string& fault : faults) text += fault + "\n";
  return text;
}

// A titled dialog with one label, a word-wrapped label, a framed body and a cell elided on purpose.
class LayoutCheckDlg : public StyledDlg {
 public:
  // Every element has a fixed place and the texts get exactly the room they need, so the dialog
  // starts without a fault and a single changed pixel makes one.
  LayoutCheckDlg() {
    setObjectName(QStringLiteral("LayoutCheckDlg"));
    setWindowTitle(QStringLiteral("Settings"));
    resize(420, 320);
    label = new QLabel(QStringLiteral("Quarantined objects"), this);
    label->setObjectName(QStringLiteral("label_2"));
    // The width is exactly the minimum the text needs. More would let the label shrink by a pixel
    // without cutting anything.
    label->setGeometry(40, 60, label->minimumSizeHint().width(), 24);
    wrapped = new QLabel(QStringLiteral("A reboot may be required after disinfection. Please save "
                                        "all open documents before scan."),
                         this);
    wrapped->setWordWrap(true);
    // For a wrapped text the needed height depends on the width, so the height is asked for at the
    // same 160 pixels the label gets.
    wrapped->setGeometry(40, 90, 160, wrapped->heightForWidth(160));
    body = new QFrame(this);
    body->setObjectName(QStringLiteral("frame_2"));
    body->setFrameShape(QFrame::Box);
    body->setGeometry(12, 200, 396, 40);
    tree = new QTreeWidget(this);
    tree->setObjectName(QStringLiteral("treeWidget"));
    tree->setHeaderHidden(true);
    // With 120 pixels the column is too narrow for the path set below, so its cell is elided.
    tree->setGeometry(12, 250, 120, 60);
    item = new QTreeWidgetItem(tree, {QStringLiteral("/home/user/downloads/invoice.pdf.exe")});
  }
  QLabel* label;
  QLabel* wrapped;
  QFrame* body;
  QTreeWidget* tree;
  QTreeWidgetItem* item;
};

using LayoutCheckTest = quibgui_test::GuiTest;

// Each step makes its faults, counts them exactly and, where a later step needs it, puts the
// widget back. A step that left its fault behind would spoil the next count.
TEST_F(LayoutCheckTest, NamesATextOnePixelTooNarrowACoveredCaptionAndACutCellWithoutTooltip) {
  LayoutCheckDlg dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // The cell elided on purpose keeps its whole text in the tooltip.
  dialog.item->setToolTip(0, dialog.item->text(0));
  // The starting point must be clean: with the tooltip set, the elided cell counts as no fault, so
  // whatever is reported later comes from the change just made.
  EXPECT_THAT(LayoutFaultsNow(), testing::IsEmpty());

  const QSize whole = dialog.label->size();
  dialog.label->resize(whole.width() - 1, whole.height());
  std::vector<std::string> faults = LayoutFaultsNow();
  ASSERT_EQ(faults.size(), 1U) << Joined(faults);
  const std::string expected =
      "window \"Settings\" (LayoutCheckDlg): QLabel \"label_2\" (widget) "
      "\"Quarantined objects\": its text needs " +
      std::to_string(whole.width()) + "x";
  // A reverse search from position 0 can match only at the start, so this tests that the message
  // begins with the expected text. The needed height after the "x" is left open.
  EXPECT_EQ(faults[0].rfind(expected, 0), 0U) << faults[0];
  EXPECT_NE(faults[0].find(", it has " + std::to_string(whole.width() - 1) + "x" +
                           std::to_string(whole.height())),
            std::string::npos)
      << faults[0];
  dialog.label->resize(whole);

  // A word-wrapped label counts by its height.
  dialog.wrapped->resize(160, dialog.wrapped->height() - 1);
  faults = LayoutFaultsNow();
  ASSERT_EQ(faults.size(), 1U) << Joined(faults);
  EXPECT_NE(faults[0].find("A reboot may be required"), std::string::npos) << faults[0];
  dialog.wrapped->resize(160, dialog.wrapped->heightForWidth(160));

  // The body moved up over the caption; a plain container there is no fault.
  auto* container = new QWidget(&dialog);
  // Created last, so it lies above its siblings and covers the whole dialog. It stays until the
  // end of the test, and the counts below show that it adds no fault.
  container->setGeometry(0, 0, 420, 320);
  container->show();
  // The frame is 40 high and now spans 10 to 50, over the caption but still above the label at 60.
  // That keeps the count at one.
  dialog.body->move(12, 10);
  faults = LayoutFaultsNow();
  ASSERT_EQ(faults.size(), 1U) << Joined(faults);
  EXPECT_NE(faults[0].find("QFrame \"frame_2\" (widget) \"\": it covers the caption at"),
            std::string::npos)
      << faults[0];
  dialog.body->move(12, 200);

  // A cell cut without its whole text in a tooltip; a widget outside its window.
  dialog.item->setToolTip(0, QString());
  // The dialog is 420 wide, so from 400 on just 20 pixels are left and the label runs over the
  // right edge.
  dialog.label->move(400, 60);
  faults = LayoutFaultsNow();
  ASSERT_EQ(faults.size(), 2U) << Joined(faults);
  EXPECT_NE(Joined(faults).find("QTreeWidget \"treeWidget\" (row) "
                                "\"/home/user/downloads/invoice.pdf.exe\": its text needs"),
            std::string::npos)
      << Joined(faults);
  EXPECT_NE(Joined(faults).find("\"label_2\" (widget) \"Quarantined objects\": it lies at 400,60"),
            std::string::npos)
      << Joined(faults);
}

}  // namespace
