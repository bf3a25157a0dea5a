// The start and stop button driven from a second thread, the task bar wrappers and the grey
// message widget.
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <thread>

#include "ActionButton.h"
#include "TaskbarButton.h"
#include "greyMessageWidget.h"
#include "gui_test_support.h"

namespace {

// Checks three small widgets against fixed tables of inputs and expected results. The button tests
// share a fixture that holds one button and a spy on each of its four signals. State changes run
// on a worker thread, and the emitted signals and stored values are read back on the main thread
// after the join. The task bar and message widget tests build their own objects and call only
// EnsureApp first, because a QWidget needs an application object.
class ActionButtonTest : public quibgui_test::GuiTest {
 protected:
  // Runs the calls on a thread of their own, as the client does.
  static void FromThread(const std::function<void()>& calls) {
    std::thread worker(calls);
    // The join makes the calls finish before anything is read, so the asserts don't race with the
    // worker. The event pass then delivers whatever was queued to the main thread.
    worker.join();
    QCoreApplication::processEvents();
  }
  ActionButton button;
  // The spies are declared after the button because members are initialised in declaration order
  // and each spy needs a live button. They are destroyed before it for the same reason.
  QSignalSpy titles{&button, &ActionButton::SetTitleActionButton};
  QSignalSpy images{&button, &ActionButton::SetImageActionButton};
  QSignalSpy enabling{&button, &ActionButton::SetEnableActionButton};
  QSignalSpy focus{&button, &ActionButton::SetFocusActionButton};

  void ClearSpies() {
    titles.clear();
    images.clear();
    enabling.clear();
    focus.clear();
  }
  // One sum over the four spies lets a test state that nothing at all was emitted.
  int Emitted() const { return titles.size() + images.size() + enabling.size() + focus.size(); }
};

TEST_F(ActionButtonTest, StatesFromAnotherThread) {
  // Stopping is the special row: it shows the title and image of Stop, but the widget is told to
  // be disabled, gets no focus, and the stored state becomes Stop.
  const struct {
    CCIActionButton::ButtonState state;
    const char* title;
    int image;
    bool enabled;  // what the widget is told
    bool focused;
    CCIActionButton::ButtonState stored;
  } cases[] = {
      {CCIActionButton::Start, "Start scan", 0, true, true, CCIActionButton::Start},
      {CCIActionButton::Stop, "Stop scan", 1, true, true, CCIActionButton::Stop},
      {CCIActionButton::Stopping, "Stop scan", 1, false, false, CCIActionButton::Stop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Without the clearing, the counts from the previous state would add up and the checks for
    // exactly one signal would fail from the second row on.
    ClearSpies();
    FromThread([&] { button.SetState(c.state); });
    // An assert rather than an expect, since the next line indexes the first emission and would
    // read past an empty spy.
    ASSERT_EQ(titles.size(), 1);
    EXPECT_EQ(titles[0][0].toString(), QString::fromUtf8(c.title));
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images[0][0].toInt(), c.image);
    ASSERT_EQ(enabling.size(), 1);
    EXPECT_EQ(enabling[0][0].toBool(), c.enabled);
    EXPECT_EQ(focus.size(), c.focused ? 1 : 0);
    EXPECT_EQ(button.GetState(), c.stored);
    EXPECT_TRUE(button.IsEnabled());  // the stored flag never follows the look
    EXPECT_EQ(button.GetTitle(), QString::fromUtf8(c.title).toStdWString());
  }
  // Stopping is stored as Stop: the click reports Stop.
  std::vector<CCIActionButton::ButtonState> fired;
  button.SetStateCallback([&fired](CCIActionButton::ButtonState s) { fired.push_back(s); });
  button.Fire();
  EXPECT_EQ(fired, std::vector<CCIActionButton::ButtonState>{CCIActionButton::Stop});

  ClearSpies();
  // 3 and -1 lie just outside the three states used above. Such a value emits nothing and leaves
  // the state at Stop, which the last row of the table stored.
  FromThread([&] { button.SetState(static_cast<CCIActionButton::ButtonState>(3)); });
  FromThread([&] { button.SetState(static_cast<CCIActionButton::ButtonState>(-1)); });
  EXPECT_EQ(Emitted(), 0);
  EXPECT_EQ(button.GetState(), CCIActionButton::Stop);
}

TEST_F(ActionButtonTest, DisabledButtonKeepsItsLookOnStart) {
  // Disabling emits one enabling signal. The later Start changes title and image only, so the
  // button neither becomes enabled again nor takes the focus.
  FromThread([&] { button.SetEnable(false); });
  ASSERT_EQ(enabling.size(), 1);
  EXPECT_FALSE(enabling[0][0].toBool());
  ClearSpies();
  FromThread([&] { button.SetState(CCIActionButton::Start); });
  EXPECT_EQ(titles.size(), 1);
  EXPECT_EQ(images.size(), 1);
  EXPECT_EQ(enabling.size(), 0);
  EXPECT_EQ(focus.size(), 0);
  EXPECT_FALSE(button.IsEnabled());
}

TEST_F(ActionButtonTest, FireWithoutCallbackDoesNothing) {
  button.Fire();  // no callback bound: nothing to call, nothing emitted
  EXPECT_EQ(Emitted(), 0);
  int calls = 0;
  button.SetStateCallback([&calls](CCIActionButton::ButtonState) { ++calls; });
  button.SetStateCallback([&calls](CCIActionButton::ButtonState) { calls += 10; });
  // Had both callbacks been kept, the sum would be 11.
  button.Fire();
  EXPECT_EQ(calls, 10);  // the later callback replaced the first
}

// ---- task bar --------------------------------------------------------------------------------

TEST(TaskbarButton, NoProgressOnThisPlatform) {
  quibgui_test::EnsureApp();
  QWidget window;
  TaskbarButton taskbar(&window);
  EXPECT_FALSE(TaskbarButton::IsPlatformSupported());
  EXPECT_EQ(taskbar.progress(), nullptr);
  EXPECT_EQ(taskbar.window(), &window);
  EXPECT_EQ(taskbar.parent(), &window);
}

TEST(TaskbarProgressBar, StoresAndComputesPercentages) {
  quibgui_test::EnsureApp();
  QWidget window;
  TaskbarButton taskbar(&window);
  TaskbarProgressBar bar(&taskbar);
  EXPECT_EQ(bar.state(), 0U);
  EXPECT_EQ(bar.minimum(), 0);
  EXPECT_EQ(bar.maximum(), 100);
  // Negative limits are stored as 0, while a negative value is kept as it is: -5 stays -5 below.
  bar.setMaximum(-5);
  EXPECT_EQ(bar.maximum(), 0);
  bar.setMinimum(-7);
  EXPECT_EQ(bar.minimum(), 0);
  bar.setValue(-5);
  EXPECT_EQ(bar.value(), -5);
  bar.setState(16);
  EXPECT_EQ(bar.state(), 16U);

  // The percentage is the value's share of the range: 50 in 0..200 gives 25, and 200 in 100..300
  // gives (200 - 100) / 200, so 50. Values outside the range stop at its ends: 250 of 200 gives
  // 100, and 50 below a minimum of 100 gives 0.
  const struct {
    int minimum, maximum, value, percent;
  } cases[] = {{0, 200, 50, 25},    {0, 200, 250, 100}, {0, 200, 0, 0},
               {100, 300, 200, 50}, {100, 300, 100, 0}, {100, 300, 50, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    bar.setRange(c.minimum, c.maximum);
    EXPECT_EQ(bar.percentage(c.value), c.percent);
  }
}

// ---- the grey message ------------------------------------------------------------------------

TEST(GreyMessageWidget, OwnTextLookAndWrapping) {
  quibgui_test::EnsureApp();
  greyMessageWidget widget;
  auto* label = widget.findChild<QLabel*>(QStringLiteral("label"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(widget.objectName(), QStringLiteral("greyMessageWidget"));
  EXPECT_EQ(label->text(), QStringLiteral("Not enough memory"));
  EXPECT_EQ(label->palette().color(QPalette::Active, QPalette::WindowText), QColor(180, 180, 180));
  EXPECT_EQ(label->palette().color(QPalette::Disabled, QPalette::WindowText),
            QColor(120, 120, 120));
  EXPECT_EQ(label->font().pointSize(), 11);
  EXPECT_EQ(label->font().family(), QStringLiteral("Velmarund Sans Text"));
  EXPECT_EQ(label->alignment(), Qt::AlignCenter);

  widget.show();
  // The sizes read below mean something only once the window is shown and its layout has run.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
  const int width = widget.width();
  const int oneLine = label->height();
  // Twelve copies of an 18-character phrase make 216 characters, meant to be too long for one line
  // at the current width.
  widget.setText(QStringLiteral("No threats found. ").repeated(12));
  QCoreApplication::processEvents();
  // The long text must grow downwards: the window keeps its width and the label stays within it.
  EXPECT_EQ(widget.width(), width);
  EXPECT_LE(label->width(), width);
  EXPECT_GT(label->heightForWidth(label->width()), oneLine);  // wrapped over several lines
}

}  // namespace
