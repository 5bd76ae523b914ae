/*
 * Turns values into PostgreSQL's text form, sends statements through libpq and reads the answers
 * back. Results come as PgResult, which owns the PGresult, so rows read from one must not outlive
 * it. A libpq failure ends in fail(), which throws DatabaseError; the owner then asks broken()
 * whether the connection can still be used. PgTransaction sends its BEGIN, COMMIT and ROLLBACK
 * over the same connection as the statements between them.
 */
#include "Pg.h"

#include <charconv>
#include <regex>

namespace velmora::directory {

namespace {

// Quotes keep commas, braces and the bare word NULL plain text inside an array literal; a"b
// becomes "a\"b".
std::string quotedArrayItem(const std::string& item) {
  std::string out = "\"";
  for (const char c : item) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// libpq prints server notices on standard error unless told otherwise;
// "relation already exists, skipping" is no news to an operator.
void ignoreNotice(void*, const char*) {}

}  // namespace

// A size above 1 means an item already follows the brace, so a comma is due.
PgParam pgTextArray(const std::vector<std::string>& items) {
  if (items.empty()) return std::nullopt;
  std::string out = "{";
  for (const std::string& item : items) {
    if (out.size() > 1) out += ',';
    out += quotedArrayItem(item);
  }
  return out + "}";
}

// Unlike pgTextArray, an empty list gives {} and not NULL: = ANY of it is false, where NULL would
// make the whole comparison NULL.
PgParam pgBigintArray(const std::vector<int64_t>& items) {
  std::string out = "{";
  for (const int64_t item : items) {
    if (out.size() > 1) out += ',';
    out += std::to_string(item);
  }
  return out + "}";
}

// libpq gives an empty string for commands that count no rows; that reads as 0.
int64_t PgResult::changes() const {
  const char* n = PQcmdTuples(r_);
  return n && *n ? std::stoll(n) : 0;
}

// A NULL has length 0, so nothing is parsed and n stays 0; use isNull where the two differ.
int64_t PgResult::Row::integer(int column) const {
  const char* v = PQgetvalue(r, row, column);
  int64_t n = 0;
  std::from_chars(v, v + PQgetlength(r, row, column), n);
  return n;
}

// The arrays only point into params, and a null pointer ends each.
PgConnection::PgConnection(const std::vector<std::pair<std::string, std::string>>& params) {
  std::vector<const char*> keys, values;
  for (const auto& [k, v] : params) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // expand_dbname: a "dbname" that is a URI is taken apart by libpq.
  conn_ = PQconnectdbParams(keys.data(), values.data(), 1);
  if (!conn_) throw DatabaseError("cannot connect to PostgreSQL: out of memory");
  if (PQstatus(conn_) != CONNECTION_OK) {
    // Copied first, since PQfinish frees the message. The destructor does not run for a
    // constructor that throws, so the connection is closed here.
    std::string why = PQerrorMessage(conn_);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    PQfinish(conn_);
    conn_ = nullptr;
    throw DatabaseError("cannot connect to PostgreSQL: " + why);
  }
  PQsetNoticeProcessor(conn_, ignoreNotice, nullptr);
}

// The status is checked again because reading is what can reveal a closed link.
bool PgConnection::broken() {
  return PQstatus(conn_) != CONNECTION_OK || !PQconsumeInput(conn_) ||
         PQstatus(conn_) != CONNECTION_OK;
}

PgConnection::~PgConnection() {
  if (conn_) PQfinish(conn_);
}

void PgConnection::fail(const PGresult* r, const char* what) {
  std::string why = r ? PQresultErrorMessage(r) : "";
  if (why.empty()) why = PQerrorMessage(conn_);
  while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
  throw DatabaseError(why + " in: " + std::string(what).substr(0, 120));
}

// A statement is kept only once PQprepare succeeded, so a failed one is prepared again next time
// under the same name.
PgResult PgConnection::run(const char* sql, std::initializer_list<PgParam> params) {
  auto it = prepared_.find(sql);
  if (it == prepared_.end()) {
    const std::string name = "v" + std::to_string(prepared_.size() + 1);
    PgResult made(PQprepare(conn_, name.c_str(), sql, int(params.size()), nullptr));
    if (PQresultStatus(made.raw()) != PGRES_COMMAND_OK) fail(made.raw(), sql);
    it = prepared_.emplace(sql, name).first;
  }
  std::vector<const char*> values;
  values.reserve(params.size());
  // These pointers lead into params, which lives until the call returns.
  for (const PgParam& p : params) values.push_back(p.text ? p.text->c_str() : nullptr);
  PgResult r(PQexecPrepared(conn_, it->second.c_str(), int(values.size()), values.data(), nullptr,
                            nullptr, 0));
  const ExecStatusType status = PQresultStatus(r.raw());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(r.raw(), sql);
  return r;
}

PgResult PgConnection::runPlannedEachTime(const char* sql, std::initializer_list<PgParam> params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const PgParam& p : params) values.push_back(p.text ? p.text->c_str() : nullptr);
  PgResult r(
      PQexecParams(conn_, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
  const ExecStatusType status = PQresultStatus(r.raw());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(r.raw(), sql);
  return r;
}

void PgConnection::exec(const char* sql) {
  PgResult r(PQexec(conn_, sql));
  const ExecStatusType status = PQresultStatus(r.raw());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(r.raw(), sql);
}

// done_ is also false when COMMIT itself threw, so ROLLBACK is sent then too.
PgTransaction::~PgTransaction() {
  if (done_) return;
  try {
    c_.exec("ROLLBACK");
  } catch (const DatabaseError&) {
    // A broken connection has nothing to undo: the server rolled back.
  }
}

// An unreadable string or an empty password counts as having none.
bool hasPassword(const std::string& conninfo) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (error) PQfreemem(error);
  if (!options) return false;
  bool found = false;
  for (const PQconninfoOption* o = options; o->keyword; ++o)
    if (std::string_view(o->keyword) == "password" && o->val && *o->val) found = true;
  PQconninfoFree(options);
  return found;
}

std::string withoutPassword(const std::string& conninfo) {
  static const std::regex uriPassword(R"(^(postgres(?:ql)?://[^:@/?]*):[^@/?]*@)");
  static const std::regex queryPassword(R"(([?&])password=[^&]*&?)");
  static const std::regex keywordPassword(R"(\bpassword\s*=\s*('([^'\\]|\\.)*'|\S+))");
  std::string out = std::regex_replace(conninfo, uriPassword, "$1@");
  out = std::regex_replace(out, queryPassword, "$1");
  // Taking out the last parameter leaves its separator: db?password=x is now db? and becomes db.
  if (!out.empty() && (out.back() == '?' || out.back() == '&')) out.pop_back();
  return std::regex_replace(out, keywordPassword, "password=…");
}

}  // namespace velmora::directory
