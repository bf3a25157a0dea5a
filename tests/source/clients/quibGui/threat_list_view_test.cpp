// The threat list view in its host window (context menu, the window's copy shortcut, Qt's model
// contract under the user's hands) and the threat information dialog.
#include <QAction>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include "ThreatInfoDlg.h"
#include "threat_test_support.h"

namespace {

using quibgui_test::ThreatRow;
using quibgui_test::ThreatRows;
using Model = ThreatListModel;

// Drives the list through real Qt events in a shown host window. The cases fill ThreatRows() first
// and then call Show(), which builds the host over those rows. They read the outcome back through
// ViewIndex, the delegate or the clipboard.
class ThreatListViewTest : public quibgui_test::ShownThreatList {
 protected:
  // Opens the context menu as a right click does and runs `inMenu` on it while it is open.
  void WithContextMenu(const std::function<void(QMenu*)>& inMenu) const {
    // Set as the last step of the callback, so it stays false both when the timer never fires and
    // when an ASSERT leaves the callback early.
    bool ran = false;
    QTimer open;
    open.setSingleShot(true);
    // Nothing else here runs an event loop before `ran` is checked, so this can only fire from a
    // nested loop inside sendEvent while the menu is open. Capturing locals by reference is fine
    // because sendEvent returns before they go out of scope.
    QObject::connect(&open, &QTimer::timeout, [&] {
      auto* menu = host->view->findChild<QMenu*>();
      ASSERT_NE(menu, nullptr);
      ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
      inMenu(menu);
      // Closing the menu ends its nested loop and lets the sendEvent below return.
      menu->close();
      ran = true;
    });
    // Has to be armed before the event is sent, as sendEvent does not return while the menu is
    // open.
    open.start(0);
    // Ten pixels into the object line of row 0, so at least one row must exist and Show() must
    // have laid it out.
    const QPoint at = LinePoint(RowRect(0), 1, 10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, Viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(Viewport(), &event);
    EXPECT_TRUE(ran);
    EXPECT_EQ(host->view->findChild<QMenu*>(), nullptr);  // gone with its close
  }
};

TEST_F(ThreatListViewTest, ContextMenuEntries) {
  ThreatRows() = {ThreatRow(L"Trojan.First", L"/tmp/a", {0}), ThreatRow(L"Second", L"/tmp/b")};
  Show();
  WithContextMenu([](QMenu* menu) {
    const QList<QAction*> actions = menu->actions();
    // ASSERT rather than EXPECT, because the loop below indexes six actions.
    ASSERT_EQ(actions.size(), 6);
    const struct {
      const char* text;  // null: a separator
      QKeySequence shortcut;
    } entries[] = {
        {"Collapse all", {}}, {"Expend all", {}},
        {nullptr, {}},        {"&Copy", QKeySequence(QKeySequence::Copy)},
        {nullptr, {}},        {"Select all", QKeySequence(QKeySequence::SelectAll)},
    };
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(actions[i]->isSeparator(), entries[i].text == nullptr);
      if (entries[i].text != nullptr) {
        EXPECT_EQ(actions[i]->text(), entries[i].text);
      }
      // Checked for separators too, which must carry an empty shortcut.
      EXPECT_EQ(actions[i]->shortcut(), entries[i].shortcut);
    }
  });

  // "Select all" selects every line of every row, "Expend all" and "Collapse all" reach the
  // model, "&Copy" copies.
  const struct {
    // Compared with the whole action text, so the mnemonic ampersand of "&Copy" belongs here.
    const char* entry;
    std::function<void()> check;
  } cases[] = {
      {"Expend all", [&] { EXPECT_TRUE(host->ViewIndex(1).data(Model::ExpandedRole).toBool()); }},
      {"Collapse all",
       [&] { EXPECT_FALSE(host->ViewIndex(1).data(Model::ExpandedRole).toBool()); }},
      {"Select all", [&] { EXPECT_TRUE(host->delegate->HasTextSelection()); }},
      {"&Copy",
       [&] {
         // Each row gives its name, object and category lines. A line of 56 dashes stands between
         // rows, and no newline follows the last one.
         EXPECT_EQ(ClipboardText(), QStringLiteral("Trojan.First\n/tmp/a\nVirus\n") +
                                        QString(56, QLatin1Char('-')) +
                                        QStringLiteral("\nSecond\n/tmp/b\nVirus"));
       }},
  };
  // The order matters: "Collapse all" proves something only after "Expend all" has set the role to
  // true, and "&Copy" needs the selection left by "Select all".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    WithContextMenu([&](QMenu* menu) {
      for (QAction* action : menu->actions()) {
        // If no text matches, nothing is triggered and the check below fails on the state the
        // previous entry left.
        if (action->text() == QLatin1String(c.entry)) action->trigger();
      }
    });
    Settle();
    c.check();
  }
}

TEST_F(ThreatListViewTest, CtrlCAnywhereInTheWindowCopies) {
  ThreatRows() = {ThreatRow(L"Trojan.First", L"/tmp/a", {0})};
  Show();
  // With the focus on a sibling of the view, the key press goes to this button, so only a shortcut
  // that covers the whole window can copy. The host is its parent and deletes it.
  auto* other = new QPushButton(QStringLiteral("other"), host.get());
  other->show();
  other->setFocus();
  host->delegate->selectAll();
  Viewport()->repaint();
  QTest::keyClick(other, Qt::Key_C, Qt::ControlModifier);
  // A single row has no dashed separator.
  EXPECT_EQ(ClipboardText(), QStringLiteral("Trojan.First\n/tmp/a\nVirus"));
}

TEST_F(ThreatListViewTest, ModelsKeepQtsContractUnderTheMouse) {
  for (int i = 0; i < 8; ++i) ThreatRows().push_back(quibgui_test::SampleThreatRow(i));
  Show();
  // Both testers listen to the models' signals, so they are attached before the first change. In
  // Fatal mode a breach ends the process at the step that caused it, which is why the steps below
  // need no checks of their own.
  QAbstractItemModelTester sourceTester(host->model,
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
  QAbstractItemModelTester proxyTester(host->sortModel,
                                       QAbstractItemModelTester::FailureReportingMode::Fatal);
  host->sortModel->sort(0);
  Settle();
  // Expand a row, choose an action on a pending row, select, then the bulk actions.
  host->view->model()->setData(host->ViewIndex(3), true, Model::ExpandedRole);
  // RowRect reads the view's geometry, so the layout has to finish before the click position is
  // computed.
  Settle();
  QTest::mouseClick(Viewport(), Qt::LeftButton, Qt::NoModifier, ActionBox(RowRect(1)).center());
  // The editor may be missing or have no entries, and the remaining steps still apply then.
  if (auto* editor = Viewport()->findChild<MyComboBox*>();
      editor != nullptr && editor->count() > 0) {
    // Emitting the signal stands for the user picking the first entry, without opening the popup.
    emit editor->activated(0);
  }
  // Objects released with deleteLater are destroyed here, before the drag starts.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // A drag from the object line of row 0 to the name line of row 2 selects text across three rows.
  QTest::mousePress(Viewport(), Qt::LeftButton, Qt::NoModifier, LinePoint(RowRect(0), 1, 5));
  QTest::mouseMove(Viewport(), LinePoint(RowRect(2), 0, 50));
  QTest::mouseRelease(Viewport(), Qt::LeftButton, Qt::NoModifier, LinePoint(RowRect(2), 0, 50));
  Viewport()->repaint();
  host->delegate->selectAll();
  host->model->expendAll();
  host->model->setSkipAction();
  host->model->setDefaultAction();
  // Sorting again between the bulk actions makes the proxy remap rows whose actions have just
  // changed.
  host->sortModel->sort(0);
  host->model->processAllAction();
  host->model->setCopyToQuarantineAction();
  host->model->collapseAll();
  Settle();
  // Processing the actions must not remove rows, so all eight remain.
  EXPECT_EQ(host->view->model()->rowCount(), 8);
}

class ThreatInfoDlgTest : public quibgui_test::GuiTest {};

TEST_F(ThreatInfoDlgTest, ShowsARowAndOnlyCloses) {
  ThreatInfoDlg dialog;
  // The children are found by object name, so renaming a widget in the dialog breaks these
  // lookups.
  auto* name = dialog.findChild<QLabel*>(QStringLiteral("strThreatName"));
  auto* text = dialog.findChild<QTextEdit*>(QStringLiteral("textEdit"));
  auto* link = dialog.findChild<QToolButton*>(QStringLiteral("buttonLink"));
  auto* close = dialog.findChild<QPushButton*>(QStringLiteral("buttonClose"));
  ASSERT_TRUE(name != nullptr && text != nullptr && link != nullptr && close != nullptr);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Details"));
  EXPECT_EQ(dialog.size(), QSize(411, 481));
  EXPECT_EQ(name->palette().color(QPalette::Active, QPalette::WindowText), QColor(255, 0, 0));
  EXPECT_EQ(name->palette().color(QPalette::Disabled, QPalette::WindowText), QColor(120, 120, 120));
  EXPECT_EQ(link->text(), QStringLiteral("More information online"));
  EXPECT_TRUE(text->isReadOnly());

  // With no row shown yet, null leaves the label's initial text in place.
  dialog.SetThreatInfo(nullptr);
  EXPECT_EQ(name->text(), QStringLiteral("TextLabel"));
  ThreatInfoBlock row = ThreatRow(L"Trojan.First", L"/tmp/a");
  // Text taken as HTML would lose its tags in toPlainText(), so the check below shows that the
  // description is set as plain text.
  row.description = L"<b>not markup</b>";
  dialog.SetThreatInfo(&row);
  EXPECT_EQ(name->text(), QStringLiteral("Trojan.First"));
  EXPECT_EQ(text->toPlainText(), QStringLiteral("<b>not markup</b>"));
  // Null after a row keeps that row on display instead of clearing it.
  dialog.SetThreatInfo(nullptr);
  EXPECT_EQ(name->text(), QStringLiteral("Trojan.First"));

  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // The link button must neither close the dialog nor change the row it shows.
  QTest::mouseClick(link, Qt::LeftButton);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(name->text(), QStringLiteral("Trojan.First"));
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_FALSE(dialog.isVisible());
}

}  // namespace
