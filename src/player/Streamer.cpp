/*
 * Takes one stream from its address to sound on two detached threads. start() launches the first,
 * which opens the input, starts the second to read packets, then runs the output until it ends.
 * The stages share the packet queue and the stop flag, and report failures, titles and lost
 * connections through callbacks set in the constructor. Since stop() may come from another thread
 * meanwhile, transitionMutex_ keeps a late report from undoing it.
 */
#include "player/Streamer.h"

#include "player/StreamRecorder.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <chrono>
#include <thread>

#include "platform/RunLoop.h"
#include "platform/SteadyClock.h"

namespace velmora {

std::shared_ptr<Streamer> Streamer::create(const QUrl& url, float volume, Timing timing) {
  static std::once_flag networkInit;
  std::call_once(networkInit, [] { avformat_network_init(); });
  // The constructor is private, which std::make_shared could not reach. The player must live in a
  // shared_ptr because start() calls shared_from_this().
  return std::shared_ptr<Streamer>(new Streamer(url, volume, timing));
}

Streamer::Streamer(const QUrl& url, float volume, Timing timing)
    : url_(url),
      reader_(timing, state_, stopFlag_, packetQueue_,
              {.fail = [this] { fail(); },
               .title = [this](const QByteArray& title) { announceTitle(title); },
               .packetQueued = [this] { refillStarvedLater(); }}),
      decoder_(packetQueue_, state_),
      output_(timing, volume, stopFlag_, decoder_, reader_, packetQueue_,
              {.fail = [this] { fail(); },
               .stop =
                   [this] {
                     stop();
                     stopFlag_.store(true);
                   },
               .waiting = [this](bool waiting) { waitForConnection(waiting); }}) {}

Streamer::~Streamer() {
  const int32_t s = state_.load();
  if (s == kConnecting || s == kPlaying) stop();
  // Both threads hold the player, so neither runs any more. The stages go
  // next, in the order the header gives.
}

void Streamer::setState(int32_t state) {
  // The exchange makes compare and set one step: when two threads set the same state, one of them
  // tells the observers.
  if (state_.exchange(state) == state) return;
  observers_.tell(state, stopFlag_);
}

void Streamer::fail() {
  // Observers are told with this lock held. It is recursive, so one that calls stop() from its
  // callback does not deadlock.
  std::lock_guard lock(transitionMutex_);
  setState(kFailed);
  stopFlag_.store(true);
}

void Streamer::waitForConnection(bool waiting) {
  std::lock_guard lock(transitionMutex_);
  // Once the stop flag is up, a late report from the output must not move the state back to
  // connecting or playing.
  if (stopFlag_.load()) return;
  if (waiting && state_.load() == kPlaying) setState(kConnecting);
  if (!waiting && state_.load() == kConnecting) setState(kPlaying);
}

int Streamer::addStateObserver(StateObserver observer) {
  return observers_.add(std::move(observer));
}

void Streamer::removeStateObserver(int id) { observers_.remove(id); }

QByteArray Streamer::title() const {
  std::lock_guard lock(textMutex_);
  return title_;
}

std::shared_ptr<Recording> Streamer::record(const Recording::Options& options,
                                            Recording::Failure* failure) {
  std::shared_ptr<StreamRecorder> recorder = StreamRecorder::create(options, failure);
  // Without a recorder the reader is left as it was, and the caller gets null with the reason in
  // *failure.
  if (recorder) reader_.recordInto(recorder);
  return recorder;
}

void Streamer::continueRecording(std::shared_ptr<Recording> recording) {
  // Only the engine makes recordings.
  reader_.recordInto(std::dynamic_pointer_cast<StreamRecorder>(std::move(recording)));
}

void Streamer::announceTitle(const QByteArray& title) {
  {
    std::lock_guard lock(textMutex_);
    if (title == title_) return;
    title_ = title;
  }
  // Called after textMutex_ is released, so the observer may call title() itself.
  if (titleObserver_) titleObserver_(title);
}

QStringList Streamer::openedAddresses() const {
  std::lock_guard lock(textMutex_);
  return openedAddresses_;
}

void Streamer::setVolume(float volume) { output_.setVolume(volume); }

void Streamer::start() {
  // Raised before the thread exists, so threadsRunning() is already true when start() returns.
  startThreadActive_.store(true);
  std::thread([self = shared_from_this()] {
    self->startInternal();
    self->startThreadActive_.store(false);
  }).detach();
}

void Streamer::stop() {
  {
    // The flag and the state change under one lock, which is released before the output is torn
    // down.
    std::lock_guard lock(transitionMutex_);
    stopFlag_.store(true);
    setState(kStopping);
  }
  // Wakes the priming's wait for packets and the reader's waits.
  packetQueue_.signal();
  output_.teardownUnlessBusy();
  setState(kStopped);
}

QByteArray Streamer::receivedTail() const { return reader_.tail(); }

qsizetype Streamer::skippedBytes() const { return reader_.skippedBytes(); }

void Streamer::refillStarvedLater() {
  if (output_.starvedCount() > 0) {
    // Runs on the start thread. The weak pointer keeps a posted call from prolonging the player's
    // life; if the player is gone, the call does nothing.
    output_.runLoop()->post([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->output_.refillStarved();
    });
  }
}

void Streamer::startInternal() {
  // Set before the reader thread starts, because refillStarvedLater() posts to this loop from
  // there.
  output_.useRunLoop(RunLoop::current());
  setState(kConnecting);

  // Built from the address as given, every occurrence replaced.
  QString address = url_.toString(QUrl::FullyEncoded);
  address.replace(QLatin1String("mms://"), QLatin1String("mmsh://"));
  for (int attempt = 1;; ++attempt) {
    if (!url_.isValid() || url_.isEmpty()) {
      fail();
      return;
    }
    {
      std::lock_guard lock(textMutex_);
      openedAddresses_ << address;
    }
    if (reader_.open(address, resumeAfter_)) break;
    if (attempt == 2 || stopFlag_.load()) {
      fail();
      return;
    }
    address = url_.toString(QUrl::FullyEncoded);
    address.replace(QLatin1String("mms://"), QLatin1String("mmst://"));
    address.replace(QLatin1String("http://"), QLatin1String("mmsh://"));
  }

  if (!reader_.findAudioStream() || !decoder_.open(reader_.audioParameters())) {
    fail();
    return;
  }
  // A stop during the open ends here quietly, before a reader thread exists.
  if (stopFlag_.load()) return;

  reader_.keepAhead(leadUs_);
  reader_.prepareToRun();
  std::thread([self = shared_from_this()] { self->reader_.run(); }).detach();

  // A lead longer than the burst brings is waited for before the first
  // sound (what came plays at once when the input ends or stalls first).
  while (leadUs_ > 0 && packetQueue_.queuedUs() < leadUs_ && !stopFlag_.load() &&
         !reader_.ended() && !reader_.stalled(steadyMs()))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  // A stop or failure during the wait for the lead has changed the flag or the state, so the check
  // refuses and kPlaying is never announced over it.
  const bool playing = output_.start(decoder_.format(), transitionMutex_, [this] {
    if (stopFlag_.load() || state_.load() != kConnecting) return false;
    setState(kPlaying);
    return true;
  });
  if (!playing) return;

  output_.run();
  output_.runFinal();
  stopFlag_.store(true);
  // A player that ended on its own (a stall, the input's end) was never
  // stopped: its output queue ends with its start thread.
  output_.teardown();
}

}  // namespace velmora
