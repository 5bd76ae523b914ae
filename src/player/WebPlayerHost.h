#pragma once

#include <QUrl>

#include <functional>
#include <memory>

namespace velmora {

// The web player window as the core sees it; the GUI provides it, so the
// core never links widgets.
class WebPlayerWindow {
 public:
  virtual ~WebPlayerWindow() = default;
  // Empties the page (ending any playback in it) and closes the window.
  virtual void close() = 0;
};

class WebPlayerHost {
 public:
  virtual ~WebPlayerHost() = default;
  // Shows a window playing `url`. `closedByUser` runs (on the GUI thread)
  // when the user closes the window by hand, `failed` when the window cannot
  // play after all (its browser died); neither runs after close().
  virtual std::unique_ptr<WebPlayerWindow> open(const QUrl& url, std::function<void()> closedByUser,
                                                std::function<void()> failed) = 0;

  // The host of the running program; none in headless tools and tests.
  static WebPlayerHost* shared();
  static void setShared(WebPlayerHost* host);
};

}  // namespace velmora
