// The main window's links to the other windows: the results dialog with its reports, quarantine
// and promotion tabs, the About box, the system tools, the scan settings, the checking details,
// the help and promotion links, and the update link or command of the warning band and the About
// box.
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QLayout>
#include <QProcess>
#include <QToolButton>
#include <utility>

#include "AboutDlg.h"
#include "BrowserLauncher.h"
#include "CheckingDetailsDlg.h"
#include "MainDlg.h"
#include "UtilsDlg.h"
#include "guiManager.h"

namespace {

guiManager* MainDlgLinksManager() { return ICIDataSingleton<guiManager>::Instance(); }

void MainDlgLinksLog(const QString& line) {
  MainDlgLinksManager()->Log(line.toLocal8Bit().constData());
}

// Whether the program may be started from the window of a process that may run as root: an
// absolute path to a regular file that belongs to root and that neither its group nor others
// may change.
bool MainDlgIsTrustedProgram(const QString& program) {
  if (program.isEmpty() || !QFileInfo(program).isAbsolute()) return false;
  struct stat info {};
  return CheckRootOwnedFile(program, &info) == SecureFileState::Secure && S_ISREG(info.st_mode);
}

}  // namespace

void MainDlg::InitLinks() {
  guiManager* manager = MainDlgLinksManager();
  const bool quarantine = manager->IsQuarantineEnabled();
  const bool tools = manager->IsUtilsEnabled();
  ui.lnkQuarantine->setVisible(quarantine);
  ui.lnkOsSelect->setVisible(tools);
  if (!manager->IsReportsEnabled()) ui.lnkReport->hide();
  if (!manager->HasLocalPage()) ui.lnkFullProtect->hide();
  if (manager->GetUpdateParam(1).empty()) ui.lnkHelp->hide();
  // The header's links leave the drag area where the row puts them once the others are hidden.
  layout()->activate();
  const auto linkRect = [this](QWidget* link) {
    return QRect(link->mapTo(this, QPoint(0, 0)), link->size());
  };
  if (quarantine) ExcludeFromDragArea(linkRect(ui.lnkQuarantine));
  if (tools) ExcludeFromDragArea(linkRect(ui.lnkOsSelect));

  DeleteTools();
  m_utilsDlg = new UtilsDlg(this);
  connect(m_utilsDlg, &UtilsDlg::SystemAnalyzerScanStartClick, this,
          &MainDlg::SystemAnalyzerScanStartClick);
}

void MainDlg::DeleteTools() { delete std::exchange(m_utilsDlg, nullptr); }

void MainDlg::linkAction_Report() {
  m_resultsDlg.ShowReportsTab();
  m_resultsDlg.show();
}

void MainDlg::linkAction_Quarantine() {
  m_resultsDlg.ShowQuarantineTab();
  m_resultsDlg.show();
}

void MainDlg::linkAction_FullProtect() {
  // The dialog drops a promotion tab without a page only when it is first shown: until then the
  // tab is there whether or not the page is.
  if (!MainDlgLinksManager()->HasLocalPage()) return;
  if (m_resultsDlg.ShowPromotionTab()) m_resultsDlg.show();
}

void MainDlg::initReportManager(zeph::IReportManager* reportInterface) {
  m_resultsDlg.SetReportManager(reportInterface);
}

void MainDlg::refreshQuarantine() { m_resultsDlg.refreshQuarantine(); }

void MainDlg::linkAction_CheckingParams() { MainDlgLinksManager()->ShowCheckingParametersDlg(); }

void MainDlg::linkAction_Details() {
  CheckingDetailsDlg details(this);
  if (details.UpdateDetailsInfo()) details.exec();
}

void MainDlg::linkAction_Info() {
  if (m_utilsDlg != nullptr) m_utilsDlg->show();
}

void MainDlg::linkAction_About() {
  AboutDlg about(this);
  connect(&about, &AboutDlg::ExternalLinkActivated, this, &MainDlg::ExternalLinkActivated);
  connect(&about, &AboutDlg::ExternalShellCommandActivated, this,
          &MainDlg::ExternalShellCommandActivated);
  if (!m_bandAllowed) about.DisableNewVersionButton();
  about.exec();
}

void MainDlg::linkAction_Help() { MainDlgLinksManager()->OpenHelpUrl(); }

void MainDlg::linkAction_RealProtect(const QString& /*link*/) {
  MainDlgLinksManager()->OpenPromotionUrl();
}

void MainDlg::ExternalLinkActivated(const QString& link) {
  if (link.isEmpty()) return;
  MainDlgLinksLog(QStringLiteral("Use url <%1>").arg(link));
  MainDlgLinksManager()->OpenUrl(link);
}

void MainDlg::ExternalShellCommandActivated(const QString& link) {
  if (link.isEmpty()) return;
  // The command is split into a program and its arguments and never handed to a shell; only a
  // program that root owns and that nobody else may change is started.
  QStringList arguments = QProcess::splitCommand(link);
  const QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();
  if (!MainDlgIsTrustedProgram(program)) {
    MainDlgLinksLog(QStringLiteral("Refused update command <") + link + QStringLiteral(">"));
    return;
  }
  if (QProcess::startDetached(program, arguments)) close();
}

void MainDlg::SystemAnalyzerScanStartClick() { MainDlgLinksManager()->StartSystemAnalyzer(); }

void MainDlg::ScanStarted() {
  if (m_utilsDlg != nullptr) m_utilsDlg->DisableActionButtons();
}

void MainDlg::ScanReady() {
  if (m_utilsDlg != nullptr) m_utilsDlg->EnableActionButtons();
}
