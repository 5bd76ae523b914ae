#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "player/PacketQueue.h"
#include "player/StreamInput.h"
#include "player/StreamerTiming.h"

struct AVFormatContext;
struct AVCodecParameters;
struct AVPacket;

namespace velmora {

class StreamRecorder;

// A player's input and demuxer: the connection (a StreamInput) and the
// demuxer on it, opened within the open deadline; then the reader, which
// moves the audio packets into the packet queue until the input ends and
// keeps the time of the last one, which is what the stall check goes by.
//
// Threads: open(), findAudioStream() and prepareToRun() on the player's
// start thread, before the reader thread starts; run() is the reader
// thread; the destructor once both have ended. ended(), stalled(),
// active(), tail() and skippedBytes() from any thread. The hooks run on the
// thread that reads: `fail` from FFmpeg's interrupt check (the start thread
// while opening, then the reader), `title` as the bytes are read, and
// `packetQueued` on the reader thread.
//
// Locks: inputMutex_ guards input_; the packet queue has its own.
class StreamReader {
 public:
  static constexpr int kReadAheadBytes = 163841;  // the reader pauses at this many queued bytes
  // ... unless the lead asked for needs more: then at that lead and this much.
  static constexpr int64_t kExtraAheadUs = 5'000'000;

  struct Hooks {
    // A blocking read or open was broken off: the player stopped, or the
    // open ran past its deadline.
    std::function<void()> fail;
    // A title the station announced (an ICY StreamTitle, the tags).
    std::function<void(const QByteArray& title)> title;
    // An audio packet went into the queue.
    std::function<void()> packetQueued;
  };

  // `state` and `stopFlag` are the player's; the reader only reads them.
  StreamReader(const StreamerTiming& timing, const std::atomic<int32_t>& state,
               const std::atomic<bool>& stopFlag, PacketQueue& packets, Hooks hooks);
  ~StreamReader();
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // Opens the input and the demuxer on it, broken off once the open
  // deadline passes; false when either fails. `resumeAfter`: what the last
  // connection received (see StreamInput::Options).
  bool open(const QString& address, const QByteArray& resumeAfter);
  // Reads the stream info and takes the first audio stream, announcing its
  // tags' title; false when there is none.
  bool findAudioStream();
  // The audio stream's parameters, once findAudioStream() found it.
  const AVCodecParameters* audioParameters() const;

  // Just before the reader thread starts: a stall counts from here, and
  // active() is true from here.
  void prepareToRun();
  // The reader thread.
  void run();

  // True while the reader thread runs (and from prepareToRun()).
  bool active() const { return active_.load(); }
  // The reader met the end of the input, or an error.
  bool ended() const { return inputEnded_.load(); }
  // No audio packet came for longer than the stall time, at `nowMs` (steady clock).
  bool stalled(int64_t nowMs) const {
    return nowMs - lastPacketMs_.load() > int64_t(timing_.stallSeconds * 1000);
  }

  QByteArray tail() const;
  qsizetype skippedBytes() const;
  // Connections the input replaced in place.
  int resumes() const;
  // True while the input replaces a lost connection.
  bool resuming() const;
  // Before open(): whether a lost connection may be replaced in place.
  void reconnectInPlace(bool on) { resumeInPlace_ = on; }
  // Before the reader starts: the audio to hold queued ahead (0: what
  // arrives; a live server's burst).
  void keepAhead(int64_t us) { leadUs_ = us; }
  // From now on each audio packet read, and each title where it begins,
  // goes to `recorder` too (null: no more). Any thread.
  void recordInto(std::shared_ptr<StreamRecorder> recorder);

 private:
  bool openInput(const QByteArray& address, const QByteArray& resumeAfter);
  int64_t packetDurationUs(const AVPacket* packet) const;
  // The title in the demuxer's tags (a chained Ogg stream's comments), when
  // they changed.
  void checkTagTitle(bool force);
  static int interruptCallback(void* opaque);

  const StreamerTiming timing_;
  const std::atomic<int32_t>& state_;
  const std::atomic<bool>& stopFlag_;
  PacketQueue& packets_;
  const Hooks hooks_;

  // A title the recording has yet to get: where it begins in the bytes
  // the demuxer reads (-1: at the next packet). The reading threads'.
  QByteArray recordTitle_;
  int64_t recordTitleAt_ = -1;
  bool recordTitlePending_ = false;
  void titleRead(const QByteArray& title, int64_t at);
  // Hands the packet to the recording, after the title that begins before it.
  void record(const AVPacket* packet);
  std::mutex recorderMutex_;
  std::shared_ptr<StreamRecorder> recorder_;  // guarded by recorderMutex_

  std::atomic<bool> active_{false};
  std::atomic<int64_t> lastPacketMs_{0};    // steady clock: the reader's last audio packet
  std::atomic<bool> inputEnded_{false};     // the reader met the end of the input, or an error
  std::atomic<int64_t> openDeadlineMs_{0};  // steady clock; 0 when not armed
  QByteArray tagTitle_;        // the reading threads' (one at a time): the tags' last title
  int64_t leadUs_ = 0;         // set before the reader starts
  bool resumeInPlace_ = true;  // set before open()

  mutable std::mutex inputMutex_;       // orders input_'s one write against tail readers
  std::unique_ptr<StreamInput> input_;  // written once by the start thread; guarded by inputMutex_

  // Written by the start thread before the reader starts; read-only after.
  AVFormatContext* formatContext_ = nullptr;
  int audioStream_ = -1;
};

}  // namespace velmora
