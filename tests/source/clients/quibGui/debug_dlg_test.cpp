// The developer test window: its form, the checking-field boxes, the window-flag editor, the
// generators over a seeded draw, the tests that drive the main window, and that the shipped module
// does not contain the window at all.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBox>
#include <QTreeWidget>
#include <QValidator>
#include <cstdio>
#include <set>
#include <string>

#include "BusinessLogicGuiOqa.h"
#include "DebugDlg.h"
#include "DetailsManager.h"
#include "InitializationDlg.h"
#include "MainDlg.h"
#include "ModuleCheckingBox.h"
#include "ScanSettingsManager.h"
#include "SystemAnalyzerDlg.h"
#include "UserCounters.h"
#include "debug_gui_thread_double.h"
#include "dialog_test_support.h"
#include "guiManager.h"
#include "guiThread.h"
#include "scan_settings_support.h"

namespace {

// Presses the developer window's buttons and edits its fields, then reads the result back from its
// widgets, from the shared manager and from the main window. Widgets are looked up by object name.
// Three fixtures build on one another: the base one points the manager at a temporary folder and
// checks that the folder's listing stays the same, a second adds a recording window and the
// details store, a third puts the dialog under a real main window. The manager outlives a test, so
// what a test sets there has to be put back. Random content is checked by replaying a second
// generator with the same seed.
guiManager* DebugTestManager() { return ICIDataSingleton<guiManager>::Instance(); }

// The search goes through nested children too, so a widget is found wherever it sits in the form.
// A missing name records a failure and still returns null, because ASSERT macros cannot be used in
// a function that returns a value; a caller that dereferences the result then crashes right after
// the message that names the widget.
template <class W>
W* DebugChild(const QObject& parent, const char* name) {
  W* widget = parent.findChild<W*>(QString::fromLatin1(name));
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

// Every file and folder under the folder, by relative path.
std::set<QString> DebugListing(const QString& folder) {
  // A sorted set, since QDirIterator promises no order: two listings are equal when they hold the
  // same paths. File contents are not part of the comparison.
  std::set<QString> entries;
  // Hidden and system entries need their own flags, or a dot file left in the folder would go
  // unnoticed.
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) entries.insert(QDir(folder).relativeFilePath(it.next()));
  return entries;
}

// Collects Qt's debug messages while it lives.
class DebugLines {
 public:
  // Starts from an empty list, so a count covers what was logged since the latest object was made.
  // The earlier handler is kept in one static slot, which is why two of these objects must not be
  // alive together.
  DebugLines() {
    Lines().clear();
    s_previous = qInstallMessageHandler(&DebugLines::Handle);
  }
  ~DebugLines() { qInstallMessageHandler(s_previous); }
  DebugLines(const DebugLines&) = delete;
  DebugLines& operator=(const DebugLines&) = delete;
  // Counts messages equal to the whole text, not messages that contain it.
  static int Count(const QString& text) { return static_cast<int>(Lines().count(text)); }

 private:
  // Static storage, because Qt takes a plain function as message handler and that function has no
  // object to write to.
  static QStringList& Lines() {
    static QStringList lines;
    return lines;
  }
  // Replaces the earlier handler without calling it, so warnings and other non-debug messages are
  // dropped while an object is alive.
  static void Handle(QtMsgType type, const QMessageLogContext& /*context*/, const QString& text) {
    if (type == QtDebugMsg) Lines() << text;
  }
  static QtMessageHandler s_previous;
};
QtMessageHandler DebugLines::s_previous = nullptr;

// Base fixture: gives the manager an empty data folder and neutral state before a test and resets
// both afterwards. Derived fixtures run its SetUp first and its TearDown last.
class DebugDlgTest : public quibgui_test::GuiTest {
 protected:
  void SetUp() override {
    DebugTestManager()->SetDataFolder(m_data.path().toStdWString());
    DebugTestManager()->SetBasesState(0);
    // Clears slots 0 to 3, so a value stored by an earlier test cannot satisfy a check here.
    for (int i = 0; i < 4; ++i) DebugTestManager()->SetUpdateParam(i, std::wstring());
    // Taken last, so that whatever the steps above may put into the folder belongs to the starting
    // state.
    m_before = DebugListing(m_data.path());
  }
  void TearDown() override {
    // The window writes only to the in-memory stores.
    EXPECT_EQ(DebugListing(m_data.path()), m_before);
    DebugTestManager()->SetDataFolder(std::wstring());
    DebugTestManager()->SetBasesState(0);
    for (int i = 0; i < 4; ++i) DebugTestManager()->SetUpdateParam(i, std::wstring());
  }
  // The X characters are replaced to make a unique name, and the folder is deleted together with
  // the fixture, after TearDown has compared its listing.
  QTemporaryDir m_data{QDir(QString::fromStdString(testing::TempDir()))
                           .filePath(QStringLiteral("debug_dlg_XXXXXX"))};
  std::set<QString> m_before;
};

// ---- the form --------------------------------------------------------------------------------

TEST_F(DebugDlgTest, FormAt96Dpi) {
  DebugDlg dialog;
  EXPECT_EQ(dialog.objectName(), QStringLiteral("DebugDlg"));
  EXPECT_EQ(dialog.size(), QSize(818, 641));
  EXPECT_TRUE(dialog.windowTitle().isEmpty());
  EXPECT_TRUE(dialog.property("bigWindow").toBool());
  EXPECT_DOUBLE_EQ(dialog.property("headerHeight").toDouble(), 30.0);
  auto* tabs = DebugChild<QTabWidget>(dialog, "tabWidget");
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(0), QStringLiteral("GUI"));
  EXPECT_EQ(tabs->tabText(1), QStringLiteral("MainDlg"));
  EXPECT_EQ(tabs->currentIndex(), 1);
  EXPECT_EQ(tabs->property("frameType").toString(), QStringLiteral("green"));
  auto* toolBox = DebugChild<QToolBox>(dialog, "toolBox");
  ASSERT_EQ(toolBox->count(), 3);
  EXPECT_EQ(toolBox->itemText(1), QStringLiteral("Windows Attribute"));
  EXPECT_EQ(toolBox->currentIndex(), 2);

  auto* ids = DebugChild<QComboBox>(dialog, "messageBoxComboBox");
  // Stops the test on a wrong count, since the rows below are read by fixed index up to 17.
  ASSERT_EQ(ids->count(), 18);
  const struct {
    int index;
    const char* name;
  } ends[] = {{0, "INIT_INVALID_CMD_LINE_PARAMS"},
              {5, "INIT_NON_UNIQUE_INSTANCE"},
              {14, "QUARANTINE_ERROR_RESTORE"},
              {17, "INIT_CANT_CREATE_SCRIPT"}};
  // Samples four rows: the item's data must equal its position, so that the number taken from the
  // box names the same entry as the text shown.
  for (const auto& e : ends) {
    EXPECT_EQ(ids->itemText(e.index), QString::fromLatin1(e.name));
    EXPECT_EQ(ids->itemData(e.index).toInt(), e.index);
  }

  // The presets: links under the reserved domain and the commands only as texts.
  auto* presets = DebugChild<QComboBox>(dialog, "updateParamComboBox");
  QStringList texts;
  for (int i = 0; i < presets->count(); ++i) texts << presets->itemText(i);
  // Guards the indexing of texts below.
  ASSERT_EQ(texts.size(), 5);
  EXPECT_TRUE(texts[0].startsWith(QStringLiteral("https://")));
  EXPECT_TRUE(texts[0].endsWith(QStringLiteral("?hl=en&version=20.0&pid=zeph&link=zephexe")));
  EXPECT_TRUE(texts[1].startsWith(QStringLiteral("http://")));
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(QUrl(texts[i]).host().endsWith(QStringLiteral(".invalid")));
  // The last preset ends with a space, which is part of the expected value.
  EXPECT_EQ(texts.mid(2),
            (QStringList{QStringLiteral("C:\\Windows\\System32\\notepad.exe"),
                         QStringLiteral("/bin/true"), QStringLiteral("/opt/QTD/Bin/updater.sh ")}));

  const QString zero = DebugChild<QLabel>(dialog, "zeroTextLabel")->text();
  // 4 + 1 + 4 characters: the null in the middle counts and does not end the text.
  EXPECT_EQ(zero.size(), 9);
  // The null is joined on as a QChar, since a conversion from a C string would stop at it.
  EXPECT_EQ(zero, QStringLiteral("zero") + QChar(u'\0') + QStringLiteral("text"));
}

// ---- checking fields -------------------------------------------------------------------------

TEST_F(DebugDlgTest, CheckingFieldBoxes) {
  DebugDlg dialog;
  QSignalSpy changed(&dialog, &DebugDlg::ChangeCheckingFieldsManager);
  auto* flags = DebugChild<QLineEdit>(dialog, "editCheckingFieldsFlags");
  // Two ticks give two signals, and the second carries both bits together: 0x1000 + 0x20 = 0x1020,
  // shown in the field as eight hexadecimal digits.
  DebugChild<QCheckBox>(dialog, "checkShowFound")->setChecked(true);
  DebugChild<QCheckBox>(dialog, "checkShowScanStatus")->setChecked(true);
  EXPECT_EQ(flags->text(), QStringLiteral("0x00001020"));
  ASSERT_EQ(changed.count(), 2);
  EXPECT_EQ(changed.last().at(0).value<ulong>(), 0x1020UL);

  // The public slot ticks exactly the boxes of the flags, silently.
  changed.clear();
  // Replaces the earlier selection instead of adding to it: the two boxes ticked above must be
  // clear again, and the field goes from 0x1020 to 0x3.
  dialog.CheckingFieldsManager(0x3);
  QStringList ticked;
  // The children come in the order of the object tree, so the expected list below depends on the
  // order of the boxes in the form, not just on their names.
  for (QCheckBox* box : DebugChild<QWidget>(dialog, "groupBox_2")->findChildren<QCheckBox*>()) {
    if (box->isChecked()) ticked << box->objectName();
  }
  // The two boxes below the line start ticked.
  EXPECT_EQ(
      ticked,
      (QStringList{QStringLiteral("checkShowFinishTime"), QStringLiteral("checkShowDuration"),
                   QStringLiteral("checkSettingsButton"), QStringLiteral("checkShowUserText")}));
  EXPECT_EQ(flags->text(), QStringLiteral("0x00000003"));
  EXPECT_TRUE(changed.isEmpty());
}

// ---- the progress page -----------------------------------------------------------------------

TEST_F(DebugDlgTest, ProgressControls) {
  DebugDlg dialog;
  auto* bar = DebugChild<QProgressBar>(dialog, "progressBar");
  auto* value = DebugChild<QLineEdit>(dialog, "editProgressValue");
  auto* slider = DebugChild<QSlider>(dialog, "sliderProgress");
  EXPECT_EQ(bar->maximum(), 0);  // opens busy

  // Tracking is off: dragging the slider reports one value, at the release.
  QSignalSpy moved(slider, &QSlider::valueChanged);
  slider->setSliderDown(true);
  // While the slider is held down with tracking off, a new position moves the handle but leaves
  // the value alone. The release then commits the last position, 40, as a single change.
  for (int position : {10, 25, 40}) slider->setSliderPosition(position);
  EXPECT_EQ(moved.count(), 0);
  slider->setSliderDown(false);
  EXPECT_EQ(moved.count(), 1);
  EXPECT_EQ(value->text(), QStringLiteral("40"));

  // The rows run on the same bar, so the order matters: 30 sets the range 0 to 100, -1 collapses
  // it to 0 to 0, which Qt draws as busy, and 5 must bring the full range back.
  const struct {
    const char* value;
    int minimum, maximum, shown;
  } cases[] = {{"30", 0, 100, 30}, {"-1", 0, 0, -1}, {"5", 0, 100, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    value->setText(QString::fromLatin1(c.value));
    // Setting the text from code does not emit this signal, which a user causes with Return or by
    // leaving the field, so it is emitted by hand.
    emit value->editingFinished();
    EXPECT_EQ(bar->minimum(), c.minimum);
    EXPECT_EQ(bar->maximum(), c.maximum);
    EXPECT_EQ(bar->value(), c.shown);
  }

  DebugChild<QCheckBox>(dialog, "checkVisibleText")->setChecked(true);
  // Here no signal is emitted by hand: the bar's format has to follow the text as it changes.
  DebugChild<QLineEdit>(dialog, "editProgressBarText")->setText(QStringLiteral("%p% done"));
  EXPECT_TRUE(bar->isTextVisible());
  EXPECT_EQ(bar->format(), QStringLiteral("%p% done"));
}

// ---- the window-flag editor -------------------------------------------------------------------

// The checked rows of the flag tree as "value name".
QStringList CheckedFlagRows(const QTreeWidget* tree) {
  QStringList rows;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = tree->topLevelItem(i);
    // Joins both columns, so a row without a name comes out with a trailing space, as in "8 ".
    if (item->checkState(0) == Qt::Checked) rows << item->text(0) + u' ' + item->text(1);
  }
  return rows;
}

// Checks the way from number to rows: the field is set, its end of editing is signalled, and the
// ticked rows are compared in tree order.
TEST_F(DebugDlgTest, FlagNumberTicksTheRows) {
  DebugDlg dialog;
  auto* edit = DebugChild<QLineEdit>(dialog, "editWindowFlags");
  auto* tree = DebugChild<QTreeWidget>(dialog, "treeWindowFlags");
  // The page opens with the window's own flags.
  EXPECT_EQ(edit->text(), QString::number(static_cast<uint>(dialog.windowFlags()), 16));
  EXPECT_FALSE(CheckedFlagRows(tree).isEmpty());

  // A combined value ticks the row that stands for the whole of it, not the rows of its parts: 3
  // ticks Qt::Dialog without Qt::Window, and c000 ticks the min-max row without the minimize row.
  // 801 has no row of its own and splits into the window type 1 and the hint 800.
  const struct {
    const char* text;
    QStringList rows;
  } cases[] = {
      {"0", {QStringLiteral("0 Qt::Widget")}},
      {"1", {QStringLiteral("1 Qt::Window")}},
      {"3", {QStringLiteral("3 Qt::Dialog")}},
      {"11", {QStringLiteral("11 Qt::Desktop")}},
      {"c000", {QStringLiteral("c000 Qt::WindowMinMaxButtonsHint")}},
      {"4000", {QStringLiteral("4000 Qt::WindowMinimizeButtonHint")}},
      {"801", {QStringLiteral("1 Qt::Window"), QStringLiteral("800 Qt::FramelessWindowHint")}},
      // A bit that no row covers gets a checked row of its own, in value order.
      {"8", {QStringLiteral("8 ")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    edit->setText(QString::fromLatin1(c.text));
    emit edit->editingFinished();
    EXPECT_EQ(CheckedFlagRows(tree), c.rows);
  }
  // The last case was 8, so its added row is still in the tree and counts among the 37. It sits at
  // index 5, directly before Qt::Popup, whose value is 9.
  ASSERT_EQ(tree->topLevelItemCount(), 37);
  EXPECT_EQ(tree->topLevelItem(5)->text(0), QStringLiteral("8"));
  EXPECT_EQ(tree->topLevelItem(6)->text(1), QStringLiteral("Qt::Popup"));

  // The field takes hexadecimal digits.
  const struct {
    const char* text;
    QValidator::State state;
  } typed[] = {{"c000", QValidator::Acceptable},
               {"80000000", QValidator::Acceptable},
               {"C0g", QValidator::Invalid},
               {"123456789", QValidator::Invalid}};
  for (const auto& t : typed) {
    // The validator takes the text and the cursor position by non-const reference and may change
    // them, so it needs variables of its own.
    QString text = QString::fromLatin1(t.text);
    int pos = 0;
    EXPECT_EQ(edit->validator()->validate(text, pos), t.state) << t.text;
  }
}

// The opposite direction: a click on a row adds its bit to the number or takes it out, and the
// other bits stay.
TEST_F(DebugDlgTest, TickingARowEditsTheNumber) {
  DebugDlg dialog;
  auto* edit = DebugChild<QLineEdit>(dialog, "editWindowFlags");
  auto* tree = DebugChild<QTreeWidget>(dialog, "treeWindowFlags");
  edit->setText(QStringLiteral("1"));
  emit edit->editingFinished();
  // Searches column 1, where the flag names are; column 0 holds the value and the check box.
  const QList<QTreeWidgetItem*> found =
      tree->findItems(QStringLiteral("Qt::FramelessWindowHint"), Qt::MatchExactly, 1);
  ASSERT_EQ(found.size(), 1);
  QTreeWidgetItem* frameless = found.first();
  frameless->setCheckState(0, Qt::Checked);
  // Changing the check state from code does not emit itemClicked, so the test emits it. The first
  // click is reported for column 0 and the second for column 1, and both must update the number: 1
  // + 800 = 801, then back to 1.
  emit tree->itemClicked(frameless, 0);
  EXPECT_EQ(edit->text(), QStringLiteral("801"));
  frameless->setCheckState(0, Qt::Unchecked);
  emit tree->itemClicked(frameless, 1);
  EXPECT_EQ(edit->text(), QStringLiteral("1"));
}

TEST_F(DebugDlgTest, FlagTargets) {
  DebugDlg dialog;
  auto* edit = DebugChild<QLineEdit>(dialog, "editWindowFlags");
  auto* target = DebugChild<QComboBox>(dialog, "WindowFlagsTarget");
  EXPECT_EQ(dialog.windowFlagsTarget(), &dialog);
  // Held through a QPointer, which turns null when the window is destroyed; the end of the test
  // relies on this to see the replacement.
  QPointer<InitializationDlg> first = dialog.testInitDialog();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->isVisible());

  // Picking the second target shows the hidden test window and loads its flags into the field.
  target->setCurrentIndex(1);
  EXPECT_EQ(dialog.windowFlagsTarget(), first.data());
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(edit->text(), QString::number(static_cast<uint>(first->windowFlags()), 16));

  // An empty field gives the target the flags 0, and the target is shown again.
  edit->clear();
  // Qt hides a widget when its window flags are set, so without a new show the target would vanish
  // after this press.
  DebugChild<QPushButton>(dialog, "buttonSetWindowFlags")->click();
  EXPECT_EQ(first->windowType(), Qt::Widget);
  // Asks isHidden and not isVisible, because a plain widget with a parent counts as visible only
  // while the parent is shown too, and this test does not show the dialog.
  EXPECT_FALSE(first->isHidden());

  // Back to the window itself: a new hidden test window replaces the old one.
  target->setCurrentIndex(0);
  EXPECT_EQ(dialog.windowFlagsTarget(), &dialog);
  // No events are run in between, so the old window must already be gone when setCurrentIndex
  // returns; a deferred deletion would fail here.
  EXPECT_TRUE(first.isNull());
  ASSERT_NE(dialog.testInitDialog(), nullptr);
  EXPECT_FALSE(dialog.testInitDialog()->isVisible());
  EXPECT_EQ(edit->text(), QString::number(static_cast<uint>(dialog.windowFlags()), 16));
}

// ---- generators ------------------------------------------------------------------------------

class DebugDlgStoresTest : public DebugDlgTest {
 protected:
  void SetUp() override {
    DebugDlgTest::SetUp();
    // From here the manager's requests to the window go to a recorder, so tests can read what
    // would have been shown.
    DebugTestManager()->AttachGuiThread(&m_window);
    Details()->Clear();
    // The client's two columns, as a scan makes them.
    if (Details()->GetHeadersCount() == 0) {
      Details()->InsertHeader(L"Event", -1);
      Details()->InsertHeader(L"Object", -1);
    }
  }
  void TearDown() override {
    Details()->Clear();
    // The two flags are reset one by one, because the detail test ends with the important-events
    // flag still set.
    Details()->SetTooManyObjects(false);
    Details()->SetTooManyImportantEvents(false);
    // Detached here, while m_window still exists, so that the manager is not left with a pointer
    // to a destroyed member.
    DebugTestManager()->AttachGuiThread(nullptr);
    DebugDlgTest::TearDown();
  }
  static DetailsManager* Details() { return DebugTestManager()->GetDetailsStore(); }
  quibgui_test::RecordingGuiThread m_window;
};

TEST_F(DebugDlgStoresTest, FakeThreatRowsInTheChoiceDialog) {
  for (const std::uint32_t seed : {1U, 7U, 12345U}) {
    SCOPED_TRACE(seed);
    DebugDlg dialog;
    dialog.random().Seed(seed);
    // A second generator with the same seed yields the same draws as the dialog's own, so the
    // expected rows can be worked out without a table of recorded values.
    DebugRandom replay(seed);
    m_window.shownRows.clear();
    DebugChild<QPushButton>(dialog, "buttonTestMalwareObjectsDlg")->click();
    // The manager's list is empty again once the press returns, so the rows have to be read from
    // what the recording window was given.
    EXPECT_TRUE(DebugTestManager()->GetThreatInfoBlocks().empty());
    ASSERT_EQ(m_window.shownRows.size(), 1U);
    const std::vector<ThreatInfoBlock>& seen = m_window.shownRows[0];
    // Ten passes of three rows.
    ASSERT_EQ(seen.size(), 30U);
    const std::vector<std::int64_t> actions = {2, 3, 4, 1, 0};
    for (int pass = 0; pass < 10; ++pass) {
      // The two draws of a pass must be taken in this order, since the replay stays in step with
      // the dialog only while both consume the same numbers. A first draw of 10 divides by 5 and
      // means no choice; a second draw of 7 does not divide by 3 and gives the third row level 2.
      const bool noChoice = replay.Next() % 5 == 0;
      const std::uint32_t third = replay.Next() % 3 == 0 ? 1 : 2;
      const ThreatInfoBlock& a = seen[pass * 3];
      EXPECT_EQ(a.detectName, L"testThreadDetect");
      EXPECT_EQ(a.objectName.size(), 59U);
      EXPECT_EQ(a.dangerLevel, 3U);
      EXPECT_TRUE(a.allowedActions.empty());
      EXPECT_TRUE(a.parameters.empty());
      // Rows 1 and 2 of a pass share the pass's noChoice result: with it, selected and recommended
      // are -1 and neutralize is 2; without it, they are 0, 0 and -1. Only the danger level
      // differs between them, 3 for the first and the drawn 1 or 2 for the second.
      for (int k = 1; k <= 2; ++k) {
        const ThreatInfoBlock& row = seen[pass * 3 + k];
        EXPECT_EQ(row.dangerLevel, k == 1 ? 3U : third);
        EXPECT_EQ(row.allowedActions, actions);
        EXPECT_EQ(row.parameters.size(), 4U);
        EXPECT_EQ(row.description, L"Description\n\rmultistring");
        EXPECT_EQ(row.descriptionLink, L"https://partner.example.invalid/");
        EXPECT_EQ(row.quarantineAllowed, 1);
        EXPECT_EQ(row.selectedAction, noChoice ? -1 : 0);
        EXPECT_EQ(row.recommendedAction, noChoice ? -1 : 0);
        EXPECT_EQ(row.neutralizeAction, noChoice ? 2 : -1);
      }
    }
  }
}

// Checks the generated lines against a replayed draw, then the store's three state flags and what
// clearing the lines does to them.
TEST_F(DebugDlgStoresTest, FakeDetailLinesAndFlags) {
  DebugDlg dialog;
  auto* count = DebugChild<QLineEdit>(dialog, "editThreatsCount");
  EXPECT_EQ(count->text(), QStringLiteral("100000"));
  const struct {
    const char* count;
    std::uint32_t seed;
    int lines;
  } cases[] = {{"0", 3, 0}, {"3", 3, 3}, {"40", 99, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    Details()->Clear();
    dialog.random().Seed(c.seed);
    DebugRandom replay(c.seed);
    int important = 0;
    // One draw per line, and a draw below the threshold makes the line important. The sum over the
    // same seed is the exact number that the store must report.
    for (int i = 0; i < c.lines; ++i) important += replay.Next() < 715827882 ? 1 : 0;
    count->setText(QString::fromLatin1(c.count));
    // Made anew for each case, which empties the collected lines; otherwise the second case would
    // count two messages.
    DebugLines log;
    DebugChild<QPushButton>(dialog, "buttonGenThreat")->click();
    EXPECT_EQ(Details()->GetLinesCount(), c.lines);
    EXPECT_EQ(Details()->GetImportantLinesCount(), important);
    EXPECT_EQ(DebugLines::Count(QStringLiteral("Threats was done")), 1);
    if (c.lines > 0) {
      const LineInfo line = Details()->GetLineInfo(0);
      ASSERT_EQ(line.cells.size(), 2);
      EXPECT_EQ(line.cells[1], QByteArray("C:\\ObjectName"));
    }
  }

  // "Clear" keeps the two size flags and resets the memory one.
  auto* tooMany = DebugChild<QPushButton>(dialog, "buttonToManyObjects");
  auto* tooManyImportant = DebugChild<QPushButton>(dialog, "buttonTooManyImpo");
  tooMany->click();
  tooManyImportant->click();
  DebugChild<QPushButton>(dialog, "buttonNoMemory")->click();
  EXPECT_TRUE(Details()->IsTooManyObjects());
  EXPECT_TRUE(Details()->IsTooManyImportantEvents());
  EXPECT_TRUE(Details()->IsOutOfMemory());
  DebugChild<QPushButton>(dialog, "buttonClearThreats")->click();
  EXPECT_EQ(Details()->GetLinesCount(), 0);
  EXPECT_TRUE(Details()->IsTooManyObjects());
  EXPECT_TRUE(Details()->IsTooManyImportantEvents());
  EXPECT_FALSE(Details()->IsOutOfMemory());
  // The button is a toggle: its second press takes the flag back.
  tooMany->click();
  EXPECT_FALSE(Details()->IsTooManyObjects());
}

TEST_F(DebugDlgStoresTest, GenScannersAddsOneFolderEntry) {
  quibgui_test::ScanEnvironment env;
  ScanSettingsManager::Wrapper* settings = nullptr;
  // The call hands out a raw pointer together with a reference, which the Release at the end gives
  // back.
  ASSERT_TRUE(
      oqa::Succeeded(oqa::CreateObjectNoQuery<ScanSettingsManager>(&env.locator, &settings)));
  DebugTestManager()->SetScanSettingsManager(settings);
  DebugDlg dialog;
  auto* count = DebugChild<QLineEdit>(dialog, "editScannersCount");
  EXPECT_EQ(count->text(), QStringLiteral("100"));
  // The count decides whether an entry appears, not how many: 0 adds none, 100 adds one, and the
  // later presses leave that one in place because they bring the same path again.
  const struct {
    const char* count;
    std::size_t entries;
  } presses[] = {{"0", 0}, {"100", 1}, {"100", 1}, {"3", 1}};
  for (const auto& p : presses) {
    SCOPED_TRACE(p.count);
    count->setText(QString::fromLatin1(p.count));
    DebugChild<QPushButton>(dialog, "buttonGenScans")->click();
    // Must stop the test on a mismatch, since front() below needs an entry.
    ASSERT_EQ(settings->TopLevelItems().size(), p.entries);
  }
  const ScanSettingsItem* entry = settings->TopLevelItems().front();
  EXPECT_EQ(entry->name, L"Unknown path");
  EXPECT_EQ(entry->state, 2);
  EXPECT_EQ(quibgui_test::PathOf(entry->object), "Unknown path");
  EXPECT_EQ(entry->object.scannerType, 4U);
  // The manager lets go of the settings before the test gives up its reference. The type is
  // spelled out because none can be deduced from nullptr.
  DebugTestManager()->SetScanSettingsManager<ScanSettingsManager>(nullptr);
  settings->Release();
}

// ---- the main window's band and counters -----------------------------------------------------

uid_t g_debugUid = 0;
// Stands in for the system's user id. The main window takes a plain function, so the value sits in
// a variable that a test can change between presses.
uid_t DebugUid() { return g_debugUid; }

// Places the dialog under a real main window, which the counter, band and reboot tests need. The
// dialog is a plain pointer because its parent, the main window, owns and deletes it.
class DebugDlgMainTest : public DebugDlgTest {
 protected:
  void SetUp() override {
    DebugDlgTest::SetUp();
    g_debugUid = 0;
    // Installed before the main window is built, so that an id read during construction is already
    // the test's 0 and not that of the user who runs the tests.
    MainDlg::SetEffectiveUserIdSource(&DebugUid);
    main = std::make_unique<MainDlg>();
    dialog = new DebugDlg(main.get());
  }
  void TearDown() override {
    // Destroys the dialog as well, and comes first so that the replaced id source stays in force
    // for the window's whole life.
    main.reset();
    MainDlg::SetEffectiveUserIdSource(nullptr);
    DebugDlgTest::TearDown();
  }
  void Press(const char* button) {
    DebugChild<QPushButton>(*dialog, button)->click();
    // Runs pending events, so work that the click has queued is finished before the caller checks
    // the result.
    QCoreApplication::processEvents();
  }
  std::unique_ptr<MainDlg> main;
  DebugDlg* dialog = nullptr;
};

TEST_F(DebugDlgMainTest, BandButtons) {
  main->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
  QLabel* band = main->form().warningLabel;
  DebugTestManager()->SetBasesState(BasesStateManager::BasesInfoPresent);
  // The rows build on each other, as the window keeps its state between them. The same button
  // gives two outcomes: for user 0 it hides the band, while for user 1000 the notice about limited
  // mode takes the alert's place.
  const struct {
    uid_t uid;
    const char* button;
    const char* text;  // empty: the band is hidden
  } cases[] = {
      {0, "buttonBasesCorrupted", "Databases are corrupted."},
      {0, "buttonDisableAlert", ""},
      {0, "buttonShowUpdateAlert", "This version is obsolete."},
      {1000, "buttonDisableAlert", "Limited mode."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    g_debugUid = c.uid;
    Press(c.button);
    if (*c.text == '\0') {
      EXPECT_TRUE(band->isHidden());
    } else {
      EXPECT_FALSE(band->isHidden());
      EXPECT_TRUE(band->text().startsWith(QString::fromLatin1(c.text)))
          << band->text().toStdString();
    }
  }
  // The alert buttons change what the band shows, not the stored state of the databases.
  EXPECT_EQ(DebugTestManager()->GetBasesState(),
            std::uint32_t{BasesStateManager::BasesInfoPresent});
}

TEST_F(DebugDlgMainTest, CustomCounters) {
  UserCountersStorage& counters = main->checkingBox()->CountersStorage();
  auto* name = DebugChild<QLineEdit>(*dialog, "editCustomCountName");
  auto* info = DebugChild<QLineEdit>(*dialog, "editCustomCountInfo");
  int created = 0;
  // The dialog is passed as context object, so the connection ends with it.
  QObject::connect(&counters, &UserCountersStorage::CreatedCounter, dialog,
                   [&created](const UserCounter&) { ++created; });
  QSignalSpy refreshed(dialog, &DebugDlg::ChangeCheckingFieldsManager);
  name->setText(QStringLiteral("Archives"));
  info->setText(QStringLiteral("5"));
  Press("buttonAddCustomCount");
  EXPECT_EQ(created, 1);
  EXPECT_EQ(refreshed.count(), 1);
  CCICheckingCounter* counter = counters.GetCounter(L"Archives");
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(counter->GetLabelText(), L"Archives");
  EXPECT_EQ(counter->GetValue(), 5);

  // A name that exists only changes the value.
  info->setText(QStringLiteral("7"));
  Press("buttonAddCustomCount");
  EXPECT_EQ(created, 1);
  EXPECT_EQ(refreshed.count(), 1);
  // The same object as before: changing a value must not replace the counter, since others may
  // hold its pointer.
  EXPECT_EQ(counters.GetCounter(L"Archives"), counter);
  EXPECT_EQ(counter->GetValue(), 7);

  name->setText(QStringLiteral("Mail"));
  Press("buttonAddCustomCount");
  EXPECT_EQ(created, 2);
  name->setText(QStringLiteral("Archives"));
  Press("buttonDeleteCustomCount");
  EXPECT_EQ(counters.GetCounter(L"Archives"), nullptr);
  EXPECT_NE(counters.GetCounter(L"Mail"), nullptr);
  Press("buttonDeleteAllCustomCount");
  EXPECT_TRUE(counters.IsEmpty());
  // One refresh each for adding Archives, adding Mail, deleting Archives and deleting the rest.
  // The press that changed 5 to 7 added none.
  EXPECT_EQ(refreshed.count(), 4);
}

// Under the main window the slider's value also reaches the window's own bar, out of its busy
// state; -1 makes it busy again.
TEST_F(DebugDlgMainTest, SliderDrivesTheBar) {
  auto* bar = DebugChild<QProgressBar>(*dialog, "progressBar");
  auto* slider = DebugChild<QSlider>(*dialog, "sliderProgress");
  slider->setValue(40);
  EXPECT_EQ(bar->maximum(), 100);
  EXPECT_EQ(bar->value(), 40);
  // A slider clamps its value to its range, so the minimum has to go down before -1 can be set.
  slider->setMinimum(-1);
  slider->setValue(-1);
  EXPECT_EQ(bar->maximum(), 0);
  EXPECT_EQ(DebugChild<QLineEdit>(*dialog, "editProgressValue")->text(), QStringLiteral("-1"));
}

// "Test Reboot" puts the client's reboot question and then asks the client to close the main
// window; the reboot itself is the business logic's and never happens here.
TEST_F(DebugDlgMainTest, TestRebootAsksAndExits) {
  quibgui_test::RecordingGuiThread window;
  DebugTestManager()->AttachGuiThread(&window);
  quibgui_test::ScanEnvironment env;
  // Returns a counted instance of the client, which has to exist while the button is pressed; the
  // reference is given back below.
  zeph::bl::BusinessLogicGuiOqa* client =
      zeph::bl::BusinessLogicGuiOqa::CreateOrAddRefInstance(&env.locator);
  ASSERT_NE(client, nullptr);
  int closes = 0;
  // The callback refers to a local variable, so it must be removed before the test ends.
  DebugTestManager()->GetMainDlgManager().SetCloseCallback([&closes] { ++closes; });
  main->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));

  Press("buttonTestReboot");
  ASSERT_EQ(window.boxes.size(), 1U);
  EXPECT_TRUE(window.boxes[0].last().startsWith(QStringLiteral("System reboot is required.")));
  EXPECT_EQ(closes, 1);
  // The window ends unlocked, its button enabled.
  EXPECT_FALSE(main->IsWindowLocked());
  EXPECT_TRUE(main->form().btnMainAction->isEnabled());

  DebugTestManager()->GetMainDlgManager().SetCloseCallback(nullptr);
  client->Release();
  // The recorder is local to this test and must be detached before it goes out of scope.
  DebugTestManager()->AttachGuiThread(nullptr);
}

// Each press opens another page over the window, shown without waiting, which goes when it is
// closed.
TEST_F(DebugDlgTest, PagesOverTheWindow) {
  // Window classes are given by name, so one loop can cover three types without a template.
  const struct {
    const char* button;
    const char* window;
  } cases[] = {{"buttonSystemAnalyzerTest", "SystemAnalyzerDlg"},
               {"buttonMorvikBrowser", "MorvikBrowserDlg"},
               {"buttonOzvYix", "OzvYixInstallerDlg"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    DebugDlg dialog;
    auto* button = DebugChild<QPushButton>(dialog, c.button);
    button->click();
    // The second press must open a further page and not reuse or raise the first.
    button->click();
    QList<StyledDlg*> pages;
    for (StyledDlg* page : dialog.findChildren<StyledDlg*>()) {
      // Compares the name of the object's actual class, which leaves out other dialogs that share
      // the base class.
      if (QLatin1String(page->metaObject()->className()) == QLatin1String(c.window)) pages << page;
    }
    ASSERT_EQ(pages.size(), 2);
    for (StyledDlg* page : pages) {
      EXPECT_TRUE(page->isVisible());
      EXPECT_FALSE(page->isModal());
      EXPECT_TRUE(page->testAttribute(Qt::WA_DeleteOnClose));
    }
  }
  DebugDlg dialog;
  DebugChild<QPushButton>(dialog, "buttonSystemAnalyzerTest")->click();
  QPointer<SystemAnalyzerDlg> page = dialog.findChild<SystemAnalyzerDlg*>();
  ASSERT_FALSE(page.isNull());
  page->close();
  // A window with WA_DeleteOnClose is deleted by a posted event. The test runs no event loop of
  // its own, so this kind of event is delivered explicitly.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(page.isNull());
}

// Without the main window as parent the tests that need it do nothing.
TEST_F(DebugDlgTest, MainWindowTestsNeedTheMainWindow) {
  // Built without a parent. The test passes when the presses and the work they queue run through
  // without a crash.
  DebugDlg dialog;
  for (const char* button :
       {"buttonAddCustomCount", "buttonDeleteCustomCount", "buttonDeleteAllCustomCount",
        "buttonShowRootlessAlert", "buttonTestDetails"}) {
    DebugChild<QPushButton>(dialog, button)->click();
  }
  QCoreApplication::processEvents();
  EXPECT_FALSE(dialog.isVisible());
}

TEST_F(DebugDlgTest, UpdateParameters) {
  DebugDlg dialog;
  auto* type = DebugChild<QComboBox>(dialog, "updateParamTypeComboBox");
  auto* text = DebugChild<QComboBox>(dialog, "updateParamComboBox");
  // A leftover command: storing a link below must empty this slot, so that link and command are
  // not both set.
  DebugTestManager()->SetUpdateParam(2, L"/old");
  type->setCurrentIndex(0);
  text->setCurrentIndex(0);
  // The choice of type selects the slot: index 0 stores into slot 0, index 1 into slot 2.
  DebugChild<QPushButton>(dialog, "buttonSetUpdateParam")->click();
  EXPECT_EQ(DebugTestManager()->GetUpdateParam(0), text->itemText(0).toStdWString());
  EXPECT_TRUE(DebugTestManager()->GetUpdateParam(2).empty());

  // A command is only stored; the main window starts it through its checked path.
  type->setCurrentIndex(1);
  text->setCurrentIndex(4);
  DebugChild<QPushButton>(dialog, "buttonSetUpdateParam")->click();
  // The trailing space of the preset arrives unchanged; the text is not trimmed on its way to the
  // store.
  EXPECT_EQ(DebugTestManager()->GetUpdateParam(2), L"/opt/QTD/Bin/updater.sh ");

  // Reading back prefers the command: with both slots filled, the type moves from 0 to 1 and the
  // command is shown. With just a link it moves from 1 to 0.
  const struct {
    const wchar_t* link;
    const wchar_t* command;
    int before, type;
    const char* shown;
  } cases[] = {{L"https://u.invalid/", L"/bin/true", 0, 1, "/bin/true"},
               {L"https://u.invalid/", L"", 1, 0, "https://u.invalid/"},
               {L"", L"", 1, 1, ""}};  // nothing stored: the choice stays, the text goes
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    DebugTestManager()->SetUpdateParam(0, c.link);
    DebugTestManager()->SetUpdateParam(2, c.command);
    type->setCurrentIndex(c.before);
    // A text that none of the cases expects, so a press that changes nothing is caught, also where
    // the result should be empty.
    text->setEditText(QStringLiteral("stale"));
    DebugChild<QPushButton>(dialog, "buttonGetUpdateParam")->click();
    EXPECT_EQ(type->currentIndex(), c.type);
    EXPECT_EQ(text->currentText(), QString::fromLatin1(c.shown));
  }
}

TEST_F(DebugDlgTest, HelpTestRowsLineUp) {
  DebugDlg dialog;
  QStringList lines;
  QFont font;
  // Must be set up before the click, because the click does not return until the modal window is
  // closed. Text and font are copied out here, while the box still exists.
  quibgui_test::AnswerNextModal([&](QWidget* modal) {
    auto* box = modal->findChild<QPlainTextEdit*>();
    lines = box->toPlainText().split(QLatin1Char('\n'));
    font = box->font();
    qobject_cast<QDialog*>(modal)->accept();
  });
  DebugChild<QPushButton>(dialog, "buttonTestCmdParamsHelp")->click();
  const struct {
    const char* option;
    const char* description;
  } rows[] = {{"-accepteula", "accept EULA"},
              {"-d <folder_path>", "path to quarantine"},
              {"-silent", "run scan without GUI"},
              {"-adinsilent", "run active disinfection"},
              {"-freboot", "install extended monitoring driver"},
              {"-processLevel <level>", "set the level of danger"}};
  const QFontMetrics metrics(font);
  const int space = metrics.horizontalAdvance(QLatin1Char(' '));
  int start = -1;
  int found = 0;
  for (const auto& row : rows) {
    for (const QString& line : lines) {
      // The space after the option keeps an option from matching a longer one that begins with the
      // same letters.
      if (!line.startsWith(QString::fromLatin1(row.option) + u' ')) continue;
      const int at = static_cast<int>(line.indexOf(QString::fromLatin1(row.description)));
      ASSERT_GT(at, 0) << row.option;
      const int x = metrics.horizontalAdvance(line.left(at));
      if (start < 0) start = x;
      // Padding consists of whole spaces, so in a proportional font the columns can differ
      // slightly; up to one space width is accepted. The first row found sets the reference.
      EXPECT_LE(std::abs(x - start), space) << row.option;
      ++found;
      break;
    }
  }
  // An option without a matching line passes through the loop silently, so the number of hits is
  // checked at the end.
  EXPECT_EQ(found, 6);
}

// ---- the shipped module ----------------------------------------------------------------------

#ifdef QUIBGUI_MODULE
TEST(DebugDlgModule, ShippedModuleHoldsNoDeveloperWindow) {
  // The -C option turns mangled symbols into readable C++ names, which the search below needs.
  // Error output is merged in, so a failing run shows its reason in the message.
  const std::string command = std::string("nm -C '") + QUIBGUI_MODULE + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string symbols;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    symbols.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0) << symbols.substr(0, 400);
  // The listing is the module's own (its main window is in it); the only name with DebugDlg in
  // it is the main window's slot, which does nothing.
  const auto count = [&symbols](const std::string& word) {
    // Moves on by one character after a hit, so several hits within one line of the listing are
    // counted.
    int n = 0;
    for (std::size_t at = symbols.find(word); at != std::string::npos;
         at = symbols.find(word, at + 1))
      ++n;
    return n;
  };
  // Proves that the listing has symbols in it; with an empty one the comparison below would hold
  // as 0 = 0.
  EXPECT_GT(count("MainDlg::ShowDebugDlg"), 0);
  // Each ShowDebugDlg also contains DebugDlg, so the counts are equal when no other name does.
  // With three such slots both are 3; one symbol of the window's own class would make it 4 against
  // 3.
  EXPECT_EQ(count("DebugDlg"), count("ShowDebugDlg"));
}
#endif

}  // namespace
