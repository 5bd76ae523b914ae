/*
 * Accepts GET, POST and DELETE on a loopback port, sends them on to the target port and returns
 * the answer, keeping a log of both arrivals and answers. The handler runs on the HTTP server's
 * own threads while the test changes rules and reads logs, so mutex_ guards that shared state.
 * listen() builds and starts the server; setOffline() tears it down and later calls listen() again
 * on the same port.
 */
#include "RecordingProxy.h"

#include <httplib.h>

#include <stdexcept>

namespace velmora::test {

RecordingProxy::RecordingProxy(int targetPort) : targetPort_(targetPort) { listen(); }

void RecordingProxy::listen() {
  server_ = std::make_unique<httplib::Server>();
  // Going offline waits for kept-alive connections to close.
  server_->set_keep_alive_timeout(1);
  auto forward = [this](const httplib::Request& req, httplib::Response& res) {
    Seen seen{QString::fromStdString(req.method), QString::fromStdString(req.path),
              std::chrono::steady_clock::now()};
    // Both rules are decided under the lock but acted on after it is released, so a delayed
    // request does not hold up others or the test.
    int wait = 0;
    int refused = 0;
    {
      std::lock_guard lock(mutex_);
      // A copy with status 0, which stays that way; only the entry in seen_ gets the answer's
      // status.
      arrived_.push_back(seen);
      if (delayMs_ > 0 && seen.path.startsWith(delayPrefix_) &&
          (delayMethod_.isEmpty() || delayMethod_ == seen.method))
        wait = delayMs_;
      // With a count of 2, the next two matching requests are refused and the third goes through.
      if (refuseCount_ > 0 && seen.path.startsWith(refusePrefix_)) {
        --refuseCount_;
        refused = refuseStatus_;
      }
    }
    if (refused) {
      res.status = refused;
      res.set_content(R"({"description":"error","error":{"code":"unavailable",)"
                      R"("message":"the directory is busy, try again later"}})",
                      "application/json");
      // Refused requests are logged too, with the refusal status, so requests() includes some that
      // the service never got.
      std::lock_guard lock(mutex_);
      seen.status = refused;
      seen_.push_back(seen);
      return;
    }
    httplib::Client client("127.0.0.1", targetPort_);
    client.set_read_timeout(30);
    httplib::Headers headers;
    for (const auto& [name, value] : req.headers) {
      // What the server library adds or the client sets again itself.
      const QString n = QString::fromStdString(name).toLower();
      if (n == QLatin1String("host") || n == QLatin1String("content-length") ||
          n == QLatin1String("content-type") || n == QLatin1String("accept-encoding") ||
          n.startsWith(QLatin1String("remote_")) || n.startsWith(QLatin1String("local_")))
        continue;
      headers.emplace(name, value);
    }
    const std::string type = req.get_header_value("Content-Type");
    // The server library parses multipart bodies into fields and keeps no
    // body; they go on as a multipart form again.
    httplib::MultipartFormDataItems form;
    for (const auto& [name, file] : req.files)
      form.push_back({file.name, file.content, file.filename, file.content_type});
    // The target includes the query string, while the logged path does not. Multipart is tested
    // first because such a request has its content in the form and not in req.body.
    httplib::Result r = req.is_multipart_form_data() ? client.Post(req.target, headers, form)
                        : req.method == "POST" ? client.Post(req.target, headers, req.body, type)
                        : req.method == "DELETE"
                            ? client.Delete(req.target, headers, req.body, type)
                            : client.Get(req.target, headers);
    // The service has already answered at this point. Until the wait ends, the request shows in
    // arrived() but not in requests(), whose order is that of completion.
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    res.status = r ? r->status : 502;
    {
      std::lock_guard lock(mutex_);
      seen.status = res.status;
      seen_.push_back(seen);
    }
    if (!r) return;
    // Only status, body and content type go back to the client; other response headers are not
    // copied.
    res.set_content(r->body, r->get_header_value("Content-Type"));
  };
  server_->Get(".*", forward);
  server_->Post(".*", forward);
  server_->Delete(".*", forward);
  if (port_ == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the recording proxy found no free port");
  } else {
    // The same port again, as a network that comes back.
    for (int i = 0; !server_->bind_to_port("127.0.0.1", port_); ++i) {
      // Retries every 10 ms, so it gives up after about two seconds.
      if (i > 200) throw std::runtime_error("the recording proxy lost its port");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The port is bound before the thread starts, and listen() returns only once the server runs, so
  // url() can be used at once.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

RecordingProxy::~RecordingProxy() {
  // There is no server while offline. The join comes before the members the handler uses are
  // destroyed.
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

// Replaces any earlier rule, including what was left of its count.
void RecordingProxy::refuse(const QString& prefix, int status, int count) {
  std::lock_guard lock(mutex_);
  refusePrefix_ = prefix;
  refuseStatus_ = status;
  refuseCount_ = count;
}

void RecordingProxy::setOffline(bool offline) {
  // Repeating the current state must do nothing: a second listen() would assign over a thread that
  // is still running.
  if (offline == offline_) return;
  offline_ = offline;
  if (offline) {
    server_->stop();
    // The thread runs inside the server object, so it has to finish before the reset.
    if (thread_.joinable()) thread_.join();
    server_.reset();
  } else {
    listen();
  }
}

QString RecordingProxy::url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }

std::vector<RecordingProxy::Seen> RecordingProxy::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void RecordingProxy::delay(const QString& prefix, int ms, const QString& method) {
  std::lock_guard lock(mutex_);
  delayPrefix_ = prefix;
  delayMethod_ = method;
  delayMs_ = ms;
}

std::vector<RecordingProxy::Seen> RecordingProxy::arrived() const {
  std::lock_guard lock(mutex_);
  return arrived_;
}

// Works on a copy from requests(), so requests still waiting for an answer are not included.
std::vector<RecordingProxy::Seen> RecordingProxy::matching(const QString& prefix) const {
  std::vector<Seen> out;
  for (const Seen& s : requests())
    if (s.path.startsWith(prefix)) out.push_back(s);
  return out;
}

}  // namespace velmora::test
