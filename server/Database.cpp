/*
 * Wraps SQLite so that failures in opening, preparing and stepping become DatabaseError. Database
 * gives each thread its own Connection, opened on first use; a Connection keeps its prepared
 * statements, and a Query borrows one for the length of its life. Transaction brackets writes and
 * rolls back unless commit succeeded.
 */
#include "Database.h"

#include <atomic>
#include <unordered_map>

#include "Schema.h"

namespace velmora::directory {

// The statement goes back to the connection's cache, not away. Without the reset it could keep a
// read transaction open, and old bindings would carry over to the next user.
Query::~Query() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

// SQLITE_TRANSIENT has SQLite copy the text, so the caller's buffer may go before step().
Query& Query::bind(int index, std::string_view text) {
  sqlite3_bind_text(stmt_, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Query& Query::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bindNull(index);
}

Query& Query::bind(int index, int64_t number) {
  sqlite3_bind_int64(stmt_, index, number);
  return *this;
}

Query& Query::bindBlob(int index, const void* data, int size) {
  sqlite3_bind_blob(stmt_, index, data, size, SQLITE_TRANSIENT);
  return *this;
}

Query& Query::bindNull(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

bool Query::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw DatabaseError(sqlite3_errmsg(sqlite3_db_handle(stmt_)));
}

// NULL reads as an empty string; optionalText keeps the two apart. The byte count is asked for
// after the text, so it is the length of the UTF-8 form.
std::string Query::text(int column) const {
  const auto* p = sqlite3_column_text(stmt_, column);
  return p ? std::string(reinterpret_cast<const char*>(p),
                         size_t(sqlite3_column_bytes(stmt_, column)))
           : std::string();
}

std::optional<std::string> Query::optionalText(int column) const {
  if (isNull(column)) return std::nullopt;
  return text(column);
}

Connection::Connection(const std::string& path) {
  const int rc =
      sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // A failed open can still leave a handle, which holds the message and must be closed here, as
  // the destructor does not run when a constructor throws.
  if (rc != SQLITE_OK) {
    const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw DatabaseError("cannot open " + path + ": " + why);
  }
  sqlite3_busy_timeout(db_, 5000);
  // SQLite keeps this setting per connection, so each new one has to turn it on.
  exec("PRAGMA foreign_keys = ON");
  exec("PRAGMA synchronous = NORMAL");
}

Connection::~Connection() {
  // Statements go first: sqlite3_close refuses a connection that still has any.
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

// Prepares on first use and reuses afterwards. Two live Queries for the same SQL would share one
// statement and disturb each other's position.
Query Connection::query(const char* sql) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
      throw DatabaseError(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
    it = statements_.emplace(sql, stmt).first;
  }
  return Query(it->second);
}

void Connection::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string why = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw DatabaseError(why);
  }
}

// The value changes when another connection commits to the file, not on this connection's own
// commits.
int64_t Connection::dataVersion() {
  Query q = query("PRAGMA data_version");
  q.step();
  return q.integer(0);
}

// IMMEDIATE takes the write lock at the start, so a transaction that reads first cannot fail later
// when upgrading to a write.
Transaction::Transaction(Connection& c) : c_(c) { c_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (!done_) {
    try {
      c_.exec("ROLLBACK");
    } catch (const DatabaseError&) {
      // Nothing more to undo: SQLite already rolled back.
    }
  }
}

void Transaction::commit() {
  c_.exec("COMMIT");
  // Reached only if COMMIT did not throw; otherwise the destructor still rolls back.
  done_ = true;
}

namespace {
// Ids are not reused, unlike addresses, so a new Database cannot pick up a connection left by an
// earlier one.
std::atomic<uint64_t> nextDatabaseId{1};

std::unordered_map<uint64_t, std::unique_ptr<Connection>>& threadConnections() {
  thread_local std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections;
  return connections;
}
}  // namespace

Database::Database(std::string path) : path_(std::move(path)), id_(nextDatabaseId++) {
  Connection& c = connection();
  c.exec("PRAGMA journal_mode = WAL");
  applySchema(c);
}

// Drops the calling thread's connection; those of other threads last until their threads end.
Database::~Database() { threadConnections().erase(id_); }

Connection& Database::connection() {
  auto& slot = threadConnections()[id_];
  if (!slot) slot = std::make_unique<Connection>(path_);
  return *slot;
}

}  // namespace velmora::directory
