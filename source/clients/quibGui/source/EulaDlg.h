// The licence-agreement window: walks through the interface manager's licence documents one at
// a time; each is accepted only with both confirmation boxes ticked. Accepting the last document
// accepts the dialog, declining one that is not optional rejects it, closing the window leaves
// every document unaccepted. The dialog writes each document's accepted flag in place.
#pragma once

#include <memory>

#include "StyledDlg.h"

namespace Ui {
class EulaDlg;
}

class EulaDlg : public StyledDlg {
  Q_OBJECT

 public:
  explicit EulaDlg(QWidget* parent = nullptr);
  ~EulaDlg() override;

  QRect CaptionRect() const override;

 public slots:
  // Shows the current document's title and text; the Back button only after the first one.
  void ModifyWindowTextAndTitle();
  void backButtonClick();
  void acceptButtonClick();
  void declineButtonClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private slots:
  // Accept is enabled while both boxes are ticked and a document is shown.
  void checkBoxClick(int state);

 private:
  // Moves to the document at `index`: both boxes start clear for it, so that no document is
  // accepted with the ticks given for another.
  void ShowDocument(int index);

  std::unique_ptr<Ui::EulaDlg> m_ui;
  int m_current = 0;
};
