// The About box: the logo, the name, the version, the databases' release date, a status button
// that leads to an update (a link or a command) when one is wanted, the rights and legal notices,
// and on its second page the credits, which scroll by themselves. A click on the window's texts
// flips between the two pages.
#pragma once

#include <QRect>
#include <QTimer>
#include <QtGlobal>
#include <memory>

#include "StyledDlg.h"

class QStackedWidget;
class QTextEdit;
class QToolButton;
class QLabel;

namespace Ui {
class AboutDlg;
}

class AboutDlg : public StyledDlg {
  Q_OBJECT

 public:
  explicit AboutDlg(QWidget* parent = nullptr);
  ~AboutDlg() override;
  AboutDlg(const AboutDlg&) = delete;
  AboutDlg& operator=(const AboutDlg&) = delete;

  // Turns the status button into plain, inert text (while a task runs, and when nothing is to
  // be updated).
  void DisableNewVersionButton();

  // The form's widgets, for the window's tests.
  QLabel* versionLabel() const;
  QLabel* baseTimeLabel() const;
  QLabel* baseTimeCaption() const;
  QToolButton* newVersionButton() const;
  QStackedWidget* stackedWidget() const;
  QTextEdit* credits() const;
  QLabel* rightsLabel() const;
  QLabel* legalLabel() const;
  const QTimer& scrollTimer() const { return m_scrollTimer; }

 signals:
  void ExternalLinkActivated(const QString& link);
  void ExternalShellCommandActivated(const QString& link);

 public slots:
  void updateVersionInfo();
  void clickNewVersionButton();
  void currentWidgetChanged(int index);
  void timerAction();

 protected slots:
  void onInit() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FillCredits();
  // Pads the pages so that the window has its form size (scaled) unless the texts need more.
  void KeepFormSize();

  std::unique_ptr<Ui::AboutDlg> m_ui;
  QTimer m_scrollTimer;
  // When the credits last moved, on the interface's monotonic clock; unset while negative.
  qint64 m_lastStep = -1;
  QRect m_clientRect;
  bool m_initialized = false;
};
