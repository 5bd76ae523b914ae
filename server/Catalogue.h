// The stations and streams: the list answers, station details, stream
// reports and the writes of import and demo seeding.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Database.h"

// The columns writeStation reads, in its order; the stations table is "s".
#define VELMORA_STATION_COLUMNS                                                         \
  "s.id, s.name, s.genre, s.description, s.website, s.frequency, s.thumbnail, s.city, " \
  "s.country, s.country_code, s.popularity"

namespace velmora::directory {

class JsonWriter;

struct StreamRecord {
  std::string format;
  std::string link;
  std::string status = "ok";
};

struct StationRecord {
  std::string id;      // public, stable across imports
  std::string source;  // "radio-browser", "demo", …
  std::string name;
  std::optional<std::string> genre, tags, description, fullDescription, shortDescription, twitter,
      website, frequency, thumbnail, city, country, countryCode;
  int64_t popularity = 0;
  std::vector<StreamRecord> streams;
};

// What a list request asks for. formats empty: every station.
struct ListRequest {
  std::vector<std::string> formats;
  int size = 100;
};

class Catalogue {
 public:
  explicit Catalogue(Database& db) : db_(db) {}

  // The stations (rowids) of a list answer, in order.
  std::vector<int64_t> local(const std::vector<std::string>& countries, const ListRequest& request);
  std::vector<int64_t> search(const std::vector<std::string>& words, const ListRequest& request);
  // The "response" object of a list answer, {"stations":[…]}, made of each
  // station's JSON as cached for this catalogue version.
  std::string stationList(const std::vector<int64_t>& ids, int64_t version);
  // absent: no station with that id.
  std::optional<std::string> details(const std::string& stationId,
                                     const std::vector<std::string>& formats);
  // false: no stream with that id.
  bool logPlay(const std::string& streamId, bool success, int failingAfter);
  bool streamExists(const std::string& streamId);

  // Bumped by every change to what list answers show, so cached answers
  // can tell they are stale; reports of plays leave it alone.
  int64_t version();

  enum class Upsert { Inserted, Updated };
  // Inside the caller's transaction. Streams with an unchanged link keep
  // their id and play counts.
  static Upsert upsert(Connection& c, const StationRecord& station);
  // After stations changed: recomputes the format bits and popularity ranks
  // and rebuilds the search index. Also bumps the version.
  static void refreshSearch(Connection& c);

 private:
  Database& db_;
  std::shared_mutex fragmentsMutex_;
  int64_t fragmentsVersion_ = -1;  // guarded by fragmentsMutex_
  std::unordered_map<int64_t, std::shared_ptr<const std::string>>
      fragments_;  // guarded by fragmentsMutex_
};

// One element of a list answer's "stations", from VELMORA_STATION_COLUMNS.
void writeStation(JsonWriter& w, const Query& q);

// The words of a search text, as the full-text index splits them.
std::vector<std::string> searchWords(const std::string& text);

}  // namespace velmora::directory
