#pragma once

#include <QByteArray>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "player/StreamJoin.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

namespace velmora {

// The bytes of one stream as the demuxer reads them: the network protocol
// underneath (http, mmsh, ...) opened with the player's limits, what a
// reconnect would play twice skipped, and the last of them kept for the
// next connection.
//
// Once resumable, a connection that closes or resets, or goes quiet while
// audio is still queued ahead of the listener, is replaced in place: the
// same address is opened again at once, and again every moment until it
// answers (or the player gives up), and the new connection is joined onto
// what was read (see StreamJoin). The demuxer reads on as if nothing
// happened, and the listener hears nothing when the station is back before
// the queued audio has played. A server's burst is what makes the join.
// Without an overlap (no burst, or a drop longer than it) what was missed
// is lost: a stream of self-contained frames (MP3, ADTS) plays on from
// where the new connection starts; any other input ends, and the owner
// reconnects as for any drop.
//
// Threads: open() and the destructor on the player's start thread; the
// demuxer reads through context() on whichever thread reads (the start
// thread while probing, then the reader); tail(), skippedBytes() and
// resumes() from any thread; setResumable() before the reader starts.
class StreamInput {
 public:
  // What a protocol may be: the ones stations use, and what HLS needs.
  // Never file, pipe, subfile, concat or data: a playlist from the internet
  // must not make the player read local files.
  static constexpr char kProtocols[] = "http,https,tls,tcp,httpproxy,mmsh,mmst,hls,crypto";

  struct Options {
    AVIOInterruptCB interrupt{};  // polled by every blocking read
    int64_t readTimeoutUs = 10'000'000;
    // What the last connection to this address received; its repeat at the
    // start of this one is skipped (see StreamJoin).
    QByteArray resumeAfter;
    // How long after the first byte the join is looked for: a burst of old
    // audio comes at network speed, live audio at its own pace.
    int joinWindowMs = 1500;
    // The ICY StreamTitle a server puts between the audio, when it changes,
    // and where in the bytes the demuxer reads it begins; on the reading
    // thread.
    std::function<void(const QByteArray& title, int64_t at)> icyTitle;
    // Whether audio is still queued ahead of the listener: only then does
    // a quiet connection count as lost. On the reading thread. Without it
    // the input never resumes in place.
    std::function<bool()> audioQueued;
    // Nothing received this long while audio is queued: the connection is
    // taken for dead and replaced (a network that went away sends no reset).
    int quietMs = 1500;
    // The pause between attempts to open the address again.
    int retryMs = 250;
  };

  // Null, with FFmpeg's error in *error, when the address does not open.
  static std::unique_ptr<StreamInput> open(const QByteArray& url, const Options& options,
                                           int* error);
  ~StreamInput();
  StreamInput(const StreamInput&) = delete;
  StreamInput& operator=(const StreamInput&) = delete;

  // For AVFormatContext::pb (a custom context: the demuxer never closes it).
  AVIOContext* context() const { return outer_; }
  // The last bytes handed to the demuxer (at most ByteTail::kCapacity).
  QByteArray tail() const;
  // Bytes of the connection skipped as heard before (tests, tools).
  qsizetype skippedBytes() const;
  // From now on a lost connection is replaced in place (see above); for
  // the stream formats a byte join suits (not HLS, whose list is no audio).
  // `splice`: the frames resynchronise wherever a new connection starts.
  void setResumable(bool splice) {
    splice_ = splice;
    resumable_.store(options_.audioQueued != nullptr);
  }
  // Connections replaced in place so far.
  int resumes() const { return resumes_.load(); }
  // True while a lost connection is being replaced.
  bool resuming() const { return resuming_.load(); }

  // Reads ahead (the bytes are read again through context()) until the
  // container is known, as FFmpeg finds it for an input of its own: by the
  // bytes and the address, at growing sizes up to `maxBytes`; when they do
  // not tell, by the Content-Type the server sent too. Null when nothing
  // fits; *error then says why reading stopped, if it did.
  const AVInputFormat* probeFormat(const QByteArray& url, int maxBytes, int* error);
  // The file name extension of a Content-Type's audio ("mp3" for
  // "audio/mpeg"), or empty.
  static QByteArray extensionForContentType(const QByteArray& contentType);
  // Bytes received from the network so far (what a failure report tells).
  qsizetype receivedBytes() const { return received_; }

  // The title in an ICY metadata block ("StreamTitle='...';StreamUrl=...;"),
  // its bytes as sent; empty when it names none.
  static QByteArray icyStreamTitle(QByteArrayView block);

 private:
  explicit StreamInput(Options options) : options_(std::move(options)) {}
  static int read(void* opaque, uint8_t* buffer, int size);
  int readJoined(uint8_t* buffer, int size);
  // Reads the connection's first bytes until the join onto `tail` is found
  // or cannot be any more; leaves what is to play in pending_, which is
  // all of them when no join was found. `inPlace`: the demuxer has read
  // the tail itself, so a header the server repeats is not played again.
  // True when a join was found; *repeatOnly when all the connection
  // brought had been read before it ended.
  bool join(const QByteArray& tail, bool inPlace, int* status, bool* repeatOnly = nullptr);
  // Opens the address (again) into inner_, replacing the connection there.
  int openInner();
  // The connection was lost with `error`: replaced and joined in place
  // while audio is queued. True when pending_ holds what plays next.
  bool resume(int error);
  // The player's interrupt, and the quiet check while resumable.
  static int interrupt(void* opaque);
  bool playerInterrupted() const;
  static void logUndecided(const AVProbeData& probe);
  // Hands on the connection's ICY title when its block changed; the bytes
  // from `at` on came after it.
  void checkIcyTitle(int64_t at);

  Options options_;               // immutable after open
  QByteArray url_;                // immutable after open
  AVIOContext* inner_ = nullptr;  // the protocol's own context
  AVIOContext* outer_ = nullptr;  // ours, read by the demuxer
  bool joined_ = false;           // reading thread only
  QByteArray pending_;            // reading thread only: joined bytes not yet read
  qsizetype pendingPos_ = 0;      // reading thread only
  QByteArray icyBlock_;           // reading thread only: the last ICY block seen
  qsizetype received_ = 0;        // reading thread only
  int64_t delivered_ = 0;         // reading thread only: bytes handed to the demuxer
  std::atomic<bool> resumable_{false};
  bool splice_ = false;                 // set with resumable_
  std::atomic<int64_t> lastByteMs_{0};  // steady clock; reading thread (and its interrupt)
  bool quietAbort_ = false;             // reading thread: the quiet check broke a read off
  std::atomic<int> resumes_{0};
  std::atomic<bool> resuming_{false};
  // The protocol's next bytes, counted.
  int readInner(uint8_t* buffer, int size);
  mutable std::mutex tailMutex_;
  ByteTail tail_;          // guarded by tailMutex_
  qsizetype skipped_ = 0;  // guarded by tailMutex_
};

}  // namespace velmora
