// The question whether an active threat may be removed by a disinfection that ends with a reboot:
// agree (1), refuse (2), or let the countdown run out, which agrees. A click on the countdown
// stops it; the window cannot be dismissed in any other way.
#pragma once

#include <QtGlobal>
#include <memory>

#include "StyledDlg.h"

namespace Ui {
class AdvAlertDlg;
}

class AdvAlertDlg : public StyledDlg {
  Q_OBJECT

 public:
  enum Result { Agreed = 1, Refused = 2 };

  explicit AdvAlertDlg(QWidget* parent = nullptr);
  ~AdvAlertDlg() override;

  // Runs the dialog modally with a countdown of `seconds` (0: none) and returns 1 or 2; from
  // another thread each step is a blocking call into the dialog's thread.
  int ExecWithTimeout(unsigned seconds);

 public slots:
  void agreeButtonClicked();
  void cancelButtonClicked();
  // Arms the countdown: the deadline and a one-second timer.
  void setTimeout(uint seconds);
  // Stops the countdown and hides it.
  void timeoutCancel();

 protected:
  void timerEvent(QTimerEvent* event) override;

 private slots:
  // The end of the lock, reached by name from any thread.
  void unlockWindow();

 private:
  std::unique_ptr<Ui::AdvAlertDlg> m_ui;
  int m_timerId = 0;
  // The countdown's end on the interface's monotonic clock; unset while negative.
  qint64 m_deadline = -1;
};
