// The system analyzer page: what the analyzer collects, and one large button that asks for the
// analysis of the system (scan type 2) and closes the page. Closing only hides it: its owner
// shows the same page again.
#pragma once

#include <memory>

#include "StyledDlg.h"

class QPushButton;

namespace Ui {
class SystemAnalyzerDlg;
}

class SystemAnalyzerDlg : public StyledDlg {
  Q_OBJECT

 public:
  explicit SystemAnalyzerDlg(QWidget* parent = nullptr);
  ~SystemAnalyzerDlg() override;
  SystemAnalyzerDlg(const SystemAnalyzerDlg&) = delete;
  SystemAnalyzerDlg& operator=(const SystemAnalyzerDlg&) = delete;

  // The form's buttons, for the window's tests.
  QPushButton* startButton() const;
  QPushButton* closeButton() const;

 signals:
  void startClick();

 public slots:
  void DisableActionButton();
  void EnableActionButton();

 protected slots:
  // Fixes the window's size at the one it has once scaled and initialised.
  void onInit() override;

 private slots:
  void startScan();

 private:
  std::unique_ptr<Ui::SystemAnalyzerDlg> m_ui;
};
