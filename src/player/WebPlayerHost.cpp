/*
 * Keeps one process-wide host pointer, atomic and not owned; it is null until setShared() runs.
 */
#include "player/WebPlayerHost.h"

#include <atomic>

namespace velmora {
namespace {
std::atomic<WebPlayerHost*> g_host{nullptr};
}

WebPlayerHost* WebPlayerHost::shared() { return g_host.load(); }

void WebPlayerHost::setShared(WebPlayerHost* host) { g_host.store(host); }

}  // namespace velmora
