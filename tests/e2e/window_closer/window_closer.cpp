// Runs a program on the X display of DISPLAY and asks its window of the given title to close,
// the way a window manager does (WM_DELETE_WINDOW), as soon as that window is mapped; ends with
// the program's exit status (255 when it did not exit normally).
//
//   window_closer <title> <program> [arguments...]
//
// With --close it only asks the window of that X window id to close, at once:
//
//   window_closer --close <window id>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

bool CloserTitleIs(Display* display, Window window, const char* title) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) == 0 || name == nullptr) return false;
  const bool same = std::strcmp(name, title) == 0;
  XFree(name);
  return same;
}

void CloserAskToClose(Display* display, Window window) {
  XEvent event;
  std::memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: window_closer <title> <program> [arguments...]\n"
                 "       window_closer --close <window id>\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "window_closer: no X display\n");
    return 2;
  }
  if (std::strcmp(argv[1], "--close") == 0) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(argv[2], &end, 0);
    if (end == argv[2] || *end != '\0' || id == 0) {
      std::fprintf(stderr, "window_closer: bad window id %s\n", argv[2]);
      XCloseDisplay(display);
      return 2;
    }
    CloserAskToClose(display, static_cast<Window>(id));
    XCloseDisplay(display);
    return 0;
  }
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  pid_t child = -1;
  if (posix_spawn(&child, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
    std::fprintf(stderr, "window_closer: cannot start %s\n", argv[2]);
    return 2;
  }
  bool asked = false;
  int status = 0;
  for (;;) {
    if (::waitpid(child, &status, WNOHANG) == child) break;
    if (XPending(display) == 0) {
      // The X connection wakes us for new windows; the time-out only looks for the child's end.
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      ::poll(&fd, 1, 100);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && !asked && CloserTitleIs(display, event.xmap.window, argv[1])) {
      CloserAskToClose(display, event.xmap.window);
      asked = true;
      std::fprintf(stderr, "window_closer: asked \"%s\" to close\n", argv[1]);
    }
  }
  XCloseDisplay(display);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}
