// Velmora has no command line: everything Qt and FFmpeg would say on
// standard error goes nowhere. Some libraries already speak while they are
// loaded, so this runs as a constructor of its own small shared library,
// linked with -z initfirst so the loader sets it up before all others.
#include <cstdio>

namespace {
bool g_discarded = false;

__attribute__((constructor)) void discardStandardError() {
  g_discarded = std::freopen("/dev/null", "a", stderr) != nullptr;
}
}  // namespace

extern "C" bool velmora_standard_error_discarded() { return g_discarded; }
