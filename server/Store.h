// Where the directory keeps what it knows: the one seam between the routes
// and a database engine. SQLite (Database.h) serves one machine; PostgreSQL
// (PgStore.h) lets several instances share one database. Every operation is
// called from any HTTP worker thread at once; each implementation keeps a
// connection per thread. A database that cannot answer throws DatabaseError,
// which the routes answer with 503.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::directory {

class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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

enum class FavoriteChange { Done, UnknownStation, NotHeld, TooMany };

class Store {
 public:
  virtual ~Store() = default;

  // The stations (rowids) of a list answer, in order.
  virtual std::vector<int64_t> local(const std::vector<std::string>& countries,
                                     const ListRequest& request) = 0;
  // `words` as searchWords() split them; every one a prefix of a word of
  // the station. Names that start with the words as typed first, then
  // names holding them all, then the rest; by popularity rank within each.
  virtual std::vector<int64_t> search(const std::vector<std::string>& words,
                                      const ListRequest& request) = 0;
  // Each station's element of a list answer, in the order asked; empty
  // where the station is gone.
  virtual std::vector<std::string> stationJson(const std::vector<int64_t>& ids) = 0;
  // The "response" object of the details answer; absent: no such station.
  virtual std::optional<std::string> details(const std::string& stationId,
                                             const std::vector<std::string>& formats) = 0;
  // false: no stream with that id.
  virtual bool logPlay(int64_t stream, bool success, int failingAfter) = 0;
  virtual bool streamExists(int64_t stream) = 0;
  // True when a failure of `stream` reported from `address` (its addressKey)
  // is to be counted now: at most once per address and stream in ten minutes.
  virtual bool countFailure(const std::string& address, int64_t stream) = 0;
  // Grows with every change to what list answers show.
  virtual int64_t catalogueVersion() = 0;

  struct WriteCounts {
    int inserted = 0;
    int updated = 0;
  };
  // Writes the stations `next` hands out until it gives nullptr, in one
  // transaction that anything thrown (by `next` too) rolls back whole; then
  // refreshes the search index and the catalogue version. A station known
  // by its id is updated in place, and streams with an unchanged link keep
  // their id and play counts.
  virtual WriteCounts writeStations(const std::function<const StationRecord*()>& next) = 0;

  // Sessions are kept by the digest of their token only.
  virtual void addSession(const std::string& tokenHash, const std::string& device, int64_t expires,
                          int64_t now) = 0;
  virtual std::optional<std::string> deviceForToken(const std::string& tokenHash, int64_t now) = 0;
  virtual void expireSessionsOf(const std::string& device, int64_t now) = 0;
  // The device's favourite stations (rowids), by name.
  virtual std::vector<int64_t> favorites(const std::string& device) = 0;
  // Holds the cap even when two requests of the device race.
  virtual FavoriteChange addFavorite(const std::string& device, const std::string& stationId,
                                     int64_t now, int max) = 0;
  virtual FavoriteChange removeFavorite(const std::string& device,
                                        const std::string& stationId) = 0;
  virtual void addStationRequest(const std::string& device, const std::string& kind,
                                 const std::string& stationName, const std::string& remark,
                                 const std::string& email, int64_t now) = 0;
  virtual void addMessage(const std::string& device, const std::string& email,
                          const std::string& message, int64_t now) = 0;

  // Whether the database answers now; never throws.
  virtual bool ping() = 0;
};

// A PostgreSQL connection string ("postgresql://…" or "postgres://…") opens
// PostgreSQL, with `password` when one is given, and statements cut off
// after `statementTimeoutMs` (0: never); anything else is the path of an
// SQLite file. Creates or upgrades the schema.
std::unique_ptr<Store> openStore(const std::string& database, const std::string& password = {},
                                 int statementTimeoutMs = 0);
bool isPostgres(const std::string& database);

// The fields of a list answer's station from a row whose columns 0–10 are
// id, name, genre, description, website, frequency, thumbnail, city,
// country, country_code and popularity; a row of either engine.
template <class Writer, class Row>
void writeStationFields(Writer& w, const Row& q) {
  w.key("id").value(q.text(0));
  w.key("name").value(q.text(1));
  w.key("genre").value(q.optionalText(2));
  w.key("description").value(q.optionalText(3));
  w.key("websiteURL").value(q.optionalText(4));
  w.key("frequency").value(q.optionalText(5));
  w.key("thumbnail").value(q.optionalText(6));
  w.key("city").value(q.optionalText(7));
  w.key("country").value(q.optionalText(8));
  w.key("countryCode").value(q.optionalText(9));
  w.key("popularity").value(q.integer(10));
}

// One stream of a station's details from a row whose columns 0–3 are
// rowid, format, status and link; a row of either engine.
template <class Writer, class Row>
void writeStream(Writer& w, const Row& s) {
  w.beginObject();
  w.key("id").value(std::to_string(s.integer(0)));
  w.key("format").value(s.text(1));
  w.key("status").value(s.text(2));
  w.key("link").value(s.text(3));
  w.endObject();
}

// The columns writeStationFields reads, in its order; the stations table is "s".
#define VELMORA_STATION_COLUMNS                                                         \
  "s.id, s.name, s.genre, s.description, s.website, s.frequency, s.thumbnail, s.city, " \
  "s.country, s.country_code, s.popularity"

}  // namespace velmora::directory
