#pragma once

#include <QString>
#include <QStringList>

#include "player/WebPlayerHost.h"

namespace velmora {

// Opens web player windows in a process of their own, velmora-webplayer.
// The browser engine under the window (Qt WebEngine with Chromium, and the
// OpenGL stack it wants) costs tens of megabytes as soon as it is mapped; a
// listener who never plays a web-only station should not pay for it, and
// one who does gets it all back when the window closes. A crash in a web
// page cannot take the radio down either. Main thread only.
class WebPlayerProcessHost : public WebPlayerHost {
 public:
  // `program` empty: velmora-webplayer beside this program (the build
  // tree), else in ../lib/velmora (an installation).
  explicit WebPlayerProcessHost(QString program = {});

  static QString defaultProgram();

  std::unique_ptr<WebPlayerWindow> open(const QUrl& url, std::function<void()> closedByUser,
                                        std::function<void()> failed) override;

  // Windows opened so far (tests).
  int opened() const { return opened_; }

 private:
  QString program_;
  int opened_ = 0;
};

}  // namespace velmora
