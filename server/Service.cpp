#include "Service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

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

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxBody = 64 * 1024;
constexpr size_t kDiscardedBody = 1024 * 1024;
constexpr size_t kMaxHeaders = 100;
constexpr size_t kMaxHeaderBytes = 16 * 1024;
// Everything one connection may hold while its request arrives: the request
// line, the header block and the read buffer. A header block that does not
// fit is refused by the HTTP library before the service sees it.
constexpr size_t kConnectionMemory = 32 * 1024;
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
ApiError bodyTooLarge() { return {413, "payload_too_large", "the request body is over 64 KiB"}; }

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

// One request, from its request line to the end of its answer.
struct Request {
  MHD_Connection* connection = nullptr;
  std::string target;  // as the client sent it, query included
  std::string method;
  std::string path;  // decoded, without the query
  std::string address;
  Clock::time_point start = Clock::now();
  bool begun = false;  // its header block has been read
  bool answered = false;
  size_t bodyBytes = 0;
  MHD_PostProcessor* form = nullptr;
  bool formBroken = false;
  std::map<std::string, std::string> fields;  // form parts of a POST
  bool repeatedField = false;                 // the part arriving is a repeat
  int status = 0;
  size_t bytes = 0;

  ~Request() {
    if (form) MHD_destroy_post_processor(form);
  }

  // A part arrives in pieces; a name given twice keeps its first value.
  void formPiece(const char* key, uint64_t offset, const char* data, size_t size) {
    if (offset == 0) repeatedField = !fields.try_emplace(key).second;
    if (!repeatedField) fields[key].append(data, size);
  }

  std::optional<std::string> value(MHD_ValueKind kind, const char* name) const {
    const char* v = MHD_lookup_connection_value(connection, kind, name);
    if (!v) return std::nullopt;
    return std::string(v);
  }
  std::optional<std::string> header(const char* name) const { return value(MHD_HEADER_KIND, name); }
  // A parameter as the client sends it: query for GET and DELETE, a form
  // part (multipart, or url-encoded from other clients) for POST.
  std::optional<std::string> param(const char* name) const {
    if (method == "POST") {
      auto it = fields.find(name);
      if (it != fields.end()) return it->second;
    }
    return value(MHD_GET_ARGUMENT_KIND, name);
  }
};

struct Response {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  void setHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
  }
};

void sendJson(Response& res, int status, std::string body) {
  res.status = status;
  res.body = std::move(body);
}

void sendError(Response& res, const ApiError& e) {
  sendJson(res, e.status, errorEnvelope(e.code, e.message));
}

bool sameKey(const std::string& a, const std::string& b) {
  // Time independent of where the first difference is.
  unsigned diff = unsigned(a.size() ^ b.size());
  for (size_t i = 0; i < a.size(); ++i) diff |= unsigned(a[i] ^ (i < b.size() ? b[i] : 0));
  return diff == 0;
}

bool startsCaseless(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

std::string checkedText(std::string value, const char* name, size_t maxLength) {
  if (!isValidUtf8(value)) throw badRequest(std::string(name) + " is not valid UTF-8");
  if (utf8Length(value) > maxLength)
    throw badRequest(std::string(name) + " is longer than " + std::to_string(maxLength) +
                     " characters");
  return value;
}

std::string required(const Request& req, const char* name, size_t maxLength) {
  auto value = req.param(name);
  if (!value || value->empty()) throw badRequest(std::string("missing parameter \"") + name + "\"");
  return checkedText(std::move(*value), name, maxLength);
}

std::string optionalText(const Request& req, const char* name, size_t maxLength) {
  return checkedText(req.param(name).value_or(std::string()), name, maxLength);
}

ListRequest listRequest(const Request& req) {
  ListRequest list;
  if (auto formats = req.param("format")) {
    list.formats = formatList(checkedText(*formats, "format", 200));
    if (list.formats.size() > 16) throw badRequest("more than 16 formats");
  }
  if (auto size = req.param("size")) {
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

std::string segment(const Request& req, std::string_view prefix, const char* what) {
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

std::string peerAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!info || !info->client_addr) return "-";
  char text[INET6_ADDRSTRLEN] = {};
  const sockaddr* sa = info->client_addr;
  if (sa->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
  else if (sa->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
  return text[0] ? text : "-";
}

// The open connections, for what the HTTP library does not bound itself:
// connections per client address (an IPv6 /64 counts as one), the time a
// client has to send a whole request (or to sit idle between requests), and
// the time it has to take its answer. The library's own time-out restarts
// with every byte that moves, so a client that sends or reads a few bytes at
// a time would otherwise hold its connection, and the answer, for hours.
class Connections {
 public:
  Connections(int perAddress, std::chrono::seconds timeout)
      : perAddress_(perAddress), timeout_(timeout) {}

  // Whether the connection may stay; one that may not is cut off at once.
  bool opened(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!info) return false;
    Peer peer{info->connect_fd, addressKey(peerAddress(c)), Clock::now()};
    std::lock_guard lock(mutex_);
    const bool allowed = perAddress_ <= 0 || perKey_[peer.key] < perAddress_;
    if (allowed) {
      ++perKey_[peer.key];
    } else {
      cut(peer);
      peer.key.clear();
    }
    peers_.emplace(c, std::move(peer));
    return allowed;
  }

  // Called before the library closes the socket, so the sweep below never
  // touches a descriptor that has been closed and reused.
  void closed(MHD_Connection* c) {
    std::lock_guard lock(mutex_);
    const auto it = peers_.find(c);
    if (it == peers_.end()) return;
    if (!it->second.key.empty()) {
      const auto count = perKey_.find(it->second.key);
      if (count != perKey_.end() && --count->second <= 0) perKey_.erase(count);
    }
    peers_.erase(it);
  }

  // The request has arrived whole: the time the service takes to work out
  // its answer is not the client's, so no clock runs.
  void answering(MHD_Connection* c) { enter(c, Phase::Answering); }

  // The answer is in the library's hands: the client has the timeout, from
  // now, to take all of it. It has taken it when the library has handed its
  // last byte to the kernel; what the kernel still holds after that counts
  // against the idle time before the next request.
  void delivering(MHD_Connection* c) { enter(c, Phase::Delivering); }

  // The answer has gone: the next request's time starts now.
  void answered(MHD_Connection* c) { enter(c, Phase::Receiving); }

  void sweep() {
    const Clock::time_point deadline = Clock::now() - timeout_;
    std::lock_guard lock(mutex_);
    for (auto& [c, peer] : peers_)
      if (peer.phase != Phase::Answering && !peer.cut && peer.since < deadline) cut(peer);
  }

 private:
  enum class Phase { Receiving, Answering, Delivering };
  struct Peer {
    int fd;
    std::string key;  // empty: refused, not counted
    Clock::time_point since;
    Phase phase = Phase::Receiving;
    bool cut = false;
  };

  void enter(MHD_Connection* c, Phase phase) {
    std::lock_guard lock(mutex_);
    if (const auto it = peers_.find(c); it != peers_.end()) {
      it->second.phase = phase;
      it->second.since = Clock::now();
    }
  }

  // The library sees the end of the stream and closes the connection itself.
  // An answer not taken in time is dropped with a reset rather than left to
  // the kernel to deliver at the client's pace, which would keep what is
  // still unsent in memory for as long as the client cares to read.
  static void cut(Peer& peer) {
    if (peer.phase == Phase::Delivering) {
      const linger reset{1, 0};
      setsockopt(peer.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    ::shutdown(peer.fd, SHUT_RDWR);
    peer.cut = true;
  }

  const int perAddress_;
  const std::chrono::seconds timeout_;
  std::mutex mutex_;
  std::unordered_map<MHD_Connection*, Peer> peers_;  // guarded by mutex_
  std::unordered_map<std::string, int> perKey_;      // guarded by mutex_
};

// The socket context of a connection over its address's share, so a
// request that came with it (bytes already received survive the cut) is
// never handled.
char refused;

struct Route {
  const char* method;
  const char* path;
  bool prefix;  // the path and then one segment
  std::function<void(const Request&, Response&)> handler;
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
        playLogLimit(config.playLogsPerMinute),
        favoriteLimit(config.favoriteChangesPerMinute),
        connections(config.connectionsPerAddress,
                    std::chrono::seconds(config.requestTimeoutSeconds)) {}

  ~Impl() {
    if (listener >= 0) ::close(listener);
  }

  Database& db;
  const ServiceConfig config;
  Catalogue catalogue;
  Accounts accounts;
  RateLimiter loginLimit, reportLimit, contactLimit, playLogLimit, favoriteLimit;
  FailureLedger failures;
  ListCache cache;
  Connections connections;
  std::vector<Route> table;
  int listener = -1;  // until the daemon takes it over

  std::mutex runMutex;
  std::condition_variable runChanged;
  bool stopRequested = false;  // guarded by runMutex

  std::string clientAddress(const Request& req) const {
    if (config.trustForwardedFor) {
      if (auto chain = req.header("X-Forwarded-For")) {
        // The proxy appends the address it saw last; anything before it is the client's word.
        const size_t comma = chain->rfind(',');
        std::string last = comma == std::string::npos ? *chain : chain->substr(comma + 1);
        last.erase(0, last.find_first_not_of(' '));
        if (!last.empty()) return last;
      }
    }
    return peerAddress(req.connection);
  }

  void limit(RateLimiter& limiter, const Request& req, Response& res) {
    int retryAfter = 0;
    if (!limiter.allow(addressKey(req.address), &retryAfter)) {
      res.setHeader("Retry-After", std::to_string(retryAfter));
      throw ApiError{
          429, "too_many_requests",
          "too many requests from this address; try again in " + std::to_string(retryAfter) + " s"};
    }
  }

  std::string device(const Request& req) {
    const auto token = req.param("token");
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
  void dispatch(const Request& req, Response& res);
  MHD_Result onRequest(MHD_Connection* c, const char* url, const char* method,
                       const char* uploadData, size_t* uploadSize, Request& req);
  MHD_Result answer(Request& req, Response&& res, bool close);
  MHD_Result refuse(Request& req, const ApiError& e) {
    Response res;
    sendError(res, e);
    connections.answering(req.connection);
    return answer(req, std::move(res), true);
  }
  void logLine(const Request& req);
};

void DirectoryService::Impl::routes() {
  using Req = const Request&;
  using Res = Response&;

  table.push_back({"GET", "/local", false, [this](Req req, Res res) {
                     const ListRequest list = listRequest(req);
                     std::vector<std::string> countries =
                         regionsFromAcceptLanguage(req.header("Accept-Language").value_or(""));
                     if (countries.size() > 4) countries.resize(4);
                     if (!config.defaultCountry.empty()) countries.push_back(config.defaultCountry);
                     std::string key = "local|" + listKey(list);
                     for (const std::string& c : countries) key += "|" + c;
                     sendJson(res, 200,
                              cachedList(key, [&] { return catalogue.local(countries, list); }));
                   }});

  table.push_back({"GET", "/search/", true, [this](Req req, Res res) {
                     std::string text = segment(req, "/search/", "the search text");
                     if (utf8Length(text) > kMaxSearchLength)
                       throw badRequest("the search text is longer than " +
                                        std::to_string(kMaxSearchLength) + " characters");
                     const ListRequest list = listRequest(req);
                     const std::vector<std::string> words = searchWords(text);
                     std::string key = "search|" + listKey(list);
                     for (const std::string& w : words) key += "|" + w;
                     sendJson(res, 200,
                              cachedList(key, [&] { return catalogue.search(words, list); }));
                   }});

  table.push_back({"GET", "/station/", true, [this](Req req, Res res) {
                     const std::string id = segment(req, "/station/", "the station id");
                     const ListRequest list = listRequest(req);
                     auto details = catalogue.details(id, list.formats);
                     if (!details)
                       throw ApiError{404, "not_found", "no station with id \"" + id + "\""};
                     sendJson(res, 200, okEnvelope(*details));
                   }});

  table.push_back({"GET", "/log/", true, [this](Req req, Res res) {
                     limit(playLogLimit, req, res);
                     const std::string id = segment(req, "/log/", "the stream id");
                     const auto success = req.param("success");
                     if (!success || (*success != "true" && *success != "false"))
                       throw badRequest("success must be true or false");
                     const bool played = *success == "true";
                     // A failure already counted from this address is answered
                     // as usual and changes nothing.
                     if (!played && !catalogue.streamExists(id))
                       throw ApiError{404, "not_found", "no stream with id \"" + id + "\""};
                     // Keyed by the number: "7" and "007" are one stream.
                     if (!played &&
                         !failures.count(addressKey(req.address), std::to_string(std::stoll(id)))) {
                       sendJson(res, 200, okEnvelope("{}"));
                       return;
                     }
                     if (!catalogue.logPlay(id, played, config.failingAfter))
                       throw ApiError{404, "not_found", "no stream with id \"" + id + "\""};
                     sendJson(res, 200, okEnvelope("{}"));
                   }});

  table.push_back({"GET", "/user/favorites", false, [this](Req req, Res res) {
                     sendJson(res, 200,
                              okEnvelope(catalogue.stationList(accounts.favorites(device(req)),
                                                               catalogue.version())));
                   }});

  table.push_back(
      {"POST", "/texts", false, [this](Req req, Res res) {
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
       }});

  table.push_back(
      {"POST", "/user/login", false, [this](Req req, Res res) {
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
       }});

  table.push_back({"POST", "/user/report", false, [this](Req req, Res res) {
                     limit(reportLimit, req, res);
                     const std::string device = this->device(req);
                     const std::string kind = required(req, "report", 32);
                     const std::string name = required(req, "station_name", 200);
                     const std::string remark = optionalText(req, "remark", 5000);
                     const std::string email = required(req, "email", 254);
                     accounts.addStationRequest(device, kind, name, remark, email);
                     sendJson(res, 200, okEnvelope("{}"));
                   }});

  table.push_back({"POST", "/user/contact", false, [this](Req req, Res res) {
                     limit(contactLimit, req, res);
                     const std::string device = this->device(req);
                     const std::string email = required(req, "email", 254);
                     const std::string message = required(req, "message", 10000);
                     accounts.addMessage(device, email, message);
                     sendJson(res, 200, okEnvelope("{}"));
                   }});

  // A device keeps at most kMaxFavorites, but devices cost one login each:
  // without a limit per address, one address could write rows without end.
  table.push_back({"POST", "/user/favorites/new", false, [this](Req req, Res res) {
                     limit(favoriteLimit, req, res);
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
                   }});

  table.push_back({"DELETE", "/user/favorites/", true, [this](Req req, Res res) {
                     limit(favoriteLimit, req, res);
                     const std::string device = this->device(req);
                     const std::string id = segment(req, "/user/favorites/", "the station id");
                     if (accounts.removeFavorite(device, id) != Accounts::Change::Done)
                       throw ApiError{404, "not_found",
                                      "this device holds no favourite with id \"" + id + "\""};
                     sendJson(res, 200, okEnvelope("{}"));
                   }});
}

void DirectoryService::Impl::dispatch(const Request& req, Response& res) {
  // HEAD is answered as GET; the library leaves the body out.
  const std::string method = req.method == "HEAD" ? "GET" : req.method;
  const Route* samePath = nullptr;
  for (const Route& r : table) {
    const bool matches = r.prefix ? req.path.rfind(r.path, 0) == 0 : req.path == r.path;
    if (!matches) continue;
    if (method != r.method) {
      if (!samePath) samePath = &r;
      continue;
    }
    try {
      r.handler(req, res);
    } catch (const ApiError& e) {
      sendError(res, e);
    } catch (const DatabaseError& e) {
      std::fprintf(stderr, "velmora-directory: %s %s: %s\n", logField(req.method).c_str(),
                   logField(req.path).c_str(), e.what());
      sendError(res, {503, "unavailable", "the directory cannot answer right now"});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "velmora-directory: %s %s: %s\n", logField(req.method).c_str(),
                   logField(req.path).c_str(), e.what());
      sendError(res, {500, "internal", "the directory failed to answer"});
    }
    return;
  }
  // A known path asked with the wrong method is told which one it takes.
  if (samePath) {
    res.setHeader("Allow", samePath->method);
    sendError(res, {405, "method_not_allowed",
                    req.method + " is not allowed here; use " + samePath->method});
    return;
  }
  sendError(res, {404, "not_found", "no such request: " + req.method + " " + req.path});
}

MHD_Result DirectoryService::Impl::answer(Request& req, Response&& res, bool close) {
  // The body is handed over, not copied.
  const size_t bytes = res.body.size();
  auto* body = new std::string(std::move(res.body));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      body->size(), body->data(), [](void* cls) { delete static_cast<std::string*>(cls); }, body);
  if (!response) {
    delete body;
    return MHD_NO;
  }
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, kJson);
  for (const auto& [name, value] : res.headers)
    MHD_add_response_header(response, name.c_str(), value.c_str());
  // The body was not read, or the client is misbehaving: do not keep the
  // connection for another request.
  if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  req.answered = true;
  // Before the library may start sending, so its end is never overtaken.
  connections.delivering(req.connection);
  const MHD_Result queued = MHD_queue_response(req.connection, unsigned(res.status), response);
  MHD_destroy_response(response);
  if (queued == MHD_YES) {
    req.status = res.status;
    req.bytes = bytes;
  }
  return queued;
}

MHD_Result DirectoryService::Impl::onRequest(MHD_Connection* c, const char* url, const char* method,
                                             const char* uploadData, size_t* uploadSize,
                                             Request& req) {
  if (!req.begun) {
    // The header block is in; nothing of a body has been read yet.
    req.begun = true;
    req.method = method;
    req.path = url;
    req.address = clientAddress(req);

    struct Count {
      size_t headers = 0, bytes = 0;
    } count;
    MHD_get_connection_values(
        c, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) {
          auto* n = static_cast<Count*>(cls);
          ++n->headers;
          n->bytes += std::strlen(key) + (value ? std::strlen(value) : 0) + 4;
          return MHD_YES;
        },
        &count);
    if (count.headers > kMaxHeaders || count.bytes > kMaxHeaderBytes)
      return refuse(
          req, {431, "headers_too_large",
                "a request may carry at most " + std::to_string(kMaxHeaders) + " headers and " +
                    std::to_string(kMaxHeaderBytes / 1024) + " KiB of them"});

    const std::string key = req.header("api-key").value_or("");
    bool allowed = false;
    for (const std::string& k : config.apiKeys) allowed |= sameKey(key, k);
    if (!allowed) return refuse(req, {401, "unauthorized", "a valid api-key header is required"});

    if (const auto length = req.header(MHD_HTTP_HEADER_CONTENT_LENGTH)) {
      char* end = nullptr;
      errno = 0;
      const unsigned long long n = std::strtoull(length->c_str(), &end, 10);
      if (errno == ERANGE || n > kMaxBody) return refuse(req, bodyTooLarge());
    }
    if (req.method == "POST") {
      req.form = MHD_create_post_processor(
          c, 8 * 1024,
          [](void* cls, MHD_ValueKind, const char* key, const char*, const char*, const char*,
             const char* data, uint64_t offset, size_t size) {
            static_cast<Request*>(cls)->formPiece(key, offset, data, size);
            return MHD_YES;
          },
          &req);
      // A form the library cannot take apart (a boundary of one character,
      // or none) would otherwise read as a form without fields.
      const std::string type = req.header(MHD_HTTP_HEADER_CONTENT_TYPE).value_or("");
      if (!req.form && (startsCaseless(type, "multipart/form-data") ||
                        startsCaseless(type, "application/x-www-form-urlencoded")))
        req.formBroken = true;
    }
    return MHD_YES;
  }

  if (*uploadSize > 0) {
    // A body without a length (chunked) is counted as it comes. The library
    // takes no answer while a body is arriving, so one over the limit is
    // read on and thrown away, and answered once it ends; one that goes on
    // far beyond the limit is cut off without an answer.
    req.bodyBytes += *uploadSize;
    const size_t size = *uploadSize;
    *uploadSize = 0;
    if (req.bodyBytes > kDiscardedBody) return MHD_NO;
    if (req.bodyBytes > kMaxBody || req.answered) return MHD_YES;
    if (req.form && MHD_post_process(req.form, uploadData, size) != MHD_YES) req.formBroken = true;
    return MHD_YES;
  }

  if (req.answered) return MHD_YES;
  if (req.bodyBytes > kMaxBody) return refuse(req, bodyTooLarge());
  if (req.form) {
    if (MHD_destroy_post_processor(req.form) != MHD_YES) req.formBroken = true;
    req.form = nullptr;
  }
  if (req.formBroken) return refuse(req, badRequest("the request body could not be read"));
  Response res;
  connections.answering(c);
  dispatch(req, res);
  return answer(req, std::move(res), false);
}

void DirectoryService::Impl::logLine(const Request& req) {
  // Standard output, for the journal: time, address, method, path (never
  // the query string, which carries login tokens), status, bytes, time taken.
  // A request the HTTP library refused before the service saw it has no
  // method; one nobody answered has no status.
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - req.start).count();
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &utc);
  const int millis = int(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  const std::string path = req.begun ? req.path : req.target.substr(0, req.target.find('?'));
  unsigned statusCode = unsigned(req.status);
  if (!statusCode) {
    // Refused by the HTTP library itself; "-" when nothing was answered.
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(req.connection, MHD_CONNECTION_INFO_HTTP_STATUS);
    if (info) statusCode = info->http_status;
  }
  const std::string status = statusCode ? std::to_string(statusCode) : "-";
  std::printf("%s.%03dZ %s %s %s %s %zu %.1fms\n", when, millis,
              logField(req.address.empty() ? peerAddress(req.connection) : req.address).c_str(),
              logField(req.method).c_str(), logField(path).c_str(), status.c_str(), req.bytes, ms);
  std::fflush(stdout);
}

DirectoryService::DirectoryService(Database& db, ServiceConfig config)
    : d_(std::make_unique<Impl>(db, std::move(config))) {
  d_->routes();
}

DirectoryService::~DirectoryService() { stop(); }

int DirectoryService::bind(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) != 0) {
    errno = EADDRNOTAVAIL;
    return -1;
  }
  int fd = -1;
  int error = EADDRNOTAVAIL;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int yes = 1, no = 0;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // "::" takes IPv4 clients too.
    if (a->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
      error = errno;
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    errno = error;
    return -1;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  if (d_->listener >= 0) ::close(d_->listener);
  d_->listener = fd;
  return ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

bool DirectoryService::run() {
  Impl& d = *d_;
  {
    std::lock_guard lock(d.runMutex);
    if (d.stopRequested) return true;
  }
  if (d.listener < 0) return false;

  // The library's callbacks are C: every one of them catches what it throws.
  auto onRequest = [](void* cls, MHD_Connection* c, const char* url, const char* method,
                      const char*, const char* uploadData, size_t* uploadSize,
                      void** state) -> MHD_Result {
    auto& impl = *static_cast<Impl*>(cls);
    auto* req = static_cast<Request*>(*state);
    if (!req) return MHD_NO;
    const MHD_ConnectionInfo* context =
        MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (context && context->socket_context == &refused) return MHD_NO;
    try {
      return impl.onRequest(c, url, method, uploadData, uploadSize, *req);
    } catch (...) {
      return MHD_NO;
    }
  };
  // The first the service hears of a request: its target as sent, before
  // the library decodes it, and the moment it began.
  auto onTarget = [](void*, const char* uri, MHD_Connection* c) -> void* {
    try {
      auto* req = new Request;
      req->connection = c;
      req->target = uri ? uri : "";
      return req;
    } catch (...) {
      return nullptr;
    }
  };
  auto onCompleted = [](void* cls, MHD_Connection* c, void** state, MHD_RequestTerminationCode) {
    auto& impl = *static_cast<Impl*>(cls);
    auto* req = static_cast<Request*>(*state);
    *state = nullptr;
    try {
      if (req && impl.config.accessLog) impl.logLine(*req);
    } catch (...) {
    }
    delete req;
    impl.connections.answered(c);
  };
  auto onConnection = [](void* cls, MHD_Connection* c, void** socketContext,
                         MHD_ConnectionNotificationCode code) {
    auto& impl = *static_cast<Impl*>(cls);
    try {
      if (code != MHD_CONNECTION_NOTIFY_STARTED)
        impl.connections.closed(c);
      else if (!impl.connections.opened(c))
        *socketContext = &refused;
    } catch (...) {
      *socketContext = &refused;
    }
  };

  const int listener = ::fcntl(d.listener, F_DUPFD_CLOEXEC, 0);
  if (listener < 0) return false;
  MHD_Daemon* daemon =
      MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC, 0, nullptr,
                       nullptr, onRequest, &d,                                                   //
                       MHD_OPTION_LISTEN_SOCKET, listener,                                       //
                       MHD_OPTION_THREAD_POOL_SIZE, unsigned(d.config.threads),                  //
                       MHD_OPTION_CONNECTION_LIMIT, unsigned(d.config.maxConnections),           //
                       MHD_OPTION_CONNECTION_TIMEOUT, unsigned(d.config.requestTimeoutSeconds),  //
                       MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,                    //
                       MHD_OPTION_URI_LOG_CALLBACK, +onTarget, &d,                               //
                       MHD_OPTION_NOTIFY_COMPLETED, +onCompleted, &d,                            //
                       MHD_OPTION_NOTIFY_CONNECTION, +onConnection, &d,                          //
                       MHD_OPTION_END);
  const int startError = errno;
  // The daemon owns its copy whether it started or not (it closes it on
  // some failures and not on others): this one is no longer needed.
  ::close(d.listener);
  d.listener = -1;
  if (!daemon) {
    std::fprintf(stderr, "velmora-directory: the HTTP server could not start: %s\n",
                 std::strerror(startError));
    return false;
  }

  std::unique_lock lock(d.runMutex);
  while (!d.stopRequested)
    if (!d.runChanged.wait_for(lock, std::chrono::milliseconds(500),
                               [&] { return d.stopRequested; }))
      d.connections.sweep();
  lock.unlock();
  MHD_stop_daemon(daemon);
  return true;
}

void DirectoryService::stop() {
  {
    std::lock_guard lock(d_->runMutex);
    d_->stopRequested = true;
  }
  d_->runChanged.notify_all();
}

}  // namespace velmora::directory
