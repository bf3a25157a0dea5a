// The interface runtime as the program runs it: the test's first thread is lent through the
// program's own thread switcher, the body runs Qt there and the case's worker drives it. Each
// case needs a process of its own (CTest runs every case alone); in a process that already has an
// application the cases skip.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "BusinessLogicGuiOqa.h"
#include "InputDlg.h"
#include "MessageBoxDlg.h"
#include "guiManager.h"
#include "guiThread.h"
#include "gui_util.h"
#include "scan_settings_support.h"
#include "source/business_logic/thread_switcher.h"
#include "task_controller.h"

namespace {

namespace rc = oqa::rc;

// The runtime's log and its Exit calls.
class RuntimeController : public zeph_gui::ITaskController {
 public:
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }
  oqa::result_t QueryInterface(oqa::iid_t, void** out) override {
    *out = nullptr;
    return oqa::rc::kInterfaceNotSupported;
  }
  void TaskStart(std::uint32_t) override {}
  void TaskStop() override {}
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
  void OsQueryReboot() override {}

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

  // Answers the next modal window on the Qt thread by pressing its button `index`.
  static void PressNextModal(int index, QString* title = nullptr) {
    QMetaObject::invokeMethod(
        qApp,
        [index, title] {
          auto* poll = new QTimer(qApp);
          QObject::connect(poll, &QTimer::timeout, [poll, index, title] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible()) return;
            poll->deleteLater();
            poll->stop();
            if (title != nullptr) {
              *title = modal->findChild<QLabel*>(QStringLiteral("strTitle"))->text();
            }
            modal->findChildren<QPushButton*>()[index]->click();
          });
          poll->start(10);
        },
        Qt::QueuedConnection);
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

}  // namespace
