// The results dialog over the real quarantine and report stores in temporary folders: its form,
// the quarantine tab's restore (asked first) and delete, the reports tab's days, reports, events
// and damaged reports, the context menu on a day, and the promotion page's links.
#include <unistd.h>

#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>

#include "QuarantineManager.h"
#include "ReportEventsModel.h"
#include "TotalResultsDlg.h"
#include "dialog_test_support.h"
#include "guiManager.h"
#include "guiThread.h"
#include "quarantine_test_support.h"
#include "report_test_support.h"
#include "scan_settings_support.h"
#include "task_controller_double.h"

namespace {

using quibgui_test::FileTimeOf;
using quibgui_test::ReportDocument;
using zeph::test::Bytes;

// Records the product log, where the interface manager says which link it was asked to open.
class LinkLogController : public quibgui_test::NullTaskController {
 public:
  // Keeps the lines in the order they were logged, for the test to count afterwards.
  void Log(const char* text) override { lines << QString::fromUtf8(text); }

  QStringList lines;
};

// Puts the quarantine object used by the dialog, access_, over the manager_ of the base fixture,
// which it gets through the locator. Tests fill the quarantine with QuarantineFile, drive the
// dialog, and then look at the result through access_ or on disk.
class ResultsDialogTest : public quibgui_test::ReportStoreMixin<zeph::test::QuarantineTest> {
 protected:
  void SetUp() override {
    ReportStoreMixin::SetUp();
    // The locator has to be filled before the object is created from it, as it offers manager_
    // under the quarantine manager's interface id.
    access_locator_.allocator = &allocator_;
    access_locator_.tracer = &access_tracer_;
    access_locator_.extraIid = zeph::IQuarantineManager::kIid;
    access_locator_.extra = manager_.get();
    ASSERT_EQ(oqa::CreateObjectNoQuery<CQuarantineManager>(&access_locator_, &access_), 0);
    ASSERT_EQ(access_->Init(), 0);
    // The interface manager is a singleton that outlives the test, so everything set on it, here
    // or in a test body, is taken back in TearDown.
    Gui()->SetQuarantineManager(static_cast<CQuarantineManager*>(access_));
  }
  void TearDown() override {
    // The singleton lets go of the object before the reference is released below. The template
    // argument is written out because nullptr gives no type to deduce.
    Gui()->SetQuarantineManager<CQuarantineManager>(nullptr);
    Gui()->SetLocalPagePath(std::wstring());
    Gui()->SetTaskController(nullptr);
    // TearDown also runs when an ASSERT in SetUp failed, and then the object may never have been
    // created.
    if (access_ != nullptr) access_->Release();
    ReportStoreMixin::TearDown();
  }
  static guiManager* Gui() { return ICIDataSingleton<guiManager>::Instance(); }

  // Quarantines a file made in the test's folder and removes the file; its path.
  std::string QuarantineFile(const std::string& name, const Bytes& data) {
    const std::string path = dir_ + "/" + name;
    zeph::test::WriteFile(path, data);
    // The last argument is 32 bytes, each holding the data's length: a five-byte file gets 32
    // fives. Files of different short lengths therefore get different values.
    oqa::objptr_t<zeph::IQuarantineObject> object =
        Quarantine(data, path, Bytes(32, static_cast<std::uint8_t>(data.size())));
    EXPECT_TRUE(object);
    // With the original gone, a file found at this path later can only have been put back by a
    // restore.
    std::filesystem::remove(path);
    return path;
  }
  // Shows the dialog over the test's report store, on its reports tab.
  void ShowReports(TotalResultsDlg& dialog) {
    dialog.SetReportManager(store_.get());
    dialog.show();
    dialog.ShowReportsTab();
  }
  template <class T>
  static T* Child(TotalResultsDlg& dialog, const char* name) {
    // The search covers all descendants and gives null when none has both this name and this type.
    return dialog.findChild<T*>(QLatin1String(name));
  }

  oqa::test::RecordingTracer access_tracer_;
  quibgui_test::ScanLocator access_locator_;
  // The reference made in SetUp and released in TearDown. Tests also use it to read the quarantine
  // without going through the dialog's list.
  CQuarantineManager::Wrapper* access_ = nullptr;
};

TEST_F(ResultsDialogTest, FormTabsAndColumns) {
  TotalResultsDlg dialog;
  EXPECT_EQ(dialog.objectName(), QStringLiteral("CCITotalResultsDlg"));
  EXPECT_EQ(dialog.size(), QSize(671, 464));
  auto* tabs = Child<QTabWidget>(dialog, "tabWidget");
  // Counted before the first show, while the promotion tab is still there.
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(0), QStringLiteral("Quarantine"));
  EXPECT_EQ(tabs->tabText(1), QStringLiteral("Reports"));
  EXPECT_EQ(tabs->tabText(2), QStringLiteral("  More from Velmarund  "));
  EXPECT_EQ(tabs->currentIndex(), 1);
  auto* list = Child<QTreeWidget>(dialog, "treeWidget");
  QTreeWidgetItem* head = list->headerItem();
  EXPECT_EQ(head->text(0), QStringLiteral("File"));
  EXPECT_EQ(head->text(1), QStringLiteral("Detected"));
  EXPECT_EQ(head->text(2), QStringLiteral("Date"));
  // Nothing is selected yet, so neither button has anything to work on.
  for (const char* name : {"buttonRestore", "buttonDelete"}) {
    EXPECT_FALSE(Child<QPushButton>(dialog, name)->isEnabled()) << name;
  }
  // Without a page the promotion tab goes at the first show.
  dialog.show();
  EXPECT_EQ(tabs->count(), 2);
  // Both headings keep their own height; the lists below take the rest.
  for (int tab = 0; tab < 2; ++tab) {
    // A page has to be the current one to be laid out, so each tab is opened before its heading is
    // measured.
    tabs->setCurrentIndex(tab);
    auto* heading = Child<QLabel>(dialog, tab == 0 ? "label_2" : "label");
    EXPECT_EQ(heading->height(), heading->sizeHint().height()) << tab;
  }
  EXPECT_FALSE(dialog.ShowPromotionTab());
  // isHidden tells that the button itself was hidden; isVisible would also be false merely because
  // another tab is in front.
  EXPECT_TRUE(Child<QPushButton>(dialog, "buttonSaveToArch")->isHidden());
}

TEST_F(ResultsDialogTest, RestoreAsksFirstAndDeleteRemovesTheContainer) {
  const Bytes first = {'o', 'n', 'e', 0, 0xFF};
  const Bytes second = {'t', 'w', 'o'};
  const std::string a = QuarantineFile("a.bin", first);
  const std::string b = QuarantineFile("b.bin", second);
  TotalResultsDlg dialog;
  dialog.show();
  dialog.ShowQuarantineTab();
  auto* list = Child<QTreeWidget>(dialog, "treeWidget");
  // An ASSERT, because the rows are read by index right after it.
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->text(0), QString::fromStdString(a));
  EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("EICAR-Test"));
  auto* restore = Child<QPushButton>(dialog, "buttonRestore");
  list->selectAll();
  EXPECT_TRUE(restore->isEnabled());
  // Without the interface's runtime the restore question cannot be shown: it answers 0, which
  // is not "Restore", so nothing is restored and the list is rebuilt as it was.
  restore->click();
  EXPECT_EQ(zeph::test::RestoreDouble::Get().calls, 0);
  ASSERT_EQ(list->topLevelItemCount(), 2);
  // Rebuilding the list drops the selection, and the button goes back to disabled with it.
  EXPECT_FALSE(restore->isEnabled());
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_FALSE(std::filesystem::exists(b));
  (void)first;
  (void)second;

  const std::string c = QuarantineFile("c.bin", {'3'});
  // The third file was quarantined behind the dialog's back, so the list has to be told to read
  // again.
  dialog.refreshQuarantine();
  ASSERT_EQ(list->topLevelItemCount(), 3);
  // Leaves the new row as the only selected one, so that the delete takes a single container.
  list->clearSelection();
  list->topLevelItem(2)->setSelected(true);
  Child<QPushButton>(dialog, "buttonDelete")->click();
  EXPECT_EQ(list->topLevelItemCount(), 2);
  // QuarantineFile had already removed the original, so this shows that deleting does not bring it
  // back.
  EXPECT_FALSE(std::filesystem::exists(c));
  EXPECT_TRUE(Logged("> has been deleted"));
  // Read again from the quarantine itself: the container has to be gone there, and not only the
  // row in the list.
  EXPECT_EQ(access_->Refresh(), 0);
  EXPECT_EQ(access_->GetItems().size(), 2u);
}

// The restore question shown through the window object, as the running program shows it.
class ResultsDialogRestoreTest : public ResultsDialogTest {
 protected:
  void SetUp() override {
    ResultsDialogTest::SetUp();
    // Attached after the base fixture is ready and detached before it is torn down.
    Gui()->AttachGuiThread(&window_);
  }
  void TearDown() override {
    // window_ dies with the fixture while the singleton lives on, so the pointer has to be cleared
    // here.
    Gui()->AttachGuiThread(nullptr);
    ResultsDialogTest::TearDown();
  }
  guiThread window_;
};

TEST_F(ResultsDialogRestoreTest, TheAnswerDecidesWhetherBothFilesComeBack) {
  // The zero byte and 0xFF would not survive being handled as text, so the comparison at the end
  // shows that the content comes back byte for byte.
  const Bytes first = {'o', 'n', 'e', 0, 0xFF};
  const Bytes second = {'t', 'w', 'o'};
  const std::string a = QuarantineFile("a.bin", first);
  const std::string b = QuarantineFile("b.bin", second);
  TotalResultsDlg dialog;
  dialog.show();
  dialog.ShowQuarantineTab();
  auto* list = Child<QTreeWidget>(dialog, "treeWidget");
  auto* restore = Child<QPushButton>(dialog, "buttonRestore");
  // The order matters: "Cancel" comes first and leaves both rows for "Restore". The count of calls
  // runs on over both rounds, so it is 0 and then 2, one for each file.
  const struct {
    const char* press;
    int restores;  // calls of the restore routine so far
    int rows;      // rows left in the list
  } answers[] = {{"Cancel", 0, 2}, {"Restore", 2, 0}};
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.press);
    ASSERT_EQ(list->topLevelItemCount(), 2);
    list->selectAll();
    quibgui_test::SeenBox seen;
    // Arranged before the click, because the click does not return until the question has been
    // answered.
    quibgui_test::AnswerNextBoxWith(&seen, QString::fromLatin1(answer.press));
    restore->click();
    EXPECT_EQ(seen.caption, QStringLiteral("Warning"));
    EXPECT_EQ(seen.title, QStringLiteral("Are you sure you want to restore the file?"));
    EXPECT_EQ(seen.text, QStringLiteral("Restoring the file may be dangerous."));
    EXPECT_TRUE(seen.buttons.contains(QStringLiteral("Restore")));
    EXPECT_TRUE(seen.buttons.contains(QStringLiteral("Cancel")));
    EXPECT_EQ(zeph::test::RestoreDouble::Get().calls, answer.restores);
    EXPECT_EQ(list->topLevelItemCount(), answer.rows);
    EXPECT_FALSE(restore->isEnabled());
    // After "Cancel" the count is 0 and neither file may exist; after "Restore" it is 2 and both
    // have to.
    EXPECT_EQ(std::filesystem::exists(a), answer.restores != 0);
    EXPECT_EQ(std::filesystem::exists(b), answer.restores != 0);
  }
  EXPECT_EQ(zeph::test::ReadFile(a), first);
  EXPECT_EQ(zeph::test::ReadFile(b), second);
  EXPECT_EQ(access_->Refresh(), 0);
  EXPECT_TRUE(access_->GetItems().empty());
}

TEST_F(ResultsDialogTest, DaysReportsEventsAndDamagedReports) {
  // Local time 09:05:03 two days ago. The 7 passed with it below is milliseconds, so the first
  // event is shown as 09:05:03.007.
  const std::time_t morning = quibgui_test::LocalSecondsDaysAgo(2, 9, 5, 3);
  WriteReport(morning, ReportDocument({{"Scan",
                                        {{"Detect", "/tmp/virus", "Trojan", FileTimeOf(morning, 7)},
                                         {"OK", "/tmp/clean", "", FileTimeOf(morning, 8)}}}}));
  WriteReport(morning + 3600, ReportDocument({{"Scan", {}}}), true);
  // Yesterday: one good report among four that cannot be read.
  const std::time_t yesterday = quibgui_test::LocalSecondsDaysAgo(1, 10, 0, 0);
  WriteReport(yesterday,
              ReportDocument({{"Scan", {{"OK", "/tmp/fine", "", FileTimeOf(yesterday, 0)}}}}));
  const std::string good = ReportDocument({{"Scan", {}}});
  WriteReport(yesterday + 1, good.substr(0, good.size() / 2));  // truncated
  // A plain file under the scrambled name: read with the wrong key.
  const std::filesystem::path plain = WriteReport(yesterday + 2, good);
  std::filesystem::rename(plain, plain.string() + ".enc1");
  WriteReport(yesterday + 3, ReportDocument({{"Scan", {}}}, 2));  // version 2
  // 300 MiB, sparse: refused before it is read.
  std::filesystem::resize_file(WriteReport(yesterday + 4, good), 300ull << 20);
  // This event belongs to the report still being written, which the tree shows in a row of its
  // own.
  AddActiveBlock("Scan", {{"Detect", "/tmp/now", "live", FileTimeOf(std::time(nullptr), 0)}});

  TotalResultsDlg dialog;
  ShowReports(dialog);
  auto* dates = Child<QTreeWidget>(dialog, "datesTree");
  auto* events = Child<QTreeView>(dialog, "eventsView");
  QAbstractItemModel* model = events->model();
  ASSERT_EQ(dates->topLevelItemCount(), 4);  // two days, today, the active report
  QTreeWidgetItem* day = dates->topLevelItem(0);
  // Goes back 32703 seconds, from 09:05:03 to midnight, the start of the day that the label names.
  const QDateTime start = QDateTime::fromSecsSinceEpoch(morning).addSecs(-(9 * 3600 + 5 * 60 + 3));
  // The locale is given outright, so the expected month name does not depend on the machine's
  // settings.
  EXPECT_EQ(day->text(0), QLocale(QLocale::English).toString(start, QStringLiteral("d MMM yyyy")));
  ASSERT_EQ(day->childCount(), 2);
  EXPECT_EQ(day->child(0)->text(0), QStringLiteral("09:05:03"));
  EXPECT_EQ(day->child(1)->text(0), QStringLiteral("10:05:03"));
  EXPECT_EQ(day->data(0, ReportsSelectionModel::GroupRole).toInt(), 1);
  QTreeWidgetItem* active = dates->topLevelItem(3);
  EXPECT_FALSE(active->text(0).isEmpty());
  // Nothing selected: the active report's events.
  ASSERT_EQ(model->rowCount(), 1);
  // The model has two levels: blocks such as "Scan" at the top and their events below, with the
  // action in column 1.
  EXPECT_EQ(model->index(0, 1, model->index(0, 0)).data().toString(), QStringLiteral("Detect"));

  // A day: both of its reports, the detection in red.
  dates->setCurrentItem(day);
  // Each of the day's two reports has one "Scan" block, so selecting the day gives two top rows.
  ASSERT_EQ(model->rowCount(), 2);
  const QModelIndex detect = model->index(0, 1, model->index(0, 0));
  EXPECT_EQ(detect.data().toString(), QStringLiteral("Detect"));
  EXPECT_EQ(detect.data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::red));
  EXPECT_EQ(model->index(0, 0, model->index(0, 0)).data().toString(),
            QStringLiteral("09:05:03.007"));

  // Yesterday: four damaged rows first, then the one good report.
  dates->setCurrentItem(dates->topLevelItem(1));
  // Checked with ASSERT because the rows are read by index below: four damaged reports and one
  // good block.
  ASSERT_EQ(model->rowCount(), 5);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // Row i belongs to the report written i + 1 seconds after 10:00:00, so the damaged rows run
    // from 10:00:01 to 10:00:04. They stand before the good report although that one is the
    // earliest.
    const QString when = QDateTime::fromSecsSinceEpoch(yesterday + 1 + i)
                             .toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    EXPECT_EQ(model->index(i, 0).data().toString(),
              QStringLiteral("The report of %1 is damaged and cannot be shown").arg(when));
    // A damaged report is a single line with no events below it.
    EXPECT_EQ(model->rowCount(model->index(i, 0)), 0);
  }
  EXPECT_EQ(model->index(4, 0).data().toString(), QStringLiteral("Scan"));
  // Each reason has its own line in the log, while the rows shown to the user all read alike.
  EXPECT_TRUE(ReportLogged("Can't open xml file <"));
  EXPECT_TRUE(ReportLogged("Unsupported metadata version = 2"));
  dialog.close();
  // Closing empties the model. The pointer can still be used because the dialog lives to the end
  // of the test.
  EXPECT_EQ(model->rowCount(), 0);
}

// The time, the action and the date show whole even in rows the user has not expanded, each at
// least as wide as at 96 DPI; the object and the information share the rest, elided with their
// whole text in the tooltip.
TEST_F(ResultsDialogTest, TimesActionsAndDatesShowTheirWholeValues) {
  const std::time_t morning = quibgui_test::LocalSecondsDaysAgo(1, 9, 5, 3);
  // The two actions are long on purpose, so that a column of a fixed default width would cut them.
  WriteReport(morning,
              ReportDocument(
                  {{"Scan",
                    {{"File is password-protected", "/tmp/secret.zip", "", FileTimeOf(morning, 7)},
                     {"Disinfection error", "/tmp/broken.img", "Quarantine error",
                      FileTimeOf(morning, 8)}}}}));
  QuarantineFile("invoice.pdf.exe", Bytes(64, 7));
  TotalResultsDlg dialog;
  ShowReports(dialog);
  auto* dates = Child<QTreeWidget>(dialog, "datesTree");
  auto* events = Child<QTreeView>(dialog, "eventsView");
  dates->setCurrentItem(dates->topLevelItem(0));
  QAbstractItemModel* model = events->model();
  ASSERT_EQ(model->rowCount(), 1);
  // The events stay folded away, so a width measured only from the visible rows would not take
  // them into account.
  ASSERT_FALSE(events->isExpanded(model->index(0, 0)));
  const QFontMetrics metrics(events->font());
  const QModelIndex block = model->index(0, 0);
  for (int row = 0; row < model->rowCount(block); ++row) {
    SCOPED_TRACE(row);
    const QString time = model->index(row, 0, block).data().toString();
    // Events sit on the second level of the tree, so two steps of indentation take room in the
    // first column beside the text.
    EXPECT_GE(events->columnWidth(0), metrics.horizontalAdvance(time) + 2 * events->indentation());
    const QString action = model->index(row, 1, block).data().toString();
    EXPECT_GE(events->columnWidth(1), metrics.horizontalAdvance(action));
    for (int column : {2, 3}) {
      const QModelIndex cell = model->index(row, column, block);
      // These two columns may be cut short, so the tooltip has to carry exactly what the cell
      // holds.
      EXPECT_EQ(cell.data(Qt::ToolTipRole), cell.data()) << column;
    }
  }
  // The lower bounds apply even if the texts themselves would need less room.
  EXPECT_GE(events->columnWidth(0), 130);
  EXPECT_GE(events->columnWidth(1), 80);
  EXPECT_GE(events->columnWidth(3), 100);

  dialog.ShowQuarantineTab();
  auto* list = Child<QTreeWidget>(dialog, "treeWidget");
  ASSERT_EQ(list->topLevelItemCount(), 1);
  const QTreeWidgetItem* item = list->topLevelItem(0);
  // Column 2 holds the date, which has to fit whole.
  EXPECT_GE(list->columnWidth(2), QFontMetrics(list->font()).horizontalAdvance(item->text(2)));
  EXPECT_GE(list->columnWidth(2), 150);
  EXPECT_EQ(item->toolTip(0), item->text(0));
}

TEST_F(ResultsDialogTest, DayLabelsFollowTheLanguage) {
  const std::time_t old = quibgui_test::LocalSecondsDaysAgo(2, 8, 0, 0);
  WriteReport(old, ReportDocument({{"Scan", {}}}));
  // Made before the dialog, so that the day labels are built with Russian already in effect.
  const quibgui_test::RussianCatalogue russian;
  ASSERT_TRUE(russian.Loaded());
  TotalResultsDlg dialog;
  ShowReports(dialog);
  auto* dates = Child<QTreeWidget>(dialog, "datesTree");
  ASSERT_GE(dates->topLevelItemCount(), 2);
  QDateTime start = QDateTime::fromSecsSinceEpoch(old);
  // Only the day matters for the label; the time is set to midnight as the start of that day.
  start.setTime(QTime(0, 0));
  EXPECT_EQ(dates->topLevelItem(0)->text(0),
            QLocale(QLocale::Russian).toString(start, QStringLiteral("d MMM yyyy")));
  // The language changes the month's name in the day label, but not the form of the time.
  EXPECT_EQ(dates->topLevelItem(0)->child(0)->text(0), QStringLiteral("08:00:00"));
}

TEST_F(ResultsDialogTest, ContextMenuOpensAndDeletesADay) {
  const std::time_t old = quibgui_test::LocalSecondsDaysAgo(2, 8, 0, 0);
  WriteReport(old, ReportDocument({{"Scan", {}}}));
  WriteReport(old + 60, ReportDocument({{"Scan", {}}}));
  TotalResultsDlg dialog;
  ShowReports(dialog);
  auto* dates = Child<QTreeWidget>(dialog, "datesTree");
  ASSERT_EQ(dates->topLevelItemCount(), 3);
  // The point lies in the first day's row, in the viewport's coordinates, and serves for both
  // menus.
  const QPoint at = dates->visualItemRect(dates->topLevelItem(0)).center();
  // Chooses the menu entry `text` once the menu is up.
  const auto choose = [](const QString& text) {
    // The menu runs an event loop of its own and blocks the test, so the choice has to come from a
    // timer that fires inside that loop. The timer has no parent and deletes itself once it has
    // done its work.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, text] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      // No menu is up yet: the timer tries again 10 ms later.
      if (menu == nullptr) return;
      poll->stop();
      poll->deleteLater();
      QStringList entries;
      for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) entries << action->text();
        // Return triggers the active entry, so the wanted one is made active first.
        if (action->text() == text) menu->setActiveAction(action);
      }
      EXPECT_EQ(entries, (QStringList{QStringLiteral("Open"), QStringLiteral("Delete")}));
      QTest::keyClick(menu, Qt::Key_Return);
    });
    poll->start(10);
  };
  // The right button's press freezes the selection; the menu's end releases it.
  QTest::mousePress(dates->viewport(), Qt::RightButton, Qt::NoModifier, at);
  // The choice is prepared before the signal, which does not return until the menu has closed.
  choose(QStringLiteral("Open"));
  emit dates->customContextMenuRequested(at);
  EXPECT_EQ(dates->selectedItems(), QList<QTreeWidgetItem*>{dates->topLevelItem(0)});
  // A left click on another row shows that the selection can move again.
  QTest::mouseClick(dates->viewport(), Qt::LeftButton, Qt::NoModifier,
                    dates->visualItemRect(dates->topLevelItem(1)).center());
  EXPECT_EQ(dates->selectedItems(), QList<QTreeWidgetItem*>{dates->topLevelItem(1)});

  // The click has left the second row selected, yet the menu is asked for over the first. The
  // deletion therefore goes by the row under the point, not by the selection.
  choose(QStringLiteral("Delete"));
  emit dates->customContextMenuRequested(at);
  ASSERT_EQ(dates->topLevelItemCount(), 2);  // today and the active report
  // Counts what is left in the folder: both files of the deleted day have to be gone from the disk
  // as well as from the tree.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(ReportsFolder()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(ResultsDialogTest, PromotionPageShowsTheVersionAndHandsOverWebLinksOnly) {
  const QString page = QString::fromStdString(dir_ + "/page.html");
  {
    // The inner block closes the file, so the page is fully written before the dialog reads it.
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "<p>Version [act-pv]</p><a href=\"https://example.org/x\">web</a>"
        "<a href=\"file:///etc/passwd\">file</a>");
  }
  // Set before the dialog is shown, since the promotion tab is removed at the first show when
  // there is no page.
  Gui()->SetLocalPagePath(page.toStdWString());
  Gui()->SetProductVersion(24, 0, 1, 2);
  LinkLogController log;
  Gui()->SetTaskController(&log);
  TotalResultsDlg dialog;
  dialog.show();
  ASSERT_TRUE(dialog.ShowPromotionTab());
  auto* browser = Child<QTextBrowser>(dialog, "textBrowser");
  // The mark in the page is replaced by the version, formatted by the same call that the test
  // uses.
  EXPECT_TRUE(browser->toPlainText().contains(
      QStringLiteral("Version ") + QString::fromStdWString(Gui()->FormatProductVersion())));
  EXPECT_FALSE(browser->toPlainText().contains(QStringLiteral("[act-pv]")));
  // With both settings off the browser follows no link by itself, and a click only raises
  // anchorClicked.
  EXPECT_FALSE(browser->openLinks());
  EXPECT_FALSE(browser->openExternalLinks());
  // The signal is raised by hand, so links can be tried without a mouse, even one that the page
  // does not contain.
  emit browser->anchorClicked(QUrl(QStringLiteral("https://example.org/x")));
  emit browser->anchorClicked(QUrl(QStringLiteral("file:///etc/passwd")));
  emit browser->anchorClicked(QUrl(QStringLiteral("javascript:alert(1)")));
  // Only the web link reaches the interface manager's one door for links: the launcher starts
  // once (as the current user, or with the first step of its walk over the ancestors as root).
  const QString parent = QString::number(::getppid());
  // Counts the line that marks the beginning of a launch, in any of the forms it can take, and
  // leaves the rest of the log aside.
  const auto starts = std::count_if(log.lines.begin(), log.lines.end(), [&](const QString& line) {
    return line == QStringLiteral("Try open url by current user") ||
           line.startsWith(QStringLiteral("pid %1,").arg(parent)) ||
           line == QStringLiteral("Error get parent pid for %1").arg(parent);
  });
  // Three links were clicked. A count of 0 would mean that the web link was dropped, and 2 or 3
  // that another scheme got through.
  EXPECT_EQ(starts, 1);
}

}  // namespace
