#include "Service.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "Accounts.h"
#include "Catalogue.h"
#include "ClientAddress.h"
#include "Database.h"
#include "FailureLedger.h"
#include "Json.h"
#include "RateLimiter.h"
#include "RequestText.h"

namespace velmora::directory {

namespace {

constexpr size_t kMaxBody = 64 * 1024;
constexpr int kMaxListSize = 400;
constexpr int kDefaultListSize = 100;
constexpr size_t kMaxSearchLength = 100;  // code points; nobody types more into a search field
constexpr size_t kCacheBudget = 8 * 1024 * 1024;
constexpr const char* kJson = "application/json; charset=utf-8";

// A 4xx/5xx answer the handlers throw; the service turns it into JSON.
struct ApiError {
  int status;
  std::string code;
  std::string message;
};

ApiError badRequest(std::string message) { return {400, "bad_request", std::move(message)}; }

// When the request this worker thread is on arrived; requests the HTTP
// library refuses itself reach the log without one.
thread_local std::optional<std::chrono::steady_clock::time_point> requestStart;

// A value as a log line may show it: one field, no control characters (a
// decoded path, or a forwarded address, may hold any byte).
std::string logField(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(std::min<size_t>(path.size(), 512));
  for (const unsigned char c : path.substr(0, 512)) {
    if (c <= 0x20 || c == 0x7f || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out.empty() ? "-" : out;
}

void sendJson(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_content(std::move(body), kJson);
}

void sendError(httplib::Response& res, const ApiError& e) {
  sendJson(res, e.status, errorEnvelope(e.code, e.message));
}

bool sameKey(const std::string& a, const std::string& b) {
  // Time independent of where the first difference is.
  unsigned diff = unsigned(a.size() ^ b.size());
  for (size_t i = 0; i < a.size(); ++i) diff |= unsigned(a[i] ^ (i < b.size() ? b[i] : 0));
  return diff == 0;
}

std::string checkedText(std::string value, const char* name, size_t maxLength) {
  if (!isValidUtf8(value)) throw badRequest(std::string(name) + " is not valid UTF-8");
  if (utf8Length(value) > maxLength)
    throw badRequest(std::string(name) + " is longer than " + std::to_string(maxLength) +
                     " characters");
  return value;
}

// A parameter as the client sends it: query for GET and DELETE, a form part
// (multipart, or url-encoded from other clients) for POST.
std::optional<std::string> param(const httplib::Request& req, const char* name) {
  if (req.method == "POST" && req.is_multipart_form_data()) {
    if (!req.has_file(name)) return std::nullopt;
    return req.get_file_value(name).content;
  }
  if (!req.has_param(name)) return std::nullopt;
  return req.get_param_value(name);
}

std::string required(const httplib::Request& req, const char* name, size_t maxLength) {
  auto value = param(req, name);
  if (!value || value->empty()) throw badRequest(std::string("missing parameter \"") + name + "\"");
  return checkedText(std::move(*value), name, maxLength);
}

std::string optionalText(const httplib::Request& req, const char* name, size_t maxLength) {
  return checkedText(param(req, name).value_or(std::string()), name, maxLength);
}

ListRequest listRequest(const httplib::Request& req) {
  ListRequest list;
  if (auto formats = param(req, "format")) {
    list.formats = formatList(checkedText(*formats, "format", 200));
    if (list.formats.size() > 16) throw badRequest("more than 16 formats");
  }
  if (auto size = param(req, "size")) {
    char* end = nullptr;
    const long n = std::strtol(size->c_str(), &end, 10);
    if (size->empty() || *end != '\0' || n < 1)
      throw badRequest("size must be a whole number from 1 to 400");
    list.size = int(std::min<long>(n, kMaxListSize));
  } else {
    list.size = kDefaultListSize;
  }
  return list;
}

std::string listKey(const ListRequest& list) {
  std::string key = std::to_string(list.size);
  for (const std::string& f : list.formats) key += "," + f;
  return key;
}

std::string segment(const httplib::Request& req, std::string_view prefix, const char* what) {
  auto value = pathSegment(req.target, prefix);
  if (!value) throw badRequest(std::string(what) + " must be one percent-encoded path segment");
  return checkedText(std::move(*value), what, 200);
}

// Which stations a list request gave, shared by every client until the
// catalogue changes (a play report does not change it). The answers are put
// together from each station's cached JSON, so an entry costs 8 bytes a
// station instead of a whole body.
class ListCache {
 public:
  using Ids = std::shared_ptr<const std::vector<int64_t>>;
  Ids find(const std::string& key, int64_t version) {
    std::lock_guard lock(mutex_);
    if (version != version_) {
      entries_.clear();
      bytes_ = 0;
      version_ = version;
      return nullptr;
    }
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second;
  }
  void store(const std::string& key, int64_t version, Ids ids) {
    const size_t size = key.size() + ids->size() * sizeof(int64_t) + 64;
    std::lock_guard lock(mutex_);
    if (version != version_) return;
    while (bytes_ + size > kCacheBudget && !entries_.empty()) {
      const auto victim = entries_.begin();
      bytes_ -= victim->first.size() + victim->second->size() * sizeof(int64_t) + 64;
      entries_.erase(victim);
    }
    if (entries_.try_emplace(key, std::move(ids)).second) bytes_ += size;
  }

 private:
  std::mutex mutex_;
  int64_t version_ = -1;                          // guarded by mutex_
  size_t bytes_ = 0;                              // guarded by mutex_
  std::unordered_map<std::string, Ids> entries_;  // guarded by mutex_
};

}  // namespace

struct DirectoryService::Impl {
  Impl(Database& database, ServiceConfig c)
      : db(database),
        config(std::move(c)),
        catalogue(db),
        accounts(db, config.tokenLifetimeSeconds),
        loginLimit(config.rateLimitPerMinute),
        reportLimit(config.rateLimitPerMinute),
        contactLimit(config.rateLimitPerMinute),
        playLogLimit(config.playLogsPerMinute) {}

  Database& db;
  const ServiceConfig config;
  Catalogue catalogue;
  Accounts accounts;
  RateLimiter loginLimit, reportLimit, contactLimit, playLogLimit;
  FailureLedger failures;
  ListCache cache;
  httplib::Server server;

  std::string clientAddress(const httplib::Request& req) const {
    if (config.trustForwardedFor && req.has_header("X-Forwarded-For")) {
      // The proxy appends the address it saw last; anything before it is the client's word.
      std::string chain = req.get_header_value("X-Forwarded-For");
      const size_t comma = chain.rfind(',');
      std::string last = comma == std::string::npos ? chain : chain.substr(comma + 1);
      last.erase(0, last.find_first_not_of(' '));
      if (!last.empty()) return last;
    }
    return req.remote_addr;
  }

  void limit(RateLimiter& limiter, const httplib::Request& req, httplib::Response& res) {
    int retryAfter = 0;
    if (!limiter.allow(addressKey(clientAddress(req)), &retryAfter)) {
      res.set_header("Retry-After", std::to_string(retryAfter));
      throw ApiError{
          429, "too_many_requests",
          "too many requests from this address; try again in " + std::to_string(retryAfter) + " s"};
    }
  }

  std::string device(const httplib::Request& req) {
    const auto token = param(req, "token");
    if (!token || token->empty())
      throw ApiError{401, "unauthorized", "this request needs the token of a login"};
    auto device = accounts.deviceForToken(*token);
    if (!device) throw ApiError{401, "unauthorized", "the token is unknown or has expired"};
    return *device;
  }

  // A list answer whose stations come from the cache, or are found and cached.
  std::string cachedList(const std::string& key,
                         const std::function<std::vector<int64_t>()>& find) {
    const int64_t version = catalogue.version();
    ListCache::Ids ids = cache.find(key, version);
    if (!ids) {
      ids = std::make_shared<const std::vector<int64_t>>(find());
      cache.store(key, version, ids);
    }
    return okEnvelope(catalogue.stationList(*ids, version));
  }

  void routes();
};

void DirectoryService::Impl::routes() {
  using Req = const httplib::Request&;
  using Res = httplib::Response&;
  // Every handler's errors become JSON answers.
  auto wrap = [](std::function<void(Req, Res)> handler) {
    return [handler = std::move(handler)](Req req, Res res) {
      try {
        handler(req, res);
      } catch (const ApiError& e) {
        sendError(res, e);
      } catch (const DatabaseError& e) {
        std::fprintf(stderr, "velmora-directory: %s %s: %s\n", req.method.c_str(), req.path.c_str(),
                     e.what());
        sendError(res, {503, "unavailable", "the directory cannot answer right now"});
      }
    };
  };

  server.Get("/local", wrap([this](Req req, Res res) {
               const ListRequest list = listRequest(req);
               std::vector<std::string> countries =
                   regionsFromAcceptLanguage(req.get_header_value("Accept-Language"));
               if (countries.size() > 4) countries.resize(4);
               if (!config.defaultCountry.empty()) countries.push_back(config.defaultCountry);
               std::string key = "local|" + listKey(list);
               for (const std::string& c : countries) key += "|" + c;
               sendJson(res, 200,
                        cachedList(key, [&] { return catalogue.local(countries, list); }));
             }));

  server.Get("/search/.*", wrap([this](Req req, Res res) {
               std::string text = segment(req, "/search/", "the search text");
               if (utf8Length(text) > kMaxSearchLength)
                 throw badRequest("the search text is longer than " +
                                  std::to_string(kMaxSearchLength) + " characters");
               const ListRequest list = listRequest(req);
               const std::vector<std::string> words = searchWords(text);
               std::string key = "search|" + listKey(list);
               for (const std::string& w : words) key += "|" + w;
               sendJson(res, 200, cachedList(key, [&] { return catalogue.search(words, list); }));
             }));

  server.Get("/station/.*", wrap([this](Req req, Res res) {
               const std::string id = segment(req, "/station/", "the station id");
               const ListRequest list = listRequest(req);
               auto details = catalogue.details(id, list.formats);
               if (!details) throw ApiError{404, "not_found", "no station with id \"" + id + "\""};
               sendJson(res, 200, okEnvelope(*details));
             }));

  server.Post("/texts", wrap([this](Req req, Res res) {
                const std::string areas = required(req, "areas", 200);
                JsonWriter w;
                w.beginArray();
                for (const std::string& area : formatList(areas)) {
                  auto it = config.texts.find(area);
                  if (it == config.texts.end()) continue;
                  for (const auto& [name, value] : it->second)
                    w.beginObject().key("name").value(name).key("value").value(value).endObject();
                }
                w.endArray();
                sendJson(res, 200, okEnvelope(w.str()));
              }));

  server.Post("/user/login", wrap([this](Req req, Res res) {
                limit(loginLimit, req, res);
                const std::string device = required(req, "device", 128);
                if (device.find_first_not_of(
                        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.:") !=
                    std::string::npos)
                  throw badRequest(
                      "the device identifier holds characters other than letters, digits and -_.:");
                const Accounts::Session session = accounts.login(device);
                JsonWriter w;
                w.beginObject().key("session").beginObject();
                w.key("token").value(session.token).key("expires").value(session.expires);
                w.endObject().endObject();
                sendJson(res, 200, okEnvelope(w.str()));
              }));

  server.Get("/log/.*", wrap([this](Req req, Res res) {
               limit(playLogLimit, req, res);
               const std::string id = segment(req, "/log/", "the stream id");
               const auto success = param(req, "success");
               if (!success || (*success != "true" && *success != "false"))
                 throw badRequest("success must be true or false");
               const bool played = *success == "true";
               // A failure already counted from this address is answered
               // as usual and changes nothing.
               if (!played && !catalogue.streamExists(id))
                 throw ApiError{404, "not_found", "no stream with id \"" + id + "\""};
               // Keyed by the number: "7" and "007" are one stream.
               if (!played && !failures.count(addressKey(clientAddress(req)),
                                              std::to_string(std::stoll(id)))) {
                 sendJson(res, 200, okEnvelope("{}"));
                 return;
               }
               if (!catalogue.logPlay(id, played, config.failingAfter))
                 throw ApiError{404, "not_found", "no stream with id \"" + id + "\""};
               sendJson(res, 200, okEnvelope("{}"));
             }));

  server.Post("/user/report", wrap([this](Req req, Res res) {
                limit(reportLimit, req, res);
                const std::string device = this->device(req);
                const std::string kind = required(req, "report", 32);
                const std::string name = required(req, "station_name", 200);
                const std::string remark = optionalText(req, "remark", 5000);
                const std::string email = required(req, "email", 254);
                accounts.addStationRequest(device, kind, name, remark, email);
                sendJson(res, 200, okEnvelope("{}"));
              }));

  server.Post("/user/contact", wrap([this](Req req, Res res) {
                limit(contactLimit, req, res);
                const std::string device = this->device(req);
                const std::string email = required(req, "email", 254);
                const std::string message = required(req, "message", 10000);
                accounts.addMessage(device, email, message);
                sendJson(res, 200, okEnvelope("{}"));
              }));

  server.Get("/user/favorites", wrap([this](Req req, Res res) {
               sendJson(res, 200,
                        okEnvelope(catalogue.stationList(accounts.favorites(device(req)),
                                                         catalogue.version())));
             }));

  server.Post("/user/favorites/new", wrap([this](Req req, Res res) {
                const std::string device = this->device(req);
                const std::string id = required(req, "id", 200);
                switch (accounts.addFavorite(device, id)) {
                  case Accounts::Change::UnknownStation:
                    throw ApiError{404, "not_found", "no station with id \"" + id + "\""};
                  case Accounts::Change::TooMany:
                    throw ApiError{409, "too_many_favorites",
                                   "a device keeps at most " +
                                       std::to_string(Accounts::kMaxFavorites) +
                                       " favourites; remove one first"};
                  default:
                    break;
                }
                sendJson(res, 200, okEnvelope("{}"));
              }));

  server.Delete(
      "/user/favorites/.*", wrap([this](Req req, Res res) {
        const std::string device = this->device(req);
        const std::string id = segment(req, "/user/favorites/", "the station id");
        if (accounts.removeFavorite(device, id) != Accounts::Change::Done)
          throw ApiError{404, "not_found", "this device holds no favourite with id \"" + id + "\""};
        sendJson(res, 200, okEnvelope("{}"));
      }));

  // A known path asked with the wrong method is told which one it takes.
  struct Allowed {
    const char* path;
    bool prefix;  // the path and then one segment
    const char* method;
  };
  static constexpr Allowed kAllowed[] = {
      {"/local", false, "GET"},
      {"/search/", true, "GET"},
      {"/station/", true, "GET"},
      {"/log/", true, "GET"},
      {"/user/favorites", false, "GET"},
      {"/texts", false, "POST"},
      {"/user/login", false, "POST"},
      {"/user/report", false, "POST"},
      {"/user/contact", false, "POST"},
      {"/user/favorites/new", false, "POST"},
      {"/user/favorites/", true, "DELETE"},
  };
  auto otherMethod = [](Req req, Res res) {
    for (const Allowed& a : kAllowed) {
      const bool matches = a.prefix ? req.path.rfind(a.path, 0) == 0 : req.path == a.path;
      if (matches && req.method != a.method) {
        res.set_header("Allow", a.method);
        sendError(
            res, {405, "method_not_allowed", req.method + " is not allowed here; use " + a.method});
        return;
      }
    }
    sendError(res, {404, "not_found", "no such request: " + req.method + " " + req.path});
  };
  server.Get(".*", otherMethod);
  server.Post(".*", otherMethod);
  server.Put(".*", otherMethod);
  server.Patch(".*", otherMethod);
  server.Delete(".*", otherMethod);
  server.Options(".*", otherMethod);
}

DirectoryService::DirectoryService(Database& db, ServiceConfig config)
    : d_(std::make_unique<Impl>(db, std::move(config))) {
  httplib::Server& s = d_->server;
  const int threads = d_->config.threads;
  // A kept-alive connection holds its worker, so leave room for many.
  s.new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
  s.set_payload_max_length(kMaxBody);
  s.set_keep_alive_max_count(1000);
  // Headers and body leave in separate writes; without this the body waits
  // for the client's delayed acknowledgement (40 ms).
  s.set_tcp_nodelay(true);
  s.set_read_timeout(10, 0);
  s.set_write_timeout(10, 0);

  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    requestStart = std::chrono::steady_clock::now();
    const std::string key = req.get_header_value("api-key");
    for (const std::string& allowed : d_->config.apiKeys)
      if (sameKey(key, allowed)) return httplib::Server::HandlerResponse::Unhandled;
    // The body was not read: do not keep the connection for another request.
    res.set_header("Connection", "close");
    sendError(res, {401, "unauthorized", "a valid api-key header is required"});
    return httplib::Server::HandlerResponse::Handled;
  });
  // What cpp-httplib refuses itself (a body over the limit, a broken
  // multipart body, an unknown method) gets a JSON answer too.
  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    switch (res.status) {
      case 413:
        sendError(res, {413, "payload_too_large", "the request body is over 64 KiB"});
        break;
      case 414:
        sendError(res, {414, "uri_too_long", "the request address is too long"});
        break;
      case 404:
        sendError(res, {404, "not_found", "no such request"});
        break;
      default:
        sendError(res, {res.status, "bad_request", "the request could not be read"});
    }
  });
  s.set_exception_handler(
      [](const httplib::Request& req, httplib::Response& res, std::exception_ptr e) {
        std::string what = "unknown";
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& ex) {
          what = ex.what();
        } catch (...) {
        }
        std::fprintf(stderr, "velmora-directory: %s %s: %s\n", req.method.c_str(), req.path.c_str(),
                     what.c_str());
        sendError(res, {500, "internal", "the directory failed to answer"});
      });
  if (d_->config.accessLog) {
    // Standard output, for the journal: time, address, method, path (never
    // the query string, which carries login tokens), status, bytes, time taken.
    s.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
      double ms = 0;
      if (requestStart)
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                       *requestStart)
                 .count();
      requestStart.reset();
      const auto now = std::chrono::system_clock::now();
      const std::time_t secs = std::chrono::system_clock::to_time_t(now);
      std::tm utc{};
      gmtime_r(&secs, &utc);
      char when[32];
      std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &utc);
      const int millis = int(
          std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
          1000);
      std::printf("%s.%03dZ %s %s %s %d %zu %.1fms\n", when, millis,
                  logField(d_->clientAddress(req)).c_str(), logField(req.method).c_str(),
                  logField(req.path).c_str(), res.status, res.body.size(), ms);
      std::fflush(stdout);
    });
  }
  d_->routes();
}

DirectoryService::~DirectoryService() { stop(); }

int DirectoryService::bind(const std::string& host, int port) {
  if (port == 0) return d_->server.bind_to_any_port(host);
  return d_->server.bind_to_port(host, port) ? port : -1;
}

bool DirectoryService::run() { return d_->server.listen_after_bind(); }

void DirectoryService::stop() { d_->server.stop(); }

}  // namespace velmora::directory
