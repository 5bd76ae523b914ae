/*
 * Reads the settings text line by line into a ServiceConfig whose defaults stand for whatever is
 * not mentioned. The current section decides how a name = value line is taken: [service] accepts
 * known names only, while texts sections store any pair. Checks that depend on the whole file,
 * such as the API keys and the proxy default, run after the last line. The first mistake throws,
 * so a caller never gets a half-read configuration.
 */
#include "Config.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace velmora::directory {

namespace {

// Carriage returns are trimmed too, so files with Windows line endings read the same.
std::string trim(std::string s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// The whole value must be the number: "12x", "+5", an empty value and one too large for long long
// are all rejected, as is anything outside min to max, both inclusive.
long long number(const std::string& value, long long min, long long max, const std::string& where) {
  long long n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || n < min || n > max)
    throw ConfigError(where + ": expected a whole number from " + std::to_string(min) + " to " +
                      std::to_string(max) + ", found \"" + value + "\"");
  return n;
}

}  // namespace

ServiceConfig parseConfig(const std::string& text, const std::string& origin) {
  ServiceConfig config;
  std::istringstream in(text);
  std::string line;
  std::string section;
  // Tells an explicit connections_per_address from the built-in default, since only the default is
  // replaced behind a proxy.
  bool perAddressSet = false;
  for (int lineNo = 1; std::getline(in, line); ++lineNo) {
    const std::string where = origin + ":" + std::to_string(lineNo);
    line = trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') throw ConfigError(where + ": unterminated section header");
      section = trim(line.substr(1, line.size() - 2));
      continue;
    }
    // Only the first equals sign splits the line, so a value such as a database URL may contain
    // more of them.
    const auto eq = line.find('=');
    if (eq == std::string::npos) throw ConfigError(where + ": expected name = value");
    const std::string name = trim(line.substr(0, eq));
    const std::string value = trim(line.substr(eq + 1));
    if (section == "service") {
      if (name == "api_keys") {
        std::string key;
        // The added comma flushes the last key. In "KEY1, KEY2" the comma ends KEY1 and the space
        // then finds an empty key, which is skipped. A second api_keys line adds to the list,
        // whereas other settings here keep their last value.
        for (const char c : value + ",") {
          if (c == ',' || c == ' ' || c == '\t') {
            if (!key.empty()) config.apiKeys.push_back(key);
            key.clear();
          } else {
            key += c;
          }
        }
      } else if (name == "default_country") {
        config.defaultCountry = value;
      } else if (name == "token_lifetime_hours") {
        // Given in hours and kept in seconds: 720 becomes 2592000.
        config.tokenLifetimeSeconds = number(value, 21, 24 * 365, where) * 3600;
      } else if (name == "failing_after") {
        config.failingAfter = int(number(value, 1, 1000, where));
      } else if (name == "rate_limit_per_minute") {
        config.rateLimitPerMinute = int(number(value, 1, 100000, where));
      } else if (name == "play_logs_per_minute") {
        config.playLogsPerMinute = int(number(value, 1, 100000, where));
      } else if (name == "favorite_changes_per_minute") {
        config.favoriteChangesPerMinute = int(number(value, 1, 100000, where));
      } else if (name == "trust_forwarded_for" || name == "access_log") {
        if (value != "true" && value != "false")
          throw ConfigError(where + ": " + name + " is true or false");
        (name == "access_log" ? config.accessLog : config.trustForwardedFor) = value == "true";
      } else if (name == "threads") {
        config.threads = int(number(value, 2, 1024, where));
      } else if (name == "request_timeout") {
        config.requestTimeoutSeconds = int(number(value, 1, 3600, where));
      } else if (name == "connections_per_address") {
        config.connectionsPerAddress = int(number(value, 0, 100000, where));
        perAddressSet = true;
      } else if (name == "database") {
        config.database = value;
      } else if (name == "database_password") {
        config.databasePassword = value;
      } else if (name == "max_connections") {
        config.maxConnections = int(number(value, 1, 100000, where));
      } else {
        throw ConfigError(where + ": unknown setting \"" + name + "\"");
      }
    } else if (section.rfind("texts.", 0) == 0) {
      // "texts." is six characters, so section "texts.vlmac" files its pairs under "vlmac".
      // Repeated names are all kept.
      config.texts[section.substr(6)].emplace_back(name, value);
    } else {
      throw ConfigError(where + ": setting outside [service] or [texts.AREA]");
    }
  }
  // Behind a proxy every connection comes from the proxy.
  if (config.trustForwardedFor && !perAddressSet) config.connectionsPerAddress = 0;
  // The message quotes just the first three characters, so that a key does not end up whole in a
  // log.
  for (const std::string& key : config.apiKeys)
    if (key.size() < 16)
      throw ConfigError(origin + ": api key \"" + key.substr(0, 3) +
                        "…\" is shorter than 16 characters");
  if (config.apiKeys.empty())
    throw ConfigError(origin +
                      ": no api_keys in [service]; the service answers no one without one");
  return config;
}

ServiceConfig loadConfig(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw ConfigError(path + ": cannot be read");
  std::ostringstream text;
  text << file.rdbuf();
  // The path becomes the origin, so errors read path:line.
  return parseConfig(text.str(), path);
}

}  // namespace velmora::directory
