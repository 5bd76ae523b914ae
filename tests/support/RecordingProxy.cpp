#include "RecordingProxy.h"

#include <httplib.h>

#include <stdexcept>

namespace velmora::test {

RecordingProxy::RecordingProxy(int targetPort)
    : server_(std::make_unique<httplib::Server>()), targetPort_(targetPort) {
  auto forward = [this](const httplib::Request& req, httplib::Response& res) {
    Seen seen{QString::fromStdString(req.method), QString::fromStdString(req.path),
              std::chrono::steady_clock::now()};
    int wait = 0;
    {
      std::lock_guard lock(mutex_);
      if (delayMs_ > 0 && seen.path.startsWith(delayPrefix_)) wait = delayMs_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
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
    httplib::Result r = req.is_multipart_form_data() ? client.Post(req.target, headers, form)
                        : req.method == "POST" ? client.Post(req.target, headers, req.body, type)
                        : req.method == "DELETE"
                            ? client.Delete(req.target, headers, req.body, type)
                            : client.Get(req.target, headers);
    res.status = r ? r->status : 502;
    {
      std::lock_guard lock(mutex_);
      seen.status = res.status;
      seen_.push_back(seen);
    }
    if (!r) return;
    res.set_content(r->body, r->get_header_value("Content-Type"));
  };
  server_->Get(".*", forward);
  server_->Post(".*", forward);
  server_->Delete(".*", forward);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the recording proxy found no free port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

RecordingProxy::~RecordingProxy() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

QString RecordingProxy::url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }

std::vector<RecordingProxy::Seen> RecordingProxy::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void RecordingProxy::delay(const QString& prefix, int ms) {
  std::lock_guard lock(mutex_);
  delayPrefix_ = prefix;
  delayMs_ = ms;
}

std::vector<RecordingProxy::Seen> RecordingProxy::matching(const QString& prefix) const {
  std::vector<Seen> out;
  for (const Seen& s : requests())
    if (s.path.startsWith(prefix)) out.push_back(s);
  return out;
}

}  // namespace velmora::test
