#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/AudioQueue.h"
#include "player/PacketQueue.h"
#include "player/Player.h"
#include "player/StateObservers.h"
#include "player/StreamDecoder.h"
#include "player/StreamInput.h"
#include "player/StreamOutput.h"
#include "player/StreamReader.h"
#include "player/StreamerTiming.h"

namespace velmora {

// Plays one stream address: FFmpeg opens and decodes it on the player's own
// threads and an AudioQueue plays the PCM. Everything it has to say is its
// `state`. (A web-only station's page plays in WebPagePlayer, in the core.)
//
// Threads: start(), stop() and setVolume() come from the owner's thread
// (stop() from any thread) and never wait for the player's own threads or
// the sound server. The work is done in three stages, each owning its
// state (and the lock over it), on the player's two threads:
// - the input (StreamReader): the start thread opens the connection and
//   the demuxer, then the reader thread fills the packet queue;
// - the decoder (StreamDecoder), which empties the packet queue into the
//   output's buffers on the start thread, under the output's lock;
// - the output (StreamOutput): the start thread primes and runs the output
//   queue's callbacks, the stall check and the watchdog.
// Both threads hold the player alive while they run. The player itself
// keeps its state, its stop flag and its observers.
//
// An input that ends (a closed connection, a body of known length, an HLS
// list that stops) or stalls is a failure (state 5), reported once the
// audio already received has played; while that audio plays, the input
// tries to replace the connection unheard (see StreamInput).
//
// It lives in the engine module (see Player.h).
class Streamer : public Player, public std::enable_shared_from_this<Streamer> {
 public:
  using Timing = StreamerTiming;

  static constexpr int kReadAheadBytes = StreamReader::kReadAheadBytes;
  static constexpr uint32_t kBufferBytes = StreamOutput::kBufferBytes;
  static constexpr int kBufferCount = StreamOutput::kBufferCount;

  static std::shared_ptr<Streamer> create(const QUrl& url, float volume, Timing timing = {});
  ~Streamer() override;

  void start() override;
  void stop() override;

  void setVolume(float volume) override;
  float volume() const override { return output_.volume(); }
  QUrl url() const override { return url_; }
  int32_t state() const override { return state_.load(); }
  bool stopDecoder() const { return stopFlag_.load(); }
  bool downloaderActive() const { return reader_.active(); }
  QByteArray receivedTail() const override;
  void resumeAfter(QByteArray tail) override { resumeAfter_ = std::move(tail); }
  void keepAhead(double seconds) override { leadUs_ = int64_t(seconds * 1e6); }
  void setReconnectInPlace(bool on) override { reader_.reconnectInPlace(on); }
  void setTitleObserver(TitleObserver observer) override { titleObserver_ = std::move(observer); }
  std::shared_ptr<Recording> record(const Recording::Options& options,
                                    Recording::Failure* failure) override;
  void continueRecording(std::shared_ptr<Recording> recording) override;
  // The last title the station announced (tools, tests).
  QByteArray title() const;
  // Bytes of this stream skipped as heard before.
  qsizetype skippedBytes() const;
  // Connections replaced in place, unheard (see StreamInput).
  int resumedInPlace() const { return reader_.resumes(); }
  // Compressed audio queued ahead of the output, in microseconds.
  int64_t queuedAheadUs() const { return packetQueue_.queuedUs(); }
  // True while the start thread or the reader thread still runs.
  bool threadsRunning() const override { return startThreadActive_.load() || reader_.active(); }

  // An observer removed while another thread is notifying may still see
  // that one call.
  int addStateObserver(StateObserver observer) override;
  void removeStateObserver(int id) override;

  // The addresses the start sequence asked FFmpeg to open, in order.
  QStringList openedAddresses() const;

 private:
  Streamer(const QUrl& url, float volume, Timing timing);

  void startInternal();
  // From the reader, once a packet is queued: buffers that wait for one
  // are filled on the start thread's run loop.
  void refillStarvedLater();
  void announceTitle(const QByteArray& title);

  void setState(int32_t state);
  // State 5 first, then the stop flag, so observers of the 5 see the flag clear.
  void fail();
  // Between 3 and 2 while a lost connection is replaced (see Player).
  void waitForConnection(bool waiting);

  const QUrl url_;
  QByteArray resumeAfter_;       // set before start()
  int64_t leadUs_ = 0;           // set before start()
  TitleObserver titleObserver_;  // set before start()

  std::atomic<int32_t> state_{kCreated};
  std::atomic<bool> stopFlag_{false};
  std::atomic<bool> startThreadActive_{false};

  // Orders "set stop flag + state 1" against "check stop flag + state 3/5".
  std::recursive_mutex transitionMutex_;

  StateObservers observers_;
  // What the player has opened and heard, for the owner to read.
  mutable std::mutex textMutex_;
  QStringList openedAddresses_;  // guarded by textMutex_
  QByteArray title_;             // guarded by textMutex_

  // From the reader to the decoder; it has its own lock.
  PacketQueue packetQueue_;

  // The stages, after what they refer to. They go in the reverse order: the
  // output queue first, then the decoder, then the demuxer before the
  // input it reads from.
  StreamReader reader_;
  StreamDecoder decoder_;
  StreamOutput output_;
};

}  // namespace velmora
