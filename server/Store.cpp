/*
 * Chooses the database engine from the string's prefix and hands the caller sole ownership of the
 * opened store.
 */
#include "Store.h"

#include "Database.h"
#include "PgStore.h"

namespace velmora::directory {

bool isPostgres(const std::string& database) {
  return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Store> openStore(const std::string& database, const std::string& password,
                                 int statementTimeoutMs) {
  if (isPostgres(database)) {
    PgStore::Options o;
    o.conninfo = database;
    o.password = password;
    o.statementTimeoutMs = statementTimeoutMs;
    return std::make_unique<PgStore>(std::move(o));
  }
  return std::make_unique<Database>(database);
}

}  // namespace velmora::directory
