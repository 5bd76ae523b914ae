#pragma once

#include <QByteArray>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "player/Player.h"
#include "player/StateObservers.h"

namespace velmora {

class WebPlayerHost;
class WebPlayerWindow;

// Plays a web-only station: the host's web player window plays its page.
// Nothing is decoded here, so it lives in the core beside the engine module
// rather than in it, and a page plays without FFmpeg or the sound server.
// Everything it has to say is its `state`: 2 then 3 within start() once the
// window is open, 5 when no window opens (no host: a headless tool) or the
// window fails later, 1 then 0 at a stop, the user's closing the window
// included.
//
// Threads: it has none of its own. start() and stop() come from the owner's
// (GUI) thread, and so do the host's reports of a window closed by hand or
// failed: the window is only ever touched there, and observers run there.
// setVolume() and the answers (state(), volume(), ...) come from any thread.
class WebPagePlayer : public Player, public std::enable_shared_from_this<WebPagePlayer> {
 public:
  // `host`: where the window opens; none, and it fails.
  static std::shared_ptr<WebPagePlayer> create(const QUrl& url, float volume, WebPlayerHost* host);
  ~WebPagePlayer() override;

  void start() override;
  void stop() override;

  // The page plays at its own volume: this is only kept.
  void setVolume(float volume) override { volume_.store(volume); }
  float volume() const override { return volume_.load(); }
  QUrl url() const override { return url_; }
  int32_t state() const override { return state_.load(); }
  bool threadsRunning() const override { return false; }
  // Nothing is received: a page starts afresh each time.
  QByteArray receivedTail() const override { return {}; }
  void resumeAfter(QByteArray tail) override { (void)tail; }

  // An observer removed while another thread is notifying may still see
  // that one call.
  int addStateObserver(StateObserver observer) override;
  void removeStateObserver(int id) override;

 private:
  WebPagePlayer(const QUrl& url, float volume, WebPlayerHost* host);

  void setState(int32_t state);
  // State 5 first, then the stop flag, so observers of the 5 see the flag clear.
  void fail();

  const QUrl url_;
  WebPlayerHost* const host_;  // not owned; outlives its players

  std::atomic<float> volume_;
  std::atomic<int32_t> state_{kCreated};
  std::atomic<bool> stopFlag_{false};

  StateObservers observers_;

  std::unique_ptr<WebPlayerWindow> window_;  // owner's (GUI) thread
};

}  // namespace velmora
