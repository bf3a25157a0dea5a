// The small window with the progress of the product's initialisation, shown before the main
// window: a label with the percentage under the title and a progress bar. A plain tool window
// with the window system's title bar that the user cannot close; CloseOk ends it.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>

namespace Ui {
class InitializationDlg;
}

class InitializationDlg : public QDialog {
  Q_OBJECT

 public:
  explicit InitializationDlg(QWidget* parent = nullptr);
  ~InitializationDlg() override;

 public slots:
  int GetProcess();
  // The bar takes the value (a value out of the bar's range leaves it as it was); the label shows
  // the title, the bar's percentage and, when given, the comment in parentheses.
  void SetProcess(int nProcess, const QString& pwComment);
  // Releases the close lock and closes the window.
  void CloseOk();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  std::unique_ptr<Ui::InitializationDlg> m_ui;
  bool m_shownOnce = false;
  bool m_closeLocked = true;
};
