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
#include "player/StreamInput.h"
#include "player/WebPlayerHost.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVCodec;
struct AVFrame;
struct SwrContext;

namespace velmora {

class RunLoop;
class Stream;
class WebPlayerWindow;

// The waits of a player's start sequence; tests shorten them.
struct StreamerTiming {
  double openDeadlineSeconds = 40;  // an open running longer is aborted
  int64_t watchdogSeconds = 26;     // no buffer callback for this long stops the player
  double sliceSeconds = 0.25;       // watchdog wake-up interval
  double finalRunSeconds = 1.0;     // run loop after the watchdog ends
  // No packet for this long while the output has run dry: the stream has
  // stalled and the player fails. Long enough for a Wi-Fi hand-over or a
  // congested minute (the queued audio, a server's few-second burst, plays
  // meanwhile), far shorter than the watchdog, which only sees the output.
  double stallSeconds = 8;
  // A network read that brings nothing this long fails (the reader's view
  // of a stall, FFmpeg's rw_timeout).
  double readTimeoutSeconds = 10;
};

// Plays one stream address: FFmpeg opens and decodes it on the player's own
// threads and an AudioQueue plays the PCM, or, for a web stream, a web
// player window plays the page. Everything it has to say is its `state`.
//
// Threads: start(), stop() and setVolume() come from the owner's thread
// (stop() from any thread) and never wait for the player's own threads or
// the sound server; the start thread opens the input, primes and runs the
// output queue's callbacks, the stall check and the watchdog; the reader
// thread fills the packet queue. Both threads hold the player alive while
// they run.
//
// An input that ends (a closed connection, a body of known length, an HLS
// list that stops) or stalls is a failure (state 5), reported once the
// audio already received has played.
//
// It lives in the engine module (see Player.h), which is why the web player
// host comes as an argument: the module has no program-wide settings of
// its own.
class Streamer : public Player, public std::enable_shared_from_this<Streamer> {
 public:
  using Timing = StreamerTiming;

  static constexpr int kReadAheadBytes = 163841;  // the reader pauses at this many queued bytes
  static constexpr uint32_t kBufferBytes = 262144;
  static constexpr int kBufferCount = 3;

  // `webHost`: where a web stream's window opens; none, and it fails.
  static std::shared_ptr<Streamer> create(const QUrl& url, float volume,
                                          std::shared_ptr<const Stream> masterStream,
                                          Timing timing = {},
                                          WebPlayerHost* webHost = WebPlayerHost::shared());
  ~Streamer() override;

  void start() override;
  void stop() override;

  void setVolume(float volume) override;
  float volume() const override { return volume_.load(); }
  QUrl url() const override { return url_; }
  int32_t state() const override { return state_.load(); }
  bool stopDecoder() const { return stopFlag_.load(); }
  bool downloaderActive() const { return downloaderActive_.load(); }
  QByteArray receivedTail() const override;
  void resumeAfter(QByteArray tail) override { resumeAfter_ = std::move(tail); }
  void setTitleObserver(TitleObserver observer) override { titleObserver_ = std::move(observer); }
  // The last title the station announced (tools, tests).
  QByteArray title() const;
  // Bytes of this connection skipped as heard on the last one.
  qsizetype skippedBytes() const;
  // True while the start thread or the reader thread still runs.
  bool threadsRunning() const override {
    return startThreadActive_.load() || downloaderActive_.load();
  }

  // An observer removed while another thread is notifying may still see
  // that one call.
  int addStateObserver(StateObserver observer) override;
  void removeStateObserver(int id) override;

  // The addresses the start sequence asked FFmpeg to open, in order.
  QStringList openedAddresses() const;

 private:
  Streamer(const QUrl& url, float volume, std::shared_ptr<const Stream> masterStream, Timing timing,
           WebPlayerHost* webHost);

  void startWebStream();
  void startInternal();
  void downloader();
  // The output queue's callback, and its body (also called for priming).
  void onBufferReturned(AudioQueueBuffer* buffer);
  void handleBuffer(AudioQueueBuffer* buffer);
  // Decodes until one step yields samples: their byte count; 0 when no
  // packet is there yet (the buffer waits, see starved_); -1 to keep the
  // buffer out of circulation.
  int decodeInto(AudioQueueBuffer* buffer);
  // Buffers that waited for packets, filled now that packets came.
  void refillStarved();
  // The start thread's loop once the output plays: callbacks, the stall
  // check and the watchdog.
  void runOutput();
  bool primeBuffers();
  // Opens the input and the demuxer on it; false when either fails.
  bool openInput(const QByteArray& address);
  int convertFrame(AudioQueueBuffer* buffer);
  int dropLeadingSilence(AudioQueueBuffer* buffer, int bytes);
  void announceTitle(const QByteArray& title);
  // The title in the demuxer's tags (a chained Ogg stream's comments), when
  // they changed.
  void checkTagTitle(bool force);

  void setState(int32_t state);
  // State 5 first, then the stop flag, so observers of the 5 see the flag clear.
  void fail();
  void teardownQueue();  // lifecycleMutex_ held
  static int interruptCallback(void* opaque);

  const QUrl url_;
  QByteArray resumeAfter_;       // set before start()
  TitleObserver titleObserver_;  // set before start()
  const std::shared_ptr<const Stream> masterStream_;
  const Timing timing_;
  WebPlayerHost* const webHost_;  // not owned; outlives its players

  std::atomic<int32_t> state_{kCreated};
  std::atomic<bool> stopFlag_{false};
  std::atomic<bool> downloaderActive_{false};
  std::atomic<bool> startThreadActive_{false};
  std::atomic<float> volume_;
  std::atomic<int64_t> lastHandleBufferMs_{0};  // steady clock
  std::atomic<int64_t> lastPacketMs_{0};        // steady clock: the reader's last audio packet
  std::atomic<bool> inputEnded_{false};         // the reader met the end of the input, or an error
  std::atomic<int> starvedCount_{0};            // buffers waiting for packets
  std::atomic<int> retiredCount_{0};            // buffers out of circulation
  std::atomic<int64_t> openDeadlineMs_{0};      // steady clock; 0 when not armed

  // Orders "set stop flag + state 1" against "check stop flag + state 3/5".
  std::recursive_mutex transitionMutex_;

  mutable std::mutex observersMutex_;
  std::map<int, std::shared_ptr<StateObserver>> observers_;  // guarded by observersMutex_
  int nextObserverId_ = 1;                                   // guarded by observersMutex_
  QStringList openedAddresses_;                              // guarded by observersMutex_
  QByteArray title_;                                         // guarded by observersMutex_
  QByteArray tagTitle_;  // the reading threads' (one at a time): the tags' last title

  PacketQueue packetQueue_;

  mutable std::mutex inputMutex_;       // orders input_'s one write against tail readers
  std::unique_ptr<StreamInput> input_;  // written once by the start thread; guarded by inputMutex_

  // Written by the start thread before the reader starts; read-only after.
  AVFormatContext* formatContext_ = nullptr;
  int audioStream_ = -1;
  AVCodecContext* codecContext_ = nullptr;
  const AVCodec* codec_ = nullptr;
  AudioStreamDescription streamDesc_{};

  // Creating, priming and starting the output queue, the buffer callbacks
  // and the queue's teardown never overlap.
  std::mutex lifecycleMutex_;
  std::shared_ptr<AudioQueue> queue_;  // guarded by lifecycleMutex_ (+ queueRefMutex_ to write)
  AudioQueueBuffer* buffers_[kBufferCount] = {};  // guarded by lifecycleMutex_
  std::vector<AudioQueueBuffer*> starved_;        // guarded by lifecycleMutex_: wait for packets
  std::mutex queueRefMutex_;                      // lets setVolume reach the queue without waiting
  std::shared_ptr<RunLoop> runLoop_;              // start thread's

  // Decode position: buffer callbacks only (start thread).
  AVFrame* frame_ = nullptr;
  SwrContext* resampler_ = nullptr;
  int resamplerFormat_ = -1;
  int resamplerRate_ = 0;
  uint64_t resamplerLayoutHash_ = 0;
  bool packetPending_ = false;  // the decoder may still hold frames of the last packet
  // Until the first sounding frame: the decoder's lead-in zeros are dropped,
  // for at most half a second, so a station that is silent still starts.
  bool droppingLeadingSilence_ = true;
  int64_t droppedSilentFrames_ = 0;

  std::unique_ptr<WebPlayerWindow> webWindow_;  // owner's (GUI) thread
};

}  // namespace velmora
