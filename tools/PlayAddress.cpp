/*
 * Plays one address until it ends, fails for good or is told to stop, and prints states and titles
 * with the seconds since the start. A session creates a new player with a new serial number for
 * each connection. Reports from the players are queued to the main thread, where those with an
 * outdated serial are dropped. After a drop, a timer starts the next player, which takes over the
 * received tail and any running recording. Once the event loop ends, the recording is stopped
 * first and then the players' threads are waited for.
 */
#include "PlayAddress.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "StopRequest.h"
#include "directory/Stream.h"
#include "player/StreamController.h"
#include "player/Streamer.h"
#include "player/WebPagePlayer.h"
#include "player/WebPlayerHost.h"

namespace velmora::tools {
namespace {

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What the players' observers touch. Shared with them, so it outlives any
// report a player's thread makes after this tool has stopped waiting.
struct Printer {
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::mutex mutex;
  void line(const char* what, int n) { text(what, QString::number(n)); }
  void text(const char* what, const QString& value) {
    // The time is taken and the line flushed under the lock, so lines from different threads
    // neither mix nor appear with times running backwards, and a reader on a pipe gets each one at
    // once.
    std::lock_guard lock(mutex);
    std::printf("%.3f %s %s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                what, qPrintable(value));
    std::fflush(stdout);
  }
};

class Session : public QObject {
 public:
  Session(const QString& address, bool web, float volume, const PlayOptions& options)
      : stream_(std::make_shared<Stream>()), volume_(volume), options_(options) {
    stream_->url = address;
    stream_->format = web ? QStringLiteral("web") : QString();
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this] { play(); });
  }

  // Runs once for the start and once for each reconnect. The player gets its settings and
  // observers before start(), so that no early report is missed.
  void play() {
    std::shared_ptr<Player> player;
    if (stream_->isWebStream())
      player = WebPagePlayer::create(QUrl(stream_->url), volume_, WebPlayerHost::shared());
    else
      player = Streamer::create(QUrl(stream_->url), volume_);
    player->resumeAfter(tail_);
    // As in Velmora: the margin is waited for at the start, not at a reconnect.
    player->keepAhead(tail_.isEmpty() ? options_.keepAheadSeconds : 0);
    player->setReconnectInPlace(options_.reconnect);
    // Recording is set up only for the first player. If that failed, recording_ stays null and
    // later players do not try again, because players_ is no longer empty.
    if (recording_)
      player->continueRecording(recording_);
    else if (!options_.recordFolder.isEmpty() && players_.empty())
      record(*player);
    const uint64_t serial = ++serial_;
    // The state is printed right where it is reported, but acted on later. The QPointer is tested
    // on the main thread, where the session lives, so the session cannot disappear between the
    // test and the call.
    player->addStateObserver(
        [printer = printer_, self = QPointer<Session>(this), serial](int32_t state, bool stopFlag) {
          printer->line("state", state);
          // Decided on the main thread, in the order they came.
          QMetaObject::invokeMethod(
              QCoreApplication::instance(),
              [self, serial, state, stopFlag] {
                if (self) self->changed(serial, state, stopFlag);
              },
              Qt::QueuedConnection);
        });
    player->setTitleObserver([self = QPointer<Session>(this), serial](const QByteArray& title) {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [self, serial, title] {
            if (self) self->titleChanged(serial, title);
          },
          Qt::QueuedConnection);
    });
    // Older players stay in the list, so waitForPlayers() can still wait for their threads. The
    // newest is always at the back, where stop() and changed() look for it.
    players_.push_back(player);
    player->start();
  }

  void stop() {
    // Set before anything else, so that a failure reported during the stop cannot begin another
    // reconnect.
    stopping_ = true;
    // Between two tries there is no live player, so the pending try is cancelled and the tool
    // quits. A connecting or playing one is stopped, and its kStopped report then ends the loop.
    // In other states no such report can be counted on, so it quits directly.
    if (retry_.isActive()) {
      retry_.stop();
      quitSoon();
    } else if (const int32_t s = players_.back()->state();
               s == Player::kConnecting || s == Player::kPlaying) {
      players_.back()->stop();
    } else {
      quitSoon();
    }
  }

  bool played() const { return played_; }
  void stopRecording() {
    if (recording_) recording_->stop();
  }
  // Lets the players' threads end before FFmpeg goes with the process.
  void waitForPlayers() {
    // Waits at most 300 times 10 ms, about three seconds, for each player, so a stuck thread
    // cannot hold up the exit for ever.
    for (const auto& p : players_)
      for (int i = 0; i < 300 && p->threadsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

 private:
  void record(Player& player) {
    Recording::Options options;
    options.folder = options_.recordFolder;
    options.stationName = QUrl(stream_->url).host();
    options.decodeTitle = &StreamController::decodeTitle;
    options.fileStarted = [printer = printer_](const QString& path) {
      printer->text("recording", path);
    };
    options.failed = [printer = printer_](const Recording::Failure& failure) {
      printer->text("recording-failed", failure.detail + QStringLiteral(": ") + failure.path);
    };
    Recording::Failure failure;
    // A null result leaves the playback running without a recording. The reason is in `failure`,
    // whose path may be empty.
    recording_ = player.record(options, &failure);
    if (!recording_)
      printer_->text("recording-failed",
                     failure.path.isEmpty() ? QStringLiteral("cannot be recorded")
                                            : failure.detail + QStringLiteral(": ") + failure.path);
  }

  // A reconnect hears the title again: only a new one is printed.
  void titleChanged(uint64_t serial, const QByteArray& bytes) {
    const QString title = StreamController::decodeTitle(bytes);
    if (serial != serial_ || title == title_) return;
    title_ = title;
    printer_->text("title", title);
  }

  // Runs on the main thread, so the members it changes need no lock.
  void changed(uint64_t serial, int32_t state, bool stopFlag) {
    if (serial != serial_) return;
    const auto& player = players_.back();
    if (state == Player::kPlaying) {
      played_ = true;
      playingNow_ = true;
      backMs_ = steadyMs();
    } else if (state == Player::kStopped) {
      quitSoon();
    } else if (state == Player::kFailed && !stopFlag && !stopping_) {
      // A 5 with the stop flag comes after a stop's 0, which already ended it.
      if (!played_ || stream_->isWebStream() || !options_.reconnect) {
        quitSoon();
        return;
      }
      // The same rule as the stream controller's: a drop soon after coming
      // back continues the reconnect it came from.
      if (playingNow_) {
        tail_ = player->receivedTail();
        // A first drop, or one after at least kSettledMs of playing, starts a new reconnect with
        // its own time limit. A sooner one keeps the old start time and round, so a connection
        // that keeps breaking off does run out of time.
        if (!dropMs_ || steadyMs() - backMs_ >= StreamController::kSettledMs) {
          dropMs_ = steadyMs();
          round_ = 0;
        }
      }
      playingNow_ = false;
      const int pause = StreamController::backoffSeconds(round_);
      // Measures up to the moment the next try would start, not up to now: 10 s after the drop
      // with a pause of 4 s, 14 s are compared with the limit.
      if (steadyMs() + pause * 1000 - dropMs_ > StreamController::kReconnectForSeconds * 1000) {
        quitSoon();
        return;
      }
      // The pause was chosen with the old round, counted from 0, while the printed number counts
      // from 1.
      printer_->line("reconnecting", ++round_);
      retry_.start(pause * 1000);
    }
  }

  std::shared_ptr<Stream> stream_;
  const float volume_;
  const PlayOptions options_;
  std::shared_ptr<Printer> printer_ = std::make_shared<Printer>();
  std::vector<std::shared_ptr<Player>> players_;
  std::shared_ptr<Recording> recording_;  // every player of the address feeds it
  uint64_t serial_ = 0;
  QTimer retry_;
  QByteArray tail_;
  QString title_;
  // 0 means that there has been no drop yet.
  int64_t dropMs_ = 0;
  int64_t backMs_ = 0;  // when it last reached state 3
  int round_ = 0;
  bool played_ = false;
  bool playingNow_ = false;  // the current connection reached state 3
  bool stopping_ = false;
};

}  // namespace

int playAddress(const QString& address, bool web, float volume, double stopAfterMs,
                const PlayOptions& options) {
  Session session(address, web, volume, options);
  StopRequest stopRequest(stopAfterMs, [&] { session.stop(); });
  // Comes before the event loop, so there is a player in the list when a stop is handled there.
  session.play();
  QCoreApplication::exec();
  session.stopRecording();
  session.waitForPlayers();
  // Having played at some point counts as success, even if the stream was lost later.
  return session.played() ? 0 : 1;
}

}  // namespace velmora::tools
