#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>

namespace velmora::test {

// A loopback HTTP server for the faults real servers will not produce on
// demand. Every connection gets `headers` and the first `prefixBytes` of
// `body`, then what `after` says.
class FaultServer {
 public:
  enum class After {
    Hold,   // keep the connection open, send nothing more (a stall)
    Reset,  // drop the connection with a TCP reset
    Close,  // close it cleanly
  };
  enum class Mode {
    Serve,
    NeverAccept,  // listen, but never answer (connects hang in the backlog)
  };

  struct Options {
    Mode mode = Mode::Serve;
    QByteArray contentType = "application/octet-stream";
    QByteArray body;
    qsizetype prefixBytes = -1;  // -1: the whole body
    int delayBeforeAfterMs = 0;  // time between the prefix and `after`
    After after = After::Close;
    bool declareLength = false;  // announce the whole body's length, send the prefix
  };

  explicit FaultServer(Options options);
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  QString url(const QString& path = QStringLiteral("/stream")) const;
  int port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  void run();

  Options options_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> quit_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace velmora::test
