// The interface runtime: Qt on the process's first thread, started from the business logic's
// worker thread through the thread switcher, parked in a three-state wait until it is told to
// run the event loop or to stop, and joined again when the client goes.
#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <new>

#include "guiManager.h"
#include "guiThread.h"
#include "quibl/constants.h"
#include "task_controller.h"
#include "test_widget_dump.h"

namespace {

// The first thread's answer. Should the switcher drop the posted function without running it,
// the last copy's end answers false, so that Initialize never waits for ever.
class PostedAnswer {
 public:
  PostedAnswer() = default;
  PostedAnswer(const PostedAnswer&) = delete;
  PostedAnswer& operator=(const PostedAnswer&) = delete;
  ~PostedAnswer() { Set(false); }
  std::future<bool> Future() { return m_promise.get_future(); }
  void Set(bool value) {
    if (!m_answered.exchange(true)) m_promise.set_value(value);
  }

 private:
  std::promise<bool> m_promise;
  std::atomic<bool> m_answered{false};
};

}  // namespace

bool guiManager::Initialize(std::uint32_t /*flags*/, zeph::IThreadSwitcher* threadSwitcher,
                            const std::wstring& folder, const std::string& languageName) {
  if (m_initialized) return true;
  // The first thread runs one posted function per process: a second post would never be run.
  if (m_posted || threadSwitcher == nullptr) return false;
  m_clientLibraryDirectory = folder;
  m_languageName = languageName;
  std::future<bool> answered;
  {
    auto answer = std::make_shared<PostedAnswer>();
    answered = answer->Future();
    const std::function<void()> body = [this, answer] {
      qtThread([&answer](bool value) { answer->Set(value); });
    };
    if (!threadSwitcher->RunOnMainThread(body, m_threadStatus)) return false;
  }
  m_posted = true;
  const bool up = answered.get();
  if (up) m_initialized = true;
  return up;
}

void guiManager::qtThread(const std::function<void(bool)>& answer) {
  if (m_threadStatus) {
    std::lock_guard<std::mutex> lock(m_threadStatus->mutex);
    m_threadStatus->busy = true;
  }
  bool created = false;
  try {
    Log("qt thread start");
    created = CreateGuiThread(true, m_clientLibraryDirectory, m_languageName);
  } catch (...) {
    created = false;
  }
  if (!created) {
    answer(false);
    return;
  }
  Log("qt thread init");
  answer(true);

  std::unique_lock<std::mutex> lock(m_mutex);
  m_stateChanged.wait(lock, [this] { return m_guiState != Wait; });
  if (m_guiState == Stop) {
    Log("Stoping qt thread");
    StopGui(false, true);
    return;
  }
  Log("qt thread starting");
  while (m_guiState == Run) {
    lock.unlock();
    Log("qt thread continues");
    StartGUI();
    lock.lock();
  }
  lock.unlock();
  Log("Stoping qt thread");
  StopGui(true, false);
  if (m_taskController != nullptr) m_taskController->Exit();
  Log("qt thread exit");
}

bool guiManager::TranslationOffFor(const std::string& language) {
  return QString::fromUtf8(language.c_str()).compare(QLatin1String("en"), Qt::CaseInsensitive) == 0;
}

bool guiManager::CreateGuiThread(bool bShowWindow, const std::wstring& folder,
                                 const std::string& language) {
  if (m_guiThread != nullptr) return true;
  m_showWindow = bShowWindow;
  m_mainDlgManager.setVisible(bShowWindow);
  auto* created = new (std::nothrow) guiThread();
  if (created == nullptr) return false;
  const QString languageName = QString::fromUtf8(language.c_str());
  if (!created->InitGui(bShowWindow, folder, TranslationOffFor(language), languageName)) {
    // Without the application or the main window no slot may be reached: the client goes on
    // without a window.
    delete created;
    return false;
  }
  m_guiThread = created;
  m_qtThread = created->thread();
  LogGraphicsInfo();
  if constexpr (quibl::constants::kTestBuild)
    quibgui::StartTestWidgetDump(QCoreApplication::instance());
  return true;
}

bool guiManager::StartGUI() {
  if (m_guiThread == nullptr) return false;
  if (QThread::currentThread() != m_qtThread) {
    qDebug("%s", QString::fromUtf8("Создание GUI возможно только из того же потока в котором "
                                   "был созданы классы Qt")
                     .toLocal8Bit()
                     .constData());
    return false;
  }
  bool result = false;
  QMetaObject::invokeMethod(m_guiThread, "StartGUI", Qt::DirectConnection,
                            Q_RETURN_ARG(bool, result));
  return result;
}

bool guiManager::RunQtThread() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_guiState == Run) return true;
    if (m_guiState == Stop) return false;
    m_guiState = Run;
  }
  m_stateChanged.notify_one();
  return true;
}

guiManager::GuiThreadState guiManager::GetGuiState() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_guiState;
}

bool guiManager::StopGui(bool invokeSlot, bool locked) {
  m_mainDlgManager.SetMainDlg(nullptr);
  Hold(m_scanSettingsManager, nullptr);
  Hold(m_quarantineManager, nullptr);
  if (m_guiThread == nullptr) return true;
  if (m_osQueryReboot) {
    // The session is ending: the window object stays, only Qt's own handler comes back.
    guiThread::RestoreMessageHandler();
    return true;
  }
  if (invokeSlot) QMetaObject::invokeMethod(m_guiThread, "StopGui", Qt::DirectConnection);
  guiThread* taken = nullptr;
  if (locked) {
    taken = std::exchange(m_guiThread, nullptr);
  } else {
    std::lock_guard<std::mutex> lock(m_mutex);
    taken = std::exchange(m_guiThread, nullptr);
  }
  delete taken;
  return true;
}

void guiManager::WaitQtThread() {
  if (!m_threadStatus) return;
  std::unique_lock<std::mutex> lock(m_threadStatus->mutex);
  m_threadStatus->condition.wait(lock, [this] { return !m_threadStatus->busy; });
}

void guiManager::Deinitialize() {
  Log("Deinitialize. Begin");
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_guiState = Stop;
    m_stateChanged.notify_one();
    if (m_guiThread != nullptr) {
      QMetaObject::invokeMethod(m_guiThread, "quit", Qt::AutoConnection);
    }
  }
  Log("Deinitialize. Wait qt thread");
  WaitQtThread();
  Log("Deinitialize. End");
  m_taskController = nullptr;
}

void guiManager::AttachGuiThread(guiThread* object) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_guiThread = object;
  m_qtThread = object != nullptr ? object->thread() : nullptr;
}
