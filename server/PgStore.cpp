// The Store operations in PostgreSQL (PgStore.h): any HTTP worker thread,
// each through its own connection.
#include "PgStore.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <unordered_map>

#include "Catalogue.h"
#include "Json.h"
#include "Pg.h"
#include "PgSchema.h"

namespace velmora::directory {

namespace {

// Bits of format_mask, as in the SQLite file; 32 marks any other format.
constexpr std::pair<const char*, int64_t> kFormatBits[] = {
    {"web", 1}, {"mp3", 2}, {"wma", 4}, {"aac", 8}, {"ogg", 16}};

// Formats mp3 and aac give 2 | 8 = 10; a repeated name changes nothing and an unknown one adds no
// bit. The UPDATE in writeStations spells out the same bits in SQL, so a new format has to be
// added in both places, and stored masks stay as they were until the next import.
int64_t formatMask(const std::vector<std::string>& formats) {
  int64_t mask = 0;
  for (const std::string& f : formats)
    for (const auto& [name, bit] : kFormatBits)
      if (f == name) mask |= bit;
  return mask;
}

// Stations with at least one stream in the text[] $F (NULL: all); $M is the
// bits of the formats in it, so only stations with unusual formats need a
// look at their streams.
#define VELMORA_PG_FORMAT_FILTER(F, M)                                                  \
  "(" F "::text[] IS NULL OR (s.format_mask & " M                                       \
  ") != 0 OR ((s.format_mask & 32) != 0 "                                               \
  "AND EXISTS (SELECT 1 FROM streams t WHERE t.station = s.rowid AND t.format = ANY(" F \
  "::text[]))))"

// The same with the parameters' types fixed but nothing filtered, and with
// the bits alone (every format asked for has one: a station's bits cover
// them all).
#define VELMORA_PG_NO_FILTER(F, M) "(" F "::text[] IS NULL AND " M " = 0)"
// F only has to be non-null; M does the choosing. With M = 10 a station of mask 2 passes and one
// of mask 16 does not.
#define VELMORA_PG_BITS_FILTER(F, M) "(" F "::text[] IS NOT NULL AND (s.format_mask & " M ") != 0)"

// Each list statement comes in three, one per filter, rather than one with
// every case in it: the planner would look at the streams of every station
// for a case not taken.
enum class FormatFilter { None, Bits, Streams };

// One format without a bit of its own is enough for Streams, since the mask cannot tell the
// unusual formats apart: mp3 alone gives Bits, mp3 with flac gives Streams.
FormatFilter formatFilter(const std::vector<std::string>& formats) {
  if (formats.empty()) return FormatFilter::None;
  for (const std::string& f : formats)
    if (std::none_of(std::begin(kFormatBits), std::end(kFormatBits),
                     [&](const auto& bit) { return f == bit.first; }))
      return FormatFilter::Streams;
  return FormatFilter::Bits;
}

// Each choice has to be a string literal, because PgConnection::run keeps its prepared statements
// by the text's address.
const char* pick(FormatFilter f, const char* none, const char* bits, const char* streams) {
  return f == FormatFilter::None ? none : f == FormatFilter::Bits ? bits : streams;
}

// Steady time does not jump when the wall clock is set, so the short deadlines below hold. It
// means nothing outside this process and must not be stored or compared with the epoch seconds in
// the tables.
int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Ids are handed out once and not reused, so a later store cannot find an earlier one's connection
// in a thread's map, as it could if the map went by the store's address.
std::atomic<uint64_t> nextStoreId{1};

// Each thread has a map of its own, from store id to connection, so no lock is needed and a
// connection is not shared between threads. What is left in the map closes when the thread ends.
std::unordered_map<uint64_t, std::unique_ptr<PgConnection>>& threadConnections() {
  thread_local std::unordered_map<uint64_t, std::unique_ptr<PgConnection>> connections;
  return connections;
}

// libpq lets a later keyword win over the same one inside the expanded dbname, so the limits here
// also override those in the connection string. The connect and keepalive times are in seconds,
// tcp_user_timeout in milliseconds.
std::vector<std::pair<std::string, std::string>> connectionParams(const PgStore::Options& o) {
  std::vector<std::pair<std::string, std::string>> p = {
      {"dbname", o.conninfo},
      {"application_name", "velmora-directory"},
      // A server that is gone is noticed within seconds, not the minutes
      // TCP would wait, and the request gets its 503.
      {"connect_timeout", "2"},
      {"keepalives", "1"},
      {"keepalives_idle", "5"},
      {"keepalives_interval", "2"},
      {"keepalives_count", "2"},
      {"tcp_user_timeout", "5000"},
  };
  // Zero or less leaves the server's own timeout in force. When set, this replaces an options
  // entry in the connection string rather than adding to it.
  if (o.statementTimeoutMs > 0)
    p.emplace_back("options", "-c statement_timeout=" + std::to_string(o.statementTimeoutMs));
  // After the URI, so the settings file's password wins over none.
  if (!o.password.empty()) p.emplace_back("password", o.password);
  return p;
}

// 'w1':* & 'w2':* — every word a prefix, given as lexemes so no text search
// parser (and no locale) comes between the words and the index.
std::string prefixQuery(const std::vector<std::string>& words) {
  // The words rock and fm give 'rock':* & 'fm':*, which asks for a lexeme starting with each, in
  // whatever order.
  std::string q;
  for (const std::string& w : words) {
    if (!q.empty()) q += " & ";
    q += '\'';
    for (const char c : w) {
      // Inside a quoted lexeme a quote or backslash is written twice; a single quote would end the
      // lexeme early and make the query a syntax error.
      if (c == '\'' || c == '\\') q += c;
      q += c;
    }
    q += "':*";
  }
  return q;
}

std::string likePrefix(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out + '%';
}

// Every word of the columns search looks at, folded, for all_lexemes.
std::string allWords(const StationRecord& st) {
  // Absent columns and those that fold to nothing are skipped, so no two spaces meet:
  // writeStations splits this text at single spaces, and a double one would yield an empty
  // element.
  std::string all = foldedWords(st.name);
  for (const auto* column : {&st.genre, &st.tags, &st.city, &st.country}) {
    if (!*column) continue;
    const std::string words = foldedWords(**column);
    if (words.empty()) continue;
    if (!all.empty()) all += ' ';
    all += words;
  }
  return all;
}

// The hash is raw bytes, and a parameter is sent as a C string that would stop at the first zero
// byte; hex avoids that. The bytes are read as unsigned so that one above 127, say 0xe9, indexes
// digits 14 and 9 and not a negative place.
std::string toHex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace

// The schema is applied through the constructing thread's connection, which stays in its map for
// later calls. A server that cannot be reached makes the constructor throw DatabaseError.
PgStore::PgStore(Options options) : params_(connectionParams(options)), id_(nextStoreId++) {
  applyPgSchema(connection());
}

PgStore::~PgStore() { threadConnections().erase(id_); }

// Gives the calling thread's connection to this store, opening it on first use or after it broke.
// When opening fails the slot stays empty, so a later call tries again.
PgConnection& PgStore::connection() {
  auto& slot = threadConnections()[id_];
  if (slot && slot->broken()) slot.reset();
  if (!slot) {
    // Fails at once while the last failed attempt is fresh. Otherwise each request during an
    // outage could hold its worker thread for the whole connect timeout.
    if (steadyMs() < unreachableUntilMs_.load())
      throw DatabaseError("PostgreSQL was unreachable a moment ago");
    try {
      slot = std::make_unique<PgConnection>(params_);
    } catch (const DatabaseError&) {
      // Counted from the end of the failed attempt, so however long that took, a full 250 ms pass
      // before the next one. The deadline belongs to the store, so one thread's failure spares the
      // others as well.
      unreachableUntilMs_ = steadyMs() + 250;
      throw;
    }
  }
  return *slot;
}

// Runs work once on this thread's connection and does not repeat it on failure, since a statement
// may have taken effect before the link broke. Objects inside work are gone before the catch, so a
// PgTransaction has already tried its ROLLBACK when the connection is checked.
template <class Work>
auto PgStore::with(Work work) -> decltype(work(std::declval<PgConnection&>())) {
  PgConnection& c = connection();
  try {
    return work(c);
  } catch (const DatabaseError&) {
    // A plain SQL error keeps the connection and its prepared statements. A broken one is
    // destroyed here, so c must not be touched after this line.
    if (c.broken()) threadConnections().erase(id_);
    throw;
  }
}

// Tries the countries in the order given and stops at the first with a match; the lists are not
// mixed or filled up. With DE and AT and a size of 50, three matches in DE give just those three.
// AT is asked only when DE has none, and the whole catalogue only when no country has.
std::vector<int64_t> PgStore::local(const std::vector<std::string>& countries,
                                    const ListRequest& request) {
  const FormatFilter filter = formatFilter(request.formats);
  return with([&](PgConnection& c) {
    const PgParam formats = pgTextArray(request.formats);
    const int64_t mask = formatMask(request.formats);
    std::vector<int64_t> ids;
    // Appends the rows and tells whether there were any, which is what ends the search through the
    // countries.
    const auto collect = [&](const PgResult& r) {
      for (int i = 0; i < r.rows(); ++i) ids.push_back(r.row(i).integer(0));
      return r.rows() > 0;
    };
#define VELMORA_PG_COUNTRY(FILTER)                                       \
  "SELECT s.rowid FROM stations s WHERE s.country_code = $3 AND " FILTER \
  " ORDER BY s.popularity DESC, s.name COLLATE \"C\" LIMIT $4"
#define VELMORA_PG_ANYWHERE(FILTER)              \
  "SELECT s.rowid FROM stations s WHERE " FILTER \
  " ORDER BY s.popularity DESC, s.name COLLATE \"C\" LIMIT $3"
    // The three texts take the same parameters in the same places, so one list of values serves
    // them all. Without formats $1 is NULL and $2 is 0, which makes the None filter true for every
    // station.
    const char* inCountry = pick(filter, VELMORA_PG_COUNTRY(VELMORA_PG_NO_FILTER("$1", "$2")),
                                 VELMORA_PG_COUNTRY(VELMORA_PG_BITS_FILTER("$1", "$2")),
                                 VELMORA_PG_COUNTRY(VELMORA_PG_FORMAT_FILTER("$1", "$2")));
    for (const std::string& country : countries)
      if (collect(c.run(inCountry, {formats, mask, country, int64_t(request.size)}))) return ids;
    // No country here, so the limit is $3 and not $4 as above.
    collect(c.run(pick(filter, VELMORA_PG_ANYWHERE(VELMORA_PG_NO_FILTER("$1", "$2")),
                       VELMORA_PG_ANYWHERE(VELMORA_PG_BITS_FILTER("$1", "$2")),
                       VELMORA_PG_ANYWHERE(VELMORA_PG_FORMAT_FILTER("$1", "$2"))),
                  {formats, mask, int64_t(request.size)}));
#undef VELMORA_PG_COUNTRY
#undef VELMORA_PG_ANYWHERE
    return ids;
  });
}

// Finds stations in three groups: the name starts with the whole phrase, the name has every word
// as a prefix, or the searched columns together do. For rock fm, the name "rock fm berlin" is in
// the first, "fm rock" in the second, and a station with genre rock and tag fm in the third.
std::vector<int64_t> PgStore::search(const std::vector<std::string>& words,
                                     const ListRequest& request) {
  std::vector<std::string> folded;
  for (const std::string& w : words) {
    const std::string f = foldedWords(w);
    if (!f.empty()) folded.push_back(f);
  }
  // Without this an empty phrase would become the pattern % and match every station.
  if (folded.empty()) return {};
  std::string phrase;
  for (const std::string& w : folded) phrase += (phrase.empty() ? "" : " ") + w;
  const int64_t mask = formatMask(request.formats);
  const FormatFilter filter = formatFilter(request.formats);
  return with([&](PgConnection& c) {
  // Each group takes at most a list's worth, after the format filter; a
  // station a group before took keeps its place there. That is the order
  // the SQLite file gives: the first `size` of it are always within these.
#define VELMORA_PG_SEARCH(FILTER)                                                                 \
  "SELECT rowid FROM (SELECT rowid, min(g) AS g, min(search_rank) AS rank FROM ("                 \
  "(SELECT s.rowid, 1 AS g, s.search_rank FROM stations s WHERE s.name_words LIKE $1 AND " FILTER \
  " ORDER BY s.search_rank LIMIT $3) UNION ALL "                                                  \
  "(SELECT s.rowid, 2, s.search_rank FROM stations s WHERE s.name_lexemes @@ $2::tsquery "        \
  "AND " FILTER                                                                                   \
  " ORDER BY s.search_rank LIMIT $3) UNION ALL "                                                  \
  "(SELECT s.rowid, 3, s.search_rank FROM stations s WHERE s.all_lexemes @@ $2::tsquery "         \
  "AND " FILTER " ORDER BY s.search_rank LIMIT $3)) m GROUP BY rowid) x ORDER BY g, rank LIMIT $3"
    // $3 limits each group and the merged list: with a size of 20, at most 60 rows reach the GROUP
    // BY. A station found by several groups keeps its lowest group number, and search_rank sets
    // the order within a group.
    const char* sql = pick(filter, VELMORA_PG_SEARCH(VELMORA_PG_NO_FILTER("$4", "$5")),
                           VELMORA_PG_SEARCH(VELMORA_PG_BITS_FILTER("$4", "$5")),
                           VELMORA_PG_SEARCH(VELMORA_PG_FORMAT_FILTER("$4", "$5")));
#undef VELMORA_PG_SEARCH
    // Its best plan turns on how many stations its words match.
    PgResult r =
        c.runPlannedEachTime(sql, {likePrefix(phrase), prefixQuery(folded), int64_t(request.size),
                                   pgTextArray(request.formats), mask});
    std::vector<int64_t> ids;
    ids.reserve(size_t(r.rows()));
    for (int i = 0; i < r.rows(); ++i) ids.push_back(r.row(i).integer(0));
    return ids;
  });
}

// The answer has one entry for each id, in the same order. The database returns rows in no set
// order, so they are gathered by rowid first.
std::vector<std::string> PgStore::stationJson(const std::vector<int64_t>& ids) {
  return with([&](PgConnection& c) {
    PgResult r = c.run("SELECT " VELMORA_STATION_COLUMNS
                       ", s.rowid FROM stations s WHERE s.rowid = ANY($1::bigint[])",
                       {pgBigintArray(ids)});
    std::unordered_map<int64_t, std::string> byId;
    for (int i = 0; i < r.rows(); ++i) {
      const PgResult::Row row = r.row(i);
      JsonWriter w;
      w.beginObject();
      writeStationFields(w, row);
      w.endObject();
      // Column 11 is the rowid, right after the columns of VELMORA_STATION_COLUMNS (0 to 10). A
      // column added to that macro moves this index and those in details.
      byId.emplace(row.integer(11), w.take());
    }
    // An id whose station is gone keeps an empty string in its place, so callers must expect that;
    // an id given twice gets its text twice.
    std::vector<std::string> out(ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
      if (auto it = byId.find(ids[i]); it != byId.end()) out[i] = it->second;
    return out;
  });
}

// Gives nothing for an unknown station. A known one with no stream in the formats asked for still
// comes back, with an empty streams array.
std::optional<std::string> PgStore::details(const std::string& stationId,
                                            const std::vector<std::string>& formats) {
  return with([&](PgConnection& c) -> std::optional<std::string> {
    PgResult q = c.run("SELECT " VELMORA_STATION_COLUMNS
                       ", s.full_description, s.short_description, s.twitter, s.rowid "
                       "FROM stations s WHERE s.id = $1",
                       {stationId});
    if (q.rows() == 0) return std::nullopt;
    // The row only points into q, so q has to stay alive until the last column is read, after the
    // second query.
    const PgResult::Row row = q.row(0);
    JsonWriter w;
    w.beginObject().key("station").beginObject();
    writeStationFields(w, row);
    w.key("fullDescription").value(row.optionalText(11));
    w.key("shortDescription").value(row.optionalText(12));
    w.key("twitter").value(row.optionalText(13));
    w.key("streams").beginArray();
    // An empty format list is sent as NULL, which lets every stream through. The streams keep the
    // order the import gave them.
    PgResult streams = c.run(
        "SELECT rowid, format, status, link FROM streams WHERE station = $1 AND "
        "($2::text[] IS NULL OR format = ANY($2::text[])) ORDER BY position",
        {row.integer(14), pgTextArray(formats)});
    for (int i = 0; i < streams.rows(); ++i) writeStream(w, streams.row(i));
    w.endArray().endObject().endObject();
    return w.take();
  });
}

// Returns false when no stream has this rowid. One success clears the run of failures and sets the
// status back to ok, however long the run was.
bool PgStore::logPlay(int64_t stream, bool success, int failingAfter) {
  return with([&](PgConnection& c) {
    if (success)
      return c.run(
                  "UPDATE streams SET successes = successes + 1, failures_in_row = 0, "
                  "status = 'ok' WHERE rowid = $1",
                  {stream})
                 .changes() > 0;
    // The right-hand sides see the row as it was before the update, hence the + 1 in the
    // comparison: with failingAfter at 3 and two failures in a row stored, this third one marks
    // the stream failing. Below the limit the status stays as it is.
    return c.run(
                "UPDATE streams SET failures = failures + 1, failures_in_row = "
                "failures_in_row + 1, status = CASE WHEN failures_in_row + 1 >= $2 THEN "
                "'failing' ELSE status END WHERE rowid = $1",
                {stream, int64_t(failingAfter)})
               .changes() > 0;
  });
}

bool PgStore::streamExists(int64_t stream) {
  return with([&](PgConnection& c) {
    return c.run("SELECT 1 FROM streams WHERE rowid = $1", {stream}).rows() > 0;
  });
}

// Tells whether a failure report from this address for this stream should count. If the last one
// counted at second 1000, a report at 1599 updates nothing and gives false, and one at 1600 gives
// true. Check and update are one statement, so of two reports at the same moment only one counts,
// and the time is the database's, so the clocks of several instances do not matter.
bool PgStore::countFailure(const std::string& address, int64_t stream) {
  // The cleanup takes only rows more than 600 seconds old. A report for such a row would count
  // anyway, so deleting it changes no answer.
  return with([&](PgConnection& c) {
    // Now and then the reports past their window go, so a flood from
    // countless addresses does not stay.
    if (++failureCounts_ % 1000 == 0)
      c.run(
          "DELETE FROM counted_failures "
          "WHERE counted < extract(epoch FROM now())::bigint - 600");
    // A row comes back when the report counts: a new one, or one whose
    // last count is ten minutes old.
    return c.run(
                "INSERT INTO counted_failures(stream, address, counted) "
                "VALUES ($1, $2, extract(epoch FROM now())::bigint) "
                "ON CONFLICT (stream, address) DO UPDATE SET counted = EXCLUDED.counted "
                "WHERE counted_failures.counted <= EXCLUDED.counted - 600 RETURNING 1",
                {stream, address})
               .rows() > 0;
  });
}

int64_t PgStore::catalogueVersion() {
  // Only an import moves it, never a device: the lists an instance caches
  // may follow a new catalogue up to a second late, and every list request
  // saves a round trip.
  const int64_t now = steadyMs();
  if (now < versionFreshUntilMs_.load()) return version_.load();
  // Threads that find the value stale at the same moment each ask the database. Before the first
  // import there is no row and the version is 0.
  const int64_t version = with([&](PgConnection& c) {
    PgResult r = c.run("SELECT value FROM meta WHERE name = 'catalogue_version'");
    return r.rows() > 0 ? r.row(0).integer(0) : int64_t(0);
  });
  // The version is stored before its deadline, so a thread that sees the new deadline also reads
  // the new version.
  version_ = version;
  // Counted from before the query, so a slow answer shortens the time the value is reused instead
  // of stretching it.
  versionFreshUntilMs_ = now + 1000;
  return version;
}

// Pulls stations from next until it returns null, and uses each pointer only until the next call.
// Everything up to the commit is one transaction: an exception, also one from next, leaves the old
// catalogue whole. Masks and ranks are set after the loop because one new station can shift the
// rank of many others. Stations missing from the input are not deleted.
Store::WriteCounts PgStore::writeStations(const std::function<const StationRecord*()>& next) {
  return with([&](PgConnection& c) {
    WriteCounts counts;
    PgTransaction t(c);
    while (const StationRecord* station = next()) {
      const StationRecord& st = *station;
      // Goes in as $17, both as name_words and split into name_lexemes, so the phrase search and
      // the word search see the same folding.
      const std::string nameWords = foldedWords(st.name);
      // xmax is zero on a row this statement inserted.
      PgResult up = c.run(
          "INSERT INTO stations(id, source, name, genre, tags, description, full_description, "
          "short_description, twitter, website, frequency, thumbnail, city, country, "
          "country_code, popularity, name_words, name_lexemes, all_lexemes) VALUES ($1, $2, $3, "
          "$4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, "
          "array_to_tsvector(string_to_array($17, ' ')), "
          "array_to_tsvector(string_to_array($18, ' '))) "
          "ON CONFLICT(id) DO UPDATE SET source = $2, name = $3, genre = $4, tags = $5, "
          "description = $6, full_description = $7, short_description = $8, twitter = $9, "
          "website = $10, frequency = $11, thumbnail = $12, city = $13, country = $14, "
          "country_code = $15, popularity = $16, name_words = $17, "
          "name_lexemes = EXCLUDED.name_lexemes, all_lexemes = EXCLUDED.all_lexemes "
          "RETURNING rowid, xmax = 0",
          {st.id, st.source, st.name, st.genre, st.tags, st.description, st.fullDescription,
           st.shortDescription, st.twitter, st.website, st.frequency, st.thumbnail, st.city,
           st.country, st.countryCode, st.popularity, nameWords, allWords(st)});
      // The upsert returns its row whether it inserted or updated, so row 0 is there.
      const int64_t rowid = up.row(0).integer(0);
      ++(up.row(0).boolean(1) ? counts.inserted : counts.updated);

      // Streams are matched by link; the rest go.
      std::vector<int64_t> kept;
      // A stream whose link is already known keeps its rowid and its counters, so play reports
      // sent with the old id still find it. Its run of failures is cleared only when the import
      // changes the status. A link listed twice in one record ends as one row with the later
      // position.
      for (size_t i = 0; i < st.streams.size(); ++i) {
        const StreamRecord& stream = st.streams[i];
        PgResult s = c.run(
            "WITH updated AS (UPDATE streams SET position = $3, format = $4, status = $5, "
            "failures_in_row = CASE WHEN status = $5 THEN failures_in_row ELSE 0 END "
            "WHERE station = $1 AND link = $2 RETURNING rowid), "
            "inserted AS (INSERT INTO streams(station, position, format, link, status) "
            "SELECT $1, $3, $4, $2, $5 WHERE NOT EXISTS (SELECT 1 FROM updated) "
            "RETURNING rowid) "
            "SELECT rowid FROM updated UNION ALL SELECT rowid FROM inserted",
            {rowid, stream.link, int64_t(i), stream.format, stream.status});
        // More than one stored row may carry the link; all that were updated are kept.
        for (int k = 0; k < s.rows(); ++k) kept.push_back(s.row(k).integer(0));
      }
      // With no streams in the record kept is {}, the condition holds for every row and all the
      // station's streams go.
      c.run("DELETE FROM streams WHERE station = $1 AND NOT (rowid = ANY($2::bigint[]))",
            {rowid, pgBigintArray(kept)});
    }
    // The format bits and popularity ranks, written only where they moved.
    c.run(
        "UPDATE stations s SET format_mask = r.mask, search_rank = r.rank FROM ("
        "SELECT st.rowid, row_number() OVER (ORDER BY st.popularity DESC, st.name COLLATE \"C\", "
        "st.rowid) AS rank, coalesce((SELECT bit_or(DISTINCT CASE t.format WHEN 'web' THEN 1 "
        "WHEN 'mp3' THEN 2 WHEN 'wma' THEN 4 WHEN 'aac' THEN 8 WHEN 'ogg' THEN 16 ELSE 32 END) "
        "FROM streams t WHERE t.station = st.rowid), 0) AS mask FROM stations st) r "
        "WHERE s.rowid = r.rowid AND (s.search_rank IS DISTINCT FROM r.rank "
        "OR s.format_mask <> r.mask)");
    // The first import makes the version 1, each later one adds 1. It is in the same transaction
    // as the rows, so no reader can see the new number with the old catalogue and cache an
    // outdated list under it.
    c.run(
        "INSERT INTO meta(name, value) VALUES ('catalogue_version', 1) "
        "ON CONFLICT(name) DO UPDATE SET value = meta.value + 1");
    // Has to come before the VACUUM, which PostgreSQL refuses to run inside a transaction block.
    t.commit();
    // The planner's picture of the new words, and the pages marked all
    // visible, so a search in rank order reads its index alone.
    c.exec("VACUUM (ANALYZE) stations");
    return counts;
  });
}

// Sessions that have run out are removed whenever a new one is added, so the table does not grow
// with them.
void PgStore::addSession(const std::string& tokenHash, const std::string& device, int64_t expires,
                         int64_t now) {
  const std::string hex = toHex(tokenHash);
  with([&](PgConnection& c) {
    PgTransaction t(c);
    // The same boundary as in deviceForToken: a session whose expires equals now is already over.
    c.run("DELETE FROM sessions WHERE expires <= $1", {now});
    c.run("INSERT INTO sessions(token_hash, device, expires) VALUES ($1, $2, $3)",
          {hex, device, expires});
    t.commit();
  });
}

// The token hash has to pass through toHex as in addSession, or no row would match. An unknown
// token and an expired one give the same empty answer.
std::optional<std::string> PgStore::deviceForToken(const std::string& tokenHash, int64_t now) {
  return with([&](PgConnection& c) -> std::optional<std::string> {
    PgResult r = c.run("SELECT device FROM sessions WHERE token_hash = $1 AND expires > $2",
                       {toHex(tokenHash), now});
    if (r.rows() == 0) return std::nullopt;
    return r.row(0).text(0);
  });
}

// Ends all sessions of the device at once by moving their expiry to just before now, so
// deviceForToken turns them down from this second on. The rows stay until a later addSession
// clears them.
void PgStore::expireSessionsOf(const std::string& device, int64_t now) {
  with([&](PgConnection& c) {
    c.run("UPDATE sessions SET expires = $2 WHERE device = $1", {device, now - 1});
  });
}

// The station id settles the order of equal names, so the list comes out the same on each call.
std::vector<int64_t> PgStore::favorites(const std::string& device) {
  return with([&](PgConnection& c) {
    // Byte order, as SQLite's BINARY, whatever the database's collation.
    PgResult r = c.run(
        "SELECT s.rowid FROM favorites f JOIN stations s ON s.rowid = f.station "
        "WHERE f.device = $1 ORDER BY s.name COLLATE \"C\", s.id COLLATE \"C\"",
        {device});
    std::vector<int64_t> ids;
    ids.reserve(size_t(r.rows()));
    for (int i = 0; i < r.rows(); ++i) ids.push_back(r.row(i).integer(0));
    return ids;
  });
}

// Adds a favourite unless the device already holds max of them. With a max of 100, a device
// holding 99 gets one more; at 100 nothing is inserted, and the answer is TooMany unless the
// station is already among them.
FavoriteChange PgStore::addFavorite(const std::string& device, const std::string& stationId,
                                    int64_t now, int max) {
  return with([&](PgConnection& c) {
    int64_t added = 0;
    {
      PgTransaction t(c);
      // Under READ COMMITTED two requests of one device (through two
      // instances, say) would both see room for one more: they take turns.
      c.run("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", {device});
      // A statement of its own after the lock, because under READ COMMITTED each statement takes a
      // fresh snapshot: the count then includes what the request before it committed. Zero rows
      // can mean an unknown station, a full list or a favourite already held.
      added = c.run(
                   "INSERT INTO favorites(device, station, added) "
                   "SELECT $1, rowid, $3 FROM stations WHERE id = $2 "
                   "AND (SELECT count(*) FROM favorites WHERE device = $1) < $4 "
                   "ON CONFLICT DO NOTHING",
                   {device, stationId, now, int64_t(max)})
                  .changes();
      // The commit also releases the advisory lock, so the next request of this device need not
      // wait for the query below.
      t.commit();
    }
    if (added > 0) return FavoriteChange::Done;
    // Sorts out why nothing was added: no row means the station does not exist, otherwise the one
    // column says whether the device already holds it.
    PgResult known = c.run(
        "SELECT EXISTS (SELECT 1 FROM favorites f JOIN stations s ON s.rowid = f.station "
        "WHERE f.device = $1 AND s.id = $2) FROM stations WHERE id = $2",
        {device, stationId});
    if (known.rows() == 0) return FavoriteChange::UnknownStation;
    // Already a favourite is fine.
    return known.row(0).boolean(0) ? FavoriteChange::Done : FavoriteChange::TooMany;
  });
}

// For an unknown station the subquery is NULL and matches nothing, so that too is answered with
// NotHeld.
FavoriteChange PgStore::removeFavorite(const std::string& device, const std::string& stationId) {
  return with([&](PgConnection& c) {
    return c.run(
                "DELETE FROM favorites WHERE device = $1 AND station = "
                "(SELECT rowid FROM stations WHERE id = $2)",
                {device, stationId})
                       .changes() > 0
               ? FavoriteChange::Done
               : FavoriteChange::NotHeld;
  });
}

// Fields left empty are stored as empty strings, not NULL, because a PgParam made from a string is
// never absent.
void PgStore::addStationRequest(const std::string& device, const std::string& kind,
                                const std::string& stationName, const std::string& remark,
                                const std::string& email, int64_t now) {
  with([&](PgConnection& c) {
    c.run(
        "INSERT INTO reports(device, kind, station_name, remark, email, received) "
        "VALUES ($1, $2, $3, $4, $5, $6)",
        {device, kind, stationName, remark, email, now});
  });
}

void PgStore::addMessage(const std::string& device, const std::string& email,
                         const std::string& message, int64_t now) {
  with([&](PgConnection& c) {
    c.run("INSERT INTO messages(device, email, message, received) VALUES ($1, $2, $3, $4)",
          {device, email, message, now});
  });
}

// Goes through with() like any request, so it opens a connection when this thread has none. Just
// after a failed attempt it returns false at once, without trying the server.
bool PgStore::ping() {
  try {
    return with([&](PgConnection& c) { return c.run("SELECT 1").rows() == 1; });
  } catch (const DatabaseError&) {
    return false;
  }
}

}  // namespace velmora::directory
