/*
 * Plays a station's page in a top-level Qt WebEngine window and tells the owner through callbacks
 * when the user closes it or its render process dies. The destructor, close() and a close by the
 * user all set closing_, and from then on neither callback is queued. Both go through the event
 * loop because the owner may destroy the controller from inside them; Qt drops a call still queued
 * when the controller is destroyed.
 */
#include "app/WebPlayerWindowController.h"

#include <QCloseEvent>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace velmora {

WebPlayerWindowController::WebPlayerWindowController(const QUrl& url,
                                                     std::function<void()> closedByUser,
                                                     std::function<void()> failed)
    : url_(url), closedByUser_(std::move(closedByUser)) {
  window_ = new QWidget(nullptr, Qt::Window);
  window_->setObjectName(QStringLiteral("WebPlayerWindowController"));
  window_->setWindowTitle(tr("Velmora Web Player"));
  window_->resize(480, 360);
  // Closing only hides the window; the controller keeps it until its own destructor.
  window_->setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(window_);
  layout->setContentsMargins(0, 0, 0, 0);
  webView_ = new QWebEngineView(window_);
  layout->addWidget(webView_);
  window_->installEventFilter(this);
  connect(webView_->page(), &QWebEnginePage::renderProcessTerminated, this,
          [this, failed = std::move(failed)](QWebEnginePage::RenderProcessTerminationStatus s) {
            if (s == QWebEnginePage::NormalTerminationStatus || closing_ || !failed) return;
            // The player drops this controller when it fails: not inside Qt's signal.
            QMetaObject::invokeMethod(this, failed, Qt::QueuedConnection);
          });
}

WebPlayerWindowController::~WebPlayerWindowController() {
  closing_ = true;
  // The window has no parent to free it; the view goes with it as its descendant. Deleting a null
  // pointer, if the window is already gone, does nothing.
  delete window_.data();
}

void WebPlayerWindowController::showWindow() {
  window_->show();
  windowDidLoad();
}

void WebPlayerWindowController::windowDidLoad() { webView_->load(url_); }

void WebPlayerWindowController::close() {
  if (!window_) return;
  // Set before window_->close(), which sends the close event through eventFilter at once;
  // otherwise this call would be reported as the user's.
  closing_ = true;
  if (webView_) webView_->setHtml(QString());
  window_->close();
}

bool WebPlayerWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Close && !closing_) {
    closing_ = true;
    // The page would play on in a hidden window: stop it with the player.
    if (webView_) webView_->setHtml(QString());
    // The player drops this controller when it stops: not inside our own handler.
    if (closedByUser_) QMetaObject::invokeMethod(this, closedByUser_, Qt::QueuedConnection);
  }
  // The base class returns false, so the close event still reaches the window.
  return QObject::eventFilter(watched, event);
}

std::unique_ptr<WebPlayerWindow> WebPlayerWindowHost::open(const QUrl& url,
                                                           std::function<void()> closedByUser,
                                                           std::function<void()> failed) {
  auto controller =
      std::make_unique<WebPlayerWindowController>(url, std::move(closedByUser), std::move(failed));
  controller->showWindow();
  return controller;
}

}  // namespace velmora
