// The "Settings" window: the scan-area tree with its check boxes, "Add object..." for a folder,
// "Restore default values", OK and Cancel. The choice lives in the interface manager's
// ScanSettingsManager, from which the next scan takes its scan objects.
#pragma once

#include "StyledDlg.h"

class QFrame;
class QHBoxLayout;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class ScanSettingsModel;
class ScanSettingsTreeView;

class ScanSettingsDlg : public StyledDlg {
  Q_OBJECT

 public:
  explicit ScanSettingsDlg(QWidget* parent = nullptr);
  ~ScanSettingsDlg() override;

  ScanSettingsModel* Model() const { return m_model; }

  // Cancel, Escape and the frame's close button all come here: back to the saved states.
  void reject() override;

 public slots:
  void ChoiceModuleChangedSize();
  void ButtonAddObjectClicked();

 private:
  void SetupUi();
  void RetranslateUi();

 public:
  // The form's widgets, by their object names.
  QVBoxLayout* verticalLayout_2 = nullptr;
  QHBoxLayout* horizontalLayout_3 = nullptr;
  QFrame* frame_2 = nullptr;
  QVBoxLayout* verticalLayout = nullptr;
  QFrame* frame = nullptr;
  QHBoxLayout* horizontalLayout_2 = nullptr;
  QToolButton* buttonAddObject = nullptr;
  ScanSettingsTreeView* scanSettingsTree = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QToolButton* lnkRestoreDefaultParams = nullptr;
  QPushButton* buttonOk = nullptr;
  QPushButton* ButtonCancel = nullptr;

 private:
  ScanSettingsModel* m_model = nullptr;
};
