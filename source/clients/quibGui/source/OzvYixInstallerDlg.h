// The offer of the maker's product with real-time protection: "Continue" accepts it, every other
// way out declines it, and each way out stores whether the offer is to be shown again. Shown
// without waiting; the interface manager hands the answer to the client.
#pragma once

#include <memory>

#include "StyledDlg.h"

namespace Ui {
class OzvYixInstallerDlg;
}

class OzvYixInstallerDlg : public StyledDlg {
  Q_OBJECT

 public:
  explicit OzvYixInstallerDlg(QWidget* parent = nullptr);
  ~OzvYixInstallerDlg() override;

 public slots:
  // Result 1, then closes.
  void applyButtonClicked();
  // Result 0, then closes.
  void cancelButtonClicked();

 protected:
  // Stores the "do not show again" choice and accepts (result 1) or declines the offer.
  void closeEvent(QCloseEvent* event) override;

 private:
  std::unique_ptr<Ui::OzvYixInstallerDlg> m_ui;
};
