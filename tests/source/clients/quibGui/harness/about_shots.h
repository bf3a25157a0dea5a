// The screenshot harness's windows of the main window's links (test-only): the About box in each
// state of its status button and on its credits page, the system analyzer page, the system
// tools, and the main window after its set-up with the default links and with every link.
#pragma once

#include <QFile>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "AboutDlg.h"
#include "MainDlg.h"
#include "SystemAnalyzerDlg.h"
#include "UtilsDlg.h"
#include "guiManager.h"

namespace quibgui_shots {

// The About box over a databases state, with a newer release when asked; on the credits page,
// moved a little down.
inline std::unique_ptr<QDialog> AboutShot(std::uint32_t bases, bool newVersion, bool credits) {
  guiManager* manager = ICIDataSingleton<guiManager>::Instance();
  manager->SetProductVersion(24, 0, 3, 0);
  manager->SetNewVersion(newVersion ? 25 : 0, 0, 0, 0);
  manager->SetBasesState(bases);
  manager->SetBasesDate(1700000000);
  manager->SetUpdateParam(0, L"https://update.example.invalid/");
  auto dialog = std::make_unique<AboutDlg>();
  if (credits) {
    AboutDlg* about = dialog.get();
    QTimer::singleShot(0, about, [about] { about->stackedWidget()->setCurrentIndex(1); });
  }
  return dialog;
}

// The main window after onInit, with the default view flags or with every link shown.
inline std::unique_ptr<QDialog> MainLinksShot(bool every) {
  guiManager* manager = ICIDataSingleton<guiManager>::Instance();
  manager->SetBasesState(0x1);
  manager->SetUtilsEnabled(every);
  manager->SetUpdateParam(1, every ? L"https://help.example.invalid/" : L"");
  std::wstring page;
  if (every) {
    // A page in a folder of the run's own, removed when the harness ends.
    static const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("page.html"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write("<html></html>");
    page = path.toStdWString();
  }
  manager->SetLocalPagePath(page);
  return std::make_unique<MainDlg>();
}

inline const std::map<QString, std::function<std::unique_ptr<QDialog>()>>& LinkShots() {
  static const std::map<QString, std::function<std::unique_ptr<QDialog>()>> shots = {
      {QStringLiteral("about_new_version"), [] { return AboutShot(0x3, true, false); }},
      {QStringLiteral("about_corrupted"), [] { return AboutShot(0x3, false, false); }},
      {QStringLiteral("about_obsolete"), [] { return AboutShot(0x9, false, false); }},
      {QStringLiteral("about_up_to_date"), [] { return AboutShot(0x1, false, false); }},
      {QStringLiteral("about_credits"), [] { return AboutShot(0x1, false, true); }},
      {QStringLiteral("system_analyzer"), [] { return std::make_unique<SystemAnalyzerDlg>(); }},
      {QStringLiteral("system_tools"), [] { return std::make_unique<UtilsDlg>(); }},
      {QStringLiteral("main_links_default"), [] { return MainLinksShot(false); }},
      {QStringLiteral("main_links_all"), [] { return MainLinksShot(true); }},
  };
  return shots;
}

}  // namespace quibgui_shots
