// A live radio station on loopback, as Icecast serves one, with the faults
// real servers will not make on demand. The programme runs on the wall clock
// from the server's start: every listener hears "now". A new listener first
// gets a burst of the most recent bytes (Icecast sends 64 KiB by default),
// then the stream at its own pace. What each connection does is planned:
// serve for a while, then end a declared body, stall, close or reset; and
// connections may be refused for a time after a fault.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::test {

class LiveStreamServer {
 public:
  enum class End {
    Never,         // serve until the listener goes
    DeclaredBody,  // announce a Content-Length and send exactly that much
    Stall,         // keep the connection open, send nothing more
    Close,         // close it cleanly
    Reset,         // drop it with a TCP reset
  };
  struct Step {
    double seconds = 0;  // of live audio after the burst
    End end = End::Never;
    double refuseAfterSeconds = 0;  // then refuse new connections this long
  };
  struct Options {
    QByteArray programme;        // the station's bytes, looped
    int bytesPerSecond = 16000;  // 128 kbit/s
    int burstBytes = 64 * 1024;
    int firstBurstBytes = -1;  // the first connection's, when not burstBytes
    QByteArray contentType = "audio/mpeg";
    QString path = QStringLiteral("/live.mp3");  // the station's address on the server
    std::vector<Step> plan;                      // one step per connection; later ones never end
    double onAirSeconds = 0;  // how long the programme has run when the server starts
    // ICY metadata for a listener that asks for it: a block every this many
    // audio bytes (0: none), naming the title of the programme bytes after
    // it: the last of `titles` that begins at or before them.
    int icyMetaInt = 0;
    struct Title {
      int64_t from;  // programme bytes since the start (not looped)
      QByteArray text;
    };
    std::vector<Title> titles;
  };

  explicit LiveStreamServer(Options options);
  ~LiveStreamServer();
  LiveStreamServer(const LiveStreamServer&) = delete;
  LiveStreamServer& operator=(const LiveStreamServer&) = delete;

  QString url() const;
  int connections() const { return connections_.load(); }  // served, not refused
  int refused() const { return refused_.load(); }
  // Ends a refusal now, as a network that comes back does.
  void acceptAgain();
  // When a connection last met its planned end (stall, close, reset, end
  // of body); the epoch before any has.
  std::chrono::steady_clock::time_point faultAt() const {
    std::lock_guard lock(mutex_);
    return faultAt_;
  }

  // A programme of `seconds`: a sine sweeping from 200 Hz up by 20 Hz a
  // second, as 128 kbit/s MP3, so a stretch heard twice shows as a pitch
  // that falls.
  static QByteArray sweepMp3(int seconds);
  static double sweepHzAt(double seconds) { return 200 + 20 * seconds; }

 private:
  void acceptLoop();
  void serve(int fd, Step step, int burstBytes);
  int64_t position() const;  // programme bytes since the start

  Options options_;
  int listenFd_ = -1;
  int port_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<bool> quit_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> refused_{0};
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point faultAt_{};      // guarded by mutex_
  std::chrono::steady_clock::time_point refuseUntil_{};  // guarded by mutex_
  std::vector<std::thread> threads_;                     // accept thread's
  std::thread acceptThread_;
};

}  // namespace velmora::test
