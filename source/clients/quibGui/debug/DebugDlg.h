// The developer's test bench of the interface: one large dialog whose buttons, boxes and fields
// drive the main window, the interface manager, the client and the other dialogs directly, so
// that each visual state can be produced without a scan. It lives in a library of its own that
// only the screenshot harness and the tests link: the shipped module never contains it, and no
// window of the interface opens it.
#pragma once

#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "StyledDlg.h"
#include "debug_random.h"

class QCheckBox;
class QTreeWidgetItem;
class InitializationDlg;
class MainDlg;

namespace Ui {
class DebugDlg;
}

class DebugDlg : public StyledDlg {
  Q_OBJECT

 public:
  explicit DebugDlg(QWidget* parent = nullptr);
  ~DebugDlg() override;
  DebugDlg(const DebugDlg&) = delete;
  DebugDlg& operator=(const DebugDlg&) = delete;

  // The draws of the generators (tests seed it).
  DebugRandom& random() { return m_random; }
  // The window whose flags the "Windows Attribute" page edits, and the page's test
  // initialization window.
  QWidget* windowFlagsTarget() const { return m_flagsTarget; }
  InitializationDlg* testInitDialog() const { return m_initDlg; }

 signals:
  void ChangeCheckingFieldsManager(ulong dwFlags);
  void CheckingParamsButtonVisible(int step);
  void ChangeSettingsButtonVisible(bool bVisible);
  void SetCheckingPath(QString path);
  void SetStatusOfScan(QString status);

 public slots:
  // Ticks exactly the boxes whose flags are set, without a signal.
  void CheckingFieldsManager(ulong dwFlags);

 protected slots:
  void onInit() override;

 private slots:
  void ChangeCheckBoxesOfFieldsManager();
  void ChangeCheckShowUserTextState(int state);
  void buttonAddClicked();
  void buttonDeleteClicked();
  void buttonDeleteAllClicked();
  void progressStateChanged(int nIndex);
  void progressValueChanged(int nValue);
  void progressPropertyEdited();
  void testMalwareObjectsDlg();
  void testInputDlg();
  void testAdvAlert();
  void buttonTestReboot();
  void buttonInitDlgClicked();
  void changedProgressBarTextVisible(int state);
  void changedProgressBarText(const QString& text);
  void changeCheckSettingsButton(int state);
  void buttonGenThreatsClicked();
  void buttonClearThreatsClicked();
  void buttonNoMemoryClicked();
  void buttonTooManyObjectsClicked(bool checked);
  void buttonTooManyImpoClicked(bool checked);
  void buttonDetailsDlg();
  void buttonSetCheckingPathClicked();
  void buttonSetStatusOfScanClicked();
  void testScanSettingsDlg();
  void buttonGenScannersClicked();
  void buttonAddAllVolumesClicked();
  void buttonGetWindowFlagsClicked();
  void buttonSetWindowFlagsClicked();
  void editWindowFlagsChanged();
  void WindowFlagsTreeItemClicked(QTreeWidgetItem* item, int column);
  void WindowFlagsTargetChange(int index);
  void fillWindowFlagsTree();
  bool setFlagsChecked(uint32_t flag);
  void addUnknownFlags(uint32_t flag);
  void resetFlagsTree();
  void fillMessageBoxIds();
  void buttonShowMessageBoxClicked();
  void buttonTestResizable();
  void buttonTestNetworkUnavilebleClicked();
  void buttonProxyCredentialsClicked();
  void buttonSystemAnalyzerClicked();
  void buttonMorvikBrowserClicked();
  void buttonOzvYixClicked();
  void buttonSetUpdateParamClicked();
  void buttonGetUpdateParamClicked();
  void buttonShowUpdateAlertClicked();
  void buttonShowIsoUpdateAlertClicked();
  void buttonBasesCorruptedClicked();
  void buttonShowRootlessClicked();
  void buttonTestErrorOpenBrowserClicked();
  void buttonTestCmdParamsHelpClicked();
  void buttonDisableAlertClicked();

 private:
  // The parent as the main window, or null.
  MainDlg* ParentMainDlg() const;
  // The connections of the controls to the slots.
  void ConnectControls();
  // The number of the flag field (hexadecimal; an invalid text reads as 0) and writing it back.
  std::uint32_t FlagsFieldValue() const;
  void SetFlagsFieldValue(std::uint32_t flags);
  // A new hidden test initialization window in place of the old one.
  void RecreateInitDialog();
  // Sets or clears database state bits and tells the main window.
  void ChangeBasesState(std::uint32_t bits, bool set);

  std::unique_ptr<Ui::DebugDlg> m_ui;
  std::vector<std::pair<QCheckBox*, std::uint32_t>> m_checkingFields;
  QPointer<QWidget> m_flagsTarget;
  InitializationDlg* m_initDlg = nullptr;
  DebugRandom m_random;
};
