// The main window's links to the other windows: the About box, the system tools, the help and
// promotion links, and the update link or command of the warning band and the About box.
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QLayout>
#include <QProcess>
#include <QToolButton>
#include <utility>

#include "AboutDlg.h"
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
  if (::stat(QFile::encodeName(program).constData(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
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
