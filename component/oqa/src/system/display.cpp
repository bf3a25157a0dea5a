// The display check of the start.
#include "component/oqa/system/display.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace oqa::system {

namespace {

// The X client library is opened at run time: the console program must start on a server that
// has none, and then there is no display to open either.
bool DisplayXServerAnswers(const char* display) noexcept {
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  void* library = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  const auto connect = reinterpret_cast<Connect>(::dlsym(library, "xcb_connect"));
  const auto has_error = reinterpret_cast<HasError>(::dlsym(library, "xcb_connection_has_error"));
  const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(library, "xcb_disconnect"));
  bool answers = false;
  if (connect != nullptr && has_error != nullptr && disconnect != nullptr) {
    void* connection = connect(display, nullptr);
    // A failed connection is an error object that must be given back too.
    if (connection != nullptr) {
      answers = has_error(connection) == 0;
      disconnect(connection);
    }
  }
  ::dlclose(library);
  return answers;
}

bool DisplayWaylandAnswers(const char* name, const char* runtime_dir) noexcept {
  std::string path;
  try {
    if (name[0] == '/') {
      path = name;
    } else {
      if (runtime_dir == nullptr || runtime_dir[0] == '\0') return false;
      path = std::string(runtime_dir) + "/" + name;
    }
  } catch (...) {
    return false;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return false;
  const bool answers =
      ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(socket);
  return answers;
}

bool DisplayIsSet(const char* value) noexcept { return value != nullptr && value[0] != '\0'; }

}  // namespace

DisplayEnvironment ProcessDisplayEnvironment() noexcept {
  DisplayEnvironment environment;
  environment.qtPlatform = std::getenv("QT_QPA_PLATFORM");
  environment.xDisplay = std::getenv("DISPLAY");
  environment.waylandDisplay = std::getenv("WAYLAND_DISPLAY");
  environment.runtimeDir = std::getenv("XDG_RUNTIME_DIR");
  return environment;
}

bool CanOpenDisplay(const DisplayEnvironment& environment) noexcept {
  // Unset, the toolkit's platform is the X server's; "wayland", "wayland-egl" or a list such as
  // "wayland;xcb" may use a compositor; "offscreen", "vnc" and the like need no display at all.
  std::string_view platform = "xcb";
  if (DisplayIsSet(environment.qtPlatform)) platform = environment.qtPlatform;
  const bool x_asked = platform.find("xcb") != std::string_view::npos;
  const bool wayland_asked = platform.find("wayland") != std::string_view::npos;
  if (!x_asked && !wayland_asked) return true;
  if (x_asked && DisplayIsSet(environment.xDisplay) &&
      DisplayXServerAnswers(environment.xDisplay)) {
    return true;
  }
  return wayland_asked && DisplayIsSet(environment.waylandDisplay) &&
         DisplayWaylandAnswers(environment.waylandDisplay, environment.runtimeDir);
}

void WriteNoDisplayLine() noexcept {
  const std::string_view line = kNoDisplayLine;
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace oqa::system
