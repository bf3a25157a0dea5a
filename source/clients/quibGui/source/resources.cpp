// Registration of the bundle compiled by rcc (resource name "quibgui").
#include "resources.h"

#include <QCoreApplication>
#include <QString>

int qInitResources_quibgui();
int qCleanupResources_quibgui();

namespace quibgui {

bool RegisterResources() { return qInitResources_quibgui() != 0; }

bool UnregisterResources() { return qCleanupResources_quibgui() != 0; }

void AddQtPluginFolder() {
  QCoreApplication::addLibraryPath(QStringLiteral(QUIBGUI_QT_PLUGIN_DIR));
}

}  // namespace quibgui
