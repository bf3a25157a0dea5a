// The interface runtime as the program runs it: the test's first thread is lent through the
// program's own thread switcher, the body runs Qt there and the case's worker drives it. Each
// case needs a process of its own (CTest runs every case alone); in a process that already has an
// application the cases skip.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "ActionsChoiceDlg.h"
#include "BusinessLogicGuiOqa.h"
#include "InitializationDlg.h"
#include "InputDlg.h"
#include "MessageBoxDlg.h"
#include "ModuleCheckingBox.h"
#include "guiManager.h"
#include "guiThread.h"
#include "gui_test_support.h"
#include "gui_util.h"
#include "scan_settings_support.h"
#include "source/business_logic/fake_stores.h"
#include "source/business_logic/thread_switcher.h"
#include "task_controller_double.h"

namespace {

namespace rc = oqa::rc;

// The runtime's log and its Exit calls.
class RuntimeController : public quibgui_test::NullTaskController {
 public:
  void Exit() override { ++exits; }
  void Log(const char* text) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      lines.emplace_back(text);
    }
    logged.notify_all();
  }
  // Waits (five seconds at most) until the line was logged `count` times.
  bool WaitFor(const std::string& line, long count) {
    std::unique_lock<std::mutex> lock(mutex);
    return logged.wait_for(lock, std::chrono::seconds(5),
                           [&] { return std::count(lines.begin(), lines.end(), line) >= count; });
  }

  bool Has(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }

  std::mutex mutex;
  std::condition_variable logged;
  std::vector<std::string> lines;
  std::atomic<int> exits{0};
};

// Counts the posts and hands them to the program's switcher.
class CountingSwitcher : public zeph::IThreadSwitcher {
 public:
  explicit CountingSwitcher(zeph::IThreadSwitcher* real) : real_(real) {}
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }
  oqa::result_t QueryInterface(oqa::iid_t, void** out) override {
    *out = nullptr;
    return oqa::rc::kInterfaceNotSupported;
  }
  bool RunOnMainThread(const std::function<void()>& fn,
                       std::shared_ptr<zeph::thread_status>& status) override {
    ++posts;
    return real_->RunOnMainThread(fn, status);
  }
  std::atomic<int> posts{0};

 private:
  zeph::IThreadSwitcher* real_;
};

class GuiRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QCoreApplication::instance() != nullptr) {
      GTEST_SKIP() << "needs a process without an application";
    }
    manager = ICIDataSingleton<guiManager>::Instance();
    manager->SetTaskController(&controller);
  }
  void TearDown() override {
    if (manager != nullptr) manager->SetTaskController(nullptr);
  }

  // Runs the body on a worker while this (first) thread is lent to the runtime.
  void RunOnWorker(const std::function<void(CountingSwitcher&)>& body) {
    zeph::thread_switcher program;
    CountingSwitcher switcher(&program);
    const zeph::thread_switcher::Entry entry = [&](int, char**) {
      body(switcher);
      return 0;
    };
    EXPECT_EQ(program.RunEntry(entry, 0, nullptr), 0);
  }

  // Hands the next visible modal window to `answer` on the Qt thread, once `ready` (when given)
  // holds for it.
  static void WhenModal(std::function<void(QWidget*)> answer,
                        std::function<bool(QWidget*)> ready = nullptr) {
    QMetaObject::invokeMethod(
        qApp,
        [answer = std::move(answer), ready = std::move(ready)] {
          auto* poll = new QTimer(qApp);
          QObject::connect(poll, &QTimer::timeout, [poll, answer, ready] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible() || (ready && !ready(modal))) return;
            poll->deleteLater();
            poll->stop();
            answer(modal);
          });
          poll->start(10);
        },
        Qt::QueuedConnection);
  }

  // Answers the next modal window on the Qt thread by pressing its button `index`.
  static void PressNextModal(int index, QString* title = nullptr) {
    WhenModal([index, title](QWidget* modal) {
      if (title != nullptr) {
        *title = modal->findChild<QLabel*>(QStringLiteral("strTitle"))->text();
      }
      modal->findChildren<QPushButton*>()[index]->click();
    });
  }

  // Runs `work` on the Qt thread and waits for it.
  static void OnQtThread(const std::function<void()>& work) {
    QMetaObject::invokeMethod(qApp, work, Qt::BlockingQueuedConnection);
  }

  guiManager* manager = nullptr;
  RuntimeController controller;
};

TEST_F(GuiRuntime, AWholeRunFromStartToTheMainWindowAndBack) {
  RunOnWorker([this](CountingSwitcher& switcher) {
    ASSERT_TRUE(manager->Initialize(0, &switcher, L"", "En"));
    EXPECT_TRUE(manager->Initialize(0, &switcher, L"", "En"));
    EXPECT_EQ(switcher.posts.load(), 1);
    EXPECT_EQ(gui_util::ModuleTranslator(), nullptr);  // "En" switches translation off
    EXPECT_FALSE(manager->StartGUI());                 // not the Qt thread

    EXPECT_TRUE(manager->ShowInitWindow());
    manager->SetProgressOnInitWindow(40, nullptr);
    QString title;
    PressNextModal(1, &title);
    EXPECT_EQ(manager->showMessageBox(nullptr, "", "Cloud detection will be unavailable!", "", 2,
                                      std::uint32_t{1}, "Try again", std::uint32_t{2}, "Skip"),
              2);
    EXPECT_EQ(title, QStringLiteral("Cloud detection will be unavailable!"));
    MessageBoxManager* box = manager->createMessageBox("Advanced Disinfection", "Warning", "");
    ASSERT_NE(box, nullptr);
    box->addButton(6, MessageBoxDlg::DefaultButton);
    PressNextModal(0);
    EXPECT_EQ(box->exec(0, nullptr), 6);

    manager->HideInitWindow();
    EXPECT_TRUE(manager->ShowMainWindow());
    EXPECT_FALSE(manager->RunQtThread());
    EXPECT_EQ(manager->GetGuiState(), guiManager::Stop);
    manager->Deinitialize();
  });
  const std::vector<std::string> lines = controller.Lines();
  const std::vector<std::string> order = {
      "qt thread start",    "guiThread begin",     "guiThread: Create MainDlg", "qt thread init",
      "qt thread starting", "qt thread continues", "Stoping qt thread",         "qt thread exit"};
  auto at = lines.begin();
  for (const std::string& line : order) {
    at = std::find(at, lines.end(), line);
    EXPECT_NE(at, lines.end()) << line;
  }
  EXPECT_EQ(controller.exits.load(), 1);
  EXPECT_EQ(manager->GetGuiThread(), nullptr);
  EXPECT_EQ(manager->ShowAdvAlert(5), 0);  // after teardown: the default at once
}

TEST_F(GuiRuntime, DeinitializeWhileWaitingTearsDownWithoutExit) {
  RunOnWorker([this](CountingSwitcher& switcher) {
    ASSERT_TRUE(manager->Initialize(0, &switcher, L"", "RU"));
    // The Russian catalogue is loaded, from the lower-cased name.
    EXPECT_EQ(gui_util::TrToWString("en"), L"ru");
    manager->Deinitialize();
  });
  EXPECT_TRUE(controller.Has("Stoping qt thread"));
  EXPECT_FALSE(controller.Has("qt thread exit"));
  EXPECT_FALSE(controller.Has("qt thread starting"));
  EXPECT_EQ(controller.exits.load(), 0);
  EXPECT_EQ(manager->GetGuiThread(), nullptr);
}

TEST_F(GuiRuntime, AnEndedEventLoopIsEnteredAgainWhileRunning) {
  RunOnWorker([this](CountingSwitcher& switcher) {
    ASSERT_TRUE(manager->Initialize(0, &switcher, L"", "en"));
    EXPECT_TRUE(manager->ShowInitWindow());
    // The loop ends (as when its last window closes) and comes back.
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    EXPECT_TRUE(controller.WaitFor("qt thread continues", 2));
    manager->SetProgressOnInitWindow(15, u"x");  // served by the loop entered again
    manager->Deinitialize();
  });
  const std::vector<std::string> lines = controller.Lines();
  EXPECT_GE(std::count(lines.begin(), lines.end(), "qt thread continues"), 2);
  EXPECT_TRUE(controller.Has("qt thread exit"));
}

// The proxy question through the real input form: accepted with an empty password, cancelled,
// and ended from outside by the network notice; the password never reaches the trace.
TEST_F(GuiRuntime, ProxyCredentialsThroughTheInputForm) {
  quibgui_test::ScanEnvironment env;
  auto* client = zeph::bl::BusinessLogicGuiOqa::CreateOrAddRefInstance(&env.locator);
  ASSERT_NE(client, nullptr);
  // The client's constructor attached itself as the task controller; the runtime's log is its
  // trace from here on.
  const auto answerForm = [](const QString& user, const QString& password, bool accept) {
    QMetaObject::invokeMethod(
        qApp,
        [=] {
          auto* poll = new QTimer(qApp);
          QObject::connect(poll, &QTimer::timeout, [=] {
            auto* form = qobject_cast<InputDlg*>(QApplication::activeModalWidget());
            if (form == nullptr || !form->isVisible()) return;
            poll->deleteLater();
            poll->stop();
            EXPECT_EQ(form->Edits().size(), 2);
            EXPECT_EQ(form->Edits()[1]->echoMode(), QLineEdit::Password);
            form->Edits()[0]->setText(user);
            form->Edits()[1]->setText(password);
            form->findChild<QPushButton*>(accept ? QStringLiteral("buttonOk")
                                                 : QStringLiteral("buttonCancel"))
                ->click();
          });
          poll->start(10);
        },
        Qt::QueuedConnection);
  };
  RunOnWorker([&](CountingSwitcher& switcher) {
    ASSERT_TRUE(manager->Initialize(0, &switcher, L"", "en"));
    EXPECT_TRUE(manager->ShowInitWindow());
    const oqa::types::u16string_t proxy(u"proxy.example.test:3128");
    zeph::client::ProxyCredentials credentials(&env.allocator);
    answerForm(QStringLiteral("alice"), QString(), true);
    EXPECT_EQ(client->GetProxyCredentials(proxy, credentials), rc::kOk);
    EXPECT_EQ(credentials.userName.size(), 5U);
    EXPECT_EQ(credentials.password.size(), 0U);

    answerForm(QStringLiteral("bob"), QStringLiteral("pa55word"), false);
    EXPECT_EQ(client->GetProxyCredentials(proxy, credentials), rc::kFalse);

    // Locked by the network notice: the form answers 2 without showing anything.
    manager->HideAndLockInputDlg(2);
    EXPECT_EQ(client->GetProxyCredentials(proxy, credentials), rc::kUnexpected);
    manager->UnlockInputDlg();
    answerForm(QStringLiteral("carol"), QStringLiteral("pa55word"), true);
    EXPECT_EQ(client->GetProxyCredentials(proxy, credentials), rc::kOk);
    EXPECT_EQ(credentials.password.size(), 8U);
    manager->Deinitialize();
  });
  const std::vector<std::string> lines = env.tracer.lines;
  const auto has = [&lines](const std::string& text) {
    return std::find(lines.begin(), lines.end(), "zeph: bl gui: " + text) != lines.end();
  };
  EXPECT_TRUE(has("User accept proxy request"));
  EXPECT_TRUE(has("User cancel proxy request"));
  EXPECT_TRUE(has("Input dialog filed 2"));
  for (const std::string& line : lines) EXPECT_EQ(line.find("pa55word"), std::string::npos);
  client->Release();
}

// A settings manager whose reboot countdown is seven seconds.
class RebootWaitSettingsImpl : public zeph::bl::test::FakeSettingsImpl {
 public:
  std::uint32_t GetWaitBeforeReboot() override { return 7; }
};

// Two threats that both allow the quarantine; the task recommends a cure and a deletion.
oqa::types::vector_t<zeph::malware_scan::ThreatInfo> RuntimeThreats(oqa::IAllocator* allocator) {
  namespace ms = zeph::malware_scan;
  oqa::types::vector_t<ms::ThreatInfo> threats(allocator);
  for (std::uint8_t recommended : {ms::kThreatActionCure, ms::kThreatActionDelete}) {
    threats.emplace_back(allocator);
    ms::ThreatInfo& threat = threats.back();
    threat.detectName.assign(u"Test.Runtime");
    threat.object.path.path.assign(recommended == ms::kThreatActionCure ? u"/d/cure" : u"/d/del");
    for (std::uint8_t action : std::initializer_list<std::uint8_t>{
             ms::kThreatActionSkip, ms::kThreatActionQuarantine, recommended}) {
      threat.actions.push_back(action);
    }
    threat.recommendedAction = recommended;
    threat.neutralizeAction = recommended;
  }
  return threats;
}

QWidget* RuntimeMainWindow() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->findChild<QPushButton*>(QStringLiteral("btnMainAction")) != nullptr) return window;
  }
  return nullptr;
}

// The client's questions through the real windows: each call returns only after its window
// closed, with what the user chose there.
TEST_F(GuiRuntime, TheClientsQuestionsAnswerOnlyAfterTheirWindowsClosed) {
  namespace ms = zeph::malware_scan;
  quibgui_test::ScanEnvironment env;
  zeph::bl::test::CallLog settingsLog;
  oqa::AutoObject<RebootWaitSettingsImpl> settings;
  settings.log = &settingsLog;
  env.locator.extraIid = zeph::ISettingsManager::kIid;
  env.locator.extra = static_cast<zeph::ISettingsManager*>(&settings);
  auto* client = zeph::bl::BusinessLogicGuiOqa::CreateOrAddRefInstance(&env.locator);
  ASSERT_NE(client, nullptr);
  std::atomic<bool> returned{false};
  bool openWhileWaiting = false;
  // Records whether the call was still waiting while its window was open.
  const auto seenOpen = [&](QWidget*) { openWhileWaiting = !returned.load(); };
  RunOnWorker([&](CountingSwitcher& switcher) {
    ASSERT_TRUE(manager->Initialize(0, &switcher, L"", "en"));
    ASSERT_TRUE(manager->ShowMainWindow());

    // The action choice: every row to the quarantine, then "Continue".
    oqa::types::vector_t<ms::ThreatInfo> threats = RuntimeThreats(&env.allocator);
    WhenModal([&](QWidget* modal) {
      seenOpen(modal);
      EXPECT_NE(qobject_cast<ActionsChoiceDlg*>(modal), nullptr);
      modal->findChild<QAbstractButton*>(QStringLiteral("buttonQuarantine"))->click();
      modal->findChild<QAbstractButton*>(QStringLiteral("buttonContinue"))->click();
    });
    EXPECT_TRUE(client->SelectActions(threats));
    returned = true;
    EXPECT_TRUE(openWhileWaiting);
    EXPECT_EQ(threats[0].selectedAction, ms::kThreatActionQuarantine);
    EXPECT_EQ(threats[1].selectedAction, ms::kThreatActionQuarantine);
    EXPECT_TRUE(manager->GetThreatInfoBlocks().empty());

    // The consent to active disinfection: the alert's 1 agrees, its 2 refuses.
    const struct {
      const char* button;
      bool consent;
    } alerts[] = {{"agreeADButton", true}, {"cancelADButton", false}};
    for (const auto& alert : alerts) {
      SCOPED_TRACE(alert.button);
      returned = false;
      openWhileWaiting = false;
      WhenModal([&](QWidget* modal) {
        seenOpen(modal);
        modal->findChild<QAbstractButton*>(QLatin1String(alert.button))->click();
      });
      EXPECT_EQ(client->RequestAdvancedDisinfection(), alert.consent);
      returned = true;
      EXPECT_TRUE(openWhileWaiting);
    }

    // The controls blocked during a disinfection and free again afterwards.
    for (bool blocked : {true, false}) {
      client->SetExitButtonState(blocked);
      bool enabled = blocked;
      bool locked = !blocked;
      // Both changes are queued to the window; a blocking call behind them sees them done.
      OnQtThread([&] {
        QWidget* window = RuntimeMainWindow();
        ASSERT_NE(window, nullptr);
        enabled = window->findChild<QPushButton*>(QStringLiteral("btnMainAction"))->isEnabled();
        locked = static_cast<StyledDlg*>(window)->IsWindowLocked();
      });
      EXPECT_EQ(enabled, !blocked);
      EXPECT_EQ(locked, blocked);
    }

    // The reboot question, counting down from the settings' wait on a clock that stands still.
    quibgui_test::SteppedClock clock;
    returned = false;
    openWhileWaiting = false;
    QString caption, title, text, countdown, yes;
    bool green = false;
    bool byDefault = false;
    const auto counting = [](QWidget* modal) {
      return !modal->findChild<QToolButton*>(QStringLiteral("buttonTimeoutCancel"))
                  ->text()
                  .isEmpty();
    };
    WhenModal(
        [&](QWidget* modal) {
          seenOpen(modal);
          caption = modal->windowTitle();
          title = modal->findChild<QLabel*>(QStringLiteral("strTitle"))->text();
          text = modal->findChild<QLabel*>(QStringLiteral("strText"))->text();
          countdown = modal->findChild<QToolButton*>(QStringLiteral("buttonTimeoutCancel"))->text();
          const QList<QPushButton*> buttons = modal->findChildren<QPushButton*>();
          ASSERT_EQ(buttons.size(), 1);
          yes = buttons[0]->text();
          green = buttons[0]->property("greenButton").toBool();
          byDefault = buttons[0]->isDefault();
          buttons[0]->click();
        },
        counting);
    EXPECT_EQ(client->OnPrepareToOsReboot(), rc::kOk);
    returned = true;
    EXPECT_TRUE(openWhileWaiting);
    EXPECT_EQ(caption, QStringLiteral("Advanced Disinfection"));
    EXPECT_EQ(title, QStringLiteral("Warning"));
    EXPECT_EQ(text, QStringLiteral("System reboot is required.\n\nPerform reboot now?"));
    EXPECT_EQ(countdown, QStringLiteral("The system will be rebooted after 7 seconds"));
    EXPECT_EQ(yes, QStringLiteral("Yes"));
    EXPECT_TRUE(green);
    EXPECT_TRUE(byDefault);
    manager->Deinitialize();
  });
  client->Release();
}

// Runs a hook once, while the client writes a line that starts with the prefix.
class HookedTracerImpl : public oqa::test::RecordingTracerImpl {
 public:
  oqa::result_t CommitMessage(char* buffer, std::uint64_t length) override {
    if (buffer != nullptr && hook) {
      const std::size_t n = length == ~std::uint64_t{0} ? std::strlen(buffer) : length;
      if (std::string_view(buffer, n).rfind(prefix, 0) == 0) std::exchange(hook, nullptr)();
    }
    return RecordingTracerImpl::CommitMessage(buffer, length);
  }
  std::string prefix;
  std::function<void()> hook;
};

// A scan's per-object notifications go into the real window's panel and details list while the
// Qt thread waits in a modal box and the client holds its mutex (TaskStart writes its line
// under it): none of them waits for either.
TEST_F(GuiRuntime, PerObjectNotificationsWaitNeitherForTheQtThreadNorForTheClientsMutex) {
  namespace ms = zeph::malware_scan;
  // 100,002 notifications: rounds of the six per-object slots.
  constexpr std::uint32_t kRounds = 16667;
  quibgui_test::ScanEnvironment env;
  oqa::AutoObject<HookedTracerImpl> tracer;
  env.locator.tracer = &tracer;
  auto* client = zeph::bl::BusinessLogicGuiOqa::CreateOrAddRefInstance(&env.locator);
  ASSERT_NE(client, nullptr);
  RunOnWorker([&](CountingSwitcher& switcher) {
    ASSERT_TRUE(manager->Initialize(0, &switcher, L"", "en"));
    ASSERT_TRUE(manager->ShowMainWindow());
    client->OnScanStarted(ms::ScannerList(&env.allocator), false);

    std::promise<void> held;
    QDialog* box = nullptr;
    QMetaObject::invokeMethod(
        qApp,
        [&] {
          QDialog dialog;
          box = &dialog;
          // Fires inside the box's own event loop.
          QTimer entered;
          entered.setSingleShot(true);
          QObject::connect(&entered, &QTimer::timeout, [&held] { held.set_value(); });
          entered.start(0);
          dialog.exec();
        },
        Qt::QueuedConnection);
    held.get_future().wait();

    ms::ObjectInfo object(&env.allocator);
    object.path.path.assign(u"/d/many");
    ms::ThreatInfo threat(&env.allocator);
    threat.object = object;
    std::future<void> notifier;
    std::future_status within = std::future_status::deferred;
    tracer.prefix = "zeph: bl gui: TaskStart. ";
    tracer.hook = [&] {
      notifier = std::async(std::launch::async, [&] {
        ms::ObjectScanResult clean;
        ms::ObjectDisinfectionResult skipped;
        for (std::uint32_t i = 0; i < kRounds; ++i) {
          client->OnProgress(i % 100);
          client->OnObjectScanStarted(object);
          client->OnObjectScanFinished(object, clean);
          client->OnThreatDetected(threat);
          client->OnObjectDisinfectionStarted(object, nullptr);
          client->OnObjectDisinfectionFinished(threat, skipped);
        }
      });
      within = notifier.wait_for(std::chrono::seconds(30));
    };
    client->TaskStart(1);
    EXPECT_EQ(within, std::future_status::ready);
    notifier.wait();
    OnQtThread([&] { box->done(0); });

    CCICheckingModule* panel = manager->GetMainDlgManager().GetCheckingModule();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetExploredCount(), kRounds);
    EXPECT_EQ(panel->GetFoundCount(), kRounds);
    panel->StopRefresh();
    manager->Deinitialize();
  });
  client->Release();
}

// Finds the initialisation window among the top-level windows (on the Qt thread).
InitializationDlg* RuntimeInitWindow() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* init = qobject_cast<InitializationDlg*>(window)) return init;
  }
  return nullptr;
}

// The load steps 15, 40 and 100 open the initialisation window, show 40 and then swap it for the
// main window.
TEST_F(GuiRuntime, LoadStepsOpenTheInitWindowThenTheMainWindow) {
  quibgui_test::ScanEnvironment env;
  auto* client = zeph::bl::BusinessLogicGuiOqa::CreateOrAddRefInstance(&env.locator);
  ASSERT_NE(client, nullptr);
  RunOnWorker([&](CountingSwitcher& switcher) {
    ASSERT_TRUE(manager->Initialize(0, &switcher, L"", "en"));
    EXPECT_EQ(client->SetLoadPercentage(15, 0), rc::kOk);
    bool shown = false;
    OnQtThread([&] { shown = RuntimeInitWindow() != nullptr && RuntimeInitWindow()->isVisible(); });
    EXPECT_TRUE(shown);
    EXPECT_EQ(client->SetLoadPercentage(40, 0), rc::kOk);
    int progress = -1;
    OnQtThread([&] { progress = RuntimeInitWindow()->GetProcess(); });
    EXPECT_EQ(progress, 40);
    EXPECT_EQ(client->SetLoadPercentage(100, 0), rc::kOk);
    bool mainShown = false;
    OnQtThread([&] {
      shown = RuntimeInitWindow() != nullptr && RuntimeInitWindow()->isVisible();
      mainShown = RuntimeMainWindow() != nullptr && RuntimeMainWindow()->isVisible();
    });
    EXPECT_FALSE(shown);
    EXPECT_TRUE(mainShown);
    manager->Deinitialize();
  });
  const std::vector<std::string>& lines = env.tracer.lines;
  const auto hide = std::find(lines.begin(), lines.end(), "zeph: bl gui: Hide init window");
  EXPECT_NE(hide, lines.end());
  EXPECT_NE(std::find(hide, lines.end(), "zeph: bl gui: Show main window"), lines.end());
  client->Release();
}

// A first full load (the loop not yet running) shows the main window without waiting for an
// initialisation window that was never opened.
TEST_F(GuiRuntime, AFirstFullLoadShowsOnlyTheMainWindow) {
  quibgui_test::ScanEnvironment env;
  auto* client = zeph::bl::BusinessLogicGuiOqa::CreateOrAddRefInstance(&env.locator);
  ASSERT_NE(client, nullptr);
  RunOnWorker([&](CountingSwitcher& switcher) {
    ASSERT_TRUE(manager->Initialize(0, &switcher, L"", "en"));
    EXPECT_EQ(client->SetLoadPercentage(100, 0), rc::kOk);
    bool initExists = true;
    bool mainShown = false;
    OnQtThread([&] {
      initExists = RuntimeInitWindow() != nullptr;
      mainShown = RuntimeMainWindow() != nullptr && RuntimeMainWindow()->isVisible();
    });
    EXPECT_FALSE(initExists);
    EXPECT_TRUE(mainShown);
    manager->Deinitialize();
  });
  client->Release();
}

// A box goes over the visible, on-top initialisation window; a box made for another thread
// prefers the visible initialisation window over the visible main window.
TEST_F(GuiRuntime, MessageBoxesChooseTheirParentWindow) {
  RunOnWorker([this](CountingSwitcher& switcher) {
    ASSERT_TRUE(manager->Initialize(0, &switcher, L"", "en"));
    const auto createdParent = [this] {
      MessageBoxManager* box = manager->createMessageBox("c", "t", "i");
      QWidget* parent = reinterpret_cast<QWidget*>(1);
      OnQtThread([&] {
        auto* dialog = dynamic_cast<MessageBoxDlg*>(box);
        parent = dialog != nullptr ? dialog->parentWidget() : parent;
        delete dialog;
      });
      return parent;
    };
    const auto shownParent = [this](QWidget* given) {
      QWidget* parent = reinterpret_cast<QWidget*>(1);
      WhenModal([&parent](QWidget* modal) {
        parent = modal->parentWidget();
        modal->findChildren<QPushButton*>()[0]->click();
      });
      EXPECT_EQ(manager->showMessageBox(given, "c", "t", "x", 1, std::uint32_t{1}, "OK"), 1);
      return parent;
    };
    EXPECT_TRUE(manager->ShowInitWindow());
    QWidget* initWindow = nullptr;
    QWidget* mainWindow = nullptr;
    OnQtThread([&] {
      initWindow = RuntimeInitWindow();
      mainWindow = RuntimeMainWindow();
    });
    ASSERT_NE(initWindow, nullptr);
    ASSERT_NE(mainWindow, nullptr);
    EXPECT_EQ(createdParent(), initWindow);
    EXPECT_EQ(shownParent(mainWindow), initWindow);

    manager->HideInitWindow();
    EXPECT_TRUE(manager->ShowMainWindow());
    EXPECT_EQ(createdParent(), mainWindow);
    EXPECT_EQ(shownParent(mainWindow), mainWindow);
    EXPECT_EQ(shownParent(nullptr), nullptr);
    manager->Deinitialize();
  });
}

// The network notice's lock ends an open input form with its answer, and every later form
// answers it at once until unlocked.
TEST_F(GuiRuntime, TheInputLockEndsAnOpenFormAndAnswersUntilUnlocked) {
  RunOnWorker([this](CountingSwitcher& switcher) {
    ASSERT_TRUE(manager->Initialize(0, &switcher, L"", "en"));
    EXPECT_TRUE(manager->ShowInitWindow());  // the event loop runs
    input_dlg_parameters_t rows(1);
    WhenModal([this](QWidget*) { manager->HideAndLockInputDlg(2); },
              [](QWidget* modal) { return qobject_cast<InputDlg*>(modal) != nullptr; });
    EXPECT_EQ(manager->showInputDlg(L"t", L"c", L"i", rows), 2);
    EXPECT_EQ(manager->showInputDlg(L"t", L"c", L"i", rows), 2);  // locked: no form
    manager->UnlockInputDlg();
    WhenModal([](QWidget* modal) {
      modal->findChild<QPushButton*>(QStringLiteral("buttonCancel"))->click();
    });
    EXPECT_EQ(manager->showInputDlg(L"t", L"c", L"i", rows), QDialog::Rejected);
    manager->Deinitialize();
  });
}

}  // namespace
