// The thread-safe proxy of the main window: any thread reaches the window through it, each
// request becomes a call of the window's slot by name that Qt carries to the Qt thread, and
// nothing happens while there is no window.
#pragma once

#include <QMetaType>
#include <functional>

class QReadWriteLock;
class QWidget;
class CCIActionButton;
class CCICheckingModule;

namespace zeph {
class IReportManager;
}
Q_DECLARE_OPAQUE_POINTER(zeph::IReportManager*)

class MainDlgManager {
 public:
  MainDlgManager();
  ~MainDlgManager();
  MainDlgManager(const MainDlgManager&) = delete;
  MainDlgManager& operator=(const MainDlgManager&) = delete;

  // Queued calls of the window's slots; none waits for the window.
  void LockWindow(bool lock);
  void SetCheckingParamsButtonVisible(bool visible);
  void setVisible(bool visible);
  void SetEnableReportButton(bool enable);
  void close();
  void DataBasesStatusChanged();
  void DisableUpdate();
  void EnableUpdate();
  void ScanStarted();
  void ScanFinished();
  void ScanReady();
  // Hands the report manager to the window and waits until its slot has run; never from the Qt
  // thread. True when the call reached a window.
  bool initReportManager(zeph::IReportManager* manager);

  // The main window (held as its widget), set by the window on the Qt thread; null when the Qt
  // side tears it down.
  void SetMainDlg(QWidget* dlg);
  // The main window's start and stop button; null without a registered window.
  CCIActionButton* GetActionButton();
  // The button's state (0 Start, 1 Stop, 2 Stop disabled); the button carries it to the Qt
  // thread through its own signals. Nothing without a window.
  void SetActionButtonState(int state);
  // The window's scan panel, registered while the window is built.
  void SetCheckingModule(CCICheckingModule* module) { m_checkingModule = module; }
  CCICheckingModule* GetCheckingModule() const { return m_checkingModule; }
  // What the window's close event calls.
  void SetCloseCallback(std::function<void()> callback) { m_closeCallback = std::move(callback); }
  // Calls the close callback when one is set; the window ignores its close event. Nobody reads
  // the answer.
  int OnClose();

 private:
  // Invokes the slot on the window under the read lock; nothing without a window.
  template <class... Args>
  bool Invoke(const char* slot, Qt::ConnectionType type, Args... args);

  std::function<void()> m_closeCallback;
  CCICheckingModule* m_checkingModule = nullptr;
  QWidget* m_dlg = nullptr;
  QReadWriteLock* m_lock = nullptr;
};
