#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "directory/StationObject.h"
#include "player/Recording.h"
#include "resolve/URLParser.h"

namespace velmora {

class DataStore;
class Player;

// What a station attempt tells the main window, on the main thread.
class StreamControllerDelegate {
 public:
  virtual ~StreamControllerDelegate() = default;
  virtual void streamWillStartConnecting() = 0;
  virtual void streamWillStartBuffering() = 0;
  virtual void streamDidStart() = 0;
  // The player replaced a lost connection and audio flows again, after
  // streamWillStartBuffering; the station has played all along.
  virtual void streamDidResume() { streamDidStart(); }
  virtual void streamDidStop() = 0;
  virtual void streamDidFail() = 0;
  // The recording ended: asked to, with the station, or by itself
  // (`failure` then says why; null otherwise).
  virtual void recordingDidStop(const Recording::Failure* failure) { (void)failure; }
};

// Plays a station: its details, one of its streams resolved into playable
// addresses, and one player per address until one plays or none is left.
// A station that played and then drops is reconnected (when asked to): the
// same address first, then the others, in rounds with a growing pause, for
// up to five minutes; the delegate hears streamWillStartBuffering while it
// reconnects, and streamDidFail only when it gives up. Before that, the
// player itself replaces a lost connection while its queued audio plays;
// should that audio run out first, the delegate hears
// streamWillStartBuffering, then streamDidResume.
//
// Threads: everything here runs on the thread that made the controller (the
// main thread). A player reports its states on its own threads; the report
// (state and stop flag as they were at the change) is handed to the main
// thread and decided there, except a change made on the main thread itself
// (a stop), which is decided at once so the events keep their order.
class StreamController : public QObject, public URLParserDelegate {
  Q_OBJECT

 public:
  explicit StreamController(DataStore& store, QObject* parent = nullptr);
  ~StreamController() override;

  void startPlayingStation(const StationRef& station);
  void stop();
  // Playing, buffering, or reconnecting a station that dropped.
  bool isPlaying() const;
  bool isReconnecting() const { return reconnecting_ || resumingInPlace_; }
  // Whether a station that drops is reconnected (the "reconnectOnDrop"
  // preference); off, a drop fails over and fails as any failure does.
  void setReconnectOnDrop(bool on) { reconnectOnDrop_ = on; }
  bool reconnectOnDrop() const { return reconnectOnDrop_; }
  // The audio each player holds ahead of the listener, to cover a drop
  // that long unheard (the "dropMarginSeconds" preference; 0: a live
  // server's burst, the fastest start). From the next player on.
  void setKeepAheadSeconds(double seconds) { keepAheadSeconds_ = seconds; }
  double keepAheadSeconds() const { return keepAheadSeconds_; }
  // The network is back: a reconnect waiting for its next round tries now.
  void networkCameBack();
  // The machine is about to sleep: a station that plays stops its sound
  // and waits, as one that dropped, for the wake; wokeUp() reconnects it
  // at once (the same station, nothing heard twice), whether or not
  // reconnecting after drops is on: the listener did not stop it.
  void prepareForSleep();
  void wokeUp();

  // The pauses before each round of a reconnect, and how long it goes on.
  static int backoffSeconds(int round);
  // A station back for less than this that drops again continues the
  // reconnect it came from (same five minutes, same back-off), so one
  // that plays a moment and drops again is not retried for ever.
  static constexpr int64_t kSettledMs = 30000;
  static constexpr int kReconnectForSeconds = 300;
  // Tests shorten the five minutes.
  void setReconnectForSeconds(int seconds) { reconnectForSeconds_ = seconds; }
  bool isParsing() const { return isParsing_; }
  // The player's state, or 6 without a player.
  int32_t streamerState() const;

  void setVolume(float volume);
  void mute();
  void unmute();
  float volume() const { return volume_; }
  bool isMuted() const { return isMuted_; }

  QStringList streams() const { return streams_; }
  void setStreams(const QStringList& streams) { streams_ = streams; }
  StationRef currentStation() const { return currentStation_; }
  // The stream of the current station chosen to play (its first that is not
  // a web stream, else its first); null until its details arrived. Reports
  // of how a station played are about this stream.
  StreamRef chosenStream() const { return chosenStream_; }
  void setCurrentStation(const StationRef& station) { currentStation_ = station; }
  // What the station says plays now, decoded; empty when it says nothing
  // or nothing plays. It stays while a dropped station reconnects.
  QString title() const { return title_; }
  static constexpr qsizetype kMaxTitleLength = 300;
  // A title as a station sends it: UTF-8, else Windows-1252; one line.
  static QString decodeTitle(const QByteArray& bytes);

  // Records the station that plays or connects from now on (see
  // Recording), its reconnects and other addresses included, until
  // stopRecording(), a stop, another station or its failure. False when
  // it cannot start: *failure says why, with an empty path when nothing
  // that can be recorded plays (no station, a web page).
  bool startRecording(Recording::Options options, Recording::Failure* failure);
  void stopRecording();
  bool isRecording() const { return recording_ != nullptr; }
  // The files of the recording under way (none without one).
  QStringList recordingFiles() const;

  // Not owned: the delegate outlives the controller or clears itself.
  StreamControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(StreamControllerDelegate* delegate) { delegate_ = delegate; }
  // The current player (tests and tools look at it).
  std::shared_ptr<Player> streamer() const { return streamer_; }

  void gotURLParse(const QStringList& addresses, URLParser* parser) override;
  void urlParserError(const URLParserError& error, URLParser* parser) override;

 Q_SIGNALS:
  // Emitted on a player's thread when reports wait for the main thread.
  void playerReportsWaiting();
  // A reconnect's round `round` (1, 2, ...) starts.
  void reconnecting(int round);
  void titleChanged(const QString& title);

 private:
  // Lets players reach the controller until it is gone.
  struct Link {
    struct Report {
      uint64_t player;
      int32_t state;
      bool stopFlag;
    };
    struct Title {
      uint64_t player;
      QByteArray title;
    };
    std::mutex mutex;
    StreamController* target = nullptr;  // guarded by mutex
    std::vector<Report> reports;  // guarded by mutex: from players' threads, for the main thread
    std::vector<Title> titles;    // guarded by mutex: likewise
  };

  void detailsArrived(const StationRef& station, uint64_t attempt);
  void detailsFailed(uint64_t attempt);
  void startPlayingStream();
  void dropPlayer();
  void beginReconnect();
  void scheduleRound();
  void runRound();
  void attemptFailed();
  void endReconnect();
  void watchNetwork();
  void playerStateChanged(uint64_t player, int32_t state, bool stopFlag);
  void drainPlayerReports();
  void setTitle(const QString& title);
  void reportFailure();
  void reportStop();

  DataStore& store_;
  std::shared_ptr<Link> link_;
  StationRef currentStation_;
  std::shared_ptr<const Stream> chosenMasterStreamToPlay_;
  StreamRef chosenStream_;
  std::unique_ptr<URLParser> parser_;
  QStringList streams_;
  int32_t activeStreamIndex_ = -1;
  std::shared_ptr<Player> streamer_;
  uint64_t streamerSerial_ = 0;  // tells the current player's reports from old ones
  int observerId_ = -1;
  StreamControllerDelegate* delegate_ = nullptr;
  bool isParsing_ = false;
  bool isStopping_ = false;
  QString title_;
  bool webStation_ = false;  // the chosen stream plays in a web page (never reconnected)

  // Reconnecting a station that dropped.
  bool reconnectOnDrop_ = true;
  double keepAheadSeconds_ = 0;
  bool hasPlayed_ = false;  // the current station reached state 3
  bool reconnecting_ = false;
  // The player replaces its lost connection, and the listener hears silence.
  bool resumingInPlace_ = false;
  bool playerPlayed_ = false;  // the player (not the station) has played
  int64_t dropMs_ = 0;         // steady clock: when it dropped
  int64_t backMs_ = 0;         // steady clock: when it last came back (0: never)
  int round_ = 0;              // rounds started
  int roundTried_ = 0;         // addresses tried in this round
  int32_t resumeIndex_ = 0;    // the address that was playing
  QByteArray resumeTail_;      // what it received last: not to be heard twice
  QTimer roundTimer_;
  bool watchingNetwork_ = false;
  bool asleep_ = false;
  int reconnectForSeconds_ = kReconnectForSeconds;
  float volume_ = 0.0f;
  bool isMuted_ = false;
  uint64_t attempt_ = 0;  // tells the current station's details answer from stale ones
  std::shared_ptr<Recording> recording_;  // given to each player of the station
  uint64_t recordingSerial_ = 0;          // tells a late failure of an ended recording
  void endRecording(const Recording::Failure* failure);
};

}  // namespace velmora
