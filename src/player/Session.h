#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>

#include "directory/StationObject.h"
#include "player/SleepTimer.h"
#include "player/StreamController.h"

class QUrl;

namespace velmora {

class DataStore;
class GoogleAnalyticsManager;
class Preferences;

// What the listener is playing, in one place: the chosen station (the one
// copy that the window, the tray's panel and menu, MPRIS and the notifier
// show), the list that next and previous walk through, the volume, the
// title the station announces, how its play goes, and the reports of how
// it played. It drives the stream controller, whose delegate it is. The
// windows and the desktop's surfaces observe its signals and ask for what
// the listener wants (play, pause, next, a volume) through its methods;
// none of them reads another's widgets.
//
// Threads: main thread only. The stream controller's events reach it on the
// main thread; one raised elsewhere is moved there, in order.
class Session : public QObject, public StreamControllerDelegate {
  Q_OBJECT

 public:
  enum class State {
    Idle,          // nothing asked to play yet
    Connecting,    // the station's details and playlists are on their way
    Buffering,     // a connection is open; the sound is not there yet
    Reconnecting,  // it played, dropped, and is being brought back
    Playing,
    Stopped,
    Failed,  // no address of the station could play, or a reconnect gave up
  };
  Q_ENUM(State)

  Session(StreamController& stream, DataStore& store, Preferences& preferences,
          GoogleAnalyticsManager& analytics, QObject* parent = nullptr);
  ~Session() override;

  StreamController& streamController() const { return stream_; }
  GoogleAnalyticsManager& analytics() const { return analytics_; }

  // The chosen station: shown everywhere, played by play().
  StationRef station() const { return station_; }
  // Chooses a station without playing it.
  void choose(StationRef station);
  // Chooses a station and plays it from its start.
  void playStation(StationRef station);
  // A stream or playlist address, played as a station of its own.
  StationRef playAddress(const QUrl& url);

  // Asked to play: connecting, buffering, playing, or reconnecting.
  bool isPlaying() const;
  // Plays the chosen station unless it plays already.
  void play();
  // Stops it (a live station does not pause) if it plays.
  void stop();
  // Stops what plays, else plays the chosen station, with a muted volume
  // brought back to the usual one first.
  void playPause();

  // The list next and previous walk through, in the order shown.
  const StationList& list() const { return list_; }
  void setList(StationList list) { list_ = std::move(list); }
  // Plays the station `step` places from the chosen one in the list,
  // round at the ends; the list's first (or last) when the chosen one is
  // not in it.
  void playAdjacent(int step);

  // The volume from 0 to 1, in hundredths.
  double volume() const { return volumePercent_ / 100.0; }
  int volumePercent() const { return volumePercent_; }
  void setVolume(double volume);
  void setVolumePercent(int percent);
  // The volume kept in the preferences (a muted or missing one becomes the
  // usual one, and is kept as such).
  void loadVolume();
  // Keeps the volume now (else it is kept once it rests).
  void saveVolume();
  static constexpr int kVolumeRestMs = 500;
  static constexpr int kDefaultVolumePercent = 70;
  static constexpr int kLowestVolumePercent = 3;  // below it counts as muted

  // The sleep timer: when it runs out, the station that plays stops, its
  // last SleepTimer::kFadeMs fading out, and the volume is back for the
  // next play. Choosing again starts the count over; stopping by hand ends
  // it; another station plays on under the same count (and fade).
  const SleepTimer& sleepTimer() const { return sleepTimer_; }
  SleepTimer& sleepTimer() { return sleepTimer_; }
  void startSleepTimer(std::chrono::milliseconds duration);
  // "Off": a fade under way ends, and the volume is back at once.
  void cancelSleepTimer();

  // What the chosen station announces while it plays; empty otherwise.
  QString title() const;

  State state() const { return state_; }
  // The player's own state (Player::State), 6 without a player.
  int32_t playerState() const { return stream_.streamerState(); }
  // Between asking a station to play and its first sound (or its end);
  // choosing another station to show clears it, as the panel shows that one.
  bool isBuffering() const { return buffering_; }

  // Recording the station that plays (see Recording), into the folder the
  // preferences name, else the music folder's "Velmora". It ends with the
  // station, at a stop, and by itself when the disk is full or the folder
  // cannot be written (recordingFailed says so).
  bool isRecording() const { return stream_.isRecording(); }
  // A player of the station's audio is there to record (not while its
  // details and playlists are on their way, never for a web page).
  bool canRecord() const;
  // False when it cannot start; recordingFailed then says why.
  bool startRecording();
  void stopRecording();
  void toggleRecording();
  // The file being written (the last one, once it ended).
  QString recordingFile() const { return recordingFile_; }
  QString recordingFolder() const;
  static QString defaultRecordingFolder();

  // StreamControllerDelegate.
  void streamWillStartConnecting() override;
  void streamWillStartBuffering() override;
  void streamDidStart() override;
  void streamDidResume() override;
  void streamDidStop() override;
  void streamDidFail() override;
  void recordingDidStop(const Recording::Failure* failure) override;

 Q_SIGNALS:
  // Another station was chosen; `willPlay`: it is about to be played.
  void stationChanged(const StationRef& station, bool willPlay);
  void stateChanged(Session::State state);
  // The chosen station's title (empty when it says none or does not play).
  void titleChanged(const QString& title);
  // The station that plays announces `title`, chosen or not.
  void playingTitleChanged(const StationRef& station, const QString& title);
  void volumeChanged(double volume);
  // The chosen station failed for good; `hadPlayed`: it played before it
  // dropped (its reconnects, if any, gave up).
  void stationFailed(bool hadPlayed);
  void recordingChanged(bool recording);
  // A new file of the recording was begun.
  void recordingFileChanged(const QString& path);
  // The recording could not start, or ended by itself: `message` says why
  // for the listener.
  void recordingFailed(const QString& message);
  // The sleep timer started, ended, or counted down a second.
  void sleepTimerChanged();

 private:
  void setState(State state, bool buffering);
  void startChosen();
  void onMainThread(std::function<void()> fn);
  // The volume the player gets: the listener's, less the sleep timer's fade.
  void applyVolume();
  void followFade();

  StreamController& stream_;
  DataStore& store_;
  Preferences& preferences_;
  GoogleAnalyticsManager& analytics_;
  StationRef station_;
  StationList list_;
  State state_ = State::Idle;
  bool buffering_ = false;
  bool played_ = false;
  int volumePercent_ = 0;
  QTimer volumeSave_;
  QString recordingFile_;
  SleepTimer sleepTimer_;
  // The fade the player's volume carries now. It can lag the timer: after
  // the timer ends, the station is heard at it until it has stopped.
  double fade_ = 1.0;
  static QString failureMessage(const Recording::Failure& failure, bool started);
};

}  // namespace velmora
