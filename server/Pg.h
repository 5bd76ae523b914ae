// libpq, as the PostgreSQL store uses it: one connection per thread, every
// statement prepared once per connection and every value sent as a
// parameter, never spliced into SQL text. A connection that broke is thrown
// away by its owner and made again, so a restarted server is picked up by
// the next request.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Store.h"

namespace velmora::directory {

// One parameter in PostgreSQL's text form; absent: NULL.
struct PgParam {
  std::optional<std::string> text;
  PgParam(std::string_view s) : text(std::string(s)) {}
  PgParam(const std::string& s) : text(s) {}
  PgParam(const char* s) : text(std::string(s)) {}
  PgParam(const std::optional<std::string>& s) : text(s) {}
  PgParam(std::nullopt_t) {}
  PgParam(int64_t n) : text(std::to_string(n)) {}
  PgParam(int n) : text(std::to_string(n)) {}
};

// A text[] literal, or NULL for an empty list.
PgParam pgTextArray(const std::vector<std::string>& items);
PgParam pgBigintArray(const std::vector<int64_t>& items);

class PgResult {
 public:
  explicit PgResult(PGresult* r) : r_(r) {}
  ~PgResult() { PQclear(r_); }
  PgResult(PgResult&& o) noexcept : r_(std::exchange(o.r_, nullptr)) {}
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;

  const PGresult* raw() const { return r_; }
  int rows() const { return PQntuples(r_); }
  // Rows an INSERT, UPDATE or DELETE touched.
  int64_t changes() const;

  // One row, read as the SQLite rows are (writeStationFields takes either).
  struct Row {
    const PGresult* r;
    int row;
    bool isNull(int column) const { return PQgetisnull(r, row, column); }
    std::string text(int column) const {
      return std::string(PQgetvalue(r, row, column), size_t(PQgetlength(r, row, column)));
    }
    std::optional<std::string> optionalText(int column) const {
      if (isNull(column)) return std::nullopt;
      return text(column);
    }
    int64_t integer(int column) const;
    bool boolean(int column) const { return PQgetvalue(r, row, column)[0] == 't'; }
  };
  Row row(int i) const { return {r_, i}; }

 private:
  PGresult* r_;
};

class PgConnection {
 public:
  // libpq's keyword/value pairs; throws DatabaseError when it cannot connect.
  explicit PgConnection(const std::vector<std::pair<std::string, std::string>>& params);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Cached by the SQL text's address: pass string literals only.
  PgResult run(const char* sql, std::initializer_list<PgParam> params = {});
  // Planned anew for its values each time, where the best plan depends on
  // them; not kept.
  PgResult runPlannedEachTime(const char* sql, std::initializer_list<PgParam> params);
  // Statements without parameters, several at once allowed.
  void exec(const char* sql);
  // The server went away or the link broke: the connection is no use. Reads
  // what already arrived, so a server that said goodbye while the
  // connection sat idle is noticed before a request is sent into it.
  bool broken();

 private:
  [[noreturn]] void fail(const PGresult* r, const char* what);

  PGconn* conn_ = nullptr;
  std::map<const char*, std::string> prepared_;  // this connection's thread only
};

// A transaction that rolls back unless committed.
class PgTransaction {
 public:
  explicit PgTransaction(PgConnection& c) : c_(c) { c_.exec("BEGIN"); }
  ~PgTransaction();
  void commit() {
    c_.exec("COMMIT");
    done_ = true;
  }

 private:
  PgConnection& c_;
  bool done_ = false;
};

// A connection string with its password (URI or keyword form) left out,
// for anything printed.
std::string withoutPassword(const std::string& conninfo);
// Whether the connection string itself carries a password.
bool hasPassword(const std::string& conninfo);

}  // namespace velmora::directory
