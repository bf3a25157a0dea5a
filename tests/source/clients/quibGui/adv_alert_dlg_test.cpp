// The advanced-disinfection alert: its form, the two answers, the countdown on a stepped and on
// the real clock, and stopping it.
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimerEvent>
#include <QToolButton>
#include <QVector>

#include "AdvAlertDlg.h"
#include "dialog_test_support.h"

namespace {

using AlertWindow = quibgui_test::SystemButtonsOf<AdvAlertDlg>;

// Runs the alert's modal loop with scripted clicks and a clock the tests can move. ExecWithTimeout
// blocks until there is an answer, so each script is armed with After, or a TickStepper installed,
// before that call. The result is 1 for agreeing, whether by button or at the deadline, and 2 for
// declining. A timeout of 0 means no countdown, and a click on the countdown button stops it for
// good.
class AdvAlertDlgTest : public quibgui_test::GuiTest {
 protected:
  template <class T>
  static T* Child(const QWidget& dialog, const char* name) {
    T* child = dialog.findChild<T*>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  static QToolButton* Countdown(const QWidget& d) {
    return Child<QToolButton>(d, "cancelTimeoutButton");
  }
};

// Before each of the dialog's timer ticks: notes the countdown's text and moves the stepped clock
// on by the next step.
class TickStepper : public QObject {
 public:
  TickStepper(AdvAlertDlg* dialog, QVector<qint64> steps)
      : dialog_(dialog), steps_(std::move(steps)) {
    // An event filter sees the timer event before the dialog does. The noted text is therefore the
    // one left by the previous tick, and the clock has already moved when the dialog handles this
    // one.
    dialog->installEventFilter(this);
  }
  QStringList texts;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == dialog_ && event->type() == QEvent::Timer) {
      texts << dialog_->findChild<QToolButton*>(QStringLiteral("cancelTimeoutButton"))->text();
      // Once the given steps are used up, each further tick moves the clock by one second.
      quibgui_test::SteppedClock::Now() += steps_.isEmpty() ? 1000 : steps_.takeFirst();
    }
    // Returning false passes the event on; otherwise the dialog would never handle its tick and
    // the countdown would stand still.
    return false;
  }

 private:
  AdvAlertDlg* dialog_;
  QVector<qint64> steps_;
};

TEST_F(AdvAlertDlgTest, FormAndLock) {
  AlertWindow dialog;
  EXPECT_EQ(dialog.size(), QSize(385, 294));
  const struct {
    const char* name;
    const char* text;
  } texts[] = {
      {"Title", "Malware detected"},
      {"Text",
       "We recommend that you close all running programs and save your changes before computer "
       "reboot."},
      {"agreeADButton", "Disinfect and reboot the computer"},
      {"cancelADButton", "Try to disinfect without computer reboot"},
      {"label_2", "This method does not guarantee complete disinfection."},
      {"cancelTimeoutButton", ""},
  };
  for (const auto& t : texts) {
    // The countdown button starts with an empty text, and it is hidden as long as no timeout runs.
    EXPECT_EQ(Child<QWidget>(dialog, t.name)->property("text").toString(),
              QString::fromUtf8(t.text))
        << t.name;
  }
  EXPECT_TRUE(Child<QPushButton>(dialog, "agreeADButton")->property("greenButton").toBool());
  EXPECT_TRUE(Child<QToolButton>(dialog, "cancelADButton")->property("linkType").toBool());
  EXPECT_FALSE(Child<QLabel>(dialog, "label")->pixmap(Qt::ReturnByValue).isNull());
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_FALSE(Countdown(dialog)->isVisible());
  EXPECT_FALSE(dialog.MinButton()->isVisible());
  EXPECT_FALSE(dialog.MaxButton()->isVisible());
  EXPECT_FALSE(dialog.CloseButton()->isEnabled());
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog.close());
  EXPECT_TRUE(dialog.isVisible());
}

TEST_F(AdvAlertDlgTest, ButtonsAnswerWithoutCountdown) {
  const struct {
    const char* button;
    int result;
  } answers[] = {{"agreeADButton", 1}, {"cancelADButton", 2}};
  for (const auto& a : answers) {
    AdvAlertDlg dialog;
    // The script is queued with no delay and runs as soon as the modal loop inside ExecWithTimeout
    // handles events.
    const auto script = quibgui_test::After(0, [&] {
      EXPECT_FALSE(Countdown(dialog)->isVisible());
      QTest::keyClick(&dialog, Qt::Key_Escape);  // ignored
      QTest::mouseClick(Child<QAbstractButton>(dialog, a.button), Qt::LeftButton);
    });
    EXPECT_EQ(dialog.ExecWithTimeout(0), a.result) << a.button;
    // The dialog refuses to close while it is locked, so giving an answer has to release the lock
    // as well.
    EXPECT_FALSE(dialog.IsWindowLocked());
  }
}

TEST_F(AdvAlertDlgTest, CountdownOnASteppedClockAgreesAtTheDeadline) {
  // One second before the end of a day: the deadline falls on the next.
  for (const qint64 start : {qint64{5000}, qint64{86'399'000}}) {
    quibgui_test::SteppedClock clock;
    // The clock counts milliseconds: 86'399'000 is 23:59:59. With 120 seconds added, the deadline
    // is 86'519'000, past the 86'400'000 of a full day.
    quibgui_test::SteppedClock::Now() = start;
    AdvAlertDlg dialog;
    // The steps add up to 120'000 ms, the whole timeout. After the first tick 119 seconds remain,
    // after the second 118, and the third uses up the remaining 118'000 ms and answers 1.
    TickStepper stepper(&dialog, {1000, 1000, 118'000});
    EXPECT_EQ(dialog.ExecWithTimeout(120), 1) << start;
    // The exact count is checked last, but at least three texts are needed here before they are
    // indexed.
    ASSERT_GE(stepper.texts.size(), 3) << start;
    EXPECT_EQ(stepper.texts[0], QString());  // no text before the first tick
    EXPECT_EQ(stepper.texts[1],
              QStringLiteral("Disinfect with reboot will be started after 119 seconds"));
    EXPECT_EQ(stepper.texts[2],
              QStringLiteral("Disinfect with reboot will be started after 118 seconds"));
    EXPECT_EQ(stepper.texts.size(), 3);  // the third step reaches the deadline
  }
}

TEST_F(AdvAlertDlgTest, CountdownOnTheRealClockAgrees) {
  AdvAlertDlg dialog;
  const auto check = quibgui_test::After(0, [&] { EXPECT_TRUE(Countdown(dialog)->isVisible()); });
  // No button is clicked, so the 1 can only come from the two seconds running out.
  EXPECT_EQ(dialog.ExecWithTimeout(2), 1);
}

TEST_F(AdvAlertDlgTest, StoppedCountdownWaitsForAButton) {
  quibgui_test::SteppedClock clock;
  AdvAlertDlg dialog;
  // If the countdown were still running after the stop, either this second step or the jump in the
  // script would pass the 120-second deadline and the dialog would answer 1.
  TickStepper stepper(&dialog, {1000, 500'000});
  const auto stop = quibgui_test::After(1500, [&] {
    EXPECT_TRUE(Countdown(dialog)->isVisible());
    QTest::mouseClick(Countdown(dialog), Qt::LeftButton);
    EXPECT_FALSE(Countdown(dialog)->isVisible());
    quibgui_test::SteppedClock::Now() += 500'000;  // far past the deadline
  });
  // Both delays count from before the modal loop, so this runs about 1.5 seconds after the stop. A
  // dialog still visible then shows that no late tick has ended it, and only the click gives the
  // 2.
  const auto answer = quibgui_test::After(3000, [&] {
    EXPECT_TRUE(dialog.isVisible());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.close());
    QTest::mouseClick(Child<QToolButton>(dialog, "cancelADButton"), Qt::LeftButton);
  });
  EXPECT_EQ(dialog.ExecWithTimeout(120), 2);
}

}  // namespace
