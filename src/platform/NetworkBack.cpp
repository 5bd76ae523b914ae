/*
 * Calls `fn` whenever Qt reports reachability changing to Online, until `context` is destroyed. A
 * false return means no backend was loaded, so `fn` will never run.
 */
#include "platform/NetworkBack.h"

#include <QNetworkInformation>

namespace velmora {

bool whenNetworkComesBack(QObject* context, std::function<void()> fn) {
  if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
    return false;
  QObject::connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged,
                   context, [fn = std::move(fn)](QNetworkInformation::Reachability r) {
                     if (r == QNetworkInformation::Reachability::Online) fn();
                   });
  return true;
}

}  // namespace velmora
