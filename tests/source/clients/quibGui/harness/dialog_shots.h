// The screenshot harness's windows of the dialogs the business logic asks for (test-only): the
// initialization window, the licence dialog, the action choice before and after a refused
// "Continue", the alert with and without its countdown, and the help over the program's own
// option table. Each window is staged once shown; "harnessSettleMs" asks the harness to wait
// that long before the picture.
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ActionsChoiceDlg.h"
#include "AdvAlertDlg.h"
#include "CmdParamsHelp.h"
#include "EulaDlg.h"
#include "InitializationDlg.h"
#include "guiManager.h"
#include "guiThread.h"
#include "gui_util.h"
#include "source/cmdline/option_table.h"
#include "threat_list_host.h"

namespace quibgui_shots {

// The developer window's fake threats: ten passes of three rows (no actions; the five actions
// with skip chosen; the same at a lower danger level), every fifth pass waiting for a choice.
inline std::vector<ThreatInfoBlock> DeveloperThreatRows() {
  std::vector<ThreatInfoBlock> rows;
  rows.reserve(30);
  for (int pass = 0; pass < 10; ++pass) {
    ThreatInfoBlock row;
    row.detectName = L"testThreadDetect";
    row.dangerLevel = 3;
    row.objectName = L"/home/user/L" + std::wstring(43, L'o') + L"ngthreadPath";
    rows.push_back(row);
    row.parameters = {
        {"Param1", "1"},
        {"ParamSecond", "2"},
        {"ParamSHA256", "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF"},
        {"4", "LooooooooooooooooooooooooongValue"}};
    row.description = L"Description\n\rmultistring";
    row.descriptionLink = L"https://browser.velmarund.invalid/";
    row.allowedActions = {2, 3, 4, 1, 0};
    row.selectedAction = 0;
    row.recommendedAction = 0;
    row.quarantineAllowed = 1;
    if (pass % 5 == 2) {
      row.selectedAction = -1;
      row.recommendedAction = -1;
      row.neutralizeAction = 2;
    }
    rows.push_back(row);
    row.dangerLevel = pass % 3 == 0 ? 1 : 2;
    rows.push_back(row);
  }
  return rows;
}

// Runs `stage` once, shortly after the window is first shown.
inline void StageAfterShow(QWidget* window, std::function<void()> stage) {
  auto* timer = new QTimer(window);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, std::move(stage));
  timer->start(150);
}

// The first modal window other than `except` gets its first push button pressed; the windows
// are looked for every `intervalMs`.
inline void PressFirstButtonOfNextModal(QWidget* except, int intervalMs = 20) {
  auto* poll = new QTimer(except);
  QObject::connect(poll, &QTimer::timeout, [poll, except] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal == except || !modal->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    if (auto* button = modal->findChild<QPushButton*>()) button->click();
  });
  poll->start(intervalMs);
}

inline std::unique_ptr<QDialog> InitializationShot() {
  auto dialog = std::make_unique<InitializationDlg>();
  dialog->SetProcess(40, QString());
  return dialog;
}

inline EulaDocument LicenceDocument(const char* title, const QString& resource) {
  QFile file(resource);
  EulaDocument document;
  document.title = gui_util::TrToWString(title);
  if (file.open(QIODevice::ReadOnly))
    document.text = QString::fromUtf8(file.readAll()).toStdWString();
  return document;
}

// The client's one document (two with `second`, the second shown), boxes clear or ticked.
inline std::unique_ptr<QDialog> EulaShot(bool ticked, bool second) {
  std::vector<EulaDocument>& documents =
      ICIDataSingleton<guiManager>::Instance()->GetEulaDocuments();
  const bool russian = gui_util::TrToWString("en") == L"ru";
  documents = {LicenceDocument(
      "End User License Agreement and RPN Statement",
      russian ? QStringLiteral(":/EULA/license_ru.txt") : QStringLiteral(":/EULA/license_en.txt"))};
  if (second) {
    documents.push_back(
        LicenceDocument("Legal notices", QStringLiteral(":/EULA/legal_notices.txt")));
  }
  auto dialog = std::make_unique<EulaDlg>();
  EulaDlg* const eula = dialog.get();
  const auto tick = [eula] {
    for (const char* name : {"checkAcceptEula1", "checkAcceptEula3"})
      eula->findChild<QCheckBox*>(QLatin1String(name))->setChecked(true);
  };
  if (second) {
    tick();
    eula->acceptButtonClick();
  }
  if (ticked) tick();
  return dialog;
}

inline std::unique_ptr<QDialog> ActionsChoiceShot(bool refused) {
  quibgui_test::ThreatRows() = DeveloperThreatRows();
  auto dialog = std::make_unique<ActionsChoiceDlg>();
  if (refused) {
    // The refusal's message box goes through the window object.
    static guiThread window;
    ICIDataSingleton<guiManager>::Instance()->AttachGuiThread(&window);
    ActionsChoiceDlg* const choice = dialog.get();
    dialog->setProperty("harnessSettleMs", 1200);
    StageAfterShow(choice, [choice] {
      PressFirstButtonOfNextModal(choice);
      choice->checkAndClose();
    });
  }
  return dialog;
}

inline std::unique_ptr<QDialog> AlertShot(bool countdown) {
  auto dialog = std::make_unique<AdvAlertDlg>();
  if (countdown) {
    dialog->setTimeout(120);
    dialog->findChild<QWidget*>(QStringLiteral("cancelTimeoutButton"))->setVisible(true);
    dialog->setProperty("harnessSettleMs", 1700);  // past the first tick
  }
  return dialog;
}

// The help over the product's rows of the option table, in the interface's language.
inline std::unique_ptr<QDialog> HelpShot() {
  const bool russian = gui_util::TrToWString("en") == L"ru";
  auto dialog = std::make_unique<CmdParamsHelp>();
  for (const zeph::help::OptionEntry& entry : zeph::help::OptionTable) {
    if ((entry.mode & zeph::kCmdlineAppProduct) == 0) continue;
    const char* syntax = russian ? entry.syntaxRu : entry.syntaxEn;
    const char* text = russian ? entry.textRu : entry.textEn;
    if (*syntax == '\0') syntax = entry.name;
    if (*text == '\0') continue;
    dialog->AddParam(QString::fromUtf8(syntax), QString::fromUtf8(text));
  }
  return dialog;
}

inline const std::map<QString, std::function<std::unique_ptr<QDialog>()>>& DialogShots() {
  static const std::map<QString, std::function<std::unique_ptr<QDialog>()>> shots = {
      {QStringLiteral("initialization"), [] { return InitializationShot(); }},
      {QStringLiteral("eula"), [] { return EulaShot(false, false); }},
      {QStringLiteral("eula_ticked"), [] { return EulaShot(true, false); }},
      {QStringLiteral("eula_second"), [] { return EulaShot(false, true); }},
      {QStringLiteral("actions_choice"), [] { return ActionsChoiceShot(false); }},
      {QStringLiteral("actions_choice_refused"), [] { return ActionsChoiceShot(true); }},
      {QStringLiteral("alert_countdown"), [] { return AlertShot(true); }},
      {QStringLiteral("alert"), [] { return AlertShot(false); }},
      {QStringLiteral("help"), [] { return HelpShot(); }},
  };
  return shots;
}

}  // namespace quibgui_shots
