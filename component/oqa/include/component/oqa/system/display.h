// Whether the window can have a display, asked before the interface's toolkit starts: without one
// the toolkit ends the process by a signal, so the interface says so and refuses to start instead.
#pragma once

namespace oqa::system {

// The environment as the check reads it; null for a variable that is not set.
struct DisplayEnvironment {
  const char* qtPlatform = nullptr;      // QT_QPA_PLATFORM
  const char* xDisplay = nullptr;        // DISPLAY
  const char* waylandDisplay = nullptr;  // WAYLAND_DISPLAY
  const char* runtimeDir = nullptr;      // XDG_RUNTIME_DIR
};

DisplayEnvironment ProcessDisplayEnvironment() noexcept;

// True when QT_QPA_PLATFORM asks for a platform that needs no display ("offscreen"), when the
// platform is the X server's (the default) and DISPLAY names one that takes a connection, or when
// it asks for "wayland" and WAYLAND_DISPLAY names a compositor socket that takes one.
bool CanOpenDisplay(const DisplayEnvironment& environment) noexcept;

// The line the interface prints when there is none.
inline constexpr char kNoDisplayLine[] =
    "No usable display (DISPLAY or WAYLAND_DISPLAY is not set, or the display cannot be opened): "
    "the window cannot start; \"-silent\" runs the console scan\n";

// Writes that line to the standard output.
void WriteNoDisplayLine() noexcept;

}  // namespace oqa::system
