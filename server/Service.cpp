// The HTTP layer over libmicrohttpd: what one request and one connection may
// hold, connections per address, the 500 ms sweep that cuts slow and idle
// connections, and the daemon's start and stop. The library's callbacks run
// on its worker threads (config.threads event loops); Connections' mutex_
// guards what it keeps of the open connections. run() sweeps on its caller's
// thread until stop(), from any thread, sets stopRequested under runMutex;
// the listening socket is bind()'s and run()'s, on the owner's thread.
#include "Service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "AccessLog.h"
#include "ClientAddress.h"
#include "Exchange.h"
#include "Routes.h"

namespace velmora::directory {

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

namespace {

constexpr size_t kMaxBody = 64 * 1024;
constexpr size_t kDiscardedBody = 1024 * 1024;
constexpr size_t kMaxHeaders = 100;
constexpr size_t kMaxHeaderBytes = 16 * 1024;
// Everything one connection may hold while its request arrives: the request
// line, the header block and the read buffer. A header block that does not
// fit is refused by the HTTP library before the service sees it.
constexpr size_t kConnectionMemory = 32 * 1024;
constexpr const char* kJson = "application/json; charset=utf-8";

ApiError bodyTooLarge() { return {413, "payload_too_large", "the request body is over 64 KiB"}; }

bool sameKey(const std::string& a, const std::string& b) {
  // Time independent of where the first difference is.
  unsigned diff = unsigned(a.size() ^ b.size());
  for (size_t i = 0; i < a.size(); ++i) diff |= unsigned(a[i] ^ (i < b.size() ? b[i] : 0));
  return diff == 0;
}

bool startsCaseless(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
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

}  // namespace

struct DirectoryService::Impl {
  Impl(Store& store, ServiceConfig c)
      : config(std::move(c)),
        connections(config.connectionsPerAddress,
                    std::chrono::seconds(config.requestTimeoutSeconds)),
        routes(store, config) {}

  ~Impl() {
    if (listener >= 0) ::close(listener);
  }

  const ServiceConfig config;
  Connections connections;
  Routes routes;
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

  MHD_Result onRequest(MHD_Connection* c, const char* url, const char* method,
                       const char* uploadData, size_t* uploadSize, Request& req);
  MHD_Result answer(Request& req, Response&& res, bool close);
  MHD_Result refuse(Request& req, const ApiError& e) {
    Response res;
    sendError(res, e);
    connections.answering(req.connection);
    return answer(req, std::move(res), true);
  }
};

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
    // The health check is open (Routes.cpp says why).
    bool allowed = req.path == "/health" && (req.method == "GET" || req.method == "HEAD");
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
  routes.dispatch(req, res);
  return answer(req, std::move(res), false);
}

DirectoryService::DirectoryService(Store& store, ServiceConfig config)
    : d_(std::make_unique<Impl>(store, std::move(config))) {}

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
      if (req && impl.config.accessLog) logLine(*req);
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