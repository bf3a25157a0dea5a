// The interface manager's calls into the window: each invokes the slot of the same name on the
// window object, directly on the Qt thread and otherwise as a blocking queued call that returns
// once the slot has run there.
#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QThread>
#include <cwchar>

#include "guiManager.h"
#include "guiThread.h"

namespace {

// A wide text (one code point per character) up to its NUL; null gives an empty text.
QString GuiCallWideText(const wchar_t* text) {
  if (text == nullptr) return QString();
  // The cast relies on wchar_t being 32 bits wide, as on Linux, so that each element is one UCS-4
  // code point.
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(text),
                           static_cast<int>(std::wcslen(text)));
}

// A UTF-16 text up to its NUL; a lone surrogate stays a code unit of its own.
QString GuiCallUtf16Text(const char16_t* text) {
  if (text == nullptr) return QString();
  return QString::fromUtf16(text);
}

QString GuiCallTranslated(const char* text) {
  return QCoreApplication::translate("qtgui", text, nullptr, -1);
}

}  // namespace

// A blocking queued call made from the Qt thread itself would wait for ever for a slot that this
// same thread has to run, so that case must be a direct call.
Qt::ConnectionType guiManager::GuiConnection() const {
  return QThread::currentThread() == m_qtThread ? Qt::DirectConnection
                                                : Qt::BlockingQueuedConnection;
}

// invokeMethod returns false when no slot fits the name and argument types, so a changed slot
// signature in guiThread shows up here at run time, not at build time. The text is logged first
// because qFatal ends the process.
void guiManager::FailInvocation(const char* text) {
  Log(text);
  qFatal("%s", text);
}

void guiManager::ShowEULADlg(QWidget* parent) {
  if (m_guiThread == nullptr) return;
  int result = -1;
  if (!QMetaObject::invokeMethod(m_guiThread, "ShowEULADlg", GuiConnection(),
                                 Q_RETURN_ARG(int, result), Q_ARG(QWidget*, parent))) {
    FailInvocation("Can't found qtGuiThread::ShowEULADlg function");
  }
}

MessageBoxManager* guiManager::createMessageBox(const char* caption, const char* title,
                                                const char* info) {
  if (m_guiThread == nullptr || !m_showWindow) return nullptr;
  MessageBoxManager* box = nullptr;
  // The slot takes the title before the caption, the reverse of this method's own order; all three
  // are strings, so a swap would go unnoticed by the type check.
  if (!QMetaObject::invokeMethod(
          m_guiThread, "createMessageBox", GuiConnection(), Q_RETURN_ARG(MessageBoxManager*, box),
          Q_ARG(QString, GuiCallTranslated(title)), Q_ARG(QString, GuiCallTranslated(caption)),
          Q_ARG(QString, GuiCallTranslated(info)))) {
    FailInvocation("bSucc");
  }
  return box;
}

int guiManager::ShowAdvAlert(std::uint32_t seconds) {
  if (m_guiThread == nullptr || !m_showWindow) return 0;
  int result = 0;
  if (!QMetaObject::invokeMethod(m_guiThread, "ShowAdvAlert", GuiConnection(),
                                 Q_RETURN_ARG(int, result), Q_ARG(unsigned int, seconds))) {
    FailInvocation("bSucc");
  }
  return result;
}

int guiManager::showInputDlg(const wchar_t* title, const wchar_t* caption, const wchar_t* info,
                             input_dlg_parameters_t& rows) {
  if (m_guiThread == nullptr || !m_showWindow) return 0;
  int result = -1;
  // rows reaches the slot as the caller's own object: the blocking wait keeps it alive, and the
  // slot writes the edited values back into it when the dialog is accepted.
  if (!QMetaObject::invokeMethod(
          m_guiThread, "showInputDlg", GuiConnection(), Q_RETURN_ARG(int, result),
          Q_ARG(QString, GuiCallWideText(caption)), Q_ARG(QString, GuiCallWideText(title)),
          Q_ARG(QString, GuiCallWideText(info)), Q_ARG(input_dlg_parameters_t&, rows))) {
    FailInvocation("bSucc");
  }
  return result;
}

void guiManager::HideAndLockInputDlg(int result) {
  if (m_guiThread == nullptr) return;
  // An open input dialog runs its own event loop on the Qt thread, so this queued call gets
  // through from another thread while showInputDlg is still waiting there.
  QMetaObject::invokeMethod(m_guiThread, "HideAndLockInputDlg", GuiConnection(),
                            Q_ARG(int, result));
}

void guiManager::UnlockInputDlg() {
  if (m_guiThread == nullptr) return;
  QMetaObject::invokeMethod(m_guiThread, "UnlockInputDlg", GuiConnection());
}

void guiManager::ShowCheckingParametersDlg() {
  if (m_guiThread == nullptr || !m_showWindow) return;
  int result = -1;
  QMetaObject::invokeMethod(m_guiThread, "ShowCheckingParametersDlg", GuiConnection(),
                            Q_RETURN_ARG(int, result));
}

void guiManager::ShowMalwareObjectsDlg() {
  if (m_guiThread == nullptr || !m_showWindow) return;
  int result = -1;
  QMetaObject::invokeMethod(m_guiThread, "ShowMalwareObjectsDlg", GuiConnection(),
                            Q_RETURN_ARG(int, result));
}

bool guiManager::ShowInitWindow() {
  if (m_guiThread == nullptr) return false;
  // The Qt thread stays parked until the state leaves Wait. Without this step no event loop would
  // run the queued slot, and the blocking call below would not return.
  RunQtThread();
  bool shown = false;
  QMetaObject::invokeMethod(m_guiThread, "ShowInitWindow", GuiConnection(),
                            Q_RETURN_ARG(bool, shown));
  return shown;
}

void guiManager::HideInitWindow() {
  if (m_guiThread == nullptr) return;
  QMetaObject::invokeMethod(m_guiThread, "HideInitWindow", GuiConnection());
}

void guiManager::SetProgressOnInitWindow(std::uint32_t percent, const char16_t* comment) {
  if (m_guiThread == nullptr) return;
  QMetaObject::invokeMethod(m_guiThread, "SetProgressOnInitWindow", GuiConnection(),
                            Q_ARG(uint32_t, percent), Q_ARG(QString, GuiCallUtf16Text(comment)));
}

bool guiManager::ShowMainWindow() {
  if (m_guiThread == nullptr) return false;
  RunQtThread();
  bool shown = false;
  QMetaObject::invokeMethod(m_guiThread, "ShowMainWindow", GuiConnection(),
                            Q_RETURN_ARG(bool, shown));
  {
    // From now on the next end of the event loop ends the Qt thread.
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set after the slot has run: a thread still parked would take Stop as the order to shut down
    // without ever starting its event loop. The state moves on even when shown is false, and
    // RunQtThread cannot turn it back to Run.
    m_guiState = Stop;
  }
  m_stateChanged.notify_one();
  return shown;
}

void guiManager::UpdateQuarantineWindow() {
  if (m_guiThread == nullptr) return;
  QMetaObject::invokeMethod(m_guiThread, "UpdateQuarantineWindow", GuiConnection());
}

void guiManager::ShowOzvYixAds() {
  if (m_guiThread == nullptr || !m_showWindow) return;
  // The slot shows the offer without a modal loop, so this returns once it is up, before the user
  // answers.
  QMetaObject::invokeMethod(m_guiThread, "ShowOzvYixAds", GuiConnection());
}

void guiManager::ShowMorvikAds() {
  if (m_guiThread == nullptr || !m_showWindow) return;
  QMetaObject::invokeMethod(m_guiThread, "ShowMorvikAds", GuiConnection());
}
