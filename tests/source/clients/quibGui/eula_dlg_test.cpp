// The licence dialog over the interface manager's documents: the two boxes and Accept, the ways
// out and what each writes into the documents, walking through several documents.
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <vector>

#include "EulaDlg.h"
#include "dialog_test_support.h"
#include "guiManager.h"

namespace {

using EulaWindow = quibgui_test::SystemButtonsOf<EulaDlg>;

// Returns the singleton's own list by reference, so what a test assigns here is what the dialog
// walks through, and the flags the dialog writes can be read back the same way. The list outlives
// each test, so every case has to leave it empty.
std::vector<EulaDocument>& Documents() {
  return ICIDataSingleton<guiManager>::Instance()->GetEulaDocuments();
}

// The accepted flag is not set here; a case that depends on its starting value sets it itself. The
// optional mark is stored as a number, 1 or 0.
EulaDocument Document(const wchar_t* title, const wchar_t* text, bool optional = false) {
  EulaDocument document;
  document.title = title;
  document.text = text;
  document.optional = optional ? 1 : 0;
  return document;
}

class EulaDlgTest : public quibgui_test::GuiTest {
 protected:
  // The list is filled before the test body makes its dialog, because the form's texts are
  // expected to be there even before show(). The line break and the tab check that the text view
  // keeps whitespace.
  void SetUp() override { Documents() = {Document(L"Agreement", L"The terms.\n\tIndented.")}; }
  void TearDown() override { Documents().clear(); }

  // Looks a child up by type and object name, so the names used below must match those in the
  // form. A missing child is reported with its name.
  template <class T>
  static T* Child(const QWidget& dialog, const char* name) {
    T* child = dialog.findChild<T*>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  static QPushButton* Accept(const QWidget& d) { return Child<QPushButton>(d, "greenButton"); }
  static QPushButton* Decline(const QWidget& d) { return Child<QPushButton>(d, "declineButton"); }
  static QPushButton* Back(const QWidget& d) { return Child<QPushButton>(d, "backButton"); }
  static QCheckBox* First(const QWidget& d) { return Child<QCheckBox>(d, "checkAcceptEula1"); }
  static QCheckBox* Second(const QWidget& d) { return Child<QCheckBox>(d, "checkAcceptEula3"); }
  // Uses setChecked() instead of clicks, so a box that is already ticked stays ticked.
  static void TickBoth(const QWidget& d) {
    First(d)->setChecked(true);
    Second(d)->setChecked(true);
  }
};

TEST_F(EulaDlgTest, FormShowsTheDocument) {
  EulaWindow dialog;
  EXPECT_EQ(dialog.objectName(), QStringLiteral("EulaDlg"));
  EXPECT_EQ(dialog.width(), 528);
  const int available = QGuiApplication::primaryScreen()->availableGeometry().height();
  // The height is 676 unless the screen offers less. With 600 available, both height and maximum
  // would be 600; with 1000, the height is 676 and the maximum stays at Qt's "no limit" value.
  EXPECT_EQ(dialog.height(), std::min(676, available));
  EXPECT_EQ(dialog.maximumHeight(), 676 > available ? available : QWIDGETSIZE_MAX);
  EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_FALSE(dialog.MinButton()->isEnabled());
  EXPECT_EQ(Child<QLabel>(dialog, "title")->text(), QStringLiteral("Agreement"));
  EXPECT_EQ(Child<QPlainTextEdit>(dialog, "text")->toPlainText(),
            QStringLiteral("The terms.\n\tIndented."));
  EXPECT_TRUE(Child<QPlainTextEdit>(dialog, "text")->isReadOnly());
  EXPECT_EQ(Child<QLabel>(dialog, "label")->text(),
            QStringLiteral("I confirm that I have fully read, understand, and accept the terms "
                           "and conditions of the End User License Agreement"));
  EXPECT_EQ(Child<QLabel>(dialog, "label_4")->text(),
            QStringLiteral("I confirm that I have fully read, understand, and accept the terms "
                           "and conditions of the RPN Statement"));
  EXPECT_EQ(Accept(dialog)->text(), QStringLiteral("Accept"));
  EXPECT_TRUE(Accept(dialog)->property("greenButton").toBool());
  EXPECT_TRUE(Accept(dialog)->isDefault());
  EXPECT_EQ(Decline(dialog)->text(), QStringLiteral("Decline"));
  EXPECT_EQ(Back(dialog)->text(), QStringLiteral("Back"));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // Checked only once the window is exposed: a child of an unshown window reports itself invisible
  // whatever its own state is.
  EXPECT_FALSE(Back(dialog)->isVisible());
}

TEST_F(EulaDlgTest, RussianTextsKeepTheWidth) {
  // Made before the dialog and destroyed after it, so the translator is installed for the dialog's
  // whole life.
  quibgui_test::RussianCatalogue russian;
  ASSERT_TRUE(russian.Loaded());
  // A long title, set before the dialog reads it, would show up as a width above 528 if the layout
  // let the label stretch the window.
  Documents()[0].title = L"Лицензионное соглашение и положение о службе RPN";
  EulaDlg dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.width(), 528);
  EXPECT_EQ(Accept(dialog)->text(), QStringLiteral("Принять"));
}

TEST_F(EulaDlgTest, AcceptNeedsBothBoxesAndTheLabelsToggleThem) {
  EulaWindow dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QPushButton* accept = Accept(dialog);
  // The order of the rows matters. From both ticked, one step clears the first box and the other
  // clears the second, so Accept must be recomputed when either box is cleared, not just when one
  // is ticked.
  const struct {
    bool first, second, enabled;
  } states[] = {{false, false, false}, {true, false, false}, {true, true, true},
                {false, true, false},  {true, true, true},   {true, false, false}};
  for (const auto& s : states) {
    First(dialog)->setChecked(s.first);
    Second(dialog)->setChecked(s.second);
    EXPECT_EQ(accept->isEnabled(), s.enabled) << s.first << s.second;
  }
  // A click on a label toggles the box beside it.
  First(dialog)->setChecked(false);
  // The last row leaves the first box ticked, so both are cleared to give the label clicks a known
  // start.
  Second(dialog)->setChecked(false);
  QTest::mouseClick(Child<QLabel>(dialog, "label"), Qt::LeftButton);
  EXPECT_TRUE(First(dialog)->isChecked());
  EXPECT_FALSE(accept->isEnabled());
  QTest::mouseClick(Child<QLabel>(dialog, "label_4"), Qt::LeftButton);
  EXPECT_TRUE(Second(dialog)->isChecked());
  EXPECT_TRUE(accept->isEnabled());
  QTest::mouseClick(Child<QLabel>(dialog, "label"), Qt::LeftButton);
  EXPECT_FALSE(First(dialog)->isChecked());
  EXPECT_FALSE(accept->isEnabled());
}

TEST_F(EulaDlgTest, WaysOutOfOneDocument) {
  const struct {
    const char* how;
    std::function<void(EulaWindow&)> act;
    int result;
    bool accepted;
  } ways[] = {
      {"Accept",
       [](EulaWindow& d) {
         TickBoth(d);
         QTest::mouseClick(Accept(d), Qt::LeftButton);
       },
       1, true},
      {"Enter with both ticked",
       [](EulaWindow& d) {
         TickBoth(d);
         // The key goes to the dialog itself and not to a button, so this covers the window's own
         // handling of Enter.
         QTest::keyClick(&d, Qt::Key_Return);
       },
       1, true},
      {"Decline",
       [](EulaWindow& d) {
         // Both boxes are ticked first to show that ticks alone do not count as acceptance when
         // the user declines.
         TickBoth(d);
         QTest::mouseClick(Decline(d), Qt::LeftButton);
       },
       0, false},
      {"Escape", [](EulaWindow& d) { QTest::keyClick(&d, Qt::Key_Escape); }, 0, false},
      {"the frame's close button",
       [](EulaWindow& d) { QTest::mouseClick(d.CloseButton(), Qt::LeftButton); }, 0, false},
  };
  for (const auto& way : ways) {
    // The flag starts as the opposite of the expected value, so a row passes only if the dialog
    // really writes it. Accept starts from false and must give true; Escape starts from true and
    // must give false.
    Documents()[0].accepted = !way.accepted;
    EulaWindow dialog;
    EXPECT_EQ(quibgui_test::ExecWhile(&dialog, [&] { way.act(dialog); }), way.result) << way.how;
    EXPECT_EQ(Documents()[0].accepted, way.accepted) << way.how;
  }
}

TEST_F(EulaDlgTest, EnterDoesNothingWhileAcceptIsDisabled) {
  EulaWindow dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // One tick is not enough, so Accept stays disabled for the whole test.
  First(dialog)->setChecked(true);
  // A focused push button in a QDialog normally takes Enter as a click, so Decline would close the
  // window, while a check box passes the key on to the dialog. Both routes must leave the window
  // open.
  for (QWidget* focus :
       {static_cast<QWidget*>(Decline(dialog)), static_cast<QWidget*>(First(dialog))}) {
    focus->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    EXPECT_TRUE(dialog.isVisible());
  }
  EXPECT_FALSE(Documents()[0].accepted);
}

TEST_F(EulaDlgTest, WalksThroughSeveralDocuments) {
  Documents() = {Document(L"Agreement", L"one"), Document(L"Statement", L"two")};
  EulaWindow dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  TickBoth(dialog);
  // With a document still to come, Accept marks the current one at once and moves on without
  // closing the window.
  QTest::mouseClick(Accept(dialog), Qt::LeftButton);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(Documents()[0].accepted);
  EXPECT_EQ(Child<QLabel>(dialog, "title")->text(), QStringLiteral("Statement"));
  EXPECT_EQ(Child<QPlainTextEdit>(dialog, "text")->toPlainText(), QStringLiteral("two"));
  EXPECT_TRUE(Back(dialog)->isVisible());
  // The second document is confirmed afresh.
  EXPECT_FALSE(First(dialog)->isChecked());
  EXPECT_FALSE(Second(dialog)->isChecked());
  EXPECT_FALSE(Accept(dialog)->isEnabled());

  // Going back keeps the first document's accepted mark but not its ticks, so both boxes must be
  // ticked again to move forward.
  QTest::mouseClick(Back(dialog), Qt::LeftButton);
  EXPECT_EQ(Child<QLabel>(dialog, "title")->text(), QStringLiteral("Agreement"));
  EXPECT_FALSE(Back(dialog)->isVisible());
  EXPECT_TRUE(Documents()[0].accepted);
  EXPECT_FALSE(Accept(dialog)->isEnabled());
  TickBoth(dialog);
  QTest::mouseClick(Accept(dialog), Qt::LeftButton);
  TickBoth(dialog);
  // The window has been shown without exec() so far. The last click happens inside exec(), so that
  // the result of finishing the list can be read.
  EXPECT_EQ(
      quibgui_test::ExecWhile(&dialog, [&] { QTest::mouseClick(Accept(dialog), Qt::LeftButton); }),
      1);
  EXPECT_TRUE(Documents()[0].accepted);
  EXPECT_TRUE(Documents()[1].accepted);
}

TEST_F(EulaDlgTest, ClosingAfterAnAcceptedDocumentAcceptsNone) {
  Documents() = {Document(L"Agreement", L"one"), Document(L"Statement", L"two")};
  EulaWindow dialog;
  const int result = quibgui_test::ExecWhile(&dialog, [&] {
    TickBoth(dialog);
    QTest::mouseClick(Accept(dialog), Qt::LeftButton);
    // Proves the mark was set before Escape, so the false value checked after exec() can come only
    // from leaving the dialog.
    EXPECT_TRUE(Documents()[0].accepted);
    QTest::keyClick(&dialog, Qt::Key_Escape);
  });
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(Documents()[0].accepted);
  EXPECT_FALSE(Documents()[1].accepted);
}

TEST_F(EulaDlgTest, OptionalDocumentsMayBeDeclined) {
  Documents() = {Document(L"Optional", L"one", true), Document(L"Required", L"two"),
                 Document(L"Last", L"three", true)};
  EulaWindow dialog;
  const int result = quibgui_test::ExecWhile(&dialog, [&] {
    QTest::mouseClick(Decline(dialog), Qt::LeftButton);  // moves on
    EXPECT_EQ(Child<QLabel>(dialog, "title")->text(), QStringLiteral("Required"));
    TickBoth(dialog);
    QTest::mouseClick(Accept(dialog), Qt::LeftButton);
    // Ticked on purpose: declining must leave the document unaccepted even when both boxes are
    // set.
    TickBoth(dialog);
    QTest::mouseClick(Decline(dialog), Qt::LeftButton);  // the optional last one ends it
  });
  // The one required document was accepted, so the result is 1 although both optional ones were
  // declined.
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(Documents()[0].accepted);
  EXPECT_TRUE(Documents()[1].accepted);
  EXPECT_FALSE(Documents()[2].accepted);
}

TEST_F(EulaDlgTest, EmptyListNeverAccepts) {
  Documents().clear();
  EulaWindow dialog;
  const int result = quibgui_test::ExecWhile(&dialog, [&] {
    TickBoth(dialog);
    EXPECT_FALSE(Accept(dialog)->isEnabled());
    EXPECT_FALSE(Back(dialog)->isVisible());
    // Called directly because a disabled button ignores clicks, and the slot itself must cope with
    // an empty list.
    dialog.acceptButtonClick();  // reads nothing past the list
    EXPECT_TRUE(dialog.isVisible());
    QTest::mouseClick(Decline(dialog), Qt::LeftButton);
  });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(Documents().empty());
}

// 676 at 192 DPI is 1352 pixels, above the offscreen screen's available height.
TEST(EulaDlgAtDpi192, HeightLimitedToTheScreen) {
  // This case does not use the fixture, so it creates the application, fills the list and clears
  // it at the end by itself.
  quibgui_test::EnsureApp();
  Documents() = {Document(L"Agreement", L"one")};
  EulaDlg dialog;
  const int available = QGuiApplication::primaryScreen()->availableGeometry().height();
  // On a taller screen the limit would not apply and the checks below would prove nothing.
  ASSERT_LT(available, 1352);
  EXPECT_EQ(dialog.maximumHeight(), available);
  EXPECT_LE(dialog.height(), available);
  // The width scales with the DPI: 528 * 192 / 96 = 1056.
  EXPECT_EQ(dialog.width(), 1056);
  Documents().clear();
}

}  // namespace
