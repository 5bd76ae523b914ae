// The Store operations of the SQLite database (Database.h): any HTTP worker
// thread, each through its own connection.
#include <algorithm>
#include <unordered_set>

#include "Catalogue.h"
#include "Database.h"
#include "Json.h"

namespace velmora::directory {

namespace {

// Bits of format_mask; 32 marks a station with any other format.
constexpr std::pair<const char*, int64_t> kFormatBits[] = {
    {"web", 1}, {"mp3", 2}, {"wma", 4}, {"aac", 8}, {"ogg", 16}};

// Stations with at least one stream in the JSON array ?1 (NULL: all); ?2 is
// the bits of the formats in it, so only stations with unusual formats need
// a look at their streams.
#define VELMORA_FORMAT_FILTER                                                          \
  "(?1 IS NULL OR (s.format_mask & ?2) != 0 OR ((s.format_mask & 32) != 0 AND EXISTS " \
  "(SELECT 1 FROM streams t WHERE t.station = s.rowid "                                \
  "AND t.format IN (SELECT value FROM json_each(?1)))))"

// Formats without a bit of their own add nothing: mp3 and ogg give 2 | 16 = 18, while a list of
// only unusual formats gives 0. A query must therefore use the mask together with the format names
// themselves, as the filter above and search() do.
int64_t formatMask(const std::vector<std::string>& formats) {
  int64_t mask = 0;
  for (const std::string& f : formats)
    for (const auto& [name, bit] : kFormatBits)
      if (f == name) mask |= bit;
  return mask;
}

// An empty list means no restriction and becomes no value rather than an empty array, because the
// filter lets every station through on NULL, while an empty array would match no stream.
std::optional<std::string> formatsJson(const std::vector<std::string>& formats) {
  if (formats.empty()) return std::nullopt;
  JsonWriter w;
  w.beginArray();
  for (const std::string& f : formats) w.value(f);
  w.endArray();
  return w.take();
}

// Appends the first column of every row; returns how many.
int collectIds(std::vector<int64_t>& ids, Query& q) {
  int n = 0;
  while (q.step()) {
    ids.push_back(q.integer(0));
    ++n;
  }
  return n;
}

// Makes an FTS5 string of a word. Without the quotes, a word such as AND, OR or NOT would be read
// as an operator of the match expression.
std::string quoted(const std::string& word) {
  std::string out = "\"";
  for (const char c : word) {
    if (c == '"') out += '"';  // cannot happen (words are letters and digits), but costs nothing
    out += c;
  }
  return out + '"';
}

}  // namespace

// Tries the countries in the order given and stops at the first that has a matching station.
// Countries are not mixed and a short result is not topped up: if the first has 3 matches for a
// size of 20, the list has 3 entries.
std::vector<int64_t> Database::local(const std::vector<std::string>& countries,
                                     const ListRequest& request) {
  Connection& c = connection();
  const auto formats = formatsJson(request.formats);
  const int64_t mask = formatMask(request.formats);
  std::vector<int64_t> ids;
  bool found = false;
  for (const std::string& country : countries) {
    Query q = c.query(
        "SELECT s.rowid"
        " FROM stations s "
        "WHERE s.country_code = ?3 AND " VELMORA_FORMAT_FILTER
        " ORDER BY s.popularity DESC, s.name LIMIT ?4");
    // The filter text fixes ?1 and ?2, so the parameters of each query that uses it start at ?3.
    // The size is ?4 here but ?3 in the fallback below.
    q.bind(1, formats).bind(2, mask).bind(3, country).bind(4, int64_t(request.size));
    if (collectIds(ids, q) > 0) {
      found = true;
      break;
    }
  }
  // Reached when no country had a match, and also when the list of countries is empty: the most
  // popular matching stations from anywhere.
  if (!found) {
    Query q = c.query("SELECT s.rowid FROM stations s WHERE " VELMORA_FORMAT_FILTER
                      " ORDER BY s.popularity DESC, s.name LIMIT ?3");
    q.bind(1, formats).bind(2, mask).bind(3, int64_t(request.size));
    collectIds(ids, q);
  }
  return ids;
}

// Returns at most request.size stations without duplicates, best group first. With no words it
// returns an empty list and runs no query.
std::vector<int64_t> Database::search(const std::vector<std::string>& words,
                                      const ListRequest& request) {
  std::vector<int64_t> ids;
  if (!words.empty()) {
    // Every word as a prefix anywhere; first the names that start with the
    // words as typed, then names that hold them all, then the rest. Within a
    // group the index yields stations by popularity, so each query stops as
    // soon as it has what the list still needs.
    std::string any, phrase;
    // For the words radio and one, any becomes "radio"* "one"*, which FTS5 reads as both prefixes
    // in whatever order, and phrase becomes radio one. The leading expression is then ^ "radio
    // one"*: the name must start with radio, followed by a word that starts with one.
    for (const std::string& word : words) {
      if (!any.empty()) {
        any += ' ';
        phrase += ' ';
      }
      any += quoted(word);
      // The star has to stand outside the quotes; inside them FTS5 would not take it as the prefix
      // mark.
      any += '*';
      phrase += word;
    }
    // The first two look only at names, in the index of names.
    const std::string leading = "^ " + quoted(phrase) + "*";
    // A station a group before took is skipped when it matches again.
    // FTS5's NOT would leave them out in SQL, but with prefixes and column
    // filters it costs tens of milliseconds.
    const struct {
      const std::string& match;
      bool names;
    } groups[] = {{leading, true}, {any, true}, {any, false}};
    // The format filter is applied here rather than in SQL, where it cost a
    // third of each query; the rows come by popularity, so stepping stops
    // as soon as the list is full.
    const auto formats = formatsJson(request.formats);
    // Zero when only formats without a bit are asked for; wanted() then depends on bit 32 and the
    // streams.
    const int64_t mask = formatMask(request.formats);
    // A station's bits cover every format that has one: only a format
    // without a bit needs a look at the streams.
    const bool allHaveBits =
        std::all_of(request.formats.begin(), request.formats.end(), [](const std::string& f) {
          return std::any_of(std::begin(kFormatBits), std::end(kFormatBits),
                             [&](const auto& bit) { return f == bit.first; });
        });
    Connection& c = connection();
    // Decides from the station's mask where it can and queries the streams only when it cannot.
    // Asked for mp3 and flac, the mask is 2: a station with mask 3 passes, one with mask 1 is
    // refused without a query, and one with mask 33 has its streams searched, since its 32 may or
    // may not stand for flac.
    const auto wanted = [&](int64_t id, int64_t stationMask) {
      if (!formats || (stationMask & mask) != 0) return true;
      if (allHaveBits || (stationMask & 32) == 0) return false;
      Query streams = c.query(
          "SELECT 1 FROM streams t WHERE t.station = ?1 "
          "AND t.format IN (SELECT value FROM json_each(?2)) LIMIT 1");
      streams.bind(1, id).bind(2, formats);
      return streams.step();
    };
    // Also remembers stations the format filter refused, so that a later group does not run the
    // filter, and perhaps its stream query, on them again.
    std::unordered_set<int64_t> seen;
    for (const auto& group : groups) {
      // The rowid in both indexes is the station's search_rank, which refreshSearch() gives out by
      // falling popularity. Ordering by it therefore gives popularity order without sorting the
      // matches. Ranks and indexes must be rebuilt together, or the join finds the wrong stations.
      Query q = c.query(group.names ? "SELECT s.rowid, s.format_mask FROM names_fts f "
                                      "JOIN stations s ON s.search_rank = f.rowid "
                                      "WHERE names_fts MATCH ?1 ORDER BY f.rowid"
                                    : "SELECT s.rowid, s.format_mask FROM stations_fts f "
                                      "JOIN stations s ON s.search_rank = f.rowid "
                                      "WHERE stations_fts MATCH ?1 ORDER BY f.rowid");
      q.bind(1, group.match);
      // The size is tested before the step, so no further row is fetched once the list is full.
      while (ids.size() < size_t(request.size) && q.step()) {
        const int64_t id = q.integer(0);
        // The insert comes first on purpose: wanted() runs only for a station met for the first
        // time.
        if (seen.insert(id).second && wanted(id, q.integer(1))) ids.push_back(id);
      }
      if (ids.size() >= size_t(request.size)) break;
    }
  }
  return ids;
}

// The result runs parallel to ids: out[i] belongs to ids[i]. An id that has no row leaves an empty
// string in its place, so the positions still agree.
std::vector<std::string> Database::stationJson(const std::vector<int64_t>& ids) {
  std::vector<std::string> out(ids.size());
  Connection& c = connection();
  for (size_t i = 0; i < ids.size(); ++i) {
    Query q = c.query("SELECT " VELMORA_STATION_COLUMNS " FROM stations s WHERE s.rowid = ?1");
    q.bind(1, ids[i]);
    if (!q.step()) continue;
    JsonWriter w;
    w.beginObject();
    writeStationFields(w, q);
    w.endObject();
    out[i] = w.take();
  }
  return out;
}

// Returns nothing for an unknown station. The formats only narrow the list of streams: a station
// without a matching stream is still returned, with an empty array.
std::optional<std::string> Database::details(const std::string& stationId,
                                             const std::vector<std::string>& formats) {
  Connection& c = connection();
  Query q = c.query("SELECT " VELMORA_STATION_COLUMNS
                    ", s.full_description, s.short_description, s.twitter, s.rowid "
                    "FROM stations s WHERE s.id = ?1");
  q.bind(1, stationId);
  if (!q.step()) return std::nullopt;
  JsonWriter w;
  w.beginObject().key("station").beginObject();
  writeStationFields(w, q);
  // The numbers 11 to 14 count on VELMORA_STATION_COLUMNS selecting exactly eleven columns, 0 to
  // 10. A column added there shifts these three fields and the rowid used for the streams below.
  w.key("fullDescription").value(q.optionalText(11));
  w.key("shortDescription").value(q.optionalText(12));
  w.key("twitter").value(q.optionalText(13));
  w.key("streams").beginArray();
  Query streams = c.query(
      "SELECT rowid, format, status, link FROM streams WHERE station = ?1 AND "
      "(?2 IS NULL OR format IN (SELECT value FROM json_each(?2))) ORDER BY position");
  streams.bind(1, q.integer(14)).bind(2, formatsJson(formats));
  while (streams.step()) writeStream(w, streams);
  w.endArray().endObject().endObject();
  return w.take();
}

// Returns false when no stream has this id, since the update then touches no row.
bool Database::logPlay(int64_t stream, bool success, int failingAfter) {
  Connection& c = connection();
  if (success) {
    Query q = c.query(
        "UPDATE streams SET successes = successes + 1, failures_in_row = 0, status = 'ok' "
        "WHERE rowid = ?1");
    q.bind(1, stream).run();
  } else {
    // The right-hand sides of an UPDATE see the row as it was, hence the + 1 in the CASE. With
    // failingAfter 3 and two failures in a row, 2 + 1 >= 3 sets the status to failing while the
    // counter is stored as 3. Below the limit the status stays as it is.
    Query q = c.query(
        "UPDATE streams SET failures = failures + 1, failures_in_row = failures_in_row + 1, "
        "status = CASE WHEN failures_in_row + 1 >= ?2 THEN 'failing' ELSE status END "
        "WHERE rowid = ?1");
    q.bind(1, stream).bind(2, int64_t(failingAfter)).run();
  }
  return c.changes() > 0;
}

bool Database::streamExists(int64_t stream) {
  Query q = connection().query("SELECT 1 FROM streams WHERE rowid = ?1");
  q.bind(1, stream);
  return q.step();
}

bool Database::countFailure(const std::string& address, int64_t stream) {
  return failures_.count(address, std::to_string(stream));
}

// Zero until refreshSearch() has run for the first time and stored 1.
int64_t Database::catalogueVersion() {
  Query q = connection().query("SELECT value FROM meta WHERE name = 'catalogue_version'");
  return q.step() ? q.integer(0) : 0;
}

// Takes records until next() returns null. Each is written before next() is called again, so the
// caller may reuse one record object. Stations, ranks, indexes and version are committed together,
// so other connections do not see new stations with an old index.
Store::WriteCounts Database::writeStations(const std::function<const StationRecord*()>& next) {
  WriteCounts counts;
  Connection& c = connection();
  Transaction t(c);
  while (const StationRecord* station = next()) {
    if (Catalogue::upsert(c, *station) == Catalogue::Upsert::Inserted)
      ++counts.inserted;
    else
      ++counts.updated;
  }
  // Once for the whole batch, as it recomputes every station and rebuilds both indexes; until then
  // a newly inserted station has no rank by which search() could find it.
  Catalogue::refreshSearch(c);
  t.commit();
  return counts;
}

void Database::addSession(const std::string& tokenHash, const std::string& device, int64_t expires,
                          int64_t now) {
  Connection& c = connection();
  Transaction t(c);
  // Clears out expired sessions whenever one is added. The <= is the exact opposite of the > in
  // deviceForToken(), so only sessions that no longer count are deleted.
  c.query("DELETE FROM sessions WHERE expires <= ?1").bind(1, now).run();
  Query q = c.query("INSERT INTO sessions(token_hash, device, expires) VALUES (?1, ?2, ?3)");
  q.bindBlob(1, tokenHash.data(), int(tokenHash.size())).bind(2, device).bind(3, expires).run();
  t.commit();
}

std::optional<std::string> Database::deviceForToken(const std::string& tokenHash, int64_t now) {
  Query q =
      connection().query("SELECT device FROM sessions WHERE token_hash = ?1 AND expires > ?2");
  q.bindBlob(1, tokenHash.data(), int(tokenHash.size())).bind(2, now);
  if (!q.step()) return std::nullopt;
  return q.text(0);
}

// One second before now already fails the expires > now test in deviceForToken(). The rows
// themselves stay until the next addSession() deletes them.
void Database::expireSessionsOf(const std::string& device, int64_t now) {
  Query q = connection().query("UPDATE sessions SET expires = ?2 WHERE device = ?1");
  q.bind(1, device).bind(2, now - 1).run();
}

std::vector<int64_t> Database::favorites(const std::string& device) {
  // Names sort by their bytes, so upper-case Z comes before lower-case a; the id settles equal
  // names and keeps the order stable.
  Query q = connection().query(
      "SELECT s.rowid FROM favorites f JOIN stations s ON s.rowid = f.station "
      "WHERE f.device = ?1 ORDER BY s.name COLLATE BINARY, s.id");
  q.bind(1, device);
  std::vector<int64_t> ids;
  while (q.step()) ids.push_back(q.integer(0));
  return ids;
}

FavoriteChange Database::addFavorite(const std::string& device, const std::string& stationId,
                                     int64_t now, int max) {
  Connection& c = connection();
  // One statement, so two requests at once cannot both pass the count.
  Query q = c.query(
      "INSERT INTO favorites(device, station, added) "
      "SELECT ?1, rowid, ?3 FROM stations WHERE id = ?2 "
      "AND (SELECT count(*) FROM favorites WHERE device = ?1) < ?4 ON CONFLICT DO NOTHING");
  q.bind(1, device).bind(2, stationId).bind(3, now).bind(4, int64_t(max)).run();
  if (c.changes() > 0) return FavoriteChange::Done;
  // Nothing was inserted for one of three reasons. No row here means the station is unknown; a 1
  // means it was already held, which counts as done even when the list is full; a 0 leaves only
  // the limit. With max 3 and three held, 3 < 3 fails and a new station gives TooMany.
  Query known = c.query(
      "SELECT EXISTS (SELECT 1 FROM favorites f JOIN stations s ON s.rowid = f.station "
      "WHERE f.device = ?1 AND s.id = ?2) FROM stations WHERE id = ?2");
  known.bind(1, device).bind(2, stationId);
  if (!known.step()) return FavoriteChange::UnknownStation;
  // Already a favourite is fine.
  return known.integer(0) ? FavoriteChange::Done : FavoriteChange::TooMany;
}

// An unknown station also gives NotHeld: the subquery is then NULL, which equals no station.
FavoriteChange Database::removeFavorite(const std::string& device, const std::string& stationId) {
  Connection& c = connection();
  Query q = c.query(
      "DELETE FROM favorites WHERE device = ?1 AND station = (SELECT rowid FROM stations WHERE id "
      "= ?2)");
  q.bind(1, device).bind(2, stationId).run();
  return c.changes() > 0 ? FavoriteChange::Done : FavoriteChange::NotHeld;
}

void Database::addStationRequest(const std::string& device, const std::string& kind,
                                 const std::string& stationName, const std::string& remark,
                                 const std::string& email, int64_t now) {
  Query q = connection().query(
      "INSERT INTO reports(device, kind, station_name, remark, email, received) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  q.bind(1, device).bind(2, kind).bind(3, stationName).bind(4, remark).bind(5, email);
  q.bind(6, now).run();
}

void Database::addMessage(const std::string& device, const std::string& email,
                          const std::string& message, int64_t now) {
  Query q = connection().query(
      "INSERT INTO messages(device, email, message, received) VALUES (?1, ?2, ?3, ?4)");
  q.bind(1, device).bind(2, email).bind(3, message).bind(4, now).run();
}

// The connection is obtained inside the try, so a DatabaseError while getting it also counts as a
// failed ping. Other exceptions pass through.
bool Database::ping() {
  try {
    Query q = connection().query("SELECT 1");
    return q.step();
  } catch (const DatabaseError&) {
    return false;
  }
}

// The order matters: the ranks must be final before the indexes are rebuilt, because they serve as
// the indexes' rowids. Run it inside the caller's transaction, since between the steps the ranks
// are NULL and the indexes out of date.
void Catalogue::refreshSearch(Connection& c) {
  // DISTINCT turns the sum into a union of bits: two mp3 streams and one web stream give 2 + 1 =
  // 3, where a plain sum would give 5 and read as web and wma. A station without streams gets 0.
  // The numbers must agree with kFormatBits.
  c.exec(
      "UPDATE stations SET format_mask = (SELECT coalesce(sum(DISTINCT CASE t.format "
      "WHEN 'web' THEN 1 WHEN 'mp3' THEN 2 WHEN 'wma' THEN 4 WHEN 'aac' THEN 8 "
      "WHEN 'ogg' THEN 16 ELSE 32 END), 0) FROM streams t WHERE t.station = stations.rowid)");
  // Cleared first: the ranks are unique and would collide while they move.
  c.exec("UPDATE stations SET search_rank = NULL");
  // Ranks count from 1 for the most popular station; name and then rowid settle ties, so no two
  // stations share a rank.
  c.exec(
      "UPDATE stations SET search_rank = r.rank FROM (SELECT rowid AS station, "
      "row_number() OVER (ORDER BY popularity DESC, name, rowid) AS rank FROM stations) AS r "
      "WHERE stations.rowid = r.station");
  // An FTS5 command rather than a row: it discards the index and builds it again from its content
  // table.
  c.exec("INSERT INTO stations_fts(stations_fts) VALUES ('rebuild')");
  c.exec("INSERT INTO names_fts(names_fts) VALUES ('rebuild')");
  c.query(
       "INSERT INTO meta(name, value) VALUES ('catalogue_version', 1) "
       "ON CONFLICT(name) DO UPDATE SET value = value + 1")
      .run();
}

// Leaves format_mask, search_rank and the indexes alone, so refreshSearch() has to follow once the
// batch is written.
Catalogue::Upsert Catalogue::upsert(Connection& c, const StationRecord& st) {
  int64_t rowid = 0;
  {
    Query find = c.query("SELECT rowid FROM stations WHERE id = ?1");
    find.bind(1, st.id);
    if (find.step()) rowid = find.integer(0);
  }
  // Settled before the write, because the statement below succeeds in the same way for an insert
  // and an update.
  const Upsert outcome = rowid ? Upsert::Updated : Upsert::Inserted;
  {
    // The conflict clause updates the row in place and keeps its rowid, to which streams and
    // favourites refer. Deleting and inserting again could give the station another rowid and
    // break those links.
    Query q = c.query(
        "INSERT INTO stations(id, source, name, genre, tags, description, full_description, "
        "short_description, twitter, website, frequency, thumbnail, city, country, country_code, "
        "popularity) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
        "?16) "
        "ON CONFLICT(id) DO UPDATE SET source = ?2, name = ?3, genre = ?4, tags = ?5, "
        "description = ?6, full_description = ?7, short_description = ?8, twitter = ?9, "
        "website = ?10, frequency = ?11, thumbnail = ?12, city = ?13, country = ?14, "
        "country_code = ?15, popularity = ?16");
    q.bind(1, st.id).bind(2, st.source).bind(3, st.name).bind(4, st.genre).bind(5, st.tags);
    q.bind(6, st.description).bind(7, st.fullDescription).bind(8, st.shortDescription);
    q.bind(9, st.twitter).bind(10, st.website).bind(11, st.frequency).bind(12, st.thumbnail);
    q.bind(13, st.city).bind(14, st.country).bind(15, st.countryCode).bind(16, st.popularity);
    q.run();
  }
  // Only a real insert yields a new rowid; for an update the one found above stands.
  if (!rowid) rowid = c.lastInsertRowId();

  // Streams are matched by link; the rest go.
  std::vector<int64_t> kept;
  for (size_t i = 0; i < st.streams.size(); ++i) {
    const StreamRecord& stream = st.streams[i];
    int64_t streamRow = 0;
    {
      // A stream whose link is unchanged keeps its rowid and its play counts. If a record lists
      // one link twice, the second finds the row of the first, and its position, format and status
      // win.
      Query find = c.query("SELECT rowid FROM streams WHERE station = ?1 AND link = ?2");
      find.bind(1, rowid).bind(2, stream.link);
      if (find.step()) streamRow = find.integer(0);
    }
    if (streamRow) {
      // The CASE compares the stored status with the incoming one. If a stream was marked failing
      // and the import says ok, its run of failures restarts at 0; if both agree, the run goes on.
      Query q = c.query(
          "UPDATE streams SET position = ?2, format = ?3, status = ?4, "
          "failures_in_row = CASE WHEN status = ?4 THEN failures_in_row ELSE 0 END "
          "WHERE rowid = ?1");
      q.bind(1, streamRow).bind(2, int64_t(i)).bind(3, stream.format).bind(4, stream.status).run();
    } else {
      Query q = c.query(
          "INSERT INTO streams(station, position, format, link, status) VALUES (?1, ?2, ?3, ?4, "
          "?5)");
      q.bind(1, rowid).bind(2, int64_t(i)).bind(3, stream.format).bind(4, stream.link);
      q.bind(5, stream.status).run();
      streamRow = c.lastInsertRowId();
    }
    kept.push_back(streamRow);
  }
  JsonWriter keptJson;
  keptJson.beginArray();
  for (const int64_t id : kept) keptJson.value(id);
  keptJson.endArray();
  // With rows 4, 5 and 7 stored and 4 and 7 kept, row 5 goes. For a record without streams the
  // array is empty, NOT IN holds for every row, and the station loses all its streams.
  Query drop = c.query(
      "DELETE FROM streams WHERE station = ?1 AND rowid NOT IN (SELECT value FROM json_each(?2))");
  drop.bind(1, rowid).bind(2, keptJson.str()).run();
  return outcome;
}

}  // namespace velmora::directory
