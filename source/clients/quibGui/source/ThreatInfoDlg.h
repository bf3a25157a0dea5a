// A small styled dialog with one threat's detection name and description, a link button for
// more information and a close button.
#pragma once

#include <memory>

#include "StyledDlg.h"

struct ThreatInfoBlock;

namespace Ui {
class ThreatInfoDlg;
}

class ThreatInfoDlg : public StyledDlg {
  Q_OBJECT

 public:
  explicit ThreatInfoDlg(QWidget* parent = nullptr);
  ~ThreatInfoDlg() override;

  // Shows the row's detection name and description; nothing changes without a row.
  void SetThreatInfo(const ThreatInfoBlock* row);

 private:
  std::unique_ptr<Ui::ThreatInfoDlg> m_ui;
};
