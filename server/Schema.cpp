#include "Schema.h"

#include "Catalogue.h"
#include "Database.h"

namespace velmora::directory {

namespace {

// Version 1. Stations keep their public id across re-imports, so the rowid
// that favourites point at never changes under a listener.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE meta(name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;

CREATE TABLE stations(
  rowid INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  source TEXT NOT NULL,
  name TEXT NOT NULL,
  genre TEXT,
  tags TEXT,
  description TEXT,
  full_description TEXT,
  short_description TEXT,
  twitter TEXT,
  website TEXT,
  frequency TEXT,
  thumbnail TEXT,
  city TEXT,
  country TEXT,
  country_code TEXT,
  popularity INTEGER NOT NULL DEFAULT 0);
CREATE INDEX stations_by_country ON stations(country_code, popularity DESC);
CREATE INDEX stations_by_popularity ON stations(popularity DESC);

CREATE TABLE streams(
  rowid INTEGER PRIMARY KEY,
  station INTEGER NOT NULL REFERENCES stations(rowid) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  format TEXT NOT NULL,
  link TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'ok',
  successes INTEGER NOT NULL DEFAULT 0,
  failures INTEGER NOT NULL DEFAULT 0,
  failures_in_row INTEGER NOT NULL DEFAULT 0);
CREATE INDEX streams_by_station ON streams(station, format);

CREATE VIRTUAL TABLE stations_fts USING fts5(
  name, genre, tags, city, country,
  content='stations', content_rowid='rowid',
  tokenize="unicode61 remove_diacritics 2", prefix='1 2 3');
CREATE TRIGGER stations_fts_insert AFTER INSERT ON stations BEGIN
  INSERT INTO stations_fts(rowid, name, genre, tags, city, country)
  VALUES (new.rowid, new.name, new.genre, new.tags, new.city, new.country);
END;
CREATE TRIGGER stations_fts_delete AFTER DELETE ON stations BEGIN
  INSERT INTO stations_fts(stations_fts, rowid, name, genre, tags, city, country)
  VALUES ('delete', old.rowid, old.name, old.genre, old.tags, old.city, old.country);
END;
CREATE TRIGGER stations_fts_update AFTER UPDATE OF name, genre, tags, city, country ON stations BEGIN
  INSERT INTO stations_fts(stations_fts, rowid, name, genre, tags, city, country)
  VALUES ('delete', old.rowid, old.name, old.genre, old.tags, old.city, old.country);
  INSERT INTO stations_fts(rowid, name, genre, tags, city, country)
  VALUES (new.rowid, new.name, new.genre, new.tags, new.city, new.country);
END;

-- Tokens are stored only as SHA-256 digests: a copied database logs nobody in.
CREATE TABLE sessions(
  token_hash BLOB PRIMARY KEY,
  device TEXT NOT NULL,
  expires INTEGER NOT NULL) WITHOUT ROWID;
CREATE INDEX sessions_by_expiry ON sessions(expires);

CREATE TABLE favorites(
  device TEXT NOT NULL,
  station INTEGER NOT NULL REFERENCES stations(rowid) ON DELETE CASCADE,
  added INTEGER NOT NULL,
  PRIMARY KEY(device, station)) WITHOUT ROWID;

CREATE TABLE reports(
  rowid INTEGER PRIMARY KEY,
  device TEXT NOT NULL,
  kind TEXT NOT NULL,
  station_name TEXT NOT NULL,
  remark TEXT NOT NULL,
  email TEXT NOT NULL,
  received INTEGER NOT NULL);

CREATE TABLE messages(
  rowid INTEGER PRIMARY KEY,
  device TEXT NOT NULL,
  email TEXT NOT NULL,
  message TEXT NOT NULL,
  received INTEGER NOT NULL);
)sql";

// Version 2: search results come out of the index already in popularity
// order (the index's rowid is a station's popularity rank), so a query stops
// after the stations it needs instead of sorting every match; the formats a
// station offers are kept as bits for the list filters.
constexpr const char* kSchemaV2 = R"sql(
ALTER TABLE stations ADD COLUMN format_mask INTEGER NOT NULL DEFAULT 0;
ALTER TABLE stations ADD COLUMN search_rank INTEGER;
CREATE UNIQUE INDEX stations_by_search_rank ON stations(search_rank);
DROP TRIGGER stations_fts_insert;
DROP TRIGGER stations_fts_delete;
DROP TRIGGER stations_fts_update;
DROP TABLE stations_fts;
CREATE VIRTUAL TABLE stations_fts USING fts5(
  name, genre, tags, city, country,
  content='stations', content_rowid='search_rank',
  tokenize="unicode61 remove_diacritics 2", prefix='1 2 3');
)sql";

// Version 3: the names alone have an index of their own, for the search
// groups that look only at names; their lists are half as long as the
// lists of every column, and a new search spends its time reading them.
constexpr const char* kSchemaV3 = R"sql(
CREATE VIRTUAL TABLE names_fts USING fts5(
  name,
  content='stations', content_rowid='search_rank',
  tokenize="unicode61 remove_diacritics 2", prefix='1 2 3');
)sql";

int userVersion(Connection& c) {
  Query q = c.query("PRAGMA user_version");
  q.step();
  return int(q.integer(0));
}

}  // namespace

void applySchema(Connection& c) {
  if (userVersion(c) >= 3) return;
  Transaction t(c);
  // Another process may have upgraded it while we waited for the lock.
  if (userVersion(c) < 1) {
    c.exec(kSchemaV1);
    c.exec("PRAGMA user_version = 1");
  }
  if (userVersion(c) < 2) {
    c.exec(kSchemaV2);
    c.exec("PRAGMA user_version = 2");
  }
  if (userVersion(c) < 3) {
    c.exec(kSchemaV3);
    // Fills every index from the stations (and the ranks and format bits
    // a version-1 file lacks).
    Catalogue::refreshSearch(c);
    c.exec("PRAGMA user_version = 3");
  }
  t.commit();
}

}  // namespace velmora::directory
