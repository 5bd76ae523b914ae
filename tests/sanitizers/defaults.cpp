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
}
