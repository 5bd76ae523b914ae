// The service's settings file (INI):
//
//   [service]
//   api_keys = KEY1, KEY2        ; required: requests without one of these get 401
//   default_country = GB         ; "local" for clients whose language names no region
//   token_lifetime_hours = 720
//   failing_after = 3            ; failures in a row that mark a stream "failing"
//   rate_limit_per_minute = 20   ; login, report and contact requests per address
//   play_logs_per_minute = 60    ; play reports ("log/ID") per address
//   favorite_changes_per_minute = 120
//                                ; favourites added or removed per address
//   access_log = false           ; one line per request on standard output
//   trust_forwarded_for = false  ; true only behind a reverse proxy that sets it
//   threads = 4                  ; event loops; about twice the cores
//   request_timeout = 10         ; seconds to send a whole request, and to take its
//                                ; answer once it is ready; also the idle keep-alive
//   connections_per_address = 32 ; per IPv4 address or IPv6 /64; 0: no limit (the
//                                ; default behind a proxy, which is then the only peer)
//   max_connections = 1000
//   database = postgresql://velmora@db.example/velmora
//                                ; instead of an SQLite file: PostgreSQL, shared by
//                                ; every instance (--db overrides it)
//   database_password = …        ; or libpq's PGPASSFILE; never on the command line
//
//   [texts.vlmac]                ; answered by POST texts with areas=vlmac
//   latest_version = 0.1.0
//   download_url = https://example.org/velmora
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmora::directory {

class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ServiceConfig {
  std::vector<std::string> apiKeys;
  std::string defaultCountry;
  long long tokenLifetimeSeconds = 720LL * 3600;
  int failingAfter = 3;
  int rateLimitPerMinute = 20;
  int playLogsPerMinute = 60;
  int favoriteChangesPerMinute = 120;
  bool accessLog = false;
  bool trustForwardedFor = false;
  int threads = 4;
  int requestTimeoutSeconds = 10;
  int connectionsPerAddress = 32;
  int maxConnections = 1000;
  std::string database;  // empty: --db or the default SQLite file
  std::string databasePassword;
  // area → (name, value) in file order
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> texts;
};

// Throws ConfigError naming the file and line of the first mistake.
ServiceConfig loadConfig(const std::string& path);
ServiceConfig parseConfig(const std::string& text, const std::string& origin);

}  // namespace velmora::directory
