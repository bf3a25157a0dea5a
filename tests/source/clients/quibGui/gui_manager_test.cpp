// The interface manager (versions, action names, held objects, databases state, font scaling,
// the log and the graphics report) and the main-window proxy against a registered window double.
#include <QLabel>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MessageBoxDlg.h"
#include "guiManager.h"
#include "guiThread.h"
#include "gui_test_support.h"
#include "task_controller_double.h"
#include "window_double.h"

namespace {

// Records what the manager writes into the product log and the commands it sends.
class RecordingController : public quibgui_test::NullTaskController {
 public:
  void TaskStart(std::uint32_t type) override { started.push_back(type); }
  void Log(const char* text) override {
    // Guards the list of lines against calls to Log() from several threads. The other two records
    // are written without the lock.
    std::lock_guard<std::mutex> lock(mutex);
    // Stores a copy, so the recorded line does not depend on the caller's buffer.
    lines.emplace_back(text);
  }
  void OsQueryReboot() override { ++reboots; }

  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::uint32_t> started;
  int reboots = 0;
};

// An object with a real reference count that never deletes itself.
class CountedObject : public oqa::IObject {
 public:
  std::uint32_t AddRef() override { return ++refs; }
  std::uint32_t Release() override { return --refs; }
  oqa::result_t QueryInterface(oqa::iid_t, void** out) override {
    *out = nullptr;
    return oqa::rc::kInterfaceNotSupported;
  }
  // Starts at 1 for the test's own reference, so 2 means that one holder has added its own. As
  // Release() deletes nothing, the objects can live on the stack and be inspected after the
  // manager has let go.
  std::atomic<std::uint32_t> refs{1};
};

using GuiManagerTest = quibgui_test::GuiTest;

TEST_F(GuiManagerTest, VersionsAndActionNames) {
  guiManager manager;
  // No new version has been set, so it stands at 0.0.0.0. The first row is above that and the
  // second equals it; neither may be reported as an update.
  const struct { int parts[4]; } products[] = {{{1, 2, 3, 4}}, {{0, 0, 0, 0}}};
  for (const auto& c : products) {
    manager.SetProductVersion(c.parts[0], c.parts[1], c.parts[2], c.parts[3]);
    EXPECT_FALSE(manager.IsNewVersionAvailable());
  }
  manager.SetProductVersion(18, 0, 3, 12);
  EXPECT_EQ(manager.FormatProductVersion(), L"18.0.3.12");
  EXPECT_EQ(manager.FormatNewVersion(), L"0.0.0.0");

  // The position in the table is the action code. The last entry, code 5, is the first one without
  // a name and must give an empty string, not null.
  const char* const names[] = {"Skip", "Copy to quarantine", "Delete", "Disinfect", "Restore", ""};
  for (std::uint64_t code = 0; code < std::size(names); ++code) {
    SCOPED_TRACE(code);
    ASSERT_NE(guiManager::ActionName(code), nullptr);
    EXPECT_STREQ(guiManager::ActionName(code), names[code]);
  }
  // The largest 64-bit code checks that a value far beyond the table is handled like any other
  // unknown code.
  EXPECT_STREQ(guiManager::ActionName(~std::uint64_t{0}), "");
}

TEST_F(GuiManagerTest, TextsParametersAndSwitches) {
  guiManager manager;
  manager.SetProductText(L"(beta)");
  EXPECT_EQ(manager.GetProductText(), L"(beta)");
  // Null clears the text instead of leaving the earlier one in place.
  manager.SetProductText(nullptr);
  EXPECT_EQ(manager.GetProductText(), L"");
  // There are four slots, 0 to 3. Writes to 4 and -1 are dropped, and reading slot 4 gives an
  // empty string.
  for (int index : {0, 1, 2, 3}) manager.SetUpdateParam(index, std::to_wstring(index));
  manager.SetUpdateParam(4, L"ignored");
  manager.SetUpdateParam(-1, L"ignored");
  EXPECT_EQ(manager.GetUpdateParam(3), L"3");
  EXPECT_EQ(manager.GetUpdateParam(4), L"");
  // The switches of a manager that nothing has configured yet: quarantine and reports are on, the
  // local page and the utilities are off.
  EXPECT_FALSE(manager.HasLocalPage());
  EXPECT_TRUE(manager.IsQuarantineEnabled());
  EXPECT_FALSE(manager.IsUtilsEnabled());
  EXPECT_TRUE(manager.IsReportsEnabled());
}

TEST_F(GuiManagerTest, HeldObjectsKeepOneReference) {
  guiManager manager;
  CountedObject quarantine;
  EXPECT_TRUE(manager.SetQuarantineManager(&quarantine));
  EXPECT_EQ(quarantine.refs, 2U);
  EXPECT_TRUE(manager.SetQuarantineManager(&quarantine));  // already held: no change
  EXPECT_EQ(quarantine.refs, 2U);
  EXPECT_EQ(manager.GetQuarantineManager<CountedObject>(), &quarantine);
  // The answer tells whether an object is held afterwards, so null gives false even though the old
  // reference was dropped. Dropping it here also matters for lifetime: quarantine is declared
  // after the manager and is destroyed before it.
  EXPECT_FALSE(manager.SetQuarantineManager<CountedObject>(nullptr));
  EXPECT_EQ(quarantine.refs, 1U);
  EXPECT_EQ(manager.GetQuarantineManager<CountedObject>(), nullptr);

  CountedObject first;
  CountedObject second;
  {
    // The inner scope destroys this manager while both objects are alive, so its last release can
    // be counted. Each count goes from 1 to 2 and back to 1: the first on replacement, the second
    // at the closing brace.
    guiManager other;
    EXPECT_TRUE(other.SetScanSettingsManager(&first));
    EXPECT_TRUE(other.SetScanSettingsManager(&second));  // the previous one is released
    EXPECT_EQ(first.refs, 1U);
    EXPECT_EQ(second.refs, 2U);
  }
  EXPECT_EQ(second.refs, 1U);  // released with the manager
}

TEST_F(GuiManagerTest, LogGoesThroughTheControllerUntilDeinitialize) {
  // Declared before the manager, so it outlives the manager that logs through it.
  RecordingController controller;
  guiManager manager;
  manager.Log("dropped: no controller yet");
  manager.SetTaskController(&controller);
  manager.Log("first");
  // A null text is ignored and adds no line, as the exact list below shows.
  manager.Log(nullptr);
  manager.StartSystemAnalyzer();
  manager.OnOsQueryReboot();
  // Without a thread switcher Initialize() fails and writes nothing to the log, yet Deinitialize()
  // still goes through all its steps afterwards.
  EXPECT_FALSE(manager.Initialize(0, nullptr, L"/opt/quibl", "ru"));
  // Writes its three lines while the controller is still attached and detaches it last; otherwise
  // "Deinitialize. End" would be lost.
  manager.Deinitialize();
  manager.Log("dropped: detached");
  EXPECT_EQ(controller.lines,
            (std::vector<std::string>{"first", "Deinitialize. Begin",
                                      "Deinitialize. Wait qt thread", "Deinitialize. End"}));
  EXPECT_EQ(controller.started, std::vector<std::uint32_t>{2});
  EXPECT_EQ(controller.reboots, 1);
}

TEST_F(GuiManagerTest, ScaleAllFontsFromTheUnscaledSize) {
  QWidget parent;
  QFont parentFont = parent.font();
  parentFont.setPointSize(9);
  auto* sized = new QLabel(&parent);
  QFont nine = sized->font();
  nine.setPointSize(9);
  sized->setFont(nine);
  // Gets no font of its own, so its size comes from inheritance and must be left alone.
  auto* inherited = new QLabel(&parent);
  auto* pixels = new QLabel(&parent);
  QFont pixelFont = pixels->font();
  // A font sized in pixels has no point size (Qt reports -1), so there is nothing to scale.
  pixelFont.setPixelSize(14);
  pixels->setFont(pixelFont);
  const qreal inheritedSize = inherited->font().pointSizeF();

  // The new size is the original one divided by the factor: 9 / 0.75 = 12. Repeating 0.75 must
  // give 12 again and not 12 / 0.75 = 16, which is why the original is kept in a property. Factor
  // 1 then restores 9.
  const struct {
    float factor;
    double points;
  } steps[] = {{0.75F, 12.0}, {0.75F, 12.0}, {1.0F, 9.0}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.factor);
    guiManager::ScaleAllFonts(step.factor);
    EXPECT_DOUBLE_EQ(sized->font().pointSizeF(), step.points);
    EXPECT_EQ(sized->property("origPointSize").toInt(), 9);
    EXPECT_DOUBLE_EQ(inherited->font().pointSizeF(), inheritedSize);
    // The property is set just on widgets that are scaled, so its absence shows that this label
    // was skipped.
    EXPECT_FALSE(inherited->property("origPointSize").isValid());
    EXPECT_EQ(pixels->font().pixelSize(), 14);
    EXPECT_FALSE(pixels->property("origPointSize").isValid());
  }
}

TEST(GuiManagerAtDpi144, ScreenScaleFactor) {
  quibgui_test::EnsureApp();
  // The factor is the screen's DPI over 96, and 144 / 96 = 1.5, so the test has to run with the
  // screen at 144 DPI.
  EXPECT_FLOAT_EQ(guiManager::ScreenScaleFactor(), 1.5F);
}

TEST(GuiManagerWithoutScreen, ScreenScaleFactorIsOne) {
  // Needs a process in which no application has been created. Once another test has called
  // EnsureApp(), the case can no longer be checked and is skipped.
  if (QCoreApplication::instance() != nullptr) GTEST_SKIP() << "the application exists already";
  EXPECT_FLOAT_EQ(guiManager::ScreenScaleFactor(), 1.0F);
}

// ---- the main-window proxy -------------------------------------------------------------------

class ProxyTest : public quibgui_test::GuiTest {
 protected:
  static void SetUpTestSuite() {
    // This static function hides the one in the base class, so the base's setup has to be called
    // by hand.
    GuiTest::SetUpTestSuite();
    // Qt can carry an argument to a slot on another thread only if its type is registered under
    // the name used in the call.
    qRegisterMetaType<zeph::IReportManager*>("zeph::IReportManager*");
  }
  // Every forwarding call, in order.
  static void ForwardAll(MainDlgManager& proxy) {
    proxy.LockWindow(true);
    proxy.SetCheckingParamsButtonVisible(false);
    proxy.SetEnableReportButton(true);
    proxy.DataBasesStatusChanged();
    proxy.DisableUpdate();
    proxy.EnableUpdate();
    proxy.ScanStarted();
    proxy.ScanFinished();
    proxy.ScanReady();
    // The window double records no line for this call, so it is missing from AllCalls() and is
    // checked through isVisible().
    proxy.setVisible(true);
  }
  // Must stay in step with ForwardAll(): same order, with a bool argument written as 1 or 0.
  static const QStringList& AllCalls() {
    static const QStringList calls = {QStringLiteral("LockWindow 1"),
                                      QStringLiteral("SetCheckingParamsButtonVisible 0"),
                                      QStringLiteral("SetEnableReportButton 1"),
                                      QStringLiteral("DataBasesStatusChanged"),
                                      QStringLiteral("DisableUpdate"),
                                      QStringLiteral("EnableUpdate"),
                                      QStringLiteral("ScanStarted"),
                                      QStringLiteral("ScanFinished"),
                                      QStringLiteral("ScanReady")};
    return calls;
  }
  // Declared before the window, whose constructor takes the manager.
  guiManager manager_;
  quibgui_test::WindowDouble window_{manager_};
};

TEST_F(ProxyTest, WorkerCallsAreQueuedExceptTheReportManager) {
  MainDlgManager& proxy = manager_.GetMainDlgManager();
  proxy.SetMainDlg(&window_);
  std::atomic<bool> forwarded{false};
  std::thread worker([&] {
    ForwardAll(proxy);
    forwarded = true;
  });
  worker.join();  // returned without the Qt thread running a single slot
  EXPECT_TRUE(forwarded);
  // The calls are only posted so far; the slots run when this thread handles its events, in the
  // order in which they were posted.
  EXPECT_TRUE(window_.calls.isEmpty());
  QCoreApplication::processEvents();
  EXPECT_EQ(window_.calls, AllCalls());
  EXPECT_TRUE(window_.isVisible());

  // The report manager waits for the window's slot.
  std::atomic<bool> returned{false};
  std::atomic<bool> slotRanFirst{false};
  // This call blocks until the slot has run on the Qt thread, so it needs a thread of its own. The
  // loop below must keep handling events until the flag is set, and join() may come only after
  // that; joining first would leave both threads waiting for each other.
  std::thread handover([&] {
    // The pointer is just a non-null address to hand over and does not point to a real report
    // manager, so the window double must not use it.
    EXPECT_TRUE(proxy.initReportManager(reinterpret_cast<zeph::IReportManager*>(&returned)));
    // Read as soon as the call returns, so it is true only if the slot ran before that.
    slotRanFirst = window_.reportManagerSet.load();
    returned = true;
  });
  while (!returned) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  handover.join();
  EXPECT_TRUE(slotRanFirst);
  EXPECT_EQ(window_.calls.last(), QStringLiteral("initReportManager 1"));
}

TEST_F(ProxyTest, NothingHappensWithoutAWindow) {
  MainDlgManager& proxy = manager_.GetMainDlgManager();
  ForwardAll(proxy);  // before SetMainDlg
  EXPECT_FALSE(proxy.initReportManager(nullptr));
  proxy.SetMainDlg(&window_);
  // The window object still exists here, but after this the proxy must no longer reach it.
  proxy.SetMainDlg(nullptr);
  ForwardAll(proxy);  // after the window was torn down
  // Handles events first, so that a call queued by mistake would show up in the list.
  QCoreApplication::processEvents();
  EXPECT_TRUE(window_.calls.isEmpty());
  EXPECT_FALSE(window_.isVisible());

  int closes = 0;
  EXPECT_EQ(proxy.OnClose(), -1);  // no callback yet
  proxy.SetCloseCallback([&closes] { ++closes; });
  // The answer is -1 with or without a callback, so only the counter shows that the callback ran.
  EXPECT_EQ(proxy.OnClose(), -1);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(proxy.GetCheckingModule(), nullptr);
}

TEST_F(ProxyTest, DatabasesWarningFollowsTheStateOnceKnown) {
  manager_.GetMainDlgManager().SetMainDlg(&window_);
  // The bits build up from row to row: 0x2, then 0x2 | 0x1 = 0x3, then 0x3 | 0x8 = 0xb, then 0xb
  // without 0x2 = 0x9. The corruption warning wins while its bit is set, and the obsolete-version
  // text appears once it is cleared. The notices are running totals.
  const struct {
    std::uint32_t bits;
    bool set;
    std::uint32_t state;
    const char* warning;
    int notices;  // DataBasesStatusChanged calls so far
  } steps[] = {
      {BasesStateManager::BasesCorrupted, true, 0x2, "", 0},  // the state is not known yet
      {BasesStateManager::BasesInfoPresent, true, 0x3, "Databases are corrupted.", 1},
      {BasesStateManager::BasesUpdateAvailable, true, 0xb, "Databases are corrupted.", 2},
      {BasesStateManager::BasesCorrupted, false, 0x9, "This version is obsolete.", 3},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.state);
    manager_.ModifyBasesState(step.bits, step.set);
    // The change reaches the window through the event queue, so events are handled before the text
    // and the count are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(manager_.GetBasesState(), step.state);
    EXPECT_EQ(window_.warning->text(), QString::fromUtf8(step.warning));
    EXPECT_EQ(window_.calls.count(QStringLiteral("DataBasesStatusChanged")), step.notices);
  }
  // Zero also clears the bit that marks the state as known, so the count stays at 3.
  manager_.SetBasesState(0);  // not known: nobody is told
  QCoreApplication::processEvents();
  EXPECT_EQ(window_.calls.count(QStringLiteral("DataBasesStatusChanged")), 3);
}

// ---- the graphics report under a real X server -----------------------------------------------

std::vector<std::string> GraphicsReport() {
  quibgui_test::EnsureApp();
  RecordingController controller;
  guiManager manager;
  manager.SetTaskController(&controller);
  manager.LogGraphicsInfo();
  // A manager without a controller drops its log lines, so nothing it writes from here on can get
  // into the result.
  manager.SetTaskController(nullptr);
  return controller.lines;
}

TEST(XvfbGraphicsDpi96, Report) {
  // The whole report is compared line by line, blank lines included: ten entries for a single
  // 1280x1024 screen at 96 DPI. The next test picks lines out of the same layout by index.
  EXPECT_EQ(GraphicsReport(), (std::vector<std::string>{
                                  "Graphics info:",
                                  "",
                                  "1. * pixelRatio = 100%, dpi = 96, factor = 1, geom = 1280x1024",
                                  "devicePixelRatio = 100%",
                                  "textScalingFactor = 100%",
                                  "QHighDpiScalling.isActive = 0",
                                  "QHighDpiScalling.m_factor = 1",
                                  "QHighDpiScalling.logicalDpi = <96,96>",
                                  "defaultDpiX = 96",
                                  "",
                              }));
  EXPECT_FLOAT_EQ(guiManager::ScreenScaleFactor(), 1.0F);
}

TEST(XvfbGraphicsDpi144, ScreenScaleFactor) {
  quibgui_test::EnsureApp();
  // Xvfb derives its DPI from whole millimetres: 1280 pixels over 226 mm.
  EXPECT_NEAR(guiManager::ScreenScaleFactor(), 1.5F, 0.01F);
  const std::vector<std::string> report = GraphicsReport();
  // Stops the test here if the layout differs, because the indexes 4 and 8 below count on these
  // ten lines.
  ASSERT_EQ(report.size(), 10U);
  EXPECT_EQ(report[4], "textScalingFactor = 149%");
  EXPECT_EQ(report[8], "defaultDpiX = 144");
}

}  // namespace

namespace {

// Every slot the manager invokes by name, with the argument types it hands over.
TEST(GuiManagerCalls, EverySlotInvokedResolvesOnTheWindowObject) {
  // A call by name is resolved at run time, so a renamed slot or a changed argument type still
  // compiles and fails only when called. A new call by name needs a row here.
  const char* const signatures[] = {
      "InitGui(bool,std::wstring,bool,QString)",
      "quit()",
      "ShowEULADlg(QWidget*)",
      "StartGUI()",
      "ShowMainWindow()",
      "ShowInitWindow()",
      "HideInitWindow()",
      "SetProgressOnInitWindow(uint32_t,QString)",
      "StopGui()",
      "showMessageBox(QWidget*,QString,QString,QString,message_box_buttons_t&)",
      "createMessageBox(QString,QString,QString)",
      "ShowAdvAlert(uint)",
      "ShowAdvAlert()",
      "showInputDlg(QString,QString,QString,input_dlg_parameters_t&)",
      "HideInputDlg(int)",
      "HideAndLockInputDlg(int)",
      "UnlockInputDlg()",
      "ShowCheckingParametersDlg()",
      "ShowMalwareObjectsDlg()",
      "ShowHelpMessageBox(QWidget*,help_message_t&)",
      "commitDataRequest(QSessionManager&)",
      "UpdateQuarantineWindow()",
      "ShowOzvYixAds()",
      "ShowMorvikAds()",
  };
  for (const char* signature : signatures) {
    SCOPED_TRACE(signature);
    // Returns -1 when no method matches. The comparison is by text, so a typedef such as uint32_t
    // has to be spelled as in the slot's declaration.
    EXPECT_GE(guiThread::staticMetaObject.indexOfMethod(
                  QMetaObject::normalizedSignature(signature).constData()),
              0);
  }
  // The box's caller-side steps reach its slots by name as well.
  for (const char* signature : {"setTitle(QString)", "setCapture(QString)", "setText(QString)",
                                "addButton(QString,uint,uint)", "setTimeout(uint)", "exec()"}) {
    SCOPED_TRACE(signature);
    EXPECT_GE(MessageBoxDlg::staticMetaObject.indexOfMethod(
                  QMetaObject::normalizedSignature(signature).constData()),
              0);
  }
}

// Without a window object every call answers its default at once and shows nothing.
TEST(GuiManagerCalls, WithoutAWindowObjectEveryCallAnswersItsDefault) {
  guiManager manager;
  input_dlg_parameters_t rows(2);
  EXPECT_EQ(manager.ShowAdvAlert(120), 0);
  EXPECT_EQ(manager.showInputDlg(L"t", L"c", L"i", rows), 0);
  EXPECT_EQ(manager.createMessageBox("c", "t", "i"), nullptr);
  EXPECT_FALSE(manager.ShowInitWindow());
  EXPECT_FALSE(manager.ShowMainWindow());
  EXPECT_EQ(manager.showMessageBox(nullptr, "c", "t", "x", 1, std::uint32_t{1}, "OK"), 0);
  EXPECT_EQ(manager.showMessageBoxWithButtons(nullptr, "c", "t", "x", 0), 0);
  EXPECT_FALSE(manager.StartGUI());
  // The calls from here on return nothing to compare; the test shows that they come back without a
  // window to serve them.
  manager.ShowEULADlg(nullptr);
  manager.ShowError("a", "b");
  manager.ShowBrowserOpenError(QString());
  manager.HideAndLockInputDlg(2);
  manager.UnlockInputDlg();
  manager.ShowCheckingParametersDlg();
  manager.ShowMalwareObjectsDlg();
  manager.HideInitWindow();
  manager.SetProgressOnInitWindow(10, nullptr);
  manager.UpdateQuarantineWindow();
  manager.ShowOzvYixAds();
  manager.ShowMorvikAds();
  manager.ShowHelpMessageBox(zeph::help_message_t());
  EXPECT_EQ(manager.GetGuiState(), guiManager::Wait);  // nothing asked the loop to run
  // A switcher that drops the body without running it: Initialize answers false, once.
  class DroppingSwitcher : public zeph::IThreadSwitcher {
   public:
    // The counts are fixed because the switcher is a local object whose lifetime does not depend
    // on references.
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
    oqa::result_t QueryInterface(oqa::iid_t, void** out) override {
      *out = nullptr;
      return oqa::rc::kInterfaceNotSupported;
    }
    // Reports success but neither runs the body nor touches the status, so the manager has to
    // notice by itself that the start never happened.
    bool RunOnMainThread(const std::function<void()>&,
                         std::shared_ptr<zeph::thread_status>&) override {
      ++posts;
      return true;
    }
    int posts = 0;
  } dropping;
  EXPECT_FALSE(manager.Initialize(0, &dropping, L"", "en"));
  EXPECT_FALSE(manager.Initialize(0, &dropping, L"", "en"));
  // The second Initialize() answers false without posting again: the start is attempted once, even
  // if it failed.
  EXPECT_EQ(dropping.posts, 1);
}

TEST(GuiManagerCalls, OnlyEnglishInAnyCaseSwitchesTranslationOff) {
  // Letter case is ignored but the whole string must match, so "eng" does not count as English. An
  // empty language leaves translation on.
  const struct {
    const char* language;
    bool off;
  } cases[] = {{"EN", true},  {"En", true}, {"en", true},  {"RU", false},
               {"ru", false}, {"", false},  {"eng", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    EXPECT_EQ(guiManager::TranslationOffFor(c.language), c.off);
  }
}

}  // namespace
