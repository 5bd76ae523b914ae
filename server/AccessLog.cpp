// The access log (AccessLog.h): the HTTP worker thread finishing a request;
// no state, so no lock.
#include "AccessLog.h"

#include <microhttpd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "Exchange.h"

namespace velmora::directory {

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

void logLine(const Request& req) {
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

}  // namespace velmora::directory
