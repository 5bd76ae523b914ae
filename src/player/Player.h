#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>

#include "player/Recording.h"

namespace velmora {

class Player;

// The engine module's entry point, by this name.
using PlayerFactory = std::shared_ptr<Player> (*)(const QUrl& url, float volume);
inline constexpr char kPlayerFactorySymbol[] = "velmora_create_player";

// A player of one stream address, as its owner (the stream controller, the
// tools) sees it. An audio address plays in Streamer, in the engine module
// with FFmpeg and the sound library, which the window program loads only
// when a station first plays: linked in, those libraries (well over a
// hundred with their own dependencies) cost every launch about a hundred
// milliseconds and several megabytes before the window can show. A web-only
// station's page needs neither: WebPagePlayer, in the core, plays it in a
// window.
class Player {
 public:
  enum State : int32_t {
    kStopped = 0,
    kStopping = 1,
    kConnecting = 2,
    kPlaying = 3,
    kFailed = 5,
    kCreated = 6,
  };
  // Observers run synchronously on the thread that changed the state, with
  // the new state and the stop flag as it is at that moment.
  using StateObserver = std::function<void(int32_t state, bool stopFlag)>;

  virtual ~Player() = default;

  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void setVolume(float volume) = 0;
  virtual float volume() const = 0;
  virtual QUrl url() const = 0;
  virtual int32_t state() const = 0;
  // True while the player's own threads still run.
  virtual bool threadsRunning() const = 0;
  virtual int addStateObserver(StateObserver observer) = 0;
  virtual void removeStateObserver(int id) = 0;
  // The last bytes of the stream this player received (empty for a web page).
  virtual QByteArray receivedTail() const = 0;
  // Before start(): this connection takes up the stream after `tail`, what
  // the last connection to the same address received, so that what the
  // server sends again is not heard twice.
  virtual void resumeAfter(QByteArray tail) = 0;
  // Before start(): hold this much audio queued ahead of the listener
  // before the first sound, and so for as long as it plays, to cover a
  // drop that long (0: what arrives at once, a live server's burst).
  virtual void keepAhead(double seconds) { (void)seconds; }
  // Before start(): whether a connection lost while playing is replaced
  // unheard, within the player. While the replacement is under way and
  // the audio held ahead has played, the player is in kConnecting again,
  // and back in kPlaying when audio flows.
  virtual void setReconnectInPlace(bool on) { (void)on; }
  // What the station says plays now (an ICY StreamTitle, a chained Ogg
  // stream's comments), as the stream's own bytes: the owner decodes them.
  // Called on one of the player's threads at each change.
  using TitleObserver = std::function<void(const QByteArray& title)>;
  // Before start(). A player that hears no titles (a web page) never calls it.
  virtual void setTitleObserver(TitleObserver observer) { (void)observer; }

  // Records what this player receives from now on, until the recording is
  // stopped; null when it cannot: a web page records nothing (*failure
  // untouched), and a folder that cannot be made or written says so in
  // *failure.
  virtual std::shared_ptr<Recording> record(const Recording::Options& options,
                                            Recording::Failure* failure) {
    (void)options;
    (void)failure;
    return nullptr;
  }
  // Before start(): a recording an earlier player of the same station began
  // goes on with this one's audio (joined as its playback is).
  virtual void continueRecording(std::shared_ptr<Recording> recording) { (void)recording; }

  // A new audio player from the engine, which is loaded first if need be
  // (waiting for a load preloadEngine() began). Null when the engine cannot
  // be loaded; engineError() says why.
  static std::shared_ptr<Player> create(const QUrl& url, float volume);
  // Starts loading the engine on a thread of its own, once; later calls do nothing.
  static void preloadEngine();
  // Why the engine could not be loaded; empty while it loads, once it has
  // loaded, or when no load was asked for.
  static QString engineError();
  // A program linked with the engine (the tools, the tests) names its entry
  // point here, before the first play. Otherwise only a symbol lookup finds
  // it, and a linker that drops libraries no symbol is taken from (Debian's
  // default in optimised builds) leaves the program with no engine at all.
  static void useLinkedEngine(PlayerFactory factory);
};

}  // namespace velmora
