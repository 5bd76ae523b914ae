// Opens addresses the way the desktop would, but only remembers them: set it
// with QDesktopServices::setUrlHandler(scheme, &recorder, "open").
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace velmora::test {

class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public Q_SLOTS:
  void open(const QUrl& url) { opened << url; }
};

}  // namespace velmora::test
