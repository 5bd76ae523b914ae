#pragma once

#include <QByteArray>

#include <functional>
#include <memory>
#include <mutex>

#include "player/StreamJoin.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

namespace velmora {

// The bytes of one connection as the demuxer reads them: the network
// protocol underneath (http, mmsh, ...) opened with the player's limits,
// what a reconnect would play twice skipped, and the last of them kept for
// the next connection.
//
// Threads: open() and the destructor on the player's start thread; the
// demuxer reads through context() on whichever thread reads (the start
// thread while probing, then the reader); tail() from any thread.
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
    // The ICY StreamTitle a server puts between the audio, when it changes;
    // on the reading thread.
    std::function<void(const QByteArray& title)> icyTitle;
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
  // Reads the connection's first bytes until the join is found or cannot be
  // any more; leaves what is to play in pending_.
  int join();
  static void logUndecided(const AVProbeData& probe);
  // Hands on the connection's ICY title when its block changed.
  void checkIcyTitle();

  Options options_;               // immutable after open
  AVIOContext* inner_ = nullptr;  // the protocol's own context
  AVIOContext* outer_ = nullptr;  // ours, read by the demuxer
  bool joined_ = false;           // reading thread only
  QByteArray pending_;            // reading thread only: joined bytes not yet read
  qsizetype pendingPos_ = 0;      // reading thread only
  QByteArray icyBlock_;           // reading thread only: the last ICY block seen
  qsizetype received_ = 0;        // reading thread only
  // The protocol's next bytes, counted.
  int readInner(uint8_t* buffer, int size);
  mutable std::mutex tailMutex_;
  ByteTail tail_;          // guarded by tailMutex_
  qsizetype skipped_ = 0;  // guarded by tailMutex_
};

}  // namespace velmora
