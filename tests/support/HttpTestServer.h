#pragma once

#include <QByteArray>
#include <QMap>
#include <QRegularExpression>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace velmora::test {

// A real HTTP server on loopback for download tests, with a few routes that
// behave like the servers stations really use:
//   /redirect/N      N redirects (302) then the body "final"
//   /gzip, /deflate  a compressed body ("compressed playlist http://z/1")
//   /auth            always 401 with a Basic challenge
//   /stall           headers never come
//   /audio           audio/mpeg, streamed without end
// plus any body registered with serve(). Every request's headers are kept.
class HttpTestServer {
 public:
  HttpTestServer();
  ~HttpTestServer();

  // `delayMs`: the answer comes that much later (a slow server).
  void serve(const QString& path, const QByteArray& body,
             const QByteArray& contentType = "text/plain", int status = 200, int delayMs = 0);
  // Answers `path` with a redirect to `location`.
  void redirect(const QString& path, const QString& location, int status = 302);
  // Answers every method on `path` (a regex) with a JSON body.
  void json(const QString& path, const QByteArray& body, int status = 200,
            const QByteArray& contentType = "application/json");

  QString url(const QString& path) const;
  int port() const { return port_; }

  struct Seen {
    QString method;
    QString path;
    QString target;  // path and query as sent
    QString host;
    QMap<QString, QByteArray> form;  // multipart fields
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;
  };
  std::vector<Seen> requests() const;
  int count(const QString& path) const;

 private:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  struct Route {
    std::string method;
    QRegularExpression path;  // the whole path
    Handler handler;
  };
  void add(const std::string& method, const std::string& path, Handler handler);
  // Answers from the routes added since the server started.
  void dispatch(const httplib::Request& req, httplib::Response& res);
  void record(const httplib::Request& req);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;  // guarded by mutex_
  // The server library's own routes may not change while it serves, and
  // tests add theirs at any time: they live here, first added first matched.
  std::vector<Route> routes_;  // guarded by mutex_
};

}  // namespace velmora::test
