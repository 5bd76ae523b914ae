// A loopback HTTP proxy in front of a real service that records every
// request it passes on, so a test can count what a client sent and when.
#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace velmora::test {

class RecordingProxy {
 public:
  explicit RecordingProxy(int targetPort);
  ~RecordingProxy();

  // The proxy's base address, "http://127.0.0.1:PORT/".
  QString url() const;

  struct Seen {
    QString method;
    QString path;
    std::chrono::steady_clock::time_point at;
    int status = 0;  // the service's answer; 502 when it gave none
  };
  std::vector<Seen> requests() const;
  // Requests whose path starts with `prefix`.
  std::vector<Seen> matching(const QString& prefix) const;
  // Holds the answers to requests whose path starts with `prefix` this long.
  void delay(const QString& prefix, int ms);

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  int targetPort_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;  // guarded by mutex_
  QString delayPrefix_;     // guarded by mutex_
  int delayMs_ = 0;         // guarded by mutex_
};

}  // namespace velmora::test
