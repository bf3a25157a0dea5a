// The application of the interface benchmarks: offscreen, with the system's Qt plug-ins and the
// interface module's resource bundle.
#pragma once

#include <QApplication>
#include <memory>

#include "resources.h"

namespace quibgui_bench {

// Made once per process; `program` is argv[0].
inline std::unique_ptr<QApplication> MakeOffscreenApp(char* program) {
  static char flag[] = "-platform";
  static char platform[] = "offscreen";
  static char* argv[] = {program, flag, platform, nullptr};
  static int argc = 3;
  quibgui::AddQtPluginFolder();
  auto app = std::make_unique<QApplication>(argc, argv);
  quibgui::RegisterResources();
  return app;
}

}  // namespace quibgui_bench
