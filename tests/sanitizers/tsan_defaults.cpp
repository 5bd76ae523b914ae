// ThreadSanitizer settings compiled into every binary of the ThreadSanitizer
// build. Qt, GLib and the sound and media libraries are not built with the
// sanitizer: their own threads' memory operations and locks are invisible to
// it, so what they allocate, free and copy among themselves is not judged.
// Our code's accesses are still checked wherever they happen.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Network.so.6\n"
         "called_from_lib:libglib-2.0.so.0\n";
}
