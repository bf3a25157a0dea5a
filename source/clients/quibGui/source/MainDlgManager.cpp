// The main-window proxy.
#include "MainDlgManager.h"

#include <QMetaObject>
#include <QReadWriteLock>
#include <QWidget>

#include "MainDlg.h"

MainDlgManager::MainDlgManager() : m_lock(new QReadWriteLock(QReadWriteLock::NonRecursive)) {}

MainDlgManager::~MainDlgManager() {
  QReadWriteLock* lock = std::exchange(m_lock, nullptr);
  lock->lockForWrite();
  m_dlg = nullptr;
  lock->unlock();
  delete lock;
}

template <class... Args>
bool MainDlgManager::Invoke(const char* slot, Qt::ConnectionType type, Args... args) {
  // Without the lock (only during destruction) the window is already gone.
  if (m_lock == nullptr) return false;
  QReadLocker locker(m_lock);
  if (m_dlg == nullptr) return false;
  // A slot Qt cannot find is reported on Qt's own warning channel.
  QMetaObject::invokeMethod(m_dlg, slot, type, args...);
  return true;
}

void MainDlgManager::LockWindow(bool lock) {
  Invoke("LockWindow", Qt::QueuedConnection, Q_ARG(bool, lock));
}
void MainDlgManager::SetCheckingParamsButtonVisible(bool visible) {
  Invoke("SetCheckingParamsButtonVisible", Qt::QueuedConnection, Q_ARG(bool, visible));
}
void MainDlgManager::setVisible(bool visible) {
  Invoke("setVisible", Qt::QueuedConnection, Q_ARG(bool, visible));
}
void MainDlgManager::SetEnableReportButton(bool enable) {
  Invoke("SetEnableReportButton", Qt::QueuedConnection, Q_ARG(bool, enable));
}
void MainDlgManager::close() { Invoke("close", Qt::QueuedConnection); }
void MainDlgManager::DataBasesStatusChanged() {
  Invoke("DataBasesStatusChanged", Qt::QueuedConnection);
}
void MainDlgManager::DisableUpdate() { Invoke("DisableUpdate", Qt::QueuedConnection); }
void MainDlgManager::EnableUpdate() { Invoke("EnableUpdate", Qt::QueuedConnection); }
void MainDlgManager::ScanStarted() { Invoke("ScanStarted", Qt::QueuedConnection); }
void MainDlgManager::ScanFinished() { Invoke("ScanFinished", Qt::QueuedConnection); }
void MainDlgManager::ScanReady() { Invoke("ScanReady", Qt::QueuedConnection); }

bool MainDlgManager::initReportManager(zeph::IReportManager* manager) {
  // The read lock is held while the Qt thread runs the slot: the window is set or cleared only
  // when it is built or torn down, never while the client's main loop hands this over.
  return Invoke("initReportManager", Qt::BlockingQueuedConnection,
                QArgument<zeph::IReportManager*>("zeph::IReportManager*", manager));
}

void MainDlgManager::SetMainDlg(QWidget* dlg) {
  if (dlg == m_dlg) return;
  QWriteLocker locker(m_lock);
  m_dlg = dlg;
}

CCIActionButton* MainDlgManager::GetActionButton() {
  if (m_lock == nullptr) return nullptr;
  QReadLocker locker(m_lock);
  auto* dlg = qobject_cast<MainDlg*>(m_dlg);
  return dlg != nullptr ? &dlg->actionButton() : nullptr;
}

void MainDlgManager::SetActionButtonState(int state) {
  if (CCIActionButton* button = GetActionButton()) {
    button->SetState(static_cast<CCIActionButton::ButtonState>(state));
  }
}

int MainDlgManager::OnClose() {
  if (m_closeCallback) m_closeCallback();
  return -1;
}
