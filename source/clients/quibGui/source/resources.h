// The module's resource bundle (fonts, images, licence texts, the catalogue, an empty qt.conf).
#pragma once

namespace quibgui {

// Registers the bundle with Qt's resource system; registering it again changes nothing. The
// bundle's own static initialiser registers it when the module is loaded and unregisters it when
// the module is unloaded or the process ends.
bool RegisterResources() noexcept;
bool UnregisterResources() noexcept;

// The bundle's empty ":/qt/etc/qt.conf" makes Qt look for its plug-ins beside the program; this
// adds the folder of the system's Qt plug-ins to the library paths. Called before the
// application object is made.
void AddQtPluginFolder();

}  // namespace quibgui
