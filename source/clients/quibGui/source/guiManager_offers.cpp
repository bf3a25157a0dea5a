// The interface manager's product offers: the user's answers handed to the task controller and
// the markers that switch an offer off.
#include <QDir>
#include <QFile>
#include <QString>

#include "guiManager.h"
#include "task_controller.h"

namespace {

// The marker's path; empty while no data folder is known (the name alone would land in "/").
QString GuiOfferMarker(const std::wstring& folder, const char* name) {
  if (folder.empty()) return QString();
  return QDir::cleanPath(QString::fromStdWString(folder) + QDir::separator() + QLatin1String(name));
}

bool GuiOfferEnabled(const std::wstring& folder, const char* name) {
  const QString marker = GuiOfferMarker(folder, name);
  return marker.isEmpty() || !QFile::exists(marker);
}

void GuiOfferSetEnabled(const std::wstring& folder, const char* name, bool enabled) {
  const QString marker = GuiOfferMarker(folder, name);
  if (marker.isEmpty()) return;
  if (enabled) {
    QFile::remove(marker);
    return;
  }
  QFile file(marker);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.close();
}

constexpr char kOzvYixMarker[] = "DisableOzvYixAds";
constexpr char kMorvikMarker[] = "DisableMorvikAds";

}  // namespace

void guiManager::AcceptOzvYixOffer() {
  if (m_taskController != nullptr) m_taskController->StartOzvYixInstall();
}

void guiManager::DeclineOzvYixOffer() {
  if (m_taskController != nullptr) m_taskController->SendAdsStatistic(1);
}

void guiManager::StartMorvikBrowserInstall(int choice) {
  if (m_taskController != nullptr) m_taskController->StartMorvikBrowserInstall(choice);
}

bool guiManager::IsOzvYixAdsEnabled() const { return GuiOfferEnabled(m_dataFolder, kOzvYixMarker); }

void guiManager::SetOzvYixAdsEnabled(bool enabled) {
  GuiOfferSetEnabled(m_dataFolder, kOzvYixMarker, enabled);
}

bool guiManager::IsMorvikAdsEnabled() const { return GuiOfferEnabled(m_dataFolder, kMorvikMarker); }

void guiManager::SetMorvikAdsEnabled(bool enabled) {
  GuiOfferSetEnabled(m_dataFolder, kMorvikMarker, enabled);
}
