// The stations and streams as the routes see them: the list answers, with
// each station's JSON kept per catalogue version, station details and
// stream reports, over whichever Store holds them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Store.h"

namespace velmora::directory {

class Connection;

class Catalogue {
 public:
  explicit Catalogue(Store& store) : store_(store) {}

  // The stations (rowids) of a list answer, in order.
  std::vector<int64_t> local(const std::vector<std::string>& countries,
                             const ListRequest& request) {
    return store_.local(countries, request);
  }
  std::vector<int64_t> search(const std::vector<std::string>& words, const ListRequest& request) {
    return store_.search(words, request);
  }
  // The "response" object of a list answer, {"stations":[…]}, made of each
  // station's JSON as cached for this catalogue version.
  std::string stationList(const std::vector<int64_t>& ids, int64_t version);
  // absent: no station with that id.
  std::optional<std::string> details(const std::string& stationId,
                                     const std::vector<std::string>& formats) {
    return store_.details(stationId, formats);
  }
  // false: no stream with that id.
  bool logPlay(const std::string& streamId, bool success, int failingAfter);
  bool streamExists(const std::string& streamId);

  // Bumped by every change to what list answers show, so cached answers
  // can tell they are stale; reports of plays leave it alone.
  int64_t version() { return store_.catalogueVersion(); }

  // A stream id as a client sends it: digits only ("007" is stream 7).
  static std::optional<int64_t> streamNumber(const std::string& streamId);

  // SQLite only, inside the caller's transaction (what the store's
  // writeStations does for each station, and for tests that seed a file).
  enum class Upsert { Inserted, Updated };
  static Upsert upsert(Connection& c, const StationRecord& station);
  // After stations changed: recomputes the format bits and popularity ranks
  // and rebuilds the search index. Also bumps the version.
  static void refreshSearch(Connection& c);

 private:
  Store& store_;
  std::shared_mutex fragmentsMutex_;
  int64_t fragmentsVersion_ = -1;  // guarded by fragmentsMutex_
  std::unordered_map<int64_t, std::shared_ptr<const std::string>>
      fragments_;  // guarded by fragmentsMutex_
};

// The words of a search text, as the full-text index splits them.
std::vector<std::string> searchWords(const std::string& text);
// The words of a text folded for matching: lower case, accents dropped,
// split as searchWords splits (with no limit on their number), joined by
// single spaces.
std::string foldedWords(const std::string& text);

}  // namespace velmora::directory
