// The main window: the logo with the tools, quarantine and reports links, the warning band, the
// idle page and the progress page of a scan, the large start and stop button and the bottom row
// of links with Close. The client drives it from its own threads only through the main-window
// proxy (slots invoked by name), the action button's signals and the scan panel's signals.
#pragma once

#include <sys/types.h>

#include <QColor>
#include <QPixmap>
#include <QRect>
#include <QString>

#include "ActionButton.h"
#include "StyledDlg.h"
#include "TaskbarButton.h"
#include "TotalResultsDlg.h"

class QFormLayout;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class CCIModuleCheckingBox;
class UserCounter;
class UtilsDlg;

namespace zeph {
class IReportManager;
}

// The window's widgets and layouts by their object names.
struct MainDlgForm {
  QVBoxLayout* pageVerticalLayout_2 = nullptr;
  QHBoxLayout* horizontalLayout_11 = nullptr;
  QLabel* logo = nullptr;
  QVBoxLayout* pageVerticalLayout_11 = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QToolButton* lnkOsSelect = nullptr;
  QToolButton* lnkQuarantine = nullptr;
  QToolButton* lnkReport = nullptr;
  QHBoxLayout* horizontalWarningLayout = nullptr;
  QLabel* warningIcon = nullptr;
  QLabel* warningLabel = nullptr;
  QHBoxLayout* horizontalLayout_4 = nullptr;
  QVBoxLayout* verticalLayout = nullptr;
  QStackedWidget* stackedWidget = nullptr;
  QWidget* page = nullptr;
  QVBoxLayout* verticalLayout_3 = nullptr;
  QLabel* txtTilte = nullptr;
  QLabel* label = nullptr;
  QHBoxLayout* horizontalLayout_3 = nullptr;
  QToolButton* lnkChangeSettings = nullptr;
  QWidget* page_2 = nullptr;
  QVBoxLayout* pageVerticalLayout = nullptr;
  QLabel* strScanTitle = nullptr;
  QFormLayout* formLayout = nullptr;
  QLabel* labelFinish = nullptr;
  QLabel* strFinishTime = nullptr;
  QLabel* labelDuration = nullptr;
  QLabel* strDurationTime = nullptr;
  QLabel* labelProcessed = nullptr;
  QHBoxLayout* layoutProcessed = nullptr;
  QLabel* strCheckedObjects = nullptr;
  QToolButton* buttonDetails = nullptr;
  QLabel* labelProcessed_2 = nullptr;
  QHBoxLayout* layoutProcessed_2 = nullptr;
  QLabel* strCheckedObjects_2 = nullptr;
  QLabel* strObjectWasFound = nullptr;
  QLabel* labelFound = nullptr;
  QLabel* strFoundObjects = nullptr;
  QLabel* labelNeutralized = nullptr;
  QLabel* strNeutralizedObjects = nullptr;
  QLabel* labelQuarantined = nullptr;
  QLabel* strKarantinedObjects = nullptr;
  QLabel* strStatusOfScan = nullptr;
  QHBoxLayout* layoutObjectPath = nullptr;
  QLabel* label_20 = nullptr;
  QLabel* strObjectPath = nullptr;
  QProgressBar* progressBar = nullptr;
  QHBoxLayout* layoutChangeSettings = nullptr;
  QToolButton* lnkChangeSettings_2 = nullptr;
  QPushButton* btnMainAction = nullptr;
  QHBoxLayout* horizontalLayout_2 = nullptr;
  QToolButton* lnkHelp = nullptr;
  QToolButton* lnkAbout = nullptr;
  QToolButton* lnkFullProtect = nullptr;
  QPushButton* btnClose = nullptr;

  void setupUi(StyledDlg* dlg);
  void retranslateUi(StyledDlg* dlg);
};

class MainDlg : public StyledDlg {
  Q_OBJECT

 public:
  // Where the window learns the process's effective user id (the system's by default).
  using EffectiveUserIdSource = uid_t (*)();
  static void SetEffectiveUserIdSource(EffectiveUserIdSource source);

  explicit MainDlg(QWidget* parent = nullptr);
  ~MainDlg() override;
  MainDlg(const MainDlg&) = delete;
  MainDlg& operator=(const MainDlg&) = delete;

  ActionButton& actionButton() { return m_actionButton; }
  CCIModuleCheckingBox* checkingBox() const { return m_checkingBox; }
  const MainDlgForm& form() const { return ui; }
  TaskbarButton& taskbarButton() { return m_taskbarButton; }
  QColor bandColor() const { return m_bandColor; }
  // The system tools dialog: from onInit to the close request; null outside.
  UtilsDlg* utilsDlg() const { return m_utilsDlg; }
  // The results dialog with the quarantine, reports and promotion tabs; lives with the window.
  TotalResultsDlg& resultsDlg() { return m_resultsDlg; }
  // Refreshes the results dialog's quarantine list while it is shown.
  void refreshQuarantine();

 signals:
  void setUserCounterVisible(bool bVisible);

 public slots:
  void linkAction_Report();
  void linkAction_Quarantine();
  void linkAction_Info();
  void linkAction_About();
  void linkAction_CheckingParams();
  void linkAction_Details();
  void linkAction_FullProtect();
  void linkAction_Help();
  void OnActionButton();
  void SetTitleActionButton(const QString& title);
  void SetImageActionButton(int nImageId);
  void SetEnableActionButton(bool bEnable);
  void SetEnableReportButton(bool bEnable);
  void SetFocusActionButton();
  void LockWindow(bool bLock) override;
  void CheckingFieldsManager(unsigned long dwFlags);
  void SetCheckingParamsButtonVisible(bool bVisible);
  void SetCheckingObjectName(const QString& objectPath);
  void SetStatusOfScan(const QString& status);
  void CreatedCounter(const UserCounter& counter);
  void DestoryCounter(const UserCounter& counter);
  void SetCheckingTitleColor(const QColor& color);
  void SetProgressBarValue(int value);
  void SetProgressMaximum(int nMaximum);
  void ShowDebugDlg();
  void DataBasesStatusChanged();
  void ShowUpdateWarning();
  void ShowRootlessWarning();
  void ShowError();
  void ShowPopup(const QString& str, const QColor& fillColor, const QPixmap& iconPm);
  void ShowPopup(const QString& str, const QColor& fillColor);
  void ShowPopup(const QString& str);
  void HidePopup();
  void DisableUpdate();
  void EnableUpdate();
  void linkAction_RealProtect(const QString& link);
  void ExternalLinkActivated(const QString& link);
  void ExternalShellCommandActivated(const QString& link);
  void initReportManager(zeph::IReportManager* reportInterface);
  void SystemAnalyzerScanStartClick();
  void ScanStarted();
  void ScanReady();
  void ScanFinished();

 protected slots:
  void onInit() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void PaintBody(QPainter* painter, const QRect& clientRect) override;

 private:
  // Shows a row whose field is a layout: puts the layout back into the label's row.
  void ShowLayoutRow(QLabel* label, QLayout* field, bool show);
  // The warning band's link: the update command, else the web link; rewires the label to it.
  QString BandLink();
  // The message, followed by the anchor with the band's link when there is one.
  QString BandText(const QString& message, const QString& anchor);
  void MeasureObjectPath();
  void ExcludeLogoAndLinks();
  // The links' part of onInit: the view flags, the help link and a new tools dialog.
  void InitLinks();
  // Deletes the tools dialog, clearing its pointer first.
  void DeleteTools();

  MainDlgForm ui;
  ActionButton m_actionButton;
  TotalResultsDlg m_resultsDlg;
  CCIModuleCheckingBox* m_checkingBox = nullptr;
  QRect m_logoRect{0, 0, -1, -1};
  int m_pathWidth = 0;
  int m_pathChars = 0;
  int m_ellipsisWidth = 0;
  bool m_userCountersVisible = false;
  TaskbarButton m_taskbarButton;
  int m_progressMaximum = 100;
  QPixmap m_warningIcon;
  QPixmap m_errorIcon;
  QColor m_bandColor;
  bool m_bandAllowed = true;
  bool m_initialized = false;
  UtilsDlg* m_utilsDlg = nullptr;
};
