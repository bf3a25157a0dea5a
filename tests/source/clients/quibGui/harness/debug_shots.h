// The screenshot harness's developer window (test-only): the window as it opens (its "MainDlg"
// tab), its "GUI" tab with the tool box's "Text" page, and the tool box's "Windows Attribute"
// page with the window's own flags ticked in the tree.
#pragma once

#include <QTabWidget>
#include <QToolBox>
#include <functional>
#include <map>
#include <memory>

#include "DebugDlg.h"

namespace quibgui_shots {

inline std::unique_ptr<QDialog> DebugShot(int tab, int page) {
  auto dialog = std::make_unique<DebugDlg>();
  dialog->findChild<QTabWidget*>(QStringLiteral("tabWidget"))->setCurrentIndex(tab);
  if (page >= 0) dialog->findChild<QToolBox*>(QStringLiteral("toolBox"))->setCurrentIndex(page);
  return dialog;
}

inline const std::map<QString, std::function<std::unique_ptr<QDialog>()>>& DebugShots() {
  static const std::map<QString, std::function<std::unique_ptr<QDialog>()>> shots = {
      {QStringLiteral("debug_maindlg"), [] { return DebugShot(1, -1); }},
      {QStringLiteral("debug_gui"), [] { return DebugShot(0, -1); }},
      {QStringLiteral("debug_window_flags"), [] { return DebugShot(0, 1); }},
  };
  return shots;
}

}  // namespace quibgui_shots
