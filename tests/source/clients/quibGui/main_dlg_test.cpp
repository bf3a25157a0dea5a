// The main window: its form, the slots the proxy invokes by name from the client's threads,
// closing and the keys, the scan fields, the object path, the warning band, and one scan played
// by a client thread through the real panel.
#include <QFormLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "MainDlg.h"
#include "ModuleCheckingBox.h"
#include "UserCounters.h"
#include "guiManager.h"
#include "gui_test_support.h"

namespace {

// Each test drives a real main window and reads the outcome back from its widgets. The fixture
// resets the shared manager, plugs in a replaceable user id and builds the window, then undoes
// this in reverse after the test. Calls reach the window directly, through the manager's proxy, or
// by slot name from worker threads. Calls made from a worker take effect only when the Qt thread
// handles its events, so the checks follow a processEvents call. The manager is a singleton that
// outlives every window, so any state left in it would leak into the next test.
std::atomic<uid_t> g_windowUid{0};
// Passed to the window as a plain function pointer. Because it reads the variable at each call, a
// test can switch between root (0) and an ordinary user such as 1000 without building a new
// window.
uid_t WindowUid() { return g_windowUid.load(); }

guiManager* Manager() { return ICIDataSingleton<guiManager>::Instance(); }

// Records every warning Qt reports while it is installed, but the offscreen platform's notices
// of window-system features it lacks.
class QtWarningGuard {
 public:
  // The previous handler is kept in one static slot, so guards must not overlap: a second one
  // would save Handle itself as the handler to go back to.
  QtWarningGuard() { s_previous = qInstallMessageHandler(&QtWarningGuard::Handle); }
  ~QtWarningGuard() { qInstallMessageHandler(s_previous); }
  QtWarningGuard(const QtWarningGuard&) = delete;
  QtWarningGuard& operator=(const QtWarningGuard&) = delete;
  // The list outlives the guard and the constructor does not empty it, so a test clears it itself
  // before it starts to record.
  static QStringList& Messages() {
    static QStringList messages;
    return messages;
  }

 private:
  static void Handle(QtMsgType type, const QMessageLogContext& /*context*/, const QString& text) {
    // Debug and info output is dropped; warnings and critical messages go into the list, so a test
    // can require it to stay empty.
    if (type == QtDebugMsg || type == QtInfoMsg) return;
    if (text.startsWith(QLatin1String("This plugin does not support"))) return;
    Messages() << text;
  }
  static inline QtMessageHandler s_previous = nullptr;
};

class MainDlgTest : public quibgui_test::GuiTest {
 protected:
  // Brings the singleton back to a neutral state: no database bits, update parameters 0 to 3
  // empty, no close callback. The callbacks set by the tests capture local variables by reference,
  // so one left behind would point into a finished test.
  static void ClearManager() {
    Manager()->SetBasesState(0);
    for (int i = 0; i < 4; ++i) Manager()->SetUpdateParam(i, std::wstring());
    Manager()->GetMainDlgManager().SetCloseCallback(nullptr);
  }
  MainDlgTest() {
    // The manager and the user id are reset before the window is built, so construction cannot
    // pick up what an earlier test left there.
    ClearManager();
    g_windowUid = 0;
    MainDlg::SetEffectiveUserIdSource(&WindowUid);
    dlg = std::make_unique<MainDlg>();
  }
  ~MainDlgTest() override {
    // The window goes first, while the user id source and the manager it uses are still set up;
    // clearing them earlier would let a live window see the change.
    dlg.reset();
    MainDlg::SetEffectiveUserIdSource(nullptr);
    ClearManager();
  }
  void Show() {
    dlg->show();
    // ASSERT in a helper returns from the helper alone, so the calling test carries on after a
    // failure here. The event pass that follows lets pending layout and paint work finish before
    // geometry is read.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    QCoreApplication::processEvents();
  }
  const MainDlgForm& ui() const { return dlg->form(); }
  // Runs the call on a thread of its own and then lets the Qt thread deliver what it queued.
  static void FromThread(const std::function<void()>& call) {
    // The worker is joined before any event is handled, so the call must not wait for the Qt
    // thread. A blocking queued call made here would deadlock: the Qt thread waits in join while
    // the worker waits for its slot.
    std::thread worker(call);
    worker.join();
    QCoreApplication::processEvents();
  }
  std::unique_ptr<MainDlg> dlg;
};

// ---- the form --------------------------------------------------------------------------------

TEST_F(MainDlgTest, FormAt96Dpi) {
  EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Velmarund"));
  EXPECT_EQ(dlg->objectName(), QStringLiteral("MainDlg"));
  EXPECT_EQ(dlg->width(), 490);
  // Minimum and maximum width are both 490, so the width is fixed; the height has a minimum of 450
  // and may grow with the content.
  EXPECT_EQ(dlg->minimumSize(), QSize(490, 450));
  EXPECT_EQ(dlg->maximumWidth(), 490);

  EXPECT_EQ(ui().txtTilte->text(), QStringLiteral("Ready  to scan"));
  EXPECT_EQ(ui().txtTilte->font().family(), QStringLiteral("Velmarund Sans Text SemiBold"));
  EXPECT_EQ(ui().txtTilte->font().pointSize(), 14);
  EXPECT_EQ(ui().txtTilte->palette().color(QPalette::Active, QPalette::WindowText),
            QColor(13, 13, 21));
  // Just the beginning and the end of the long description are compared, so the wording between
  // them is not covered by this test.
  EXPECT_TRUE(ui().label->text().startsWith(
      QStringLiteral("The Velmarund application is designed to detect malware, adware,")));
  EXPECT_TRUE(ui().label->text().endsWith(
      QStringLiteral("The Velmarund application does not provide real-time protection.")));
  EXPECT_EQ(ui().lnkChangeSettings->text(), QStringLiteral("Change settings"));
  EXPECT_EQ(ui().lnkChangeSettings->font().pointSize(), 10);
  EXPECT_TRUE(ui().lnkChangeSettings->font().underline());
  EXPECT_EQ(ui().lnkChangeSettings->palette().color(QPalette::Active, QPalette::ButtonText),
            QColor(8, 133, 114));

  EXPECT_EQ(ui().btnMainAction->text(), QStringLiteral("Start scan"));
  EXPECT_EQ(ui().btnMainAction->minimumHeight(), 69);
  EXPECT_EQ(ui().btnMainAction->maximumHeight(), 69);
  EXPECT_EQ(ui().btnMainAction->font().pointSize(), 16);
  // The start button is the one Return presses when no button has the focus. Close must not be
  // auto-default, or it would take over that role whenever it gets the focus.
  EXPECT_TRUE(ui().btnMainAction->isDefault());
  EXPECT_FALSE(ui().btnClose->autoDefault());
  const struct {
    QAbstractButton* link;
    const char* text;
  } links[] = {{ui().lnkOsSelect, "Tools"}, {ui().lnkQuarantine, "Quarantine"},
               {ui().lnkReport, "Reports"}, {ui().lnkHelp, "Help"},
               {ui().lnkAbout, "About"},    {ui().lnkFullProtect, "More from Velmarund"},
               {ui().btnClose, "Close"}};
  for (const auto& l : links) EXPECT_EQ(l.link->text(), QString::fromUtf8(l.text));
  EXPECT_EQ(ui().stackedWidget->currentIndex(), 0);

  // The tab order, as far as these widgets go.
  const QStringList order = {
      QStringLiteral("btnMainAction"),     QStringLiteral("lnkOsSelect"),
      QStringLiteral("lnkQuarantine"),     QStringLiteral("lnkReport"),
      QStringLiteral("buttonDetails"),     QStringLiteral("lnkChangeSettings_2"),
      QStringLiteral("lnkChangeSettings"), QStringLiteral("lnkHelp"),
      QStringLiteral("lnkAbout"),          QStringLiteral("lnkFullProtect"),
      QStringLiteral("btnClose")};
  QStringList chain;
  QWidget* at = ui().btnMainAction;
  // Follows the focus chain from the start button and notes each listed name at its first
  // appearance, passing over other widgets. The chain is circular, so the limit of 200 steps ends
  // the walk when a name is absent; the comparison then fails instead of the loop running for
  // ever.
  for (int guard = 0; guard < 200 && chain.size() < order.size(); ++guard) {
    if (order.contains(at->objectName()) && !chain.contains(at->objectName()))
      chain << at->objectName();
    at = at->nextInFocusChain();
  }
  EXPECT_EQ(chain, order);

  Show();
  EXPECT_EQ(ui().logo->size(), QSize(116, 23));
  EXPECT_EQ(ui().logo->pixmap(Qt::ReturnByValue).height(), 23);
  // The hand only over the logo.
  const auto moveTo = [this](QPoint at) {
    // The event is built by hand and sent straight to the dialog, so its handler has run when
    // sendEvent returns and the cursor can be read at once, with no real pointer involved.
    QMouseEvent move(QEvent::MouseMove, at, dlg->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(dlg.get(), &move);
    return dlg->cursor().shape();
  };
  const QRect logo(ui().logo->mapTo(dlg.get(), QPoint(0, 0)), ui().logo->size());
  EXPECT_EQ(moveTo(logo.topLeft()), Qt::PointingHandCursor);
  EXPECT_EQ(moveTo(logo.bottomRight()), Qt::PointingHandCursor);
  EXPECT_EQ(moveTo(ui().stackedWidget->mapTo(dlg.get(), QPoint(5, 5))), Qt::ArrowCursor);
  // QRect::bottomRight is still inside the rectangle: for a logo 116 by 23 it lies 115 and 22
  // pixels from the top left corner. One more pixel each way is therefore the nearest diagonal
  // point outside.
  EXPECT_EQ(moveTo(logo.bottomRight() + QPoint(1, 1)), Qt::ArrowCursor);
  EXPECT_EQ(moveTo(QPoint(2, 2)), Qt::ArrowCursor);  // the window's corner is not the logo
}

// The top links lie below the window's own system buttons: a click anywhere on a link reaches
// the link, not the minimize or close button above it.
TEST_F(MainDlgTest, TheTopLinksAreClearOfTheSystemButtons) {
  Show();
  std::vector<QRect> buttons;
  for (const QToolButton* button : dlg->findChildren<QToolButton*>()) {
    // An unset property converts to false, so ordinary tool buttons such as the links are left
    // out. The geometry is relative to the button's parent and is later compared in dialog
    // coordinates, which agree for direct children of the dialog.
    if (button->property("systemType").toBool() && button->isVisible())
      buttons.push_back(button->geometry());
  }
  // With an empty list the overlap loop below would check nothing and the test would pass without
  // having proved anything.
  ASSERT_FALSE(buttons.empty());
  for (QToolButton* link : {ui().lnkOsSelect, ui().lnkQuarantine, ui().lnkReport}) {
    if (!link->isVisible()) continue;
    const QRect area(link->mapTo(dlg.get(), QPoint(0, 0)), link->size());
    for (const QRect& button : buttons) {
      EXPECT_FALSE(area.intersects(button))
          << link->objectName().toStdString() << " under a system button";
    }
    for (const QPoint& at : {area.center(), area.topRight(), area.topLeft()}) {
      // childAt returns the topmost visible child at the point, so this also catches a covering
      // widget that is not in the button list. The top corners matter most, being nearest to the
      // system buttons.
      EXPECT_EQ(dlg->childAt(at), link) << link->objectName().toStdString();
    }
  }
}

// The contrast of two colours as the accessibility guidelines count it (1 to 21).
double MainDlgContrastRatio(const QColor& a, const QColor& b) {
  // Relative luminance: each channel is converted from its gamma-coded value to linear light, then
  // weighted by how bright the eye finds it. The weights add up to 1, so black gives 0 and white
  // gives 1.
  const auto luminance = [](const QColor& c) {
    const auto linear = [](double v) {
      // Very dark values use the straight part of the curve: 10 of 255 is about 0.0392 and is
      // divided, while 11 of 255 is about 0.0431 and takes the power branch.
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  // Putting the larger luminance on top makes the argument order irrelevant. White on black gives
  // 1.05 / 0.05 = 21 and equal colours give 1; the added 0.05 also keeps the divisor above zero.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The white links of the bottom band read on the band the window paints behind them, and the
// logo shows the application's name whole beside the mark.
TEST_F(MainDlgTest, TheBottomLinksReadOnTheirBandAndTheLogoShowsTheName) {
  // Set before the window is shown, because the loop below requires the Help link to be visible.
  Manager()->SetUpdateParam(1, L"https://help.invalid/");
  Show();
  // The band's colour is taken from the rendered window, not from a palette, so the test measures
  // what is really painted behind the text.
  const QImage window = dlg->grab().toImage();
  for (QToolButton* link : {ui().lnkHelp, ui().lnkAbout}) {
    SCOPED_TRACE(link->objectName().toStdString());
    ASSERT_TRUE(link->isVisible());
    const QColor text = link->palette().color(QPalette::Active, QPalette::ButtonText);
    const QRect area(link->mapTo(dlg.get(), QPoint(0, 0)), link->size());
    // The band beside the text: the link's corners.
    for (const QPoint& at :
         {area.topLeft(), area.topRight(), area.bottomLeft(), area.bottomRight()}) {
      const QColor band = window.pixelColor(at);
      // 4.5 is the guidelines' minimum contrast for text of normal size. All four corners are
      // tested because the band might not cover the whole link.
      EXPECT_GE(MainDlgContrastRatio(text, band), 4.5)
          << at.x() << "," << at.y() << " " << band.name().toStdString();
    }
  }

  // The name: white ink right of the mark over most of the logo, clear of its last columns.
  const QImage logo =
      ui().logo->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32);
  // The start values are chosen to fail: if no white pixel is found, first stays at the logo's
  // width and last at -1, and the checks after the loop reject both.
  int first = logo.width();
  int last = -1;
  // The scan begins at column 28 to pass over the mark on the left, whose own light pixels could
  // otherwise be taken for the name.
  for (int x = 28; x < logo.width(); ++x) {
    for (int y = 0; y < logo.height(); ++y) {
      const QRgb pixel = logo.pixel(x, y);
      if (qAlpha(pixel) > 200 && qRed(pixel) > 200 && qGreen(pixel) > 200 && qBlue(pixel) > 200) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
    }
  }
  EXPECT_LE(first, 32);
  EXPECT_GE(last, 95);
  // White ink in the very last column would suggest that the name is cut off at the edge of the
  // image.
  EXPECT_LT(last, logo.width() - 1);
}

TEST_F(MainDlgTest, FormAtDpi192IsTwiceAsLarge) {
  // The scale belongs to the environment of the whole run, so the test skips itself elsewhere. At
  // factor 2 the button height 69 becomes 138 and the fixed width 490 becomes 980.
  if (!qFuzzyCompare(guiManager::ScreenScaleFactor(), 2.0F)) GTEST_SKIP() << "not at 192 DPI";
  EXPECT_EQ(ui().btnMainAction->minimumHeight(), 138);
  EXPECT_EQ(dlg->maximumWidth(), 980);
}

// ---- by name from the client's threads -------------------------------------------------------

TEST_F(MainDlgTest, SlotsInvokedByNameLandOnTheQtThread) {
  Show();
  qRegisterMetaType<zeph::IReportManager*>("zeph::IReportManager*");
  // The argument lists differ, so each entry wraps its own invokeMethod call. The order matters:
  // LockWindow comes first and close last.
  const struct {
    const char* slot;
    std::function<bool(QObject*)> invoke;
  } calls[] = {
      {"LockWindow",
       [](QObject* o) {
         return QMetaObject::invokeMethod(o, "LockWindow", Qt::QueuedConnection, Q_ARG(bool, true));
       }},
      {"SetCheckingParamsButtonVisible",
       [](QObject* o) {
         return QMetaObject::invokeMethod(o, "SetCheckingParamsButtonVisible", Qt::QueuedConnection,
                                          Q_ARG(bool, false));
       }},
      {"setVisible",
       [](QObject* o) {
         return QMetaObject::invokeMethod(o, "setVisible", Qt::QueuedConnection, Q_ARG(bool, true));
       }},
      {"SetEnableReportButton",
       [](QObject* o) {
         return QMetaObject::invokeMethod(o, "SetEnableReportButton", Qt::QueuedConnection,
                                          Q_ARG(bool, false));
       }},
      {"close",
       [](QObject* o) { return QMetaObject::invokeMethod(o, "close", Qt::QueuedConnection); }},
  };
  int closes = 0;
  Manager()->GetMainDlgManager().SetCloseCallback([&closes] { ++closes; });
  for (const auto& c : calls) {
    SCOPED_TRACE(c.slot);
    bool answered = false;
    std::thread worker([&] { answered = c.invoke(dlg.get()); });
    worker.join();
    // A true result means that a slot of this name and signature was found and the call was
    // queued, not that it has run. A renamed slot would give false here, while the compiler would
    // notice nothing.
    EXPECT_TRUE(answered);
  }
  EXPECT_TRUE(ui().btnClose->isEnabled());  // nothing ran yet
  // Events posted to one object are delivered in the order they were posted. LockWindow(true)
  // therefore runs before close, and the close request meets a locked window and never reaches the
  // callback.
  QCoreApplication::processEvents();
  EXPECT_FALSE(ui().btnClose->isEnabled());
  EXPECT_TRUE(ui().lnkChangeSettings_2->isHidden());
  EXPECT_FALSE(ui().lnkReport->isEnabled());
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(closes, 0);  // locked first

  // For these slots without arguments the test proves that they can be found by name and run;
  // their visible effects are checked in other tests.
  for (const char* slot : {"DataBasesStatusChanged", "DisableUpdate", "EnableUpdate", "ScanReady",
                           "ScanStarted", "ScanFinished"}) {
    SCOPED_TRACE(slot);
    bool answered = false;
    FromThread(
        [&] { answered = QMetaObject::invokeMethod(dlg.get(), slot, Qt::QueuedConnection); });
    EXPECT_TRUE(answered);
  }
  // The report manager's hand-over waits for the Qt thread.
  std::atomic<bool> returned{false};
  bool answered = false;
  // A blocking queued call returns only after the Qt thread has run the slot, so this thread is
  // not joined at once as FromThread would do. The loop below handles events until the flag is
  // set, and join comes after it.
  std::thread handover([&] {
    answered = QMetaObject::invokeMethod(
        dlg.get(), "initReportManager", Qt::BlockingQueuedConnection,
        QArgument<zeph::IReportManager*>("zeph::IReportManager*", nullptr));
    returned = true;
  });
  while (!returned) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  handover.join();
  EXPECT_TRUE(answered);

  MainDlgManager& proxy = Manager()->GetMainDlgManager();
  // The proxy hands out interface pointers, so the window's objects are cast to the same interface
  // before the addresses are compared; an object with several bases may have a different address
  // for each.
  EXPECT_EQ(proxy.GetActionButton(), static_cast<CCIActionButton*>(&dlg->actionButton()));
  EXPECT_EQ(proxy.GetCheckingModule(), static_cast<CCICheckingModule*>(dlg->checkingBox()));
}

TEST_F(MainDlgTest, ProxyDrivesTheWindow) {
  MainDlgManager& proxy = Manager()->GetMainDlgManager();
  FromThread([&] {
    proxy.LockWindow(true);
    proxy.SetEnableReportButton(false);
  });
  EXPECT_FALSE(ui().btnClose->isEnabled());
  EXPECT_FALSE(ui().lnkReport->isEnabled());

  // The databases warning once the state is known, through the manager and the proxy.
  g_windowUid = 0;
  // On this path the corrupted bit alone shows nothing; the warning waits until BasesInfoPresent
  // has been set as well. Clearing the corrupted bit later leaves the state at 0x1, and the band
  // goes away again.
  FromThread([] { Manager()->ModifyBasesState(BasesStateManager::BasesCorrupted, true); });
  EXPECT_TRUE(ui().warningLabel->isHidden());
  FromThread([] { Manager()->ModifyBasesState(BasesStateManager::BasesInfoPresent, true); });
  EXPECT_FALSE(ui().warningLabel->isHidden());
  EXPECT_TRUE(ui().warningLabel->text().startsWith(QStringLiteral("Databases are corrupted.")));
  FromThread([] { Manager()->ModifyBasesState(BasesStateManager::BasesCorrupted, false); });
  EXPECT_EQ(Manager()->GetBasesState(), 0x1U);
  EXPECT_TRUE(ui().warningLabel->isHidden());
  // The window leaves the proxy with it.
  dlg.reset();
  EXPECT_EQ(proxy.GetActionButton(), nullptr);
  EXPECT_EQ(proxy.GetCheckingModule(), nullptr);
}

// ---- closing and keys ------------------------------------------------------------------------

TEST_F(MainDlgTest, CloseRequestsAndKeys) {
  Show();
  int closes = 0;
  int actions = 0;
  Manager()->GetMainDlgManager().SetCloseCallback([&closes] { ++closes; });
  dlg->actionButton().SetStateCallback([&actions](CCIActionButton::ButtonState) { ++actions; });

  // A locked window swallows both ways of closing tried here, close() and Escape: the callback is
  // not called and the window stays open.
  dlg->LockWindow(true);
  EXPECT_FALSE(ui().btnClose->isEnabled());
  dlg->close();
  QTest::keyClick(dlg.get(), Qt::Key_Escape);
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(dlg->isVisible());

  dlg->LockWindow(false);
  // Closing is just a request passed on to the callback. The window stays visible after each one,
  // so close(), the Close button and Escape can be tried in turn, raising the count to 1, 2 and 3.
  dlg->close();
  EXPECT_EQ(closes, 1);
  QTest::mouseClick(ui().btnClose, Qt::LeftButton);
  EXPECT_EQ(closes, 2);
  QTest::keyClick(dlg.get(), Qt::Key_Escape);
  EXPECT_EQ(closes, 3);
  EXPECT_TRUE(dlg->isVisible());

  // Return on the focused start button clicks it once, with the current state.
  QApplication::setActiveWindow(dlg.get());
  // A widget reports focus only while its window is active, hence the activation just before;
  // without it the assertion below could fail.
  ui().btnMainAction->setFocus();
  ASSERT_TRUE(ui().btnMainAction->hasFocus());
  QTest::keyClick(dlg.get(), Qt::Key_Return);
  // The count must be exactly 1: the window's own handling of the key and the dialog's default
  // button could otherwise both fire for one press.
  EXPECT_EQ(actions, 1);
  // Focused but disabled: nothing, and the default button is not pressed either.
  ui().lnkAbout->setFocus();
  ASSERT_TRUE(ui().lnkAbout->hasFocus());
  // The attribute is set directly because setEnabled(false) would also move the focus away, and
  // the case of a focused but disabled button could not be set up.
  ui().lnkAbout->setAttribute(Qt::WA_Disabled, true);
  QSignalSpy about(ui().lnkAbout, &QToolButton::clicked);
  QTest::keyClick(dlg.get(), Qt::Key_Return);
  EXPECT_EQ(actions, 1);
  EXPECT_TRUE(about.isEmpty());
  ui().lnkAbout->setAttribute(Qt::WA_Disabled, false);
  // No focused button: the dialog's own handling presses the default button.
  ui().lnkAbout->clearFocus();
  // The dialog may still remember a focus widget, so a remembered one without real focus also
  // counts as no focus.
  ASSERT_EQ(dlg->focusWidget() != nullptr && dlg->focusWidget()->hasFocus(), false);
  QTest::keyClick(dlg.get(), Qt::Key_Return);
  EXPECT_EQ(actions, 2);
}

TEST_F(MainDlgTest, ClickOnStartCallsTheCallbackOnce) {
  Show();
  std::vector<CCIActionButton::ButtonState> fired;
  dlg->actionButton().SetStateCallback(
      [&fired](CCIActionButton::ButtonState state) { fired.push_back(state); });
  // The state is set from a worker, as a client would do it, so the icon and text read below have
  // come through the event queue.
  FromThread([this] { dlg->actionButton().SetState(CCIActionButton::Start); });
  EXPECT_EQ(ui().btnMainAction->text(), QStringLiteral("Start scan"));
  EXPECT_FALSE(ui().btnMainAction->icon().isNull());
  EXPECT_EQ(ui().btnMainAction->iconSize(), QSize(37, 37));
  QTest::mouseClick(ui().btnMainAction, Qt::LeftButton);
  EXPECT_EQ(fired, std::vector<CCIActionButton::ButtonState>{CCIActionButton::Start});
  // An unknown image changes nothing.
  const qint64 icon = ui().btnMainAction->icon().cacheKey();
  dlg->SetImageActionButton(3);
  EXPECT_EQ(ui().btnMainAction->icon().cacheKey(), icon);
}

// ---- scan fields -----------------------------------------------------------------------------

TEST_F(MainDlgTest, FlagsChooseTheRows) {
  Show();
  QSignalSpy counters(dlg.get(), &MainDlg::setUserCounterVisible);
  const MainDlgForm& f = ui();
  // Each case is checked against this whole list, so a widget that should be hidden but stays
  // shown fails just like one that is missing.
  const QList<QWidget*> all = {f.labelFinish,         f.labelDuration,     f.labelProcessed,
                               f.strCheckedObjects,   f.buttonDetails,     f.labelProcessed_2,
                               f.strCheckedObjects_2, f.strObjectWasFound, f.labelFound,
                               f.labelNeutralized,    f.labelQuarantined,  f.label_20,
                               f.strObjectPath,       f.progressBar,       f.strStatusOfScan};
  // The three non-zero sets have one bit in common, 0x02, and one widget in common, labelDuration.
  // 0xF2 uses the first processed row; 0x0A and 0x1306 use the second one instead.
  const struct {
    unsigned long flags;
    QList<QWidget*> shown;
  } cases[] = {
      {0, {}},
      {0xF2,
       {f.labelDuration, f.labelProcessed, f.strCheckedObjects, f.buttonDetails, f.labelFound,
        f.labelNeutralized, f.labelQuarantined}},
      {0x0A, {f.labelDuration, f.labelProcessed_2, f.strCheckedObjects_2}},
      {0x1306,
       {f.labelDuration, f.labelProcessed_2, f.strCheckedObjects_2, f.strObjectWasFound, f.label_20,
        f.strObjectPath, f.progressBar, f.strStatusOfScan}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    dlg->CheckingFieldsManager(c.flags);
    // isHidden tells the widget's own state even while its page is not the current one; isVisible
    // would then be false for every field.
    for (QWidget* w : all)
      EXPECT_EQ(!w->isHidden(), c.shown.contains(w)) << qPrintable(w->objectName());
    int row = -1;
    QFormLayout::ItemRole role{};
    // Qt sets the row to -1 for a layout that is not in the form, so the variable can be reused.
    // The two processed rows are really taken out of the form, not just hidden.
    f.formLayout->getLayoutPosition(f.layoutProcessed, &row, &role);
    EXPECT_EQ(row >= 0, c.shown.contains(f.labelProcessed));
    f.formLayout->getLayoutPosition(f.layoutProcessed_2, &row, &role);
    EXPECT_EQ(row >= 0, c.shown.contains(f.labelProcessed_2));
  }
  // Row 2 shown twice goes into the form once; hidden twice, removed once.
  dlg->CheckingFieldsManager(0);
  const int rows = f.formLayout->rowCount();
  const int items = f.formLayout->count();
  dlg->CheckingFieldsManager(0x10);
  dlg->CheckingFieldsManager(0x10);
  // One more item but the same number of rows: the layout goes back into its existing row. A
  // second insertion would add another item or another row.
  EXPECT_EQ(f.formLayout->count(), items + 1);
  EXPECT_EQ(f.formLayout->rowCount(), rows);
  dlg->CheckingFieldsManager(0);
  dlg->CheckingFieldsManager(0);
  EXPECT_EQ(f.formLayout->count(), items);

  // Counter rows follow bit 0x400.
  counters.clear();
  dlg->CheckingFieldsManager(0x400);
  dlg->CheckingFieldsManager(0);
  // Each call sends one signal, true for 0x400 and false for 0. The spy was cleared first because
  // the calls above it have also been recorded.
  ASSERT_EQ(counters.size(), 2);
  EXPECT_TRUE(counters[0][0].toBool());
  EXPECT_FALSE(counters[1][0].toBool());
  CCICheckingCounter* counter = dlg->checkingBox()->GetCountersStorage()->CreateCounter(L"extra");
  auto* row = static_cast<UserCounter*>(counter);
  int at = -1;
  QFormLayout::ItemRole role{};
  f.formLayout->getWidgetPosition(row->GetLabel(), &at, &role);
  EXPECT_GE(at, 7);
  EXPECT_EQ(row->GetLabel()->height(), 22);
  // The flags are 0 at this moment, so a counter created now starts hidden. Setting 0x400
  // afterwards must also reach counters that exist already.
  EXPECT_TRUE(row->GetLabel()->isHidden());
  dlg->CheckingFieldsManager(0x400);
  QCoreApplication::processEvents();
  EXPECT_FALSE(row->GetLabel()->isHidden());
  dlg->checkingBox()->GetCountersStorage()->RemoveCounter(L"extra");
  f.formLayout->getWidgetPosition(row->GetLabel(), &at, &role);
  EXPECT_EQ(at, -1);

  // The progress bar's busy mode.
  dlg->SetProgressBarValue(-1);
  // A maximum of 0 puts a QProgressBar into its busy display, which is how a value of -1 is shown.
  EXPECT_EQ(f.progressBar->maximum(), 0);
  // A new maximum given in busy mode is kept back, or it would end the busy display. The next real
  // value applies it: after 10 the bar stands at 10 of 200.
  dlg->SetProgressMaximum(200);
  EXPECT_EQ(f.progressBar->maximum(), 0);
  dlg->SetProgressBarValue(10);
  EXPECT_EQ(f.progressBar->value(), 10);
  EXPECT_EQ(f.progressBar->maximum(), 200);
  EXPECT_EQ(dlg->taskbarButton().progress(), nullptr);  // nothing to forward to

  dlg->SetCheckingTitleColor(QColor(200, 0, 0));
  // The inactive group is checked so that the colour holds when the window is not the active one.
  EXPECT_EQ(f.strScanTitle->palette().color(QPalette::Inactive, QPalette::WindowText),
            QColor(200, 0, 0));
  // The settings link leaves the page and comes back once.
  const int pageItems = f.pageVerticalLayout->count();
  dlg->SetCheckingParamsButtonVisible(false);
  // Hiding the link takes its item out of the page layout, so no gap is left. The repeated call
  // below must not insert it a second time.
  EXPECT_EQ(f.pageVerticalLayout->count(), pageItems - 1);
  EXPECT_TRUE(f.lnkChangeSettings_2->isHidden());
  dlg->SetCheckingParamsButtonVisible(true);
  dlg->SetCheckingParamsButtonVisible(true);
  EXPECT_EQ(f.pageVerticalLayout->count(), pageItems);
  EXPECT_FALSE(f.lnkChangeSettings_2->isHidden());
}

TEST_F(MainDlgTest, ObjectPathFitsTheLabel) {
  Show();
  dlg->CheckingFieldsManager(0x1306);
  // The path label is laid out only when its page is current; its width is needed for all the
  // limits computed below.
  ui().stackedWidget->setCurrentIndex(1);
  QCoreApplication::processEvents();
  QLabel* label = ui().strObjectPath;
  const QFontMetrics metrics(label->font());
  const int w = label->contentsRect().width();
  // A rough count of the characters that fit. With a width of 300 and an average character of 6
  // pixels it is 300 / 7 = 42.
  const int n = w / (metrics.averageCharWidth() + 1);
  ASSERT_GT(n, 20);

  // Shorter than n characters yet wider than the label, which the next assertion confirms. It is
  // shown unchanged, so the decision to shorten goes by the character count and not by pixels.
  const QString shortWide(n - 6, QLatin1Char('W'));
  ASSERT_GT(metrics.horizontalAdvance(shortWide), w);
  dlg->SetCheckingObjectName(shortWide);
  EXPECT_EQ(label->text(), shortWide);

  QString chain;
  // Each part has at least eight characters, so the path is far longer than n and must be
  // shortened.
  for (int i = 0; i < n; ++i) chain += QStringLiteral("/folder%1").arg(i);
  const QString path = QStringLiteral("/var/lib") + chain + QStringLiteral("/file.bin");
  dlg->SetCheckingObjectName(path);
  const QString shown = label->text();
  ASSERT_TRUE(shown.startsWith(QStringLiteral(".../"))) << qPrintable(shown);
  // Removes the three dots but keeps the slash after them. The rest must be an exact end of the
  // path, which shows that the cut falls on a separator and the file name survives.
  const QString tail = shown.mid(3);
  EXPECT_TRUE(path.endsWith(tail));
  EXPECT_TRUE(tail.endsWith(QStringLiteral("/file.bin")));
  EXPECT_LT(metrics.horizontalAdvance(shown), w);

  const QString noSeparator(n * 3, QLatin1Char('a'));
  dlg->SetCheckingObjectName(noSeparator);
  // With no separator to cut at, the last n + 5 characters are kept and elided on the left to the
  // label's width. For n = 42 that is 47 of 126 characters. The result begins with the single
  // ellipsis character, not with three dots.
  EXPECT_EQ(label->text(), metrics.elidedText(noSeparator.right(n + 5), Qt::ElideLeft, w));
  EXPECT_TRUE(label->text().startsWith(QChar(0x2026)));

  dlg->SetCheckingObjectName(QString());
  EXPECT_EQ(label->text(), QString());
}

// ---- the warning band ------------------------------------------------------------------------

TEST_F(MainDlgTest, BandMessages) {
  Show();
  ImageStrip icons(QStringLiteral(":/images/all_icons_16.png"), 12);
  const QSize before = dlg->size();
  // User id 0 and no database bits leave nothing to warn about, and the hidden band must not
  // change the window's size.
  dlg->DataBasesStatusChanged();
  EXPECT_TRUE(ui().warningLabel->isHidden());
  EXPECT_EQ(dlg->size(), before);

  // Shows which message wins. 0xA holds both 0x2 and 0x8, and corrupted beats obsolete; with user
  // id 1000 and 0x8, obsolete beats limited mode. A link appears only if its parameter is filled:
  // 0 for the reload address, 2 for the update command. Only corrupted databases disable the start
  // button.
  const struct {
    uid_t uid;
    std::uint32_t bits;
    const wchar_t* web;
    const wchar_t* command;
    const char* text;
    QColor colour;
    int frame;
    bool startEnabled;
  } cases[] = {
      {1000, 0, L"", L"", "Limited mode. Run the application as root for better scanning quality",
       QColor(255, 235, 194), 6, true},
      {0, 0xA, L"L", L"",
       "Databases are corrupted. <a style=\"color:#088572;\" href=\"L\">Reload now</a>",
       QColor(255, 225, 223), 7, false},
      {0, 0x8, L"", L"C",
       "This version is obsolete. <a style=\"color:#088572;\" href = \"C\">Update now</a>",
       QColor(255, 235, 194), 6, true},
      {1000, 0x8, L"", L"", "This version is obsolete.", QColor(255, 235, 194), 6, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    g_windowUid = c.uid;
    Manager()->SetBasesState(c.bits);
    Manager()->SetUpdateParam(0, c.web);
    Manager()->SetUpdateParam(2, c.command);
    // Enabled again for every case, so the check below shows what this status change did and not
    // what the corrupted case left behind.
    ui().btnMainAction->setEnabled(true);
    dlg->DataBasesStatusChanged();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ui().warningLabel->isHidden());
    EXPECT_FALSE(ui().warningIcon->isHidden());
    EXPECT_EQ(ui().warningLabel->text(), QString::fromUtf8(c.text));
    EXPECT_EQ(dlg->bandColor(), c.colour);
    EXPECT_EQ(
        quibgui_test::MatchingFrame(ui().warningIcon->pixmap(Qt::ReturnByValue).toImage(), icons),
        c.frame);
    EXPECT_EQ(ui().btnMainAction->isEnabled(), c.startEnabled);

    // The band colour spans the client width down to 6 px below the message.
    const QImage shot = dlg->grab().toImage();
    const QRect client = dlg->ClientRect();
    // The last pixel row of the band. A label at y = 100 with height 40 ends at row 139, so the
    // band ends at 145, and row 147 must have another colour.
    const int bottom =
        ui().warningLabel->mapTo(dlg.get(), QPoint(0, 0)).y() + ui().warningLabel->height() - 1 + 6;
    for (const int x : {client.left() + 1, client.right() - 1}) {
      EXPECT_EQ(QColor(shot.pixel(x, bottom)), c.colour) << x;
      EXPECT_NE(QColor(shot.pixel(x, bottom + 2)), c.colour) << x;
    }
  }

  // While a task runs the band stays hidden, but corrupted databases still stop a scan start.
  dlg->DisableUpdate();
  EXPECT_TRUE(ui().warningLabel->isHidden());
  Manager()->SetBasesState(0x2);
  ui().btnMainAction->setEnabled(true);
  dlg->DataBasesStatusChanged();
  EXPECT_TRUE(ui().warningLabel->isHidden());
  EXPECT_FALSE(ui().btnMainAction->isEnabled());
  // Ending the task does not bring the band back by itself; it appears with the next status
  // change.
  dlg->EnableUpdate();
  EXPECT_TRUE(ui().warningLabel->isHidden());
  dlg->DataBasesStatusChanged();
  EXPECT_FALSE(ui().warningLabel->isHidden());
}

// ---- a scan played by the client -------------------------------------------------------------

TEST_F(MainDlgTest, OneScanFromTheClientThread) {
  // Installed before the window is shown, so warnings raised while it is being shown are recorded
  // too.
  const QtWarningGuard guard;
  QtWarningGuard::Messages().clear();
  Show();
  std::atomic<int> reached{0};
  std::atomic<int> allowed{0};
  const auto pause = [&](int step) {
    // Two counters keep the threads in step: the client announces the step it has reached and
    // waits until that step is released.
    reached = step;
    while (allowed.load() < step) std::this_thread::yield();
  };
  // Lets the client run to the step and the Qt thread deliver what it sent.
  const auto until = [&](int step) {
    // Releases the client from the step before. until(1) leaves allowed at 0, so the client stops
    // in pause(1) while the checks run; until(2) sets it to 1 and lets the client go on to
    // pause(2).
    allowed = step - 1;
    while (reached.load() < step) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The client queues its calls before it announces a step, so one more pass delivers any that
    // arrived after the last look at the queue.
    QCoreApplication::processEvents();
  };
  // The checks made while this thread runs are EXPECT and not ASSERT: an early return would
  // destroy a joinable std::thread and end the whole process.
  std::thread client([&] {
    CCIActionButton* button = Manager()->GetMainDlgManager().GetActionButton();
    CCICheckingModule* panel = Manager()->GetMainDlgManager().GetCheckingModule();
    button->SetState(CCIActionButton::Stop);
    panel->Reset(true);
    panel->SetFinishing(0);
    panel->SetProgress(-1, true);
    panel->ShowTitle("Scan in progress...");
    panel->SetVisualizationFlags(0x1306);
    panel->StartRefresh();
    panel->SetStatus(L"Files (1/2)", true);
    panel->SetCheckingObject(L"/srv/data/a.bin", false);
    panel->SetExploredCount(3, false);
    panel->SetFoundCount(1, true);
    pause(1);
    button->SetState(CCIActionButton::Stopping);
    panel->SetFinishing(1);
    panel->ShowTitle("Scan stops...");
    panel->SetVisualizationFlags(0x306);
    pause(2);
    panel->StopRefresh();
    panel->SetFinishing(0);
    panel->ShowTitle("Scan completed");
    panel->SetVisualizationFlags(0xF2);
    button->SetState(CCIActionButton::Start);
    // The last step is announced without a pause. allowed never rises above 2, so pause(3) would
    // wait for ever and join would hang.
    reached = 3;
  });
  until(1);
  EXPECT_EQ(ui().stackedWidget->currentIndex(), 1);
  EXPECT_EQ(ui().strScanTitle->text(), QStringLiteral("Scan in progress..."));
  EXPECT_EQ(ui().btnMainAction->text(), QStringLiteral("Stop scan"));
  EXPECT_EQ(ui().progressBar->maximum(), 0);  // busy
  EXPECT_FALSE(ui().progressBar->isHidden());
  EXPECT_EQ(ui().strStatusOfScan->text(), QStringLiteral("Files (1/2)"));
  EXPECT_EQ(ui().strObjectPath->text(), QStringLiteral("/srv/data/a.bin"));
  EXPECT_EQ(ui().strObjectWasFound->text(), QStringLiteral("detected 1 object"));
  until(2);
  EXPECT_FALSE(ui().btnMainAction->isEnabled());
  EXPECT_EQ(ui().strScanTitle->text(), QStringLiteral("Scan stops..."));
  until(3);
  // The fixture destroys the window after the test, and the client holds pointers to its button
  // and panel, so the thread must have ended by then.
  client.join();
  QCoreApplication::processEvents();
  EXPECT_EQ(ui().strScanTitle->text(), QStringLiteral("Scan completed"));
  EXPECT_EQ(ui().btnMainAction->text(), QStringLiteral("Start scan"));
  EXPECT_TRUE(ui().btnMainAction->isEnabled());
  EXPECT_FALSE(ui().labelFound->isHidden());
  EXPECT_TRUE(ui().progressBar->isHidden());
  // The counts were sent during the first step and not repeated, so they must survive the change
  // of flags from the running view to the result view.
  EXPECT_EQ(ui().strCheckedObjects->text(), QStringLiteral("3 objects,"));
  EXPECT_EQ(ui().strFoundObjects->text(), QStringLiteral("1 object"));
  EXPECT_EQ(dlg->actionButton().GetState(), CCIActionButton::Start);
  EXPECT_TRUE(QtWarningGuard::Messages().isEmpty())
      << qPrintable(QtWarningGuard::Messages().join('\n'));
}

}  // namespace
