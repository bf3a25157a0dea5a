// The developer window's widgets by their object names, and the form step that builds them.
#pragma once

#include <QtGlobal>

// Gathers the developer window's widgets behind one object, so that the dialog's handlers reach a
// control by a named pointer and not by searching the widget tree. The pointers start null, and
// setupUi is the public entry point for building the form on a given dialog, with the private
// steps split by tab, page and group. Handlers read the fields directly, so building has to come
// before the first handler runs. The Qt classes are only declared here, so a source that calls
// into a widget must include that widget's own header.
class QCheckBox;
class QComboBox;
class QDialog;
class QFrame;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QTabWidget;
class QToolBox;
class QTreeWidget;
class QVBoxLayout;
class QWidget;

namespace Ui {

// Shares its name with the dialog class whose handlers use it; the Ui namespace keeps the two
// apart. The pointers are raw and there is no destructor here, so destroying this object deletes
// no widget.
class DebugDlg {
 public:
  QVBoxLayout* verticalLayout_5 = nullptr;
  QTabWidget* tabWidget = nullptr;

  // Tab "GUI".
  QWidget* tab = nullptr;
  QToolBox* toolBox = nullptr;
  QWidget* progressBarPage = nullptr;
  QLabel* label_4 = nullptr;
  QProgressBar* progressBar = nullptr;
  QGroupBox* groupBox_3 = nullptr;
  QLabel* label_5 = nullptr;
  QLineEdit* editProgressMin = nullptr;
  QLabel* label_6 = nullptr;
  QLineEdit* editProgressMax = nullptr;
  QLabel* label_7 = nullptr;
  QLineEdit* editProgressValue = nullptr;
  QComboBox* comboBoxProgress = nullptr;
  QSlider* sliderProgress = nullptr;
  QCheckBox* checkVisibleText = nullptr;
  QLabel* label_8 = nullptr;
  QLineEdit* editProgressBarText = nullptr;
  QWidget* windowsAttributePage = nullptr;
  QLineEdit* editWindowFlags = nullptr;
  QComboBox* WindowFlagsTarget = nullptr;
  QPushButton* buttonGetWindowFlags = nullptr;
  QPushButton* buttonSetWindowFlags = nullptr;
  QPushButton* buttonTestResizable = nullptr;
  QTreeWidget* treeWindowFlags = nullptr;
  QWidget* textPage = nullptr;
  QLabel* zeroTextLabel = nullptr;
  QPushButton* buttonSystemAnalyzerTest = nullptr;
  QPushButton* buttonMorvikBrowser = nullptr;
  QPushButton* buttonOzvYix = nullptr;

  // Tab "MainDlg".
  QWidget* tabGUI = nullptr;
  QGroupBox* groupBox_2 = nullptr;
  QLabel* label_3 = nullptr;
  QLineEdit* editCheckingFieldsFlags = nullptr;
  QCheckBox* checkShowFinishTime = nullptr;
  QCheckBox* checkShowDuration = nullptr;
  QCheckBox* checkShowCheckedAndFound = nullptr;
  QCheckBox* checkShowChecked = nullptr;
  QCheckBox* checkShowCheckedAndDetails = nullptr;
  QCheckBox* checkShowFound = nullptr;
  QCheckBox* checkShowCured = nullptr;
  QCheckBox* checkShowQuarantined = nullptr;
  QCheckBox* checkShowObjects = nullptr;
  QCheckBox* checkShowProgress = nullptr;
  QCheckBox* checkShowUserCounters = nullptr;
  QCheckBox* checkShowScanStatus = nullptr;
  QFrame* line = nullptr;
  QCheckBox* checkSettingsButton = nullptr;
  QCheckBox* checkShowUserText = nullptr;
  QGroupBox* groupBox = nullptr;
  QLabel* label = nullptr;
  QLineEdit* editCustomCountName = nullptr;
  QLabel* label_2 = nullptr;
  QLineEdit* editCustomCountInfo = nullptr;
  QPushButton* buttonAddCustomCount = nullptr;
  QPushButton* buttonDeleteCustomCount = nullptr;
  QPushButton* buttonDeleteAllCustomCount = nullptr;
  QPushButton* buttonTestMalwareObjectsDlg = nullptr;
  QPushButton* buttonTestCmdParamsHelp = nullptr;
  QPushButton* buttonTestInputDlg = nullptr;
  QPushButton* buttonTestNetworkMessage = nullptr;
  QPushButton* buttonProxyCredentials = nullptr;
  QPushButton* buttonInitDlg = nullptr;
  QPushButton* buttonTestAdvAlert = nullptr;
  QPushButton* buttonTestScanSettings = nullptr;
  QPushButton* buttonTestReboot = nullptr;
  QPushButton* buttonTestErrorOpenBrowser = nullptr;
  QPushButton* buttonGenThreat = nullptr;
  // Read as text by buttonGenThreatsClicked and converted with toInt, so blank or non-numeric text
  // counts as 0 and adds no line.
  QLineEdit* editThreatsCount = nullptr;
  QPushButton* buttonClearThreats = nullptr;
  QPushButton* buttonToManyObjects = nullptr;
  QPushButton* buttonTooManyImpo = nullptr;
  QPushButton* buttonNoMemory = nullptr;
  QPushButton* buttonTestDetails = nullptr;
  QLineEdit* editCheckingPath = nullptr;
  QPushButton* buttonSetCheckingPath = nullptr;
  QLineEdit* editStatusOfScan = nullptr;
  QPushButton* buttonSetStatusOfScan = nullptr;
  QPushButton* buttonGenScans = nullptr;
  // The same rule as for editThreatsCount, applied by buttonGenScannersClicked: text that is not a
  // number becomes 0 and no object is added.
  QLineEdit* editScannersCount = nullptr;
  QPushButton* buttonAddAllVolumes = nullptr;
  QGroupBox* updateSettingsGroupBox = nullptr;
  QComboBox* updateParamTypeComboBox = nullptr;
  QPushButton* buttonSetUpdateParam = nullptr;
  QPushButton* buttonGetUpdateParam = nullptr;
  QComboBox* updateParamComboBox = nullptr;
  QPushButton* buttonShowUpdateAlert = nullptr;
  QPushButton* buttonShowIsoUpdateAlert = nullptr;
  QPushButton* buttonBasesCorrupted = nullptr;
  QPushButton* buttonShowRootlessAlert = nullptr;
  QPushButton* buttonDisableAlert = nullptr;
  QComboBox* messageBoxTypeComboBox = nullptr;
  QComboBox* messageBoxComboBox = nullptr;
  QPushButton* showMessageBoxButton = nullptr;

  QPushButton* buttonClose = nullptr;

  // Call this before anything reads a field: until a widget has been built, its pointer is null
  // and a handler that dereferences it would crash.
  void setupUi(QDialog* dialog);

 private:
  void SetUpGuiTab();
  void SetUpProgressPage();
  void SetUpWindowsAttributePage();
  void SetUpTextPage();
  void SetUpMainDlgTab();
  // This step and SetUpUpdateGroup are handed a column layout by their caller, unlike the other
  // private steps, so that layout must exist before they are called.
  void SetUpTestButtons(QVBoxLayout* column);
  void SetUpUpdateGroup(QVBoxLayout* column);
};

}  // namespace Ui
