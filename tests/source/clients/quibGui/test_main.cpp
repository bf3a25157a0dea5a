// The interface module's tests. The application object is made by the first case that needs it,
// so that listing the cases and the cases that run before it need no screen.
#include <gtest/gtest.h>

// LeakSanitizer reads this in the sanitizer trees: the system's font configuration and D-Bus
// libraries keep their caches until the process ends; Qt's offscreen platform leaves its screens
// behind when the runtime's cases destroy their application.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libqoffscreen.so\n";
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
