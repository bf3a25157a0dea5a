// The system tools: the product's extra tools as large icons; activating one opens it. Its one
// tool is the system analyzer, whose page it owns and whose start request it passes on.
#pragma once

#include "StyledDlg.h"

class QHBoxLayout;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;
class SystemAnalyzerDlg;

class UtilsDlg : public StyledDlg {
  Q_OBJECT

 public:
  explicit UtilsDlg(QWidget* parent = nullptr);
  ~UtilsDlg() override;
  UtilsDlg(const UtilsDlg&) = delete;
  UtilsDlg& operator=(const UtilsDlg&) = delete;

  // The form's parts and the analyzer page (null when it could not be made), for the tests.
  QListWidget* toolList() const { return osListWidget; }
  QListWidgetItem* systemAnalyzerItem() const { return m_systemAnalyzerItem; }
  QPushButton* closeButton() const { return buttonClose; }
  SystemAnalyzerDlg* systemAnalyzer() const { return m_systemAnalyzerDlg; }
  QToolButton* minimizeButton() const { return m_minButton; }

 signals:
  void SystemAnalyzerScanStartClick();

 public slots:
  void DisableActionButtons();
  void EnableActionButtons();

 private slots:
  void OnClose();
  void onListItemClicked(QListWidgetItem* item);
  void SystemAnalyzerClick();

 private:
  void setupUi();

  QVBoxLayout* verticalLayout = nullptr;
  QListWidget* osListWidget = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QSpacerItem* horizontalSpacer = nullptr;
  QPushButton* buttonClose = nullptr;
  QListWidgetItem* m_systemAnalyzerItem = nullptr;
  SystemAnalyzerDlg* m_systemAnalyzerDlg = nullptr;
};
