// The directory in SQLite, for one machine: one connection per thread (WAL
// lets the readers run beside one writer), every statement prepared once per
// connection and every value bound, never spliced into SQL text.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "FailureLedger.h"
#include "Store.h"

namespace velmora::directory {

// A prepared statement, reset and unbound when the Query using it ends.
class Query {
 public:
  explicit Query(sqlite3_stmt* statement) : stmt_(statement) {}
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Query& bind(int index, std::string_view text);
  Query& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Query& bind(int index, const std::optional<std::string>& text);
  Query& bind(int index, int64_t number);
  Query& bindBlob(int index, const void* data, int size);
  Query& bindNull(int index);

  // true while there is a row; throws on errors (a busy database included).
  bool step();
  void run() {
    while (step()) {
    }
  }

  int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string text(int column) const;
  std::optional<std::string> optionalText(int column) const;
  bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

 private:
  sqlite3_stmt* stmt_;
};

class Connection {
 public:
  explicit Connection(const std::string& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Cached by the SQL text's address: pass string literals only.
  Query query(const char* sql);
  void exec(const char* sql);
  int64_t lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }
  int changes() const { return sqlite3_changes(db_); }
  // Grows whenever any connection commits a change to the file.
  int64_t dataVersion();

 private:
  sqlite3* db_ = nullptr;
  std::map<const char*, sqlite3_stmt*> statements_;  // this connection's thread only
};

// A transaction that rolls back unless committed; BEGIN IMMEDIATE so two
// writers queue on the busy timeout instead of failing halfway.
class Transaction {
 public:
  explicit Transaction(Connection& c);
  ~Transaction();
  void commit();

 private:
  Connection& c_;
  bool done_ = false;
};

class Database : public Store {
 public:
  // Opens (creating when needed) the file and brings its schema up to date.
  explicit Database(std::string path);
  // Closes the calling thread's connection; other threads close theirs when
  // they end (the service joins its workers first).
  ~Database() override;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  // The calling thread's connection to this database.
  Connection& connection();
  const std::string& path() const { return path_; }

  std::vector<int64_t> local(const std::vector<std::string>& countries,
                             const ListRequest& request) override;
  std::vector<int64_t> search(const std::vector<std::string>& words,
                              const ListRequest& request) override;
  std::vector<std::string> stationJson(const std::vector<int64_t>& ids) override;
  std::optional<std::string> details(const std::string& stationId,
                                     const std::vector<std::string>& formats) override;
  bool logPlay(int64_t stream, bool success, int failingAfter) override;
  bool streamExists(int64_t stream) override;
  bool countFailure(const std::string& address, int64_t stream) override;
  int64_t catalogueVersion() override;
  WriteCounts writeStations(const std::function<const StationRecord*()>& next) override;
  void addSession(const std::string& tokenHash, const std::string& device, int64_t expires,
                  int64_t now) override;
  std::optional<std::string> deviceForToken(const std::string& tokenHash, int64_t now) override;
  void expireSessionsOf(const std::string& device, int64_t now) override;
  std::vector<int64_t> favorites(const std::string& device) override;
  FavoriteChange addFavorite(const std::string& device, const std::string& stationId, int64_t now,
                             int max) override;
  FavoriteChange removeFavorite(const std::string& device, const std::string& stationId) override;
  void addStationRequest(const std::string& device, const std::string& kind,
                         const std::string& stationName, const std::string& remark,
                         const std::string& email, int64_t now) override;
  void addMessage(const std::string& device, const std::string& email, const std::string& message,
                  int64_t now) override;
  bool ping() override;

 private:
  std::string path_;  // immutable after construction
  uint64_t id_;       // tells this database's per-thread connections apart
  // A file is served by one instance: the failures it counted are all there are.
  FailureLedger failures_;
};

}  // namespace velmora::directory
