#include "player/WebPagePlayer.h"

#include <vector>

#include "player/WebPlayerHost.h"

namespace velmora {

std::shared_ptr<WebPagePlayer> WebPagePlayer::create(const QUrl& url, float volume,
                                                     WebPlayerHost* host) {
  return std::shared_ptr<WebPagePlayer>(new WebPagePlayer(url, volume, host));
}

WebPagePlayer::WebPagePlayer(const QUrl& url, float volume, WebPlayerHost* host)
    : url_(url), host_(host), volume_(volume) {}

WebPagePlayer::~WebPagePlayer() {
  // A player let go while its page plays closes the window.
  const int32_t s = state_.load();
  if (s == kConnecting || s == kPlaying) stop();
}

void WebPagePlayer::setState(int32_t state) {
  if (state_.exchange(state) == state) return;
  observers_.tell(state, stopFlag_);
}

void WebPagePlayer::fail() {
  setState(kFailed);
  stopFlag_.store(true);
}

int WebPagePlayer::addStateObserver(StateObserver observer) {
  return observers_.add(std::move(observer));
}

void WebPagePlayer::removeStateObserver(int id) { observers_.remove(id); }

void WebPagePlayer::start() {
  setState(kConnecting);
  if (host_) {
    window_ = host_->open(
        url_,
        [weak = weak_from_this()] {
          if (auto self = weak.lock()) self->stop();
        },
        [weak = weak_from_this()] {
          // `self` keeps the player alive while the report runs.
          if (auto self = weak.lock()) self->fail();
        });
  }
  if (!window_) {
    // No window can be shown here (a headless tool): nothing will play.
    fail();
    return;
  }
  setState(kPlaying);
}

void WebPagePlayer::stop() {
  setState(kStopping);
  if (auto window = std::move(window_)) window->close();
  setState(kStopped);
}

}  // namespace velmora
