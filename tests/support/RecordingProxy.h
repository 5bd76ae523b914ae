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
  // Requests that have reached the proxy, answered or not, in order.
  std::vector<Seen> arrived() const;
  // Holds the service's answers to requests whose path starts with `prefix`
  // (and whose method is `method`, unless empty) this long: the service
  // has acted on the request, the client does not know yet.
  void delay(const QString& prefix, int ms, const QString& method = {});
  // The next `count` requests whose path starts with `prefix` get `status`
  // with the directory's JSON error, from the proxy: the service never
  // sees them (a directory overloaded, a gateway in trouble).
  void refuse(const QString& prefix, int status, int count);
  // The network goes away: connections to the proxy are refused until it
  // comes back, on the same port.
  void setOffline(bool offline);

 private:
  void listen();

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  int targetPort_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;     // guarded by mutex_
  std::vector<Seen> arrived_;  // guarded by mutex_
  QString delayPrefix_;        // guarded by mutex_
  QString delayMethod_;        // guarded by mutex_
  int delayMs_ = 0;            // guarded by mutex_
  QString refusePrefix_;       // guarded by mutex_
  int refuseStatus_ = 0;       // guarded by mutex_
  int refuseCount_ = 0;        // guarded by mutex_
  bool offline_ = false;       // test thread only
};

}  // namespace velmora::test
