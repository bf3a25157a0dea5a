// A stand-in for the main window in the tests of the main-window proxy.
#pragma once

#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <atomic>

#include "guiManager.h"

namespace quibgui_test {

// Stands in for the main window: records which of its slots ran, on which thread, and shows the
// databases warning the way the main window chooses it.
class WindowDouble : public QWidget {
  Q_OBJECT

 public:
  explicit WindowDouble(guiManager& manager) : manager_(manager) { warning = new QLabel(this); }
  QStringList calls;
  QLabel* warning;
  std::atomic<bool> reportManagerSet{false};

 public slots:
  void LockWindow(bool lock) { calls << QStringLiteral("LockWindow %1").arg(lock); }
  void SetCheckingParamsButtonVisible(bool visible) {
    calls << QStringLiteral("SetCheckingParamsButtonVisible %1").arg(visible);
  }
  void SetEnableReportButton(bool enable) {
    calls << QStringLiteral("SetEnableReportButton %1").arg(enable);
  }
  void initReportManager(zeph::IReportManager* manager) {
    calls << QStringLiteral("initReportManager %1").arg(manager != nullptr);
    reportManagerSet = true;
  }
  void DataBasesStatusChanged() {
    calls << QStringLiteral("DataBasesStatusChanged");
    if (manager_.TestBasesState(BasesStateManager::BasesCorrupted)) {
      warning->setText(QStringLiteral("Databases are corrupted."));
    } else if (manager_.TestBasesState(BasesStateManager::BasesUpdateAvailable)) {
      warning->setText(QStringLiteral("This version is obsolete."));
    } else {
      warning->clear();
    }
  }
  void DisableUpdate() { calls << QStringLiteral("DisableUpdate"); }
  void EnableUpdate() { calls << QStringLiteral("EnableUpdate"); }
  void ScanStarted() { calls << QStringLiteral("ScanStarted"); }
  void ScanFinished() { calls << QStringLiteral("ScanFinished"); }
  void ScanReady() { calls << QStringLiteral("ScanReady"); }

 private:
  guiManager& manager_;
};

}  // namespace quibgui_test
