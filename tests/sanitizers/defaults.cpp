// Sanitizer settings compiled into every binary of the sanitizer build, so a
// test binary or a program a test starts behaves the same inside ctest and out.
// The environment (ASAN_OPTIONS, ...) still overrides them.
extern "C" {

const char* __asan_default_options() { return "detect_leaks=1"; }

const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

// Caches that system libraries keep for the life of the process.
const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n"
         "leak:libX11.so\n"
         "leak:libxcb\n"
         "leak:libpulse.so\n"
         "leak:libpulsecommon\n";
}

// A library unloaded before the leak check takes with it the data in which
// LeakSanitizer finds the pointers to what it still holds, and the symbols
// that name its stacks: whatever it kept is then reported as a direct leak
// from "<unknown module>". Mesa's GL driver is such a library in every GUI
// process: Qt's xcb GLX integration loads it and libGL unloads it at exit.
// Here no library leaves before the process does, so what a library keeps
// stays reachable, and what our code or Qt loses is still reported, with
// names. Nothing in Velmora unloads a library it still needs, so this changes
// no behaviour the tests look at.
int dlclose(void*) { return 0; }
}
