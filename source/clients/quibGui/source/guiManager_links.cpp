// The interface manager's links: the help and promotion links and the one door through which the
// windows open a link.
#include <QString>

#include "BrowserLauncher.h"
#include "guiManager.h"

namespace {

// Logs and opens update parameter `index` when it is set.
void GuiManagerOpenUpdateLink(guiManager& manager, int index) {
  const QString link = QString::fromStdWString(manager.GetUpdateParam(index));
  if (link.isEmpty()) return;
  manager.Log(QStringLiteral("Use url <%1>").arg(link).toLocal8Bit().constData());
  manager.OpenUrl(link);
}

}  // namespace

void guiManager::OpenUrl(const QString& link) {
  BrowserLauncher launcher(
      m_browserLauncherSettings ? m_browserLauncherSettings() : BrowserLauncherSettings::System(),
      [this](const QString& text) { Log(text.toLocal8Bit().constData()); },
      [this](const QString& url) { ShowBrowserOpenError(url); });
  launcher.OpenUrl(link);
}

void guiManager::OpenHelpUrl() { GuiManagerOpenUpdateLink(*this, 1); }

void guiManager::OpenPromotionUrl() { GuiManagerOpenUpdateLink(*this, 3); }

void guiManager::SetNewVersion(int major, int minor, int build, int revision) {
  m_newVersion[0] = major;
  m_newVersion[1] = minor;
  m_newVersion[2] = build;
  m_newVersion[3] = revision;
}
