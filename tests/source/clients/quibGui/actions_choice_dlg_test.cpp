// The action-choice window over the interface manager's rows: its title, the sort proxy below
// 1000 rows, the lock, the bulk buttons and "Continue" with its refusal.
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "ActionsChoiceDlg.h"
#include "MessageBoxDlg.h"
#include "ThreatListModel.h"
#include "ThreatListView.h"
#include "dialog_test_support.h"
#include "guiManager.h"
#include "guiThread.h"
#include "threat_test_support.h"

namespace {

using quibgui_test::ThreatRow;
using quibgui_test::ThreatRows;
using ChoiceWindow = quibgui_test::SystemButtonsOf<ActionsChoiceDlg>;

// Drives the action-choice dialog through its real buttons and compares the result with the global
// list from ThreatRows(). Each test fills that list before it builds the dialog, since title,
// model and proxy are checked straight after construction. A click on a bulk button writes
// selectedAction back into the list, and "Continue" closes the dialog only when no row with
// available actions is left without a choice. The fixture attaches a window object to the
// interface manager for the time of each test.
class ActionsChoiceDlgTest : public quibgui_test::ThreatRowsTest {
 protected:
  // The refusal's message box goes through the window object.
  void SetUp() override {
    // The base fixture comes up first and goes down last, so the window is attached only while the
    // rest of the set-up is in place.
    quibgui_test::ThreatRowsTest::SetUp();
    ICIDataSingleton<guiManager>::Instance()->AttachGuiThread(&m_window);
  }
  void TearDown() override {
    // The manager is a singleton and outlives the fixture. Without the detach it would keep a
    // pointer to m_window after that member is destroyed.
    ICIDataSingleton<guiManager>::Instance()->AttachGuiThread(nullptr);
    quibgui_test::ThreatRowsTest::TearDown();
  }
  guiThread m_window;

  static void FillRows(int count) {
    // Each row offers action 0 and has it selected, so none of these rows is pending and only
    // their number matters.
    for (int i = 0; i < count; ++i) ThreatRows().push_back(ThreatRow(L"Trojan", L"/tmp/x", {0}, 0));
  }
  static QString Title(const QWidget& dialog) {
    return dialog.findChild<QLabel*>(QStringLiteral("strTitle"))->text();
  }
  template <class T>
  static T* Child(const QWidget& dialog, const char* name) {
    T* child = dialog.findChild<T*>(QLatin1String(name));
    // A missing child is reported by name but still returned as null, so callers that go on to use
    // the pointer depend on the form having it.
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  static void Show(QWidget* dialog) {
    dialog->show();
    // An assert inside a helper leaves only the helper. The test itself goes on even if the window
    // was never exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  }
};

TEST_F(ActionsChoiceDlgTest, FormTextsAndLock) {
  ChoiceWindow dialog;
  EXPECT_EQ(dialog.size(), QSize(768, 605));
  const struct {
    const char* name;
    const char* text;
  } texts[] = {{"strSubTitle", "Select an action for found objects"},
               {"buttonQuarantine", "Copy all to quarantine"},
               {"buttonProcessAll", "Neutralize all"},
               {"buttonSkipAll", "Skip all"},
               {"buttonDefaultAction", "Restore recommended actions"},
               {"buttonContinue", "Continue"}};
  for (const auto& t : texts) {
    QWidget* widget = Child<QWidget>(dialog, t.name);
    ASSERT_NE(widget, nullptr);
    // Reading the text as a Qt property works for labels and buttons alike, so one table covers
    // both.
    EXPECT_EQ(widget->property("text").toString(), QString::fromUtf8(t.text)) << t.name;
  }
  EXPECT_NE(Child<ThreatListView>(dialog, "listView"), nullptr);
  Show(&dialog);
  EXPECT_FALSE(dialog.MinButton()->isVisible());
  EXPECT_FALSE(dialog.CloseButton()->isEnabled());
  // The lock has to hold on both ways out: Escape is swallowed and close() returns false, with the
  // window still visible after each.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(dialog.close());
  EXPECT_TRUE(dialog.isVisible());
}

TEST_F(ActionsChoiceDlgTest, TitleCountsTheRows) {
  // The counts are picked for the plural forms. In Russian 1 and 21 take the singular, 2 the
  // second form, and 5 and 112 the third; 112 shows that the last digit alone does not decide, as
  // 2 and 112 differ.
  const struct {
    int rows;
    const char* en;
    const char* ru;
  } cases[] = {
      {0, "No objects found", "Объекты не найдены"},
      {1, "1 object found", "Найден 1 объект"},
      {2, "2 objects found", "Найдено 2 объекта"},
      {5, "5 objects found", "Найдено 5 объектов"},
      {21, "21 object found", "Найден 21 объект"},  // one form in English too
      {112, "112 objects found", "Найдено 112 объектов"},
  };
  for (const auto& c : cases) {
    ThreatRows().clear();
    FillRows(c.rows);
    {
      // The inner scope ends the English dialog before the Russian catalogue is loaded. The second
      // dialog is built after loading, so its title comes from the new catalogue.
      ActionsChoiceDlg dialog;
      EXPECT_EQ(Title(dialog), QString::fromUtf8(c.en)) << c.rows;
    }
    quibgui_test::RussianCatalogue russian;
    ASSERT_TRUE(russian.Loaded());
    ActionsChoiceDlg dialog;
    EXPECT_EQ(Title(dialog), QString::fromUtf8(c.ru)) << c.rows;
  }
}

TEST_F(ActionsChoiceDlgTest, SortedBelowAThousandRows) {
  // The two counts sit on either side of the limit: with 999 rows the view goes through the sort
  // proxy, with 1000 it reads the model directly and no proxy exists.
  for (const int rows : {999, 1000}) {
    ThreatRows().clear();
    FillRows(rows);
    ActionsChoiceDlg dialog;
    ThreatListView* view = dialog.ListView();
    if (rows < 1000) {
      ASSERT_NE(dialog.SortModel(), nullptr);
      EXPECT_EQ(view->model(), dialog.SortModel());
      EXPECT_EQ(dialog.SortModel()->sourceModel(), dialog.Model());
    } else {
      EXPECT_EQ(dialog.SortModel(), nullptr);
      EXPECT_EQ(view->model(), dialog.Model());
    }
    EXPECT_EQ(view->model()->rowCount(), rows);
  }
}

TEST_F(ActionsChoiceDlgTest, NoRowsContinueCloses) {
  ActionsChoiceDlg dialog;
  EXPECT_EQ(Title(dialog), QStringLiteral("No objects found"));
  auto* next = Child<QPushButton>(dialog, "buttonContinue");
  // The click runs while the dialog is in its modal loop. With an empty list there is nothing to
  // choose, so it ends the loop.
  quibgui_test::ExecWhile(&dialog, [next] { QTest::mouseClick(next, Qt::LeftButton); });
  EXPECT_FALSE(dialog.isVisible());
}

TEST_F(ActionsChoiceDlgTest, RowsWithoutActionsNeverBlock) {
  // The first two rows offer no actions, one with -1 and one with 3 selected. Neither counts as
  // pending, and "Continue" leaves both values untouched.
  ThreatRows() = {ThreatRow(L"a", L"/a", {}, -1), ThreatRow(L"b", L"/b", {}, 3),
                  ThreatRow(L"c", L"/c", {0, 2}, 2)};
  ActionsChoiceDlg dialog;
  Show(&dialog);
  QTest::mouseClick(Child<QPushButton>(dialog, "buttonContinue"), Qt::LeftButton);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(ThreatRows()[0].selectedAction, -1);
  EXPECT_EQ(ThreatRows()[1].selectedAction, 3);
}

TEST_F(ActionsChoiceDlgTest, RefusedContinueThenSkipAll) {
  // Only the row at index 2 is pending: it offers actions and has -1 selected. The row at index 1
  // also has -1 but offers nothing, so it must not cause the refusal.
  ThreatRows() = {ThreatRow(L"chosen", L"/a", {0, 2}, 2), ThreatRow(L"none", L"/b", {}, -1),
                  ThreatRow(L"pending", L"/c", {0, 1, 2}, -1),
                  ThreatRow(L"chosen too", L"/d", {0, 3}, 3)};
  ActionsChoiceDlg dialog;
  Show(&dialog);
  auto* next = Child<QPushButton>(dialog, "buttonContinue");
  bool answered = false;
  // The answer is armed before the click because the refusal box is modal: the click returns only
  // once the box has been dealt with.
  quibgui_test::AnswerNextModal(
      [&answered](QWidget* modal) {
        auto* box = qobject_cast<MessageBoxDlg*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Error"));
        EXPECT_EQ(box->findChild<QLabel*>(QStringLiteral("strTitle"))->text(),
                  QStringLiteral("Select an action for all found objects"));
        EXPECT_EQ(box->findChild<QLabel*>(QStringLiteral("strText"))->text(), QString());
        const QList<QPushButton*> buttons = box->findChildren<QPushButton*>();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons[0]->text(), QStringLiteral("OK"));
        // Set only after the asserts above, since a failed assert leaves just this lambda and the
        // test would otherwise not notice that the answer was cut short.
        answered = true;
        QTest::mouseClick(buttons[0], Qt::LeftButton);
      },
      &dialog);
  QTest::mouseClick(next, Qt::LeftButton);
  EXPECT_TRUE(answered);
  EXPECT_TRUE(dialog.isVisible());
  // This index belongs to the view's model, the sort proxy, so row 0 is the first row on screen
  // and has to be mapped back to find its place in the list.
  const QModelIndex first = dialog.ListView()->model()->index(0, 0);
  EXPECT_EQ(first.data(ThreatListModel::HighlightColorRole).value<QColor>(), QColor(Qt::red));
  EXPECT_EQ(dialog.SortModel()->mapToSource(first).row(), 2);  // the pending row first

  // Skipping writes 0 to the three rows that offer actions, including those already decided as 2
  // and 3, and passes over the row without any. Nothing is pending then, so the same "Continue"
  // now closes.
  QTest::mouseClick(Child<QToolButton>(dialog, "buttonSkipAll"), Qt::LeftButton);
  QTest::mouseClick(next, Qt::LeftButton);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(ThreatRows()[0].selectedAction, 0);
  EXPECT_EQ(ThreatRows()[1].selectedAction, -1);
  EXPECT_EQ(ThreatRows()[2].selectedAction, 0);
  EXPECT_EQ(ThreatRows()[3].selectedAction, 0);
}

TEST_F(ActionsChoiceDlgTest, BulkButtonsReachTheModel) {
  ThreatInfoBlock row = ThreatRow(L"a", L"/a", {0, 1, 2}, -1);
  row.recommendedAction = 2;
  row.neutralizeAction = 2;
  row.quarantineAllowed = 1;
  ThreatRows() = {row};
  ActionsChoiceDlg dialog;
  Show(&dialog);
  // The recommended and the neutralizing action are both 2, so a skip stands between those two
  // steps. It resets the row to 0, and the final 2 can only come from the last button.
  const struct {
    const char* button;
    std::int64_t action;
  } steps[] = {{"buttonSkipAll", 0},
               {"buttonQuarantine", 1},
               {"buttonDefaultAction", 2},
               {"buttonSkipAll", 0},
               {"buttonProcessAll", 2}};
  for (const auto& s : steps) {
    QTest::mouseClick(Child<QToolButton>(dialog, s.button), Qt::LeftButton);
    EXPECT_EQ(ThreatRows()[0].selectedAction, s.action) << s.button;
  }
}

}  // namespace
