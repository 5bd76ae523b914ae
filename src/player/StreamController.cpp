#include "player/StreamController.h"

#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <utility>

#include "directory/DataStore.h"
#include "platform/NetworkBack.h"
#include "platform/Retry.h"
#include "platform/SteadyClock.h"
#include "player/Player.h"
#include "player/WebPagePlayer.h"
#include "player/WebPlayerHost.h"
#include "resolve/AsyncURLReader.h"

namespace velmora {

StreamController::StreamController(DataStore& store, QObject* parent)
    : QObject(parent), store_(store), link_(std::make_shared<Link>()) {
  link_->target = this;
  connect(this, &StreamController::playerReportsWaiting, this,
          &StreamController::drainPlayerReports, Qt::QueuedConnection);
  roundTimer_.setSingleShot(true);
  connect(&roundTimer_, &QTimer::timeout, this, &StreamController::runRound);
}

int StreamController::backoffSeconds(int round) { return Retry::pauseSeconds(round, 30); }

void StreamController::drainPlayerReports() {
  std::vector<Link::Report> reports;
  std::vector<Link::Title> titles;
  {
    std::lock_guard lock(link_->mutex);
    reports.swap(link_->reports);
    titles.swap(link_->titles);
  }
  for (const Link::Report& r : reports) playerStateChanged(r.player, r.state, r.stopFlag);
  for (const Link::Title& t : titles)
    if (t.player == streamerSerial_ && !isStopping_) setTitle(decodeTitle(t.title));
}

QString StreamController::decodeTitle(const QByteArray& bytes) {
  QString text = AsyncURLReader::decodeText(bytes).value_or(QString());
  // One line, no control characters, and a length any label can take.
  for (QChar& c : text)
    if (c.category() == QChar::Other_Control) c = QLatin1Char(' ');
  text = text.simplified();
  if (text.size() > kMaxTitleLength) {
    text.truncate(kMaxTitleLength - 1);
    if (text.back().isHighSurrogate()) text.chop(1);
    text += QChar(0x2026);
  }
  return text;
}

void StreamController::setTitle(const QString& title) {
  if (title == title_) return;
  title_ = title;
  Q_EMIT titleChanged(title_);
}

void StreamController::reportFailure() {
  setTitle({});
  endRecording(nullptr);
  if (delegate_) delegate_->streamDidFail();
}

void StreamController::reportStop() {
  setTitle({});
  if (delegate_) delegate_->streamDidStop();
}

StreamController::~StreamController() {
  // What was recorded is written out and closed before the program ends.
  if (recording_) recording_->stop();
  {
    std::lock_guard lock(link_->mutex);
    link_->target = nullptr;
  }
  if (streamer_) {
    streamer_->removeStateObserver(observerId_);
    streamer_->stop();
  }
}

void StreamController::startPlayingStation(const StationRef& station) {
  endRecording(nullptr);
  endReconnect();
  setTitle({});
  hasPlayed_ = false;
  chosenMasterStreamToPlay_.reset();
  chosenStream_.reset();
  activeStreamIndex_ = -1;
  streams_.clear();
  if (streamer_) {
    stop();
    dropPlayer();
  }
  isStopping_ = false;
  // The engine loads while the details and playlists download.
  Player::preloadEngine();
  currentStation_ = station;
  parser_.reset();  // cancels its downloads
  isParsing_ = true;
  if (delegate_) delegate_->streamWillStartConnecting();
  const uint64_t attempt = ++attempt_;
  QPointer<StreamController> self(this);
  if (station->stationId.isEmpty() && station->streams && !station->streams->isEmpty()) {
    // An address of the listener's own: nothing to ask the directory.
    QTimer::singleShot(0, this, [self, station, attempt] {
      if (self) self->detailsArrived(station, attempt);
    });
    return;
  }
  store_.fillStationDataForStation(
      station,
      [self, station, attempt] {
        if (self) self->detailsArrived(station, attempt);
      },
      [self, attempt] {
        if (self) self->detailsFailed(attempt);
      });
}

void StreamController::detailsArrived(const StationRef& station, uint64_t attempt) {
  if (attempt != attempt_ || station != currentStation_) return;  // another station since
  // Only a directory's station can be shown again at the next start.
  if (!station->stationId.isEmpty()) store_.setLastStation(station);
  if (!station->streams || station->streams->isEmpty()) {
    isParsing_ = false;
    isStopping_ = true;
    reportFailure();
    return;
  }
  // The first stream that is not a web stream, else the first.
  StreamRef chosen = station->streams->first();
  for (const StreamRef& s : *station->streams) {
    if (chosen->isWebStream() && !s->isWebStream()) {
      chosen = s;
      break;
    }
  }
  chosenMasterStreamToPlay_ = chosen;
  chosenStream_ = chosen;
  webStation_ = chosen->isWebStream();
  parser_ = std::make_unique<URLParser>(this);
  parser_->setWebStreamMode(chosen->isWebStream());
  parser_->parse(chosen->url);
}

void StreamController::detailsFailed(uint64_t attempt) {
  // Without details there is nothing to play; say so rather than leave the
  // window connecting for ever.
  if (attempt != attempt_ || isStopping_) return;
  isParsing_ = false;
  isStopping_ = true;
  reportFailure();
}

void StreamController::gotURLParse(const QStringList& addresses, URLParser* parser) {
  if (parser != parser_.get()) return;
  isParsing_ = false;
  if (isStopping_) return;
  if (addresses.isEmpty()) {
    isStopping_ = true;
    reportFailure();
    return;
  }
  streams_ = addresses;
  activeStreamIndex_ = 0;
  startPlayingStream();
}

void StreamController::urlParserError(const URLParserError&, URLParser* parser) {
  if (parser != parser_.get()) return;
  isParsing_ = false;
  if (!isStopping_) reportFailure();
  isStopping_ = true;
}

void StreamController::dropPlayer() {
  resumingInPlace_ = false;
  playerPlayed_ = false;
  if (!streamer_) return;
  streamer_->removeStateObserver(observerId_);
  ++streamerSerial_;
  // Released from the event loop, never here: this may run inside the
  // player's own report (a failure on the main thread), and the player must
  // outlive it.
  QMetaObject::invokeMethod(
      this, [old = std::move(streamer_)] {}, Qt::QueuedConnection);
  streamer_.reset();
}

void StreamController::startPlayingStream() {
  dropPlayer();  // it has failed already
  const QUrl parsed(streams_.at(activeStreamIndex_).trimmed(), QUrl::StrictMode);
  const QUrl url = parsed.isValid() ? parsed : QUrl();
  const float volume = isMuted_ ? 0.0f : volume_;
  if (chosenMasterStreamToPlay_ && chosenMasterStreamToPlay_->isWebStream())
    streamer_ = WebPagePlayer::create(url, volume, WebPlayerHost::shared());
  else
    streamer_ = Player::create(url, volume);
  chosenMasterStreamToPlay_.reset();  // later addresses play as plain audio
  // Back on the address that dropped: what it played is not played again.
  if (streamer_ && reconnecting_ && activeStreamIndex_ == resumeIndex_)
    streamer_->resumeAfter(resumeTail_);
  if (streamer_) {
    // The margin is waited for at the start only: a reconnect's silence is
    // long enough already, and its burst restores the usual lead.
    streamer_->keepAhead(reconnecting_ ? 0 : keepAheadSeconds_);
    streamer_->setReconnectInPlace(reconnectOnDrop_ && !webStation_);
    if (recording_) streamer_->continueRecording(recording_);
  }
  if (!streamer_) {
    // Without the engine no audio address can play: say so rather than try them all.
    isStopping_ = true;
    reportFailure();
    return;
  }
  const uint64_t serial = ++streamerSerial_;
  QThread* home = thread();
  observerId_ =
      streamer_->addStateObserver([link = link_, serial, home](int32_t state, bool stopFlag) {
        std::unique_lock lock(link->mutex);
        StreamController* target = link->target;
        if (!target) return;
        if (QThread::currentThread() == home) {
          lock.unlock();  // the controller lives on this very thread
          target->playerStateChanged(serial, state, stopFlag);
          return;
        }
        // Queued for the main thread while the lock keeps the controller
        // alive. The report travels under our own lock, not inside Qt's
        // event, so every thread checker sees the handoff.
        link->reports.push_back({serial, state, stopFlag});
        Q_EMIT target->playerReportsWaiting();
      });
  // Titles come on the player's reading thread, the same way.
  streamer_->setTitleObserver([link = link_, serial](const QByteArray& title) {
    std::lock_guard lock(link->mutex);
    if (!link->target) return;
    link->titles.push_back({serial, title});
    Q_EMIT link->target->playerReportsWaiting();
  });
  streamer_->start();
}

void StreamController::playerStateChanged(uint64_t player, int32_t state, bool stopFlag) {
  if (player != streamerSerial_) return;  // a player we no longer watch
  // Reports queued before a stop (connecting, playing) arrive after it:
  // once stopped, only the end of the player counts.
  if (isStopping_ && state != Player::kStopped && state != Player::kStopping &&
      state != Player::kFailed)
    return;
  switch (state) {
    case Player::kStopped:
      reportStop();
      break;
    case Player::kConnecting:
      // Again, after playing: it replaces a lost connection, in silence now.
      if (playerPlayed_) resumingInPlace_ = true;
      if (delegate_) delegate_->streamWillStartBuffering();
      break;
    case Player::kPlaying:
      playerPlayed_ = true;
      if (std::exchange(resumingInPlace_, false)) {
        if (delegate_) delegate_->streamDidResume();
        break;
      }
      hasPlayed_ = true;
      if (reconnecting_) backMs_ = steadyMs();
      reconnecting_ = false;  // back
      if (delegate_) delegate_->streamDidStart();
      break;
    case Player::kFailed:
      // A stopped player winds down through 5 as well; only a failure on
      // its own moves on.
      if (stopFlag || isStopping_) break;
      if (reconnecting_) {
        attemptFailed();
      } else if (reconnectOnDrop_ && hasPlayed_ && !webStation_) {
        beginReconnect();
      } else {
        ++activeStreamIndex_;
        if (activeStreamIndex_ < streams_.size())
          startPlayingStream();
        else
          reportFailure();
      }
      break;
    default:
      break;
  }
}

void StreamController::beginReconnect() {
  reconnecting_ = true;
  const int64_t now = steadyMs();
  if (backMs_ == 0 || now - backMs_ >= kSettledMs) {
    dropMs_ = now;
    round_ = 0;
  }
  resumeIndex_ = activeStreamIndex_;
  resumeTail_ = streamer_ ? streamer_->receivedTail() : QByteArray();
  dropPlayer();
  watchNetwork();
  if (delegate_) delegate_->streamWillStartBuffering();
  scheduleRound();
}

void StreamController::scheduleRound() {
  const int pause = backoffSeconds(round_);
  if (steadyMs() + pause * 1000 - dropMs_ > int64_t(reconnectForSeconds_) * 1000) {
    // Five minutes of it: the station is gone, as any failure says.
    reconnecting_ = false;
    isStopping_ = true;
    reportFailure();
    return;
  }
  roundTimer_.start(pause * 1000);
}

void StreamController::runRound() {
  if (!reconnecting_) return;
  ++round_;
  roundTried_ = 0;
  activeStreamIndex_ = resumeIndex_;
  Q_EMIT reconnecting(round_);
  if (!reconnecting_) return;  // a listener of the signal stopped it
  startPlayingStream();
}

void StreamController::attemptFailed() {
  // The rest of the addresses in turn, as a failing station's are; then a
  // pause, and the dropped one again. Slow addresses must not carry a round
  // past the five minutes.
  if (steadyMs() - dropMs_ >= int64_t(reconnectForSeconds_) * 1000) {
    dropPlayer();
    endReconnect();
    isStopping_ = true;
    reportFailure();
    return;
  }
  if (++roundTried_ < streams_.size()) {
    activeStreamIndex_ = int32_t((resumeIndex_ + roundTried_) % streams_.size());
    startPlayingStream();
    return;
  }
  dropPlayer();
  scheduleRound();
}

void StreamController::endReconnect() {
  roundTimer_.stop();
  reconnecting_ = false;
  backMs_ = 0;
  resumeTail_.clear();
}

void StreamController::networkCameBack() {
  if (!reconnecting_ || !roundTimer_.isActive()) return;
  roundTimer_.stop();
  runRound();
}

void StreamController::prepareForSleep() {
  asleep_ = true;
  if (reconnecting_) {
    // The reconnect waits for the wake; an attempt under way would only
    // fail into the sleep.
    roundTimer_.stop();
    if (std::shared_ptr<Player> attempt = streamer_) {
      dropPlayer();
      attempt->stop();
    }
    return;
  }
  if (!streamer_ || !hasPlayed_ || isStopping_ || webStation_) return;
  const int32_t state = streamer_->state();
  if (state != Player::kPlaying && state != Player::kConnecting) return;
  // As a drop, without waiting for the dead connection to show one: the
  // sound stops now, and what was heard is not heard again after the wake.
  reconnecting_ = true;
  resumeIndex_ = activeStreamIndex_;
  resumeTail_ = streamer_->receivedTail();
  std::shared_ptr<Player> player = streamer_;
  dropPlayer();
  player->stop();
  if (delegate_) delegate_->streamWillStartBuffering();
}

void StreamController::wokeUp() {
  if (!asleep_) return;
  asleep_ = false;
  if (!reconnecting_ || streamer_) return;
  roundTimer_.stop();
  // The five minutes count from the wake: the network may need a moment.
  dropMs_ = steadyMs();
  round_ = 0;
  runRound();
}

void StreamController::watchNetwork() {
  if (watchingNetwork_) return;
  watchingNetwork_ = true;
  // Where the desktop tells us, a network that comes back ends the pause at once.
  whenNetworkComesBack(this, [this] { networkCameBack(); });
}

void StreamController::stop() {
  endRecording(nullptr);
  endReconnect();  // a reconnect's pause ends here too
  resumingInPlace_ = false;
  setTitle({});
  if (streamer_) {
    streamer_->stop();
  } else {
    isStopping_ = true;
    isParsing_ = false;
    reportStop();
  }
  isStopping_ = true;
  isParsing_ = false;
}

bool StreamController::isPlaying() const {
  if (reconnecting_) return true;
  if (!streamer_) return false;
  const int32_t s = streamer_->state();
  return s == Player::kConnecting || s == Player::kPlaying;
}

int32_t StreamController::streamerState() const {
  return streamer_ ? streamer_->state() : int32_t(Player::kCreated);
}

void StreamController::setVolume(float volume) {
  isMuted_ = false;
  volume_ = volume;
  if (streamer_) streamer_->setVolume(volume);
}

void StreamController::mute() {
  isMuted_ = true;
  if (streamer_) streamer_->setVolume(0.0f);
}

void StreamController::unmute() {
  isMuted_ = false;
  if (streamer_) streamer_->setVolume(volume_);
}

}  // namespace velmora

namespace velmora {

bool StreamController::startRecording(Recording::Options options, Recording::Failure* failure) {
  if (recording_) return true;
  if (!streamer_ || webStation_ || isStopping_) {
    if (failure) *failure = Recording::Failure{};
    return false;
  }
  const uint64_t serial = ++recordingSerial_;
  QPointer<StreamController> self(this);
  // From the recording's thread to this one; a recording ended since
  // has nothing more to say.
  options.failed = [self, serial](const Recording::Failure& failure) {
    QMetaObject::invokeMethod(
        self.data(),
        [self, serial, failure] {
          if (self && self->recording_ && serial == self->recordingSerial_)
            self->endRecording(&failure);
        },
        Qt::QueuedConnection);
  };
  Recording::Failure why;
  recording_ = streamer_->record(options, &why);
  if (!recording_ && failure) *failure = why;
  return recording_ != nullptr;
}

void StreamController::stopRecording() { endRecording(nullptr); }

void StreamController::endRecording(const Recording::Failure* failure) {
  if (!recording_) return;
  ++recordingSerial_;
  // The players let go of it too: no more audio goes in.
  if (streamer_) streamer_->continueRecording(nullptr);
  std::shared_ptr<Recording> recording = std::move(recording_);
  recording_.reset();
  recording->stop();
  if (delegate_) delegate_->recordingDidStop(failure);
}

QStringList StreamController::recordingFiles() const {
  return recording_ ? recording_->files() : QStringList();
}

}  // namespace velmora
