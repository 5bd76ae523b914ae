/*
 * Runs an httplib server on a free loopback port in its own thread, answering from fixed routes
 * and from those a test adds. Requests outside the fixed routes go through dispatch(), which
 * searches routes_, while the logger passes requests to record() for the test to inspect. The
 * server's threads and the test share routes_ and seen_, both guarded by mutex_. stopping_ ends
 * the handlers that would otherwise run on, so that the destructor can join.
 */
#include "HttpTestServer.h"

#include <httplib.h>
#include <zlib.h>

#include <chrono>

namespace velmora::test {
namespace {

// windowBits 15: zlib ("deflate" as servers send it); 31: gzip.
std::string compress(const std::string& in, int windowBits) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  // deflateBound() is the worst case for this stream's settings, so a single deflate() with
  // Z_FINISH can write everything; the string is then cut to total_out.
  std::string out(deflateBound(&z, uLong(in.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

HttpTestServer::HttpTestServer() : server_(std::make_unique<httplib::Server>()) {
  auto& s = *server_;
  // Hooked into the server rather than into the handlers, so fixed and added routes are recorded
  // alike.
  s.set_logger([this](const httplib::Request& req, const httplib::Response&) { record(req); });
  // /redirect/3 goes through 2 and 1 to 0: three 302 answers, then "final". The body of each 302
  // differs from the last one, so a client that wrongly keeps it is noticed.
  s.Get(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.set_content("final", "text/plain");
    } else {
      res.status = 302;
      res.set_header("Location", "/redirect/" + std::to_string(n - 1));
      res.set_content("not this body", "text/plain");
    }
  });
  const std::string compressed = "compressed playlist http://z/1";
  s.Get("/gzip", [compressed](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    // A type the server library would not compress again on its own.
    res.set_content(compress(compressed, 31), "audio/x-mpegurl");
  });
  s.Get("/deflate", [compressed](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "deflate");
    res.set_content(compress(compressed, 15), "audio/x-mpegurl");
  });
  s.Get("/auth", [](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_header("WWW-Authenticate", "Basic realm=\"station\"");
    res.set_content("who are you", "text/plain");
  });
  // Sends nothing, not even a status line, until the destructor sets stopping_.
  s.Get("/stall", [this](const httplib::Request&, httplib::Response&) {
    while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  s.Get("/audio", [this](const httplib::Request&, httplib::Response& res) {
    // httplib calls the provider again as long as it returns true, so the stream has no end of its
    // own. With 4096 bytes after each 10 ms sleep it carries at most about 400 kB a second. A
    // failed write, as when the client has left, ends it too.
    res.set_chunked_content_provider("audio/mpeg", [this](size_t, httplib::DataSink& sink) {
      static const std::string frame(4096, '\xff');
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return !stopping_ && sink.write(frame.data(), frame.size());
    });
  });
  const auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
    this->dispatch(req, res);
  };
  // httplib takes the first pattern that matches in order of registration, so the catch-alls must
  // come last. A test's own GET route for /auth is therefore never reached, though a POST to /auth
  // does get to dispatch().
  s.Get(".*", dispatch);
  s.Post(".*", dispatch);
  s.Delete(".*", dispatch);
  // Binding happens before the thread starts, so port_ is known when the constructor returns. The
  // wait for is_running() matters as well: stop() has no effect on a server that is not yet
  // running.
  port_ = s.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpTestServer::~HttpTestServer() {
  // Set before the join, since the listening thread waits for its workers, and one inside /stall
  // or /audio leaves only when it sees this flag.
  stopping_ = true;
  server_->stop();
  thread_.join();
}

void HttpTestServer::serve(const QString& path, const QByteArray& body,
                           const QByteArray& contentType, int status, int delayMs) {
  const std::string b = body.toStdString();
  const std::string type = contentType.toStdString();
  // Captures copies, because the handler is kept in routes_ long after the arguments are gone.
  auto handler = [b, type, status, delayMs](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    res.status = status;
    res.set_content(b, type);
  };
  for (const char* method : {"GET", "POST", "DELETE"}) add(method, path.toStdString(), handler);
}

// The path is a regular expression that must match as a whole: "/a" does not match "/a/b", and
// "/list/.*" covers everything below /list/.
void HttpTestServer::add(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_.push_back(
      {method,
       QRegularExpression(QRegularExpression::anchoredPattern(QString::fromStdString(path))),
       std::move(handler)});
}

void HttpTestServer::dispatch(const httplib::Request& req, httplib::Response& res) {
  // Copied out under the lock but called after its release; a handler sleeping for delayMs would
  // otherwise hold up add(), record() and other requests.
  Handler handler;
  {
    // As the server library does: a HEAD is answered as a GET.
    const std::string method = req.method == "HEAD" ? std::string("GET") : req.method;
    const QString path = QString::fromStdString(req.path);
    std::lock_guard lock(mutex_);
    // The first match wins, so adding a path again does not replace the earlier answer.
    for (const Route& route : routes_) {
      if (route.method == method && route.path.match(path).hasMatch()) {
        handler = route.handler;
        break;
      }
    }
  }
  if (handler)
    handler(req, res);
  else
    res.status = 404;
}

void HttpTestServer::redirect(const QString& path, const QString& location, int status) {
  const std::string loc = location.toStdString();
  // Registered for GET, which covers HEAD too; the location is sent exactly as given, relative or
  // absolute.
  add("GET", path.toStdString(), [loc, status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_header("Location", loc);
  });
}

void HttpTestServer::json(const QString& path, const QByteArray& body, int status,
                          const QByteArray& contentType) {
  serve(path, body, contentType, status);
}

QString HttpTestServer::url(const QString& path) const {
  // The path goes in last, so a "%20" in it is not taken for a placeholder. It needs its leading
  // slash.
  return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

void HttpTestServer::record(const httplib::Request& req) {
  Seen seen;
  seen.method = QString::fromStdString(req.method);
  seen.path = QString::fromStdString(req.path);
  seen.target = QString::fromStdString(req.target);
  for (const auto& [name, part] : req.files)
    seen.form.insert(QString::fromStdString(name), QByteArray::fromStdString(part.content));
  seen.host = QString::fromStdString(req.get_header_value("Host"));
  // Names are lower-cased because clients may spell them in any case; look them up as
  // "user-agent".
  for (const auto& [k, v] : req.headers)
    seen.headers.insert(QByteArray::fromStdString(k).toLower(), QByteArray::fromStdString(v));
  seen.body = QByteArray::fromStdString(req.body);
  std::lock_guard lock(mutex_);
  seen_.push_back(std::move(seen));
}

std::vector<HttpTestServer::Seen> HttpTestServer::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the test can walk through it while further requests arrive.
  return seen_;
}

int HttpTestServer::count(const QString& path) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  // Compares the path without its query: "/a?x=1" counts for "/a", and the query remains visible
  // in target.
  for (const Seen& s : seen_) n += s.path == path;
  return n;
}

}  // namespace velmora::test
