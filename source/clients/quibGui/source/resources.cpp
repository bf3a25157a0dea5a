// Registration of the bundle compiled by rcc (resource name "quibgui").
#include "resources.h"

#include <QCoreApplication>
#include <QString>

int qInitResources_quibgui();
int qCleanupResources_quibgui();

namespace quibgui {

bool RegisterResources() noexcept {
  try {
    return qInitResources_quibgui() != 0;
  } catch (...) {
    return false;  // out of memory while Qt records the bundle
  }
}

bool UnregisterResources() noexcept {
  try {
    return qCleanupResources_quibgui() != 0;
  } catch (...) {
    return false;
  }
}

void AddQtPluginFolder() {
  QCoreApplication::addLibraryPath(QStringLiteral(QUIBGUI_QT_PLUGIN_DIR));
}

}  // namespace quibgui
