// LeakSanitizer reads this in the sanitizer trees: the windows' cases load the system's font
// configuration and D-Bus libraries, which keep their caches until the process ends, and Qt's
// offscreen platform leaves its screens behind.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libqoffscreen.so\n";
}
