// The message box (title line, standard and flagged buttons, the countdown on a stepped clock,
// closing without a button), the input form, and the window object's box and input slots.
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <thread>

#include "InputDlg.h"
#include "MessageBoxDlg.h"
#include "dialog_test_support.h"
#include "guiManager.h"
#include "guiThread.h"

namespace {

using BoxWindow = quibgui_test::SystemButtonsOf<MessageBoxDlg>;

// Runs the dialogs through real Qt events and compares what they answer with the ids given to
// their buttons. Showing a box or form blocks the caller, so the step that answers it, be it a
// callback, a timer or an event filter, is set up before the blocking call and runs inside it.
// Countdown cases move a replaceable clock by hand instead of waiting for real seconds. The later
// fixture attaches a window object to the guiManager singleton for the length of a case, so calls
// from the test thread and from workers reach that window.
class MessageBoxDlgTest : public quibgui_test::GuiTest {
 protected:
  static QLabel* Label(const QWidget& box, const char* name) {
    return box.findChild<QLabel*>(QLatin1String(name));
  }
  static QToolButton* Countdown(const QWidget& box) {
    return box.findChild<QToolButton*>(QStringLiteral("buttonTimeoutCancel"));
  }
};

// Before each timer tick of the box: notes the countdown text and steps the clock by a second.
class BoxTickStepper : public QObject {
 public:
  // The filter must be in place before exec. The stepper may outlive the box: the bare pointer is
  // used only while an event for the box is being filtered.
  explicit BoxTickStepper(QWidget* box) : box_(box) { box->installEventFilter(this); }
  QStringList texts;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == box_ && event->type() == QEvent::Timer) {
      // Read before the clock moves and before the box handles the tick, so entry 0 is the text
      // before the first tick and entry 1 is what the first tick wrote.
      texts << box_->findChild<QToolButton*>(QStringLiteral("buttonTimeoutCancel"))->text();
      quibgui_test::SteppedClock::Now() += 1000;
    }
    // False passes the event on, so the box handles the same tick with the clock already stepped.
    return false;
  }

 private:
  QWidget* box_;
};

TEST_F(MessageBoxDlgTest, TitleLineAndButtons) {
  MessageBoxDlg box;
  MessageBoxManager& manager = box;
  manager.setTitle("");
  // isHidden rather than isVisible: the box has not been shown yet, so isVisible would be false
  // with or without a title.
  EXPECT_TRUE(Label(box, "strTitle")->isHidden());
  manager.setTitle("Warning");
  EXPECT_FALSE(Label(box, "strTitle")->isHidden());
  manager.setText(L"plain text");
  EXPECT_EQ(Label(box, "strText")->text(), QStringLiteral("plain text"));

  EXPECT_FALSE(manager.addButton(3, 0));  // not a standard id
  EXPECT_TRUE(box.findChildren<QPushButton*>().isEmpty());
  EXPECT_TRUE(manager.addButton(7, 0));
  EXPECT_TRUE(manager.addButton(6, MessageBoxDlg::DefaultButton | MessageBoxDlg::GreenButton));
  const QList<QPushButton*> buttons = box.findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 2);
  // Buttons are found in the order they were added, so id 7 comes first although 6 is the default.
  EXPECT_EQ(buttons[0]->text(), QStringLiteral("No"));
  QPushButton* const yes = buttons[1];
  EXPECT_EQ(yes->text(), QStringLiteral("Yes"));
  EXPECT_TRUE(yes->property("greenButton").toBool());
  EXPECT_TRUE(yes->isDefault());
  EXPECT_FALSE(buttons[0]->property("greenButton").toBool());
  const int answer =
      quibgui_test::ExecWhile(&box, [yes] { QTest::mouseClick(yes, Qt::LeftButton); });
  // The answer is the id passed to addButton, not the position: the clicked button has index 1 and
  // id 6.
  EXPECT_EQ(answer, 6);
}

TEST_F(MessageBoxDlgTest, ClosingWithoutAButtonAnswersZero) {
  for (const bool escape : {true, false}) {
    SCOPED_TRACE(escape);
    BoxWindow box;
    // The sole button has id 1, so an answer of 0 cannot come from it.
    box.addButton(QStringLiteral("OK"), 1);
    const int answer = quibgui_test::ExecWhile(&box, [&box, escape] {
      if (escape) {
        QTest::keyClick(&box, Qt::Key_Escape);
      } else {
        QTest::mouseClick(box.CloseButton(), Qt::LeftButton);
      }
    });
    EXPECT_EQ(answer, 0);
  }
}

TEST_F(MessageBoxDlgTest, CountdownOnASteppedClockEndsWithTheDefault) {
  quibgui_test::SteppedClock clock;
  // A clock reading just before a day's end: only the monotonic difference counts.
  quibgui_test::SteppedClock::Now() = 86399000;
  // On the heap because the box is deleted after exec; a box on the stack would be destroyed
  // twice. The clock was set to 86399000 ms, which is 23:59:59, so the first step of 1000 lands on
  // 86400000, a full day.
  auto* box = new MessageBoxDlg;
  MessageBoxManager* const manager = box;
  BoxTickStepper stepper(box);
  manager->addButton(6, MessageBoxDlg::DefaultButton | MessageBoxDlg::GreenButton);
  manager->addButton(7, 0);
  const QPointer<MessageBoxDlg> alive(box);
  // Nobody clicks: two steps of 1000 ms use up the 2 seconds and the default button's id comes
  // back.
  EXPECT_EQ(manager->exec(2, "The system will be rebooted after %1 seconds"), 6);
  ASSERT_GE(stepper.texts.size(), 2);
  EXPECT_EQ(stepper.texts[1], QStringLiteral("The system will be rebooted after 1 seconds"));
  // No event loop is running after exec, so the pending deletion has to be delivered by hand
  // before the pointer is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull());  // the box goes after exec
}

TEST_F(MessageBoxDlgTest, DefaultCountdownTextAndStoppingIt) {
  quibgui_test::SteppedClock clock;
  auto* box = new MessageBoxDlg;
  MessageBoxManager* const manager = box;
  manager->addButton(1, MessageBoxDlg::DefaultButton);
  manager->addButton(2, 0);
  // At the first tick: the default text is filled in, then the link is clicked and the box
  // waits for a button even when the time is long up.
  QStringList seen;
  // A child of the box, so it goes when the box does. It polls every 20 ms of real time, while the
  // clock of the countdown stands still until the handler moves it.
  auto* watcher = new QTimer(box);
  QObject::connect(watcher, &QTimer::timeout, [&seen, box, watcher] {
    QToolButton* link = box->findChild<QToolButton*>(QStringLiteral("buttonTimeoutCancel"));
    if (link->text().isEmpty()) return;  // before the first tick
    // Stopped first, so that the handler body runs once and the list ends with exactly two
    // entries.
    watcher->stop();
    seen << link->text();
    QTest::mouseClick(link, Qt::LeftButton);
    seen << (link->isVisible() ? "visible" : "hidden");
    quibgui_test::SteppedClock::Now() += 100000;
    box->findChildren<QPushButton*>()[1]->click();
  });
  watcher->start(20);
  // With no text given the box supplies its own, filled with the full 3 seconds because the clock
  // has not moved. The answer 2 belongs to the second button; a countdown that ran out would have
  // given the default, 1.
  EXPECT_EQ(manager->exec(3, nullptr), 2);
  ASSERT_EQ(seen.size(), 2);
  EXPECT_EQ(seen[0], QStringLiteral("The window will be closed after 3 seconds"));
  EXPECT_EQ(seen[1], QStringLiteral("hidden"));
}

TEST_F(MessageBoxDlgTest, InputFormFieldsAndValues) {
  InputDlg form;
  form.AddRow(QStringLiteral("User name:"), 0, QStringLiteral("alice"));
  form.AddRow(QStringLiteral("Password:"), InputDlg::PasswordField, QString());
  ASSERT_EQ(form.Edits().size(), 2);
  EXPECT_EQ(form.Edits()[0]->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(form.Edits()[1]->echoMode(), QLineEdit::Password);
  const int answer = quibgui_test::ExecWhile(&form, [&form] {
    // Checked inside exec, when the form is on screen and has given its first field the focus.
    EXPECT_EQ(form.focusWidget(), form.Edits()[0]);
    QTest::keyClicks(form.Edits()[1], QStringLiteral("s3cret"));
    form.findChild<QPushButton*>(QStringLiteral("buttonOk"))->click();
  });
  EXPECT_EQ(answer, 1);
  // Values come in row order and can still be read after the form has closed: the first is the
  // untouched initial text, the second what was typed.
  EXPECT_EQ(form.GetValues(), (QStringList{QStringLiteral("alice"), QStringLiteral("s3cret")}));
  InputDlg empty;
  EXPECT_TRUE(empty.GetValues().isEmpty());
}

// The window object's slots on the test's own Qt thread.
class GuiThreadSlotsTest : public MessageBoxDlgTest {
 protected:
  void SetUp() override { ICIDataSingleton<guiManager>::Instance()->AttachGuiThread(&window); }
  // Detaches before the window member is destroyed; the singleton outlives the case and would
  // otherwise keep a dangling pointer.
  void TearDown() override { ICIDataSingleton<guiManager>::Instance()->AttachGuiThread(nullptr); }
  guiThread window;
};

TEST_F(GuiThreadSlotsTest, HelpersShowTheirBoxesAndAnswerTheButtonId) {
  guiManager* const manager = ICIDataSingleton<guiManager>::Instance();
  using Seen = quibgui_test::SeenBox;
  const auto answerWith = quibgui_test::AnswerNextBox;
  Seen error;
  // The number is the position of the button to press, not its id. It has to be armed first, since
  // ShowError returns only once the box is answered.
  answerWith(&error, 0);
  manager->ShowError("a", "b");
  EXPECT_EQ(error.caption, QStringLiteral("Error"));
  EXPECT_EQ(error.title, QStringLiteral("a"));
  EXPECT_EQ(error.text, QStringLiteral("b"));
  EXPECT_EQ(error.buttons, QStringList{QStringLiteral("OK")});

  Seen pair;
  answerWith(&pair, 1);
  // The 2 announces two pairs of id and label. Position 1 is pressed, which is "Skip", and its id
  // 2 is the answer.
  EXPECT_EQ(manager->showMessageBox(nullptr, "", "t", "x", 2, std::uint32_t{1}, "Try again",
                                    std::uint32_t{2}, "Skip"),
            2);
  EXPECT_EQ(pair.buttons, (QStringList{QStringLiteral("Try again"), QStringLiteral("Skip")}));

  // Ready texts are shown as given, labels translated.
  quibgui_test::RussianCatalogue russian;
  ASSERT_TRUE(russian.Loaded());
  Seen ready;
  answerWith(&ready, 0);
  EXPECT_EQ(manager->showMessageBoxWithButtons(nullptr, QStringLiteral("Error"),
                                               QStringLiteral("Warning"), QStringLiteral("Help"), 1,
                                               std::uint32_t{1}, "OK"),
            1);
  EXPECT_EQ(ready.caption, QStringLiteral("Error"));
  EXPECT_EQ(ready.title, QStringLiteral("Warning"));
  EXPECT_EQ(ready.text, QStringLiteral("Help"));
  EXPECT_NE(ready.buttons, QStringList{QStringLiteral("OK")});
}

TEST_F(GuiThreadSlotsTest, InputLockAnswersUntilUnlocked) {
  // Without an application of the window object's own the form is not shown.
  input_dlg_parameters_t rows(1);
  EXPECT_EQ(window.showInputDlg(QString(), QString(), QString(), rows), -1);
  // These calls return nothing to compare; the case asks that they come back while no form is
  // open.
  window.HideAndLockInputDlg(2);
  window.UnlockInputDlg();
  window.HideInputDlg(5);  // no open form: nothing
}

TEST_F(GuiThreadSlotsTest, MessageFilterDropsOnlyTheKnownNoise) {
  const struct {
    const char* text;
    bool dropped;
  } cases[] = {
      {"libpng warning: iCCP: known incorrect sRGB profile", true},
      {"libpng warning: iCCP: known incorrect sRGB profileX", false},
      {"libpng warning: iCCP: cHRM chunk does not match sRGB", true},
      {"QObject::~QObject: Timers cannot be stopped from another thread", true},
      {"QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'", true},
      {"some other warning", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The row ending in "profileX" differs from the first by one trailing letter and must be let
    // through, so a match on the beginning of that text is not enough.
    EXPECT_EQ(guiThread::IsFilteredMessage(QString::fromUtf8(c.text)), c.dropped);
  }
}

TEST_F(GuiThreadSlotsTest, CallsFromAWorkerRunOnTheQtThread) {
  guiManager* const manager = ICIDataSingleton<guiManager>::Instance();
  std::atomic<int> answer{-1};
  std::atomic<bool> done{false};
  QThread* boxThread = nullptr;
  std::atomic<bool> otherServed{false};
  std::thread other;
  // Armed before the worker starts, so the box cannot appear without someone to answer it.
  quibgui_test::AnswerNextModal([&](QWidget* modal) {
    boxThread = QThread::currentThread();
    // While the worker waits in its box, another thread's blocking call is still served.
    other = std::thread([&] {
      ICIDataSingleton<guiManager>::Instance()->UnlockInputDlg();
      otherServed = true;
    });
    // A timer polls instead of joining the other thread here: its call needs this thread to serve
    // it, so a join would leave both waiting forever. The button is pressed only after that call
    // has returned, which proves it was served with the box still open.
    auto* poll = new QTimer(modal);
    QObject::connect(poll, &QTimer::timeout, [&otherServed, poll, modal] {
      if (!otherServed) return;
      poll->stop();
      modal->findChildren<QPushButton*>()[0]->click();
    });
    poll->start(5);
  });
  std::thread worker([&] {
    answer = manager->showMessageBox(nullptr, "c", "t", "x", 1, std::uint32_t{7}, "No");
    done = true;
  });
  // Keeps handling events while it waits, up to 5 seconds. Joining the worker straight away would
  // block the thread that has to show its box.
  QTRY_VERIFY_WITH_TIMEOUT(done.load(), 5000);
  worker.join();
  other.join();
  EXPECT_TRUE(otherServed.load());
  EXPECT_EQ(answer.load(), 7);
  EXPECT_EQ(boxThread, QThread::currentThread());
}

}  // namespace
