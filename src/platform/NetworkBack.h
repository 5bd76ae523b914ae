#pragma once

#include <QObject>

#include <functional>

namespace velmora {

// Runs `fn` (on `context`'s thread, while it lives) each time the desktop
// reports the network reachable again, through Qt's network information
// (NetworkManager, GLib's monitor). False where no such backend loads: the
// caller's own retries are then all there is.
bool whenNetworkComesBack(QObject* context, std::function<void()> fn);

}  // namespace velmora
