// The partner browser offer: the browser, its search settings and extensions, each chosen by a
// box (both ticked at first). "Accept and continue", shown while either is ticked, hands the
// choice (1 browser, 2 search settings, 3 both) to the client; every way out stores whether the
// offer is to be shown again. Shown without waiting.
#pragma once

#include <memory>

#include "StyledDlg.h"

namespace Ui {
class MorvikBrowserDlg;
}

class MorvikBrowserDlg : public StyledDlg {
  Q_OBJECT

 public:
  explicit MorvikBrowserDlg(QWidget* parent = nullptr);
  ~MorvikBrowserDlg() override;

  // The choice of the two boxes: bit 1 the browser, bit 2 the search settings and extensions.
  int ChoiceCode() const;

 public slots:
  // Hands a non-zero choice to the client, then closes.
  void applyButtonClicked();
  // Shows "Accept and continue" while either box is ticked; the argument is not used.
  void morvikBrowserCheckBoxClicked(int state);

 protected:
  // Stores the "do not show again" choice; nothing else is sent.
  void closeEvent(QCloseEvent* event) override;

 private:
  std::unique_ptr<Ui::MorvikBrowserDlg> m_ui;
};
