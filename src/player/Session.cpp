/*
 * Keeps the chosen station, the volume and the play state, and turns the listener's wishes into
 * calls on the stream controller. The outcome comes back through the delegate methods, where each
 * stream event passes through onMainThread into setState before stateChanged goes out. The
 * player's volume is volumePercent_ scaled by fade_, which sinks as the sleep timer reports but
 * rises again only through followFade. The controller knows its own current station, which may
 * differ from station_ after choose(), so title() compares the two before it passes a title on.
 */
#include "player/Session.h"

#include <QDir>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "directory/DataStore.h"
#include "directory/Stream.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "services/GoogleAnalyticsManager.h"

namespace velmora {

Session::Session(StreamController& stream, DataStore& store, Preferences& preferences,
                 GoogleAnalyticsManager& analytics, QObject* parent)
    : QObject(parent),
      stream_(stream),
      store_(store),
      preferences_(preferences),
      analytics_(analytics) {
  stream_.setDelegate(this);
  connect(&stream_, &StreamController::titleChanged, this, [this](const QString& said) {
    Q_EMIT titleChanged(title());
    Q_EMIT playingTitleChanged(stream_.currentStation(), said);
  });
  // A drag (or the desktop's volume control) passes through dozens of
  // values, and each write rewrites the preferences file on this thread:
  // the volume is kept once it rests.
  volumeSave_.setSingleShot(true);
  volumeSave_.setInterval(kVolumeRestMs);
  connect(&volumeSave_, &QTimer::timeout, this, &Session::saveVolume);
  connect(&sleepTimer_, &SleepTimer::changed, this, &Session::sleepTimerChanged);
  connect(&sleepTimer_, &SleepTimer::volumeFactorChanged, this, [this](double factor) {
    // Down at once; back up only where the listener would hear no jump (see
    // cancelSleepTimer, followFade).
    if (factor < fade_) {
      fade_ = factor;
      applyVolume();
    }
  });
  connect(&sleepTimer_, &SleepTimer::expired, this, [this] {
    // Silent by now; the volume comes back once the player has stopped, so
    // that its last buffers are not heard at full volume.
    if (isPlaying())
      stream_.stop();
    else
      followFade();
  });
}

// The controller may have been given another delegate meanwhile, which must stay. A volume still
// waiting for its rest period is written now, as its timer ends with the session.
Session::~Session() {
  if (stream_.delegate() == this) stream_.setDelegate(nullptr);
  if (volumeSave_.isActive()) saveVolume();
}

// On the session's own thread `fn` runs at once, so the state is already set when the controller's
// call returns. From another thread it is queued with the session as its context, and is dropped
// if the session is destroyed first.
void Session::onMainThread(std::function<void()> fn) {
  if (QThread::currentThread() == thread())
    fn();
  else
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

// Leaves the stream controller alone: a station that plays goes on, and the title sent here is
// empty unless it is the one chosen.
void Session::choose(StationRef station) {
  station_ = std::move(station);
  buffering_ = false;
  Q_EMIT stationChanged(station_, false);
  Q_EMIT titleChanged(title());
}

void Session::playStation(StationRef station) {
  if (!station) return;
  station_ = std::move(station);
  buffering_ = false;
  Q_EMIT stationChanged(station_, true);
  Q_EMIT titleChanged(title());
  startChosen();
}

StationRef Session::playAddress(const QUrl& url) {
  auto station = std::make_shared<StationObject>();
  // No directory entry: its name is where it comes from until it says more.
  station->mainText = url.host() + url.path();
  auto stream = std::make_shared<Stream>();
  stream->url = url.toString(QUrl::FullyEncoded);
  station->streams = QList<StreamRef>{stream};
  playStation(station);
  return station;
}

bool Session::isPlaying() const { return stream_.isPlaying() || stream_.isParsing(); }

// played_ is cleared for each new play, so that a failure tells a station that never sounded from
// one that dropped. The fade is brought up to date before the start: one left from an ended timer
// goes, while one still running carries over.
void Session::startChosen() {
  played_ = false;
  followFade();
  stream_.startPlayingStation(station_);
}

void Session::play() {
  if (!isPlaying() && station_) startChosen();
}

void Session::stop() {
  if (!isPlaying()) return;
  stream_.stop();
  // Stopped by hand, the count ends; a fade under way stays until the
  // player has stopped.
  sleepTimer_.cancel();
}

void Session::playPause() {
  if (isPlaying()) {
    stop();
    return;
  }
  if (!station_) return;
  // A muted volume would make the play unheard: 2 percent becomes 70 here, while 3 is kept.
  if (volumePercent_ < kLowestVolumePercent) setVolumePercent(kDefaultVolumePercent);
  startChosen();
}

void Session::playAdjacent(int step) {
  if (list_.isEmpty()) return;
  const qsizetype n = list_.size();
  qsizetype at = -1;
  for (qsizetype i = 0; station_ && i < n; ++i)
    if (list_[i]->isEqual(station_.get())) at = i;
  // C++ keeps the sign of a remainder, hence the added n: in a list of 5, a step of -1 from place
  // 0 gives (-1 + 5) % 5 = 4, the last. A chosen station that is not in the list leaves `at` at
  // -1, and the step's sign picks the end to start from.
  const qsizetype next = at < 0 ? (step > 0 ? 0 : n - 1) : ((at + step) % n + n) % n;
  const StationRef station = list_[next];
  // The station that already plays goes on playing.
  if (station_ && station_->isEqual(station.get()) && isPlaying()) return;
  playStation(station);
}

void Session::setVolume(double volume) {
  // Rounded, not cut off: 0.29 * 100 comes out just under 29 in floating point and would otherwise
  // become 28.
  setVolumePercent(int(std::lround(std::clamp(volume, 0.0, 1.0) * 100)));
}

void Session::setVolumePercent(int percent) {
  percent = std::clamp(percent, 0, 100);
  if (percent == volumePercent_) return;
  volumePercent_ = percent;
  applyVolume();
  // Starting a running timer begins its interval again, so a drag is written once, kVolumeRestMs
  // after its last change.
  volumeSave_.start();
  Q_EMIT volumeChanged(volume());
}

// At 70 percent with the fade at 0.5 the player gets 0.35; volumePercent_, which is shown and
// saved, stays 70.
void Session::applyVolume() { stream_.setVolume(float(volumePercent_ / 100.0 * fade_)); }

// Takes the timer's factor whether it is higher or lower, unlike the volumeFactorChanged handler.
// A rise can be heard as a jump, so call it where nothing sounds, before a play or after a stop,
// or where the listener has just changed the timer.
void Session::followFade() {
  const double factor = sleepTimer_.volumeFactor();
  if (factor == fade_) return;
  fade_ = factor;
  applyVolume();
}

void Session::startSleepTimer(std::chrono::milliseconds duration) {
  sleepTimer_.start(duration);
  followFade();  // a fade under way ends when the count starts over
}

void Session::cancelSleepTimer() {
  sleepTimer_.cancel();
  followFade();
}

void Session::loadVolume() {
  const QString key = QLatin1String(prefkeys::kRadioVolume);
  double stored =
      preferences_.contains(key) ? preferences_.doubleForKey(key) : double(kDefaultVolumePercent);
  // A stored 2 counts as muted and becomes 70; the clamp below holds 150 to 100, and a fraction
  // such as 45.9 is cut to 45. saveVolume then writes the corrected value back.
  if (stored < kLowestVolumePercent) stored = kDefaultVolumePercent;
  const int percent = std::clamp(int(stored), 0, 100);
  const bool changed = percent != volumePercent_;
  volumePercent_ = percent;
  applyVolume();
  saveVolume();  // a muted or missing volume is kept as the one now set
  if (changed) Q_EMIT volumeChanged(volume());
}

// Stopping the timer first drops a save that is still due, since this one covers it. An equal
// stored value is left alone, which spares rewriting the file.
void Session::saveVolume() {
  volumeSave_.stop();
  const QString key = QLatin1String(prefkeys::kRadioVolume);
  const double value = volumePercent_;
  if (!preferences_.contains(key) || preferences_.doubleForKey(key) != value)
    preferences_.setValue(key, value);
}

QString Session::title() const {
  // The title belongs to the station that plays, which may not be the chosen one.
  if (!station_) return {};
  const StationRef playing = stream_.currentStation();
  return playing && playing->isEqual(station_.get()) ? stream_.title() : QString();
}

// Both fields are set before the signal, so an observer that asks isBuffering() from its slot gets
// the value that goes with the new state.
void Session::setState(State state, bool buffering) {
  state_ = state;
  buffering_ = buffering;
  Q_EMIT stateChanged(state);
}

void Session::streamWillStartConnecting() {
  onMainThread([this] { setState(State::Connecting, true); });
}

void Session::streamWillStartBuffering() {
  onMainThread([this] {
    // A station that dropped and comes back by itself says so.
    setState(stream_.isReconnecting() ? State::Reconnecting : State::Buffering, true);
  });
}

void Session::streamDidStart() {
  onMainThread([this] {
    setState(State::Playing, false);
    // Remembered until the next startChosen(), so that a failure after a drop reaches
    // stationFailed as true.
    played_ = true;
    if (!station_) return;
    if (const StreamRef played = stream_.chosenStream()) store_.reportStream(*played, true);
    analytics_.reportEventWithCategory(QStringLiteral("stations"), QStringLiteral("play"),
                                       station_->mainText);
  });
}

void Session::streamDidResume() {
  // Back after a drop the player bridged: the same play, reported once.
  onMainThread([this] { setState(State::Playing, false); });
}

void Session::streamDidStop() {
  onMainThread([this] {
    // The player has stopped, so a volume that comes back here is not heard. This undoes the fade
    // that stop() or the timer's end left in place.
    followFade();
    setState(State::Stopped, false);
  });
}

void Session::streamDidFail() {
  onMainThread([this] {
    setState(State::Failed, false);
    Q_EMIT stationFailed(played_);
    if (!station_) return;
    if (const StreamRef tried = stream_.chosenStream()) store_.reportStream(*tried, false);
    analytics_.reportEventWithCategory(QStringLiteral("stations"),
                                       QStringLiteral("error_connecting"), station_->mainText);
  });
}

QString Session::defaultRecordingFolder() {
  // XDG_MUSIC_DIR, as the desktop names it; the home folder without one.
  QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
  if (music.isEmpty()) music = QDir::homePath();
  return QDir(music).filePath(QStringLiteral("Velmora"));
}

QString Session::recordingFolder() const {
  const QString chosen =
      preferences_.value(QLatin1String(prefkeys::kRecordingFolder)).toString().trimmed();
  // A folder name of blanks alone was trimmed to nothing and counts as not chosen.
  return chosen.isEmpty() ? defaultRecordingFolder() : chosen;
}

// isPlaying() is also true while playlists are being parsed, so a player must exist as well. A
// missing chosen stream does not rule recording out; a web stream does.
bool Session::canRecord() const {
  const StreamRef stream = stream_.chosenStream();
  return isPlaying() && stream_.streamer() && !(stream && stream->isWebStream());
}

bool Session::startRecording() {
  if (isRecording()) return true;
  if (!canRecord()) {
    const StreamRef stream = stream_.chosenStream();
    // The order matters: nothing playing comes first, then a web page, and what remains is a
    // station without a player yet. The empty Failure has no path, which failureMessage takes to
    // mean a web page.
    Q_EMIT recordingFailed(!isPlaying() ? tr("Play a station to record it.")
                           : stream && stream->isWebStream()
                               ? failureMessage({}, false)
                               : tr("The station is still connecting: record it once it plays."));
    return false;
  }
  Recording::Options options;
  options.folder = recordingFolder();
  options.stationName = station_ ? station_->mainText : QString();
  options.title = stream_.title();
  options.decodeTitle = &StreamController::decodeTitle;
  QPointer<Session> self(this);
  options.fileStarted = [self](const QString& path) {
    QMetaObject::invokeMethod(
        self.data(),
        [self, path] {
          // The call was queued from the recording's thread and may arrive after the recording has
          // ended; recordingFile_ then stays as it is.
          if (!self || !self->isRecording()) return;
          self->recordingFile_ = path;
          Q_EMIT self->recordingFileChanged(path);
        },
        Qt::QueuedConnection);
  };
  Recording::Failure failure;
  if (!stream_.startRecording(options, &failure)) {
    Q_EMIT recordingFailed(failureMessage(failure, false));
    return false;
  }
  // Clears the previous recording's path. The new one cannot be lost by this, as fileStarted only
  // queues it to this thread, to be handled after this method has returned.
  recordingFile_.clear();
  Q_EMIT recordingChanged(true);
  return true;
}

// Emits nothing itself: recordingChanged(false) follows when the controller calls
// recordingDidStop.
void Session::stopRecording() { stream_.stopRecording(); }

void Session::toggleRecording() {
  if (isRecording())
    stopRecording();
  else
    startRecording();
}

void Session::recordingDidStop(const Recording::Failure* failure) {
  Q_EMIT recordingChanged(false);
  if (failure) Q_EMIT recordingFailed(failureMessage(*failure, true));
}

// An empty path means a web page, because Player::record leaves the failure untouched for one.
// `started` separates a recording that never began, which gets the system's reason whatever the
// kind, from one that broke off and keeps what it wrote.
QString Session::failureMessage(const Recording::Failure& failure, bool started) {
  if (failure.path.isEmpty())
    return tr(
        "Only a station that plays in Velmora can be recorded, not one that plays in a "
        "web page.");
  const QString path = QDir::toNativeSeparators(failure.path);
  if (!started) return tr("Cannot record into “%1”: %2.").arg(path, failure.detail);
  switch (failure.kind) {
    case Recording::Failure::DiskFull:
      return tr("Recording stopped: the disk is full. What was recorded until then is kept.");
    case Recording::Failure::FileTooLarge:
      return tr("Recording stopped: “%1” has reached the largest file size allowed. What was "
                "recorded until then is kept.")
          .arg(path);
    case Recording::Failure::CannotWrite:
      // Shares the message after the switch, which also gives the function a result for a value
      // outside the enum.
      break;
  }
  return tr("Recording stopped: “%1” cannot be written (%2). What was recorded until then is "
            "kept.")
      .arg(path, failure.detail);
}

}  // namespace velmora
