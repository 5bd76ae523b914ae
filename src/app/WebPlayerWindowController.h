#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

#include "player/WebPlayerHost.h"

#include <QWebEngineView>

namespace velmora {

// The small window in which a web-only station's own page plays.
class WebPlayerWindowController : public QObject, public WebPlayerWindow {
  Q_OBJECT

 public:
  // `closedByUser` runs when the user closes the window by hand, `failed`
  // when the page's browser process dies; neither after close().
  WebPlayerWindowController(const QUrl& url, std::function<void()> closedByUser,
                            std::function<void()> failed = {});
  ~WebPlayerWindowController() override;

  // Shows the window; once loaded it opens the station's page.
  void showWindow();
  void windowDidLoad();
  // Empties the page, which ends any playback in it, and closes the window.
  void close() override;

  QWidget* window() const { return window_; }
  QWebEngineView* webView() const { return webView_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QUrl url_;
  std::function<void()> closedByUser_;
  QPointer<QWidget> window_;
  QPointer<QWebEngineView> webView_;  // weak: the window owns it
  bool closing_ = false;
};

// Opens web player windows in this process: velmora-webplayer and
// velmora-play --web use it (Velmora itself starts velmora-webplayer, see
// WebPlayerProcessHost.h).
class WebPlayerWindowHost : public WebPlayerHost {
 public:
  std::unique_ptr<WebPlayerWindow> open(const QUrl& url, std::function<void()> closedByUser,
                                        std::function<void()> failed) override;
};

}  // namespace velmora
