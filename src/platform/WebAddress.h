#pragma once

#include <QString>
#include <QUrl>

namespace velmora {

// An http(s) address with a host: what an address from the directory may be
// when it is shown or opened (a cover, a web page, a station's site), so that
// a directory entry never opens a local file or a handler of another kind.
inline bool isWebAddress(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && !url.host().isEmpty() &&
         (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

}  // namespace velmora
